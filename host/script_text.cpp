// UTF-16, CESU-8 and UTF-8 conversions written out, since Duktape's string form is CESU-8.
#include "host/script_text.h"

#include <cstdint>

namespace palum::host {

namespace {

// Writes one code point as 1 to 4 bytes. A single UTF-16 unit never reaches the 4-byte branch, so
// each surrogate gets its own 3-byte sequence.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string Utf16ToCesu8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Surrogates are encoded one by one: U+1F600, held as D83D DE00, becomes two 3-byte sequences,
  // six bytes in all.
  for (char16_t c : text) AppendUtf8(out, c);
  return out;
}

std::u16string Cesu8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  auto continuation = [&](size_t at) {
    return at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80;
  };
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    // A lead byte without enough continuation bytes becomes U+FFFD and takes one byte, so decoding
    // always advances. A 3-byte surrogate decodes to that unit, so CESU-8 pairs return as UTF-16
    // pairs.
    uint32_t cp = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && continuation(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3Fu);
      length = 2;
    } else if ((b & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<uint8_t>(text[i + 2]) & 0x3Fu);
      length = 3;
    } else if ((b & 0xF8) == 0xF0 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<uint8_t>(text[i + 2]) & 0x3Fu) << 6) |
           (static_cast<uint8_t>(text[i + 3]) & 0x3Fu);
      length = 4;
      if (cp > 0x10FFFF) cp = 0xFFFD;
    }
    // Real 4-byte UTF-8 is split into a pair: 0x1F600 minus 0x10000 is 0xF600, giving D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A high surrogate followed by a low one joins into one 4-byte character; a lone surrogate of
    // either kind becomes U+FFFD.
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((uint32_t{c} - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace palum::host
