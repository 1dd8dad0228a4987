// The upload's progress dialog: the figures a refresh shows from the progress block, where the
// dialog stands, and whole modal runs over engines whose driver stages stand in for a server.
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/notify.h"
#include "engine/notify_record.h"
#include "engine/status_codes.h"
#include "engine/shared_settings.h"
#include "platform/shell/shell.h"
#include "tests/fixtures/pump.h"
#include "ui/dialog_templates.h"

namespace palum {
namespace {

using plat::shell::Headless;
using plat::shell::LineKind;
using namespace std::chrono_literals;

// Status texts compared verbatim. kPreparing is what a fresh dialog shows; kConnectingHttp is what
// the driver finds when an HTTP job starts.
constexpr const char* kPreparing = "파일 전송 준비 중...";
constexpr const char* kConnectingHttp = "서버에 접속 중...(HTTP)";

using palum::testing::WaitFor;

// Needs only a window handle, so a driver stage can also read labels from the engine's notify
// window.
std::string LabelOf(plat::Hwnd dialog, int id) {
  return plat::GetWindowText(plat::GetDlgItem(dialog, id));
}

class ProgressDialogTest : public ::testing::Test {
 protected:
  // g_settings is global, so protocol and browser position are set afresh for each test. TearDown
  // clears notifyWindow so that no later test finds this test's dialog there.
  void SetUp() override {
    Headless().Reset();
    Headless().SetLineOutput(-1);
    g_settings.protocol.store(HTTP);
    g_settings.browserLeft.store(0);
    g_settings.browserTop.store(0);
  }
  void TearDown() override {
    Headless().SetLineOutput(2);
    Headless().Reset();
    g_settings.notifyWindow.store(0);
  }
  std::string Label(const ProgressDialog& dialog, int id) { return LabelOf(dialog.Window(), id); }
};

struct Figures {
  uint64_t total, done;
  uint32_t rate;
  // Feed turns this into a start tick that many milliseconds before now; 0 stores 0.
  uint32_t startedMsAgo;  // 0: no start tick
};

struct RefreshCase {
  const char* what;
  int32_t protocol;
  Figures figures;
  const char* bytes;
  const char* rate;
  const char* remaining;
  const char* elapsed;
  const char* percent;
  int32_t bar;
};

// Writes the figures into the block's atomics, where the next ShowProgress reads them.
void Feed(ProgressBlock& block, const Figures& f) {
  block.runTotal.store(f.total);
  block.runDone.store(f.done);
  block.rate.store(f.rate);
  block.startTick.store(f.startedMsAgo ? plat::TickCount() - f.startedMsAgo : 0);
}

TEST_F(ProgressDialogTest, ARefreshShowsTheJobsFigures) {
  // Rate is in units of 1000 bytes a second and remaining time is truncated. 5,000,000 bytes left
  // at 100 gives 50 s. 5,000,000 left at 1 gives 5000 s, shown as 01:23:20. 1 GiB left at 1000
  // gives 1073 s, shown as 00:17:53. Percent is truncated too: 1,000,000 of 6,000,000 shows 16.
  // Elapsed hours do not wrap at 24. A SOCKET dialog ignores the fed figures.
  const RefreshCase cases[] = {
      {"a quarter done", HTTP, {1000000, 250000, 0, 0},
       "250,000 / 1,000,000 Bytes", "0 Kb/Sec", "00:00:00", "00:00:00", "25 %", 25},
      {"nothing done yet", HTTP, {1000000, 0, 0, 0},
       "0 / 1,000,000 Bytes", "0 Kb/Sec", "00:00:00", "00:00:00", "100 %", 0},
      {"fifty seconds left", HTTP, {6000000, 1000000, 100, 0},
       "1,000,000 / 6,000,000 Bytes", "100 Kb/Sec", "00:00:50", "00:00:00", "16 %", 16},
      {"slow rate", FTP, {5001000, 1000, 1, 0},
       "1,000 / 5,001,000 Bytes", "1 Kb/Sec", "01:23:20", "00:00:00", "0 %", 0},
      {"sixty-one hours on one file", HTTP, {10, 5, 0, 61u * 3600 * 1000},
       "5 / 10 Bytes", "0 Kb/Sec", "00:00:00", "61:00:00", "50 %", 50},
      {"bytes done of an empty total", HTTP, {0, 10, 0, 0},
       "10 / 0 Bytes", "0 Kb/Sec", "00:00:00", "00:00:00", "100 %", 100},
      {"a job of more than 2 GiB", FTP, {3000000000u, 2999999000u, 1, 0},
       "2,999,999,000 / 3,000,000,000 Bytes", "1 Kb/Sec", "00:00:01", "00:00:00", "99 %", 99},
      {"a job of more than 4 GiB", HTTP, {6ull << 30, 5ull << 30, 1000, 0},
       "5,368,709,120 / 6,442,450,944 Bytes", "1000 Kb/Sec", "00:17:53", "00:00:00", "83 %", 83},
      {"no figures for SOCKET", SOCKET, {1000000, 250000, 5, 5000},
       "0 / 0 Bytes", "0 Kb/Sec", "00:00:00", "00:00:00", "100 %", 0},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_settings.protocol.store(c.protocol);
    ProgressDialog dialog;
    ASSERT_TRUE(dialog.Create(0));
    // A SOCKET case feeds the FTP block, whose figures its dialog does not show.
    Feed(c.protocol == HTTP ? dialog.Engine().Http().progress : dialog.Engine().Ftp().progress,
         c.figures);
    dialog.ShowProgress();
    EXPECT_EQ(Label(dialog, kBytesLabelId), c.bytes);
    EXPECT_EQ(Label(dialog, kRateLabelId), c.rate);
    EXPECT_EQ(Label(dialog, kRemainingLabelId), c.remaining);
    EXPECT_EQ(Label(dialog, kElapsedLabelId), c.elapsed);
    EXPECT_EQ(Label(dialog, kPercentLabelId), c.percent);
    EXPECT_EQ(plat::ProgressGetPos(plat::GetDlgItem(dialog.Window(), kProgressBarId)), c.bar);
    // A refresh changes only the figures, so the status keeps its first text.
    EXPECT_EQ(Label(dialog, kStatusLabelId), kPreparing);
  }
}

// Under a second left: HTTP keeps the last remaining time, FTP shows zero.
TEST_F(ProgressDialogTest, TheLastSecondKeepsTheRemainingTimeOnlyOverHttp) {
  for (int32_t protocol : {HTTP, FTP}) {
    SCOPED_TRACE(protocol);
    g_settings.protocol.store(protocol);
    ProgressDialog dialog;
    ASSERT_TRUE(dialog.Create(0));
    ProgressBlock& block =
        protocol == HTTP ? dialog.Engine().Http().progress : dialog.Engine().Ftp().progress;
    Feed(block, {6000000, 1000000, 100, 0});
    dialog.ShowProgress();
    ASSERT_EQ(Label(dialog, kRemainingLabelId), "00:00:50");
    // 500 bytes left at 100 is 5 ms, under a second.
    Feed(block, {6000000, 5999500, 100, 0});
    dialog.ShowProgress();
    EXPECT_EQ(Label(dialog, kRemainingLabelId), protocol == HTTP ? "00:00:50" : "00:00:00");
  }
}

// Counts how often a window's data changes, as a toolkit would redraw it.
struct ChangeCounter : plat::UiBackend {
  std::atomic<plat::Hwnd> watched{0};
  std::atomic<int> changes{0};
  // Counts only the watched window, so changes to other labels during a refresh are not counted.
  void WindowChanged(plat::Hwnd hwnd) override {
    if (hwnd == watched.load()) ++changes;
  }
  void Idle(uint64_t, uint32_t timeoutMs) override {
    // Sleeping at most 2 ms keeps modal loops and waits turning quickly.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 2)));
  }
  void Wake(uint64_t) override {}
  const char* Name() const override { return "counter"; }
};

// The elapsed time comes from the block's start tick, so a new file fed with a start 1 ms ago
// shows 00:00:00.
TEST_F(ProgressDialogTest, ASecondFileRestartsTheClockAndRenamesOnce) {
  ProgressDialog dialog;
  ASSERT_TRUE(dialog.Create(0));
  ChangeCounter counter;
  counter.watched = plat::GetDlgItem(dialog.Window(), kFileNameLabelId);
  plat::SetUiBackend(&counter);
  ProgressBlock& block = dialog.Engine().Http().progress;

  block.SetName("first.bin");
  Feed(block, {3000, 500, 0, 7000});
  for (int i = 0; i < 3; ++i) dialog.ShowProgress();
  EXPECT_EQ(Label(dialog, kFileNameLabelId), "first.bin");
  EXPECT_EQ(Label(dialog, kElapsedLabelId), "00:00:07");
  // Three refreshes with an unchanged name rewrite the file-name label once, so a refresh sets the
  // label only when the name differs.
  EXPECT_EQ(counter.changes.load(), 1);

  block.SetName("second.bin");
  Feed(block, {3000, 1500, 0, 1});
  for (int i = 0; i < 3; ++i) dialog.ShowProgress();
  // The counter is removed before the checks, so a failed check leaves the default backend in
  // place.
  plat::SetUiBackend(nullptr);
  EXPECT_EQ(Label(dialog, kFileNameLabelId), "second.bin");
  EXPECT_EQ(Label(dialog, kElapsedLabelId), "00:00:00");
  EXPECT_EQ(Label(dialog, kBytesLabelId), "1,500 / 3,000 Bytes");
  // The new name counts as exactly one more change.
  EXPECT_EQ(counter.changes.load(), 2);
}

// The dialog is 474 by 282. Left is browserLeft plus half of (owner width - 474), and top is
// browserTop + 50 plus half of (owner height - 282). For 800 by 600: -8 + 163 = 155 and 120 + 50 +
// 159 = 329. Without an owner both halves are 0.
TEST_F(ProgressDialogTest, TheDialogStandsBelowTheCentreOfItsOwnerAtTheBrowsersPosition) {
  g_settings.browserLeft.store(-8);
  g_settings.browserTop.store(120);
  struct Case {
    std::optional<plat::Rect> owner;
    plat::Rect expected;
  };
  const Case cases[] = {
      {plat::Rect{0, 0, 800, 600}, {155, 329, 155 + 474, 329 + 282}},
      // Halves of negative spans are cut toward zero.
      {plat::Rect{0, 0, 301, 201}, {-94, 130, -94 + 474, 130 + 282}},
      {std::nullopt, {-8, 170, -8 + 474, 170 + 282}},
  };
  for (const Case& c : cases) {
    plat::Hwnd owner = c.owner ? plat::CreateWindow(nullptr, 0, "Page", "", 0, 0, *c.owner) : 0;
    {
      ProgressDialog dialog;
      ASSERT_TRUE(dialog.Create(owner));
      EXPECT_EQ(plat::GetWindowRect(dialog.Window()), c.expected);
      // A dialog that already has a window refuses a second Create.
      EXPECT_FALSE(dialog.Create(owner));  // one dialog per job
    }
    // The owner is destroyed only after the dialog's scope has ended.
    if (owner) plat::DestroyWindow(owner);
  }
}

TEST_F(ProgressDialogTest, TheBannerShowsTheSitesAdvertisementPage) {
  const char* before = std::getenv("PALUM_SITE_HOST");
  std::string saved = before ? before : "";
  // The host is read during Create, so the variable is restored right after it, leaving the
  // environment as before.
  setenv("PALUM_SITE_HOST", "site.test:8080", 1);
  ProgressDialog dialog;
  ASSERT_TRUE(dialog.Create(0));
  if (before)
    setenv("PALUM_SITE_HOST", saved.c_str(), 1);
  else
    unsetenv("PALUM_SITE_HOST");
  plat::Hwnd banner = plat::GetDlgItem(dialog.Window(), kBannerId);
  EXPECT_EQ(plat::BrowserLocation(banner), "http://site.test:8080/ad/");
  EXPECT_EQ(plat::GetWindowText(dialog.Window()), "파일 업로드");
  EXPECT_EQ(plat::ProgressGetRange(plat::GetDlgItem(dialog.Window(), kProgressBarId)),
            (std::pair<int32_t, int32_t>{0, 100}));
}

// A whole upload: the worker starts once the dialog shows, with the dialog's entries, reports two
// files and ends; the dialog closes with 0 and its line tells each file's end.
TEST_F(ProgressDialogTest, AJobRunsInTheDialogAndItsEndClosesIt) {
  std::vector<FileEntry> ran;
  std::string statusAtStart;
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    // RunningJob holds the entries set through Files() before DoModal.
    ran = engine.RunningJob();
    statusAtStart = LabelOf(engine.NotifyWindow(), kStatusLabelId);
    ProgressBlock& block = engine.Http().progress;
    block.runTotal.store(300);
    block.rate.store(1);
    const std::pair<const char*, uint32_t> files[] = {{"a.txt", 100}, {"b.txt", 200}};
    for (auto [name, size] : files) {
      block.SetName(name);
      block.fileSize.store(size);
      block.startTick.store(plat::TickCount());
      block.fileDone.store(size);
      block.runDone.store(block.runDone.load() + size);
      // Each NotifyProgress asks the dialog for a refresh, which writes one dialog line.
      NotifyProgress();
      // One refresh per file, as when files take their time.
      WaitFor([&] { return LabelOf(engine.NotifyWindow(), kFileNameLabelId) == name; });
    }
  };
  ProgressDialog dialog(stages);
  dialog.Files() = {{"/up/a.txt", "a.txt", 100}, {"/up/b.txt", "b.txt", 200}};
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(dialog.DoModal(0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);  // started by the timer
  // The worker has been joined by the time DoModal returns.
  EXPECT_FALSE(dialog.Engine().HoldsThread());

  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].path, "/up/b.txt");
  EXPECT_EQ(statusAtStart, kConnectingHttp);
  EXPECT_EQ(Label(dialog, kFileNameLabelId), "b.txt");
  EXPECT_EQ(Label(dialog, kPercentLabelId), "100 %");
  // A line gives name, bytes, rate, remaining / elapsed, percent and status, separated by two
  // spaces.
  const std::string last =
      std::string("b.txt  300 / 300 Bytes  1 Kb/Sec  00:00:00 / 00:00:00  100 %  ") +
      kConnectingHttp;
  // Update lines come from refreshes and may vary in number, so only the end lines are compared.
  std::vector<std::pair<std::string, LineKind>> ends;
  for (const auto& shown : Headless().DialogLines())
    if (shown.kind != LineKind::Update) ends.emplace_back(shown.line, shown.kind);
  ASSERT_EQ(ends.size(), 3u);
  // At the end of the first file, 100 of the job's 300 bytes are done.
  EXPECT_EQ(ends[0].first.substr(0, 23), "a.txt  100 / 300 Bytes ");
  EXPECT_EQ(ends[0].second, LineKind::StepEnd);
  EXPECT_EQ(ends[1], (std::pair{last, LineKind::StepEnd}));
  // The closing line repeats the last step's figures.
  EXPECT_EQ(ends[2], (std::pair{last, LineKind::Closed}));
}

// The end of another job (an earlier one of this engine, or another engine's) is not this job's.
TEST_F(ProgressDialogTest, OnlyItsOwnJobsEndClosesTheDialog) {
  std::atomic<bool> openAfterForeignEnds{false};
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    plat::Hwnd dialog = engine.NotifyWindow();
    plat::PostMessage(dialog, MSG_DONE, 0, engine.Id());
    plat::PostMessage(dialog, MSG_DONE, 1, engine.Id() + 1000);
    engine.Http().progress.SetName("after");
    NotifyProgress();  // handled after both ends
    // Both posted ends must leave the dialog modal. The dialog closes with 0 only when the driver
    // returns.
    openAfterForeignEnds = WaitFor([&] { return LabelOf(dialog, kFileNameLabelId) == "after"; }) &&
                           plat::IsModalRunning(dialog);
  };
  ProgressDialog dialog(stages);
  dialog.Files() = {{"/up/a", "a", 1}};
  EXPECT_EQ(dialog.DoModal(0), 0);
  EXPECT_TRUE(openAfterForeignEnds.load());
}

// The stop button stops the worker before the dialog ends.
TEST_F(ProgressDialogTest, TheStopButtonStopsTheWorkerFirst) {
  std::atomic<bool> sawCancel{false};
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    engine.Http().BeginJob(JobSettings{}, false);  // a driver forgets earlier requests
    // WaitFor reports whether the cancel request was seen before it gave up.
    sawCancel = WaitFor([&] { return engine.Http().CancelRequested(); });
  };
  // The click is scripted before DoModal, so it comes while the driver waits.
  Headless().PushDialogClick(kProgressDialogId, 200, plat::kIdCancel);
  ProgressDialog dialog(stages);
  dialog.Files() = {{"/up/a", "a", 1}};
  // DoModal returns the pressed button's id.
  EXPECT_EQ(dialog.DoModal(0), plat::kIdCancel);
  EXPECT_TRUE(sawCancel.load());
  EXPECT_FALSE(dialog.Engine().HoldsThread());
}

// A retry's news shows in the message line as a sentence of the user's language naming the try
// and the file; any other news, and a retry text of another shape, shows as it came.
TEST_F(ProgressDialogTest, TheMessageLineTellsOfEachRetry) {
  // Only news of the form "try/total connection file name" is rewritten, with the file name taken
  // whole, spaces included. Other shapes, and text with no try count, show unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2/5 connection my file.bin", "재시도 대기 중...(2/5) my file.bin"},
      {"2/5 timeout", "2/5 timeout"},
      {"later", "later"},
  };
  std::vector<std::string> shown;
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    for (const auto& [news, line] : cases) {
      SendNotifyRecord(engine.NotifyWindow(), MSG_LOG, kLogRetry, news);
      // Each news item is sent only after the label shows the one before, so the sends never
      // overtake each other.
      WaitFor([&] { return LabelOf(engine.NotifyWindow(), kStatusLabelId) == line; });
      shown.push_back(LabelOf(engine.NotifyWindow(), kStatusLabelId));
    }
  };
  ProgressDialog dialog(stages);
  dialog.Files() = {{"/up/a", "a", 1}};
  EXPECT_EQ(dialog.DoModal(0), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{cases[0].second, cases[1].second, cases[2].second}));
}

// SOCKET moves nothing: the dialog keeps its first texts and closes at the worker's end.
TEST_F(ProgressDialogTest, ASocketJobShowsNothingAndClosesAtItsEnd) {
  g_settings.protocol.store(SOCKET);
  // With no stages there is no driver; the worker ends at once, and its end closes the dialog with
  // 0.
  ProgressDialog dialog(TransferEngine::Stages{});
  dialog.Files() = {{"/up/a", "a", 1}};
  EXPECT_EQ(dialog.DoModal(0), 0);
  EXPECT_EQ(Label(dialog, kStatusLabelId), kPreparing);
  EXPECT_EQ(Label(dialog, kBytesLabelId), "0 / 0 Bytes");
  EXPECT_EQ(Label(dialog, kPercentLabelId), "100 %");
  // The file-name label stays empty because the dialog never shows a file name.
  EXPECT_EQ(Label(dialog, kFileNameLabelId), "");
}

}  // namespace
}  // namespace palum
