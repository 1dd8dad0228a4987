// What the FTP session tests share: a control window on the test thread that records the status
// and error records and counts progress ticks, a runner that moves a session call onto a worker
// thread (as the engine does) while the test thread pumps messages, and a test fixture with a
// pyftpdlib server and a local scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/control_window.h"
#include "engine/ftp_session.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "platform/window/window.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/notify_events.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum::ftptest {

using palum::testing::Err;
using palum::testing::Event;
using palum::testing::Log;

class ControlWindowRecorder {
 public:
  ControlWindowRecorder()
      : handler_([this](plat::Hwnd, uint32_t message, plat::WParam, plat::LParam lParam) {
          if ((message == MSG_LOG || message == MSG_ERROR) && lParam) {
            auto* record = reinterpret_cast<const NotifyRecord*>(lParam);
            events.push_back({message, record->code, record->text});
          } else if (message == MSG_PROGRESS) {
            ++progressTicks;
          }
          return plat::LResult{0};
        }) {
    window_ = plat::CreateWindow(&handler_, 0, "PalumControl");
    SetControlWindow(window_);
    g_settings.notifyWindow = window_;
  }
  ~ControlWindowRecorder() {
    SetControlWindow(0);
    g_settings.notifyWindow = 0;
    plat::DestroyWindow(window_);
  }

  void Pump() { palum::testing::PumpPending(); }

  // Runs work on its own thread; meanwhile this thread handles the records it sends and calls
  // watch (if given) between waits. Returns work's result.
  template <class Work>
  auto RunOnWorker(Work work, const std::function<void()>& watch = {}) {
    decltype(work()) result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = work();
      done = true;
    });
    while (!done.load()) {
      Pump();
      if (watch) watch();
      plat::WaitMessage(2);
    }
    worker.join();
    Pump();
    return result;
  }

  void Clear() {
    events.clear();
    progressTicks = 0;
  }

  std::vector<Event> events;
  int progressTicks = 0;

 private:
  plat::FunctionHandler handler_;
  plat::Hwnd window_ = 0;
};

// This executable's loopback addresses: .21 is vsftpd's, .22 a pyftpdlib on port 21, .23 the rest.
inline constexpr const char* kAddress = "127.0.0.23";
inline constexpr const char* kPort21Address = "127.0.0.22";

inline void ResetSettings() {
  g_settings.passive = true;
  g_settings.upCeiling = 0;
  g_settings.downCeiling = 0;
  g_settings.recover = false;
}

inline bool Contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

class FtpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
  }
  void TearDown() override {
    ResetSettings();
  }

  std::string Local(const std::string& name) const { return local_ + "/" + name; }

  // Open and Connect as the driver does, on the calling thread.
  // The session takes the shared settings as a job would when it starts.
  bool Connect(FtpSession& session, const ::ftptest::PyFtpServer& on) {
    session.BeginJob(JobSettings::Take());
    session.Open("Palum 1.0 Beta", 0, 0);
    session.cancel = false;
    return session.Connect(on.address().c_str(), ::ftptest::PyFtpServer::kUser,
                           ::ftptest::PyFtpServer::kPassword, on.port());
  }
  bool Connect(FtpSession& session) { return Connect(session, server); }

  void StartRun(FtpSession& session, uint32_t total) {
    session.progress.runTotal = total;
    session.progress.runDone = 0;
    session.progress.fileSize = 0;
    session.progress.fileDone = 0;
    session.cancel = false;
  }

  int32_t Upload(FtpSession& session, const std::string& name, uint64_t size,
                 const std::function<void()>& watch = {}) {
    return recorder.RunOnWorker(
        [&] {
          session.BeginJob(JobSettings::Take());  // each call as a job that starts now
          session.progress.SetName(name);
          return session.Upload(name.c_str(), Local(name).c_str(), false, size);
        },
        watch);
  }
  int32_t Download(FtpSession& session, const std::string& name, uint64_t size,
                   const std::function<void()>& watch = {}) {
    return recorder.RunOnWorker(
        [&] {
          session.BeginJob(JobSettings::Take());
          session.progress.SetName(name);
          return session.Download(name.c_str(), Local(name).c_str(), size, false);
        },
        watch);
  }

  ::ftptest::PyFtpServer server{kAddress};
  ControlWindowRecorder recorder;
  ::palum::testing::ScratchDir scratch_{"palum-ftp-local"};
  const std::string local_ = scratch_.Dir();
};

}  // namespace palum::ftptest
