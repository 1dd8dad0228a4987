// The RC4 stream cipher used for the session settings reply: the same call encrypts and decrypts.
// Pure computation; both the control and the reference server use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace palum {

// The key used when a caller passes a key length of 0.
inline constexpr std::string_view kRc4DefaultKey = "mirodaltesk";

// Encrypts or decrypts length bytes of buffer in place with RC4 under key (keyLength bytes, taken
// cyclically over the 256-byte schedule; no keystream bytes dropped). keyLength 0 uses
// kRc4DefaultKey instead of key.
void Rc4Crypt(unsigned char* buffer, size_t length, const char* key, size_t keyLength);

// The same over a copy of data; an empty key uses kRc4DefaultKey.
std::string Rc4Crypt(std::string_view data, std::string_view key);

}  // namespace palum
