// SHA-256 for lock-file names and for the tail of a stored copy (support/sha256.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/sha256.h"

namespace palum::server {

using palum::Sha256Hex;

struct TailDigest {
  uint64_t length = 0;  // bytes hashed: the last min(size, 65536)
  std::string sha256;   // lower-case hex
};

// The digest of the last bytes of the regular file fd of the given size; false on a read error
// or when the file shrank under the read.
bool DigestTail(int fd, uint64_t size, TailDigest& out);

inline constexpr uint64_t kTailLength = 65536;

}  // namespace palum::server
