// FTP connections, listings and data channels of the internet service, on plain sockets. One
// control connection per Connect; every wait is bounded by poll() with the handle's time-outs.
// libcurl is not used here: it cannot send "REST" on its own for a later RETR, nor hand out the
// data channel of a raw "APPE" command, and it opens a new login after any aborted transfer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/ftp_listing.h"
#include "platform/inet/handle_object.h"

namespace plat::inet {
namespace {

// Servers answer a refused login, and the end of a large store, slower than a normal reply
// (pyftpdlib holds a failed login for 3 s): those replies may take at least this long.
constexpr uint32_t kSlowReplyFloorMs = 8000;
// QUIT is a courtesy: never hold a close for long.
constexpr uint32_t kQuitWaitMs = 500;
// Longest reply line, and longest whole reply (all lines of a multi-line one), taken from a
// server: one that never ends its reply must not grow the text without limit.
constexpr size_t kMaxReplyBytes = 65536;

bool HasLineBreak(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

uint32_t SlowLimit(uint32_t timeoutMs) {
  return timeoutMs > kSlowReplyFloorMs ? timeoutMs : kSlowReplyFloorMs;
}

int PollTimeout(uint32_t ms) { return ms > 0x7fffffffu ? 0x7fffffff : static_cast<int>(ms); }

// 1 ready, 0 timed out, -1 failed.
int WaitFor(int fd, short events, uint32_t timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, PollTimeout(timeoutMs));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    return r == 0 ? 0 : 1;
  }
}

uint32_t ErrorOfErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return kErrorCannotConnect;
    case ETIMEDOUT: return kErrorTimeout;
    case ECONNRESET:
    case EPIPE: return kErrorConnectionReset;
    default: return kErrorConnectionAborted;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Non-blocking TCP connect bounded by timeoutMs. Returns the socket or -1 with the last error set.
int ConnectTo(const sockaddr* addr, socklen_t length, uint32_t timeoutMs) {
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(kErrorCannotConnect);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, addr, length) < 0 && errno != EINPROGRESS) {
    SetLastError(ErrorOfErrno(errno));
    ::close(fd);
    return -1;
  }
  int ready = WaitFor(fd, POLLOUT, timeoutMs);
  int err = 0;
  socklen_t errLength = sizeof err;
  if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength) < 0 || err != 0) {
    SetLastError(ready == 0 ? kErrorTimeout : ErrorOfErrno(err));
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of data or fails (time-out per wait, not for the whole text).
bool SendAll(int fd, const char* data, size_t length, uint32_t timeoutMs) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(ErrorOfErrno(errno));
      return false;
    }
    int ready = WaitFor(fd, POLLOUT, timeoutMs);
    if (ready <= 0) {
      SetLastError(ready == 0 ? kErrorTimeout : kErrorConnectionAborted);
      return false;
    }
  }
  return true;
}

struct Reply {
  int code = 0;
  std::string text;  // every line of the reply, joined by CRLF
  bool Preliminary() const { return code >= 100 && code < 200; }
  bool Positive() const { return code >= 200 && code < 300; }
  bool Failed() const { return code >= 400; }
};

class ControlChannel {
 public:
  ~ControlChannel() { Close(); }

  bool Open(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
      SetLastError(kErrorNameNotResolved);
      return false;
    }
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next)
      fd_ = ConnectTo(a->ai_addr, a->ai_addrlen, timeoutMs);
    ::freeaddrinfo(found);
    if (fd_ < 0) return false;
    peerLength_ = sizeof peer_;
    localLength_ = sizeof local_;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer_), &peerLength_);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &localLength_);
    return true;
  }

  void Close() {
    CloseFd(fd_);
    buffer_.clear();
  }
  bool IsOpen() const { return fd_ >= 0; }

  bool Send(const std::string& line, uint32_t timeoutMs) {
    std::string wire = line + "\r\n";
    if (!SendAll(fd_, wire.data(), wire.size(), timeoutMs)) {
      Close();
      return false;
    }
    return true;
  }

  // Reads one whole reply (all lines of a multi-line one). On failure the channel is closed: its
  // position in the reply stream is no longer known.
  bool ReadReply(Reply* reply, uint32_t timeoutMs) {
    reply->code = 0;
    reply->text.clear();
    std::string line;
    for (;;) {
      if (!ReadLine(&line, timeoutMs)) {
        Close();
        return false;
      }
      if (reply->text.size() + line.size() > kMaxReplyBytes) {
        SetLastError(kErrorInvalidServerResponse);
        Close();
        return false;
      }
      if (!reply->text.empty()) reply->text += "\r\n";
      reply->text += line;
      bool numbered = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                      std::isdigit(static_cast<unsigned char>(line[1])) &&
                      std::isdigit(static_cast<unsigned char>(line[2]));
      if (reply->code == 0) {
        if (!numbered) continue;  // noise before a reply
        reply->code = std::stoi(line.substr(0, 3));
        if (line.size() > 3 && line[3] == '-') continue;
        break;
      }
      if (numbered && std::stoi(line.substr(0, 3)) == reply->code &&
          (line.size() == 3 || line[3] == ' '))
        break;
    }
    SetLastResponseText(reply->text);
    return true;
  }

  const sockaddr_storage& peer() const { return peer_; }
  const sockaddr_storage& local() const { return local_; }

 private:
  bool ReadLine(std::string* line, uint32_t timeoutMs) {
    for (;;) {
      size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        line->assign(buffer_, 0, eol);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        buffer_.erase(0, eol + 1);
        return true;
      }
      if (buffer_.size() > kMaxReplyBytes) {  // no server sends such a line: treat as broken
        SetLastError(kErrorInvalidServerResponse);
        return false;
      }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        SetLastError(kErrorFtpDropped);
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        SetLastError(kErrorFtpDropped);
        return false;
      }
      int ready = WaitFor(fd_, POLLIN, timeoutMs);
      if (ready <= 0) {
        SetLastError(ready == 0 ? kErrorTimeout : kErrorFtpDropped);
        return false;
      }
    }
  }

  int fd_ = -1;
  std::string buffer_;
  sockaddr_storage peer_{};
  sockaddr_storage local_{};
  socklen_t peerLength_ = 0;
  socklen_t localLength_ = 0;
};

bool IsUploadVerb(std::string_view command) {
  std::string verb;
  for (char c : command.substr(0, command.find(' ')))
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb == "STOR" || verb == "APPE" || verb == "STOU";
}

class FtpConnectionObject;

// A data channel: a remote file being read or written, or the channel of a raw command.
class FtpDataObject final : public HandleObject {
 public:
  FtpDataObject(FtpConnectionObject* connection, int fd, bool writing, bool ascii, bool finished);
  ~FtpDataObject() override { CloseFd(fd_); }

  bool Write(const void* buffer, uint32_t length, uint32_t* written) override;
  bool Read(void* buffer, uint32_t length, uint32_t* read) override;
  void Shutdown() override { End(); }
  // Ends the transfer once; true when the server confirmed it.
  bool End();

 private:
  bool ReadRaw(char* buffer, uint32_t length, uint32_t* read);
  bool FinishTransfer();

  FtpConnectionObject* connection_;
  int fd_;
  const bool writing_;
  const bool ascii_;
  bool finished_;        // the server's closing reply has been read
  bool atEnd_ = false;   // the server closed the channel (reading)
  bool failed_ = false;  // a read or write failed, or the server did not confirm the transfer
  bool pendingCr_ = false;
  std::string decoded_;  // text already turned into local line ends, not yet handed out
  char previous_ = 0;    // last byte written, to keep an existing CRLF as it is
};

class FtpFindObject final : public HandleObject {
 public:
  explicit FtpFindObject(HandleObject* parent) : HandleObject(HandleKind::FtpFind, parent) {}
  std::vector<FtpFindData> entries;
  size_t next = 0;
};

class FtpConnectionObject final : public HandleObject {
 public:
  FtpConnectionObject(HandleObject* session, std::string host, uint16_t port, std::string user,
                      std::string password, bool passive)
      : HandleObject(HandleKind::FtpConnection, session),
        host_(std::move(host)),
        port_(port),
        user_(std::move(user)),
        password_(std::move(password)),
        passive_(passive) {}

  void Shutdown() override {
    if (!control_.IsOpen()) return;
    Reply reply;
    if (control_.Send("QUIT", kQuitWaitMs)) control_.ReadReply(&reply, kQuitWaitMs);
    control_.Close();
  }

  bool Login() {
    if (!control_.Open(host_, port_, settings.connectTimeoutMs)) return false;
    currentType_ = 0;
    Reply reply;
    do {
      if (!control_.ReadReply(&reply, settings.receiveTimeoutMs)) return false;
    } while (reply.Preliminary());
    if (!reply.Positive()) return Fail(kErrorExtended);
    if (!Exchange("USER " + user_, &reply, SlowLimit(settings.receiveTimeoutMs))) return false;
    if (reply.code == 331 || reply.code == 332) {
      if (!Exchange("PASS " + password_, &reply, SlowLimit(settings.receiveTimeoutMs)))
        return false;
    }
    if (!reply.Positive()) return Fail(reply.code == 530 ? kErrorLoginFailure : kErrorExtended);
    // MLSD gives sizes and types in a fixed form; servers announce it with the MLST feature.
    useMlsd_ = false;
    if (Exchange("FEAT", &reply, settings.receiveTimeoutMs) && reply.code == 211)
      useMlsd_ = reply.text.find("\r\n MLST") != std::string::npos ||
                 reply.text.find("\r\nMLST") != std::string::npos;
    return control_.IsOpen() || Fail(kErrorFtpDropped);
  }

  // A plain command and its reply. A dropped connection is logged in again first, so one lost
  // connection does not fail every later file of the run.
  // type 'A' or 'I' first sets the transfer type the command relies on ("REST" is refused in
  // ASCII mode by some servers); 0 leaves it.
  bool Command(const std::string& line, char type, Reply* reply) {
    if (busy_) return Fail(kErrorFtpTransferInProgress);
    if (!control_.IsOpen() && !Login()) return false;
    if (type && !SetType(type)) return false;
    return Exchange(line, reply, settings.receiveTimeoutMs);
  }

  // Opens a data channel for command and sends it. Returns the channel's socket, or -1.
  int OpenDataChannel(const std::string& command, char type, bool* finished) {
    *finished = false;
    if (busy_) return Fail(kErrorFtpTransferInProgress), -1;
    if (!control_.IsOpen() && !Login()) return -1;
    Reply reply;
    if (!SetType(type)) return -1;
    int listener = -1;
    int fd = passive_ ? PassiveChannel() : (listener = ActiveListener());
    if (fd < 0) return -1;
    if (!Exchange(command, &reply, settings.receiveTimeoutMs) || reply.Failed() ||
        (!reply.Preliminary() && !reply.Positive())) {
      ::close(fd);
      if (control_.IsOpen()) SetLastError(kErrorExtended);
      return -1;
    }
    *finished = reply.Positive();  // some servers answer an empty listing at once
    if (!passive_) {
      int ready = 0;
      fd = AcceptFromServer(listener, &ready);
      ::close(listener);
      if (fd < 0) {
        SetLastError(ready == 0 ? kErrorTimeout : kErrorCannotConnect);
        // The server still owes the closing reply of a transfer that never started.
        control_.Close();
        return -1;
      }
    }
    busy_ = !*finished;
    return fd;
  }

  // Reads the closing reply of a transfer. False when the transfer failed or the reply never came.
  bool ReadClosingReply() {
    busy_ = false;
    Reply reply;
    if (!control_.ReadReply(&reply, SlowLimit(settings.receiveTimeoutMs))) return false;
    return reply.Positive() || Fail(kErrorExtended);
  }

  void EndTransfer() { busy_ = false; }
  bool useMlsd() const { return useMlsd_; }
  void set_useMlsd(bool value) { useMlsd_ = value; }

 private:
  bool Fail(uint32_t error) {
    SetLastError(error);
    return false;
  }

  bool SetType(char type) {
    if (type == currentType_) return true;
    Reply reply;
    if (!Exchange(std::string("TYPE ") + type, &reply, settings.receiveTimeoutMs)) return false;
    if (!reply.Positive()) return Fail(kErrorExtended);
    currentType_ = type;
    return true;
  }

  bool Exchange(const std::string& line, Reply* reply, uint32_t timeoutMs) {
    if (!control_.Send(line, settings.sendTimeoutMs)) return false;
    return control_.ReadReply(reply, timeoutMs);
  }

  // PASV, or EPSV where PASV is refused (IPv6). The data connection goes to the control
  // connection's peer whatever address PASV names: a reply naming another host would let the
  // server aim the client anywhere, and NAT-ed servers often name an unreachable one.
  int PassiveChannel() {
    Reply reply;
    sockaddr_storage target = control_.peer();
    uint16_t port = 0;
    bool v4 = target.ss_family == AF_INET;
    if (v4 && Exchange("PASV", &reply, settings.receiveTimeoutMs) && reply.code == 227) {
      unsigned h1, h2, h3, h4, p1, p2;
      size_t open = reply.text.find_first_of("0123456789", 4);
      if (open == std::string::npos ||
          std::sscanf(reply.text.c_str() + open, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1,
                      &p2) != 6 || p1 > 255 || p2 > 255)
        return Fail(kErrorInvalidServerResponse), -1;
      port = static_cast<uint16_t>(p1 * 256 + p2);
    } else {
      if (!control_.IsOpen()) return -1;
      if (!Exchange("EPSV", &reply, settings.receiveTimeoutMs)) return -1;
      size_t bars = reply.text.find("|||");
      unsigned p = 0;
      if (reply.code != 229 || bars == std::string::npos ||
          std::sscanf(reply.text.c_str() + bars + 3, "%u", &p) != 1 || p == 0 || p > 65535)
        return Fail(reply.code == 229 ? kErrorInvalidServerResponse : kErrorExtended), -1;
      port = static_cast<uint16_t>(p);
    }
    socklen_t length;
    if (target.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else {
      reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    }
    return ConnectTo(reinterpret_cast<sockaddr*>(&target), length, settings.connectTimeoutMs);
  }

  // Active mode: the data connection must come from the server's own address. Anyone else who
  // reaches the announced port first (to slip in a file or take one) is turned away.
  int AcceptFromServer(int listener, int* ready) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(settings.connectTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      const uint32_t waitMs = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
      *ready = WaitFor(listener, POLLIN, waitMs);
      if (*ready <= 0) return -1;
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        *ready = -1;
        return -1;
      }
      if (SameHost(from, control_.peer())) return fd;
      ::close(fd);
    }
  }

  static bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
      return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
             reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  }

  // Active mode: listen on the control connection's local address and tell the server by PORT
  // (EPRT for IPv6). Returns the listening socket.
  int ActiveListener() {
    sockaddr_storage local = control_.local();
    socklen_t length = local.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (local.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    else reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) < 0 ||
        ::listen(fd, 1) < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
      if (fd >= 0) ::close(fd);
      return Fail(kErrorCannotConnect), -1;
    }
    char line[128];
    char address[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&local);
      uint32_t a = ntohl(in->sin_addr.s_addr);
      uint16_t p = ntohs(in->sin_port);
      std::snprintf(line, sizeof line, "PORT %u,%u,%u,%u,%u,%u", a >> 24, (a >> 16) & 255,
                    (a >> 8) & 255, a & 255, p >> 8, p & 255);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, address, sizeof address);
      std::snprintf(line, sizeof line, "EPRT |2|%s|%u|", address, ntohs(in6->sin6_port));
    }
    Reply reply;
    if (!Exchange(line, &reply, settings.receiveTimeoutMs) || !reply.Positive()) {
      ::close(fd);
      if (control_.IsOpen()) SetLastError(kErrorExtended);
      return -1;
    }
    return fd;
  }

  const std::string host_;
  const uint16_t port_;
  const std::string user_;
  const std::string password_;
  const bool passive_;
  ControlChannel control_;
  char currentType_ = 0;
  bool busy_ = false;
  bool useMlsd_ = false;
};

FtpDataObject::FtpDataObject(FtpConnectionObject* connection, int fd, bool writing, bool ascii,
                             bool finished)
    : HandleObject(HandleKind::FtpFile, connection),
      connection_(connection),
      fd_(fd),
      writing_(writing),
      ascii_(ascii),
      finished_(finished) {}

bool FtpDataObject::Write(const void* buffer, uint32_t length, uint32_t* written) {
  *written = 0;
  if (!writing_ || fd_ < 0 || failed_) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (length == 0) return true;
  const char* bytes = static_cast<const char*>(buffer);
  if (ascii_) {
    std::string wire;
    wire.reserve(length + length / 16);
    for (uint32_t i = 0; i < length; ++i) {
      if (bytes[i] == '\n' && previous_ != '\r') wire += '\r';
      wire += bytes[i];
      previous_ = bytes[i];
    }
    if (!SendAll(fd_, wire.data(), wire.size(), settings.sendTimeoutMs)) {
      failed_ = true;
      return false;
    }
    *written = length;
    return true;
  }
  for (;;) {
    ssize_t n = ::send(fd_, bytes, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<uint32_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    int ready = WaitFor(fd_, POLLOUT, settings.sendTimeoutMs);
    if (ready <= 0) {
      SetLastError(ready == 0 ? kErrorTimeout : kErrorConnectionAborted);
      failed_ = true;
      return false;
    }
  }
  SetLastError(ErrorOfErrno(errno));
  failed_ = true;
  return false;
}

bool FtpDataObject::ReadRaw(char* buffer, uint32_t length, uint32_t* read) {
  *read = 0;
  while (!atEnd_) {
    ssize_t n = ::recv(fd_, buffer, length, 0);
    if (n > 0) {
      *read = static_cast<uint32_t>(n);
      return true;
    }
    if (n == 0) {
      atEnd_ = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(ErrorOfErrno(errno));
      failed_ = true;
      return false;
    }
    int ready = WaitFor(fd_, POLLIN, settings.receiveTimeoutMs);
    if (ready <= 0) {
      SetLastError(ready == 0 ? kErrorTimeout : kErrorConnectionAborted);
      failed_ = true;
      return false;
    }
  }
  // End of data: the transfer only counts as complete once the server confirms it, so that a
  // server that failed midway ("451 ...") is not taken for a short file.
  return FinishTransfer();
}

bool FtpDataObject::Read(void* buffer, uint32_t length, uint32_t* read) {
  *read = 0;
  if (writing_ || (fd_ < 0 && decoded_.empty()) || failed_) {
    if (atEnd_ && !failed_) return true;
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (length == 0) return true;
  char* out = static_cast<char*>(buffer);
  if (!ascii_) return ReadRaw(out, length, read);
  // CRLF becomes LF; a CR at the end of one piece waits to see whether LF follows.
  while (decoded_.empty() && !atEnd_) {
    char raw[8192];
    uint32_t got = 0;
    if (!ReadRaw(raw, sizeof raw, &got)) return false;
    for (uint32_t i = 0; i < got; ++i) {
      if (pendingCr_ && raw[i] != '\n') decoded_ += '\r';
      pendingCr_ = raw[i] == '\r';
      if (!pendingCr_) decoded_ += raw[i];
    }
    if (atEnd_ && pendingCr_) {
      decoded_ += '\r';
      pendingCr_ = false;
    }
  }
  *read = static_cast<uint32_t>(std::min<size_t>(length, decoded_.size()));
  std::memcpy(out, decoded_.data(), *read);
  decoded_.erase(0, *read);
  return true;
}

bool FtpDataObject::FinishTransfer() {
  CloseFd(fd_);
  if (finished_) return !failed_;
  finished_ = true;
  if (!connection_->ReadClosingReply()) {
    failed_ = true;
    return false;
  }
  return true;
}

bool FtpDataObject::End() {
  if (finished_) {
    if (fd_ >= 0) {
      CloseFd(fd_);
      connection_->EndTransfer();
    }
    return !failed_;
  }
  // Storing: the half close is the end of file for the server. Retrieving early: closing the
  // socket makes the server's next send fail, and it answers with its closing reply ("426 ...").
  if (fd_ >= 0 && writing_ && !failed_) ::shutdown(fd_, SHUT_WR);
  return FinishTransfer() && !failed_;
}

FtpConnectionObject* LookupConnection(Handle handle) {
  return static_cast<FtpConnectionObject*>(Lookup(handle, HandleKind::FtpConnection));
}

Handle OpenData(FtpConnectionObject* connection, const std::string& command, uint32_t flags,
                bool writing) {
  bool ascii = (flags & 3) == kTransferAscii;
  bool finished = false;
  int fd = connection->OpenDataChannel(command, ascii ? 'A' : 'I', &finished);
  if (fd < 0) return nullptr;
  SetLastError(kErrorSuccess);
  return Register(std::make_unique<FtpDataObject>(connection, fd, writing, ascii, finished));
}

// The last reply says the server does not know the command (500, 502), as opposed to refusing
// it for this folder (550).
bool CommandNotKnown() {
  const uint32_t lastError = GetLastError();
  uint32_t error = 0, length = 0;
  GetLastResponseInfo(&error, nullptr, &length);  // asks for the size
  std::string text(length, '\0');
  if (!GetLastResponseInfo(&error, text.data(), &length)) text.clear();
  SetLastError(lastError);
  return text.rfind("500", 0) == 0 || text.rfind("502", 0) == 0;
}

// Reads a whole listing. MLSD where the server offers it, else LIST.
bool ReadListing(FtpConnectionObject* connection, const std::string& folder,
                 std::vector<FtpFindData>* entries) {
  bool mlsd = connection->useMlsd();
  const std::string argument = folder.empty() ? "" : " " + folder;
  Handle data = OpenData(connection, (mlsd ? "MLSD" : "LIST") + argument, kTransferAscii, false);
  if (!data && mlsd && GetLastError() == kErrorExtended && CommandNotKnown()) {
    connection->set_useMlsd(false);
    mlsd = false;
    data = OpenData(connection, "LIST" + argument, kTransferAscii, false);
  }
  if (!data) return false;
  std::string text;
  char chunk[8192];
  uint32_t got = 0;
  bool ok;
  while ((ok = ReadFile(data, chunk, sizeof chunk, &got)) && got > 0) text.append(chunk, got);
  uint32_t error = GetLastError();
  CloseHandle(data);
  if (!ok) {
    SetLastError(error);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + start, eol - start);
    FtpFindData entry;
    if (mlsd ? ParseMlsdLine(line, &entry) : ParseListLine(line, &entry))
      entries->push_back(std::move(entry));
    start = eol + 1;
  }
  return true;
}

}  // namespace

std::unique_ptr<HandleObject> MakeFtpConnection(HandleObject* session, const char* server,
                                                uint16_t port, const char* user,
                                                const char* password, uint32_t flags) {
  std::string userText = user && *user ? user : "anonymous";
  std::string passwordText = password ? password : "";
  if (HasLineBreak(server) || HasLineBreak(userText) || HasLineBreak(passwordText)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  auto connection = std::make_unique<FtpConnectionObject>(
      session, server, port ? port : 21, userText, passwordText, (flags & kFlagPassive) != 0);
  if (!connection->Login()) return nullptr;
  return connection;
}

Handle FtpFindFirstFile(Handle connectionHandle, const char* pattern, FtpFindData* data,
                        uint32_t /*flags*/, uintptr_t /*context*/) {
  FtpConnectionObject* connection = LookupConnection(connectionHandle);
  if (!connection) return nullptr;
  std::string_view wanted = pattern ? pattern : "";
  if (HasLineBreak(wanted)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  std::string folder;
  size_t slash = wanted.rfind('/');
  if (slash != std::string_view::npos) {
    folder = std::string(wanted.substr(0, slash ? slash : 1));
    wanted = wanted.substr(slash + 1);
  }
  std::vector<FtpFindData> all;
  if (!ReadListing(connection, folder, &all)) return nullptr;
  auto find = std::make_unique<FtpFindObject>(connection);
  for (auto& entry : all)
    if (MatchesPattern(wanted, entry.name)) find->entries.push_back(std::move(entry));
  if (find->entries.empty()) {
    SetLastError(kErrorNoMoreFiles);
    return nullptr;
  }
  if (data) *data = find->entries[0];
  find->next = 1;
  SetLastError(kErrorSuccess);
  return Register(std::move(find));
}

bool FindNextFile(Handle findHandle, FtpFindData* data) {
  auto* find = static_cast<FtpFindObject*>(Lookup(findHandle, HandleKind::FtpFind));
  if (!find) return false;
  if (find->next >= find->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  if (data) *data = find->entries[find->next];
  ++find->next;
  return true;
}

Handle FtpOpenFile(Handle connectionHandle, const char* path, uint32_t access, uint32_t flags,
                   uintptr_t /*context*/) {
  FtpConnectionObject* connection = LookupConnection(connectionHandle);
  if (!connection) return nullptr;
  bool reading = access == kGenericRead;
  if (!path || !*path || HasLineBreak(path) || (!reading && access != kGenericWrite)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return OpenData(connection, std::string(reading ? "RETR " : "STOR ") + path, flags, !reading);
}

bool FtpCommand(Handle connectionHandle, bool expectResponse, uint32_t flags, const char* command,
                uintptr_t /*context*/, Handle* data) {
  if (data) *data = nullptr;
  FtpConnectionObject* connection = LookupConnection(connectionHandle);
  if (!connection) return false;
  if (!command || !*command || HasLineBreak(command) || (expectResponse && !data)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (expectResponse) {
    *data = OpenData(connection, command, flags, IsUploadVerb(command));
    return *data != nullptr;
  }
  Reply reply;
  const char type = (flags & 3) == kTransferAscii ? 'A' : (flags & 3) == kTransferBinary ? 'I' : 0;
  if (!connection->Command(command, type, &reply)) return false;
  if (reply.Failed()) {
    SetLastError(kErrorExtended);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool FtpEndTransfer(Handle dataHandle) {
  auto* data = static_cast<FtpDataObject*>(Lookup(dataHandle, HandleKind::FtpFile));
  if (!data) return false;
  if (!data->End()) {
    if (GetLastError() == kErrorSuccess) SetLastError(kErrorConnectionAborted);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace plat::inet
