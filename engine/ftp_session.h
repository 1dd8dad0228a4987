// One FTP session of a transfer run: connect and log in once, learn remote sizes, upload with
// "APPE" resume and download with "REST" resume, under the throughput ceilings, reporting each
// stage to the page. Leans on the internet service (platform/inet) and the local-file helpers.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/progress_block.h"
#include "engine/throughput_pacer.h"
#include "platform/inet/internet.h"

namespace palum {

class FtpSession {
 public:
  // Results of Upload and Download besides 0 (go on) and -1 (a file could not be opened, or the
  // run was cancelled).
  static constexpr int32_t kResultException = 100;
  static constexpr int32_t kResultNotConnected = 403;
  static constexpr int32_t kResultResumeRefused = 412;

  static constexpr uint32_t kChunkSize = 8192;
  static constexpr uint32_t kTimeoutMs = 1000;         // connect, receive and send
  static constexpr uint16_t kDefaultPort = 21;
  static constexpr uint32_t kProgressIntervalMs = 200;
  static constexpr uint32_t kReplyTextSize = 4096;

  FtpSession();
  // Releases handles still open: a session dropped without Close keeps no connection alive.
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // agent is not copied: the caller keeps it alive. spare is kept and not used.
  bool Open(const char* agent, uint32_t accessType, uint32_t spare);
  // Port 0 means 21; passive mode when the shared settings ask for it.
  bool Connect(const char* server, const char* user, const char* password, uint16_t port);
  // Size of a file in the current remote folder (or the folder the path names), 0 when absent.
  uint32_t GetRemoteSize(const char* remotePath);
  int32_t Upload(const char* remoteName, const char* localPath, bool textMode,
                 uint32_t expectedSize);
  int32_t Download(const char* remotePath, const char* localPath, uint32_t expectedSize,
                   bool textMode);
  bool SendRest(plat::inet::Handle connection, uint32_t offset);
  void Close();

  // Tests drive time by hand; transfers use the system clock otherwise.
  void SetClock(TransferClock clock) { clock_ = std::move(clock); }

  bool IsConnected() const { return internet_ && connection_; }

  // Set from the user-interface thread; the transfer loops test it after every chunk.
  std::atomic<bool> cancel{false};
  // Current name, sizes, counts and rate of the run, read by the progress display.
  ProgressBlock progress;

 private:
  void ReportRemoteOpenFailure();
  void DrainMessages();
  // Pauses under the ceiling, in slices, so a cancel does not wait for a long pause.
  void Pace(uint64_t bytesMoved, uint32_t elapsedMs, uint32_t ceiling, uint32_t minimumPauseMs);
  void CloseData();

  plat::inet::Handle internet_ = nullptr;
  plat::inet::Handle connection_ = nullptr;
  plat::inet::Handle data_ = nullptr;
  const char* agent_ = nullptr;
  uint32_t accessType_ = 0;
  uint32_t spare_ = 0;
  TransferClock clock_;
  char buffer_[kChunkSize];  // one buffer for every chunk of every file
};

}  // namespace palum
