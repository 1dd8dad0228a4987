// The class's registry script and the values that fill its place-holders.
#pragma once

#include <string_view>

namespace palum {

// OLEMISC_RECOMPOSEONRESIZE | CANTLINKINSIDE | INSIDEOUT | ACTIVATEWHENVISIBLE |
// SETCLIENTSITEFIRST.
inline constexpr unsigned kPalumCtlMiscStatus = 0x1 | 0x10 | 0x80 | 0x100 | 0x20000;

// Applied under HKEY_CLASSES_ROOT with %MODULE% (the library's full path), %OLEMISC% (the misc
// status in decimal) and %APPID% (empty).
std::string_view PalumCtlRegistryScript();

}  // namespace palum
