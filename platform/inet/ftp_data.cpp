// Data channels of the FTP client: reads and writes bounded by the handle's time-outs and cancel
// request, line-end conversion for ASCII, and the closing reply that confirms a transfer.
#include "platform/inet/ftp_data.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::inet {
namespace {

// Binary bytes gathered before a send, and taken from the socket at most at once.
constexpr size_t kPieceSize = 256 * 1024;

}  // namespace

FtpDataObject::FtpDataObject(FtpConnectionObject* connection, int fd, bool writing, bool ascii,
                             bool finished)
    : HandleObject(HandleKind::FtpFile, connection),
      connection_(connection),
      fd_(fd),
      writing_(writing),
      ascii_(ascii),
      finished_(finished) {}

FtpDataObject::~FtpDataObject() { CloseFd(fd_); }

bool FtpDataObject::Write(const void* buffer, uint32_t length, uint32_t* written) {
  *written = 0;
  if (!writing_ || fd_ < 0 || failed_) {
    SetLastError(failed_ && sendError_ ? sendError_ : kErrorIncorrectHandleState);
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
    if (!SendAll(fd_, wire.data(), wire.size(), settings.sendTimeoutMs, settings.cancel)) {
      failed_ = true;
      return false;
    }
    *written = length;
    return true;
  }
  // A piece at least as large as the stage goes out as it is; smaller ones are gathered.
  if (outgoing_.empty() && length >= kPieceSize) {
    if (!SendBytes(bytes, length)) return false;
    *written = length;
    return true;
  }
  uint32_t taken = 0;
  while (taken < length) {
    const size_t n = std::min<size_t>(length - taken, kPieceSize - outgoing_.size());
    outgoing_.append(bytes + taken, n);
    taken += static_cast<uint32_t>(n);
    if (outgoing_.size() == kPieceSize && !Flush()) return false;
  }
  *written = length;
  return true;
}

bool FtpDataObject::Flush() {
  if (!writing_ || outgoing_.empty()) return !failed_;
  if (fd_ < 0 || failed_) {
    outgoing_.clear();
    SetLastError(failed_ && sendError_ ? sendError_ : kErrorIncorrectHandleState);
    return false;
  }
  const bool sent = SendBytes(outgoing_.data(), outgoing_.size());
  outgoing_.clear();
  return sent;
}

bool FtpDataObject::SendBytes(const char* data, size_t length) {
  if (!SendAll(fd_, data, length, settings.sendTimeoutMs, settings.cancel)) {
    failed_ = true;
    sendError_ = GetLastError();
    return false;
  }
  return true;
}

bool FtpDataObject::ReadRaw(char* buffer, uint32_t length, uint32_t* read) {
  *read = 0;
  while (incomingBegin_ == incomingEnd_ && !atEnd_) {
    if (incoming_.empty()) incoming_.resize(kPieceSize);
    ssize_t n = ::recv(fd_, incoming_.data(), incoming_.size(), 0);
    if (n > 0) {
      incomingBegin_ = 0;
      incomingEnd_ = static_cast<size_t>(n);
      break;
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
    if (!WaitFor(fd_, POLLIN, Limit(settings.receiveTimeoutMs), kErrorConnectionAborted)) {
      failed_ = true;
      return false;
    }
  }
  if (incomingBegin_ < incomingEnd_) {
    const size_t n = std::min<size_t>(length, incomingEnd_ - incomingBegin_);
    std::memcpy(buffer, incoming_.data() + incomingBegin_, n);
    incomingBegin_ += n;
    *read = static_cast<uint32_t>(n);
    return true;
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
  if (!connection_->ReadClosingReply(failed_)) {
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
  if (fd_ >= 0 && writing_ && Flush()) ::shutdown(fd_, SHUT_WR);
  return FinishTransfer() && !failed_;
}

}  // namespace plat::inet
