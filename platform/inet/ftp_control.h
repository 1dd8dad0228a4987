// The FTP control connection: connects to the server, sends command lines and reads whole
// replies. Each reply must be complete within the deadline it is given, however the server
// spreads its bytes, so a server that keeps talking cannot hold a caller.
#pragma once

#include <sys/socket.h>

#include <string>

#include "platform/inet/ftp_reply.h"
#include "platform/inet/ftp_socket.h"

namespace plat::inet {

class FtpControlChannel {
 public:
  FtpControlChannel() = default;
  ~FtpControlChannel() { Close(); }
  FtpControlChannel(const FtpControlChannel&) = delete;
  FtpControlChannel& operator=(const FtpControlChannel&) = delete;

  // Resolves host and connects within limit. False with the last error set.
  bool Open(const std::string& host, uint16_t port, const WaitLimit& limit);
  // Takes over a connected socket (made non-blocking here).
  void Adopt(int fd);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Sends one command line (CRLF added). Closes the channel on failure.
  bool Send(const std::string& line, uint32_t timeoutMs, const std::atomic<bool>* cancel);
  // Reads one whole reply, all of it within limit, and keeps its text as this thread's last
  // response. On failure (time-out, cancel, lost or broken connection: kErrorFtpDropped,
  // kErrorInvalidServerResponse) the channel is closed: its place in the reply stream is lost.
  bool ReadReply(FtpReply* reply, const WaitLimit& limit);

  const sockaddr_storage& peer() const { return peer_; }
  const sockaddr_storage& local() const { return local_; }

 private:
  bool Fill(const WaitLimit& limit);

  int fd_ = -1;
  std::string buffer_;
  sockaddr_storage peer_{};
  sockaddr_storage local_{};
};

}  // namespace plat::inet
