// CHttpEncoderA: narrow texts of a code page to UTF-8 and to the URL-encoded form of form posts.
// Callers pass output buffers of the computed length plus one byte for the terminator.
#pragma once

#include <cstdint>

namespace Dovik {

class CHttpEncoderA {
 public:
  // One character (one byte, or a lead byte and its trail) to its terminated UTF-8 form.
  static char* _AnsiCharToUtf8Char(char* szUtf8Char, const char* szAnsiChar, uint32_t codePage);
  static char* Utf8Encode(char* szBuff, const char* text, uint32_t codePage);
  static uint32_t Utf8EncodeLen(const char* text, uint32_t codePage);
  // Letters and digits stay, a space becomes "+", every other byte "%XX".
  static char* UrlEncodeA(char* szBuff, const char* text, bool useUtf8, uint32_t codePage);
  static uint32_t _UrlEncodeLen(const char* szStr);
  static uint32_t UrlEncodeLenA(const char* text, bool useUtf8, uint32_t codePage);
};

}  // namespace Dovik
