// Thread priority through the per-thread nice value: on Linux setpriority with a thread id applies
// to that thread alone.
#include "platform/window/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {
constexpr int kPriorityBoost = 2;
}

bool RaiseCurrentThreadPriority() {
  id_t thread = static_cast<id_t>(gettid());
  // -1 is also a valid nice value, so only errno tells a failure apart.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return false;
  return setpriority(PRIO_PROCESS, thread, nice - kPriorityBoost) == 0;
}

}  // namespace plat
