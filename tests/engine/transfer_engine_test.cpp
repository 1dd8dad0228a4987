// The worker thread and the notifications it sends: what reaches the control window, in which
// order, and that Stop() ends a worker without the user-interface thread pumping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/control_window.h"
#include "engine/notify.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "engine/transfer_engine.h"
#include "platform/window/window.h"
#include "tests/fixtures/notify_recorder.h"
#include "tests/fixtures/pump.h"

namespace palum {
namespace {

using testing::Event;
using testing::NotifyRecorder;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetControlWindow(control.window());
    g_settings.notifyWindow.store(0);
    g_settings.protocol.store(SOCKET);
  }
  void TearDown() override {
    SetControlWindow(0);
    g_settings.notifyWindow.store(0);
  }
  NotifyRecorder control{NotifyRecorder::Role::kOtherWindow};
};

TEST_F(EngineTest, NotifyFunctionsFormatIntoOneRecordEach) {
  NotifyLog(kLogUploadBegins, "%s", "a.txt");
  NotifyError(kErrFileOpen, "(%d)", 13);
  NotifyError(kErrNoFiles);
  NotifyLogText("plain %u", 7u);
  NotifyErrorText("%s/%s", "x", "y");
  std::string longText(3000, 'k');
  NotifyErrorText("%s", longText.c_str());

  ASSERT_EQ(control.messages.size(), 6u);
  EXPECT_EQ(control.messages[0].message, MSG_LOG);
  EXPECT_EQ(control.messages[0].code, kLogUploadBegins);
  EXPECT_EQ(control.messages[0].text, "a.txt");
  EXPECT_EQ(control.messages[1].message, MSG_ERROR);
  EXPECT_EQ(control.messages[1].text, "(13)");
  EXPECT_EQ(control.messages[2].text, "");
  EXPECT_EQ(control.messages[3].code, 0);
  EXPECT_EQ(control.messages[3].text, "plain 7");
  EXPECT_EQ(control.messages[4].text, "x/y");
  EXPECT_EQ(control.messages[5].text, std::string(1023, 'k'));  // 1024 bytes with the terminator
}

// Nothing sent or posted to a dead control window reaches any window: not a window made after it,
// not the next control window, and not the dead one's handler when it died with them queued.
TEST_F(EngineTest, NotificationsToADeadWindowAreDropped) {
  plat::Hwnd gone = plat::CreateWindow(nullptr);
  plat::DestroyWindow(gone);
  NotifyRecorder later{NotifyRecorder::Role::kOtherWindow};
  SetControlWindow(gone);
  NotifyLog(kLogDownloadBegins, "x");
  NotifyProgress();
  std::thread([] {
    NotifyError(kErrNoFiles);
    NotifyProgress();
  }).join();

  // Queued while alive (the worker's send times out: this thread is not pumping), then destroyed.
  NotifyRecorder dying{NotifyRecorder::Role::kOtherWindow};
  SetControlWindow(dying.window());
  std::thread([] {
    NotifyLog(kLogDownloadEnded, "queued");
    NotifyProgress();
  }).join();
  plat::DestroyWindow(dying.window());

  SetControlWindow(control.window());
  ASSERT_TRUE(testing::PumpQueued());
  EXPECT_TRUE(control.messages.empty());
  EXPECT_TRUE(later.messages.empty());
  EXPECT_TRUE(dying.messages.empty());
}

TEST_F(EngineTest, ProgressGoesToTheNotificationWindowWhileItLives) {
  NotifyRecorder dialog{NotifyRecorder::Role::kOtherWindow};
  g_settings.notifyWindow.store(dialog.window());
  NotifyProgress();
  ASSERT_TRUE(testing::PumpUntil([&] { return dialog.Count(MSG_PROGRESS) == 1; }));
  EXPECT_EQ(control.Count(MSG_PROGRESS), 0u);

  plat::DestroyWindow(dialog.window());
  NotifyProgress();
  EXPECT_TRUE(testing::PumpUntil([&] { return control.Count(MSG_PROGRESS) == 1; }));
}

// A worker whose notification is not taken in time goes on; the record still arrives intact when
// the user-interface thread pumps afterwards.
TEST_F(EngineTest, WorkerNotificationOutlivesTheSendersTimeOut) {
  std::atomic<bool> returned{false};
  std::string text(900, 'z');
  text += "end";
  std::thread worker([&] {
    NotifyLog(kLogDownloadEnded, "%s", text.c_str());
    returned.store(true);
  });
  // Not pumping here: only the time-out lets the worker go on.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  worker.join();
  ASSERT_TRUE(returned.load());
  EXPECT_TRUE(control.messages.empty());

  ASSERT_TRUE(testing::PumpUntil([&] { return !control.messages.empty(); }));
  EXPECT_EQ(control.messages[0].code, kLogDownloadEnded);
  EXPECT_EQ(control.messages[0].text, text);
}

struct WorkerCase {
  const char* name;
  int32_t protocol;
  size_t files;
  std::vector<Event> expected;  // what the control window sees, in order
};

class WorkerOutcome : public EngineTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(WorkerOutcome, EndsWithDoneOnBothWindows) {
  const WorkerCase& c = GetParam();
  g_settings.protocol.store(c.protocol);
  TransferEngine engine;
  for (size_t i = 0; i < c.files; ++i) engine.Job().push_back({"http://h/f", "f", 1});
  engine.AttachWindow(control.window());
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(testing::PumpUntil([&] { return control.Count(MSG_DONE) == 2; }));
  EXPECT_TRUE(engine.HoldsThread());  // until someone stops it

  EXPECT_EQ(control.messages, c.expected);
  engine.Stop();
  EXPECT_FALSE(engine.HoldsThread());
  engine.Stop();  // a second stop finds no thread
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, WorkerOutcome,
    ::testing::Values(
        WorkerCase{"Socket", SOCKET, 2, {{MSG_DONE, 0, ""}, {MSG_DONE, 0, ""}}},
        WorkerCase{"NoFiles", SOCKET, 0,
                   {{MSG_ERROR, kErrNoFiles, ""}, {MSG_DONE, 0, ""}, {MSG_DONE, 0, ""}}},
        WorkerCase{"NoProtocol", 0, 1,
                   {{MSG_ERROR, kErrProtocol, "0"}, {MSG_DONE, 0, ""}, {MSG_DONE, 0, ""}}},
        WorkerCase{"UnknownProtocol", 999, 1,
                   {{MSG_ERROR, kErrProtocol, "999"}, {MSG_DONE, 0, ""}, {MSG_DONE, 0, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, StopEndsAWorkerThatChecksTheCancelRequests) {
  std::atomic<bool> running{false};
  TransferEngine::Stages stages;
  stages.ftpDriver = [&](TransferEngine& engine) {
    engine.Ftp().cancel.store(false);  // a driver clears earlier requests when it begins
    engine.Http().BeginJob(JobSettings{}, false);  // a driver forgets earlier requests
    running.store(true);
    // Notifying while Stop() waits: the sends time out instead of waiting for a pump.
    while (!engine.Ftp().cancel.load() || !engine.Http().CancelRequested())
      NotifyLog(kLogDownloadBegins, "tick");
  };
  g_settings.protocol.store(FTP);
  TransferEngine engine(stages);
  engine.Job().push_back({"/remote", "f", 1});
  engine.AttachWindow(control.window());
  ASSERT_TRUE(engine.Start());
  while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  engine.Stop();
  EXPECT_FALSE(engine.HoldsThread());
  EXPECT_TRUE(testing::PumpUntil([&] { return control.Count(MSG_DONE) == 2; }));
  EXPECT_GE(control.Count(MSG_LOG), 1u);
}

// Cancel then Run, or two Runs: the first job's end may still wait in the control window's queue
// when the next job begins, and handling it must not stop the job that runs now.
TEST_F(EngineTest, TheEndOfAnEarlierJobDoesNotStopTheNextOne) {
  std::atomic<int> jobs{0};
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    engine.Http().BeginJob(JobSettings{}, false);  // a driver forgets earlier requests
    if (jobs.fetch_add(1) == 0) return;  // the first job ends at once
    while (!release.load()) {
      if (engine.Http().CancelRequested()) {
        cancelled.store(true);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  g_settings.protocol.store(HTTP);
  TransferEngine engine(stages);
  int dones = 0;
  plat::FunctionHandler control([&](plat::Hwnd, uint32_t message, plat::WParam wParam,
                                    plat::LParam lParam) {
    if (message == MSG_DONE) {
      ++dones;
      engine.StopOnDone(wParam, lParam);
    }
    return plat::LResult{0};
  });
  plat::Hwnd controlWindow = plat::CreateWindow(&control);
  SetControlWindow(controlWindow);
  engine.Job().push_back({"http://h/f", "f", 1});
  engine.AttachWindow(controlWindow);
  ASSERT_TRUE(engine.Start());
  plat::Msg msg;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!plat::PeekMessage(&msg, controlWindow, MSG_DONE, MSG_DONE, plat::kPmNoRemove) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ASSERT_TRUE(engine.Start());  // the second job, with the first one's ends still queued
  while (jobs.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::PumpPending();
  EXPECT_EQ(dones, 2);
  EXPECT_TRUE(engine.HoldsThread());
  EXPECT_FALSE(cancelled.load());

  release.store(true);  // the second job ends, and its own end stops the engine
  EXPECT_TRUE(testing::PumpUntil([&] { return !engine.HoldsThread(); }));
  EXPECT_EQ(dones, 4);
  EXPECT_FALSE(cancelled.load());
  plat::DestroyWindow(controlWindow);
}

// Two download controls on a page: each engine's window hands MSG_DONE to its own engine, and the
// control window (the first control's) sees both ends. One engine's end must neither stop the
// other's job nor leave its own thread held.
TEST_F(EngineTest, AnEnginesEndStopsOnlyThatEngine) {
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  TransferEngine::Stages waits;
  waits.httpDriver = [&](TransferEngine& engine) {
    engine.Http().BeginJob(JobSettings{}, false);  // a driver forgets earlier requests
    while (!release.load()) {
      if (engine.Http().CancelRequested()) {
        cancelled.store(true);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  g_settings.protocol.store(HTTP);
  TransferEngine first(waits);
  TransferEngine second;  // ends at once
  auto stopsOnDone = [](TransferEngine& engine) {
    return [&engine](plat::Hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
      if (message == MSG_DONE) engine.StopOnDone(wParam, lParam);
      return plat::LResult{0};
    };
  };
  plat::FunctionHandler firstHandler(stopsOnDone(first));
  plat::FunctionHandler secondHandler(stopsOnDone(second));
  plat::Hwnd firstWindow = plat::CreateWindow(&firstHandler);
  plat::Hwnd secondWindow = plat::CreateWindow(&secondHandler);
  SetControlWindow(firstWindow);
  first.Job().push_back({"http://h/big", "big", 1});
  second.Job().push_back({"http://h/small", "small", 1});
  first.AttachWindow(firstWindow);
  ASSERT_TRUE(first.Start());
  second.AttachWindow(secondWindow);
  ASSERT_TRUE(second.Start());

  EXPECT_TRUE(testing::PumpUntil([&] { return !second.HoldsThread(); }));
  testing::PumpUntil([] { return true; });
  EXPECT_TRUE(first.HoldsThread());
  EXPECT_FALSE(cancelled.load());

  release.store(true);
  EXPECT_TRUE(testing::PumpUntil([&] { return !first.HoldsThread(); }));
  EXPECT_FALSE(cancelled.load());
  plat::DestroyWindow(firstWindow);
  plat::DestroyWindow(secondWindow);
}

// Progress goes to the window of the job's own engine, even after another engine attached its
// window: with two controls on a page, each shows only its own job.
TEST_F(EngineTest, ProgressReachesTheWindowOfItsOwnEngine) {
  TransferEngine::Stages ticks;
  ticks.httpDriver = [](TransferEngine&) { NotifyProgress(); };
  g_settings.protocol.store(HTTP);
  NotifyRecorder mine{NotifyRecorder::Role::kOtherWindow};
  NotifyRecorder other{NotifyRecorder::Role::kOtherWindow};
  TransferEngine engine(ticks);
  TransferEngine later(ticks);
  engine.Job().push_back({"http://h/a", "a", 1});
  engine.AttachWindow(mine.window());
  later.AttachWindow(other.window());
  ASSERT_TRUE(engine.Start());
  EXPECT_TRUE(testing::PumpUntil([&] { return mine.Count(MSG_DONE) == 1; }));
  engine.Stop();
  EXPECT_EQ(mine.Count(MSG_PROGRESS), 1u);
  EXPECT_EQ(other.Count(MSG_PROGRESS), 0u);
}

TEST_F(EngineTest, EntriesAddedWhileAJobRunsWaitForTheNextJob) {
  std::atomic<bool> release{false};
  std::atomic<size_t> transferred{0};
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    transferred.store(engine.RunningJob().size());
  };
  g_settings.protocol.store(HTTP);
  TransferEngine engine(stages);
  engine.Job().push_back({"http://h/1", "1", 1});
  engine.AttachWindow(control.window());
  ASSERT_TRUE(engine.Start());
  for (int i = 0; i < 100; ++i) engine.Job().push_back({"http://h/n", "n", 1});
  release.store(true);
  ASSERT_TRUE(testing::PumpUntil([&] { return control.Count(MSG_DONE) == 2; }));
  engine.Stop();
  EXPECT_EQ(transferred.load(), 1u);
  EXPECT_EQ(engine.Job().size(), 101u);
}

// The page may change the settings' texts while a job runs (SetUploadUrl, strSavePath): the worker
// reads what they were when the job started, and never a text half written.
TEST_F(EngineTest, AJobReadsTheSettingsTextsAsTheyWereWhenItStarted) {
  std::atomic<bool> release{false};
  std::atomic<int> reads{0};
  std::atomic<int> changed{0};
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    while (!release.load()) {
      std::string url = engine.RunningSettings().uploadUrl;
      std::string folder = engine.RunningSettings().savePath;
      std::string server = engine.RunningSettings().server;
      if (url != "http://h/up" || folder != "/save" || server != "ftp.h") changed.fetch_add(1);
      reads.fetch_add(1);
    }
  };
  g_settings.protocol.store(HTTP);
  g_settings.uploadUrl.Set("http://h/up");
  g_settings.savePath.Set("/save");
  g_settings.server.Set("ftp.h");
  TransferEngine engine(stages);
  engine.Job().push_back({"http://h/f", "f", 1});
  engine.AttachWindow(control.window());
  ASSERT_TRUE(engine.Start());
  for (int i = 0; i < 2000 || reads.load() < 100; ++i) {
    std::string n = std::to_string(i);
    g_settings.uploadUrl.Set("http://other/" + n);
    g_settings.savePath.Set("/elsewhere/" + n);
    g_settings.server.Set("ftp." + n);
  }
  release.store(true);
  ASSERT_TRUE(testing::PumpUntil([&] { return control.Count(MSG_DONE) == 2; }));
  engine.Stop();
  EXPECT_EQ(changed.load(), 0);
}

TEST_F(EngineTest, AttachWindowMirrorsTheWindowAndResetsTheHttpTotal) {
  TransferEngine engine;
  engine.Http().progress.runDone.store(55);
  engine.AttachWindow(control.window());
  EXPECT_EQ(engine.NotifyWindow(), control.window());
  EXPECT_EQ(g_settings.notifyWindow.load(), control.window());
  EXPECT_EQ(engine.Http().progress.runDone.load(), 0u);
}

}  // namespace
}  // namespace palum
