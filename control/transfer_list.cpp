// The upload transfer list: limits and their messages, the open-file dialog, removals, the drop
// add. Leans on FileListView for the rows, the notification functions for the limit messages and
// the platform's open-file dialog.
#include "control/transfer_list.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/notify.h"
#include "engine/shared_settings.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "support/file_utils.h"
#include "support/string_utils.h"

namespace palum {

using plat::text::Korean;
using plat::text::KoreanText;
using plat::text::KoreanUtf8;

TransferList::TransferList(FileListView& view, std::function<void()> refresh)
    : view_(view), refresh_(std::move(refresh)) {}

AddOutcome TransferList::TryAdd(const char* path, SizeMessage sizeMessage) {
  // Without a list nothing can be added; a limit message would name the wrong reason.
  if (!path || view_.RowCount() < 0) return AddOutcome::RefusedByList;
  const uint64_t size = FileSizeOf(path);
  const uint64_t total = static_cast<uint64_t>(view_.TotalSize());
  const uint32_t count = static_cast<uint32_t>(view_.RowCount());
  const uint32_t countLimit = g_settings.countLimit.load();
  const uint64_t sizeLimit = g_settings.sizeLimit.load();
  if (countLimit != 0 && count >= countLimit) {
    NotifyErrorText(Korean(KoreanText::TooManyFiles), static_cast<int>(countLimit));
    return AddOutcome::RefusedByCount;
  }
  // Summed without wrapping: a sum that wrapped below the limit would let the list grow past it.
  if (sizeLimit != 0 && SaturatedAdd(size, total) >= sizeLimit) {
    std::string limit = FormatGrouped(sizeLimit);
    NotifyErrorText(Korean(sizeMessage == SizeMessage::WithBytes ? KoreanText::TotalSizeExceeded
                                                                 : KoreanText::TotalSizeCannotExceed),
                    limit.c_str());
    return AddOutcome::RefusedBySize;
  }
  return view_.AddRow(path) < 0 ? AddOutcome::RefusedByList : AddOutcome::Added;
}

AddOutcome TransferList::AddLocalFile(const char* path) {
  AddOutcome outcome = TryAdd(path, SizeMessage::WithBytes);
  if (outcome == AddOutcome::RefusedByCount || outcome == AddOutcome::RefusedBySize) RaiseRefresh();
  return outcome;
}

bool TransferList::AddDroppedFile(const char* path) {
  return AddLocalFile(path) != AddOutcome::RefusedByList;
}

void TransferList::AddFromDialog(plat::Hwnd owner) {
  plat::shell::OpenFileRequest request;
  request.owner = owner;
  request.filters = {{KoreanUtf8(KoreanText::FilterAllFiles), "*.*"},
                     {KoreanUtf8(KoreanText::FilterImages), "*.JPG;*.GIF;*.BMP;*.PSD"}};
  request.filterIndex = 1;
  request.multiSelect = true;
  request.bufferChars = 4096;
  std::vector<std::string> chosen = plat::shell::OpenFiles(request);
  if (chosen.size() == 1) {
    TryAdd(plat::text::FromUtf8(chosen.front()).c_str(), SizeMessage::WithBytes);
  } else if (chosen.size() > 1) {
    std::string folder = plat::text::FromUtf8(chosen.front());
    // The root folder already ends in the separator; doubling it would list a second spelling
    // of the file's path.
    if (folder.empty() || folder.back() != '/') folder += '/';
    for (size_t i = 1; i < chosen.size(); ++i) {
      AddOutcome outcome =
          TryAdd((folder + plat::text::FromUtf8(chosen[i])).c_str(), SizeMessage::WithoutBytes);
      if (outcome == AddOutcome::RefusedByCount || outcome == AddOutcome::RefusedBySize) break;
    }
  }
  RaiseRefresh();
}

void TransferList::DeleteSelected() {
  view_.RemoveSelected();
  RaiseRefresh();
}

void TransferList::DeleteAll() { view_.RemoveAll(); }

bool TransferList::TranslateKey(const plat::Msg& msg, plat::Hwnd controlWindow) {
  if (msg.message != plat::kWmKeyDown || msg.wParam != plat::kVkDelete) return false;
  // The hooks see every key of the thread: one pressed in another control of the page, or in a
  // dialog, is not this control's, and only the list's own key may remove its rows.
  plat::Hwnd focus = plat::GetFocus();
  if (focus == 0 || msg.hwnd != focus || !plat::IsSelfOrDescendant(focus, controlWindow))
    return false;
  plat::Hwnd list = view_.ListWindow();
  if (list != 0 && plat::IsSelfOrDescendant(focus, list)) view_.RemoveSelected();
  RaiseRefresh();
  return false;
}

}  // namespace palum
