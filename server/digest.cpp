// SHA-256 through OpenSSL.

#include "server/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace palum::server {
namespace {

std::string Hex(const unsigned char* bytes, unsigned length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

bool DigestTail(int fd, uint64_t size, TailDigest& out) {
  const uint64_t length = std::min(size, kTailLength);
  std::vector<char> tail(static_cast<size_t>(length));
  size_t done = 0;
  while (done < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + done, tail.size() - done,
                              static_cast<off_t>(size - length + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  out.length = length;
  out.sha256 = Sha256Hex(std::string_view(tail.data(), tail.size()));
  return true;
}

}  // namespace palum::server
