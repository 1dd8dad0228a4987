// An FTP data channel behind a handle: a remote file being read or written, or the channel of a
// raw command or a listing. ASCII transfers turn local LF into CRLF on the wire and back. The
// transfer counts as done only once the server's closing reply confirms it. Binary data moves in
// pieces larger than the callers' steps: writes are gathered and sent 256 KiB at a time (Flush
// sends them sooner), reads take up to 256 KiB from the socket and hand it out in the sizes asked
// for, so each system call serves many steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/inet/ftp_connection.h"

namespace plat::inet {

class FtpDataObject final : public HandleObject {
 public:
  // finished: the server's closing reply was read already.
  FtpDataObject(FtpConnectionObject* connection, int fd, bool writing, bool ascii, bool finished);
  ~FtpDataObject() override;

  bool Write(const void* buffer, uint32_t length, uint32_t* written) override;
  bool Read(void* buffer, uint32_t length, uint32_t* read) override;
  bool Flush() override;
  void Shutdown() override { End(); }
  // Ends the transfer once; true when the server confirmed it.
  bool End();

 private:
  WaitLimit Limit(uint32_t ms) const { return WaitLimit::After(ms, settings.cancel); }
  bool ReadRaw(char* buffer, uint32_t length, uint32_t* read);
  bool SendBytes(const char* data, size_t length);
  bool FinishTransfer();

  FtpConnectionObject* connection_;
  int fd_;
  const bool writing_;
  const bool ascii_;
  bool finished_;        // the server's closing reply has been read
  bool atEnd_ = false;   // the server closed the channel (reading)
  bool failed_ = false;  // a read or write failed, or the server did not confirm the transfer
  // Why a send failed: a send gathered before a pause may fail unseen, and the next write then
  // tells the caller the cause (a lost connection), not only that the channel is unusable.
  uint32_t sendError_ = 0;
  bool pendingCr_ = false;
  std::string decoded_;  // text already turned into local line ends, not yet handed out
  char previous_ = 0;    // last byte written, to keep an existing CRLF as it is
  std::string outgoing_;  // binary bytes written, not yet sent
  // Binary bytes received and not yet handed out: [incomingBegin_, incomingEnd_) of incoming_.
  std::vector<char> incoming_;
  size_t incomingBegin_ = 0;
  size_t incomingEnd_ = 0;
};

}  // namespace plat::inet
