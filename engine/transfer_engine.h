// One transfer job and the worker thread that runs it: start, cancel-and-wait, and the worker's
// top-level procedure (session set-up, the protocol's driver, the end-of-job messages).
// Leans on std::thread and the window layer for its messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_entry.h"
#include "engine/ftp_session.h"
#include "engine/http_transfer.h"
#include "engine/progress_block.h"
#include "engine/shared_settings.h"
#include "platform/window/window.h"

namespace palum {

class TransferEngine {
 public:
  // The worker's stages. Each one runs on the worker thread and may be empty.
  struct Stages {
    std::function<void(TransferEngine&)> setUp;       // fetches the session settings
    std::function<void(TransferEngine&)> httpDriver;
    std::function<void(TransferEngine&)> ftpDriver;
    // Free bytes of the file system holding a folder; nullopt when the query fails (a download
    // then goes ahead). Tests give a figure of their own.
    std::function<std::optional<uint64_t>(const std::string& folder)> freeSpace;
  };
  // The stages every engine runs unless it is given others.
  static Stages DefaultStages();

  TransferEngine();
  explicit TransferEngine(Stages stages);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // The window that receives this job's progress and end; mirrored in the shared settings.
  void AttachWindow(plat::Hwnd window);
  // Starts the worker on a copy of Job(), stopping an earlier one first. False when the thread
  // cannot be created.
  bool Start();
  // Raises the cancel requests and waits, without pumping messages, until the worker has ended.
  void Stop();
  // A window of this job handles MSG_DONE (wParam = the job's number, lParam = its engine's id):
  // Stop(), only when the message tells the end of the job this engine runs now. The end of an
  // earlier job (Start() stopped it already, but its message may still wait in the queue when the
  // next one begins) or of another engine's job (the control window sees every engine's end)
  // would otherwise cancel the job that runs now. True when it was this job's end.
  bool StopOnDone(plat::WParam wParam, plat::LParam lParam);
  // Never reused in the process, unlike the engine's address.
  plat::LParam Id() const { return id_; }
  // True from Start() until Stop() has released the finished thread.
  bool HoldsThread() const { return worker_.joinable(); }

  // The entries of the next job (user-interface thread).
  std::vector<FileEntry>& Job() { return job_; }
  // The entries the running worker transfers (worker thread); downloads write the sizes found on
  // the server into them.
  std::vector<FileEntry>& RunningJob() { return runningJob_; }
  // The settings the running worker reads, copied by Start() (worker thread). The session fetch
  // writes the FTP account it reads into them as well as into the shared record.
  JobSettings& RunningSettings() { return runningSettings_; }

  plat::Hwnd NotifyWindow() const { return notifyWindow_.load(); }
  FtpSession& Ftp() { return ftp_; }
  HttpTransfer& Http() { return http_; }
  // The worker's set-up stage: fetches the session settings into the shared record and the
  // running job's copy. Always true: no failure of it stops the run.
  bool FetchSessionSettings();
  // The drivers: walk the running job over HTTP or FTP in its mode. Always false (the worker
  // does not look at it).
  bool RunHttpDriver();
  bool RunFtpDriver();
  // After a failed try of a file whose cause may pass (cause non-empty): true when the file is to
  // be tried again, once the retry has been reported to the page, the file's progress taken back
  // and wait(ms) has served the pause without a cancel. retry counts the retries made so far.
  bool PrepareRetry(const std::string& cause, uint32_t& retry, ProgressBlock& progress,
                    const std::function<bool(uint32_t)>& wait);
  // Free bytes of the file system holding folder, through the stages' query.
  std::optional<uint64_t> FreeSpace(const std::string& folder) const;

  // The block that reports the job's progress: the HTTP transfer's for protocol HTTP, else FTP's.
  const ProgressBlock& ProgressOf(int32_t protocol) const;

 private:
  void RaiseCancel();
  void Work(plat::WParam job);

  std::atomic<plat::Hwnd> notifyWindow_{0};
  FtpSession ftp_;
  HttpTransfer http_;
  std::vector<FileEntry> job_;
  std::vector<FileEntry> runningJob_;
  JobSettings runningSettings_;
  Stages stages_;
  std::thread worker_;
  std::atomic<bool> finished_{false};
  // Raised while Stop() waits for the worker: its notifications do not wait for an answer then.
  std::atomic<bool> stopping_{false};
  // Raised with the other cancel requests, cleared when a job starts: ends the set-up's waits.
  std::atomic<bool> setUpCancel_{false};
  const plat::LParam id_;       // MSG_DONE carries it in lParam
  plat::WParam jobSerial_ = 0;  // of the job Start() began last; MSG_DONE carries it in wParam
};

}  // namespace palum
