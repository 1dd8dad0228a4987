// The digest of a stored copy's tail.

#include "server/digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace palum::server {

bool DigestTail(int fd, uint64_t size, TailDigest& out) {
  const uint64_t length = std::min(size, kTailLength);
  std::vector<char> tail(static_cast<size_t>(length));
  size_t done = 0;
  while (done < tail.size()) {
    // pread reads at absolute offsets and leaves the descriptor's position alone. For example,
    // size 100000 reads 65536 bytes starting at 34464.
    const ssize_t n = ::pread(fd, tail.data() + done, tail.size() - done,
                              static_cast<off_t>(size - length + done));
    if (n < 0 && errno == EINTR) continue;
    // A 0 return means end of file was reached before size bytes, meaning the file shrank.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  out.length = length;
  out.sha256 = Sha256Hex(std::string_view(tail.data(), tail.size()));
  return true;
}

}  // namespace palum::server
