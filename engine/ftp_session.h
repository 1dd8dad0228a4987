// One FTP session of a transfer run: connect and log in once, learn remote sizes, upload with
// "APPE" resume and download with "REST" resume, under the throughput ceilings, reporting each
// stage to the page. Leans on the internet service (platform/inet) and the local-file helpers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/progress_block.h"
#include "engine/shared_settings.h"
#include "engine/throughput_pacer.h"
#include "platform/inet/internet.h"
#include "support/local_file.h"

namespace palum {

// How one file's transfer ended. Only kDone lets the run go on to the next file; every failure
// but kNotConnected has been reported to the page.
enum class FtpResult {
  kDone,           // moved, already there, or an upload that ended short (70033)
  kCancelled,      // the cancel flag was raised
  kRefused,        // a local or remote file could not be opened or listed
  kResumeRefused,  // the server refused APPE or REST
  kIncomplete,     // a download ended short: the partial file stays for a later resume
  kNotConnected,   // no session to move the file on
  kFailed,         // an unexpected exception; the handles are released
};

class FtpSession {
 public:
  static constexpr uint32_t kChunkSize = 8192;
  // Bytes of a local file read at once for an upload; the steps take kChunkSize of them.
  static constexpr size_t kReadAheadSize = 256 * 1024;
  static constexpr uint32_t kTimeoutMs = 1000;         // connect, receive and send
  static constexpr uint16_t kDefaultPort = 21;
  static constexpr uint32_t kReplyTextSize = 4096;

  FtpSession();
  // Releases handles still open: a session dropped without Close keeps no connection alive.
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // The job's copy of the settings: passive mode and bRecover are read from it, the throughput
  // ceilings live from the shared record (the page may change them while a file moves).
  void BeginJob(const JobSettings& settings) { settings_ = settings; }
  // agent is not copied: the caller keeps it alive. spare is kept and not used. The internet
  // service's waits watch the cancel flag below.
  bool Open(const char* agent, uint32_t accessType, uint32_t spare);
  // Port 0 means 21; passive mode when the job's settings ask for it.
  bool Connect(const char* server, const char* user, const char* password, uint16_t port);
  // Size of a file in the current remote folder (or the folder the path names), 0 when absent.
  uint64_t GetRemoteSize(const char* remotePath);
  // The same, or nullopt when the size is unknown: the listing failed, or there is no connection
  // to list on (the file may well be there).
  std::optional<uint64_t> ListRemoteSize(const char* remotePath);
  // The local file is opened, and its size measured, before anything is sent: listedSize (the
  // list's size, maybe stale) only fills the progress until then.
  FtpResult Upload(const char* remoteName, const char* localPath, bool textMode,
                   uint64_t listedSize);
  // expectedSize is the remote size from GetRemoteSize. The local file is opened before REST and
  // RETR; an existing one is cut to zero (no resume) only once the server has accepted the
  // retrieval. An exception closes the session. continuing: the local copy is this job's own
  // from an earlier try, and is continued whatever bRecover says.
  FtpResult Download(const char* remotePath, const char* localPath, uint64_t expectedSize,
                     bool textMode, bool continuing = false);
  // Why the last Upload or Download failed, or ended short, when the cause may pass
  // ("refused", "connection", "timeout", "short"); null when it did not fail or cannot pass.
  const char* PassingCause() const { return passingCause_; }
  // Notes the internet service's last error as the cause of a failure, when it may pass.
  void NotePassingError();
  // Waits ms before the next try, in short slices; false when the job was cancelled meanwhile.
  bool WaitBeforeRetry(uint32_t ms);
  bool SendRest(plat::inet::Handle connection, uint64_t offset);
  void Close();

  // Tests drive time by hand; transfers use the system clock otherwise.
  void SetClock(TransferClock clock) { clock_ = std::move(clock); }

  bool IsConnected() const { return internet_ && connection_; }

  // Set from the user-interface thread; the transfer loops test it after every chunk and on every
  // way out of a transfer, and the internet service's waits end early on it.
  std::atomic<bool> cancel{false};
  // Current name, sizes, counts and rate of the run, read by the progress display.
  ProgressBlock progress;

 private:
  // What the server's copy of a file says about continuing it.
  enum class TailCheck {
    kMatched,     // its last bytes are the local file's
    kMismatched,  // another file: it is replaced from byte 0
    kUnverified,  // the server lets no one read it (or the read failed): continued on trust
  };
  // Reads the server's copy of remoteName from byte from on (REST, RETR) and compares it with
  // mine, the local bytes there, which must end where the copy ends.
  TailCheck CheckRemoteTail(const char* remoteName, uint64_t from, const std::string& mine);
  // How one retrieval of a download ended.
  enum class Fetch { kDone, kMismatch, kIncomplete, kCancelled, kRefused, kResumeRefused };
  // One REST (when the local copy is continued) and RETR of remotePath into local, which holds
  // resume bytes of which the answer must repeat the last ones (tail) first; whole: the copy is
  // already as long as the file, and only checked. Reports what the page sees.
  Fetch Retrieve(const char* remotePath, const char* localPath, LocalFile& local, bool existed,
                 uint64_t resume, const std::string& tail, uint64_t expectedSize, bool textMode,
                 bool whole);
  void ReportRemoteOpenFailure();
  // The internet service's error as the page sees it: the server's reply text for kErrorExtended,
  // else the number. Taken at once: later calls replace the reply text.
  static std::string ServiceErrorText(uint32_t error);
  void CloseData();

  // After the cancel flag: the handles are closed before the flag they watch goes away.
  plat::inet::UniqueHandle internet_;
  plat::inet::UniqueHandle connection_;
  plat::inet::UniqueHandle data_;
  const char* agent_ = nullptr;
  uint32_t accessType_ = 0;
  uint32_t spare_ = 0;
  JobSettings settings_;
  TransferClock clock_;
  const char* passingCause_ = nullptr;
  // Why the last Connect failed, when the cause may pass: a file tried without a connection
  // fails for it.
  const char* connectCause_ = nullptr;
  char buffer_[kChunkSize];  // one buffer for every chunk of every file
};

}  // namespace palum
