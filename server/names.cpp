// Reduction of client-sent names to one safe path component.

#include "server/names.h"

namespace palum::server {

std::optional<std::string> SafeName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // Longer than a file system allows in one component: refused here rather than failing later.
  constexpr size_t kMaxComponent = 255;
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxComponent)
    return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  // A name of blanks alone is one nobody meant, and one nobody can tell apart from another.
  if (name.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::string Printable(std::string_view text, bool strict) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool escape = c < 0x20 || c == 0x7F || (strict && (c > 0x7F || c == '"' || c == '\\'));
    if (escape) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace palum::server
