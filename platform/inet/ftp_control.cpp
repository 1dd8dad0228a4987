// The FTP control connection on a plain socket: lines out, deadline-bound replies in.
#include "platform/inet/ftp_control.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/inet/internet.h"

namespace plat::inet {

// Close comes first, so a reopen drops the old socket and any reply bytes buffered from it before
// the new connection starts.
bool FtpControlChannel::Open(const std::string& host, uint16_t port, const WaitLimit& limit) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // A zero return with an empty address list counts as a failed lookup, as a non-zero return does.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    SetLastError(kErrorNameNotResolved);
    return false;
  }
  int fd = -1;
  // Each resolved address is tried in order until one connects. Cancellation is checked between
  // attempts, so a cancel stops the loop before the next address.
  for (addrinfo* a = found; a && fd < 0 && !limit.Cancelled(); a = a->ai_next)
    fd = ConnectTo(a->ai_addr, a->ai_addrlen, limit);
  ::freeaddrinfo(found);
  if (fd < 0) {
    // A cancel replaces whatever error the last connect attempt left, so the caller sees the
    // cancel rather than a connect failure it caused.
    if (limit.Cancelled()) SetLastError(kErrorOperationCancelled);
    return false;
  }
  Adopt(fd);
  return true;
}

void FtpControlChannel::Adopt(int fd) {
  Close();
  fd_ = fd;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // The peer and local addresses of the connected socket are recorded once here and exposed
  // through peer() and local().
  socklen_t peerLength = sizeof peer_;
  socklen_t localLength = sizeof local_;
  ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer_), &peerLength);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &localLength);
}

void FtpControlChannel::Close() {
  CloseFd(fd_);
  // Leftover bytes belong to the old connection's reply stream and would be misread as the start
  // of the next reply.
  buffer_.clear();
}

bool FtpControlChannel::Send(const std::string& line, uint32_t timeoutMs,
                             const std::atomic<bool>* cancel) {
  if (fd_ < 0) {
    SetLastError(kErrorFtpDropped);
    return false;
  }
  const std::string wire = line + "\r\n";
  if (!SendAll(fd_, wire.data(), wire.size(), timeoutMs, cancel)) {
    // After Close, fd_ is -1, so any later Send or Fill fails at once with kErrorFtpDropped.
    Close();
    return false;
  }
  return true;
}

bool FtpControlChannel::ReadReply(FtpReply* reply, const WaitLimit& limit) {
  FtpReplyParser parser;
  // Lines already fed stay in buffer_ until no whole line is left. Several lines of one reply are
  // parsed without erasing between them, and the search resumes after the last one fed.
  size_t start = 0;  // the first byte of buffer_ not yet fed to the parser
  for (;;) {
    const size_t eol = buffer_.find('\n', start);
    if (eol != std::string::npos) {
      std::string_view line(buffer_.data() + start, eol - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = eol + 1;
      const auto step = parser.AddLine(line);
      if (step == FtpReplyParser::Step::Done) {
        // Only the bytes of this reply are erased. For example, with "211-a\r\n211 b\r\n230 x"
        // buffered, the parser finishes at "211 b" and "230 x" stays for the next ReadReply.
        buffer_.erase(0, start);
        *reply = parser.reply();
        SetLastResponseText(reply->text);
        return true;
      }
      if (step == FtpReplyParser::Step::Invalid) {
        SetLastError(kErrorInvalidServerResponse);
        Close();
        return false;
      }
      continue;
    }
    // Fed lines are dropped before reading more, so the size check below measures only the one
    // unfinished line.
    buffer_.erase(0, start);
    start = 0;
    if (buffer_.size() > kMaxReplyBytes) {  // no server sends such a line: treat as broken
      SetLastError(kErrorInvalidServerResponse);
      Close();
      return false;
    }
    // Any failed Fill closes the channel, because the rest of the reply can no longer be found in
    // the stream.
    if (!Fill(limit)) {
      Close();
      return false;
    }
  }
}

// Appends what the server has sent, waiting for it within limit.
bool FtpControlChannel::Fill(const WaitLimit& limit) {
  if (fd_ < 0) {
    SetLastError(kErrorFtpDropped);
    return false;
  }
  if (!limit.Left()) return false;  // a server that never pauses still runs out of time
  for (;;) {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    // A zero-byte recv means the server closed the connection in an orderly way.
    if (n == 0) {
      SetLastError(kErrorFtpDropped);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetLastError(kErrorFtpDropped);
      return false;
    }
    // recv is reached again only after the socket reports readable within limit; the loop then
    // retries the read.
    if (!WaitFor(fd_, POLLIN, limit, kErrorFtpDropped)) return false;
  }
}

}  // namespace plat::inet
