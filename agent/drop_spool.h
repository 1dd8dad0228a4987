// Files dropped on a page's list, kept aside for the control. A browser hands the page a dropped
// file's bytes, never its path, so the page streams them here: each file gets a folder of its
// own under the connection's spool folder, holding a file of the dropped name that starts at its
// full size (sparse) and is filled in order as the pieces arrive. The control then lists and
// uploads it as any local file, in every mode and protocol, resuming as it resumes any file.
// Everything goes with the connection. Thread-safe: pieces arrive on the reader thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palum::agent {

// A name a page may give a dropped file: UTF-8, 1 to 255 bytes, no '/', NUL or control byte,
// neither "." nor "..".
bool IsPlainFileName(std::string_view name);

// Room kept free on the spool's file system beyond the dropped files.
inline constexpr uint64_t kSpoolReserve = 256ull * 1024 * 1024;
// Files a connection may have waiting for their bytes at once.
inline constexpr size_t kMaxPendingDrops = 256;

class DropSpool {
 public:
  explicit DropSpool(std::string folder);  // the connection's own folder, made on first use
  ~DropSpool();                            // removes it with everything in it
  DropSpool(const DropSpool&) = delete;
  DropSpool& operator=(const DropSpool&) = delete;

  struct File {
    uint32_t token = 0;  // never reused within the connection
    std::string path;
    uint64_t size = 0;
  };
  struct Request {
    std::string name;
    uint64_t size = 0;
  };
  // Makes room for the files of one drop, all or none: false with a reason when a name is not
  // plain, too many files wait, or the file system would keep less than kSpoolReserve free.
  bool Prepare(const std::vector<Request>& requests, std::vector<File>* files, std::string* error);

  enum class Piece { Taken, Complete, Unknown, OutOfOrder, Failed };
  // A piece of a file at `offset`, which must be where the file's bytes so far end. Unknown: the
  // token was forgotten (the row was removed) or never given; the piece is dropped.
  Piece Write(uint32_t token, uint64_t offset, std::string_view data, uint64_t* received);
  // Stops taking bytes for the file and removes it.
  void Forget(uint32_t token);

  bool IsComplete(uint32_t token) const;
  uint64_t Received(uint32_t token) const;
  std::optional<std::string> PathOf(uint32_t token) const;
  // The token of a spooled file by its path; nullopt for any other path.
  std::optional<uint32_t> TokenOf(std::string_view path) const;
  std::vector<uint32_t> Incomplete() const;
  const std::string& Folder() const { return folder_; }

 private:
  struct Entry {
    std::string path;
    uint64_t size = 0;
    uint64_t received = 0;
    int fd = -1;
  };
  void CloseEntry(Entry& entry);

  std::string folder_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Entry> entries_;
  uint32_t nextToken_ = 1;
};

}  // namespace palum::agent
