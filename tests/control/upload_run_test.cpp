// An upload Run as the page sees it: Run holds the page until the progress dialog has closed, the
// user's stop ends the worker before Run returns, the page's own status and error texts go to the
// dialog while it runs, and the worker's news still reaches the page as events.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "engine/notify.h"
#include "engine/status_codes.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "support/string_utils.h"
#include "tests/ui/list_fixture.h"
#include "ui/dialog_templates.h"
#include "ui/file_list_view.h"

namespace palum::test {
namespace {

using namespace std::chrono_literals;
using plat::shell::Headless;

using palum::testing::WaitFor;

class UploadRunTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    Headless().Reset();
    Headless().SetLineOutput(-1);
    plat::MoveWindow(parent_, {0, 0, 640, 200});
    Load({{u"nWidth", u"400"}, {u"nHeight", u"90"}, {u"Mode", u"UPLOADEX"}, {u"Protocol", u"HTTP"}});
    Activate();
    FileListView::Instance().RemoveAll();
    CallByName(u"SetFile", {Text(ToWide(scratch.File("a.txt", 10)).c_str()), Text(u""), Int(0)});
  }
  void TearDown() override {
    ControlTest::TearDown();
    Headless().Reset();
    Headless().SetLineOutput(2);
  }

  palum::testing::ScratchFolder scratch;
};

// The file's outcome, told while the user interface waits for the worker, still reaches the page
// before Run returns.
TEST_F(UploadRunTest, EscapeStopsTheWorkerBeforeRunReturns) {
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> ended{false};
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    engine.Http().BeginJob(JobSettings{}, false);  // a driver forgets earlier requests
    sawCancel = WaitFor([&] { return engine.Http().CancelRequested(); });
    std::this_thread::sleep_for(50ms);  // a transfer step winding down
    NotifyLog(kLogUploadIncomplete, "%s", "a.txt");
    ended = true;
  };
  ctl->SetUploadStages(stages);
  Headless().PushDialogKey(kProgressDialogId, 200, plat::kVkEscape);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(CallByName(u"Run"), S_OK);
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(sawCancel.load());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(Headless().PendingPresses(), 0u);
  ASSERT_EQ(Ids(), std::vector<DISPID>{event::kLogout});
  EXPECT_EQ(Sink().events[0].argsLastFirst[1].lVal, kLogUploadIncomplete);
  PumpPending();
  EXPECT_EQ(Sink().events.size(), 1u);
}

// The page keeps running inside the dialog's loop: its SetLogout sets the dialog's status line and
// its SetErrout opens an error box on the dialog; neither becomes an event. The worker's own
// status still reaches the page, its progress does not.
TEST_F(UploadRunTest, ThePagesTextsGoToTheDialogWhileTheUploadRuns) {
  std::atomic<bool> pageDone{false};
  plat::Hwnd dialog = 0;
  std::string statusAfterLogout;
  plat::FunctionHandler page([&](plat::Hwnd hwnd, uint32_t message, plat::WParam, plat::LParam) {
    if (message != plat::kWmTimer) return plat::LResult{0};
    plat::KillTimer(hwnd, 1);
    dialog = g_settings.notifyWindow.load();
    EXPECT_EQ(CallByName(u"SetLogout", {Int(0), Text(u"abc")}), S_OK);
    statusAfterLogout = plat::GetWindowText(plat::GetDlgItem(dialog, kStatusLabelId));
    EXPECT_EQ(CallByName(u"SetErrout", {Int(1), Text(u"abc")}), S_OK);
    pageDone = true;
    return plat::LResult{0};
  });
  plat::Hwnd pageWindow = plat::CreateWindow(&page, parent_, "Script");
  plat::SetTimer(pageWindow, 1, 150);  // once the worker runs
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine&) {
    NotifyLog(kLogUploadBegins, "%s", "a.txt");
    NotifyProgress();
    WaitFor([&] { return pageDone.load(); });
  };
  ctl->SetUploadStages(stages);
  EXPECT_EQ(CallByName(u"Run"), S_OK);
  plat::DestroyWindow(pageWindow);

  EXPECT_EQ(statusAfterLogout, "abc");
  auto boxes = Headless().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].request.owner, dialog);
  EXPECT_EQ(boxes[0].request.text, "abc");
  EXPECT_EQ(boxes[0].request.caption, "Palum");
  EXPECT_EQ(boxes[0].Icon(), plat::shell::kMbIconError);
  PumpPending();
  ASSERT_EQ(Ids(), std::vector<DISPID>{event::kLogout});
  EXPECT_EQ(Sink().events[0].argsLastFirst[1].lVal, kLogUploadBegins);

  // The dialog has gone: the page's texts reach nobody.
  EXPECT_EQ(CallByName(u"SetLogout", {Int(0), Text(u"late")}), S_OK);
  EXPECT_EQ(CallByName(u"SetErrout", {Int(1), Text(u"late")}), S_OK);
  PumpPending();
  EXPECT_EQ(Sink().events.size(), 1u);
  EXPECT_EQ(Headless().MessageBoxes().size(), 1u);
}

}  // namespace
}  // namespace palum::test
