// Tests of the upload file list: the dialog and list as the window layer shows them, the rows, the
// refusals of AddRow, the totals read from disk, the removals and a list that has gone.
#include "ui/file_list_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/text/korean_texts.h"
#include "tests/ui/list_fixture.h"
#include "ui/dialog_templates.h"

namespace palum {
namespace {

using testing::ControlWindows;
using testing::ScratchFolder;

// SetUp clears what the headless shell recorded, such as message boxes, and builds the view inside
// the control window with a nominal list size of 400 by 90, so each test starts from an empty
// list.
class FileListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::shell::Headless().Reset();
    ASSERT_TRUE(view.Create(windows.control, windows.hostRect, 400, 90));
  }
  // Reads the chosen column of every row in order. Before Create, or once the list is gone,
  // RowCount is -1, so the loop does not run.
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    for (int row = 0; row < view.RowCount(); ++row)
      texts.push_back(plat::ListGetText(view.ListWindow(), row, column));
    return texts;
  }

  // Members are destroyed in reverse order: the view goes first, then its windows, then the
  // scratch files.
  ScratchFolder scratch;
  ControlWindows windows;
  FileListView view;
};

TEST_F(FileListViewTest, BuildsTheChildDialogAndItsList) {
  plat::Hwnd dialog = view.DialogWindow();
  EXPECT_EQ(plat::GetParent(dialog), windows.control);
  EXPECT_EQ(plat::GetClassName(dialog), "Dialog");
  // Only the masked bits are compared, so the dialog may carry other style bits.
  EXPECT_EQ(plat::GetStyle(dialog) & (plat::kWsChild | kDsSetFont | kDsFixedSys),
            plat::kWsChild | kDsSetFont | kDsFixedSys);
  EXPECT_TRUE(plat::IsWindowVisible(dialog));
  EXPECT_EQ(plat::GetWindowRect(dialog), windows.hostRect);

  plat::Hwnd list = view.ListWindow();
  ASSERT_NE(list, 0u);
  EXPECT_EQ(plat::GetDlgItem(dialog, 201), list);
  EXPECT_EQ(plat::GetClassName(list), "ListView");
  uint32_t style = plat::GetStyle(list);
  EXPECT_EQ(style & (plat::kWsVisible | plat::kWsBorder | plat::kWsTabStop | kLvsReport |
                     kLvsShowSelAlways | kLvsShareImageLists | kLvsAlignLeft),
            plat::kWsVisible | plat::kWsBorder | plat::kWsTabStop | kLvsReport | kLvsShowSelAlways |
                kLvsShareImageLists | kLvsAlignLeft);
  // Single selection must be off, so that RemoveSelected can act on several rows at once.
  EXPECT_EQ(style & kLvsSingleSel, 0u);
  // One pixel off the top-left edges, nominal width and height plus one.
  EXPECT_EQ(plat::GetWindowRect(list), (plat::Rect{-1, -1, 400, 90}));
  EXPECT_EQ(plat::ListGetExtendedStyle(list), 0x131u);
  // The list uses the shell's own small icon list.
  EXPECT_EQ(plat::ListGetImageList(list), plat::shell::SmallIconList());

  std::vector<plat::ListColumn> columns = plat::ListColumns(list);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].header, "파일명");
  EXPECT_EQ(columns[1].header, "파일크기(Bytes)");
  EXPECT_EQ(columns[2].header, "");
  // The name and size widths are 0.70 and 0.29 of (nominal width + 2), truncated: 402 gives 281.4
  // and 116.58, that is 281 and 116. The hidden path column gets 0.
  EXPECT_EQ(columns[0].width, 281);
  EXPECT_EQ(columns[1].width, 116);
  EXPECT_EQ(columns[2].width, 0);
  // No message box: with an icon list available, Create reports nothing.
  EXPECT_TRUE(plat::shell::Headless().MessageBoxes().empty());
}

TEST_F(FileListViewTest, ResizingTheDialogKeepsTheNominalListSize) {
  // The list keeps the rectangle set at Create; moving or resizing the dialog does not change it.
  plat::MoveWindow(view.DialogWindow(), {0, 0, 123, 45});
  EXPECT_EQ(plat::GetWindowRect(view.ListWindow()), (plat::Rect{-1, -1, 400, 90}));
}

TEST(FileListColumns, WidthsTruncateExactly) {
  struct Case {
    int32_t width;
    int name, size;
  };
  // 98 + 2 = 100 makes 0.29 x 100 exactly 29, where a binary 0.29 would give 28.
  for (Case c : {Case{400, 281, 116}, Case{98, 70, 29}, Case{0, 1, 0}, Case{-2, 0, 0}}) {
    EXPECT_EQ(ColumnWidth(kColumnName, c.width), c.name) << c.width;
    EXPECT_EQ(ColumnWidth(kColumnSize, c.width), c.size) << c.width;
    EXPECT_EQ(ColumnWidth(kColumnPath, c.width), 0);
  }
}

TEST_F(FileListViewTest, AddRowFillsNameSizeIconAndHiddenPath) {
  std::string big = scratch.File("docs/report.PDF", 1234567);
  std::string small = scratch.File("notes", 5);
  // AddRow returns the index of the new row.
  EXPECT_EQ(view.AddRow(big.c_str()), 0);
  EXPECT_EQ(view.AddRow(small.c_str()), 1);

  // The name column holds only the last path component, while the hidden path column holds the
  // full path.
  EXPECT_EQ(Column(kColumnName), (std::vector<std::string>{"report.PDF", "notes"}));
  EXPECT_EQ(Column(kColumnSize), (std::vector<std::string>{"1,234,567", "5"}));
  EXPECT_EQ(Column(kColumnPath), (std::vector<std::string>{big, small}));
  EXPECT_EQ(plat::ListGetRow(view.ListWindow(), 0).image, plat::shell::FileIconIndex(big));
  // The extensionless file's image is compared to the shell's plain file icon.
  EXPECT_EQ(plat::ListGetRow(view.ListWindow(), 1).image, plat::shell::kIconFile);
  EXPECT_EQ(view.RowCount(), 2);
  // 1,234,567 + 5 = 1,234,572.
  EXPECT_EQ(view.TotalSize(), 1234572);
}

TEST_F(FileListViewTest, AddRowRefusesWhatCannotBeListed) {
  std::string listed = scratch.File("a/same.txt", 10);
  ASSERT_EQ(view.AddRow(listed.c_str()), 0);
  // Root, "/" and 259 minus the root's length in characters give a path of 260 characters, one
  // over the limit.
  std::string tooLong = scratch.File(std::string(259 - scratch.Root().size(), 'x'), 3);
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty file", scratch.File("empty.txt", 0)},
      {"missing file", scratch.Root() + "/missing.txt"},
      {"folder", scratch.Folder("folder")},
      {"listed path", listed},
      {"path longer than 259", tooLong},
  };
  // Each refused path returns -1 and adds no row, so one row remains.
  for (const Case& c : cases) EXPECT_EQ(view.AddRow(c.path.c_str()), -1) << c.what;
  EXPECT_EQ(view.RowCount(), 1);

  // The server knows a file by its name alone: the same name from another folder would land on
  // the listed one, so it counts as listed. Names compare exactly, case and all.
  std::string sameName = scratch.File("b/same.txt", 10);
  EXPECT_TRUE(view.Contains(listed.c_str()));
  EXPECT_TRUE(view.Contains(sameName.c_str()));
  EXPECT_EQ(view.AddRow(sameName.c_str()), -1);
  // A name that differs only in case is not a match.
  EXPECT_FALSE(view.Contains((scratch.Root() + "/a/SAME.txt").c_str()));
  // A name that only starts with a listed name is not a match either.
  EXPECT_FALSE(view.Contains((scratch.Root() + "/a/same.txt.bak").c_str()));
  // "Same.txt" differs from "same.txt" in case, so it is accepted as row 1.
  EXPECT_EQ(view.AddRow(scratch.File("b/Same.txt", 10).c_str()), 1);
  EXPECT_EQ(Column(kColumnPath), (std::vector<std::string>{listed, scratch.Root() + "/b/Same.txt"}));
}

// Sizes are read from disk at each call, not when the row is added. Growing a.bin to 300 makes the
// total 320. Removing b.bin counts it as 0 while its row stays. JobEntries reports the same
// current sizes.
TEST_F(FileListViewTest, TotalReadsTheDiskAtEachCall) {
  std::string a = scratch.File("a.bin", 100);
  std::string b = scratch.File("b.bin", 20);
  view.AddRow(a.c_str());
  view.AddRow(b.c_str());
  std::filesystem::resize_file(a, 300);
  EXPECT_EQ(view.TotalSize(), 320);
  std::filesystem::remove(b);
  EXPECT_EQ(view.TotalSize(), 300);
  EXPECT_EQ(view.RowCount(), 2);

  std::vector<FileEntry> entries = view.JobEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.bin");
  EXPECT_EQ(entries[0].path, a);
  EXPECT_EQ(entries[0].size, 300u);
  EXPECT_EQ(entries[1].size, 0u);
}

TEST_F(FileListViewTest, TotalIsTheWhole64BitSum) {
  // 3 GiB + 2 GiB = 5 GiB, which would leave 1 GiB in 32 bits.
  view.AddRow(scratch.File("three", 3ull << 30).c_str());
  view.AddRow(scratch.File("two", 2ull << 30).c_str());
  // 3 GiB + 2 GiB = 5,368,709,120 bytes.
  EXPECT_EQ(view.TotalSize(), 5ll << 30);
  // 3 << 30 = 3,221,225,472, grouped in threes.
  EXPECT_EQ(Column(kColumnSize)[0], "3,221,225,472");
}

TEST_F(FileListViewTest, RemovesSelectedRowsOrAll) {
  for (const char* name : {"0", "1", "2", "3", "4"}) view.AddRow(scratch.File(name, 1).c_str());
  plat::Hwnd list = view.ListWindow();
  // Rows 0, 2 and 3 of "0" to "4" are selected, so "1" and "4" are left, in their order.
  for (int row : {0, 2, 3}) plat::ListSetSelected(list, row, true);
  view.RemoveSelected();
  EXPECT_EQ(Column(kColumnName), (std::vector<std::string>{"1", "4"}));
  view.RemoveSelected();  // nothing selected
  EXPECT_EQ(view.RowCount(), 2);
  view.RemoveAll();
  EXPECT_EQ(view.RowCount(), 0);
  // The list still exists, so an empty total is 0, not the no-list answer -1.
  EXPECT_EQ(view.TotalSize(), 0);
}

TEST_F(FileListViewTest, ListGoesWithTheControlWindow) {
  std::string file = scratch.File("kept.txt", 7);
  view.AddRow(file.c_str());
  // Destroying the control window also takes its child dialog and list. After that, every query
  // gives its no-list answer (0, -1, false or empty), and the removals do nothing.
  plat::DestroyWindow(windows.control);
  EXPECT_EQ(view.ListWindow(), 0u);
  EXPECT_EQ(view.RowCount(), -1);
  EXPECT_EQ(view.TotalSize(), -1);
  EXPECT_EQ(view.AddRow(scratch.File("late.txt", 7).c_str()), -1);
  EXPECT_FALSE(view.Contains(file.c_str()));
  view.RemoveSelected();
  view.RemoveAll();
  EXPECT_TRUE(view.JobEntries().empty());
}

TEST_F(FileListViewTest, ALaterCreateKeepsTheListThatShows) {
  view.AddRow(scratch.File("first.txt", 3).c_str());
  plat::Hwnd dialog = view.DialogWindow();
  ControlWindows other;
  // A second Create returns true but keeps the first dialog and its row, and makes no window in
  // the other control.
  EXPECT_TRUE(view.Create(other.control, other.hostRect, 200, 50));
  EXPECT_EQ(view.DialogWindow(), dialog);
  EXPECT_EQ(view.RowCount(), 1);
  EXPECT_TRUE(plat::GetChildren(other.control).empty());
}

// Without Create the view answers as it does after its list is gone.
TEST(FileListViewNoList, AnswersMinusOneBeforeCreate) {
  FileListView view;
  EXPECT_EQ(view.ListWindow(), 0u);
  EXPECT_EQ(view.RowCount(), -1);
  EXPECT_EQ(view.TotalSize(), -1);
  EXPECT_EQ(view.AddRow("/etc/hostname"), -1);
}

// A shell without an icon list: the list is built and takes rows, without icons.
struct NoIconShell : plat::shell::ScriptedUser {
  // Returning 0 makes the view find no icon list.
  uintptr_t SmallIconList() override { return 0; }
};

TEST(FileListViewNoIcons, ReportsTheMissingIconListAndStillWorks) {
  NoIconShell shell;
  // The backend is swapped before Create, because the icon list is fetched while the list is
  // built.
  plat::shell::ShellBackend* previous = plat::shell::SetShellBackend(&shell);
  ScratchFolder scratch;
  ControlWindows windows;
  FileListView view;
  ASSERT_TRUE(view.Create(windows.control, windows.hostRect, 400, 90));
  // It is restored as soon as Create has run, so the checks below and later tests use the previous
  // backend.
  plat::shell::SetShellBackend(previous);

  std::vector<plat::shell::ScriptedUser::ShownMessageBox> boxes = shell.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].request.owner, view.DialogWindow());
  EXPECT_EQ(boxes[0].request.text, "쉘 아이콘 가져오기 실패");
  EXPECT_EQ(boxes[0].request.caption, "Palum");
  EXPECT_EQ(boxes[0].Icon(), plat::shell::kMbIconError);
  // The list has no image list, yet AddRow still takes a row.
  EXPECT_EQ(plat::ListGetImageList(view.ListWindow()), 0u);
  EXPECT_EQ(view.AddRow(scratch.File("x.txt", 1).c_str()), 0);
}

}  // namespace
}  // namespace palum
