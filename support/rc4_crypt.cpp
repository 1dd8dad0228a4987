// RC4: a 256-byte key schedule, then one keystream byte XORed onto each data byte.

#include "support/rc4_crypt.h"

#include <array>
#include <utility>

namespace palum {

void Rc4Crypt(unsigned char* buffer, size_t length, const char* key, size_t keyLength) {
  // Key length 0 switches to the default key, so the schedule below never takes i % 0.
  if (keyLength == 0) {
    key = kRc4DefaultKey.data();
    keyLength = kRc4DefaultKey.size();
  }
  std::array<unsigned char, 256> s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The key repeats cyclically: a 3-byte key feeds bytes 0, 1, 2, 0, 1, 2 and so on to the 256
    // schedule steps.
    j = (j + s[i] + static_cast<unsigned char>(key[i % keyLength])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  unsigned i = 0;
  j = 0;
  for (size_t n = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    // Each data byte is XORed with one keystream byte, so running the same call again with the
    // same key restores the input.
    buffer[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
}

std::string Rc4Crypt(std::string_view data, std::string_view key) {
  std::string out(data);
  Rc4Crypt(reinterpret_cast<unsigned char*>(out.data()), out.size(), key.data(), key.size());
  return out;
}

}  // namespace palum
