// Reads and writes over the socket with poll() in slices; no call blocks without a bound.
#include "agent/page_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace palum::agent {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSliceMs = 200;
// A frame that has begun must have arrived whole by then; a page idle between frames waits freely.
constexpr auto kFrameDeadline = std::chrono::seconds(60);
// A message to the page must be gone by then, or the page is not reading and the connection ends.
constexpr auto kSendDeadline = std::chrono::seconds(20);
constexpr size_t kReadChunk = 64 * 1024;
// After its close frame the agent waits this long, reading at most this much, for the page to
// close in turn. A browser on a busy machine may need seconds to finish a large message it had
// begun; cutting it short resets the connection, and the page never sees why it was closed.
constexpr auto kCloseLinger = std::chrono::seconds(10);
constexpr size_t kMaxLingerBytes = 64 * 1024 * 1024;

}  // namespace

PageSocket::PageSocket(int fd, size_t maxMessage) : fd_(fd), assembler_(maxMessage) {}

PageSocket::~PageSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PageSocket::Ending() const {
  std::lock_guard lock(endingMutex_);
  return ending_;
}

void PageSocket::Fail(uint16_t code, const std::string& why) {
  {
    std::lock_guard lock(endingMutex_);
    if (ending_.empty()) ending_ = why;
  }
  Close(code, why);
}

void PageSocket::Shutdown() {
  if (!down_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

void PageSocket::Close(uint16_t code, std::string_view reason) {
  if (!closeSent_.exchange(true) && !down_.load() && SendFrame(EncodeClose(code, reason))) {
    // The page may still be sending (the rest of a message too large to take). Closing with its
    // bytes unread would reset the connection under the close frame, so they are read and dropped
    // for a moment, until the page closes too.
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = Clock::now() + kCloseLinger;
    char buffer[kReadChunk];
    size_t dropped = 0;
    while (Clock::now() < deadline && dropped < kMaxLingerBytes) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kSliceMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }
  Shutdown();
}

bool PageSocket::SendText(std::string_view text) {
  if (down_.load()) return false;
  return SendFrame(EncodeFrame(Opcode::Text, text));
}

bool PageSocket::SendFrame(const std::string& frame) {
  std::lock_guard lock(sendMutex_);
  const auto deadline = Clock::now() + kSendDeadline;
  size_t sent = 0;
  while (sent < frame.size()) {
    if (down_.load()) return false;
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      {
        std::lock_guard endingLock(endingMutex_);
        if (ending_.empty()) ending_ = std::string("sending failed: ") + std::strerror(errno);
      }
      Shutdown();
      return false;
    }
    if (Clock::now() >= deadline) {
      {
        std::lock_guard endingLock(endingMutex_);
        if (ending_.empty()) ending_ = "the page stopped reading";
      }
      Shutdown();
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, kSliceMs);
  }
  return true;
}

// Reads until in_ holds `want` bytes. Before the deadline it waits in slices; idleTimeout tells
// whether the slices ran out (false: the peer closed or the connection failed).
bool PageSocket::Fill(size_t want, Clock::time_point deadline, bool* idleTimeout) {
  *idleTimeout = false;
  char buffer[kReadChunk];
  while (in_.size() < want) {
    if (down_.load()) return false;
    if (Clock::now() >= deadline) {
      *idleTimeout = true;
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    in_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// A frame cut short: by its deadline (the page broke the protocol), or by the connection ending.
PageSocket::ReadResult PageSocket::Unfinished(bool idle) {
  if (idle) {
    Fail(kClosePolicy, "a frame did not arrive in time");
    return ReadResult::Failed;
  }
  {
    std::lock_guard lock(endingMutex_);
    if (ending_.empty()) ending_ = "the page went away inside a frame";
  }
  Shutdown();
  return ReadResult::Closed;
}

PageSocket::ReadResult PageSocket::Read(Message* out) {
  for (;;) {
    // The head: waiting for it is free, but once its first byte is here the frame has a deadline.
    bool idle = false;
    while (in_.empty()) {
      if (down_.load()) return ReadResult::Closed;
      if (!Fill(1, Clock::now() + std::chrono::hours(24 * 365), &idle)) {
        if (down_.load()) return ReadResult::Closed;
        std::lock_guard lock(endingMutex_);
        if (ending_.empty()) ending_ = "the page went away";
        return ReadResult::Closed;
      }
    }
    const auto deadline = Clock::now() + kFrameDeadline;
    FrameHead head;
    HeadStatus status;
    while ((status = ReadFrameHead(in_, &head)) == HeadStatus::NeedMore) {
      if (!Fill(in_.size() + 1, deadline, &idle)) return Unfinished(idle);
    }
    if (status == HeadStatus::Malformed) {
      Fail(kCloseProtocolError, "a malformed frame");
      return ReadResult::Failed;
    }
    const bool control = head.opcode == Opcode::Close || head.opcode == Opcode::Ping ||
                         head.opcode == Opcode::Pong;
    // Judged before a byte of the payload is read: a message over the cap is never taken in.
    if (!control && !assembler_.Fits(head)) {
      Fail(kCloseTooBig, "a message over the size limit");
      return ReadResult::Failed;
    }
    const size_t total = head.headSize + static_cast<size_t>(head.length);
    if (!Fill(total, deadline, &idle)) return Unfinished(idle);
    std::string payload = in_.substr(head.headSize, static_cast<size_t>(head.length));
    in_.erase(0, total);
    Unmask(head.mask, 0, payload.data(), payload.size());
    switch (head.opcode) {
      case Opcode::Ping:
        if (!closeSent_.load()) SendFrame(EncodeFrame(Opcode::Pong, payload));
        continue;
      case Opcode::Pong:
        continue;
      case Opcode::Close: {
        {
          std::lock_guard lock(endingMutex_);
          if (ending_.empty()) ending_ = "the page closed the connection";
        }
        // The close is answered with the code it came with, as the protocol asks.
        uint16_t code = kCloseNormal;
        if (payload.size() >= 2)
          code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
        if (code < 1000 || code >= 5000 || code == 1005 || code == 1006 || code == 1015) code = kCloseNormal;
        Close(code, "");
        return ReadResult::Closed;
      }
      default:
        break;
    }
    switch (assembler_.Add(head, payload)) {
      case MessageAssembler::Result::Partial:
        continue;
      case MessageAssembler::Result::Error:
        Fail(assembler_.ErrorCode(), assembler_.Error());
        return ReadResult::Failed;
      case MessageAssembler::Result::Message:
        out->kind = assembler_.Kind();
        out->data = assembler_.Take();
        return ReadResult::Message;
    }
  }
}

}  // namespace palum::agent
