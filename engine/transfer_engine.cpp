// The worker thread of a transfer job: created per Start(), stopped by raising the cancel requests
// every 10 ms until it has ended. Leans on std::thread; the priority is raised where allowed.
#include "engine/transfer_engine.h"

#include <chrono>
#include <random>
#include <system_error>

#include "engine/control_window.h"
#include "engine/notify.h"
#include "engine/notify_record.h"
#include "engine/retry_policy.h"
#include "engine/session_settings.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "platform/window/thread_priority.h"
#include "support/file_utils.h"

namespace palum {

namespace {

// How often Stop() looks whether the worker has ended, raising the cancel requests again each time.
constexpr auto kStopPollInterval = std::chrono::milliseconds(10);

// Engine ids and job numbers are never reused in the process, so the end of one job is never
// taken for another's, even when an engine takes a freed engine's address.
std::atomic<plat::LParam> g_lastEngine{0};
std::atomic<plat::WParam> g_lastJob{0};

}  // namespace

TransferEngine::Stages TransferEngine::DefaultStages() {
  Stages stages;
  stages.setUp = [](TransferEngine& engine) { engine.FetchSessionSettings(); };
  stages.httpDriver = [](TransferEngine& engine) { engine.RunHttpDriver(); };
  stages.ftpDriver = [](TransferEngine& engine) { engine.RunFtpDriver(); };
  stages.freeSpace = [](const std::string& folder) -> std::optional<uint64_t> {
    uint64_t bytes = 0;
    if (!DriveFreeBytes(folder.c_str(), &bytes)) return std::nullopt;
    return bytes;
  };
  return stages;
}

TransferEngine::TransferEngine() : TransferEngine(DefaultStages()) {}

TransferEngine::TransferEngine(Stages stages)
    : stages_(std::move(stages)), id_(g_lastEngine.fetch_add(1) + 1) {}

TransferEngine::~TransferEngine() { Stop(); }

void TransferEngine::AttachWindow(plat::Hwnd window) {
  notifyWindow_.store(window);
  g_settings.notifyWindow.store(window);
  http_.progress.runDone.store(0);
}

bool TransferEngine::Start() {
  if (worker_.joinable()) Stop();
  // The worker keeps its own copies, so the page may go on adding entries and changing settings
  // while it runs.
  runningJob_ = job_;
  runningSettings_ = JobSettings::Take();
  http_.BeginJob(runningSettings_, false);
  finished_.store(false);
  setUpCancel_.store(false);
  plat::WParam job = g_lastJob.fetch_add(1) + 1;
  try {
    worker_ = std::thread([this, job] {
      try {
        // The worker moves data while the page waits for it; without the privilege to run
        // ahead of the user-interface thread it simply runs as it is.
        plat::RaiseCurrentThreadPriority();
        Work(job);
      } catch (...) {
        // Nothing may leave a thread's entry; the end-of-job messages are already out or lost.
      }
      finished_.store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  jobSerial_ = job;
  return true;
}

void TransferEngine::RaiseCancel() {
  ftp_.cancel.store(true);
  http_.RequestCancel();
  setUpCancel_.store(true);
}

void TransferEngine::Stop() {
  stopping_.store(true);
  RaiseCancel();
  while (worker_.joinable()) {
    if (finished_.load()) {
      worker_.join();
      break;
    }
    std::this_thread::sleep_for(kStopPollInterval);
    RaiseCancel();
  }
  stopping_.store(false);
}

bool TransferEngine::StopOnDone(plat::WParam wParam, plat::LParam lParam) {
  if (lParam != id_ || wParam != jobSerial_) return false;
  Stop();
  return true;
}

bool TransferEngine::FetchSessionSettings() {
  return palum::FetchSessionSettings(runningSettings_, &setUpCancel_);
}

std::optional<uint64_t> TransferEngine::FreeSpace(const std::string& folder) const {
  if (!stages_.freeSpace) return std::nullopt;
  return stages_.freeSpace(folder);
}

const ProgressBlock& TransferEngine::ProgressOf(int32_t protocol) const {
  return protocol == HTTP ? http_.progress : ftp_.progress;
}

void TransferEngine::Work(plat::WParam job) {
  SetJobNotifyWindow(notifyWindow_.load());
  SetJobStopping(&stopping_);
  if (stages_.setUp) stages_.setUp(*this);

  if (runningJob_.empty()) {
    NotifyError(kErrNoFiles);
  } else {
    int32_t protocol = runningSettings_.protocol;
    switch (protocol) {
      case HTTP:
        if (stages_.httpDriver) stages_.httpDriver(*this);
        break;
      case FTP:
        if (stages_.ftpDriver) stages_.ftpDriver(*this);
        break;
      case SOCKET:
        break;
      default:
        NotifyError(kErrProtocol, "%d", protocol);
        break;
    }
  }

  // The job's number and engine go with its end, so a window can tell whose end it is. The end
  // goes to this engine's own window: the shared record names the window of whichever engine
  // attached last.
  plat::Hwnd notifyWindow = notifyWindow_.load();
  if (plat::IsWindow(notifyWindow)) plat::PostMessage(notifyWindow, MSG_DONE, job, id_);
  plat::Hwnd controlWindow = ControlWindow();
  if (plat::IsWindow(controlWindow)) plat::PostMessage(controlWindow, MSG_DONE, job, id_);
}

bool TransferEngine::PrepareRetry(const std::string& cause, uint32_t& retry, ProgressBlock& progress,
                                  const std::function<bool(uint32_t)>& wait) {
  const JobSettings& settings = runningSettings_;
  if (cause.empty() || retry >= settings.retryCount) return false;
  ++retry;
  NotifyLog(kLogRetry, "%u/%u %s %s", retry, settings.retryCount, cause.c_str(),
            progress.Name().c_str());
  // The next try counts the bytes already on the other side again.
  progress.runDone -= progress.fileDone.exchange(0);
  NotifyProgress();
  static thread_local std::minstd_rand jitter{std::random_device{}()};
  return wait(RetryWaitMs(retry, settings.retryWaitMs, static_cast<uint32_t>(jitter())));
}

}  // namespace palum
