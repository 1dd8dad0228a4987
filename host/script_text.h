// Text between the scripting interface (UTF-16), the script engine (Duktape keeps strings as
// CESU-8: each UTF-16 unit encoded on its own, so a script sees the same units the control sent)
// and the outside world (UTF-8 on the terminal and in the event log).
#pragma once

#include <string>
#include <string_view>

namespace palum::host {

std::string Utf16ToCesu8(std::u16string_view text);
// Accepts CESU-8 and UTF-8 (a four-byte sequence becomes a surrogate pair); a malformed byte
// becomes U+FFFD.
std::u16string Cesu8ToUtf16(std::string_view text);
// Pairs joined; a lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace palum::host
