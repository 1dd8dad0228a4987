// A local file of a transfer step that is closed on every way out, exceptions included.
#pragma once

#include <cstdint>

#include "support/file_utils.h"

namespace palum {

class LocalFile {
 public:
  explicit LocalFile(FileHandle handle) : handle_(handle) {}
  ~LocalFile() { Close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  bool IsOpen() const { return handle_ != kInvalidFileHandle; }
  FileHandle get() const { return handle_; }
  void Close() { Reset(kInvalidFileHandle); }
  // Closes the file held and holds handle instead.
  void Reset(FileHandle handle) {
    CloseFileHandle(handle_);
    handle_ = handle;
  }
  // Size of the open file, or -1.
  int64_t Size() const { return plat::files::FileSize(handle_); }

 private:
  FileHandle handle_;
};

}  // namespace palum
