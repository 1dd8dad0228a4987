// How a partial copy proves itself before it is continued: the last bytes both sides hold (up to
// 64 KiB) must agree. Downloads compare the first bytes of the answer with the local tail; an FTP
// upload reads the server's tail and compares it with the local bytes; the resumable HTTP upload
// compares the SHA-256 the server names with that of its own bytes. Leans on the local-file
// helpers and the shared SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_utils.h"

namespace palum {

// Bytes before the end of a partial copy that are checked again.
constexpr uint64_t kResumeOverlap = 65536;

// Where the checked bytes of a copy of held bytes begin: kResumeOverlap before its end, or 0.
constexpr uint64_t OverlapStart(uint64_t held) {
  return held > kResumeOverlap ? held - kResumeOverlap : 0;
}

// Bytes [from, to) (at most kResumeOverlap) of the open local file, read from its position from
// on (the position moves); nullopt when they cannot all be read.
std::optional<std::string> ReadLocalBytes(FileHandle file, uint64_t from, uint64_t to);
// The same of the local file at path.
std::optional<std::string> ReadLocalBytes(const char* path, uint64_t from, uint64_t to);

// What the server says of the tail of its copy: its length and lower-case hex SHA-256.
struct TailDigest {
  uint64_t length = 0;
  std::string sha256;
};

// The server's digest as its answer carries it (the two header values, null when absent);
// nullopt when either is missing or unreadable.
std::optional<TailDigest> ParseTailDigest(const char* length, const char* sha256);

// Whether the open local file holds, at the end of its first held bytes, the tail the server
// names. False for a digest of another length than the overlap of held, and for a file shorter
// than held.
bool LocalTailMatches(FileHandle file, uint64_t held, const TailDigest& digest);

// The first bytes of an answer checked against the bytes expected there, fed in pieces as they
// arrive.
class OverlapCheck {
 public:
  explicit OverlapCheck(std::string expected) : expected_(std::move(expected)) {}
  // Takes the next piece of the answer: how many of its first bytes fell within the overlap.
  // After a mismatch nothing more is taken.
  size_t Take(const char* data, size_t n);
  bool Mismatched() const { return mismatched_; }
  // Every byte of the overlap arrived and agreed.
  bool Matched() const { return !mismatched_ && seen_ == expected_.size(); }

 private:
  std::string expected_;
  size_t seen_ = 0;
  bool mismatched_ = false;
};

}  // namespace palum
