// Conversions between the system's narrow code page (UTF-8 or Korean 949) and UTF-16 / UTF-8.
// Leans on iconv; bytes that do not convert become '?' instead of failing the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::text {

constexpr uint32_t kCodePageUtf8 = 65001;
constexpr uint32_t kCodePageKorean = 949;

// PALUM_CODEPAGE ("949", "65001", "UTF-8", "CP949", ...) when set, else the locale's codeset.
// Unknown names fall back to UTF-8.
uint32_t SystemCodePage();
// Overrides the process setting; tests switch it.
void SetSystemCodePage(uint32_t cp);

std::u16string ToUtf16(std::string_view narrow, uint32_t codePage = SystemCodePage());
std::string FromUtf16(std::u16string_view wide, uint32_t codePage = SystemCodePage());
std::string ToUtf8(std::string_view narrow, uint32_t codePage = SystemCodePage());
std::string FromUtf8(std::string_view utf8, uint32_t codePage = SystemCodePage());

// Length in bytes (>= 1) of the character that starts at text[pos]: 949 lead bytes 0x81-0xFE
// take two bytes, UTF-8 sequences their length; never past the end of text.
size_t CharLength(std::string_view text, size_t pos, uint32_t codePage = SystemCodePage());
// Length of the longest start of text that has at most maxBytes bytes and ends on a character
// boundary: where a text is cut to fit a buffer.
size_t FitLength(std::string_view text, size_t maxBytes, uint32_t codePage = SystemCodePage());

// The code page a PALUM_CODEPAGE or locale codeset name stands for; 0 when unknown.
uint32_t CodePageFromName(std::string_view name);

// iconv name of a code page ("UTF-8", "CP949"); empty when unknown.
const char* IconvName(uint32_t codePage);

}  // namespace plat::text
