// The FTP driver: one connection per run, uploads with APPE resume, downloads with REST resume
// after the free-space check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/download_space.h"
#include "engine/save_path.h"
#include "engine/notify.h"
#include "engine/status_codes.h"
#include "engine/transfer_engine.h"
#include "support/file_utils.h"
#include "support/string_utils.h"

namespace palum {

namespace {

constexpr const char* kUserAgent = "Palum 1.0 Beta";
constexpr uint32_t kAccessPreconfigured = 0;
constexpr uint16_t kFtpPort = 21;

// Formatted names and paths hold at most kTextCap - 1 bytes, cut between characters.
std::string CutPath(const std::string& text) {
  char cut[kTextCap];
  const size_t length = CopyCut(text, cut, sizeof cut);
  return std::string(cut, length);
}

// "folder/name", or the bare name when the entry names no folder.
std::string RemotePathOf(const FileEntry& entry) {
  return CutPath(entry.path.empty() ? entry.name : entry.path + "/" + entry.name);
}

// Closes the session on every way out of a run.
class CloseAtEnd {
 public:
  explicit CloseAtEnd(FtpSession& session) : session_(session) {}
  ~CloseAtEnd() { session_.Close(); }
  CloseAtEnd(const CloseAtEnd&) = delete;
  CloseAtEnd& operator=(const CloseAtEnd&) = delete;

 private:
  FtpSession& session_;
};

}  // namespace

bool TransferEngine::RunFtpDriver() {
  FtpSession& ftp = ftp_;
  const JobSettings& settings = runningSettings_;
  CloseAtEnd closer(ftp);
  ftp.BeginJob(settings);
  // A failed open shows as a failed connect.
  ftp.Open(kUserAgent, kAccessPreconfigured, 0);
  ftp.cancel.store(false);
  if (!ftp.Connect(settings.server.c_str(), settings.user.c_str(), settings.password.c_str(),
                   kFtpPort)) {
    NotifyError(kErrFtpConnect, "%s", settings.server.c_str());
    return false;
  }
  // Before a file's next try: the wait, then a new session (the old one may be gone with the
  // cut). A session that cannot be had fails the try for that cause.
  const auto waitAndReconnect = [&](uint32_t ms) {
    if (!ftp.WaitBeforeRetry(ms)) return false;
    ftp.Open(kUserAgent, kAccessPreconfigured, 0);
    if (!ftp.Connect(settings.server.c_str(), settings.user.c_str(), settings.password.c_str(),
                     kFtpPort) &&
        !ftp.cancel.load())
      NotifyError(kErrFtpConnect, "%s", settings.server.c_str());
    return !ftp.cancel.load();
  };
  ProgressBlock& progress = ftp.progress;
  progress.runTotal = 0;
  progress.runDone = 0;
  progress.fileSize = 0;
  progress.fileDone = 0;

  std::vector<FileEntry>& job = runningJob_;
  if (settings.mode == UPLOAD) {
    uint64_t total = 0;
    for (const FileEntry& entry : job) total = SaturatedAdd(total, entry.size);
    progress.runTotal = total;
    for (const FileEntry& entry : job) {
      progress.SetName(entry.name);
      const std::string remoteName = CutPath(entry.name);
      FtpResult result = FtpResult::kDone;
      for (uint32_t retry = 0;;) {
        result = ftp.Upload(remoteName.c_str(), entry.path.c_str(), false, entry.size);
        const char* cause = ftp.PassingCause();
        if (ftp.cancel.load() || !cause ||
            !PrepareRetry(cause, retry, progress, waitAndReconnect))
          break;
      }
      if (result != FtpResult::kDone) break;
    }
  } else if (settings.mode == DOWNLOAD) {
    uint64_t total = 0;
    for (FileEntry& entry : job) {
      // A cancelled listing finds nothing: stop before every file reads as missing.
      if (ftp.cancel.load()) return false;
      entry.size = ftp.GetRemoteSize(RemotePathOf(entry).c_str());
      total = SaturatedAdd(total, entry.size);
    }
    progress.runTotal = total;
    if (!CheckDownloadSpace(FreeSpace(settings.savePath), total)) return false;
    for (size_t i = 0; i < job.size(); ++i) {
      if (ftp.cancel.load()) break;
      const FileEntry& entry = job[i];
      progress.SetName(entry.name);
      const std::string remotePath = RemotePathOf(entry);
      if (entry.size == 0) {
        NotifyError(kErrRemoteEmpty, "%s", entry.name.c_str());
        continue;
      }
      const std::optional<std::string> savePath = SavePathOf(settings.savePath, entry.name);
      if (!savePath) {
        NotifyUnsafeName();
        continue;
      }
      const std::string localPath = CutPath(*savePath);
      FtpResult result = FtpResult::kDone;
      for (uint32_t retry = 0;;) {
        result = ftp.Download(remotePath.c_str(), localPath.c_str(), entry.size, false, retry > 0);
        const char* cause = ftp.PassingCause();
        if (ftp.cancel.load() || !cause ||
            !PrepareRetry(cause, retry, progress, waitAndReconnect))
          break;
      }
      if (result != FtpResult::kDone) break;
    }
  }
  // UPLOADEX and any other mode move nothing over FTP.
  return false;
}

}  // namespace palum
