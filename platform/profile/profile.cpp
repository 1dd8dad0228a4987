// INI reading for ReadProfileString: "[section]" lines open a section, "key=value" lines fill
// it, ';' starts a comment line. The first match wins. Leans on platform/files and codepage.h.

#include "platform/profile/profile.h"

#include <cstring>
#include <fstream>

#include "platform/files/files.h"
#include "platform/text/codepage.h"

namespace plat::profile {

namespace {

// Returns a view into s with leading and trailing ASCII whitespace removed, e.g. " \tkey \r"
// becomes "key"; an empty or all-blank s gives an empty view.
std::string_view Trimmed(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(blanks);
  return s.substr(start, end - start + 1);
}

// Only A to Z are folded, so bytes above 127 must match exactly; strings of different lengths
// never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Copies text into out, cut so that it fits with its terminator and never splits a character.
uint32_t CopyCut(std::string_view text, char* out, uint32_t outSize) {
  if (!out || outSize == 0) return 0;
  // outSize - 1 leaves room for the terminator, and FitLength may shorten the text further so that
  // a character is not split.
  size_t length = text::FitLength(text, outSize - 1);
  if (length > 0) std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<uint32_t>(length);
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view section, std::string_view key,
                                            std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(files::ToSystemPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  bool firstLine = true;
  // The wanted names are trimmed once so that they compare with the trimmed names read from each
  // line.
  std::string_view wantSection = Trimmed(section);
  std::string_view wantKey = Trimmed(key);
  while (std::getline(in, line)) {
    std::string_view view = line;
    // The three-byte prefix is dropped only from the first line, and before trimming.
    if (firstLine && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    firstLine = false;
    view = Trimmed(view);
    // Blank lines and lines that start with ';' after trimming are skipped, both inside and
    // outside sections.
    if (view.empty() || view.front() == ';') continue;
    if (view.front() == '[') {
      size_t close = view.find(']');
      // A header without ']' takes the rest of the line as its name, and text after ']' is
      // ignored; e.g. "[ Main ] x" gives "Main", which matches a wanted "main".
      std::string_view name = view.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      // Each header resets inSection, so a section that appears twice is searched in both places.
      inSection = EqualsIgnoringCase(Trimmed(name), wantSection);
      continue;
    }
    if (!inSection) continue;
    size_t equals = view.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsIgnoringCase(Trimmed(view.substr(0, equals)), wantKey)) continue;
    std::string_view value = Trimmed(view.substr(equals + 1));
    // One pair of matching quotes around a value is not part of it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Returns at the first matching key, so later duplicates are never seen.
    return std::string(value);
  }
  return std::nullopt;
}

uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                           uint32_t outSize, const char* path) {
  if (!out || outSize == 0) return 0;
  std::optional<std::string> value;
  // A null section, key or path skips the file and uses the default.
  if (section && key && path) value = FindProfileValue(section, key, path);
  if (value) return CopyCut(*value, out, outSize);
  std::string_view fallback = defaultValue ? defaultValue : "";
  // Only trailing spaces are dropped, not tabs; e.g. "abc  " gives "abc", and an all-space default
  // becomes empty.
  size_t end = fallback.find_last_not_of(' ');
  fallback = end == std::string_view::npos ? std::string_view{} : fallback.substr(0, end + 1);
  return CopyCut(fallback, out, outSize);
}

}  // namespace plat::profile
