// Regular-file access for the server's folders.

#include "server/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace palum::server {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileHandle OpenRegular(const std::string& path, OpenMode mode) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::Truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  FileHandle file(::open(path.c_str(), flags, 0644));
  if (!file) return file;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return FileHandle();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return FileHandle();
  }
  const int fl = ::fcntl(file.fd(), F_GETFL);
  if (fl >= 0) ::fcntl(file.fd(), F_SETFL, fl & ~O_NONBLOCK);
  return file;
}

uint64_t StoredSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int StatusForWriteError(int error) {
  return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? 507 : 500;
}

namespace {

// A name no client can have asked for at the same time: hidden, random, checked by O_EXCL.
std::string UniqueName(const std::string& folder) {
  unsigned char bytes[12] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned long> counter{0};
    const unsigned long n = ++counter ^ static_cast<unsigned long>(::getpid()) << 20;
    std::memcpy(bytes, &n, sizeof n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string name = folder + "/.palum-aside-";
  for (unsigned char b : bytes) {
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  return name;
}

}  // namespace

bool AsideFile::Create(const std::string& folder) {
  folder_ = folder;
  file_ = FileHandle(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (file_) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  for (int attempt = 0; attempt < 8 && !file_; ++attempt) {
    tempPath_ = UniqueName(folder);
    file_ = FileHandle(
        ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file_ && errno != EEXIST) break;
  }
  if (!file_) tempPath_.clear();
  return static_cast<bool>(file_);
}

bool AsideFile::Place(const std::string& path) {
  if (tempPath_.empty()) {
    // An unnamed file gets a hidden name first: link() cannot replace an existing file.
    const std::string proc = "/proc/self/fd/" + std::to_string(file_.fd());
    for (int attempt = 0; attempt < 8 && tempPath_.empty(); ++attempt) {
      const std::string name = UniqueName(folder_);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        tempPath_ = name;
      else if (errno != EEXIST)
        return false;
    }
    if (tempPath_.empty()) return false;
  }
  if (::rename(tempPath_.c_str(), path.c_str()) != 0) return false;
  tempPath_.clear();
  file_ = FileHandle();
  return true;
}

AsideFile::~AsideFile() {
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

bool EnsureFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace palum::server
