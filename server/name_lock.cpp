// flock(2) per name.

#include "server/name_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "server/digest.h"

namespace palum::server {

LockResult TryLockName(const std::string& lockFolder, const std::string& name,
                       std::optional<NameLock>& lock) {
  const std::string path = lockFolder + "/" + Sha256Hex(name);
  FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return LockResult::Failed;
  while (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::Failed;
  }
  lock.emplace(std::move(file));
  return LockResult::Held;
}

}  // namespace palum::server
