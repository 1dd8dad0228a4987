// Handles of the internet service: a closed handle stays dead, whatever opens after it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/inet/internet.h"

namespace plat::inet {
namespace {

Handle OpenSession() { return Open("palum-test", kOpenTypeDirect, nullptr, nullptr, 0); }

TEST(InternetHandles, AStaleHandleNeverReachesALaterOne) {
  // Closed and reopened many times: a handle built from a reused address would alias one of these.
  for (int round = 0; round < 50; ++round) {
    Handle a = OpenSession();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(CloseHandle(a));
    Handle b = OpenSession();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(SetOption(a, kOptionReceiveTimeout, 1));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_TRUE(SetOption(b, kOptionReceiveTimeout, 1)) << "round " << round;
    ASSERT_TRUE(CloseHandle(b));
  }
}

TEST(InternetHandles, NoHandleIsEverIssuedTwice) {
  std::vector<Handle> seen;
  for (int i = 0; i < 200; ++i) {
    Handle h = OpenSession();
    ASSERT_NE(h, nullptr);
    for (Handle old : seen) ASSERT_NE(h, old);
    seen.push_back(h);
    ASSERT_TRUE(CloseHandle(h));
  }
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(InternetHandles, OwnersCloseOnceAndAStaleOwnerIsHarmless) {
  std::atomic<bool> cancel{false};
  UniqueHandle first(OpenSession());
  ASSERT_TRUE(first);
  Handle raw = first.get();
  EXPECT_TRUE(SetCancelFlag(raw, &cancel));
  first.reset();
  EXPECT_FALSE(SetCancelFlag(raw, &cancel));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  UniqueHandle second(OpenSession());
  {
    UniqueHandle stale(raw);  // closes the dead handle again when dropped: refused, nothing else
  }
  EXPECT_TRUE(SetOption(second.get(), kOptionConnectTimeout, 5));
}

}  // namespace
}  // namespace plat::inet

namespace {

// The network check answers 0 where an interface is up, and refuses in a network namespace of
// its own whose interfaces are all down (entered by one thread only: the others keep theirs).
TEST(InternetReachability, AttemptConnectFailsWithoutAnInterfaceUp) {
  EXPECT_EQ(plat::inet::AttemptConnect(0), 0u);
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  int entered = -1;
  uint32_t alone = 0;
  std::thread([&] {
    entered = ::unshare(CLONE_NEWNET);
    alone = plat::inet::AttemptConnect(0);
  }).join();
  ASSERT_EQ(entered, 0);
  EXPECT_EQ(alone, plat::inet::kErrorCannotConnect);
}

}  // namespace
