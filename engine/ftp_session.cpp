// FtpSession: the per-file FTP steps of a run on the internet service, with resume on both sides,
// progress ticks, throughput pacing and the reports the page sees. Local files go through the
// support helpers; the worker's own window messages are handled between chunks.
#include "engine/ftp_session.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/notify.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "platform/text/korean_texts.h"
#include "platform/window/window.h"
#include "support/file_utils.h"

namespace palum {

namespace inet = plat::inet;

namespace {

constexpr uint32_t kPauseSliceMs = 50;

// Closes a local file on every way out of a transfer step.
class LocalFile {
 public:
  explicit LocalFile(FileHandle handle) : handle_(handle) {}
  ~LocalFile() { Close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  bool IsOpen() const { return handle_ != kInvalidFileHandle; }
  FileHandle get() const { return handle_; }
  void Close() {
    CloseFileHandle(handle_);
    handle_ = kInvalidFileHandle;
  }

 private:
  FileHandle handle_;
};

// Accepts the forms the drivers pass: "name", "./name" and "folder/name". Returns the pattern
// that lists the right folder and the bare name to look for.
void SplitRemotePath(std::string_view path, std::string* pattern, std::string_view* name) {
  if (path.substr(0, 2) == "./") path.remove_prefix(2);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    *pattern = "*.*";
    *name = path;
    return;
  }
  *pattern = std::string(path.substr(0, slash + 1)) + "*.*";
  *name = path.substr(slash + 1);
}

}  // namespace

FtpSession::FtpSession() : clock_(SystemTransferClock()) {}

FtpSession::~FtpSession() { Close(); }

bool FtpSession::Open(const char* agent, uint32_t accessType, uint32_t spare) {
  Close();  // a second Open would otherwise lose the first session and its connection
  agent_ = agent;
  accessType_ = accessType;
  spare_ = spare;
  internet_ = inet::Open(agent, accessType, nullptr, nullptr, 0);
  return internet_ != nullptr;
}

bool FtpSession::Connect(const char* server, const char* user, const char* password,
                         uint16_t port) {
  if (!internet_) return false;
  if (connection_) {
    inet::CloseHandle(connection_);
    connection_ = nullptr;
    data_ = nullptr;  // closed with its connection
  }
  inet::SetOption(internet_, inet::kOptionConnectTimeout, kTimeoutMs);
  inet::SetOption(internet_, inet::kOptionReceiveTimeout, kTimeoutMs);
  inet::SetOption(internet_, inet::kOptionSendTimeout, kTimeoutMs);
  const uint32_t flags = g_settings.passive.load() ? inet::kFlagPassive : 0;
  connection_ = inet::Connect(internet_, server, port ? port : kDefaultPort, user, password,
                              inet::kServiceFtp, flags, 0);
  if (!connection_) return false;
  return inet::AttemptConnect(0) == 0;
}

uint32_t FtpSession::GetRemoteSize(const char* remotePath) {
  if (!connection_ || !remotePath) return 0;
  std::string pattern;
  std::string_view wanted;
  SplitRemotePath(remotePath, &pattern, &wanted);
  inet::FtpFindData entry;
  inet::Handle find = inet::FtpFindFirstFile(connection_, pattern.c_str(), &entry, 0, 0);
  if (!find) return 0;
  uint32_t size = 0;
  // The whole name must match: a prefix match would take "a.txt" for "a.txt.bak" and resume
  // one file onto another.
  do {
    if (entry.attributes & inet::kFileAttributeDirectory) continue;
    if (entry.name == wanted) {
      size = static_cast<uint32_t>(entry.size);
      break;
    }
  } while (inet::FindNextFile(find, &entry));
  inet::CloseHandle(find);
  return size;
}

void FtpSession::ReportRemoteOpenFailure() {
  const uint32_t error = inet::GetLastError();
  if (error == inet::kErrorExtended) {
    char text[kReplyTextSize] = {};
    uint32_t replyError = 0;
    uint32_t length = sizeof text;
    if (!inet::GetLastResponseInfo(&replyError, text, &length)) text[0] = '\0';
    NotifyErrorText("%s", text);
  } else {
    NotifyErrorText("%d", static_cast<int>(error));
  }
}

void FtpSession::DrainMessages() {
  plat::Msg msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, true)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
}

void FtpSession::Pace(uint64_t bytesMoved, uint32_t elapsedMs, uint32_t ceiling,
                      uint32_t minimumPauseMs) {
  uint32_t pause = PauseAfterChunk(bytesMoved, elapsedMs, ceiling, minimumPauseMs);
  while (pause > 0 && !cancel.load()) {
    const uint32_t slice = pause < kPauseSliceMs ? pause : kPauseSliceMs;
    clock_.sleep(slice);
    pause -= slice;
  }
}

void FtpSession::CloseData() {
  if (data_) inet::CloseHandle(data_);
  data_ = nullptr;
}

int32_t FtpSession::Upload(const char* remoteName, const char* localPath, bool textMode,
                           uint32_t expectedSize) {
  if (!internet_ || !connection_) return kResultNotConnected;
  try {
    const std::string name = progress.Name();
    progress.fileSize = expectedSize;
    progress.fileDone = 0;
    const uint32_t resume = GetRemoteSize(remoteName);
    if (resume == expectedSize) {
      NotifyLog(kLogUploadAlreadyOnServer, "%s", name.c_str());
      return 0;
    }
    if (resume > 0) {
      const std::string command = std::string("APPE ") + remoteName;
      if (!inet::FtpCommand(connection_, true, inet::kTransferBinary, command.c_str(), 0,
                            &data_)) {
        data_ = nullptr;
        NotifyError(kErrFtpStoreRefused, "%s", name.c_str());
        return kResultResumeRefused;
      }
    } else {
      data_ = inet::FtpOpenFile(connection_, remoteName, inet::kGenericWrite,
                                textMode ? inet::kTransferAscii : inet::kTransferBinary, 0);
      if (!data_) {
        ReportRemoteOpenFailure();
        return -1;
      }
    }
    // Owned by local from here on: it is closed once, on every way out, exceptions included.
    LocalFile local(OpenFileForRead(localPath));
    if (!local.IsOpen()) {
      const int error = plat::files::LastError();
      // The data channel would otherwise stay open and hold the connection busy.
      CloseData();
      NotifyError(kErrFileOpen, plat::text::Korean(plat::text::KoreanText::FileOpenFailed), error);
      return -1;
    }
    plat::files::SeekFile(local.get(), resume, plat::files::SeekFrom::Begin);
    progress.runDone += resume;
    progress.fileDone = resume;
    const uint32_t start = clock_.now();
    progress.startTick = start;
    NotifyLog(kLogUploadBegins, "%s", name.c_str());
    uint32_t lastTick = start;
    bool cancelled = false;
    bool writeFailed = false;
    for (;;) {
      DrainMessages();
      const int64_t got = plat::files::ReadFile(local.get(), buffer_, kChunkSize);
      if (got < 0) {
        NotifyError(kErrFileRead, plat::text::Korean(plat::text::KoreanText::FileReadFailed),
                    plat::files::LastError());
        break;
      }
      if (got == 0) break;
      uint32_t sent = 0;
      while (sent < static_cast<uint32_t>(got) && !cancel.load()) {
        uint32_t written = 0;
        if (!inet::WriteFile(data_, buffer_ + sent, static_cast<uint32_t>(got) - sent,
                             &written)) {
          writeFailed = true;
          break;
        }
        sent += written;
      }
      progress.fileDone += sent;
      progress.runDone += sent;
      const uint32_t now = clock_.now();
      const uint32_t moved = progress.fileDone.load() - resume;
      if (progress.fileDone.load() != 0) progress.rate = AverageRate(moved, now - start);
      Pace(moved, now - start, g_settings.upCeiling.load(), kUploadMinimumPauseMs);
      if (clock_.now() - lastTick > kProgressIntervalMs) {
        NotifyProgress();
        lastTick = clock_.now();
      }
      if (cancel.load()) {
        cancelled = true;
        break;
      }
      if (writeFailed) break;
    }
    NotifyProgress();
    local.Close();
    // Only the server's closing reply says the file was kept: bytes handed to the socket may
    // still be lost ("451 ..." on a full disk, a dropped connection).
    const bool confirmed = !writeFailed && inet::FtpEndTransfer(data_);
    CloseData();
    if (confirmed && progress.fileDone.load() == progress.fileSize.load())
      NotifyLog(kLogUploadComplete, "%s", name.c_str());
    else
      NotifyLog(kLogUploadIncomplete, "%s", name.c_str());
    return cancelled ? -1 : 0;
  } catch (...) {
    CloseData();
    return kResultException;
  }
}

bool FtpSession::SendRest(inet::Handle connection, uint32_t offset) {
  // Unsigned: offsets from 2 GiB up would otherwise go out negative.
  char command[32];
  std::snprintf(command, sizeof command, "REST %u", offset);
  return inet::FtpCommand(connection, false, inet::kTransferBinary, command, 0, nullptr);
}

int32_t FtpSession::Download(const char* remotePath, const char* localPath,
                             uint32_t expectedSize, bool textMode) {
  progress.fileDone = 0;
  if (!internet_ || !connection_) {
    Close();
    return 0;
  }
  try {
    const uint64_t localSize = g_settings.recover.load() ? FileSizeOf(localPath) : 0;
    if (!FitsTransfer(localSize)) {
      NotifyError(kErrFileTooLarge, plat::text::Korean(plat::text::KoreanText::FileTooLarge),
                  localPath);
      return -1;
    }
    const uint32_t resume = static_cast<uint32_t>(localSize);
    progress.runDone += resume;
    progress.fileDone = resume;
    progress.fileSize = expectedSize;
    if (expectedSize <= resume) return 0;
    NotifyLog(kLogDownloadBegins, "%s", "");
    if (resume > 0 && !SendRest(connection_, resume)) {
      if (inet::GetLastError() == inet::kErrorExtended) ReportRemoteOpenFailure();
      return kResultResumeRefused;
    }
    data_ = inet::FtpOpenFile(connection_, remotePath, inet::kGenericRead,
                              textMode ? inet::kTransferAscii : inet::kTransferBinary, 0);
    if (!data_) {
      ReportRemoteOpenFailure();
      return -1;
    }
    // Owned by local: it is closed once, on every way out, exceptions included.
    LocalFile local(resume > 0 ? OpenFileForWrite(localPath) : CreateFileForWrite(localPath));
    if (resume > 0 && local.IsOpen())
      plat::files::SeekFile(local.get(), 0, plat::files::SeekFrom::End);
    if (!local.IsOpen()) {
      const int error = plat::files::LastError();
      CloseData();  // else the retrieval would hold the connection busy
      NotifyError(kErrFileOpen, "%d", error);
      return -1;
    }
    const uint32_t start = clock_.now();
    progress.startTick = start;
    uint32_t lastTick = start;
    bool cancelled = false;
    for (;;) {
      uint32_t got = 0;
      if (!inet::ReadFile(data_, buffer_, kChunkSize, &got) || got == 0) break;
      DrainMessages();
      if (plat::files::WriteFile(local.get(), buffer_, got) < 0) break;
      progress.fileDone += got;
      progress.runDone += got;
      const uint32_t now = clock_.now();
      const uint32_t moved = progress.fileDone.load() - resume;
      progress.rate = AverageRate(moved, now - start);
      Pace(moved, now - start, g_settings.downCeiling.load(), kDownloadMinimumPauseMs);
      if (cancel.load()) {
        cancelled = true;
        break;
      }
      if (clock_.now() - lastTick > kProgressIntervalMs) {
        NotifyProgress();
        lastTick = clock_.now();
      }
    }
    NotifyProgress();
    NotifyLog(kLogDownloadEnded, "%s", "");
    local.Close();
    CloseData();
    return cancelled ? -1 : 0;
  } catch (...) {
    Close();
    return 0;
  }
}

void FtpSession::Close() {
  if (internet_) inet::CloseHandle(internet_);  // closes the connection and data below it
  else if (connection_) inet::CloseHandle(connection_);
  internet_ = nullptr;
  connection_ = nullptr;
  data_ = nullptr;
}

}  // namespace palum
