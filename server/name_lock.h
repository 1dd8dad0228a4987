// One writer per stored name, across threads and processes: an exclusive flock on a lock file
// of its own per name, under ROOT/locks/. Several servers on one root share them, so two uploads
// of one name never interleave whichever instance each reaches. The lock goes with the process,
// so a server that dies holds nothing.
#pragma once

#include <optional>
#include <string>

#include "server/storage.h"

namespace palum::server {

class NameLock {
 public:
  explicit NameLock(FileHandle file) : file_(std::move(file)) {}

 private:
  FileHandle file_;  // closing it releases the lock
};

enum class LockResult { Held, Busy, Failed };

// Takes the lock of name without waiting. Lock files are named by the SHA-256 of the name, so
// any name fits, and are never removed (removing one would let two writers lock two files).
LockResult TryLockName(const std::string& lockFolder, const std::string& name,
                       std::optional<NameLock>& lock);

}  // namespace palum::server
