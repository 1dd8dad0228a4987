// The process's narrow code page and conversions between it, UTF-8 and UTF-16.
// Leans on iconv (glibc) and on the locale's codeset when PALUM_CODEPAGE is not set.

#include "platform/text/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat::text {

namespace {

struct CodePageName {
  uint32_t codePage;
  const char* iconvName;
};

// Code pages a Palum installation can meet; unknown ones fall back to UTF-8.
constexpr CodePageName kCodePages[] = {
    {kCodePageUtf8, "UTF-8"},  {kCodePageKorean, "CP949"}, {932, "CP932"},
    {936, "CP936"},            {950, "CP950"},            {1250, "CP1250"},
    {1251, "CP1251"},          {1252, "CP1252"},          {20127, "ASCII"},
    {28591, "ISO-8859-1"},     {51949, "EUC-KR"},
};

// 0 until the first query decides it.
std::atomic<uint32_t> g_systemCodePage{0};

std::string Normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '-' && c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// Maps "949", "65001", "UTF-8", "utf8", "CP949", "EUC-KR", "UHC" and the like to a code page.
uint32_t CodePageFromName(std::string_view name) {
  std::string n = Normalised(name);
  if (n.empty()) return 0;
  if (n.find_first_not_of("0123456789") == std::string::npos) {
    unsigned long value = std::strtoul(n.c_str(), nullptr, 10);
    return *IconvName(static_cast<uint32_t>(value)) ? static_cast<uint32_t>(value) : 0;
  }
  if (n == "UTF8") return kCodePageUtf8;
  // EUC-KR is the subset of 949 that Korean Linux locales name.
  if (n == "CP949" || n == "UHC" || n == "EUCKR" || n == "MS949") return kCodePageKorean;
  if (n.rfind("CP", 0) == 0) return CodePageFromName(n.substr(2));
  for (const auto& entry : kCodePages) {
    if (Normalised(entry.iconvName) == n) return entry.codePage;
  }
  return 0;
}

namespace {

uint32_t CodePageOfLocale() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return kCodePageUtf8;
  uint32_t cp = CodePageFromName(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  // The "C" locale says ASCII, yet file names on Linux are UTF-8.
  if (cp == 0 || cp == 20127) return kCodePageUtf8;
  return cp;
}

const char* Utf16Name() {
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// Converts bytes between two iconv encodings. Input that does not convert becomes one '?' in
// the target per offending unit (unitSize bytes of input), so a conversion never fails.
template <typename OutChar>
std::basic_string<OutChar> Convert(const char* from, const char* to, const char* in, size_t inBytes,
                                   size_t unitSize) {
  std::basic_string<OutChar> out;
  if (inBytes == 0) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Unknown encoding: keep ASCII, mark the rest.
    for (size_t i = 0; i < inBytes; i += unitSize) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      out += static_cast<OutChar>(unitSize == 1 && c < 0x80 ? c : '?');
    }
    return out;
  }
  std::string buffer(inBytes * 4 + 16, '\0');
  std::string produced;
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = inBytes;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    int err = errno;
    produced.append(buffer.data(), buffer.size() - outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ or EINVAL (a cut sequence at the end): replace one unit and go on.
    OutChar mark = '?';
    produced.append(reinterpret_cast<const char*>(&mark), sizeof(mark));
    size_t skip = inLeft < unitSize ? inLeft : unitSize;
    inPtr += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  produced.append(buffer.data(), buffer.size() - outLeft);
  iconv_close(cd);
  out.resize(produced.size() / sizeof(OutChar));
  std::memcpy(out.data(), produced.data(), out.size() * sizeof(OutChar));
  return out;
}

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

const char* IconvName(uint32_t codePage) {
  for (const auto& entry : kCodePages) {
    if (entry.codePage == codePage) return entry.iconvName;
  }
  return "";
}

uint32_t SystemCodePage() {
  uint32_t cp = g_systemCodePage.load(std::memory_order_acquire);
  if (cp != 0) return cp;
  const char* env = std::getenv("PALUM_CODEPAGE");
  cp = env ? CodePageFromName(env) : 0;
  if (cp == 0) cp = CodePageOfLocale();
  uint32_t expected = 0;
  g_systemCodePage.compare_exchange_strong(expected, cp, std::memory_order_acq_rel);
  return g_systemCodePage.load(std::memory_order_acquire);
}

void SetSystemCodePage(uint32_t cp) {
  g_systemCodePage.store(*IconvName(cp) ? cp : kCodePageUtf8, std::memory_order_release);
}

std::u16string ToUtf16(std::string_view narrow, uint32_t codePage) {
  return Convert<char16_t>(IconvName(codePage), Utf16Name(), narrow.data(), narrow.size(), 1);
}

std::string FromUtf16(std::u16string_view wide, uint32_t codePage) {
  return Convert<char>(Utf16Name(), IconvName(codePage), reinterpret_cast<const char*>(wide.data()),
                       wide.size() * sizeof(char16_t), sizeof(char16_t));
}

std::string ToUtf8(std::string_view narrow, uint32_t codePage) {
  // Same code page: keep the bytes, so a Linux file name that is not valid UTF-8 still opens.
  if (codePage == kCodePageUtf8) return std::string(narrow);
  return Convert<char>(IconvName(codePage), "UTF-8", narrow.data(), narrow.size(), 1);
}

std::string FromUtf8(std::string_view utf8, uint32_t codePage) {
  if (codePage == kCodePageUtf8) return std::string(utf8);
  return Convert<char>("UTF-8", IconvName(codePage), utf8.data(), utf8.size(), 1);
}

size_t CharLength(std::string_view text, size_t pos, uint32_t codePage) {
  if (pos + 1 >= text.size()) return 1;
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t left = text.size() - pos;
  switch (codePage) {
    case kCodePageUtf8: {
      size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
      if (lead > 0xF4 || length > left) return 1;
      for (size_t i = 1; i < length; ++i) {
        if (!IsUtf8Continuation(static_cast<unsigned char>(text[pos + i]))) return 1;
      }
      return length;
    }
    case kCodePageKorean:
    case 936:
    case 950:
    case 51949:
      return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    case 932:
      return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    default:
      return 1;
  }
}

size_t FitLength(std::string_view text, size_t maxBytes, uint32_t codePage) {
  if (text.size() <= maxBytes) return text.size();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos + CharLength(text, pos, codePage);
    if (next > maxBytes) break;
    pos = next;
  }
  return pos;
}

}  // namespace plat::text
