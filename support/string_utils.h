// Text utilities: counting and replacing in place, grouped numbers, the operating-system name and
// the UTF-16 / system code page conversions. Leans on platform/text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace palum {

// Copies text into out (outSize bytes with the terminator), cut so it fits without splitting a
// character of the system code page. Returns the bytes copied; with outSize 0 nothing is written.
size_t CopyCut(std::string_view text, char* out, size_t outSize);

// Occurrences of pattern in text, overlapping ones included; 0 for an empty or missing pattern.
size_t CountOccurrences(const char* text, const char* pattern);

// Replaces, case-sensitively and left to right, every occurrence of pattern in the zero-terminated
// text that lives in a buffer of bufferSize bytes. A result that does not fit is cut to
// bufferSize - 1 bytes (never inside a character) and false is returned; nothing is ever written
// past the buffer. An empty pattern changes nothing.
bool ReplaceAll(char* text, size_t bufferSize, const char* pattern, const char* replacement);
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

// The value in decimal grouped by three with ","; a negative value in parentheses: (1,234).
std::string FormatGrouped(int64_t value);
// A byte count grouped alike: every 64-bit count shows as it is, never negative.
std::string FormatGrouped(uint64_t value);

// out := system name and release ("Linux 6.1.0-18-amd64"); false with out unchanged when the
// system does not say. The buffer form cuts to outSize bytes with the terminator.
bool OsVersionName(std::string& out);
bool OsVersionName(char* out, size_t outSize);

// Clears the outSize bytes of out, then writes the UTF-16 text in the system code page, cut so
// it fits with its terminator.
void ToNarrow(const char16_t* wide, char* out, size_t outSize);
std::string ToNarrow(std::u16string_view wide);

// Writes the narrow text as UTF-16 into out, at most outChars units with the terminator, never
// splitting a surrogate pair.
void ToWide(const char* narrow, char16_t* out, size_t outChars);
std::u16string ToWide(std::string_view narrow);

}  // namespace palum
