// An FTP data channel behind a handle: a remote file being read or written, or the channel of a
// raw command or a listing. ASCII transfers turn local LF into CRLF on the wire and back. The
// transfer counts as done only once the server's closing reply confirms it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/inet/ftp_connection.h"

namespace plat::inet {

class FtpDataObject final : public HandleObject {
 public:
  // finished: the server's closing reply was read already.
  FtpDataObject(FtpConnectionObject* connection, int fd, bool writing, bool ascii, bool finished);
  ~FtpDataObject() override;

  bool Write(const void* buffer, uint32_t length, uint32_t* written) override;
  bool Read(void* buffer, uint32_t length, uint32_t* read) override;
  void Shutdown() override { End(); }
  // Ends the transfer once; true when the server confirmed it.
  bool End();

 private:
  WaitLimit Limit(uint32_t ms) const { return WaitLimit::After(ms, settings.cancel); }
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

}  // namespace plat::inet
