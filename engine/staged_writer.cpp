// The staged writer of downloads.
#include "engine/staged_writer.h"

#include <cstring>

#include "platform/files/files.h"

namespace palum {

LocalWrite SystemLocalWrite() {
  return [](FileHandle file, const void* data, size_t size) {
    return plat::files::WriteFile(file, data, size);
  };
}

StagedWriter::StagedWriter(FileHandle file, uint64_t offset, const LocalWrite& write)
    : file_(file), offset_(offset), write_(write), stage_(kStageSize) {}

StagedWriter::~StagedWriter() { Flush(); }

bool StagedWriter::Append(const void* data, size_t n) {
  const char* bytes = static_cast<const char*>(data);
  while (n > 0) {
    if (error_ != 0) return false;
    const size_t take = n < kStageSize - staged_ ? n : kStageSize - staged_;
    std::memcpy(stage_.data() + staged_, bytes, take);
    staged_ += take;
    bytes += take;
    n -= take;
    if (staged_ == kStageSize && !Flush()) return false;
  }
  return error_ == 0;
}

bool StagedWriter::Flush() {
  if (error_ != 0) return false;
  size_t done = 0;
  while (done < staged_) {
    const int64_t n = write_(file_, stage_.data() + done, staged_ - done);
    if (n <= 0) {
      error_ = n < 0 ? plat::files::LastError() : 0;
      if (error_ == 0) error_ = 5;  // EIO: a write that took nothing
      // A failed write may have put part of its bytes in the file: the file's end says how many,
      // so that the count matches the file and a later resume starts at the right byte.
      const int64_t end = plat::files::SeekFile(file_, 0, plat::files::SeekFrom::Current);
      if (end >= 0 && static_cast<uint64_t>(end) > offset_ + written_) {
        const uint64_t partial = static_cast<uint64_t>(end) - offset_ - written_;
        if (partial <= staged_ - done) written_ += partial;
      }
      break;
    }
    done += static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  staged_ = 0;
  return error_ == 0;
}

}  // namespace palum
