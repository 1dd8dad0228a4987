// Raising a thread's priority: the calling thread gains two steps of niceness when the system
// allows it, and the rest of the process keeps its own.
#include "platform/window/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace plat {
namespace {

int NiceOf(pid_t thread) { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

TEST(ThreadPriority, RaisesOnlyTheCallingThread) {
  int mainBefore = NiceOf(gettid());
  int before = 0, after = 0;
  bool raised = false;
  std::thread worker([&] {
    before = NiceOf(gettid());
    raised = RaiseCurrentThreadPriority();
    after = NiceOf(gettid());
  });
  worker.join();
  // Without the privilege (not root, no CAP_SYS_NICE) the call fails and changes nothing.
  if (raised) {
    EXPECT_EQ(after, before > -19 ? before - 2 : -20);
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(NiceOf(gettid()), mainBefore);
}

}  // namespace
}  // namespace plat
