// Reading FTP directory listings into find records: MLSD facts, Unix and DOS LIST columns, and the
// wildcard filter of FtpFindFirstFile.
#include "platform/inet/ftp_listing.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::inet {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // Each char goes through unsigned char first, because tolower on a negative char value is
  // undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

enum class Size { Ok, NotANumber, TooLarge };

// A decimal size; one past 2^64-1 is TooLarge rather than wrapped to a small one.
Size ParseSize(std::string_view text, uint64_t* size) {
  if (text.empty()) return Size::NotANumber;
  // All digits are checked first, so "12a", "-1" or "+5" are NotANumber and never yield a partial
  // value.
  for (char c : text)
    if (c < '0' || c > '9') return Size::NotANumber;
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // This guard keeps value * 10 + digit from wrapping. For value 1844674407370955161, digit 6
    // gives a limit of 1844674407370955160 and TooLarge; digit 5 gives a limit of
    // 1844674407370955161 and the result 2^64-1.
    if (value > (UINT64_MAX - digit) / 10) return Size::TooLarge;
    value = value * 10 + digit;
  }
  *size = value;
  return Size::Ok;
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Whitespace-separated fields with the offset where each starts, so the name can be taken from
// the raw line and keep its inner spaces.
struct Field {
  std::string_view text;
  size_t end;
};
// Only spaces separate fields, not tabs. After maxFields fields the rest of the line is left
// unsplit, and each end is the offset just past its field.
std::vector<Field> SplitFields(std::string_view line, size_t maxFields) {
  std::vector<Field> fields;
  size_t i = 0;
  while (i < line.size() && fields.size() < maxFields) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    fields.push_back({line.substr(start, i - start), i});
  }
  return fields;
}

bool IsMonth(std::string_view text) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (text.size() != 3) return false;
  std::string lower = Lower(text);
  for (const char* m : kMonths)
    if (lower == m) return true;
  return false;
}

ListingLine ParseUnixLine(std::string_view line, FtpFindData* entry) {
  if (line.size() < 10 || std::string_view("-dlbcps").find(line[0]) == std::string_view::npos)
    return ListingLine::Skip;
  // Owner and group columns vary in number between servers: find the date (month, day, time or
  // year) and take the size from the field before it.
  std::vector<Field> fields = SplitFields(line, 9);
  // m starts at 2 so that permissions and a size can stand before the month, and m + 2 must be a
  // field so that day and time or year follow it. For "-rw-r--r-- 1 u g 12 Dec 12 13:00 name", m
  // is 5, the size is field 4, and the name starts after "13:00".
  for (size_t m = 2; m + 2 < fields.size(); ++m) {
    if (!IsMonth(fields[m].text)) continue;
    uint64_t size = 0;
    const Size parsed = ParseSize(fields[m - 1].text, &size);
    // A month-like owner or group (a user named "may") is not taken as the date when the field
    // before it is not a number; the search goes on.
    if (parsed == Size::NotANumber) continue;
    if (parsed == Size::TooLarge) return ListingLine::Invalid;
    // Only the single space after the time or year is skipped, so further leading spaces stay part
    // of the name.
    size_t nameStart = fields[m + 2].end + 1;
    if (nameStart >= line.size()) return ListingLine::Skip;
    std::string_view name = line.substr(nameStart);
    if (line[0] == 'l') {
      // A symbolic link lists its target after " -> "; only the link's own name is kept.
      size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    if (name.empty() || IsDotEntry(name)) return ListingLine::Skip;
    entry->name = std::string(name);
    entry->attributes = line[0] == 'd' ? kFileAttributeDirectory : kFileAttributeNormal;
    entry->size = line[0] == 'd' ? 0 : size;
    return ListingLine::Entry;
  }
  return ListingLine::Skip;
}

ListingLine ParseDosLine(std::string_view line, FtpFindData* entry) {
  // 12-12-26  01:00PM       <DIR>          name   /   12-12-26  01:00PM   1000 name
  if (line.size() < 9 || !std::isdigit(static_cast<unsigned char>(line[0])) || line[2] != '-')
    return ListingLine::Skip;
  std::vector<Field> fields = SplitFields(line, 3);
  if (fields.size() < 3) return ListingLine::Skip;
  // Every space after the size or <DIR> column is skipped, unlike the Unix case.
  size_t nameStart = fields[2].end;
  while (nameStart < line.size() && line[nameStart] == ' ') ++nameStart;
  if (nameStart >= line.size()) return ListingLine::Skip;
  std::string_view name = line.substr(nameStart);
  if (IsDotEntry(name)) return ListingLine::Skip;
  uint64_t size = 0;
  if (fields[2].text == "<DIR>") {
    entry->attributes = kFileAttributeDirectory;
  } else {
    const Size parsed = ParseSize(fields[2].text, &size);
    // An oversized number makes the whole line Invalid; text that is neither <DIR> nor a number is
    // Skip.
    if (parsed == Size::TooLarge) return ListingLine::Invalid;
    if (parsed == Size::NotANumber) return ListingLine::Skip;
    entry->attributes = kFileAttributeNormal;
  }
  entry->name = std::string(name);
  entry->size = size;
  return ListingLine::Entry;
}

}  // namespace

ListingLine ParseMlsdLine(std::string_view line, FtpFindData* entry) {
  line = TrimLineEnd(line);
  // The facts end at the first space, and the rest of the line is the name, spaces included.
  size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 1 >= line.size()) return ListingLine::Skip;
  std::string_view facts = line.substr(0, space);
  std::string_view name = line.substr(space + 1);
  std::string type;
  uint64_t size = 0;
  bool haveSize = false;
  bool tooLarge = false;
  while (!facts.empty()) {
    size_t semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    // A trailing ';' leaves facts empty and ends the loop; no empty fact is processed.
    facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
    size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = Lower(fact.substr(0, eq));
    std::string_view value = fact.substr(eq + 1);
    if (key == "type") type = Lower(value);
    else if (key == "size") {
      const Size parsed = ParseSize(value, &size);
      if (parsed == Size::TooLarge) tooLarge = true;
      // With several size facts, the last one decides both haveSize and size.
      haveSize = parsed == Size::Ok;
    }
  }
  // The directory itself and its parent are skipped before the size check, so an impossible size
  // on them does not fail the listing.
  if (type == "cdir" || type == "pdir" || IsDotEntry(name)) return ListingLine::Skip;
  if (tooLarge) return ListingLine::Invalid;
  bool directory = type == "dir";
  entry->name = std::string(name);
  entry->attributes = directory ? kFileAttributeDirectory : kFileAttributeNormal;
  entry->size = directory || !haveSize ? 0 : size;
  return ListingLine::Entry;
}

ListingLine ParseListLine(std::string_view line, FtpFindData* entry) {
  line = TrimLineEnd(line);
  // DOS parsing runs only when the Unix parse skips, so an Invalid Unix line is never reparsed as
  // DOS.
  const ListingLine unix = ParseUnixLine(line, entry);
  return unix != ListingLine::Skip ? unix : ParseDosLine(line, entry);
}

bool ParseListing(std::string_view text, bool mlsd, std::vector<FtpFindData>* entries) {
  // The size is checked before any line is parsed, so an oversized listing adds no entries at all.
  if (text.size() > kMaxListingBytes) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    // A last line with no LF is still parsed.
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(start, eol - start);
    start = eol + 1;
    FtpFindData entry;
    switch (mlsd ? ParseMlsdLine(line, &entry) : ParseListLine(line, &entry)) {
      case ListingLine::Entry: entries->push_back(std::move(entry)); break;
      case ListingLine::Skip: break;
      // The return is immediate, and entries appended before the invalid line stay in *entries.
      case ListingLine::Invalid: return false;
    }
  }
  return true;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // "*.*" matches every name, including names without a dot.
  if (pattern.empty() || pattern == "*.*") return true;
  // Greedy match with one backtrack point per star: linear enough for file names. A '*' in the
  // pattern is always the wildcard, even where the name holds a '*' too: taking it as that
  // character first would leave no star to fall back on.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace plat::inet
