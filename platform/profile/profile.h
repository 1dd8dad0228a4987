// Reading values from INI files: sections and keys compared without regard to ASCII case,
// values trimmed and cut to the caller's buffer. Leans on platform/files for the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::profile {

// Copies the value of key in section of the INI file at path into out (outSize bytes with the
// terminator) and returns the number of bytes copied without the terminator. A value that does
// not fit is cut to outSize - 1 bytes, never inside a character, and terminated. A missing file,
// section or key gives defaultValue (nullptr counts as ""; trailing blanks dropped). With outSize
// 0 nothing is written and 0 is returned.
uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                           uint32_t outSize, const char* path);

// The value as a whole, or nullopt when the file, section or key is missing.
std::optional<std::string> FindProfileValue(std::string_view section, std::string_view key,
                                            std::string_view path);

}  // namespace plat::profile
