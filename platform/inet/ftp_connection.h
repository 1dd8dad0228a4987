// The FTP connection behind a handle: one login on one control connection that carries every
// command of a run, and the opening of data channels (passive or active) for transfers and
// listings. Leans on the control channel and the socket waits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/inet/ftp_control.h"
#include "platform/inet/handle_object.h"

namespace plat::inet {

class FtpConnectionObject final : public HandleObject {
 public:
  FtpConnectionObject(HandleObject* session, std::string host, uint16_t port, std::string user,
                      std::string password, bool passive);

  void Shutdown() override;

  bool Login();
  // A plain command and its reply. A dropped connection is logged in again first, so one lost
  // connection does not fail every later file of the run. type 'A' or 'I' first sets the
  // transfer type the command relies on ("REST" is refused in ASCII mode by some servers); 0
  // leaves it.
  bool Command(const std::string& line, char type, FtpReply* reply);
  // Opens a data channel for command and sends it. Returns the channel's socket, or -1.
  // *finished: the server already sent its closing reply (some answer an empty listing at once).
  int OpenDataChannel(const std::string& command, char type, bool* finished);
  // Reads the closing reply of a transfer. False when the transfer failed or the reply never
  // came. A transfer that went well may be answered slowly (a large store being written out); one
  // that already failed gets the normal receive time-out only.
  bool ReadClosingReply(bool transferFailed);
  void EndTransfer() { busy_ = false; }

  bool useMlsd() const { return useMlsd_; }
  void set_useMlsd(bool value) { useMlsd_ = value; }

 private:
  WaitLimit Limit(uint32_t ms) const { return WaitLimit::After(ms, settings.cancel); }
  bool SetType(char type);
  bool Exchange(const std::string& line, FtpReply* reply, const WaitLimit& limit);
  int PassiveChannel();
  int AcceptFromServer(int listener);
  int ActiveListener();

  const std::string host_;
  const uint16_t port_;
  const std::string user_;
  const std::string password_;
  const bool passive_;
  FtpControlChannel control_;
  char currentType_ = 0;
  bool busy_ = false;
  bool useMlsd_ = false;
};

}  // namespace plat::inet
