// The tail comparisons of resumed transfers.
#include "engine/resume_check.h"

#include <algorithm>
#include <cstring>

#include "engine/range_answer.h"
#include "support/local_file.h"
#include "support/sha256.h"

namespace palum {

std::optional<std::string> ReadLocalBytes(FileHandle file, uint64_t from, uint64_t to) {
  // A reversed range, one longer than kResumeOverlap, or a failed seek ends here, before any
  // buffer is made, so at most 65536 bytes are allocated.
  if (to < from || to - from > kResumeOverlap ||
      plat::files::SeekFile(file, static_cast<int64_t>(from), plat::files::SeekFrom::Begin) < 0)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(to - from), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    // A read may return fewer bytes than asked, so the loop keeps reading; a count of zero or less
    // (end of file or an error) gives nullopt, which is how a file shorter than to is refused.
    const int64_t n = plat::files::ReadFile(file, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}

std::optional<std::string> ReadLocalBytes(const char* path, uint64_t from, uint64_t to) {
  LocalFile file(OpenFileForRead(path));
  if (!file.IsOpen()) return std::nullopt;
  return ReadLocalBytes(file.get(), from, to);
}

std::optional<TailDigest> ParseTailDigest(const char* length, const char* sha256) {
  if (!length || !sha256) return std::nullopt;
  const std::optional<uint64_t> bytes = ParseByteCount(length);
  // Both values are trimmed of blanks; the hex must then be exactly 64 characters, upper-case
  // letters folded to the lower case that TailDigest holds.
  std::string hex(sha256);
  while (!hex.empty() && hex.back() == ' ') hex.pop_back();
  while (!hex.empty() && hex.front() == ' ') hex.erase(0, 1);
  if (!bytes || hex.size() != 64) return std::nullopt;
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return TailDigest{*bytes, hex};
}

bool LocalTailMatches(FileHandle file, uint64_t held, const TailDigest& digest) {
  // Example: held 100000 gives from 34464, so the digest must name 65536 bytes; held 1000 gives
  // from 0 and a length of 1000.
  const uint64_t from = OverlapStart(held);
  if (digest.length != held - from) return false;
  const std::optional<std::string> bytes = ReadLocalBytes(file, from, held);
  return bytes && Sha256Hex(*bytes) == digest.sha256;
}

size_t OverlapCheck::Take(const char* data, size_t n) {
  if (mismatched_) return 0;
  // take is bounded by what is still expected: with 65536 expected and 65000 seen, a piece of 1000
  // bytes compares 536 and returns 536; once everything is seen, take is 0 and the empty compare
  // leaves the state alone.
  const size_t take = std::min(n, expected_.size() - seen_);
  if (std::memcmp(data, expected_.data() + seen_, take) != 0)
    mismatched_ = true;
  else
    seen_ += take;
  return take;
}

}  // namespace palum
