// PalumCtl's scripting members (IPalumCtl): the job, the transfer list, the settings the page
// writes, the notification members, and the start of an upload.
// Leans on the transfer list, the engine and the shared settings.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "control/palum_ctl.h"
#include "control/script_number.h"
#include "control/script_text.h"
#include "engine/control_window.h"
#include "engine/notify.h"
#include "engine/retry_policy.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "platform/files/files.h"
#include "platform/shell/shell.h"
#include "platform/text/korean_texts.h"
#include "platform/text/translation.h"
#include "support/string_utils.h"
#include "ui/progress_dialog.h"

namespace palum {

using namespace plat::com;

namespace {

constexpr size_t kFlagCap = 128;  // "True" flags read at most 127 characters

bool BeginsWithTrue(const char16_t* text) { return Narrow(text, kFlagCap).starts_with("True"); }

}  // namespace

HRESULT PalumCtl::Run() {
  if (std::string name; OsVersionName(name)) g_settings.osName.Set(name);
  RecordBrowserPosition();
  int32_t mode = g_settings.mode.load();
  if (IsUploadMode(mode)) {
    StartUpload();
  } else if (mode == DOWNLOAD) {
    // The control's own window takes the job's progress and end: it is the control window for
    // the page's first control, and another control's job must end at that control.
    engine_.AttachWindow(plat::IsWindow(window_) ? window_ : ControlWindow());
    engine_.Start();
  }
  return S_OK;
}

HRESULT PalumCtl::Cancel() {
  engine_.Stop();
  return S_OK;
}

HRESULT PalumCtl::SetFile(BSTR bsPath, BSTR bsName, double lSize) {
  if (InUploadMode()) {
    // Handed over whole: a local path cut short would name another file, or none; the list
    // refuses a path longer than it keeps.
    list_.AddLocalFile(NarrowWhole(bsPath).c_str());
    return S_OK;
  }
  engine_.Job().push_back(FileEntry{Narrow(bsPath), Narrow(bsName), CountFromScript(lSize)});
  return S_OK;
}

HRESULT PalumCtl::AddFile() {
  if (!InUploadMode()) {
    NotifyError(kErrNotUploadMode);
    return E_FAIL;
  }
  list_.AddFromDialog(window_);
  return S_OK;
}

HRESULT PalumCtl::DelFile() {
  if (!InUploadMode()) {
    NotifyError(kErrNotUploadMode);
    return E_FAIL;
  }
  list_.DeleteSelected();
  return S_OK;
}

HRESULT PalumCtl::DelAllFile() {
  if (!InUploadMode()) {
    NotifyError(kErrNotUploadMode);
    return E_FAIL;
  }
  list_.DeleteAll();
  return S_OK;
}

HRESULT PalumCtl::GetTotalFileSize(VARIANT* lSize) {
  if (!lSize) return E_POINTER;
  if (InUploadMode()) {
    const int64_t total = list_.TotalFileSize();
    *lSize = total < 0 ? VariantFromI4(-1) : ScriptCount(static_cast<uint64_t>(total));
  }
  return S_OK;
}

HRESULT PalumCtl::GetTotalFileCount(int32_t* lCount) {
  if (!lCount) return E_POINTER;
  if (InUploadMode()) *lCount = list_.TotalFileCount();
  return S_OK;
}

HRESULT PalumCtl::SelectFolder() {
  if (!InDownloadMode()) {
    NotifyError(kErrNotDownloadMode);
    return E_FAIL;
  }
  std::optional<std::string> chosen = plat::shell::BrowseForFolder(
      window_, plat::text::ShownUtf8(plat::text::KoreanText::ChooseDownloadFolder));
  if (chosen) g_settings.savePath.Set(plat::files::FromSystemPath(*chosen));
  RaiseRefresh();
  return S_OK;
}

HRESULT PalumCtl::IsAlive(BSTR* bsAlive) {
  if (!bsAlive) return E_POINTER;
  *bsAlive = BstrAlloc(engine_.HoldsThread() ? u"1" : u"0");
  return *bsAlive ? S_OK : E_OUTOFMEMORY;
}

HRESULT PalumCtl::SetParam(BSTR bsName, BSTR bsValue) {
  params_.push_back(FormParam{Narrow(bsName), Narrow(bsValue)});
  return S_OK;
}

HRESULT PalumCtl::SetUploadUrl(BSTR bsVal) {
  g_settings.uploadUrl.Set(Narrow(bsVal));
  return S_OK;
}

HRESULT PalumCtl::SetTraffic(int32_t lupload, int32_t ldownload) {
  g_settings.upCeiling.store(static_cast<uint32_t>(lupload));
  g_settings.downCeiling.store(static_cast<uint32_t>(ldownload));
  return S_OK;
}

HRESULT PalumCtl::SetLimit(int32_t lCount, double lSize) {
  g_settings.countLimit.store(static_cast<uint32_t>(lCount));
  g_settings.sizeLimit.store(CountFromScript(lSize));
  return S_OK;
}

HRESULT PalumCtl::SetRetry(int32_t lCount, int32_t lWait) {
  g_settings.retryCount.store(static_cast<uint32_t>(
      std::clamp<int32_t>(lCount, 0, static_cast<int32_t>(kMaxRetryCount))));
  g_settings.retryWaitMs.store(static_cast<uint32_t>(
      std::clamp<int32_t>(lWait, 0, static_cast<int32_t>(kMaxRetryWaitMs))));
  return S_OK;
}

HRESULT PalumCtl::Toggle() {
  if (g_settings.osName.Get() == "Windows XP") {
    plat::shell::ShowDesktop();
    return S_OK;
  }
  for (plat::Hwnd window : plat::GetAllWindows()) {
    if (plat::GetParent(window) != 0 || !plat::IsWindowVisible(window)) continue;
    if (plat::GetStyle(window) & plat::kWsPopup) continue;
    plat::PostMessage(window, plat::kWmSysCommand, plat::kScMinimize, 0);
  }
  return S_OK;
}

HRESULT PalumCtl::SendToNotifyWindow(uint32_t message, int32_t num, BSTR msg) {
  // Before any job there is no notification window, and nothing happens.
  SendNotifyRecord(g_settings.notifyWindow.load(), message, num, Narrow(msg));
  return S_OK;
}

HRESULT PalumCtl::SetLogout(int32_t num, BSTR msg) { return SendToNotifyWindow(MSG_LOG, num, msg); }

HRESULT PalumCtl::SetErrout(int32_t num, BSTR msg) { return SendToNotifyWindow(MSG_ERROR, num, msg); }

HRESULT PalumCtl::put_strSavePath(BSTR bsPath) {
  if (!InDownloadMode()) {
    NotifyError(kErrNotDownloadMode);
    return E_FAIL;
  }
  std::string path = Narrow(bsPath);
  ReplaceAll(path, "{MYDOCUMENTS}",
             plat::files::SpecialFolderPath(plat::files::SpecialFolder::Documents));
  ReplaceAll(path, "{PROGRAMFILES}",
             plat::files::SpecialFolderPath(plat::files::SpecialFolder::ProgramFiles));
  // The expanded path may outgrow the folder's room; it is cut, never split in a character.
  g_settings.savePath.Set(path);
  RaiseRefresh();
  return S_OK;
}

HRESULT PalumCtl::get_strSavePath(BSTR* bsPath) {
  if (!bsPath) return E_POINTER;
  if (!InDownloadMode()) {
    NotifyError(kErrNotDownloadMode);
    return E_FAIL;
  }
  *bsPath = BstrAlloc(ToWide(g_settings.savePath.Get()));
  return *bsPath ? S_OK : E_OUTOFMEMORY;
}

HRESULT PalumCtl::put_bRecover(BSTR bsVal) {
  g_settings.recover.store(BeginsWithTrue(bsVal));
  return S_OK;
}

HRESULT PalumCtl::put_bOpen(BSTR bsVal) {
  g_settings.open.store(BeginsWithTrue(bsVal));
  return S_OK;
}

// ---- Upload ----

void PalumCtl::StartUpload() {
  int32_t count = list_.TotalFileCount();
  if (count < 0) {
    NotifyErrorText("%s", plat::text::Korean(plat::text::KoreanText::FileListFetchFailed));
    return;
  }
  if (count == 0) {
    NotifyError(kErrNoFiles);
    return;
  }
  // The rows are copied now: the worker never reads the list, and the page may change it while
  // the job runs.
  UploadJob job;
  job.files = list_.View().JobEntries();
  job.params = params_;
  lastUpload_ = job;
  RunProgressDialog(job);
}

// The job runs in a modal progress dialog owned by the active window; Run returns once it has
// closed, its engine stopped.
void PalumCtl::RunProgressDialog(const UploadJob& job) {
  // The page runs on inside the dialog's loop and may drop its last reference to the control.
  ComPtr<IPalumCtl> keepAlive(this);
  ProgressDialog dialog(uploadStages_ ? *uploadStages_ : TransferEngine::DefaultStages());
  dialog.Files() = job.files;
  if (!job.params.empty()) dialog.Engine().Http().params = job.params;
  dialog.DoModal(plat::GetActiveWindow());
  // A stop leaves what the worker told while the stop waited for it (a file cut short) queued
  // as sent messages; a peek hands them to the page now, so each outcome precedes Run's return.
  plat::Msg pending;
  plat::PeekMessage(&pending, 0, 0, 0, false);
}

void PalumCtl::SetUploadStages(TransferEngine::Stages stages) { uploadStages_ = std::move(stages); }

}  // namespace palum
