// Texts as scripts hand them over: UTF-16 strings taken in the system code page, up to their first
// zero, and cut to a buffer's room without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/shared_settings.h"

namespace palum {

// text cut to cap - 1 bytes, never inside a character.
std::string CutText(std::string_view text, size_t cap);
// A scripting text in the system code page, up to its first zero.
std::string NarrowWhole(const char16_t* text);
// The same, cut to cap - 1 bytes.
std::string Narrow(const char16_t* text, size_t cap = kTextCap);

}  // namespace palum
