// Text utilities of the system: in-place replacement bounded by the buffer, grouped numbers,
// the operating-system name, and the conversions through platform/text.

#include "support/string_utils.h"

#include <cstring>
#include <utility>

#include "platform/system/os_name.h"
#include "platform/text/codepage.h"

namespace palum {

namespace text = plat::text;

// Returns 0 without writing when there is no buffer. FitLength caps the length at outSize - 1,
// which leaves room for the terminator. memmove is used so value may overlap out. For example,
// with outSize 4 and "abcdef", at most 3 bytes are copied and out[3] is set to '\0'.
size_t CopyCut(std::string_view value, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  size_t length = text::FitLength(value, outSize - 1);
  if (length > 0) std::memmove(out, value.data(), length);
  out[length] = '\0';
  return length;
}

// After each match the search restarts one byte later, so overlapping matches count: "aaa" with
// pattern "aa" gives 2.
size_t CountOccurrences(const char* textIn, const char* pattern) {
  if (!textIn || !pattern || !*pattern) return 0;
  std::string_view haystack = textIn;
  size_t count = 0;
  for (size_t pos = haystack.find(pattern); pos != std::string_view::npos; pos = haystack.find(pattern, pos + 1)) {
    ++count;
  }
  return count;
}

// Matches are found left to right without overlap, because each search resumes at from, the end of
// the previous match. For example, "abab" with "ab" replaced by "x": the match at 0 gives "x" and
// from 2, the match at 2 gives "xx" and from 4, and the empty tail is appended.
void ReplaceAll(std::string& value, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return;
  std::string result;
  size_t from = 0;
  for (size_t pos = value.find(pattern); pos != std::string::npos; pos = value.find(pattern, from)) {
    result.append(value, from, pos - from);
    result.append(replacement);
    from = pos + pattern.size();
  }
  // A non-empty pattern moves from past 0 on any match, so from == 0 means nothing matched and
  // value is left untouched.
  if (from == 0) return;
  result.append(value, from, std::string::npos);
  value = std::move(result);
}

bool ReplaceAll(char* textIn, size_t bufferSize, const char* pattern, const char* replacement) {
  // Missing text, an empty buffer or an empty pattern means nothing to replace, so true is
  // returned.
  if (!textIn || bufferSize == 0 || !pattern || !*pattern) return true;
  // The text may be unterminated inside the buffer; it then ends at the buffer's last byte.
  std::string value(textIn, strnlen(textIn, bufferSize - 1));
  ReplaceAll(value, pattern, replacement ? replacement : "");
  // The result was cut exactly when CopyCut copied fewer bytes than the replaced string holds.
  return CopyCut(value, textIn, bufferSize) == value.size();
}

// A comma goes before digit i when the digits left from i on are a multiple of three. For 1234567
// (7 digits) that is at i = 1 and i = 4, giving "1,234,567".
std::string FormatGrouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// -1234 becomes "(1,234)", and the smallest int64 value still gets its full magnitude of 2^63.
std::string FormatGrouped(int64_t value) {
  const bool negative = value < 0;
  // The magnitude unsigned: negating the smallest value would overflow.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string grouped = FormatGrouped(magnitude);
  return negative ? "(" + grouped + ")" : grouped;
}

// out is assigned only on success, so on failure it keeps its old content.
bool OsVersionName(std::string& out) {
  std::optional<std::string> name = plat::system::OsNameAndRelease();
  if (!name) return false;
  out = std::move(*name);
  return true;
}

bool OsVersionName(char* out, size_t outSize) {
  std::string name;
  // A missing or empty buffer fails before the system is asked for the name.
  if (!out || outSize == 0 || !OsVersionName(name)) return false;
  // A name that is too long is cut, yet true is still returned.
  CopyCut(name, out, outSize);
  return true;
}

void ToNarrow(const char16_t* wide, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  // Clearing first means a null wide pointer leaves an empty, terminated string.
  std::memset(out, 0, outSize);
  if (!wide) return;
  CopyCut(ToNarrow(std::u16string_view(wide)), out, outSize);
}

std::string ToNarrow(std::u16string_view wide) { return text::FromUtf16(wide); }

void ToWide(const char* narrow, char16_t* out, size_t outChars) {
  if (!out || outChars == 0) return;
  // A null narrow pointer is written as an empty string.
  std::u16string wide = narrow ? ToWide(std::string_view(narrow)) : std::u16string();
  size_t length = wide.size();
  // outChars - 1 units leaves room for the terminator. For example, with outChars 3 and a cut that
  // would end on a high surrogate, 2 units drop to 1.
  if (length > outChars - 1) {
    length = outChars - 1;
    // A high surrogate without its partner would be a broken character.
    if (length > 0 && wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
  }
  std::memcpy(out, wide.data(), length * sizeof(char16_t));
  out[length] = u'\0';
}

std::u16string ToWide(std::string_view narrow) { return text::ToUtf16(narrow); }

}  // namespace palum
