// A library's version record, kept as text in its own ELF section ".palum_version" so that a tool
// reads it from the file without loading the library. The text is "key=value" lines:
//   FileVersion=1.0.1.30, ProductVersion=..., Translation=LANG CODEPAGE (hex, decimal)
// and the string table's entries under "[LLLLCCCC]" (language and code page in hex).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plat::com {

inline constexpr const char* kVersionSection = ".palum_version";

struct VersionRecord {
  std::string fileVersion;     // "1.0.1.30"
  std::string productVersion;
  uint16_t language = 0;       // 0x0412
  uint16_t codePage = 0;       // 949
  std::string tableName;       // "041203b5"
  std::map<std::string, std::string> strings;  // the string table
};

// Parses the section text; nullopt when it is not a version record.
std::optional<VersionRecord> ParseVersionRecord(std::string_view text);

// Reads the record from a 64-bit ELF file; nullopt with one line in *message when the file
// cannot be read, is no ELF file or has no record.
std::optional<VersionRecord> ReadVersionRecord(const std::string& path, std::string* message);

}  // namespace plat::com
