// Spooled files: created with O_EXCL in fresh folders (0700), sized with ftruncate, filled with
// pwrite at the offset the page's next piece must start at.
#include "agent/drop_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "agent/websocket.h"

namespace palum::agent {

namespace {

// The caller's free bytes on the file system holding path (its nearest existing parent).
std::optional<uint64_t> AvailableBytes(std::string path) {
  // Climbs from path to its parents until statvfs succeeds, so a spool folder not yet made is
  // judged by the file system it will be made on: with only "/a" existing, "/a/b/c" is tried, then
  // "/a/b", then "/a". A path without '/', or a failing "/", gives nullopt.
  for (;;) {
    struct statvfs info{};
    if (::statvfs(path.c_str(), &info) == 0) return uint64_t{info.f_bavail} * info.f_frsize;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path.size() <= 1) return std::nullopt;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  // A name must first pass the UTF-8 check. The byte scan below then refuses a separator, every
  // byte below 0x20 (NUL included) and DEL, so the name always makes one entry inside its token's
  // folder.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || !IsUtf8(name)) return false;
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

DropSpool::DropSpool(std::string folder) : folder_(std::move(folder)) {}

// Closes every descriptor still open, then removes the whole spool folder, finished files or not.
// A removal error is ignored.
DropSpool::~DropSpool() {
  std::lock_guard lock(mutex_);
  for (auto& [token, entry] : entries_) CloseEntry(entry);
  entries_.clear();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void DropSpool::CloseEntry(Entry& entry) {
  if (entry.fd >= 0) ::close(entry.fd);
  entry.fd = -1;
}

// Counts the files still waiting and their missing bytes first. With one entry of 300 bytes
// holding 100, waiting is 1 and unwritten is 200, and both the file limit and the space check
// include them.
bool DropSpool::Prepare(const std::vector<Request>& requests, std::vector<File>* files, std::string* error) {
  std::lock_guard lock(mutex_);
  size_t waiting = 0;
  uint64_t unwritten = 0;
  for (const auto& [token, entry] : entries_) {
    if (entry.received < entry.size) {
      ++waiting;
      unwritten += entry.size - entry.received;
    }
  }
  uint64_t wanted = 0;
  for (const Request& request : requests) {
    if (!IsPlainFileName(request.name)) {
      *error = "a dropped file's name is not a plain file name";
      return false;
    }
    wanted += request.size;
  }
  if (waiting + requests.size() > kMaxPendingDrops) {
    *error = "too many dropped files are still arriving";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  const auto available = AvailableBytes(folder_);
  if (!available || *available < unwritten + wanted + kSpoolReserve) {
    *error = "not enough free disk space for the dropped files";
    return false;
  }
  std::vector<File> made;
  for (const Request& request : requests) {
    // Each request takes a token even when a later step fails, so a failed Prepare leaves no token
    // to be reused.
    const uint32_t token = nextToken_++;
    const std::string dir = folder_ + "/" + std::to_string(token);
    const std::string path = dir + "/" + request.name;
    int fd = -1;
    // A fresh folder per token lets two dropped files share a name. O_EXCL and O_NOFOLLOW refuse
    // anything already at the path.
    if (::mkdir(dir.c_str(), 0700) == 0)
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // ftruncate sets the full size up front, leaving a sparse file that Write fills from offset 0.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(request.size)) != 0) {
      *error = std::string("a dropped file cannot be kept: ") + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      std::filesystem::remove_all(dir, ec);
      // All or none: the files this call already made are closed, forgotten and removed, while
      // entries from earlier calls are left alone.
      for (const File& file : made) {
        CloseEntry(entries_[file.token]);
        entries_.erase(file.token);
        std::filesystem::remove_all(folder_ + "/" + std::to_string(file.token), ec);
      }
      return false;
    }
    Entry entry{path, request.size, 0, fd};
    // An empty file needs no writes, so it is closed at once and already counts as complete. A
    // piece with no bytes at offset 0 returns Complete for it.
    if (request.size == 0) CloseEntry(entry);
    entries_.emplace(token, std::move(entry));
    made.push_back(File{token, path, request.size});
  }
  *files = std::move(made);
  return true;
}

DropSpool::Piece DropSpool::Write(uint32_t token, uint64_t offset, std::string_view data, uint64_t* received) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(token);
  if (found == entries_.end()) return Piece::Unknown;
  Entry& entry = found->second;
  *received = entry.received;
  // A closed descriptor on a short file means an earlier write failed, so every later piece fails
  // too. *received still reports the bytes that were kept.
  if (entry.fd < 0 && entry.received < entry.size) return Piece::Failed;
  // Pieces must arrive in order and fit the size: with 300 bytes and 100 received, only offset 100
  // with at most 200 bytes is taken.
  if (offset != entry.received || data.size() > entry.size - entry.received) return Piece::OutOfOrder;
  while (!data.empty()) {
    const ssize_t n = ::pwrite(entry.fd, data.data(), data.size(), static_cast<off_t>(entry.received));
    // A write interrupted by a signal is retried. A write of zero bytes counts as a failure, so
    // the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      CloseEntry(entry);  // a full disk: the file stays short, and a job refuses it
      return Piece::Failed;
    }
    entry.received += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  *received = entry.received;
  if (entry.received < entry.size) return Piece::Taken;
  CloseEntry(entry);
  return Piece::Complete;
}

void DropSpool::Forget(uint32_t token) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(token);
  if (found == entries_.end()) return;
  CloseEntry(found->second);
  entries_.erase(found);
  std::error_code ignored;
  std::filesystem::remove_all(folder_ + "/" + std::to_string(token), ignored);
}

bool DropSpool::IsComplete(uint32_t token) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(token);
  return found != entries_.end() && found->second.received == found->second.size;
}

uint64_t DropSpool::Received(uint32_t token) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(token);
  // An unknown token reads as 0, the same as a file with no bytes yet.
  return found == entries_.end() ? 0 : found->second.received;
}

std::optional<std::string> DropSpool::PathOf(uint32_t token) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(token);
  if (found == entries_.end()) return std::nullopt;
  return found->second.path;
}

std::optional<uint32_t> DropSpool::TokenOf(std::string_view path) const {
  std::lock_guard lock(mutex_);
  for (const auto& [token, entry] : entries_)
    if (entry.path == path) return token;
  return std::nullopt;
}

// Includes files whose writes failed, since their received count stays short of their size.
std::vector<uint32_t> DropSpool::Incomplete() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> tokens;
  for (const auto& [token, entry] : entries_)
    if (entry.received < entry.size) tokens.push_back(token);
  return tokens;
}

}  // namespace palum::agent
