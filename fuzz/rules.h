// Helpers shared by the fuzz targets: a broken rule aborts with its text (libFuzzer then saves
// the input), and an independent reading of where characters end in the two code pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Control bytes and bytes above ASCII as \xNN, so that the report stays on one line.
inline std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] inline void Broken(const char* rule, const std::string& detail = "") {
  std::fprintf(stderr, "RULE BROKEN: %s %s\n", rule, Printable(detail).c_str());
  std::abort();
}

#define FUZZ_REQUIRE(cond, ...) \
  do {                          \
    if (!(cond)) ::fuzz::Broken(#cond, ##__VA_ARGS__); \
  } while (0)

// Positions where a character starts, plus the end: 949 lead bytes 0x81-0xFE take the next byte
// with them; in UTF-8 a lead byte takes the continuation bytes its form asks for when they are
// all there, and any other byte stands alone.
inline std::vector<size_t> CharStarts(std::string_view text, bool korean) {
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    if (korean) {
      if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) n = 2;
    } else {
      size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
      bool whole = i + want <= text.size();
      for (size_t k = 1; whole && k < want; ++k)
        whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (whole) n = want;
    }
    i += n;
  }
  starts.push_back(text.size());
  return starts;
}

// The longest start of text of at most maxBytes bytes that ends where a character ends.
inline size_t ReferenceFit(std::string_view text, size_t maxBytes, bool korean) {
  size_t best = 0;
  for (size_t end : CharStarts(text, korean))
    if (end <= maxBytes) best = end;
  return best;
}

}  // namespace fuzz
