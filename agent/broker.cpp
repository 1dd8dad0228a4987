// The listener's loop: poll() on the two listening sockets and a wake pipe the signal handler
// writes to; each accepted connection is read and judged on a thread of its own, with a deadline.
#include "agent/broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "agent/agent_log.h"
#include "agent/page_process.h"
#include "agent/websocket.h"

// Passed to posix_spawn so that every child runs with the agent's own environment.
extern char** environ;

namespace palum::agent {

namespace {

using Clock = std::chrono::steady_clock;

// A request's head must have come whole by then.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
// The person has this long to answer the question about an origin.
constexpr int kAskTimeoutMs = 120 * 1000;
// A palum.js larger than this is not loaded; Prepare then logs it and /palum.js is answered with
// 404.
constexpr size_t kMaxScriptBytes = 1024 * 1024;
// palum.js names the port of the agent that served it here; served from elsewhere it says 0.
constexpr std::string_view kPortMarker = "/*palum-agent-port*/0";

// Atomic so the signal handler can read it without a lock; it is -1 until Run creates the wake
// pipe and again once the destructor has closed it.
std::atomic<int> gWakeWrite{-1};

// Calls only write(), which may be used in a signal handler; the pipe is non-blocking, so repeated
// signals cannot block here when it is full. The byte makes the read end ready for the poll() in
// Run.
void OnStopSignal(int) {
  const int fd = gWakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

// Sends without blocking until all of data is gone or 10 seconds have passed. MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE; EAGAIN and EINTR wait up to 200 ms for the socket
// to become writable. Any other error, or the deadline, gives false.
bool SendAll(int fd, std::string_view data) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 200);
  }
  return true;
}

// The request head, read within its deadline and cap; `extra` tells whether bytes followed it.
enum class HeadRead { Complete, TooLarge, Failed };
// Looks for a complete head before every read, so bytes already received are judged first;
// RequestHeadEnd returning 0 means the end is not there yet. Each 200 ms poll slice rechecks
// stopping and the 10-second deadline. End of stream or a read error gives Failed.
HeadRead ReadHead(int fd, const std::atomic<bool>& stopping, std::string* head, bool* extra) {
  const auto deadline = Clock::now() + kHeadDeadline;
  std::string bytes;
  char buffer[2048];
  for (;;) {
    if (const size_t end = RequestHeadEnd(bytes)) {
      *extra = end < bytes.size();
      *head = bytes.substr(0, end);
      return HeadRead::Complete;
    }
    if (bytes.size() >= kMaxRequestHead) return HeadRead::TooLarge;
    if (stopping.load() || Clock::now() >= deadline) return HeadRead::Failed;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    // The read size is capped so bytes never exceeds kMaxRequestHead; a head still incomplete at
    // that size is TooLarge on the next turn.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, kMaxRequestHead - bytes.size()), 0);
    if (n <= 0) return HeadRead::Failed;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// An empty string when the link cannot be read.
std::string SelfPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// Binds only to the loopback address of the family. SO_REUSEADDR lets a restarted agent bind the
// port while old connections linger; IPV6_V6ONLY keeps the ::1 socket from claiming the IPv4 side
// of the port. Returns -1 with the error text.
int ListenOn(int family, uint16_t port, std::string* error) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int result;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0 || ::listen(fd, 64) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Used on the IPv4 socket, to learn the port the system chose when port 0 was asked for; 0 if it
// cannot be read.
uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

// The policy gets the operator's rules and the config file, the default one when none was given;
// the scripted consent answers are copied into a deque that Ask consumes from the front.
Broker::Broker(AgentOptions options, std::vector<std::string> args)
    : options_(std::move(options)),
      args_(std::move(args)),
      policy_(options_.rules, options_.configFile.empty() ? DefaultConfigFile() : options_.configFile) {
  consent_.assign(options_.consent.begin(), options_.consent.end());
}

// stopping_ and the notification make serve threads waiting in WaitChild and the reaper stop
// waiting. Serve threads are joined before children are stopped, and the reaper after, since it
// returns only once children_ is empty. Closing lockFd_ releases the one-agent lock.
Broker::~Broker() {
  stopping_ = true;
  changed_.notify_all();
  for (auto& serve : threads_)
    if (serve.thread.joinable()) serve.thread.join();
  StopChildren();
  if (reaper_.joinable()) reaper_.join();
  for (int fd : {listen4_, listen6_, lockFd_, wakeRead_})
    if (fd >= 0) ::close(fd);
  if (const int fd = gWakeWrite.exchange(-1); fd >= 0) ::close(fd);
  if (!portFile_.empty()) ::unlink(portFile_.c_str());
}

// Creates and checks the runtime folder, takes the per-user lock and loads palum.js; a missing
// script is logged but is not an error.
bool Broker::Prepare(std::string* error) {
  runtime_ = RuntimeFolder();
  std::error_code ec;
  std::filesystem::create_directories(runtime_, ec);
  struct stat info{};
  // The folder names the port pages reach: it must be this user's own, not a link.
  if (::lstat(runtime_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    *error = runtime_ + ": not a folder of this user";
    return false;
  }
  ::chmod(runtime_.c_str(), 0700);
  const std::string lockPath = runtime_ + "/agent.lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // LOCK_NB makes a second agent fail at once instead of waiting; the lock lasts as long as
  // lockFd_ stays open.
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    std::ifstream in(runtime_ + "/agent.port");
    std::string port;
    std::getline(in, port);
    *error = "another palum-agent of this user is running" + (port.empty() ? std::string() : " on port " + port);
    return false;
  }
  self_ = SelfPath();
  // Beside the program (a build), else where it is installed (PREFIX/share/palum).
  std::string script = options_.scriptFile;
  const std::filesystem::path folder = std::filesystem::path(self_).parent_path();
  if (script.empty()) script = (folder / "palum.js").string();
  // The share fallback is tried only when no --palum-js was given, e.g. a program at
  // /usr/bin/palum-agent tries /usr/bin/palum.js, then /usr/share/palum/palum.js.
  if (options_.scriptFile.empty() && !std::filesystem::exists(script, ec))
    script = (folder.parent_path() / "share/palum/palum.js").string();
  std::ifstream in(script, std::ios::binary);
  if (in && std::filesystem::file_size(script, ec) <= kMaxScriptBytes && !ec) {
    script_.assign(std::istreambuf_iterator<char>(in), {});
    haveScript_ = true;
  } else {
    AgentLog("%s cannot be read: /palum.js answers 404", script.c_str());
  }
  // Dropped files of pages of an agent that ended without cleaning up.
  std::filesystem::remove_all(DropsFolder(), ec);
  return true;
}

// Binds IPv4 first, then IPv6 on the same port. Only with port 0 is a port that IPv6 finds in use
// worth another try, up to 20; with a fixed port, or any other IPv6 error, the agent keeps IPv4
// alone and logs it. An IPv4 failure ends Listen.
bool Broker::Listen(std::string* error) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    listen4_ = ListenOn(AF_INET, static_cast<uint16_t>(options_.port), error);
    if (listen4_ < 0) {
      *error = "127.0.0.1:" + std::to_string(options_.port) + ": " + *error;
      return false;
    }
    port_ = PortOf(listen4_);
    std::string why;
    listen6_ = ListenOn(AF_INET6, port_, &why);
    if (listen6_ >= 0 || errno != EADDRINUSE || options_.port != 0) {
      if (listen6_ < 0) AgentLog("[::1]:%u not served: %s", port_, why.c_str());
      break;
    }
    // A free port of one family that the other has in use: try another.
    ::close(listen4_);
    listen4_ = -1;
  }
  if (listen4_ < 0) {
    *error = "no free port on both loopback addresses";
    return false;
  }
  if (haveScript_) {
    const size_t at = script_.find(kPortMarker);
    if (at != std::string::npos) script_.replace(at, kPortMarker.size(), std::to_string(port_));
  }
  // Written under another name and then renamed, so a reader of agent.port never sees a partly
  // written file.
  portFile_ = runtime_ + "/agent.port";
  const std::string temporary = portFile_ + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port_ << "\n";
  }
  if (::rename(temporary.c_str(), portFile_.c_str()) != 0) {
    *error = portFile_ + ": " + std::strerror(errno);
    portFile_.clear();
    return false;
  }
  return true;
}

// Order matters: the write end is stored in gWakeWrite before the handlers are installed, so a
// signal arriving afterwards always reaches the loop; the reaper starts before any child can be
// spawned.
int Broker::Run() {
  std::string error;
  if (!Prepare(&error) || !Listen(&error)) {
    std::fprintf(stderr, "palum-agent: %s\n", error.c_str());
    return 1;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "palum-agent: %s\n", std::strerror(errno));
    return 1;
  }
  wakeRead_ = pipeFds[0];
  gWakeWrite = pipeFds[1];
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  reaper_ = std::thread([this] { ReapChildren(); });

  // Flushed at once so a parent reading standard output through a pipe gets the line without
  // waiting for more output.
  std::printf("palum-agent: listening on 127.0.0.1:%u%s\n", port_,
              listen6_ >= 0 ? (" and [::1]:" + std::to_string(port_)).c_str() : "");
  std::fflush(stdout);
  AgentLog("config %s, runtime %s", policy_.ConfigPath().c_str(), runtime_.c_str());

  while (!stopping_.load()) {
    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {listen4_, POLLIN, 0}, {listen6_, POLLIN, 0}};
    // The 500 ms timeout lets finished serve threads be joined even while no connection arrives;
    // without an IPv6 socket only the first two entries are polled.
    const int ready = ::poll(fds, listen6_ >= 0 ? 3 : 2, 500);
    RemoveFinishedThreads();
    if (ready <= 0) continue;
    // Any event on the wake pipe ends the loop; its bytes are never read.
    if (fds[0].revents) {
      stopping_ = true;
      break;
    }
    for (int i = 1; i < 3; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // Past kMaxPendingRequests a new connection is closed at once, with no answer.
      if (pending_ >= kMaxPendingRequests) {
        ::close(fd);
        continue;
      }
      ++pending_;
      // Shared with the thread so RemoveFinishedThreads can tell which threads are done and join
      // only those.
      auto done = std::make_shared<std::atomic<bool>>(false);
      threads_.push_back(ServeThread{std::thread([this, fd, done] {
                                       Serve(fd);
                                       {
                                         std::lock_guard lock(mutex_);
                                         --pending_;
                                       }
                                       *done = true;
                                     }),
                                     done});
    }
  }
  AgentLog("stopping");
  return 0;
}

// Moves finished threads out under the lock and joins them outside it. done is set only after the
// thread has released mutex_ for the last time, so each join returns promptly.
void Broker::RemoveFinishedThreads() {
  std::list<ServeThread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) finished.splice(finished.end(), threads_, it++);
      else ++it;
    }
  }
  for (auto& serve : finished) serve.thread.join();
}

// Checks in turn the head, its parse and verdict, the script request, data sent early, the
// origin's consent and the page limits; only a request passing all of them gets the handshake and
// a page process.
void Broker::Serve(int fd) {
  std::string head;
  bool extra = false;
  const HeadRead read = ReadHead(fd, stopping_, &head, &extra);
  if (read != HeadRead::Complete) {
    // Only an oversized head gets an answer (431); a timeout or a closed connection is closed
    // silently.
    if (read == HeadRead::TooLarge) SendAll(fd, RefusalAnswer(431, "the request head is too large"));
    ::close(fd);
    return;
  }
  const auto request = ParseRequestHead(head);
  RequestVerdict verdict;
  if (!request) {
    verdict.status = 400;
    verdict.reason = "a malformed request";
  } else {
    verdict = JudgeRequest(*request, port_);
  }
  if (verdict.kind == RequestKind::Script) {
    if (haveScript_) {
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: " +
                      std::to_string(script_.size()) +
                      "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
                      "Cross-Origin-Resource-Policy: cross-origin\r\nConnection: close\r\n\r\n" + script_);
    } else {
      SendAll(fd, RefusalAnswer(404, "palum.js is not installed beside the agent"));
    }
    ::close(fd);
    return;
  }
  // ReadHead has already consumed those extra bytes, so a page process would never receive them.
  if (verdict.kind == RequestKind::WebSocket && extra) {
    verdict = RequestVerdict{};
    verdict.status = 400;
    verdict.reason = "data came before the handshake was answered";
  }
  // AllowOrigin may block this thread for up to two minutes while the person is asked.
  if (verdict.kind == RequestKind::WebSocket && !AllowOrigin(verdict.origin)) {
    verdict.kind = RequestKind::Refused;
    verdict.status = 403;
    verdict.reason = "this origin may not use the agent";
  }
  // A page's place is taken before its handshake is answered, so pages arriving together cannot
  // pass the bounds between the count and their processes' start.
  bool reserved = false;
  if (verdict.kind == RequestKind::WebSocket) {
    std::lock_guard lock(mutex_);
    // Counts live page processes plus places reserved and not yet spawned, e.g. 7 live pages of an
    // origin and 1 reservation give ofOrigin 8, which reaches kMaxPagesPerOrigin and is refused
    // with 429.
    size_t pages = 0, ofOrigin = 0;
    for (const auto& [pid, child] : children_) {
      if (!child.page) continue;
      ++pages;
      if (child.origin == verdict.origin) ++ofOrigin;
    }
    for (const auto& [origin, count] : reserved_) {
      pages += count;
      if (origin == verdict.origin) ofOrigin += count;
    }
    if (ofOrigin >= kMaxPagesPerOrigin || pages >= kMaxPages) {
      verdict.kind = RequestKind::Refused;
      verdict.status = 429;
      verdict.reason = "too many pages are connected";
    } else {
      ++reserved_[verdict.origin];
      reserved = true;
    }
  }
  // Called only after Spawn has entered the child in children_ under the same mutex, so the page
  // is counted at every moment; an origin's entry is erased when its count reaches zero.
  auto release = [&] {
    if (!reserved) return;
    std::lock_guard lock(mutex_);
    if (--reserved_[verdict.origin] == 0) reserved_.erase(verdict.origin);
  };
  if (verdict.kind != RequestKind::WebSocket) {
    AgentLog("refused %s %s: %d %s", request ? request->method.c_str() : "?",
             request ? request->target.c_str() : "?", verdict.status, verdict.reason.c_str());
    SendAll(fd, RefusalAnswer(verdict.status, verdict.reason));
    ::close(fd);
    return;
  }
  if (!SendAll(fd, HandshakeAnswer(verdict.key))) {
    release();
    ::close(fd);
    return;
  }
  // "3" is the descriptor Spawn places the page's socket on in the child.
  std::vector<std::string> args{"--page-socket", "3", "--page-origin", verdict.origin};
  args.insert(args.end(), args_.begin(), args_.end());
  // The child keeps its own copy of the socket, so this thread closes its copy whether or not
  // Spawn succeeded.
  const pid_t pid = Spawn(std::move(args), fd, true, verdict.origin);
  release();
  AgentLog("page of %s handed to process %d", verdict.origin.c_str(), static_cast<int>(pid));
  ::close(fd);
}

// Decides again after taking the origin's own mutex, so a connection that waited behind a question
// reuses an Always or Never answer remembered meanwhile; a Once answer is not remembered, so each
// waiting connection is asked in turn.
bool Broker::AllowOrigin(const std::string& origin) {
  switch (policy_.Decide(origin)) {
    case OriginDecision::Allow: return true;
    case OriginDecision::Deny: return false;
    case OriginDecision::Ask: break;
  }
  // One question per origin at a time; whoever waited behind it reads its remembered answer.
  std::shared_ptr<std::mutex> askLock;
  {
    std::lock_guard lock(mutex_);
    auto& slot = askLocks_[origin];
    if (!slot) slot = std::make_shared<std::mutex>();
    askLock = slot;
  }
  std::lock_guard asking(*askLock);
  switch (policy_.Decide(origin)) {
    case OriginDecision::Allow: return true;
    case OriginDecision::Deny: return false;
    case OriginDecision::Ask: break;
  }
  // No answer refuses only this connection; nothing is remembered.
  const auto answer = Ask(origin);
  if (!answer) {
    AgentLog("no answer about %s: refused this time", origin.c_str());
    return false;
  }
  std::string error;
  if (*answer == ConsentAnswer::Always && !policy_.RememberAnswer(origin, true, &error))
    AgentLog("the answer cannot be remembered: %s", error.c_str());
  if (*answer == ConsentAnswer::Never && !policy_.RememberAnswer(origin, false, &error))
    AgentLog("the answer cannot be remembered: %s", error.c_str());
  // Once and Always allow; a failure to remember the answer still applies it to this connection.
  return *answer != ConsentAnswer::Never;
}

// Scripted answers come first, one per question in their given order. Without them, headless mode
// gives no answer; otherwise the agent runs itself with --ask-origin and maps its exit status,
// sending SIGTERM if it has not ended within kAskTimeoutMs.
std::optional<ConsentAnswer> Broker::Ask(const std::string& origin) {
  {
    std::lock_guard lock(mutex_);
    if (!consent_.empty()) {
      const ConsentAnswer answer = consent_.front();
      consent_.pop_front();
      return answer;
    }
  }
  if (options_.headless) return std::nullopt;
  const pid_t pid = Spawn({"--ask-origin", origin}, -1, false, origin);
  if (pid <= 0) return std::nullopt;
  const auto status = WaitChild(pid, kAskTimeoutMs);
  if (!status) {
    ::kill(pid, SIGTERM);
    return std::nullopt;
  }
  switch (*status) {
    case kAskOnce: return ConsentAnswer::Once;
    case kAskAlways: return ConsentAnswer::Always;
    case kAskNever: return ConsentAnswer::Never;
    default: return std::nullopt;
  }
}

// args is held until posix_spawn returns, so the argv pointers into its strings stay valid. mutex_
// is held across the spawn and the entry in children_: the reaper locks it before looking up a pid
// it has reaped, so even a child that ends at once is found.
pid_t Broker::Spawn(std::vector<std::string> args, int socketFd, bool page, const std::string& origin) {
  std::vector<char*> argv;
  std::string program = self_;
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int high = -1;
  if (socketFd >= 0) {
    // Moved out of the way first, so that the dup2 below always clears close-on-exec.
    high = ::fcntl(socketFd, F_DUPFD_CLOEXEC, 10);
    posix_spawn_file_actions_adddup2(&actions, high, 3);
  }
  pid_t pid = -1;
  std::lock_guard lock(mutex_);
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child already holds its own descriptor 3, so the parent's duplicate is closed.
  if (high >= 0) ::close(high);
  if (result != 0) {
    AgentLog("a process cannot be started: %s", std::strerror(result));
    return -1;
  }
  children_[pid] = Child{page, origin};
  changed_.notify_all();
  return pid;
}

// Waits in 200 ms slices for the reaper to record pid's status, giving nullopt on stop or timeout;
// a collected status is erased from ended_.
std::optional<int> Broker::WaitChild(pid_t pid, int timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ended_.count(pid)) {
    if (stopping_.load() || Clock::now() >= deadline) return std::nullopt;
    changed_.wait_for(lock, std::chrono::milliseconds(200));
  }
  const int status = ended_[pid];
  ended_.erase(pid);
  return status;
}

// Reaps any child without blocking. A page process's drops folder, named by its pid, is removed;
// an ask process's exit status goes to ended_ for WaitChild, -1 when it did not exit normally.
// Pids not in children_ are discarded. Returns only when stopping and no tracked child remains.
void Broker::ReapChildren() {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      std::lock_guard lock(mutex_);
      auto found = children_.find(pid);
      if (found != children_.end()) {
        if (found->second.page) {
          // A page process that died without cleaning up leaves its dropped files.
          std::error_code ignored;
          std::filesystem::remove_all(DropsFolder() + "/" + std::to_string(pid), ignored);
          AgentLog("page process %d of %s ended", static_cast<int>(pid), found->second.origin.c_str());
        } else {
          ended_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        children_.erase(found);
      }
      changed_.notify_all();
      continue;
    }
    std::unique_lock lock(mutex_);
    if (stopping_.load() && children_.empty()) return;
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

// Sends SIGTERM to a snapshot of the children, gives the reaper up to 5 seconds to empty
// children_, then sends SIGKILL to the rest; the reaper keeps running and collects them.
void Broker::StopChildren() {
  std::vector<pid_t> pids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [pid, child] : children_) pids.push_back(pid);
  }
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!children_.empty() && Clock::now() < deadline) changed_.wait_for(lock, std::chrono::milliseconds(100));
  for (const auto& [pid, child] : children_) ::kill(pid, SIGKILL);
  lock.unlock();
  changed_.notify_all();
}

}  // namespace palum::agent
