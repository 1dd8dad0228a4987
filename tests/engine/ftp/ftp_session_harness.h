// What the FTP session tests share: a test fixture with a pyftpdlib server, a local scratch folder
// and the control window's recorder, which runs each session call on a worker thread (as the
// engine does) while the test thread pumps messages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ftp_session.h"
#include "engine/shared_settings.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/notify_events.h"
#include "tests/fixtures/notify_recorder.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum {

inline std::ostream& operator<<(std::ostream& out, FtpResult result) {
  static const char* const kNames[] = {"kDone",       "kCancelled",    "kRefused", "kResumeRefused",
                                       "kIncomplete", "kNotConnected", "kFailed"};
  return out << "FtpResult::" << kNames[static_cast<int>(result)];
}

}  // namespace palum

namespace palum::ftptest {

using palum::testing::Err;
using palum::testing::Event;
using palum::testing::Log;
using palum::testing::NotifyRecorder;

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

  FtpResult Upload(FtpSession& session, const std::string& name, uint64_t size,
                   const std::function<void()>& watch = {}) {
    return recorder.RunOnWorker(
        [&] {
          session.BeginJob(JobSettings::Take());  // each call as a job that starts now
          session.progress.SetName(name);
          return session.Upload(name.c_str(), Local(name).c_str(), false, size);
        },
        watch);
  }
  FtpResult Download(FtpSession& session, const std::string& name, uint64_t size,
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
  NotifyRecorder recorder;
  ::palum::testing::ScratchDir scratch_{"palum-ftp-local"};
  const std::string local_ = scratch_.Dir();
};

}  // namespace palum::ftptest
