// Counted UTF-16 texts: a 32-bit byte length, the characters and a terminating zero in one
// block from the C heap, addressed by the first character.
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace plat::com {

namespace {
constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* PrefixOf(const char16_t* text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(const_cast<char16_t*>(text)) - kPrefix);
}
}  // namespace

BSTR BstrAlloc(std::u16string_view text) {
  // The byte length must fit the 32-bit prefix.
  if (text.size() > (std::numeric_limits<uint32_t>::max() - kPrefix) / sizeof(char16_t) - 1) return nullptr;
  size_t bytes = text.size() * sizeof(char16_t);
  // The prefix is 4 bytes, so the characters stay 2-byte aligned.
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
  if (!block) return nullptr;
  uint32_t length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  auto* chars = reinterpret_cast<char16_t*>(block + kPrefix);
  if (bytes) std::memcpy(chars, text.data(), bytes);
  chars[text.size()] = u'\0';
  return chars;
}

void BstrFree(BSTR text) {
  if (text) std::free(PrefixOf(text));
}

uint32_t BstrLen(const char16_t* text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, PrefixOf(text), kPrefix);
  return bytes / sizeof(char16_t);
}

std::u16string_view BstrView(const char16_t* text) {
  if (!text) return {};
  return std::u16string_view(text, BstrLen(text));
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace plat::com
