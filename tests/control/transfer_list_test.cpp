// Tests of the upload transfer list: the count and size limits with their messages and Refresh,
// the open-file dialog, the drop add and its stop rule, removals, the Delete key and the totals.
#include "control/transfer_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/control_window.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "tests/fixtures/notify_recorder.h"
#include "tests/fixtures/pump.h"
#include "tests/ui/list_fixture.h"
#include "ui/file_drop_target.h"

namespace palum {
namespace {

using plat::shell::DropData;
using plat::shell::Headless;

using testing::NotifyRecorder;

// Each test gets a reset headless shell and a registered control window, so error notifications
// reach the recorder. The view is created 400 by 90 inside the host rectangle.
class TransferListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless().Reset();
    SetControlWindow(windows.control);
    ASSERT_TRUE(view.Create(windows.control, windows.hostRect, 400, 90));
  }
  void TearDown() override {
    // The limits live in g_settings and outlast the test, so they are zeroed here.
    g_settings.countLimit.store(0);
    g_settings.sizeLimit.store(0);
    SetControlWindow(0);
    Headless().Reset();
  }
  // A zero leaves that limit off, as the cases with Limit(0, …) and Limit(…, 0) show.
  void Limit(uint32_t count, uint32_t size) {
    g_settings.countLimit.store(count);
    g_settings.sizeLimit.store(size);
  }
  // Fills the list with files of the given sizes, bypassing the limits.
  void Fill(std::initializer_list<uint64_t> sizes) {
    for (uint64_t size : sizes)
      ASSERT_GE(view.AddRow(scratch.File("fill" + std::to_string(filled++), size).c_str()), 0);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const FileEntry& entry : view.JobEntries()) names.push_back(entry.name);
    return names;
  }
  // Only MSG_ERROR notifications are kept; each must carry code 0, and its text is compared as
  // UTF-8.
  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> texts;
    for (const testing::Event& e : recorder.events) {
      if (e.message != MSG_ERROR) continue;
      EXPECT_EQ(e.code, 0);
      texts.push_back(plat::text::ToUtf8(e.text));
    }
    return texts;
  }

  testing::ScratchFolder scratch;
  NotifyRecorder recorder{NotifyRecorder::Role::kHandlerOnly};
  testing::ControlWindows windows{&recorder};
  FileListView view;
  int refreshes = 0;
  // The callback counts every Refresh the list raises, so tests can check how many a call
  // produced.
  TransferList list{view, [this] { ++refreshes; }};
  // Shared by Fill and the size cases, so every scratch file has a fresh name.
  int filled = 0;
};

TEST_F(TransferListTest, CountLimitRefusesWithItsMessageAndRefresh) {
  Limit(2, 0);
  Fill({1, 1});
  // Two rows already meet the count limit of 2: the third is refused with one message and one
  // Refresh, and the count stays 2.
  EXPECT_EQ(list.AddLocalFile(scratch.File("third", 1).c_str()), AddOutcome::RefusedByCount);
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"2 개 이상 파일을 추가할 수 없습니다."});
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(list.TotalFileCount(), 2);
}

TEST_F(TransferListTest, SizeLimitKeepsTheTotalStrictlyBelowIt) {
  struct Case {
    uint32_t limit;
    uint64_t listed, size;
    bool added;
    const char* message;
  } cases[] = {
      {100, 60, 40, false, "전체 크기가 100 Bytes 를 초과하였습니다."},
      {100, 60, 39, true, nullptr},
      {1000, 0, 1000, false, "전체 크기가 1,000 Bytes 를 초과하였습니다."},
      {1000, 0, 999, true, nullptr},
      // No limit reached by wrapping: 3 GiB listed plus 2 GiB is past any 32-bit limit.
      {0xFFFFFFFFu, 3ull << 30, 2ull << 30, false, "전체 크기가 4,294,967,295 Bytes 를 초과하였습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.listed) + " + " + std::to_string(c.size));
    // Each case starts from an empty list, with no recorded notifications and no Refresh counts.
    list.DeleteAll();
    recorder.Clear();
    refreshes = 0;
    Limit(0, c.limit);
    if (c.listed) Fill({c.listed});
    AddOutcome outcome = list.AddLocalFile(scratch.File("new" + std::to_string(filled++), c.size).c_str());
    EXPECT_EQ(outcome, c.added ? AddOutcome::Added : AddOutcome::RefusedBySize);
    EXPECT_EQ(ErrorTexts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    // A Refresh comes only with a refusal; an accepted file raises none.
    EXPECT_EQ(refreshes, c.added ? 0 : 1);
  }
}

TEST_F(TransferListTest, ListRefusalsAreSilent) {
  std::string listed = scratch.File("listed", 5);
  ASSERT_EQ(list.AddLocalFile(listed.c_str()), AddOutcome::Added);
  // Missing paths, empty files, folders and already-listed paths are refused by the list itself,
  // with no message and no Refresh.
  for (const std::string& path : {scratch.Root() + "/missing", scratch.File("empty", 0),
                                  scratch.Folder("folder"), listed})
    EXPECT_EQ(list.AddLocalFile(path.c_str()), AddOutcome::RefusedByList) << path;
  EXPECT_EQ(recorder.Count(MSG_ERROR), 0u);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(list.TotalFileCount(), 1);
}

// Without a created view, the list refuses before any limit is checked, even with a count limit of
// 1, and both totals answer -1.
TEST(TransferListNoList, RefusesWithoutALimitMessageAndAnswersMinusOne) {
  testing::ScratchFolder scratch;
  NotifyRecorder recorder{NotifyRecorder::Role::kHandlerOnly};
  testing::ControlWindows windows(&recorder);
  SetControlWindow(windows.control);
  g_settings.countLimit.store(1);
  FileListView view;  // never created, as in a process whose first control downloads
  int refreshes = 0;
  TransferList list(view, [&] { ++refreshes; });
  EXPECT_EQ(list.AddLocalFile(scratch.File("a", 1).c_str()), AddOutcome::RefusedByList);
  EXPECT_EQ(recorder.Count(MSG_ERROR), 0u);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(list.TotalFileCount(), -1);
  EXPECT_EQ(list.TotalFileSize(), -1);
  // With no fixture here, the globals are restored by hand.
  g_settings.countLimit.store(0);
  SetControlWindow(0);
}

TEST_F(TransferListTest, DialogAsksForAnyFileOrImagesSeveralAtATime) {
  // No files were pushed to the headless shell, so the dialog comes back cancelled.
  list.AddFromDialog(windows.control);
  std::vector<plat::shell::OpenFileRequest> shown = Headless().OpenFileDialogs();
  ASSERT_EQ(shown.size(), 1u);
  const plat::shell::OpenFileRequest& request = shown[0];
  EXPECT_EQ(request.owner, windows.control);
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "전체파일");
  EXPECT_EQ(request.filters[0].pattern, "*.*");
  EXPECT_EQ(request.filters[1].name, "이미지");
  EXPECT_EQ(request.filters[1].pattern, "*.JPG;*.GIF;*.BMP;*.PSD");
  EXPECT_EQ(request.filterIndex, 1);
  EXPECT_TRUE(request.multiSelect);
  EXPECT_EQ(request.bufferChars, 4096u);
  EXPECT_TRUE(request.initialFolder.empty());
  EXPECT_TRUE(request.title.empty());
  // Cancelled: nothing added, still one Refresh.
  EXPECT_EQ(list.TotalFileCount(), 0);
  EXPECT_EQ(refreshes, 1);
}

TEST_F(TransferListTest, DialogStopsAtTheFirstLimitRefusal) {
  for (const char* name : {"1", "2", "3", "4", "5"}) scratch.File(std::string("pick/") + name, 10);
  std::string folder = scratch.Root() + "/pick";

  Limit(3, 0);
  // Five 10-byte files against a count limit of 3: the first refusal ends the loop, leaving one
  // message and one Refresh.
  Headless().PushOpenFiles(folder, {"1", "2", "3", "4", "5"});
  list.AddFromDialog(windows.control);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"3 개 이상 파일을 추가할 수 없습니다."});
  EXPECT_EQ(refreshes, 1);

  // Several files: the size message without "Bytes"; files refused by the list do not stop it.
  list.DeleteAll();
  recorder.Clear();
  refreshes = 0;
  Limit(0, 35);
  // Size limit 35 with 10-byte files: "missing" is skipped, 1, 2 and 3 total 30, and 4 would make
  // 40, so it is refused and the loop stops.
  Headless().PushOpenFiles(folder, {"1", "missing", "2", "3", "4", "5"});
  list.AddFromDialog(windows.control);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"전체 크기가 35 를 초과할 수 없습니다."});
  EXPECT_EQ(refreshes, 1);

  // One file: the message with "Bytes", and still a single Refresh.
  recorder.Clear();
  refreshes = 0;
  // 30 listed plus 10 is 40, which is not below 35: refused, and the total stays 30.
  Headless().PushOpenFiles(folder, {"4"});
  list.AddFromDialog(windows.control);
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"전체 크기가 35 Bytes 를 초과하였습니다."});
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(list.TotalFileSize(), 30);
}

TEST_F(TransferListTest, DropGoesOnPastLimitsButStopsAtAFileTheListRefuses) {
  FileDropRegistration registration(windows.control, &list);
  ASSERT_TRUE(registration.Registered());
  std::string a = scratch.File("a", 1), b = scratch.File("b", 1), c = scratch.File("c", 1);
  uint32_t effect = 0;

  // The folder ends the drop, so b is never tried.
  DropFiles(windows.control, DropData({a, scratch.Folder("folder"), b}), &effect);
  EXPECT_EQ(Names(), std::vector<std::string>{"a"});
  DropFiles(windows.control, DropData({scratch.File("empty", 0), b}), &effect);
  // Both earlier drops end at their first entry, the empty file and the listed a, before b is
  // reached. None of these refusals raise a Refresh.
  DropFiles(windows.control, DropData({a, b}), &effect);  // a is listed already
  EXPECT_EQ(Names(), std::vector<std::string>{"a"});
  EXPECT_EQ(effect, kDropEffectCopy);
  EXPECT_EQ(refreshes, 0);

  Fill({1});
  Limit(2, 0);
  // The two rows, a and fill0, meet the count limit of 2. Yet each of b, c and d is tried: count
  // refusals do not end a drop, giving three messages and three Refreshes.
  DropFiles(windows.control, DropData({b, c, scratch.File("d", 1)}), &effect);
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>(3, "2 개 이상 파일을 추가할 수 없습니다."));
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(list.TotalFileCount(), 2);
}

TEST_F(TransferListTest, DeleteKeyRemovesTheSelectionAndRaisesRefreshOnce) {
  Fill({1, 1, 1, 1});
  // Rows 0, 1 and 3 of fill0 to fill3 are selected, so only fill2 should remain.
  for (int row : {0, 1, 3}) plat::ListSetSelected(view.ListWindow(), row, true);
  // The hook passes each message through TranslateKey, as a host's accelerator step would.
  int hook = plat::AddKeyHook(
      [this](const plat::Msg& msg) { return list.TranslateKey(msg, windows.control); });
  int keyDowns = 0;
  plat::FunctionHandler counter([&](plat::Hwnd, uint32_t message, plat::WParam, plat::LParam) {
    if (message == plat::kWmKeyDown) ++keyDowns;
    return plat::LResult{0};
  });
  // A window inside the list, as the list's own parts are: the list has the focus.
  plat::Hwnd focus = plat::CreateWindow(&counter, view.ListWindow(), "Focus");
  plat::SetFocus(focus);
  // Backspace removes nothing; only Delete acts on the selection.
  plat::PressKey(focus, plat::kVkBack);
  plat::PressKey(focus, plat::kVkDelete);
  palum::testing::PumpPending();
  plat::RemoveKeyHook(hook);
  plat::DestroyWindow(focus);
  EXPECT_EQ(Names(), std::vector<std::string>{"fill2"});
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(keyDowns, 2);  // the key still reaches the window
}

TEST_F(TransferListTest, DelFileAlwaysRefreshesDelAllFileNever) {
  Fill({1, 1});
  // Nothing is selected, yet DeleteSelected still raises a Refresh.
  list.DeleteSelected();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(list.TotalFileCount(), 2);
  list.DeleteAll();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(list.TotalFileCount(), 0);
}

TEST_F(TransferListTest, AFileDeletedFromDiskCountsZero) {
  std::string gone = scratch.File("gone", 40);
  ASSERT_EQ(list.AddLocalFile(gone.c_str()), AddOutcome::Added);
  Fill({2});
  // Sizes are read from disk when totalled: the removed 40-byte file adds 0 but still counts as a
  // row, and its entry shows size 0.
  std::filesystem::remove(gone);
  EXPECT_EQ(list.TotalFileSize(), 2);
  EXPECT_EQ(list.TotalFileCount(), 2);
  EXPECT_EQ(view.JobEntries()[0].size, 0u);
}

}  // namespace
}  // namespace palum
