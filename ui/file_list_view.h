// The upload file list shown inside the control: a child dialog holding a report-style list with
// the file name, the grouped size and the hidden full path of every file. One per process.
// Leans on platform/window for the list as data and platform/shell for the file icons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_entry.h"
#include "platform/window/window.h"

namespace palum {

// Columns of the list, in order; column 2 holds the full path and is never shown.
constexpr int kColumnName = 0;
constexpr int kColumnSize = 1;
constexpr int kColumnPath = 2;
constexpr uint32_t kFileListExtendedStyle = 0x131;  // grid lines, header drag, full row, flat bars

class FileListView : public plat::WindowHandler {
 public:
  FileListView() = default;
  ~FileListView() override;
  FileListView(const FileListView&) = delete;
  FileListView& operator=(const FileListView&) = delete;

  // The process's list, shared by every control.
  static FileListView& Instance();

  // Builds the child dialog inside controlWindow, placed on the host's client rectangle, with the
  // nominal width and height that size the list and its columns. False when the dialog cannot be
  // created. The control registers the drop target itself (file_drop_target.h).
  bool Create(plat::Hwnd controlWindow, const plat::Rect& hostClientRect, int32_t width,
              int32_t height);

  plat::Hwnd DialogWindow() const { return dialog_; }
  // 0 when the dialog does not exist (never created, or gone with the control window).
  plat::Hwnd ListWindow() const;

  // -1 when the list does not exist.
  int32_t RowCount() const;
  // Sum of the files' current sizes on disk (a missing file counting 0); -1 when the list does not
  // exist.
  int64_t TotalSize() const;
  // Appends the file at path (system code page); the new row's index, or -1 when the list does
  // not exist, the file is empty, missing or a folder, the path is longer than a list path may
  // be, or a file of its name is already listed.
  int AddRow(const char* path);
  // True when a row holds a file of the same name as path's (byte for byte, case-sensitive),
  // from whatever folder: the server knows an uploaded file by its name alone, so a second file of
  // that name would be appended onto the first or overwrite it.
  bool Contains(const char* path) const;
  void RemoveSelected();
  void RemoveAll();

  // The rows in order as the entries of an upload job: name, full path, size read from disk now.
  std::vector<FileEntry> JobEntries() const;

  // The child dialog's procedure.
  plat::LResult Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                       plat::LParam lParam) override;

 private:
  void Layout(plat::Hwnd dialog);
  std::string PathOfRow(plat::Hwnd list, int row) const;

  plat::Hwnd dialog_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uintptr_t imageList_ = 0;
};

// Column widths in pixels for a nominal control width.
int ColumnWidth(int column, int32_t nominalWidth);

}  // namespace palum
