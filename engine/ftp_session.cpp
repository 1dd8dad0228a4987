// FtpSession: the per-file FTP steps of a run on the internet service, with resume on both sides,
// progress ticks, throughput pacing and the reports the page sees. Local files go through the
// support helpers; the worker's own window messages are handled between chunks.
#include "engine/ftp_session.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/notify.h"
#include "engine/resume_check.h"
#include "engine/retry_policy.h"
#include "engine/shared_settings.h"
#include "engine/staged_writer.h"
#include "engine/status_codes.h"
#include "engine/transfer_step.h"
#include "platform/text/korean_texts.h"
#include "platform/window/window.h"
#include "support/file_utils.h"
#include "support/local_file.h"
#include "support/read_ahead.h"

namespace palum {

namespace inet = plat::inet;

namespace {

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
  internet_.reset(inet::Open(agent, accessType, nullptr, nullptr, 0));
  if (!internet_) return false;
  inet::SetCancelFlag(internet_.get(), &cancel);  // inherited by the connection and its channels
  return true;
}

bool FtpSession::Connect(const char* server, const char* user, const char* password,
                         uint16_t port) {
  if (!internet_) return false;
  data_.reset();
  connection_.reset();
  inet::SetOption(internet_.get(), inet::kOptionConnectTimeout, kTimeoutMs);
  inet::SetOption(internet_.get(), inet::kOptionReceiveTimeout, kTimeoutMs);
  inet::SetOption(internet_.get(), inet::kOptionSendTimeout, kTimeoutMs);
  const uint32_t flags = settings_.passive ? inet::kFlagPassive : 0;
  connection_.reset(inet::Connect(internet_.get(), server, port ? port : kDefaultPort, user,
                                  password, inet::kServiceFtp, flags, 0));
  connectCause_ = connection_ ? nullptr : PassingCauseOfServiceError(inet::GetLastError());
  if (!connection_) return false;
  return inet::AttemptConnect(0) == 0;
}

uint64_t FtpSession::GetRemoteSize(const char* remotePath) {
  return ListRemoteSize(remotePath).value_or(0);
}

std::optional<uint64_t> FtpSession::ListRemoteSize(const char* remotePath) {
  if (!connection_) return std::nullopt;
  if (!remotePath) return 0;
  std::string pattern;
  std::string_view wanted;
  SplitRemotePath(remotePath, &pattern, &wanted);
  inet::FtpFindData entry;
  inet::UniqueHandle find(inet::FtpFindFirstFile(connection_.get(), pattern.c_str(), &entry, 0, 0));
  if (!find) {
    if (inet::GetLastError() == inet::kErrorNoMoreFiles) return 0;
    return std::nullopt;
  }
  // The whole name must match: a prefix match would take "a.txt" for "a.txt.bak" and resume
  // one file onto another.
  do {
    if (entry.attributes & inet::kFileAttributeDirectory) continue;
    if (entry.name == wanted) return entry.size;
  } while (inet::FindNextFile(find.get(), &entry));
  return 0;
}

std::string FtpSession::ServiceErrorText(uint32_t error) {
  if (error == inet::kErrorExtended) {
    char text[kReplyTextSize] = {};
    uint32_t replyError = 0;
    uint32_t length = sizeof text;
    if (!inet::GetLastResponseInfo(&replyError, text, &length)) text[0] = '\0';
    return text;
  }
  return std::to_string(error);
}

void FtpSession::ReportRemoteOpenFailure() {
  NotifyErrorText("%s", ServiceErrorText(inet::GetLastError()).c_str());
}

void FtpSession::CloseData() { data_.reset(); }

void FtpSession::NotePassingError() {
  const uint32_t error = inet::GetLastError();
  if (const char* cause = PassingCauseOfServiceError(error)) {
    passingCause_ = cause;
    return;
  }
  if (error != inet::kErrorExtended) return;
  // The server's own word that the connection went: 421 (closing), 425 (no data connection),
  // 426 (transfer aborted).
  char text[kReplyTextSize] = {};
  uint32_t replyError = 0;
  uint32_t length = sizeof text;
  if (!inet::GetLastResponseInfo(&replyError, text, &length)) return;
  const std::string_view reply(text);
  if (reply.starts_with("421") || reply.starts_with("425") || reply.starts_with("426"))
    passingCause_ = "connection";
}

bool FtpSession::WaitBeforeRetry(uint32_t ms) {
  return palum::WaitBeforeRetry(ms, [this] { return cancel.load(); }, clock_.sleep);
}

FtpResult FtpSession::Upload(const char* remoteName, const char* localPath, bool textMode,
                             uint64_t listedSize) {
  passingCause_ = nullptr;
  if (!internet_ || !connection_) {
    passingCause_ = connectCause_;
    return FtpResult::kNotConnected;
  }
  try {
    const std::string name = progress.Name();
    progress.fileSize = listedSize;
    progress.fileDone = 0;
    if (cancel.load()) return FtpResult::kCancelled;
    // The local file comes first: what cannot be read (a FIFO, a folder, a missing file) is
    // refused before the server hears of it. Owned by local: it is closed once, on every way
    // out, exceptions included.
    LocalFile local(OpenFileForRead(localPath));
    const int64_t measured = local.IsOpen() ? local.Size() : -1;
    if (measured < 0) {
      const int error = plat::files::LastError();
      NotifyError(kErrFileOpen, plat::text::Korean(plat::text::KoreanText::FileOpenFailed), error);
      return FtpResult::kRefused;
    }
    const uint64_t size = static_cast<uint64_t>(measured);
    progress.fileSize = size;
    const std::optional<uint64_t> listed = ListRemoteSize(remoteName);
    if (cancel.load()) return FtpResult::kCancelled;
    if (!listed) {
      // Unknown is not absent: a STOR from byte 0 would replace a partial copy on the server.
      NotePassingError();
      ReportRemoteOpenFailure();
      return FtpResult::kRefused;
    }
    uint64_t resume = *listed;
    if (resume > 0) {
      // The server's copy is continued (or taken as whole) only when its last bytes are the
      // local file's.
      TailCheck check = TailCheck::kMismatched;  // longer than the file: no part of it
      if (resume <= size) {
        const uint64_t from = OverlapStart(resume);
        const std::optional<std::string> mine = ReadLocalBytes(local.get(), from, resume);
        if (!mine) {
          NotifyError(kErrFileRead, plat::text::Korean(plat::text::KoreanText::FileReadFailed),
                      plat::files::LastError());
          return FtpResult::kRefused;
        }
        check = CheckRemoteTail(remoteName, from, *mine);
        if (cancel.load()) return FtpResult::kCancelled;
      }
      if (check == TailCheck::kUnverified) {
        NotifyLog(kLogResumeUnverified, "%s", name.c_str());
      } else if (check == TailCheck::kMismatched) {
        NotifyLog(kLogResumeMismatch, "%s", name.c_str());
        resume = 0;
      }
    }
    if (resume == size) {
      NotifyLog(kLogUploadAlreadyOnServer, "%s", name.c_str());
      return FtpResult::kDone;
    }
    if (resume > 0) {
      const std::string command = std::string("APPE ") + remoteName;
      inet::Handle channel = nullptr;
      const bool opened = inet::FtpCommand(connection_.get(), true, inet::kTransferBinary,
                                           command.c_str(), 0, &channel);
      data_.reset(channel);
      if (!opened) {
        if (cancel.load()) return FtpResult::kCancelled;
        NotePassingError();
        NotifyError(kErrFtpStoreRefused, "%s", name.c_str());
        return FtpResult::kResumeRefused;
      }
    } else {
      data_.reset(inet::FtpOpenFile(connection_.get(), remoteName, inet::kGenericWrite,
                                    textMode ? inet::kTransferAscii : inet::kTransferBinary, 0));
      if (!data_) {
        if (cancel.load()) return FtpResult::kCancelled;
        NotePassingError();
        ReportRemoteOpenFailure();
        return FtpResult::kRefused;
      }
    }
    plat::files::SeekFile(local.get(), resume, plat::files::SeekFrom::Begin);
    progress.Count(resume);
    TransferStep step(progress, clock_, cancel, g_settings.upCeiling, kUploadMinimumPauseMs);
    step.FlushBeforePause([this] { inet::FlushFile(data_.get()); });
    step.Begin(resume);
    NotifyLog(kLogUploadBegins, "%s", name.c_str());
    bool writeFailed = false;
    ReadAhead readAhead(kReadAheadSize);
    const ReadAhead::Reader read = [&local](void* into, size_t n) {
      return plat::files::ReadFile(local.get(), into, n);
    };
    for (;;) {
      TransferStep::DrainMessages();
      const ReadAhead::Piece piece = readAhead.Next(kChunkSize, UINT64_MAX, read);
      const int64_t got = piece.size;
      if (got < 0) {
        NotifyError(kErrFileRead, plat::text::Korean(plat::text::KoreanText::FileReadFailed),
                    plat::files::LastError());
        break;
      }
      if (got == 0) break;
      uint32_t sent = 0;
      while (sent < static_cast<uint32_t>(got) && !cancel.load()) {
        uint32_t written = 0;
        if (!inet::WriteFile(data_.get(), piece.data + sent, static_cast<uint32_t>(got) - sent,
                             &written)) {
          NotePassingError();
          writeFailed = true;
          break;
        }
        sent += written;
      }
      step.Count(sent);
      step.Pace();
      if (cancel.load() || writeFailed) break;
    }
    step.End();
    local.Close();
    // Only the server's closing reply says the file was kept: bytes handed to the socket may
    // still be lost ("451 ..." on a full disk, a dropped connection).
    const bool confirmed = !writeFailed && inet::FtpEndTransfer(data_.get());
    if (!writeFailed && !confirmed) NotePassingError();
    CloseData();
    if (confirmed && progress.fileDone.load() == size)
      NotifyLog(kLogUploadComplete, "%s", name.c_str());
    else
      NotifyLog(kLogUploadIncomplete, "%s", name.c_str());
    // Looked at again here: a cancel may have shown only as a failed write or read.
    return cancel.load() ? FtpResult::kCancelled : FtpResult::kDone;
  } catch (...) {
    CloseData();
    return FtpResult::kFailed;
  }
}

bool FtpSession::SendRest(inet::Handle connection, uint64_t offset) {
  // Unsigned 64-bit: offsets from 2 GiB up would otherwise go out negative or cut.
  char command[32];
  std::snprintf(command, sizeof command, "REST %" PRIu64, offset);
  return inet::FtpCommand(connection, false, inet::kTransferBinary, command, 0, nullptr);
}

FtpSession::TailCheck FtpSession::CheckRemoteTail(const char* remoteName, uint64_t from,
                                                  const std::string& mine) {
  if (from > 0 && !SendRest(connection_.get(), from))
    return TailCheck::kUnverified;
  data_.reset(inet::FtpOpenFile(connection_.get(), remoteName, inet::kGenericRead,
                                inet::kTransferBinary, 0));
  if (!data_) {
    // A refused retrieval leaves the restart marker set, and some servers then refuse APPE.
    if (from > 0 && !cancel.load()) SendRest(connection_.get(), 0);
    return TailCheck::kUnverified;
  }
  OverlapCheck check(mine);
  TailCheck verdict = TailCheck::kUnverified;
  for (;;) {
    uint32_t got = 0;
    if (!inet::ReadFile(data_.get(), buffer_, kChunkSize, &got)) break;
    if (got == 0) {
      verdict = check.Matched() ? TailCheck::kMatched : TailCheck::kMismatched;
      break;
    }
    // Bytes past the local ones: the copy is longer than listed, so no part of this file.
    if (check.Take(buffer_, got) != got || check.Mismatched()) {
      verdict = TailCheck::kMismatched;
      break;
    }
  }
  CloseData();  // ends a retrieval left early
  return verdict;
}

FtpResult FtpSession::Download(const char* remotePath, const char* localPath,
                               uint64_t expectedSize, bool textMode, bool continuing) {
  passingCause_ = nullptr;
  progress.fileDone = 0;
  if (!internet_ || !connection_) {
    passingCause_ = connectCause_;
    Close();
    return FtpResult::kNotConnected;
  }
  try {
    const std::string name = progress.Name();
    const bool recover = settings_.recover || continuing;
    uint64_t resume = recover ? FileSizeOf(localPath) : 0;
    progress.fileSize = expectedSize;
    if (resume > expectedSize) {
      // Longer than the file: no part of it.
      NotifyLog(kLogResumeMismatch, "%s", name.c_str());
      resume = 0;
    }
    // A copy to continue says so once its tail has been checked.
    if (resume == 0) NotifyLog(kLogDownloadBegins, "%s", "");
    if (cancel.load()) return FtpResult::kCancelled;
    // The local file is opened before the server is asked: what cannot be written (a FIFO, a
    // folder, a missing folder) is refused first. Nothing is cut yet: should the server refuse
    // the retrieval, an existing file keeps its bytes. Owned by local: it is closed once, on
    // every way out, exceptions included.
    const bool existed = PathExists(localPath);
    LocalFile local(OpenFileForWrite(localPath));
    const int64_t atOpen = local.IsOpen() ? local.Size() : -1;
    if (atOpen < 0) {
      NotifyError(kErrFileOpen, "%d", plat::files::LastError());
      return FtpResult::kRefused;
    }
    // The file may have changed since it was measured: its size at open is the one to resume
    // from, when it can still be a part of the file.
    if (resume > 0) {
      resume = static_cast<uint64_t>(atOpen) <= expectedSize ? static_cast<uint64_t>(atOpen) : 0;
      if (resume == 0) NotifyLog(kLogDownloadBegins, "%s", "");
    }
    // A copy is continued, or taken as whole, only once its last bytes agree with the server's.
    std::string tail;
    if (resume > 0) {
      std::optional<std::string> bytes = ReadLocalBytes(localPath, OverlapStart(resume), resume);
      if (!bytes) {
        NotifyError(kErrFileOpen, "%d", plat::files::LastError());
        return FtpResult::kRefused;
      }
      tail = std::move(*bytes);
    }
    // A copy whole before the job is only checked; one a cut of this job left whole ends now.
    Fetch fetch = Retrieve(remotePath, localPath, local, existed, resume, tail, expectedSize,
                           textMode, resume == expectedSize && !continuing);
    if (fetch == Fetch::kMismatch) {
      NotifyLog(kLogResumeMismatch, "%s", name.c_str());
      NotifyLog(kLogDownloadBegins, "%s", "");
      fetch = Retrieve(remotePath, localPath, local, true, 0, std::string(), expectedSize,
                       textMode, false);
    }
    switch (fetch) {
      case Fetch::kDone:
        return FtpResult::kDone;
      case Fetch::kCancelled:
        return FtpResult::kCancelled;
      case Fetch::kRefused:
        return FtpResult::kRefused;
      case Fetch::kResumeRefused:
        return FtpResult::kResumeRefused;
      case Fetch::kMismatch:  // a second time from byte 0 cannot differ
      case Fetch::kIncomplete:
        break;
    }
    return FtpResult::kIncomplete;
  } catch (...) {
    Close();
    return FtpResult::kFailed;
  }
}

FtpSession::Fetch FtpSession::Retrieve(const char* remotePath, const char* localPath,
                                       LocalFile& local, bool existed, uint64_t resume,
                                       const std::string& tail, uint64_t expectedSize,
                                       bool textMode, bool whole) {
  // A file this step created is removed again when the server refuses: no empty leftovers.
  auto dropCreated = [&] {
    if (existed || local.Size() != 0) return;
    local.Close();
    DeleteIfExists(localPath);
  };
  const uint64_t start = resume - tail.size();
  if (start > 0 && !SendRest(connection_.get(), start)) {
    if (cancel.load()) return Fetch::kCancelled;
    NotePassingError();
    if (inet::GetLastError() == inet::kErrorExtended) ReportRemoteOpenFailure();
    return Fetch::kResumeRefused;
  }
  data_.reset(inet::FtpOpenFile(connection_.get(), remotePath, inet::kGenericRead,
                                textMode ? inet::kTransferAscii : inet::kTransferBinary, 0));
  if (!data_) {
    const uint32_t error = inet::GetLastError();
    dropCreated();
    if (cancel.load()) return Fetch::kCancelled;
    if (const char* cause = PassingCauseOfServiceError(error)) passingCause_ = cause;
    NotifyErrorText("%s", ServiceErrorText(error).c_str());
    return Fetch::kRefused;
  }
  if (resume == 0 && local.Size() > 0) {
    // The server sends the file: now the old content may go.
    local.Reset(CreateFileForWrite(localPath));
    if (!local.IsOpen()) {
      const int error = plat::files::LastError();
      CloseData();  // else the retrieval would hold the connection busy
      NotifyError(kErrFileOpen, "%d", error);
      return Fetch::kRefused;
    }
  }
  plat::files::SeekFile(local.get(), resume, plat::files::SeekFrom::Begin);
  std::optional<OverlapCheck> check;
  if (resume > 0) check.emplace(tail);
  TransferStep step(progress, clock_, cancel, g_settings.downCeiling, kDownloadMinimumPauseMs);
  step.Begin(resume);
  bool confirmed = false;  // the server ended the data and confirmed the transfer
  bool readFailed = false;
  std::string readError;   // the internet service's error of the failed read
  bool writeFailed = false;
  int writeError = 0;      // errno of the failed local write
  {
    // The chunks reach the file in larger writes, and all of them on every way out.
    const LocalWrite write = SystemLocalWrite();
    StagedWriter writer(local.get(), resume, write);
    for (;;) {
      uint32_t got = 0;
      if (!inet::ReadFile(data_.get(), buffer_, kChunkSize, &got)) {
        readFailed = true;
        NotePassingError();
        readError = ServiceErrorText(inet::GetLastError());
        break;
      }
      if (got == 0) {
        confirmed = true;
        break;
      }
      TransferStep::DrainMessages();
      const char* data = buffer_;
      if (check && !check->Matched()) {
        const size_t checked = check->Take(data, got);
        if (check->Mismatched()) break;
        data += checked;
        got -= static_cast<uint32_t>(checked);
        if (check->Matched()) {
          // The copy is the server's: its bytes count from now, and the rest follows it.
          progress.Count(resume);
          if (!whole) NotifyLog(kLogDownloadBegins, "%s", "");
        }
      }
      if (got > kMaxFileSize - progress.fileDone.load()) {
        // More than any file can hold: the server's data is not a file.
        readFailed = true;
        readError = std::to_string(inet::kErrorInvalidServerResponse);
        break;
      }
      const bool written = got == 0 || writer.Append(data, got);
      step.Count(got);
      if (!written) break;
      step.Pace();
      if (cancel.load()) break;
    }
    writer.Flush();
    // What the file holds is what counts: bytes a failed write lost are taken back, so that a
    // later resume starts at the right byte.
    const uint64_t onDisk = resume + writer.Written();
    if (onDisk < progress.fileDone.load()) {
      const uint64_t lost = progress.fileDone.load() - onDisk;
      progress.runDone -= lost;
      progress.fileDone -= lost;
    }
    if (writer.Error() != 0) {
      writeFailed = true;
      writeError = writer.Error();
    }
  }
  step.End();
  CloseData();  // ends a retrieval left early
  // A cancel may have shown only as a failed read: it is looked at on every way out.
  const bool cancelled = cancel.load();
  const bool verified = !check || check->Matched();
  const bool complete = verified && confirmed && progress.fileDone.load() >= expectedSize;
  if (complete && !whole) NotifyLog(kLogDownloadEnded, "%s", "");
  if (cancelled) return Fetch::kCancelled;
  if (complete) return Fetch::kDone;
  // The answer differs from the copy's tail, or ends within it: another file.
  if (!verified && !readFailed) return Fetch::kMismatch;
  // Short: the partial file stays for a later resume.
  if (writeFailed)
    NotifyError(kErrFileOpen, "%d", writeError);
  else if (readFailed)
    NotifyErrorText("%s", readError.c_str());
  if (confirmed && !writeFailed && !readFailed) {
    // The server confirmed fewer bytes than it listed.
    passingCause_ = "short";
    NotifyErrorText("%u", static_cast<unsigned>(inet::kErrorInvalidServerResponse));
  }
  return Fetch::kIncomplete;
}

void FtpSession::Close() {
  // Children first: each handle closed is a live one, never one its parent already took along.
  data_.reset();
  connection_.reset();
  internet_.reset();
}

}  // namespace palum
