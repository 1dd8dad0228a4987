// A scripted FTP server on loopback for what no real server does on request: replies that never
// end, stalls at a chosen step, numbers out of range. Each accepted control connection runs the
// test's script on a thread of its own; every wait in it is bounded, and the destructor hangs up
// and joins.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace ftptest {

class ScriptedConversation {
 public:
  ScriptedConversation(int control, const std::string& address, const std::atomic<bool>* stop)
      : control_(control), address_(address), stop_(stop) {}
  ~ScriptedConversation() {
    if (data_ >= 0) ::close(data_);
    if (passive_ >= 0) ::close(passive_);
  }

  bool stopping() const { return stop_->load(); }

  bool SayRaw(const std::string& bytes) const {
    return ::send(control_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool Say(const std::string& line) const { return SayRaw(line + "\r\n"); }

  // The next command line, or false when the client hung up or the script is stopping.
  bool Next(std::string* line, int timeoutMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t eol = pending_.find("\r\n");
      if (eol != std::string::npos) {
        *line = pending_.substr(0, eol);
        pending_.erase(0, eol + 2);
        return true;
      }
      if (stopping() || std::chrono::steady_clock::now() > until) return false;
      pollfd p{control_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[512];
      ssize_t n = ::recv(control_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Greets and accepts any login; the client's FEAT is answered as unknown (plain LIST).
  bool Login() {
    std::string line;
    if (!Say("220 scripted") || !Next(&line) || !Say("331 password") || !Next(&line) ||
        !Say("230 in"))
      return false;
    return Next(&line) && Say("502 no features");
  }

  // Answers a PASV with a fresh listener of its own.
  bool AnswerPassive() {
    passive_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &in.sin_addr);
    socklen_t length = sizeof in;
    if (::bind(passive_, reinterpret_cast<sockaddr*>(&in), length) != 0 ||
        ::listen(passive_, 1) != 0 ||
        ::getsockname(passive_, reinterpret_cast<sockaddr*>(&in), &length) != 0)
      return false;
    uint16_t port = ntohs(in.sin_port);
    return Say("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
               std::to_string(port & 255) + ")");
  }

  // Accepts the client's data connection on the PASV listener.
  bool AcceptData() {
    pollfd p{passive_, POLLIN, 0};
    for (int i = 0; i < 200 && !stopping(); ++i)
      if (::poll(&p, 1, 50) == 1) {
        data_ = ::accept(passive_, nullptr, nullptr);
        return data_ >= 0;
      }
    return false;
  }
  bool SendData(const std::string& bytes) const {
    return ::send(data_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void CloseData() {
    if (data_ >= 0) ::close(data_);
    data_ = -1;
  }

  // Sleeps, waking early when the script is told to stop. False when stopping.
  bool Pause(int ms) const {
    for (int waited = 0; waited < ms; waited += 10) {
      if (stopping()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping();
  }

  // Holds the conversation without a word until the client hangs up or the script stops.
  void Stall() const {
    while (!stopping()) {
      pollfd p{control_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char chunk[512];
      if (::recv(control_, chunk, sizeof chunk, 0) <= 0) return;
    }
  }

 private:
  int control_;
  std::string address_;
  const std::atomic<bool>* stop_;
  std::string pending_;
  int passive_ = -1;
  int data_ = -1;
};

class ScriptedFtpServer {
 public:
  using Script = std::function<void(ScriptedConversation&)>;

  ScriptedFtpServer(std::string address, Script script)
      : address_(std::move(address)), script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &in.sin_addr);
    socklen_t length = sizeof in;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&in), length);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedFtpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

 private:
  // One conversation at a time: the tests' clients log in once.
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int control = ::accept(listener_, nullptr, nullptr);
      if (control < 0) continue;
      {
        ScriptedConversation conversation(control, address_, &stop_);
        script_(conversation);
      }
      ::close(control);
    }
  }

  std::string address_;
  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ftptest
