// The upload file list: the child dialog, its columns and layout, and the row operations the
// transfer list and the upload job use. Leans on platform/window (the list as data), platform/shell
// (icons, message box) and support (file sizes, grouped numbers). Row texts are kept in the window
// as UTF-8 and handed back in the system code page.
#include "ui/file_list_view.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "support/file_utils.h"
#include "support/string_utils.h"
#include "ui/dialog_templates.h"

namespace palum {

namespace {
// Paths in the list fit the system's 260-byte path buffers.
constexpr size_t kMaxListPath = 259;

// The part of a path after its last separator; empty when it has none.
std::string_view NameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
}

plat::Hwnd LiveList(plat::Hwnd dialog) {
  if (!plat::IsWindow(dialog)) return 0;
  plat::Hwnd list = plat::GetDlgItem(dialog, kFileListControlId);
  return plat::IsWindow(list) ? list : 0;
}
}  // namespace

FileListView& FileListView::Instance() {
  // Never destroyed: controls may still reach it while the process winds down.
  static FileListView* const instance = new FileListView;
  return *instance;
}

FileListView::~FileListView() {
  // The dialog calls back into this object, so it must not outlive it.
  if (plat::IsWindowOnCurrentThread(dialog_)) plat::DestroyWindow(dialog_);
}

int ColumnWidth(int column, int32_t nominalWidth) {
  // Integer arithmetic keeps the truncation exact (0.29 has no exact binary form).
  int64_t span = int64_t{nominalWidth} + 2;
  switch (column) {
    case kColumnName: return static_cast<int>(span * 70 / 100);
    case kColumnSize: return static_cast<int>(span * 29 / 100);
    default: return 0;
  }
}

bool FileListView::Create(plat::Hwnd controlWindow, const plat::Rect& hostClientRect,
                          int32_t width, int32_t height) {
  // One list per process: a later control uses the list that already shows.
  if (plat::IsWindow(dialog_)) return true;
  plat::Hwnd dialog = CreateDialogFromTemplate(FileListDialogTemplate(), this, controlWindow);
  if (dialog == 0) return false;
  dialog_ = dialog;
  // The list is one pixel larger than the nominal size; both must stay sizes a window can have.
  width_ = std::clamp(width, 0, plat::kMaxWindowExtent);
  height_ = std::clamp(height, 0, plat::kMaxWindowExtent);
  plat::MoveWindow(dialog, hostClientRect);

  plat::Hwnd list = LiveList(dialog);
  using plat::text::KoreanText;
  using plat::text::KoreanUtf8;
  plat::ListInsertColumn(list, kColumnName,
                         {KoreanUtf8(KoreanText::ColumnFileName), ColumnWidth(kColumnName, width_)});
  plat::ListInsertColumn(list, kColumnSize,
                         {KoreanUtf8(KoreanText::ColumnFileSize), ColumnWidth(kColumnSize, width_)});
  plat::ListInsertColumn(list, kColumnPath, {"", ColumnWidth(kColumnPath, width_)});
  plat::ListSetExtendedStyle(list, kFileListExtendedStyle);
  imageList_ = plat::shell::SmallIconList();
  if (imageList_ == 0) {
    plat::shell::MessageBox(dialog, KoreanUtf8(KoreanText::ShellIconFailed), "Palum",
                            plat::shell::kMbIconError);
  } else {
    plat::ListSetImageList(list, imageList_);
  }
  plat::ShowWindow(dialog, true);
  return true;
}

plat::Hwnd FileListView::ListWindow() const { return LiveList(dialog_); }

int32_t FileListView::RowCount() const {
  plat::Hwnd list = ListWindow();
  return list ? plat::ListRowCount(list) : -1;
}

std::string FileListView::PathOfRow(plat::Hwnd list, int row) const {
  return plat::text::FromUtf8(plat::ListGetText(list, row, kColumnPath));
}

int64_t FileListView::TotalSize() const {
  plat::Hwnd list = ListWindow();
  if (!list) return -1;
  uint64_t total = 0;
  int rows = plat::ListRowCount(list);
  for (int row = 0; row < rows; ++row)
    total = SaturatedAdd(total, FileSizeOf(PathOfRow(list, row).c_str()));
  // Files are at most 2^63 - 1 bytes: only a sum of several could pass it.
  return static_cast<int64_t>(std::min<uint64_t>(total, kMaxFileSize));
}

bool FileListView::Contains(const char* path) const {
  plat::Hwnd list = ListWindow();
  if (!list || !path) return false;
  const std::string_view name = NameOf(path);
  int rows = plat::ListRowCount(list);
  for (int row = 0; row < rows; ++row)
    if (NameOf(PathOfRow(list, row)) == name) return true;
  return false;
}

int FileListView::AddRow(const char* path) {
  plat::Hwnd list = ListWindow();
  if (!list || !path) return -1;
  // A longer path would have to be cut, and the cut path names another file or none.
  if (std::strlen(path) > kMaxListPath) return -1;
  const uint64_t size = FileSizeOf(path);
  if (size == 0) return -1;
  if (Contains(path)) return -1;
  std::string name(NameOf(path));
  int icon = plat::shell::FileIconIndex(plat::text::ToUtf8(path));
  int row = plat::ListInsertRow(list, plat::ListRowCount(list), plat::text::ToUtf8(name), icon);
  if (row < 0) return -1;
  plat::ListSetText(list, row, kColumnSize, FormatGrouped(size));
  plat::ListSetText(list, row, kColumnPath, plat::text::ToUtf8(path));
  return row;
}

void FileListView::RemoveSelected() {
  plat::Hwnd list = ListWindow();
  if (!list) return;
  for (int row = plat::ListNextSelected(list); row >= 0; row = plat::ListNextSelected(list))
    if (!plat::ListDeleteRow(list, row)) break;
}

void FileListView::RemoveAll() {
  if (plat::Hwnd list = ListWindow()) plat::ListDeleteAll(list);
}

std::vector<FileEntry> FileListView::JobEntries() const {
  std::vector<FileEntry> entries;
  plat::Hwnd list = ListWindow();
  if (!list) return entries;
  int rows = plat::ListRowCount(list);
  for (int row = 0; row < rows; ++row) {
    FileEntry entry;
    entry.path = PathOfRow(list, row);
    entry.name = plat::text::FromUtf8(plat::ListGetText(list, row, kColumnName));
    entry.size = FileSizeOf(entry.path.c_str());
    entries.push_back(std::move(entry));
  }
  return entries;
}

void FileListView::Layout(plat::Hwnd dialog) {
  // One pixel off the top and left edges, so the list's border shows only right and below.
  if (plat::Hwnd list = LiveList(dialog))
    plat::MoveWindow(list, {-1, -1, width_, height_});
}

plat::LResult FileListView::Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                   plat::LParam lParam) {
  switch (message) {
    case plat::kWmSize:
      Layout(hwnd);
      return 0;
    case plat::kWmInitDialog:
      return 1;
    case plat::kWmCommand:
      return 0;
    default:
      return plat::DefDialogProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace palum
