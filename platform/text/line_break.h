// Whether a text holds a CR or LF: inside a header line or a command such a text would start a
// line of its own, so callers refuse it.
#pragma once

#include <string_view>

namespace plat::text {

inline bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace plat::text
