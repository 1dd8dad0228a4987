// One FTP login and its control connection: commands, replies within their deadlines, and the
// data channels of transfers in passive (PASV, EPSV) or active (PORT, EPRT) mode.
#include "platform/inet/ftp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat::inet {
namespace {

// Servers answer a refused login, and the end of a large store, slower than a normal reply
// (pyftpdlib holds a failed login for 3 s): those replies may take at least this long.
constexpr uint32_t kSlowReplyFloorMs = 8000;
// QUIT is a courtesy: never hold a close for long.
constexpr uint32_t kQuitWaitMs = 500;

uint32_t SlowLimit(uint32_t timeoutMs) {
  return timeoutMs > kSlowReplyFloorMs ? timeoutMs : kSlowReplyFloorMs;
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

FtpConnectionObject::FtpConnectionObject(HandleObject* session, std::string host, uint16_t port,
                                         std::string user, std::string password, bool passive)
    : HandleObject(HandleKind::FtpConnection, session),
      host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      passive_(passive) {}

void FtpConnectionObject::Shutdown() {
  if (!control_.IsOpen()) return;
  FtpReply reply;
  if (control_.Send("QUIT", kQuitWaitMs, settings.cancel))
    control_.ReadReply(&reply, Limit(kQuitWaitMs));
  control_.Close();
}

bool FtpConnectionObject::Login() {
  if (!control_.Open(host_, port_, Limit(settings.connectTimeoutMs))) return false;
  currentType_ = 0;
  FtpReply reply;
  // The whole greeting, "120 wait" replies included, within one receive time-out.
  const WaitLimit greeting = Limit(settings.receiveTimeoutMs);
  do {
    if (!control_.ReadReply(&reply, greeting)) return false;
  } while (reply.Preliminary());
  if (!reply.Positive()) return Fail(kErrorExtended);
  if (!Exchange("USER " + user_, &reply, Limit(SlowLimit(settings.receiveTimeoutMs))))
    return false;
  if (reply.code == 331 || reply.code == 332) {
    if (!Exchange("PASS " + password_, &reply, Limit(SlowLimit(settings.receiveTimeoutMs))))
      return false;
  }
  if (!reply.Positive()) return Fail(reply.code == 530 ? kErrorLoginFailure : kErrorExtended);
  // MLSD gives sizes and types in a fixed form; servers announce it with the MLST feature.
  useMlsd_ = false;
  if (Exchange("FEAT", &reply, Limit(settings.receiveTimeoutMs)) && reply.code == 211)
    useMlsd_ = reply.text.find("\r\n MLST") != std::string::npos ||
               reply.text.find("\r\nMLST") != std::string::npos;
  return control_.IsOpen() || Fail(kErrorFtpDropped);
}

bool FtpConnectionObject::Command(const std::string& line, char type, FtpReply* reply) {
  if (busy_) return Fail(kErrorFtpTransferInProgress);
  if (!control_.IsOpen() && !Login()) return false;
  if (type && !SetType(type)) return false;
  return Exchange(line, reply, Limit(settings.receiveTimeoutMs));
}

int FtpConnectionObject::OpenDataChannel(const std::string& command, char type, bool* finished) {
  *finished = false;
  if (busy_) return Fail(kErrorFtpTransferInProgress), -1;
  if (!control_.IsOpen() && !Login()) return -1;
  FtpReply reply;
  if (!SetType(type)) return -1;
  int listener = -1;
  int fd = passive_ ? PassiveChannel() : (listener = ActiveListener());
  if (fd < 0) return -1;
  if (!Exchange(command, &reply, Limit(settings.receiveTimeoutMs)) || reply.Failed() ||
      (!reply.Preliminary() && !reply.Positive())) {
    ::close(fd);
    if (control_.IsOpen()) SetLastError(kErrorExtended);
    return -1;
  }
  *finished = reply.Positive();  // some servers answer an empty listing at once
  if (!passive_) {
    fd = AcceptFromServer(listener);
    ::close(listener);
    if (fd < 0) {
      // The server still owes the closing reply of a transfer that never started.
      control_.Close();
      return -1;
    }
  }
  busy_ = !*finished;
  return fd;
}

bool FtpConnectionObject::ReadClosingReply(bool transferFailed) {
  busy_ = false;
  const uint32_t ms =
      transferFailed ? settings.receiveTimeoutMs : SlowLimit(settings.receiveTimeoutMs);
  FtpReply reply;
  if (!control_.ReadReply(&reply, Limit(ms))) return false;
  return reply.Positive() || Fail(kErrorExtended);
}

bool FtpConnectionObject::SetType(char type) {
  if (type == currentType_) return true;
  FtpReply reply;
  if (!Exchange(std::string("TYPE ") + type, &reply, Limit(settings.receiveTimeoutMs)))
    return false;
  if (!reply.Positive()) return Fail(kErrorExtended);
  currentType_ = type;
  return true;
}

bool FtpConnectionObject::Exchange(const std::string& line, FtpReply* reply,
                                   const WaitLimit& limit) {
  if (!control_.Send(line, settings.sendTimeoutMs, settings.cancel)) return false;
  return control_.ReadReply(reply, limit);
}

// PASV, or EPSV where PASV is refused (IPv6). The data connection goes to the control
// connection's peer whatever address PASV names: a reply naming another host would let the
// server aim the client anywhere, and NAT-ed servers often name an unreachable one.
int FtpConnectionObject::PassiveChannel() {
  FtpReply reply;
  sockaddr_storage target = control_.peer();
  uint16_t port = 0;
  const bool v4 = target.ss_family == AF_INET;
  if (v4 && Exchange("PASV", &reply, Limit(settings.receiveTimeoutMs)) && reply.code == 227) {
    if (!ParsePassiveReply(reply.text, &port)) return Fail(kErrorInvalidServerResponse), -1;
  } else {
    if (!control_.IsOpen()) return -1;
    if (!Exchange("EPSV", &reply, Limit(settings.receiveTimeoutMs))) return -1;
    if (reply.code != 229 || !ParseExtendedPassiveReply(reply.text, &port))
      return Fail(reply.code == 229 ? kErrorInvalidServerResponse : kErrorExtended), -1;
  }
  socklen_t length;
  if (target.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  }
  return ConnectTo(reinterpret_cast<sockaddr*>(&target), length,
                   Limit(settings.connectTimeoutMs));
}

// Active mode: the data connection must come from the server's own address. Anyone else who
// reaches the announced port first (to slip in a file or take one) is turned away.
int FtpConnectionObject::AcceptFromServer(int listener) {
  const WaitLimit limit = Limit(settings.connectTimeoutMs);
  for (;;) {
    if (!WaitFor(listener, POLLIN, limit, kErrorCannotConnect)) return -1;
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return Fail(kErrorCannotConnect), -1;
    }
    if (SameHost(from, control_.peer())) return fd;
    ::close(fd);
  }
}

// Active mode: listen on the control connection's local address and tell the server by PORT
// (EPRT for IPv6). Returns the listening socket.
int FtpConnectionObject::ActiveListener() {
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
  FtpReply reply;
  if (!Exchange(line, &reply, Limit(settings.receiveTimeoutMs)) || !reply.Positive()) {
    ::close(fd);
    if (control_.IsOpen()) SetLastError(kErrorExtended);
    return -1;
  }
  return fd;
}

}  // namespace plat::inet
