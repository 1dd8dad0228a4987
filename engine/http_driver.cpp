// The HTTP driver: the whole list in one multipart POST, one resumable POST per file, or ranged
// downloads after the free-space check. It reads the running job's own copy of the settings.
#include <optional>
#include <string>
#include <vector>

#include "engine/download_space.h"
#include "engine/save_path.h"
#include "engine/notify.h"
#include "engine/status_codes.h"
#include "engine/transfer_engine.h"
#include "support/file_utils.h"

namespace palum {

namespace {

constexpr const char* kUserAgent = "Palum 1.0 Beta";
constexpr const char* kUploadFieldMarker = "_setparam_";

}  // namespace

bool TransferEngine::RunHttpDriver() {
  const JobSettings& settings = runningSettings_;
  HttpTransfer& http = http_;
  // A cancel raised while the settings were fetched still ends this job.
  http.BeginJob(settings, true);
  http.Prepare(kUserAgent);
  ProgressBlock& progress = http.progress;
  progress.runTotal = 0;
  progress.runDone = 0;
  progress.fileSize = 0;
  progress.fileDone = 0;

  const auto wait = [&http](uint32_t ms) { return http.WaitBeforeRetry(ms); };
  switch (settings.mode) {
    case UPLOAD: {
      if (http.params.empty() || http.params.front().name != kUploadFieldMarker) {
        NotifyError(kErrNoSetParam);
        return false;
      }
      http.BeginForm();
      const std::string field = http.params.front().value;
      http.SetFileField(field);
      for (const FileEntry& entry : runningJob_) http.AddFormEntry(field, entry.path);
      http.UploadAll();
      return false;
    }
    case UPLOADEX: {
      uint64_t total = 0;
      for (const FileEntry& entry : runningJob_) total = SaturatedAdd(total, entry.size);
      progress.runTotal = total;
      for (const FileEntry& entry : runningJob_) {
        progress.SetName(entry.name);
        int32_t result = 0;
        for (uint32_t retry = 0;;) {
          result = http.UploadFile(settings.uploadUrl.c_str(), entry.path.c_str(), entry.size);
          if (http.Stopped() || !PrepareRetry(http.PassingCause(), retry, progress, wait)) break;
        }
        if (result != 0) break;
      }
      return false;
    }
    case DOWNLOAD: {
      // An unknown size is a marker no real size equals, kept out of the total (the
      // free-space check would otherwise ask for all there is).
      uint64_t total = 0;
      for (FileEntry& entry : runningJob_) {
        if (entry.size == 0) {
          entry.size = http.QueryRemoteSize(entry.path.c_str());
          if (http.Stopped()) return false;
        }
        if (entry.size != HttpTransfer::kUnknownSize) total = SaturatedAdd(total, entry.size);
      }
      progress.runTotal = total;
      if (!CheckDownloadSpace(FreeSpace(settings.savePath), total)) return false;
      for (const FileEntry& entry : runningJob_) {
        progress.SetName(entry.name);
        const std::optional<std::string> local = SavePathOf(settings.savePath, entry.name);
        if (!local) {
          NotifyUnsafeName();
          continue;
        }
        int32_t result = 0;
        for (uint32_t retry = 0;;) {
          result = http.Download(entry.path.c_str(), local->c_str(), entry.size, retry > 0);
          if (http.Stopped() || !PrepareRetry(http.PassingCause(), retry, progress, wait)) break;
        }
        if (result != 0) break;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace palum
