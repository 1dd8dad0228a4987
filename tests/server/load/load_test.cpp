// palum-server under load on loopback: 1,000 connections that stay idle or send one byte a
// second, while 50 clients move 10 MiB each (25 uploads, 25 downloads) and a probe makes normal
// requests. Every normal request is answered within a second, every file arrives byte-identical,
// and the server's peak resident set stays under 64 MiB. Bounded in count and in time (well
// under a minute); it runs when PALUM_LOAD_TEST=1 (the release pass of scripts/test).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace palum::testing {
namespace {

using Clock = std::chrono::steady_clock;
using LoadTest = ServerTest;

long PeakRssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST_F(LoadTest, ThousandSlowConnectionsAndFiftyTransfersDelayNoRequest) {
  if (const char* on = std::getenv("PALUM_LOAD_TEST"); !on || std::string(on) != "1")
    GTEST_SKIP() << "set PALUM_LOAD_TEST=1 to run the load test";
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);

  constexpr size_t kFile = 10 << 20;
  const std::string data = Bytes(kFile, 2024);
  std::ofstream(Root() + "/files/load.bin", std::ios::binary) << data;
  // The slow connections must outlast the run: their heads may take 30 s here.
  ServerProcess server(Args({"--head-timeout", "30"}));

  std::vector<int> idle, trickling;
  for (int i = 0; i < 500; ++i) idle.push_back(Connect(server.port()));
  for (int i = 0; i < 500; ++i) trickling.push_back(Connect(server.port()));
  for (int fd : idle) ASSERT_GE(fd, 0);
  for (int fd : trickling) ASSERT_GE(fd, 0);
  std::atomic<bool> running{true};
  std::thread trickle([&] {
    const std::string head = "POST /uploadex HTTP/1.1\r\nHost: x\r\n";
    for (size_t at = 0; running && at < head.size(); ++at) {
      for (int fd : trickling) ::send(fd, head.data() + at, 1, MSG_NOSIGNAL);
      for (int i = 0; running && i < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::mutex mutex;
  std::vector<double> latencies;
  std::thread probe([&] {
    const std::string requests[] = {
        Request("GET", "/ad/"),
        Request("POST", "/uploadex", "filename=none.bin&type=size",
                {"Content-Type: application/x-www-form-urlencoded"}),
        Request("POST", "/_clientphp/server_info.php"),
    };
    for (size_t i = 0; running; ++i) {
      const auto start = Clock::now();
      const HttpReply reply = Exchange(server.port(), requests[i % 3]);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      {
        std::lock_guard lock(mutex);
        latencies.push_back(reply.status == 200 ? seconds : 1e9);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::atomic<int> good{0};
  std::vector<std::thread> transfers;
  const auto start = Clock::now();
  for (int i = 0; i < 50; ++i)
    transfers.emplace_back([&, i] {
      if (i % 2 == 0) {
        const std::string name = "up" + std::to_string(i) + ".bin";
        const bool stored = Exchange(server.port(), AppendRequest(name, data)).status == 200 &&
                            ScratchDir::Slurp(Root() + "/uploads/" + name) == data;
        good += stored;
      } else {
        good += Exchange(server.port(), Request("GET", "/files/load.bin")).body == data;
      }
    });
  for (auto& t : transfers) t.join();
  const double transferSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  running = false;
  probe.join();
  trickle.join();

  EXPECT_EQ(good, 50);
  ASSERT_FALSE(latencies.empty());
  double worst = 0;
  for (double s : latencies) worst = std::max(worst, s);
  EXPECT_LT(worst, 1.0) << latencies.size() << " probes";
  const long peak = PeakRssKib(server.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "KiB";
  std::printf(
      "load: 50 x 10 MiB in %.1f s beside 1000 slow connections; %zu probes, worst %.3f s; "
      "server peak RSS %ld KiB\n",
      transferSeconds, latencies.size(), worst, peak);
  for (int fd : idle) ::close(fd);
  for (int fd : trickling) ::close(fd);
}

}  // namespace
}  // namespace palum::testing
