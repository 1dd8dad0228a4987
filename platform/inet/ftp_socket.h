// Socket waits of the FTP client: every wait is bounded by a deadline and gives way to the
// handle's cancel request, which it looks at in slices of at most 100 ms. Plain POSIX sockets.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace plat::inet {

// How long a wait may last, and the cancel request that ends it early (null: none).
struct WaitLimit {
  std::chrono::steady_clock::time_point until;
  const std::atomic<bool>* cancel = nullptr;

  static WaitLimit After(uint32_t ms, const std::atomic<bool>* cancel);
  bool Cancelled() const { return cancel && cancel->load(); }
  // False with the last error set once the limit is spent (kErrorOperationCancelled or
  // kErrorTimeout), for loops that may go on without ever waiting.
  bool Left() const;
};

// Waits until fd is ready for events. False with the last error set: kErrorOperationCancelled once
// the cancel flag is seen, kErrorTimeout past the deadline, failedError when poll itself fails.
bool WaitFor(int fd, short events, const WaitLimit& limit, uint32_t failedError);

// The internet service's error for a socket call's errno.
uint32_t ErrorOfErrno(int err);

void CloseFd(int& fd);

// Non-blocking TCP connect within limit. Returns the socket, or -1 with the last error set.
int ConnectTo(const sockaddr* addr, socklen_t length, const WaitLimit& limit);

// Sends all of data or fails. Each wait may last timeoutMs: a peer that keeps taking bytes keeps
// the send going.
bool SendAll(int fd, const char* data, size_t length, uint32_t timeoutMs,
             const std::atomic<bool>* cancel);

}  // namespace plat::inet
