// Tests of the shell services through the scripted user: answers in order, defaults, the records
// a test reads back, the open-file result layout, icons and dropped-file lists.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/scratch_dir.h"

namespace plat::shell {
namespace {

class Shell : public ::testing::Test {
 protected:
  // The scripted user is reset before and after each test, so answers and records left queued by
  // one test never reach the next.
  void SetUp() override { Headless().Reset(); }
  void TearDown() override { Headless().Reset(); }
};

TEST_F(Shell, MessageBoxAnswers) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::optional<int> pushed;
    int expected;
  };
  // With nothing queued a box returns its default button. That is the first button, or the second
  // with kMbDefButton2, so yes/no gives No. An answer the box lacks, such as Yes for an OK box, is
  // used up and the default is returned.
  const Case cases[] = {
      {"ok box, nothing queued", kMbOk | kMbIconError, std::nullopt, kIdOk},
      {"ok/cancel answered cancel", kMbOkCancel, kIdCancel, kIdCancel},
      {"ok/cancel, nothing queued", kMbOkCancel, std::nullopt, kIdOk},
      {"yes/no with second default", kMbYesNo | kMbDefButton2, std::nullopt, kIdNo},
      {"answer the box lacks", kMbOk, kIdYes, kIdOk},
      {"retry/cancel answered retry", kMbRetryCancel, kIdRetry, kIdRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headless().Reset();
    if (c.pushed) Headless().PushMessageBoxAnswer(*c.pushed);
    EXPECT_EQ(MessageBox(7, "text", "cap", c.flags), c.expected);
    EXPECT_EQ(Headless().PendingAnswers(), 0u);  // a queued answer is used up either way
  }

  Headless().Reset();
  // The record of a shown box keeps its owner, text, caption, icon bits and the answer it
  // returned.
  MessageBox(3, "쉘 아이콘 가져오기 실패", "Palum", kMbOk | kMbIconError);
  auto shown = Headless().MessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].request.owner, 3u);
  EXPECT_EQ(shown[0].request.text, "쉘 아이콘 가져오기 실패");
  EXPECT_EQ(shown[0].request.caption, "Palum");
  EXPECT_EQ(shown[0].Icon(), kMbIconError);
  EXPECT_EQ(shown[0].answer, kIdOk);
}

TEST_F(Shell, AnswersAreTakenInOrderAndOnlyByTheirOwnKind) {
  Headless().PushFolder("/srv/down");
  Headless().PushMessageBoxAnswer(kIdCancel);
  // A box shown while a folder answer is next gets its default and leaves the queue alone.
  EXPECT_EQ(MessageBox(0, "t", "c", kMbOkCancel), kIdOk);
  EXPECT_EQ(BrowseForFolder(9, "다운로드할 폴더를 지정해 주세요."), "/srv/down");
  EXPECT_EQ(MessageBox(0, "t", "c", kMbOkCancel), kIdCancel);
  EXPECT_EQ(BrowseForFolder(9, "again"), std::nullopt);  // nothing queued: cancelled
  Headless().PushFolderCancel();
  EXPECT_EQ(BrowseForFolder(9, "third"), std::nullopt);

  auto browsers = Headless().FolderBrowsers();
  // All three folder browsers are recorded, the two cancelled ones too.
  ASSERT_EQ(browsers.size(), 3u);
  EXPECT_EQ(browsers[0].owner, 9u);
  EXPECT_EQ(browsers[0].title, "다운로드할 폴더를 지정해 주세요.");
}

// A question answered in the caller's words: the queued index, none when the box lacks it or
// nothing is queued; a message box's answer is not a choice.
TEST_F(Shell, AChoiceTakesItsOwnAnswerOrNone) {
  ChoiceRequest request{5, "허용하시겠습니까?", "Palum", {"once", "always", "never"}, 2};
  Headless().PushMessageBoxAnswer(kIdYes);
  // A message box answer at the head of the queue is not a choice. Choose returns kNoChoice and
  // leaves that answer for the MessageBox call that follows.
  EXPECT_EQ(Choose(request), kNoChoice);
  EXPECT_EQ(MessageBox(0, "t", "c", kMbYesNo), kIdYes);
  Headless().PushChoice(1);
  EXPECT_EQ(Choose(request), 1);
  Headless().PushChoice(3);
  // Index 3 is past the three options, so it yields kNoChoice.
  EXPECT_EQ(Choose(request), kNoChoice);
  ASSERT_EQ(Headless().ChoiceBoxes().size(), 3u);
  EXPECT_EQ(Headless().ChoiceBoxes()[0].text, "허용하시겠습니까?");
}

TEST_F(Shell, OpenFileResultFollowsThePlatformLayout) {
  OpenFileRequest request;
  request.owner = 5;
  request.filters = {{"전체파일", "*.*"}, {"이미지", "*.JPG;*.GIF;*.BMP;*.PSD"}};
  request.multiSelect = true;
  request.bufferChars = 4096;

  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool multi;
    size_t buffer;
    std::vector<std::string> expected;
  };
  // With several names and multi-select on, the result is the directory followed by each name. A
  // single name is joined to its directory into one full path. Without multi-select only the first
  // name is returned, as a full path.
  const Case cases[] = {
      {"several", {"a.txt", "b.jpg"}, true, 4096, {"/home/u", "a.txt", "b.jpg"}},
      {"one", {"a.txt"}, true, 4096, {"/home/u/a.txt"}},
      {"several without multi-select", {"a.txt", "b.jpg"}, false, 4096, {"/home/u/a.txt"}},
      {"cancel", {}, true, 4096, {}},
      // "/home/u\0a.txt\0b.jpg\0\0" needs 21; one short fails instead of cutting a name.
      {"exactly fits", {"a.txt", "b.jpg"}, true, 21, {"/home/u", "a.txt", "b.jpg"}},
      {"overflows", {"a.txt", "b.jpg"}, true, 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.names.empty())
      Headless().PushOpenFileCancel();
    else
      Headless().PushOpenFiles("/home/u", c.names);
    request.multiSelect = c.multi;
    request.bufferChars = c.buffer;
    EXPECT_EQ(OpenFiles(request), c.expected);
  }
  EXPECT_EQ(OpenFiles(request), std::vector<std::string>{});  // nothing queued: cancelled

  auto shown = Headless().OpenFileDialogs();
  // Every call is recorded, including the cancelled one, the overflowing one and the unqueued one
  // at the end: six cases plus one.
  ASSERT_EQ(shown.size(), std::size(cases) + 1);
  EXPECT_EQ(shown[0].owner, 5u);
  ASSERT_EQ(shown[0].filters.size(), 2u);
  EXPECT_EQ(shown[0].filters[1].name, "이미지");
  EXPECT_EQ(shown[0].filters[1].pattern, "*.JPG;*.GIF;*.BMP;*.PSD");
}

TEST_F(Shell, IconIndexesByKind) {
  palum::testing::ScratchDir scratch("palum-shell");
  auto folder = std::filesystem::path(scratch.Path("icons.d"));
  std::filesystem::create_directories(folder);
  EXPECT_EQ(FileIconIndex(folder.string()), kIconFolder);
  // The dot in "icons.d" belongs to the folder name, so README has no extension and gets the plain
  // file icon.
  EXPECT_EQ(FileIconIndex((folder / "README").string()), kIconFile);  // the dot is the folder's
  EXPECT_EQ(FileIconIndex("/x/noext"), kIconFile);
  int txt = FileIconIndex("/x/a.txt");
  // Indexes 0 and 1 are not given to extensions. Each extension gets its own index from 2 up, the
  // same for any letter case and on every repeated call.
  EXPECT_GE(txt, 2);
  EXPECT_EQ(FileIconIndex("/y/B.TXT"), txt);
  int jpg = FileIconIndex("/x/photo.jpg");
  EXPECT_GE(jpg, 2);
  EXPECT_NE(jpg, txt);
  EXPECT_EQ(FileIconIndex("/x/a.txt"), txt);
  EXPECT_NE(SmallIconList(), 0u);
}

TEST_F(Shell, DropDataCarriesPathsOrNothing) {
  DropData files({"/tmp/a.txt", "/tmp/한글.txt"});
  EXPECT_TRUE(files.OffersFiles());
  ASSERT_EQ(files.FileCount(), 2u);
  EXPECT_EQ(files.FilePath(1), "/tmp/한글.txt");
  // An index past the last file gives nullopt. A DropData built with no paths offers no files at
  // all.
  EXPECT_EQ(files.FilePath(2), std::nullopt);
  DropData text;
  EXPECT_FALSE(text.OffersFiles());
  EXPECT_EQ(text.FileCount(), 0u);
}

TEST_F(Shell, AnotherBackendTakesTheCallsAndHeadlessComesBack) {
  struct Toolkit : ShellBackend {
    int boxes = 0, desktops = 0;
    // The comma operator counts the call and then answers No.
    int MessageBox(const MessageBoxRequest&) override { return ++boxes, kIdNo; }
    std::optional<std::string> BrowseForFolder(Hwnd, const std::string&) override { return "/t"; }
    std::vector<std::string> OpenFiles(const OpenFileRequest&) override { return {}; }
    void ShowDesktop() override { ++desktops; }
    uintptr_t SmallIconList() override { return 0; }
  } toolkit;
  // Installing a backend returns the one it replaced, with nullptr standing for the headless
  // backend. From then on every shell call goes to the toolkit and headless records nothing.
  EXPECT_EQ(SetShellBackend(&toolkit), nullptr);
  EXPECT_EQ(MessageBox(0, "t", "c", kMbYesNo), kIdNo);
  ShowDesktop();
  EXPECT_EQ(toolkit.boxes, 1);
  EXPECT_EQ(toolkit.desktops, 1);
  EXPECT_TRUE(Headless().MessageBoxes().empty());
  // Passing nullptr brings back the headless backend and hands back the toolkit, so the next
  // ShowDesktop is counted by headless again.
  EXPECT_EQ(SetShellBackend(nullptr), &toolkit);
  ShowDesktop();
  EXPECT_EQ(Headless().ShowDesktopCalls(), 1);
}

}  // namespace
}  // namespace plat::shell
