// The upload list as a page reaches it through the control: the list and drop target built with the
// control window, list members by name, their events at the page's sinks, the Delete key through
// the control's key handling, files dropped on the control window, and Run building the job.
#include <filesystem>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "engine/status_codes.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "support/string_utils.h"
#include "tests/ui/list_fixture.h"
#include "ui/file_list_view.h"

namespace palum::test {
namespace {

using plat::shell::DropData;
using plat::shell::Headless;

// An event as the page sees it: ERROUT and LOGOUT with code and text, others by name.
std::string Describe(const FiredEvent& e) {
  switch (e.id) {
    case event::kRefresh: return "Refresh";
    case event::kErrout:
    case event::kLogout:
      return std::string(e.id == event::kErrout ? "ERROUT " : "LOGOUT ") +
             std::to_string(e.argsLastFirst[1].lVal) + " " + plat::text::FromUtf16(TextOf(e.argsLastFirst[0]), plat::text::kCodePageUtf8);
    default: return "event " + std::to_string(e.id);
  }
}

class UploadListTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    Headless().Reset();
    Headless().SetLineOutput(-1);
    plat::MoveWindow(parent_, {0, 0, 640, 200});
  }
  void TearDown() override {
    g_settings.countLimit.store(0);
    g_settings.sizeLimit.store(0);
    ControlTest::TearDown();
    Headless().Reset();
    Headless().SetLineOutput(2);
  }

  // A loaded and activated control in the mode, with one sink.
  void Start(const char16_t* mode) {
    Load({{u"nWidth", u"400"}, {u"nHeight", u"90"}, {u"Mode", mode}, {u"Protocol", u"HTTP"}});
    Activate();
  }
  std::vector<std::string> Events(size_t sink = 0) {
    std::vector<std::string> out;
    for (const FiredEvent& e : Sink(sink).events) out.push_back(Describe(e));
    return out;
  }
  int32_t Figure(const char16_t* member, PalumCtl* control = nullptr) {
    ScopedVariant result;
    EXPECT_EQ(CallOn(control ? control : ctl.Get(), member, {}, result.Put()), S_OK);
    return result->vt == VT_I4 ? result->lVal : INT32_MIN;
  }
  HRESULT SetFile(const std::string& path) {
    return CallByName(u"SetFile", {Text(ToWide(path).c_str()), Text(u"ignored"), Int(7)});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const FileEntry& entry : FileListView::Instance().JobEntries()) names.push_back(entry.name);
    return names;
  }
  // The host's loop: key-downs go through the accelerator hooks first.
  void PumpWithKeys() { palum::testing::PumpPending(); }

  palum::testing::ScratchFolder scratch;
};

TEST_F(UploadListTest, TheListAndTheDropTargetComeAndGoWithTheControlWindow) {
  Start(u"UPLOAD");
  plat::Hwnd window = ControlWindow();
  plat::Hwnd dialog = FileListView::Instance().DialogWindow();
  plat::Hwnd list = FileListView::Instance().ListWindow();
  ASSERT_NE(list, 0u);
  EXPECT_EQ(plat::GetParent(dialog), window);
  EXPECT_EQ(plat::GetWindowRect(dialog), (plat::Rect{0, 0, 640, 200}));  // the host's client area
  EXPECT_EQ(plat::GetWindowRect(list), (plat::Rect{-1, -1, 400, 90}));  // the nominal size
  std::vector<int> widths;
  for (const plat::ListColumn& column : plat::ListColumns(list)) widths.push_back(column.width);
  EXPECT_EQ(widths, (std::vector<int>{281, 116, 0}));
  EXPECT_NE(plat::shell::RegisteredDropTarget(window), nullptr);
  EXPECT_EQ(Figure(u"GetTotalFileCount"), 0);

  ctl->Close();
  EXPECT_FALSE(plat::IsWindow(dialog));
  EXPECT_FALSE(plat::shell::HeldDropTarget(window));  // the registry holds no target of ours
  EXPECT_EQ(Figure(u"GetTotalFileCount"), -1);
  EXPECT_TRUE(Sink().events.empty());
}

TEST_F(UploadListTest, LimitRefusalsReachThePageAsErroutThenRefresh) {
  Start(u"UPLOAD");
  CallByName(u"SetLimit", {Int(2), Int(0)});
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(SetFile(scratch.File(name, 1)), S_OK);
  EXPECT_EQ(Events(), (std::vector<std::string>{"ERROUT 0 2 개 이상 파일을 추가할 수 없습니다.", "Refresh"}));
  EXPECT_EQ(Figure(u"GetTotalFileCount"), 2);

  Sink().Clear();
  EXPECT_EQ(CallByName(u"DelAllFile"), S_OK);  // silent
  CallByName(u"SetLimit", {Int(0), Int(100)});
  std::string sixty = scratch.File("sixty", 60);
  SetFile(sixty);
  SetFile(scratch.File("forty", 40));
  SetFile(scratch.File("thirty-nine", 39));
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "ERROUT 0 전체 크기가 100 Bytes 를 초과하였습니다.", "Refresh"}));
  EXPECT_EQ(Figure(u"GetTotalFileSize"), 99);
  std::filesystem::remove(sixty);
  EXPECT_EQ(Figure(u"GetTotalFileSize"), 39);  // a file gone from disk counts 0
  EXPECT_EQ(Figure(u"GetTotalFileCount"), 2);

  Sink().Clear();
  EXPECT_EQ(CallByName(u"DelFile"), S_OK);  // nothing selected: still one Refresh
  EXPECT_EQ(Events(), std::vector<std::string>{"Refresh"});
  EXPECT_EQ(Figure(u"GetTotalFileCount"), 2);
}

TEST_F(UploadListTest, SetFileFillsTheListInBothUploadModesAndNeverTheEngineJob) {
  for (const char16_t* mode : {u"UPLOAD", u"UPLOADEX"}) {
    SCOPED_TRACE(mode == std::u16string(u"UPLOAD") ? "UPLOAD" : "UPLOADEX");
    Start(mode);
    EXPECT_EQ(SetFile(scratch.File("listed", 5)), S_OK);
    EXPECT_EQ(SetFile(scratch.Root() + "/missing"), S_OK);
    // A path longer than the list keeps is refused whole, never cut down to another file's name.
    std::string longPath = scratch.File(std::string(250, 'p') + "/x", 1);
    scratch.File(longPath.substr(0, 259), 1);
    EXPECT_EQ(SetFile(longPath), S_OK);
    EXPECT_EQ(Names(), std::vector<std::string>{"listed"});
    EXPECT_EQ(FileListView::Instance().JobEntries()[0].size, 5u);
    EXPECT_TRUE(ctl->Engine().Job().empty());
    EXPECT_TRUE(Sink().events.empty());
    ctl->Close();
    SetControlWindow(0);
  }
}

// A list past 2 GiB is totalled exactly for the page, as a double; a size limit past 4 GiB holds.
TEST_F(UploadListTest, TotalsPast2GiBReachThePageExactly) {
  Start(u"UPLOADEX");
  CallByName(u"SetLimit", {Int(0), VariantFromR8(6442450944.0)});
  EXPECT_EQ(SetFile(scratch.File("three", 3ull << 30)), S_OK);  // sparse
  EXPECT_EQ(SetFile(scratch.File("two", (2ull << 30) + 1)), S_OK);
  EXPECT_EQ(SetFile(scratch.File("one", 1ull << 30)), S_OK);  // 6 GiB + 1: over the limit
  EXPECT_EQ(Names(), (std::vector<std::string>{"three", "two"}));
  ScopedVariant total;
  EXPECT_EQ(CallByName(u"GetTotalFileSize", {}, total.Put()), S_OK);
  ASSERT_EQ(total->vt, VT_R8);
  EXPECT_EQ(total->dblVal, 5368709121.0);
  EXPECT_EQ(FileListView::Instance().JobEntries()[0].size, 3ull << 30);
}

// Every upload mode names the file on the server by its name alone, so a second file of a listed
// name would be appended onto the first or overwrite it: it is refused like a listed file.
TEST_F(UploadListTest, AFileNamedLikeAListedOneIsRefused) {
  Start(u"UPLOAD");
  std::string first = scratch.File("one/photo.jpg", 3);
  EXPECT_EQ(SetFile(first), S_OK);
  EXPECT_EQ(SetFile(scratch.File("two/photo.jpg", 5)), S_OK);
  uint32_t effect = 0;
  plat::shell::DropFiles(ControlWindow(),
                         DropData({scratch.File("three/photo.jpg", 7), scratch.File("other", 1)}),
                         &effect);
  EXPECT_EQ(Names(), std::vector<std::string>{"photo.jpg"});  // the refusal ended the drop
  EXPECT_EQ(FileListView::Instance().JobEntries()[0].path, first);
  EXPECT_EQ(Figure(u"GetTotalFileSize"), 3);
  EXPECT_TRUE(Sink().events.empty());
}

TEST_F(UploadListTest, AddFileAsksOnTheControlWindowAndStopsAtTheCountLimit) {
  Start(u"UPLOADEX");
  for (const char* name : {"1", "2", "3", "4", "5"}) scratch.File(std::string("pick/") + name, 10);
  Headless().PushOpenFiles(scratch.Root() + "/pick", {"1", "2", "3", "4", "5"});
  CallByName(u"SetLimit", {Int(3), Int(0)});
  EXPECT_EQ(CallByName(u"AddFile"), S_OK);
  ASSERT_EQ(Headless().OpenFileDialogs().size(), 1u);
  EXPECT_EQ(Headless().OpenFileDialogs()[0].owner, ControlWindow());
  EXPECT_EQ(Names(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"ERROUT 0 3 개 이상 파일을 추가할 수 없습니다.", "Refresh"}));
}

TEST_F(UploadListTest, RunHandsTheRowsAndTheFormFieldsToTheUploadJob) {
  Start(u"UPLOAD");
  EXPECT_EQ(CallByName(u"Run"), S_OK);  // an empty list
  EXPECT_EQ(Events(), std::vector<std::string>{"ERROUT 90003 "});
  EXPECT_TRUE(ctl->LastUploadJob().files.empty());

  CallByName(u"SetParam", {Text(u"_setparam_"), Text(u"upfile")});
  CallByName(u"SetParam", {Text(u"title"), Text(u"제목")});
  std::string first = scratch.File("first.txt", 3);
  std::string gone = scratch.File("gone.bin", 5);
  SetFile(first);
  SetFile(gone);
  std::filesystem::remove(gone);
  Sink().Clear();
  std::vector<FileEntry> ran;
  std::vector<FormParam> posted;
  TransferEngine::Stages stages;
  stages.httpDriver = [&](TransferEngine& engine) {
    ran = engine.RunningJob();
    posted = engine.Http().params;
  };
  ctl->SetUploadStages(stages);
  EXPECT_EQ(CallByName(u"Run"), S_OK);  // returns once the dialog's job has ended
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].path, gone);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].value, "upfile");

  const UploadJob& job = ctl->LastUploadJob();
  ASSERT_EQ(job.files.size(), 2u);
  EXPECT_EQ(job.files[0].path, first);
  EXPECT_EQ(job.files[0].name, "first.txt");
  EXPECT_EQ(job.files[0].size, 3u);
  EXPECT_EQ(job.files[1].path, gone);
  EXPECT_EQ(job.files[1].size, 0u);  // read from disk when Run builds the job
  ASSERT_EQ(job.params.size(), 2u);
  EXPECT_EQ(job.params[0].name, "_setparam_");
  EXPECT_EQ(job.params[1].value, ToNarrow(u"제목"));
  EXPECT_EQ(Figure(u"GetTotalFileCount"), 2);  // the rows stay listed
  EXPECT_FALSE(ctl->Engine().HoldsThread());
  EXPECT_TRUE(Sink().events.empty());
}

TEST_F(UploadListTest, ASecondControlAnswersForTheFirstControlsList) {
  Start(u"UPLOAD");
  SetFile(scratch.File("a", 4));
  auto second = CreatePalumCtl();
  ASSERT_EQ(second->DoVerb(OLEIVERB_SHOW, nullptr, parent_, {}), S_OK);
  EXPECT_EQ(Figure(u"GetTotalFileCount", second.Get()), 1);
  EXPECT_EQ(Figure(u"GetTotalFileSize", second.Get()), 4);
  second->Close();
}

// Scripts and properties of both controls come before either window, as when a page holds two.
TEST_F(UploadListTest, AFirstControlInDownloadModeLeavesTheProcessWithoutAList) {
  Load({{u"Mode", u"DOWNLOAD"}});
  auto second = CreatePalumCtl();
  Activate();
  ASSERT_NE(ControlWindow(), 0u);
  auto bag = MakeObject<MemoryPropertyBag>();
  bag->Set(u"Mode", u"UPLOAD");
  second.As<IPersistPropertyBag>()->Load(bag.Get());
  ASSERT_EQ(g_settings.mode.load(), UPLOAD);
  ASSERT_EQ(second->DoVerb(OLEIVERB_SHOW, nullptr, parent_, {}), S_OK);

  EXPECT_EQ(FileListView::Instance().RowCount(), -1);
  EXPECT_EQ(Figure(u"GetTotalFileCount", second.Get()), -1);
  EXPECT_EQ(Figure(u"GetTotalFileSize", second.Get()), -1);
  EXPECT_EQ(CallOn(second.Get(), u"SetFile", {Text(ToWide(scratch.File("a", 1)).c_str()), Text(u"a"), Int(1)}),
            S_OK);
  EXPECT_EQ(CallOn(second.Get(), u"Run"), S_OK);
  // Notifications reach the page through the first control's window.
  EXPECT_EQ(Events(), std::vector<std::string>{"ERROUT 0 파일리스트 가져오기 실패"});
  EXPECT_FALSE(second->Engine().HoldsThread());
  second->Close();
}

TEST_F(UploadListTest, DeleteKeyGoesThroughTheControlWhileItIsActive) {
  for (const char16_t* mode : {u"UPLOAD", u"DOWNLOAD"}) {
    bool upload = mode == std::u16string(u"UPLOAD");
    SCOPED_TRACE(upload ? "UPLOAD" : "DOWNLOAD");
    Start(mode);
    if (upload) {
      for (const char* name : {"r0", "r1", "r2", "r3"}) SetFile(scratch.File(name, 1));
      for (int row : {0, 1, 3}) plat::ListSetSelected(FileListView::Instance().ListWindow(), row, true);
    }
    plat::Hwnd focus = upload ? FileListView::Instance().ListWindow() : ControlWindow();
    plat::SetFocus(focus);
    plat::PressKey(focus, plat::kVkBack);
    plat::PressKey(focus, plat::kVkDelete);
    PumpWithKeys();
    EXPECT_EQ(Events(), std::vector<std::string>{"Refresh"});
    if (upload) {
      EXPECT_EQ(Names(), std::vector<std::string>{"r2"});
    }

    ctl->Close();
    plat::SetFocus(parent_);
    plat::PressKey(parent_, plat::kVkDelete);
    PumpWithKeys();
    EXPECT_EQ(Events().size(), 1u);  // an inactive control takes no keys
    SetControlWindow(0);
  }
}

// The Delete key belongs to the window that has the focus: rows go only when that is the list,
// whatever other window of the thread the key reaches, inside a modal loop as well.
TEST_F(UploadListTest, DeleteRemovesRowsOnlyWhenTheListHasTheFocus) {
  Start(u"UPLOAD");
  plat::Hwnd window = ControlWindow();
  auto second = CreatePalumCtl();  // clears the control-window record
  SetControlWindow(window);
  ASSERT_EQ(second->DoVerb(OLEIVERB_SHOW, nullptr, parent_, {}), S_OK);
  plat::Hwnd secondWindow = 0;
  ASSERT_EQ(second->GetWindow(&secondWindow), S_OK);
  plat::Hwnd list = FileListView::Instance().ListWindow();
  for (const char* name : {"r0", "r1", "r2"}) SetFile(scratch.File(name, 1));
  auto select = [&] {
    for (int row = 0; row < plat::ListRowCount(list); ++row) plat::ListSetSelected(list, row, true);
  };
  select();
  const struct {
    const char* what;
    plat::Hwnd focus;
    plat::Hwnd aimedAt;
  } ignored[] = {
      {"the page has the focus", parent_, parent_},
      {"the list has the focus, the key goes elsewhere", list, parent_},
      {"another control has the focus", secondWindow, secondWindow},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.what);
    plat::SetFocus(c.focus);
    plat::PressKey(c.aimedAt, plat::kVkDelete);
    PumpWithKeys();
    EXPECT_EQ(Names().size(), 3u);
    EXPECT_TRUE(Sink().events.empty());
  }
  plat::SetFocus(window);  // the control, not its list: Refresh, and the rows stay
  plat::PressKey(window, plat::kVkDelete);
  PumpWithKeys();
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(Events(), std::vector<std::string>{"Refresh"});

  // A modal dialog of the page runs the control's key handling too.
  Sink().Clear();
  plat::FunctionHandler dialogHandler(
      [&](plat::Hwnd hwnd, uint32_t message, plat::WParam, plat::LParam) -> plat::LResult {
        if (message == plat::kWmInitDialog) {
          plat::SetTimer(hwnd, 1, 10);
        } else if (message == plat::kWmTimer) {
          plat::KillTimer(hwnd, 1);
          plat::SetFocus(list);
          plat::PressKey(list, plat::kVkDelete);
          plat::PostMessage(hwnd, plat::kWmUser, 0, 0);
        } else if (message == plat::kWmUser) {
          plat::EndDialog(hwnd, 1);
        }
        return 0;
      });
  plat::Hwnd dialog = plat::CreateDialog(&dialogHandler, parent_, plat::WindowSpec{}, {});
  EXPECT_EQ(plat::RunModal(dialog), 1);
  plat::DestroyWindow(dialog);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Events(), std::vector<std::string>{"Refresh"});

  // A control whose window went without Close takes no keys.
  SetFile(scratch.File("r3", 1));
  select();
  Sink().Clear();
  second->Close();
  plat::DestroyWindow(parent_);
  plat::Hwnd page = plat::CreateWindow(nullptr, 0, "Page");
  plat::SetFocus(page);
  plat::PressKey(page, plat::kVkDelete);
  PumpWithKeys();
  EXPECT_TRUE(Sink().events.empty());
  plat::DestroyWindow(page);
}

TEST_F(UploadListTest, FilesDroppedOnTheControlWindowJoinTheList) {
  Start(u"UPLOAD");
  plat::Hwnd window = ControlWindow();
  std::string a = scratch.File("a", 1), b = scratch.File("b", 1), c = scratch.File("c", 1);
  uint32_t effect = 0;
  EXPECT_EQ(plat::shell::DropFiles(window, DropData({a, scratch.Folder("folder"), b}), &effect), S_OK);
  EXPECT_EQ(effect, plat::shell::kDropEffectCopy);
  EXPECT_EQ(Names(), std::vector<std::string>{"a"});  // the folder ended the drop
  EXPECT_TRUE(Sink().events.empty());

  CallByName(u"SetLimit", {Int(1), Int(0)});
  plat::shell::DropFiles(window, DropData({b, c}), &effect);
  const std::string refused = "ERROUT 0 1 개 이상 파일을 추가할 수 없습니다.";
  EXPECT_EQ(Events(), (std::vector<std::string>{refused, "Refresh", refused, "Refresh"}));

  ctl->Close();
  EXPECT_EQ(plat::shell::DropFiles(window, DropData({b}), &effect), plat::shell::DRAGDROP_E_NOTREGISTERED);
}

}  // namespace
}  // namespace palum::test
