// The agent's listener: loopback only (127.0.0.1 and ::1, one port, named in a file under the
// runtime folder), one agent per user. It judges every request's head (the Host, the path, the
// handshake, the origin), serves palum.js, asks the person about an origin it has not heard of,
// and hands each accepted page's socket to a page process of its own. Nothing it serves changes
// anything; a refused request is answered and closed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_options.h"
#include "agent/origin_policy.h"

namespace palum::agent {

// Pages of one origin that may be connected at once, and pages in all.
inline constexpr size_t kMaxPagesPerOrigin = 8;
inline constexpr size_t kMaxPages = 32;
// Requests whose heads are being read or whose origin waits for the person's answer.
inline constexpr size_t kMaxPendingRequests = 32;

class Broker {
 public:
  // args: the agent's own command line, handed on to every page process.
  Broker(AgentOptions options, std::vector<std::string> args);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Listens until SIGTERM or SIGINT; the exit status. The first line on standard output names
  // the addresses it listens on.
  int Run();

 private:
  struct Child {
    bool page = false;
    std::string origin;
  };

  bool Prepare(std::string* error);
  bool Listen(std::string* error);
  void Serve(int fd);
  bool AllowOrigin(const std::string& origin);
  std::optional<ConsentAnswer> Ask(const std::string& origin);
  pid_t Spawn(std::vector<std::string> args, int socketFd, bool page, const std::string& origin);
  std::optional<int> WaitChild(pid_t pid, int timeoutMs);
  void ReapChildren();
  void StopChildren();
  void RemoveFinishedThreads();

  AgentOptions options_;
  std::vector<std::string> args_;
  OriginPolicy policy_;
  std::string runtime_;
  std::string portFile_;
  std::string self_;
  std::string script_;
  bool haveScript_ = false;
  int lockFd_ = -1;
  int listen4_ = -1;
  int listen6_ = -1;
  uint16_t port_ = 0;
  int wakeRead_ = -1;

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<pid_t, Child> children_;
  std::map<pid_t, int> ended_;  // exit statuses of ask processes not yet collected
  std::map<std::string, size_t> reserved_;  // origin -> pages accepted whose process is not up yet
  std::deque<ConsentAnswer> consent_;
  std::map<std::string, std::shared_ptr<std::mutex>> askLocks_;
  size_t pending_ = 0;
  struct ServeThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<ServeThread> threads_;
  std::thread reaper_;
};

}  // namespace palum::agent
