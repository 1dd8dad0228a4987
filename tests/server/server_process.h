// Runs the real palum-server binary for a test: a free port (port 0, read back from the first
// line), stopped with SIGTERM at the end and killed if the test process dies first. Also a plain
// socket HTTP exchange, so tests control every byte (and can cut a body short).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace palum::testing {

// Reads from fd until EOF or the deadline; false on time-out.
inline bool ReadUntilEof(int fd, std::string& out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

struct ExitResult {
  int status = -1;  // exit status, or -1 when it did not exit in time
  std::string out;
  std::string err;
};

class ServerProcess {
 public:
  // Starts palum-server with args; fileSizeLimit > 0 caps the size of files it may write (as a
  // full disk would). Waits for the first line and takes the port from it.
  explicit ServerProcess(std::vector<std::string> args, long fileSizeLimit = 0) {
    Spawn(args, fileSizeLimit);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    firstLine_ = line;
    const size_t colon = line.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
    if (port_ <= 0) {
      Stop();
      throw std::runtime_error("palum-server did not start: '" + line + "'");
    }
  }
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& firstLine() const { return firstLine_; }

  // Runs palum-server to its end (bounded) and collects what it printed.
  static ExitResult Run(std::vector<std::string> args, int timeoutMs = 10000) {
    ServerProcess p;
    p.Spawn(args, 0);
    ExitResult r;
    ReadUntilEof(p.out_, r.out, timeoutMs);
    ReadUntilEof(p.err_, r.err, 1000);
    r.status = p.Wait(timeoutMs);
    return r;
  }

  // Ends the server with SIGKILL, as a crash would: nothing in flight is finished.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    out_ = err_ = -1;
  }

  // Stops the server with SIGTERM; a server that does not end cleanly (exit 0) fails the test,
  // with what it printed on its error output (sanitizer reports included).
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const int status = Wait(5000);
    if (status == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (status != 0 && err_ >= 0) {
      std::string err;
      ReadUntilEof(err_, err, 1000);
      ADD_FAILURE() << "palum-server ended with status " << status << ": " << err;
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    out_ = err_ = -1;
  }

 private:
  ServerProcess() = default;

  void Spawn(std::vector<std::string> args, long fileSizeLimit) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    args.insert(args.begin(), PALUM_SERVER_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built before the fork: the child only calls async-signal-safe functions.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TSAN_OPTIONS=", 0) != 0) env.push_back(*e);
    const char* tsan = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") +
                  " suppressions=" PALUM_SERVER_TSAN_SUPPRESSIONS);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) _exit(127);
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      // The server meets the limit with the default SIGXFSZ disposition, as a deployment would.
      if (fileSizeLimit > 0) {
        rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }

  // Exit status, or -1 after timeoutMs.
  int Wait(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int port_ = 0;
  std::string firstLine_;
};

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n";
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ":";
    const size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

inline int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A request with Connection: close and, for a body, its Content-Length.
inline std::string Request(const std::string& method, const std::string& path,
                           const std::string& body = {},
                           const std::vector<std::string>& headers = {}, bool withLength = true) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The first answer of what a server sent (status 0 when it is no answer).
inline HttpReply ParseReply(const std::string& all) {
  HttpReply reply;
  const size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(all.c_str() + 9);
  reply.head = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  return reply;
}

// Sends the request bytes and reads the answer until the server closes.
inline HttpReply Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return HttpReply();
  SendAll(fd, request);
  std::string all;
  ReadUntilEof(fd, all, 15000);
  ::close(fd);
  return ParseReply(all);
}

}  // namespace palum::testing
