// Two palum-server instances on one root behind HAProxy (round robin, on loopback): uploads of
// distinct and of the same names from several clients at once, a resumable upload cut on one
// instance and continued through the other, and downloads through both.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/server/server_fixture.h"

namespace palum::testing {
namespace {

// A port nothing listens on now (the kernel's pick, released again).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class ScaleTest : public ServerTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i)
      instances_.push_back(std::make_unique<ServerProcess>(
          Args({"--request-log", scratch_.Path("requests" + std::to_string(i) + ".log")})));
    for (int attempt = 0; attempt < 5 && balancer_ == 0; ++attempt) {
      const int port = FreePort();
      const std::string config = scratch_.Write("haproxy.cfg",
                                                "global\n  maxconn 1000\n"
                                                "defaults\n  mode http\n  timeout connect 5s\n  "
                                                "timeout client 30s\n  timeout server 30s\n"
                                                "frontend palum\n  bind 127.0.0.1:" +
                                                    std::to_string(port) +
                                                    "\n  default_backend servers\n"
                                                    "backend servers\n  balance roundrobin\n"
                                                    "  server one 127.0.0.1:" +
                                                    std::to_string(instances_[0]->port()) +
                                                    "\n"
                                                    "  server two 127.0.0.1:" +
                                                    std::to_string(instances_[1]->port()) + "\n");
      ASSERT_TRUE(haproxy_.Start({"haproxy", "-db", "-f", config}, true));
      for (int wait = 0; wait < 100; ++wait) {
        const int fd = Connect(port);
        if (fd >= 0) {
          ::close(fd);
          balancer_ = port;
          break;
        }
        if (!haproxy_.Running()) break;  // the port was taken meanwhile: try another
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ASSERT_NE(balancer_, 0) << "haproxy did not start";
  }

  int Instance(int i) const { return instances_[static_cast<size_t>(i)]->port(); }
  std::string Stored(const std::string& name) const {
    return ScratchDir::Slurp(Root() + "/uploads/" + name);
  }

  std::vector<std::unique_ptr<ServerProcess>> instances_;
  ChildProcess haproxy_;
  int balancer_ = 0;
};

std::string ReplaceRequest(const std::string& name, const std::string& data) {
  return Request("POST", "/uploadex", FixedPart(name, data),
                 {"Content-Type: multipart/form-data; boundary=" + kBoundary, "X-Palum-Offset: 0"});
}

// Several clients at once: distinct names all land whole; one name from many clients lands as
// exactly one client's bytes, every other client told 409.
TEST_F(ScaleTest, ConcurrentUploadsOfDistinctAndSharedNames) {
  constexpr int kClients = 8;
  std::vector<std::string> contents;
  for (int i = 0; i < kClients; ++i)
    contents.push_back(Bytes(3 << 20, static_cast<unsigned>(i) + 40));
  std::vector<int> statuses(kClients * 3);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      const std::string& data = contents[static_cast<size_t>(i)];
      const std::string own = "own" + std::to_string(i) + ".bin";
      statuses[i] =
          Exchange(balancer_, i % 2 ? JobRequest({{own, data}}) : AppendRequest(own, data)).status;
      statuses[kClients + i] = Exchange(balancer_, JobRequest({{"shared-job.bin", data}})).status;
      statuses[2 * kClients + i] =
          Exchange(balancer_, ReplaceRequest("shared-ex.bin", data)).status;
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_TRUE(Stored("own" + std::to_string(i) + ".bin") == contents[static_cast<size_t>(i)])
        << i;
  }
  for (const std::string name : {"shared-job.bin", "shared-ex.bin"}) {
    SCOPED_TRACE(name);
    const int base = name == "shared-job.bin" ? kClients : 2 * kClients;
    int stored = 0;
    bool matches = false;
    for (int i = 0; i < kClients; ++i) {
      const int status = statuses[base + i];
      EXPECT_TRUE(status == 200 || status == 409) << status;
      stored += status == 200;
      matches = matches || (status == 200 && Stored(name) == contents[static_cast<size_t>(i)]);
    }
    EXPECT_GE(stored, 1);
    EXPECT_TRUE(matches) << "the stored copy is no client's file";
  }
}

// A resumable upload cut on one instance continues through the other: its size query proves the
// tail, and the append (with the offset, and without it) completes the file byte for byte.
TEST_F(ScaleTest, ACutResumableUploadContinuesThroughTheOtherInstance) {
  const std::string data = Bytes(2 << 20, 77);
  for (const bool withOffset : {true, false}) {
    SCOPED_TRACE(withOffset);
    const std::string name = withOffset ? "with.bin" : "without.bin";
    const std::string request = AppendRequest(name, data);
    const size_t start = request.find(data.substr(0, 64));
    RawExchange(Instance(0), request.substr(0, start + 700000), true);
    const std::string held = Stored(name);
    ASSERT_GT(held.size(), 600000u);
    ASSERT_TRUE(held == data.substr(0, held.size()));

    const HttpReply size =
        Exchange(Instance(1), Request("POST", "/uploadex", "filename=" + name + "&type=size",
                                      {"Content-Type: application/x-www-form-urlencoded"}));
    ASSERT_EQ(size.body, std::to_string(held.size()));
    EXPECT_EQ(size.Header("X-Palum-Tail-Length"), "65536");
    std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" + kBoundary};
    if (withOffset) headers.push_back("X-Palum-Offset: " + size.body);
    const HttpReply rest =
        Exchange(Instance(1),
                 Request("POST", "/uploadex", FixedPart(name, data.substr(held.size())), headers));
    EXPECT_EQ(rest.status, 200) << rest.body;
    EXPECT_TRUE(Stored(name) == data);
  }
  // And through the balancer alone, whichever instance each request reaches.
  const std::string request = AppendRequest("balanced.bin", data);
  RawExchange(balancer_, request.substr(0, request.find(data.substr(0, 64)) + 900000), true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the balancer passes the cut on
  const std::string already = SizeQuery(balancer_, "balanced.bin");
  const HttpReply rest =
      Exchange(balancer_, Request("POST", "/uploadex",
                                  FixedPart("balanced.bin", data.substr(std::stoul(already))),
                                  {"Content-Type: multipart/form-data; boundary=" + kBoundary,
                                   "X-Palum-Offset: " + already}));
  EXPECT_EQ(rest.status, 200) << rest.body;
  EXPECT_TRUE(Stored("balanced.bin") == data);
}

// Downloads through the balancer reach both instances and are byte-identical from each.
TEST_F(ScaleTest, DownloadsThroughBothInstances) {
  const std::string data = Bytes(5 << 20, 90);
  std::ofstream(Root() + "/files/both.bin", std::ios::binary) << data;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i)
    clients.emplace_back(
        [&] { good += Exchange(balancer_, Request("GET", "/files/both.bin")).body == data; });
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 6);
  instances_.clear();  // stopped: their request logs are complete
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(ScratchDir::Slurp(scratch_.Path("requests" + std::to_string(i) + ".log"))
                  .find("GET /files/both.bin"),
              std::string::npos)
        << "instance " << i << " served no download";
}

}  // namespace
}  // namespace palum::testing
