// Files on the server's disk: opened only as regular files (never through a symbolic link),
// written whole or not at all per call, with failures sorted into the status they answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace palum::server {

// An open file descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class OpenMode { Read, Truncate, Append };

// Opens path as a regular file; errno tells why not (ELOOP for a link, EISDIR/EINVAL for a
// folder or a device).
FileHandle OpenRegular(const std::string& path, OpenMode mode);

// Size of the regular file at path; 0 when there is none.
uint64_t StoredSize(const std::string& path);

// Writes all bytes, retrying short writes. On failure returns false with errno set; the bytes
// already written stay.
bool WriteAll(int fd, const char* data, size_t size);

// The HTTP status for a failed write: 507 when the disk or a file-size limit is full, else 500.
int StatusForWriteError(int error);

// A file written beside its final place and renamed there only when whole: unnamed (O_TMPFILE)
// where the file system allows, so a crash leaves nothing behind; else under a unique hidden name
// that is removed unless placed.
class AsideFile {
 public:
  // Opens a new file in folder; false (errno set) when it cannot.
  bool Create(const std::string& folder);
  int fd() const { return file_.fd(); }
  // Gives the file its name at path, replacing what was there; false with errno set.
  bool Place(const std::string& path);
  AsideFile() = default;
  AsideFile(AsideFile&&) = default;
  AsideFile& operator=(AsideFile&&) = delete;
  ~AsideFile();

 private:
  FileHandle file_;
  std::string folder_;
  std::string tempPath_;  // empty for an unnamed file
};

// Creates the folder if it is missing; false when it cannot.
bool EnsureFolder(const std::string& path);

}  // namespace palum::server
