// Bounded, cancellable socket waits for the FTP client, on poll().
#include "platform/inet/ftp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/inet/internet.h"

namespace plat::inet {
namespace {

// Longest single poll: how late a cancel request may be seen.
constexpr int kCancelSliceMs = 100;

}  // namespace

WaitLimit WaitLimit::After(uint32_t ms, const std::atomic<bool>* cancel) {
  // The deadline is fixed at the time of the call, so one WaitLimit bounds a whole sequence of
  // waits.
  return {std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), cancel};
}

bool WaitLimit::Left() const {
  // The cancel flag is checked before the clock, so a cancel that comes after the deadline still
  // reports kErrorOperationCancelled.
  if (Cancelled()) {
    SetLastError(kErrorOperationCancelled);
    return false;
  }
  if (std::chrono::steady_clock::now() >= until) {
    SetLastError(kErrorTimeout);
    return false;
  }
  return true;
}

bool WaitFor(int fd, short events, const WaitLimit& limit, uint32_t failedError) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (!limit.Left()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          limit.until - std::chrono::steady_clock::now())
                          .count();
    // For example, 250 ms left gives a 100 ms slice; less than 1 ms left still polls for 1 ms
    // instead of returning at once.
    const int slice = static_cast<int>(std::clamp<int64_t>(left, 1, kCancelSliceMs));
    const int r = ::poll(&p, 1, slice);
    // A positive result may also mean POLLERR or POLLHUP; the caller finds out which by its next
    // socket call.
    if (r > 0) return true;
    // A slice that runs out (r == 0) or an EINTR goes back to the top, where the limit and the
    // cancel flag are checked again.
    if (r < 0 && errno != EINTR) {
      SetLastError(failedError);
      return false;
    }
  }
}

uint32_t ErrorOfErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return kErrorCannotConnect;
    case ETIMEDOUT: return kErrorTimeout;
    case ECONNRESET:
    case EPIPE: return kErrorConnectionReset;
    // Any errno not listed here, 0 included, becomes kErrorConnectionAborted.
    default: return kErrorConnectionAborted;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Setting fd to -1 makes a second CloseFd on the same variable do nothing.
  fd = -1;
}

namespace {

// "127.0.0.21 port 21" for the address a connection was tried to.
std::string AddressText(const sockaddr* addr) {
  // An address family other than IPv4 or IPv6 is shown as "?" with port 0.
  char text[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return "ftp://" + std::string(text) + " port " + std::to_string(port);
}

}  // namespace

int ConnectTo(const sockaddr* addr, socklen_t length, const WaitLimit& limit) {
  // Because the socket is non-blocking, connect normally fails with EINPROGRESS and completes in
  // the background.
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(kErrorCannotConnect);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, addr, length) < 0 && errno != EINPROGRESS) {
    NoteConnectFailure(AddressText(addr), std::strerror(errno));
    SetLastError(ErrorOfErrno(errno));
    ::close(fd);
    return -1;
  }
  // The socket becomes writable once the connect has finished, whether it succeeded or failed.
  if (!WaitFor(fd, POLLOUT, limit, kErrorCannotConnect)) {
    ::close(fd);
    return -1;
  }
  int err = 0;
  socklen_t errLength = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength) < 0 || err != 0) {
    NoteConnectFailure(AddressText(addr), std::strerror(err != 0 ? err : errno));
    SetLastError(ErrorOfErrno(err));
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, size_t length, uint32_t timeoutMs,
             const std::atomic<bool>* cancel) {
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE.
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
    // Each stall gets a fresh limit. With timeoutMs 5000, a peer that takes a few bytes every 4 s
    // never times out.
    if (!WaitFor(fd, POLLOUT, WaitLimit::After(timeoutMs, cancel), kErrorConnectionAborted))
      return false;
  }
  return true;
}

}  // namespace plat::inet
