// SHA-256 through OpenSSL's EVP digests.
#include "support/sha256.h"

#include <openssl/evp.h>

namespace palum {

std::string Sha256Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  // Each digest byte becomes two lower-case hex digits, high nibble first, so SHA-256's 32 bytes
  // give 64 characters.
  for (unsigned i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

}  // namespace palum
