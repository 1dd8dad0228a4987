// File names that clients send: reduced to their last component and checked, so nothing is ever
// read or written outside the server's folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palum::server {

// The part after the last '/' or '\' of name; nothing when that part is empty, "." or "..",
// blanks alone, longer than 255 bytes, or holds a NUL or a control character (below 0x20, or
// 0x7F). Other bytes, whatever their code
// page, are kept as sent.
std::optional<std::string> SafeName(std::string_view name);

// The text with control bytes written as \xNN, for replies and logs; with strict, also '"', '\'
// and every byte outside printable ASCII, so a quoted log field stays one field on one line.
std::string Printable(std::string_view text, bool strict = false);

}  // namespace palum::server
