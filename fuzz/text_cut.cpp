// Code pages and cut-to-fit copies. Rules: a cut (FitLength, CopyCut, the buffer forms of
// ReplaceAll, ToNarrow, ToWide) is the longest start of the text that fits the buffer with its
// terminator and ends where a character ends, and nothing is written past the buffer; text
// that converts without a '?' converts back to itself (UTF-8 <-> UTF-16 <-> 949).
// Input: byte 0 picks the code page (even 949, odd UTF-8), byte 1 the buffer size, the rest
// splits at the first two 0 bytes into text, pattern and replacement.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/rules.h"
#include "platform/text/codepage.h"
#include "support/string_utils.h"

namespace text = plat::text;

namespace {

std::string Cut(const std::string& s, size_t max, bool korean) {
  return s.substr(0, fuzz::ReferenceFit(s, max, korean));
}

void CheckCopyCut(const std::string& value, size_t size, bool korean) {
  auto out = std::make_unique<char[]>(size);  // exact size: ASan sees any write past it
  size_t n = palum::CopyCut(value, out.get(), size);
  FUZZ_REQUIRE(size > 0 || n == 0);
  if (size == 0) return;
  FUZZ_REQUIRE(n == fuzz::ReferenceFit(value, size - 1, korean), value);
  FUZZ_REQUIRE(out[n] == '\0' && std::memcmp(out.get(), value.data(), n) == 0);
  FUZZ_REQUIRE(text::FitLength(value, size - 1) == n);
}

void CheckReplace(const std::string& value, const std::string& pattern,
                  const std::string& replacement, size_t size, bool korean) {
  if (size == 0 || value.find('\0') != std::string::npos) return;
  std::string whole = value.substr(0, std::min(value.size(), size - 1));
  palum::ReplaceAll(whole, pattern, replacement);
  auto buffer = std::make_unique<char[]>(size);
  std::memcpy(buffer.get(), value.data(), std::min(value.size() + 1, size));
  bool fit = palum::ReplaceAll(buffer.get(), size, pattern.c_str(), replacement.c_str());
  if (pattern.empty()) return;
  std::string got(buffer.get(), strnlen(buffer.get(), size));
  FUZZ_REQUIRE(got.size() < size, "unterminated");
  if (fit) FUZZ_REQUIRE(got == whole, "fit but differs");
  else FUZZ_REQUIRE(got == Cut(whole, size - 1, korean), "cut wrong");
}

// Every text the conversions produced without '?' converts back to where it came from.
void CheckRoundTrips(const std::string& value, uint32_t cp) {
  if (value.find('?') != std::string::npos || value.find('\0') != std::string::npos) return;
  std::u16string wide = text::ToUtf16(value, cp);
  if (wide.find(u'?') == std::u16string::npos) {
    FUZZ_REQUIRE(text::FromUtf16(wide, cp) == value, "narrow -> UTF-16 -> narrow");
    std::string utf8 = text::ToUtf8(value, cp);
    FUZZ_REQUIRE(text::FromUtf8(utf8, cp) == value, "narrow -> UTF-8 -> narrow");
    FUZZ_REQUIRE(text::ToUtf16(utf8, text::kCodePageUtf8) == wide, "UTF-8 and UTF-16 disagree");
  }
  // The bytes read as UTF-16 units: what goes out whole comes back whole.
  std::u16string units(value.size() / 2, u'\0');
  std::memcpy(units.data(), value.data(), units.size() * 2);
  if (units.find(u'?') != std::u16string::npos || units.find(u'\0') != std::u16string::npos) return;
  std::string narrow = text::FromUtf16(units, cp);
  if (narrow.find('?') == std::string::npos)
    FUZZ_REQUIRE(text::ToUtf16(narrow, cp) == units, "UTF-16 -> narrow -> UTF-16");
}

void CheckWideCuts(const std::string& value, size_t size) {
  if (value.find('\0') != std::string::npos) return;
  std::u16string whole = palum::ToWide(value);
  std::string narrow = palum::ToNarrow(whole);
  auto wide = std::make_unique<char16_t[]>(size + 1);
  palum::ToWide(value.c_str(), wide.get(), size + 1);
  std::u16string got(wide.get());
  FUZZ_REQUIRE(got.size() <= size && whole.compare(0, got.size(), got) == 0, "wide cut");
  FUZZ_REQUIRE(got.size() == whole.size() || got.size() + 2 > size, "wide cut too short");
  if (!got.empty()) FUZZ_REQUIRE(got.back() < 0xD800 || got.back() > 0xDBFF, "split pair");
  auto out = std::make_unique<char[]>(size + 1);
  palum::ToNarrow(whole.c_str(), out.get(), size + 1);
  if (whole.find(u'\0') == std::u16string::npos)
    FUZZ_REQUIRE(std::string(out.get()) ==
                     Cut(narrow, size, text::SystemCodePage() == text::kCodePageKorean),
                 "narrow cut");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool korean = (data[0] & 1) == 0;
  const uint32_t cp = korean ? text::kCodePageKorean : text::kCodePageUtf8;
  text::SetSystemCodePage(cp);
  const size_t bufferSize = data[1];
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t z1 = rest.find('\0');
  std::string value = rest.substr(0, z1);
  std::string pattern, replacement;
  if (z1 != std::string::npos) {
    size_t z2 = rest.find('\0', z1 + 1);
    pattern = rest.substr(z1 + 1, z2 == std::string::npos ? std::string::npos : z2 - z1 - 1);
    if (z2 != std::string::npos) replacement = rest.substr(z2 + 1);
    replacement = replacement.substr(0, replacement.find('\0'));
  }
  CheckCopyCut(rest, bufferSize, korean);
  CheckReplace(value, pattern, replacement, bufferSize, korean);
  CheckRoundTrips(rest, cp);
  CheckWideCuts(value, bufferSize);
  return 0;
}
