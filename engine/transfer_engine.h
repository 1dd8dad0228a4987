// One transfer job and the worker thread that runs it: start, cancel-and-wait, and the worker's
// top-level procedure (session set-up, the protocol's driver, the end-of-job messages).
// Leans on std::thread and the window layer for its messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "engine/file_entry.h"
#include "engine/ftp_session.h"
#include "engine/http_transfer.h"
#include "engine/progress_block.h"
#include "platform/window/window.h"

namespace palum {

class TransferEngine {
 public:
  // The worker's stages. Each one runs on the worker thread and may be empty.
  struct Stages {
    std::function<void(TransferEngine&)> setUp;       // fetches the session settings
    std::function<void(TransferEngine&)> httpDriver;
    std::function<void(TransferEngine&)> ftpDriver;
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
  // A window of this job handles MSG_DONE: Stop(), unless the message tells the end of an earlier
  // job of this engine. Start() stopped that job already, and its end message may still wait in
  // the queue when the next job begins (Cancel then Run, or two Runs); stopping then would cancel
  // the job that runs now.
  void StopOnDone(plat::WParam wParam, plat::LParam lParam);
  // True from Start() until Stop() has released the finished thread.
  bool HoldsThread() const { return worker_.joinable(); }

  // The entries of the next job (user-interface thread).
  std::vector<FileEntry>& Job() { return job_; }
  // The entries the running worker transfers (worker thread).
  const std::vector<FileEntry>& RunningJob() const { return runningJob_; }

  plat::Hwnd NotifyWindow() const { return notifyWindow_.load(); }
  FtpSession& Ftp() { return ftp_; }
  HttpTransfer& Http() { return http_; }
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
  Stages stages_;
  std::thread worker_;
  std::atomic<bool> finished_{false};
  plat::WParam jobSerial_ = 0;  // of the job Start() began last; MSG_DONE carries it in wParam
};

}  // namespace palum
