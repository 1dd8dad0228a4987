// Decoding of URL-encoded forms.

#include "server/form.h"

namespace palum::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Two hex digits make one byte. For example, "%2F" gives 2*16+15 = 47, and i skips both
      // digits.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Form fields take '+' as a blank. Paths are decoded with plusIsSpace false instead.
std::string Decode(std::string_view text) { return PercentDecode(text, true); }

}  // namespace

FormFields ParseForm(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view field = body.substr(0, amp);
    // When no '&' is left, substr(0, npos) has already taken the rest, and emptying body ends the
    // loop.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // Empty fields, as in "a=1&&b=2" or after a trailing '&', are skipped.
    if (field.empty()) continue;
    // The split is at the first '=', so "a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos)
      fields.emplace_back(Decode(field), std::string());
    else
      fields.emplace_back(Decode(field.substr(0, eq)), Decode(field.substr(eq + 1)));
  }
  return fields;
}

// The match is exact and case-sensitive, and the first field of that name wins.
std::optional<std::string> FindField(const FormFields& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace palum::server
