// The local side of a download: received bytes gathered into pieces of 64 KiB before they reach
// the file (pieces of the read size fall across page boundaries, and each would cost the page
// cache a read-modify-write), and written out on every way out of the transfer, so the file holds
// every byte received. Leans on the platform's file writes, or on a write passed in (tests fail
// the Nth one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/file_utils.h"

namespace palum {

// Writes size bytes of data to the file: the bytes written, or -1 with the system error set
// (plat::files::LastError) when the write failed.
using LocalWrite = std::function<int64_t(FileHandle file, const void* data, size_t size)>;
// The platform's own write.
LocalWrite SystemLocalWrite();

class StagedWriter {
 public:
  static constexpr size_t kStageSize = 64 * 1024;

  // file is positioned at offset, where the received bytes go.
  StagedWriter(FileHandle file, uint64_t offset, const LocalWrite& write);
  // Writes what is staged; the bytes it could not write are lost (Written() tells).
  ~StagedWriter();
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;

  // Takes n bytes; writes the stage once it is full. False when a write failed: nothing more
  // is taken after that.
  bool Append(const void* data, size_t n);
  // Writes what is staged. False when the write failed.
  bool Flush();
  // Bytes that reached the file so far.
  uint64_t Written() const { return written_; }
  // The system error of the failed write, 0 while none failed.
  int Error() const { return error_; }

 private:
  FileHandle file_;
  const uint64_t offset_;
  const LocalWrite& write_;
  std::vector<char> stage_;
  size_t staged_ = 0;
  uint64_t written_ = 0;
  int error_ = 0;
};

}  // namespace palum
