// UTF-8 and URL encoding, character by character in the caller's code page, so that a
// double-byte character is converted whole; lengths and texts come from the same walk.
#include "httpclient/encoder.h"

#include <cstring>
#include <string>
#include <string_view>

#include "httpclient/http_tool.h"
#include "platform/text/codepage.h"

namespace Dovik {
namespace {

// A code page of 0 stands for the system's code page.
uint32_t Resolve(uint32_t codePage) {
  return codePage == 0 ? plat::text::SystemCodePage() : codePage;
}

// Calls visit(bytes) with the UTF-8 form of each character of text.
template <typename Visit>
void ForEachUtf8Char(const char* text, uint32_t codePage, Visit visit) {
  // CharLength gives the byte count of the character at pos, for example a lead byte with its
  // trail. The character is then copied into its own terminated string, because
  // _AnsiCharToUtf8Char reads up to a terminator. The utf8 buffer of 8 bytes holds the at most 6
  // bytes that _AnsiCharToUtf8Char allows, plus the terminator.
  const std::string_view view(text);
  const uint32_t cp = Resolve(codePage);
  for (size_t pos = 0; pos < view.size();) {
    const size_t n = plat::text::CharLength(view, pos, cp);
    const std::string single(view.substr(pos, n));
    char utf8[8];
    CHttpEncoderA::_AnsiCharToUtf8Char(utf8, single.c_str(), codePage);
    visit(std::string_view(utf8));
    pos += n;
  }
}

// Only ASCII letters and digits count as plain; '-', '_' and '.' are percent-encoded as well.
bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The caller's buffer must hold UrlEncodedLength(bytes) more bytes. For example, "a b/" becomes
// "a+b%2F": the high nibble is written first, in upper-case hex.
char* AppendUrlEncoded(char* out, std::string_view bytes) {
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (Plain(c)) {
      *out++ = static_cast<char>(c);
    } else if (c == ' ') {
      *out++ = '+';
    } else {
      *out++ = '%';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
  }
  return out;
}

// Classifies each byte exactly as AppendUrlEncoded does, so that this length matches what gets
// written. "a b/" counts 1+1+1+3 = 6.
uint32_t UrlEncodedLength(std::string_view bytes) {
  uint32_t n = 0;
  for (unsigned char c : bytes) n = CheckedAdd(n, Plain(c) || c == ' ' ? 1 : 3);
  return n;
}

}  // namespace

// Converts only the first character of szAnsiChar; szUtf8Char must have room for 7 bytes. A UTF-8
// form longer than 6 bytes throws kHttpErrorToNarrow, and in that case nothing is written.
char* CHttpEncoderA::_AnsiCharToUtf8Char(char* szUtf8Char, const char* szAnsiChar,
                                         uint32_t codePage) {
  if (!szUtf8Char || !szAnsiChar)
    CHttpToolA::ThrowException(
        "CHttpEncoderA::_AnsiCharToUtf8Char: szUtf8Char and szAnsiChar can not be NULL.");
  const uint32_t cp = Resolve(codePage);
  const std::string_view view(szAnsiChar);
  const size_t n = view.empty() ? 0 : plat::text::CharLength(view, 0, cp);
  const std::string utf8 = plat::text::ToUtf8(view.substr(0, n), cp);
  if (utf8.size() > 6) CHttpToolA::ThrowException(kHttpErrorToNarrow, 0);
  std::memcpy(szUtf8Char, utf8.c_str(), utf8.size() + 1);
  return szUtf8Char;
}

// szBuff needs Utf8EncodeLen(text, codePage) + 1 bytes. A null text yields "".
char* CHttpEncoderA::Utf8Encode(char* szBuff, const char* text, uint32_t codePage) {
  if (!szBuff) CHttpToolA::ThrowException("CHttpEncoderA::Utf8Encode: szBuff can not be NULL.");
  char* out = szBuff;
  if (text) {
    ForEachUtf8Char(text, codePage, [&](std::string_view u) {
      std::memcpy(out, u.data(), u.size());
      out += u.size();
    });
  }
  *out = '\0';
  return szBuff;
}

// Uses the same per-character walk as Utf8Encode, so the count always equals the number of bytes
// it writes.
uint32_t CHttpEncoderA::Utf8EncodeLen(const char* text, uint32_t codePage) {
  uint32_t n = 0;
  if (text) {
    ForEachUtf8Char(text, codePage, [&](std::string_view u) {
      n = CheckedAdd(n, static_cast<uint32_t>(u.size()));
    });
  }
  return n;
}

// With useUtf8, each character is first turned into UTF-8 and its bytes are then percent-encoded,
// so a character with a two-byte UTF-8 form becomes 6 output bytes. Without it, the code-page
// bytes are encoded as they are.
char* CHttpEncoderA::UrlEncodeA(char* szBuff, const char* text, bool useUtf8,
                                uint32_t codePage) {
  if (!szBuff) CHttpToolA::ThrowException("CHttpEncoderA::UrlEncodeA: szBuff can not be NULL.");
  char* out = szBuff;
  if (text) {
    if (useUtf8) {
      ForEachUtf8Char(text, codePage,
                      [&](std::string_view u) { out = AppendUrlEncoded(out, u); });
    } else {
      out = AppendUrlEncoded(out, text);
    }
  }
  *out = '\0';
  return szBuff;
}

uint32_t CHttpEncoderA::_UrlEncodeLen(const char* szStr) {
  if (!szStr) CHttpToolA::ThrowException("_UrlEncodeLen: szStr can not be NULL.");
  return UrlEncodedLength(szStr);
}

// A null or empty text gives 0 without throwing, so the throwing check in _UrlEncodeLen is never
// reached from here.
uint32_t CHttpEncoderA::UrlEncodeLenA(const char* text, bool useUtf8, uint32_t codePage) {
  if (!text || !*text) return 0;
  if (!useUtf8) return _UrlEncodeLen(text);
  uint32_t n = 0;
  ForEachUtf8Char(text, codePage,
                  [&](std::string_view u) { n = CheckedAdd(n, UrlEncodedLength(u)); });
  return n;
}

}  // namespace Dovik
