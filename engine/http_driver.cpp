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

uint32_t Saturated(uint64_t value) {
  return value > kMaxTransferSize ? static_cast<uint32_t>(kMaxTransferSize)
                                  : static_cast<uint32_t>(value);
}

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
      for (const FileEntry& entry : runningJob_) total += entry.size;
      progress.runTotal = Saturated(total);
      for (const FileEntry& entry : runningJob_) {
        progress.SetName(entry.name);
        if (http.UploadFile(settings.uploadUrl.c_str(), entry.path.c_str(), entry.size) != 0)
          break;
      }
      return false;
    }
    case DOWNLOAD: {
      // The sizes in full: an unknown one is a marker no real size equals, kept out of the
      // total (the free-space check would otherwise ask for 4 GiB more).
      std::vector<uint64_t> sizes;
      uint64_t total = 0;
      for (FileEntry& entry : runningJob_) {
        uint64_t size = entry.size;
        if (size == 0) {
          size = http.QueryRemoteSize(entry.path.c_str());
          if (http.Stopped()) return false;
          if (size != HttpTransfer::kUnknownSize && !FitsTransfer(size)) {
            NotifyFileTooLarge(entry.path.c_str());
            return false;
          }
          entry.size = size == HttpTransfer::kUnknownSize ? HttpTransfer::kUnknownSizeEntry
                                                          : static_cast<uint32_t>(size);
        }
        sizes.push_back(size);
        if (size != HttpTransfer::kUnknownSize) total += size;
      }
      progress.runTotal = Saturated(total);
      if (!CheckDownloadSpace(FreeSpace(settings.savePath), total)) return false;
      for (size_t i = 0; i < runningJob_.size(); ++i) {
        const FileEntry& entry = runningJob_[i];
        progress.SetName(entry.name);
        const std::optional<std::string> local = SavePathOf(settings.savePath, entry.name);
        if (!local) {
          NotifyUnsafeName();
          continue;
        }
        if (http.Download(entry.path.c_str(), local->c_str(), sizes[i]) != 0) break;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace palum
