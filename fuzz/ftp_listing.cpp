// FTP listing lines and the name pattern. Rules: an accepted line gives a non-empty name found in
// the line (never "." or ".."), one kind, no size for a folder, and a size that is one of the
// line's numbers, never a number over 2^64-1 wrapped round; the pattern matches exactly what a
// plain recursive glob says ('*' any run, '?' one byte, every other byte itself; "" and "*.*"
// match all).
// Input: byte 0 picks the part: even, listing lines (one per "\n"); odd, "pattern\nname".
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/rules.h"
#include "platform/inet/ftp_listing.h"

namespace inet = plat::inet;

namespace {

bool Glob(std::string_view p, std::string_view n) {
  // Table over (pattern position, name position) so long runs of '*' stay quick.
  std::vector<std::vector<char>> memo(p.size() + 1, std::vector<char>(n.size() + 1, -1));
  auto rec = [&](auto& self, size_t i, size_t j) -> bool {
    char& m = memo[i][j];
    if (m >= 0) return m;
    bool r;
    if (i == p.size()) r = j == n.size();
    else if (p[i] == '*') r = self(self, i + 1, j) || (j < n.size() && self(self, i, j + 1));
    else r = j < n.size() && (p[i] == '?' || p[i] == n[j]) && self(self, i + 1, j + 1);
    m = r;
    return r;
  };
  return rec(rec, 0, 0);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Runs of digits in text, as written.
std::vector<std::string> Numbers(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string Plain(std::string digits) {
  size_t nz = digits.find_first_not_of('0');
  return nz == std::string::npos ? "0" : digits.substr(nz);
}

// The digits' value modulo 2^64, and whether it exceeds 2^64-1.
uint64_t Wrapped(const std::string& digits, bool* over) {
  uint64_t v = 0;
  std::string plain = Plain(digits);
  *over = plain.size() > 20 || (plain.size() == 20 && plain > "18446744073709551615");
  for (char c : plain) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

void CheckEntry(std::string_view line, const inet::FtpFindData& e) {
  FUZZ_REQUIRE(!e.name.empty() && e.name != "." && e.name != "..", std::string(line));
  // The name ends the line, or comes before a link's " -> target": take the last such place.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t at = std::string_view::npos;
  for (size_t pos = line.find(e.name); pos != std::string_view::npos; pos = line.find(e.name, pos + 1)) {
    std::string_view after = line.substr(pos + e.name.size());
    if (after.empty() || after.substr(0, 4) == " -> ") at = pos;
  }
  FUZZ_REQUIRE(at != std::string_view::npos, "name not in line: " + std::string(line));
  FUZZ_REQUIRE(e.attributes == inet::kFileAttributeDirectory ||
               e.attributes == inet::kFileAttributeNormal);
  if (e.attributes == inet::kFileAttributeDirectory) FUZZ_REQUIRE(e.size == 0);
  if (e.size == 0) return;
  // The columns before the name: the size must be written there as it is.
  bool written = false, wrapped = false;
  for (const std::string& digits : Numbers(line.substr(0, at))) {
    bool over = false;
    uint64_t v = Wrapped(digits, &over);
    if (!over && v == e.size) written = true;
    if (over && v == e.size) wrapped = true;
  }
  FUZZ_REQUIRE(written, "size " + std::to_string(e.size) + (wrapped ? " wrapped from " : " not in ") +
                            std::string(line));
}

void CheckListing(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(start, eol - start);
    start = eol + 1;
    inet::FtpFindData e;
    if (inet::ParseMlsdLine(line, &e) == inet::ListingLine::Entry) CheckEntry(line, e);
    e = {};
    if (inet::ParseListLine(line, &e) == inet::ListingLine::Entry) CheckEntry(line, e);
  }
}

void CheckPattern(std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view pattern = text.substr(0, nl);
  std::string_view name = nl == std::string_view::npos ? "" : text.substr(nl + 1);
  if (pattern.size() > 256 || name.size() > 256) return;
  bool want = pattern.empty() || pattern == "*.*" || Glob(pattern, name);
  bool got = inet::MatchesPattern(pattern, name);
  const bool star = name.find('*') != std::string_view::npos;
  FUZZ_REQUIRE(got == want, std::string(got ? "matched" : "missed") + (star ? " (a '*' in the name)" : "") +
                                " pattern '" + std::string(pattern) + "' name '" + std::string(name) + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) CheckListing(text);
  else CheckPattern(text);
  return 0;
}
