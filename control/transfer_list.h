// The upload transfer list: adding local files under the count and size limits, the open-file
// dialog, removing rows, the totals and the drop add. PalumCtl owns one and forwards its members.
// Leans on ui/ (FileListView, FileDropOwner), engine/ (settings, notifications), platform/shell.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/window/window.h"
#include "ui/file_drop_target.h"
#include "ui/file_list_view.h"

namespace palum {

enum class AddOutcome {
  Added,
  RefusedByCount,  // the list holds the count limit already
  RefusedBySize,   // the file would bring the total to the size limit or past it
  RefusedByList,   // no list, an empty, missing or listed file, or a folder
};

class TransferList : public FileDropOwner {
 public:
  // refresh raises the control's Refresh event.
  TransferList(FileListView& view, std::function<void()> refresh);

  // Adds one local file (system code page). A refusal by a limit is reported with its message
  // and raises Refresh; a refusal by the list says nothing.
  AddOutcome AddLocalFile(const char* path);
  // The open-file dialog owned by owner; each chosen file is added until a limit refuses one.
  // Raises Refresh once, whatever happened.
  void AddFromDialog(plat::Hwnd owner);
  // Removes the selected rows and raises Refresh, even when nothing was selected.
  void DeleteSelected();
  // Removes every row, silently.
  void DeleteAll();
  // -1 while the list window does not exist.
  int64_t TotalFileSize() const { return view_.TotalSize(); }
  int32_t TotalFileCount() const { return view_.RowCount(); }

  // A dropped file: a limit refusal lets the drop go on with the next file, a refusal by the list
  // ends it.
  bool AddDroppedFile(const char* path) override;

  // For the control's accelerator translation: a key-down of Delete meant for the control (aimed
  // at the thread's focus window, which lies inside controlWindow) raises Refresh, after removing
  // the selected rows when the focus is on the list. Always false, so the key still goes on to
  // its normal handling.
  bool TranslateKey(const plat::Msg& msg, plat::Hwnd controlWindow);

  FileListView& View() { return view_; }

 private:
  enum class SizeMessage { WithBytes, WithoutBytes };
  AddOutcome TryAdd(const char* path, SizeMessage sizeMessage);
  void RaiseRefresh() const {
    if (refresh_) refresh_();
  }

  FileListView& view_;
  std::function<void()> refresh_;
};

}  // namespace palum
