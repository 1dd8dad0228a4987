// HttpTransfer: the per-file HTTP steps on the client library and the internet service. Every
// request runs on a session of its own whose waits are bounded and give way to the job's cancel;
// a transfer is reported complete only when the other side has all of it.
#include "engine/http_transfer.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "engine/control_window.h"
#include "engine/notify.h"
#include "engine/response_text.h"
#include "engine/status_codes.h"
#include "httpclient/post_stat.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "platform/text/translation.h"
#include "platform/window/window.h"
#include "support/local_file.h"
#include "support/string_utils.h"

namespace palum {

namespace inet = plat::inet;
using Dovik::CHttpResponseT;
using Dovik::httpclientexceptionA;
using plat::text::Korean;
using plat::text::KoreanText;

namespace {

constexpr uint32_t kResumableUploadFlags = 0x84400000;  // reload, no cache write, keep-alive
constexpr const char* kResumableReferrer = "Palum";
constexpr size_t kFieldNameCap = 1023;
constexpr size_t kPartPathCap = 511;
constexpr uint32_t kReplyChunk = 8191;

// Ends the client's POST context on every way out.
struct PostContextGuard {
  Dovik::CHttpClientT& client;
  ~PostContextGuard() { client.CancelPostContext(); }
};

// A leading decimal number, as the C library reads one (blanks and a sign allowed); 0 when there
// is none, and 0 for a negative one: no server makes a copy smaller than nothing.
uint64_t LeadingNumber(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '-') return 0;
  if (*p == '+') ++p;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The answer's Content-Length in full, or nullopt when it has none (or an unreadable one).
std::optional<uint64_t> ContentLength(CHttpResponseT& response) {
  const char* value = response.GetHeader("Content-Length");
  return value ? ParseCount(value) : std::nullopt;
}

// The first byte of a "bytes N-M/T" Content-Range.
std::optional<uint64_t> RangeStart(CHttpResponseT& response) {
  const char* value = response.GetHeader("Content-Range");
  if (!value) return std::nullopt;
  std::string_view text(value);
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return ParseCount(text.substr(0, dash));
}

bool IsSuccess(uint32_t status) { return status >= 200 && status < 300; }

// The file's name after its folder, '\' or '/'.
std::string BaseName(const char* path) {
  std::string_view text(path ? path : "");
  const size_t cut = text.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// A path inside a part header: quotes and line breaks would end the quoted text or start a line.
std::string QuotedPartText(const char* path) {
  std::string out;
  for (const char* p = path; *p; ++p) {
    if (*p == '"') out += "%22";
    else if (*p == '\r') out += "%0D";
    else if (*p == '\n') out += "%0A";
    else out.push_back(*p);
  }
  return out;
}

}  // namespace

HttpTransfer::HttpTransfer() : clock_(SystemTransferClock()) {}

void HttpTransfer::BeginJob(const JobSettings& settings, bool keepCancel) {
  const bool cancelled = keepCancel && CancelRequested();
  state.store(cancelled ? kStateCancel : 0);
  cancel_.store(cancelled);
  settings_ = settings;
}

bool HttpTransfer::Prepare(const char* userAgent) {
  if (state.load() & kStatePrepared) {
    state.fetch_or(kStateStop);
    cancel_.store(true);
  }
  state.fetch_or(kStatePrepared);
  client_.CancelPostContext();
  client_.SetInternet(userAgent, inet::kOpenTypePreconfig, nullptr, nullptr, 0);
  try {
    client_.SetUseUtf8(settings_.utf8);
  } catch (const httpclientexceptionA&) {
    // Only refused while a context runs, and none does now.
  }
  return true;
}

void HttpTransfer::AddFormEntry(const std::string& name, const std::string& value) {
  if (name == kFileFieldEntry)
    fileField_ = value;
  else
    form_.push_back(FormParam{name, value});
}

inet::UniqueHandle HttpTransfer::OpenSession() {
  inet::UniqueHandle session(client_.OpenInternet());
  inet::SetOption(session.get(), inet::kOptionConnectTimeout, kConnectTimeoutMs);
  inet::SetOption(session.get(), inet::kOptionSendTimeout, kIoTimeoutMs);
  inet::SetOption(session.get(), inet::kOptionReceiveTimeout, kIoTimeoutMs);
  inet::SetCancelFlag(session.get(), &cancel_);
  return session;
}

template <class Step>
std::unique_ptr<CHttpResponseT> HttpTransfer::Post(inet::Handle session, const char* url,
                                                   bool upload, Step step) {
  if (upload)
    client_.StartUploadContext(session, nullptr, url, Dovik::kPostFlagsNoCache, nullptr, nullptr,
                               nullptr);
  else
    client_.StartPostContext(session, nullptr, url, Dovik::kPostFlagsNoCache, nullptr, nullptr,
                             nullptr);
  Dovik::CHttpPostStatT stat;
  for (;;) {
    DrainMessages();
    if (Stopped()) return nullptr;
    client_.QueryPostStat(stat);
    if (auto response = client_.Proceed(upload ? kUploadChunk : 8192)) return response;
    client_.QueryPostStat(stat);
    step(stat);
  }
}

void HttpTransfer::DrainMessages() {
  plat::Msg msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, true)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
}

void HttpTransfer::Pace(uint64_t bytesMoved, uint32_t start, uint32_t ceiling) {
  PauseAfterChunkInSlices(clock_, cancel_, bytesMoved, clock_.now() - start, ceiling,
                          kMinimumPauseMs);
}

void HttpTransfer::ReportException(const char* message) { NotifyErrorText("%s", message); }

// ---- The whole job in one multipart POST ----

int32_t HttpTransfer::UploadAll() {
  progress.fileDone = 0;
  progress.fileSize = 0;
  client_.CancelPostContext();
  client_.ClearHeader();
  client_.ClearParam();
  if (form_.empty()) {
    NotifyLogText("%s", Korean(KoreanText::ParametersMissing));
    return -1;
  }
  try {
    const std::string arrayName = (fileField_ + "[]").substr(0, kFieldNameCap);
    for (const FormParam& pair : form_) {
      if (pair.name == fileField_) {
        // The library's sizes and counts are 32-bit: a larger file is refused before anything
        // is sent.
        if (!FitsTransfer(FileSizeOf(pair.value.c_str()))) {
          NotifyFileTooLarge(pair.value.c_str());
          return -1;
        }
        client_.AddParam(arrayName.c_str(), pair.value.c_str(), Dovik::PARAM_FILE);
      } else {
        client_.AddParam(pair.name.c_str(), pair.value.c_str(), 0);
      }
    }
  } catch (const httpclientexceptionA& e) {
    ReportException(e.ErrorMessage());
    return -1;
  }

  const uint32_t start = clock_.now();
  progress.startTick = start;
  NotifyLog(kLogUploadBegins, "%s", progress.Name().c_str());
  bool complete = false;
  bool failed = false;
  {
    PostContextGuard guard{client_};
    try {
      inet::UniqueHandle session = OpenSession();
      uint32_t lastTick = start;
      Dovik::CHttpPostStatT last;
      std::unique_ptr<CHttpResponseT> response =
          Post(session.get(), settings_.uploadUrl.c_str(), true,
               [&](const Dovik::CHttpPostStatT& stat) {
                 if (!stat.IsActive()) return;
                 last = stat;
                 Pace(stat.PostedByte(), start, settings_.upCeiling);
                 if (clock_.now() - lastTick > kProgressIntervalMs) {
                   ReportPostProgress(stat);
                   lastTick = clock_.now();
                 }
               });
      if (response) {
        // The request ended: the whole body went out.
        progress.runDone = progress.runTotal.load();
        progress.fileDone = progress.fileSize.load();
        NotifyProgress();
      } else {
        ReportPostProgress(last);
      }
      if (response && !Stopped()) {
        PrintResponseDiagnostics(*response);
        const uint32_t status = response->GetStatus();
        std::string text;
        char chunk[kReplyChunk];
        while (text.size() < kResponseTextCap) {
          const uint32_t n = response->ReadContent(chunk, sizeof chunk);
          if (n == 0) break;
          text.append(chunk, std::min(strnlen(chunk, n), kResponseTextCap - text.size()));
        }
        complete = IsSuccess(status);
        if (complete) {
          if (!text.empty()) PostSuccess(text);
        } else {
          NotifyErrorText("%s", text.empty() ? response->GetStatusText() : text.c_str());
        }
      }
    } catch (const httpclientexceptionA& e) {
      if (!Stopped()) ReportException(e.ErrorMessage());
      failed = true;
    } catch (const std::exception& e) {
      if (!Stopped()) ReportException(e.what());
      failed = true;
    }
  }
  const bool stopped = Stopped();
  NotifyLog(complete && !stopped ? kLogUploadComplete : kLogUploadIncomplete, "%s",
            progress.Name().c_str());
  return stopped || failed ? -1 : 0;
}

void HttpTransfer::ReportPostProgress(const Dovik::CHttpPostStatT& stat) {
  if (!stat.IsActive()) return;
  const char* file = stat.CurrFile();
  progress.SetName(std::strcmp(file, "NULL") == 0 ? std::string(file) : BaseName(file));
  progress.runTotal = stat.TotalByte();
  progress.runDone = stat.PostedByte();
  // Per file: the current part's size and what of it went out.
  progress.fileSize = stat.CurrParamTotalByte();
  progress.fileDone = stat.CurrParamPostedByte();
  progress.rate = AverageRate(stat.PostedByte(), clock_.now() - progress.startTick.load());
  NotifyProgress();
}

// ---- One file in a resumable POST ----

uint64_t HttpTransfer::QueryUploadedSize(const char* url, const char* name) {
  client_.CancelPostContext();
  client_.ClearParam();
  client_.ClearHeader();
  client_.AddParam("type", "size");
  client_.AddParam("filename", name);
  PostContextGuard guard{client_};
  inet::UniqueHandle session = OpenSession();
  std::unique_ptr<CHttpResponseT> response =
      Post(session.get(), url, false, [](const Dovik::CHttpPostStatT&) {});
  if (!response) return 0;
  return LeadingNumber(ReadResponseText(std::move(response)));
}

bool HttpTransfer::SendPartHeader(inet::Handle request, const char* localPath,
                                  uint64_t remaining) {
  std::string path = QuotedPartText(localPath);
  path.resize(plat::text::FitLength(path, kPartPathCap));
  const std::string header = std::string(kPartBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"httpfile\"; filename=\"" +
                             path + "\"\r\n\r\n";
  const std::string trailer = std::string("\r\n") + kPartBoundary + "--\r\n";
  const uint64_t total = header.size() + trailer.size() + remaining;
  if (total > kMaxTransferSize) {
    NotifyFileTooLarge(localPath);
    return false;
  }
  if (!inet::HttpSendRequestEx(request, static_cast<uint32_t>(total))) {
    NotifyLogText("Error on HttpSendRequestEx %d\n", static_cast<int>(inet::GetLastError()));
    return false;
  }
  uint32_t written = 0;
  if (!inet::WriteFile(request, header.data(), static_cast<uint32_t>(header.size()), &written) ||
      written != header.size()) {
    NotifyLogText("InternetWriteFile error");
    return false;  // the body would no longer match its announced length
  }
  return true;
}

int64_t HttpTransfer::SendFileChunk(inet::Handle request, FileHandle file, uint32_t want) {
  const int64_t got = plat::files::ReadFile(file, buffer_.data(), want);
  if (got < 0) return -1;
  uint32_t sent = 0;
  while (sent < got && !Stopped()) {
    uint32_t written = 0;
    const bool ok =
        inet::WriteFile(request, buffer_.data() + sent, static_cast<uint32_t>(got) - sent, &written);
    sent += written;
    if (!ok || written == 0) break;
  }
  return sent;
}

int32_t HttpTransfer::UploadFile(const char* url, const char* localPath, uint32_t size) {
  const std::string name = progress.Name();
  progress.fileSize = size;
  progress.fileDone = 0;
  if (Stopped()) return -1;
  // The local file comes first: what cannot be read is refused before the server hears of it,
  // and its size now is the one sent (the listed size may be stale).
  LocalFile local(OpenFileForRead(localPath));
  const int64_t measured = local.IsOpen() ? plat::files::FileSize(local.get()) : -1;
  if (measured < 0) {
    NotifyError(kErrFileOpen, Korean(KoreanText::FileOpenFailed), plat::files::LastError());
    return -1;
  }
  if (!FitsTransfer(static_cast<uint64_t>(measured))) {
    NotifyFileTooLarge(localPath);
    return -1;
  }
  const uint32_t fileSize = static_cast<uint32_t>(measured);
  progress.fileSize = fileSize;
  buffer_.resize(kUploadChunk);

  bool begun = false;
  bool complete = false;
  bool failed = false;
  try {
    const uint64_t already = QueryUploadedSize(url, name.c_str());
    if (Stopped()) return -1;
    if (already == fileSize) {
      NotifyLog(kLogUploadAlreadyOnServer, "%s", "");
      return 0;
    }
    if (already > fileSize) {
      // The server's copy is not a part of this file: appending would only spoil it further.
      NotifyLog(kLogUploadIncomplete, "%s", name.c_str());
      return 0;
    }
    inet::UniqueHandle session = OpenSession();
    inet::UniqueHandle connection(client_.OpenConnection(session.get(), url, "", ""));
    inet::UniqueHandle request(client_.OpenRequest(connection.get(), "POST", url,
                                                   kResumableUploadFlags, kResumableReferrer));
    const std::string contentType =
        std::string("Content-Type: multipart/form-data; boundary=") + (kPartBoundary + 2);
    for (const char* line : {"Accept-Language: ko", contentType.c_str(),
                             "Accept-Encoding: gzip, deflate"})
      inet::HttpAddRequestHeaders(request.get(), line, 0xFFFFFFFF, inet::kAddRequestHeaderAdd);
    if (plat::files::SeekFile(local.get(), static_cast<int64_t>(already),
                              plat::files::SeekFrom::Begin) < 0) {
      NotifyError(kErrFileOpen, Korean(KoreanText::FileOpenFailed), plat::files::LastError());
      return -1;
    }
    progress.fileDone = static_cast<uint32_t>(already);
    progress.runDone += static_cast<uint32_t>(already);
    NotifyLog(kLogUploadBegins, "%s", name.c_str());
    begun = true;
    const uint32_t start = clock_.now();
    progress.startTick = start;
    if (!SendPartHeader(request.get(), localPath, fileSize - already)) {
      if (!Stopped()) NotifyLogText("SendReq Failed(%d)", static_cast<int>(inet::GetLastError()));
      failed = true;
    }
    uint32_t lastTick = start;
    while (!failed && progress.fileDone.load() < fileSize) {
      DrainMessages();
      if (Stopped()) break;
      const uint32_t want = std::min(kUploadChunk, fileSize - progress.fileDone.load());
      const int64_t n = SendFileChunk(request.get(), local.get(), want);
      if (n > 0) {
        progress.fileDone += static_cast<uint32_t>(n);
        progress.runDone += static_cast<uint32_t>(n);
      }
      if (n != want) {
        // A failed read, a file that ended early or a failed write: the body can no longer
        // reach its announced length.
        if (n < 0 && !Stopped())
          NotifyError(kErrFileRead, Korean(KoreanText::FileReadFailed), plat::files::LastError());
        failed = true;
        break;
      }
      Pace(progress.fileDone.load() - already, start, settings_.upCeiling);
      if (clock_.now() - lastTick > kProgressIntervalMs) {
        progress.rate = AverageRate(progress.fileDone.load(), clock_.now() - start);
        NotifyProgress();
        lastTick = clock_.now();
      }
    }
    progress.rate = AverageRate(progress.fileDone.load(), clock_.now() - start);
    NotifyProgress();
    local.Close();
    if (!failed && !Stopped()) {
      const std::string trailer = std::string("\r\n") + kPartBoundary + "--\r\n";
      Dovik::CHttpToolA::InternetWriteFile(request.get(), trailer.data(),
                                           static_cast<uint32_t>(trailer.size()));
      // Only the server's answer says the file was kept: bytes handed to the network may still
      // be refused (a full disk, a size limit).
      Dovik::CHttpToolA::EndRequest(request.get());
      auto response = std::make_unique<CHttpResponseT>(inet::UniqueHandle(), inet::UniqueHandle(),
                                                       std::move(request));
      const uint32_t status = response->GetStatus();
      const std::string statusText = response->GetStatusText();
      ReadResponseText(std::move(response));
      complete = IsSuccess(status) && progress.fileDone.load() == fileSize;
      if (!complete && !Stopped()) NotifyErrorText("%s", statusText.c_str());
    }
  } catch (const httpclientexceptionA& e) {
    if (!Stopped()) ReportException(e.ErrorMessage());
    failed = true;
  } catch (const std::exception& e) {
    if (!Stopped()) ReportException(e.what());
    failed = true;
  }
  client_.CancelPostContext();
  const bool stopped = Stopped();
  if (begun || stopped)
    NotifyLog(complete && !stopped ? kLogUploadComplete : kLogUploadIncomplete, "%s", name.c_str());
  return stopped || failed ? -1 : 0;
}

// ---- Sizes and downloads ----

uint64_t HttpTransfer::QueryRemoteSize(const char* url) {
  client_.CancelPostContext();
  client_.ClearParam();
  client_.ClearHeader();
  try {
    PostContextGuard guard{client_};
    inet::UniqueHandle session = OpenSession();
    std::unique_ptr<CHttpResponseT> response =
        Post(session.get(), url, false, [](const Dovik::CHttpPostStatT&) {});
    if (!response || response->GetStatus() != 200) return 0;
    const std::optional<uint64_t> length = ContentLength(*response);
    return length && *length != 0 ? *length : kUnknownSize;
  } catch (const httpclientexceptionA& e) {
    if (!Stopped()) ReportException(e.ErrorMessage());
  } catch (const std::exception& e) {
    if (!Stopped()) ReportException(e.what());
  }
  return 0;
}

int32_t HttpTransfer::Download(const char* url, const char* localPath, uint32_t size) {
  progress.fileDone = 0;
  progress.fileSize = 0;
  progress.rate = 0;
  if (Stopped()) return -1;
  uint64_t expected = size;
  if (expected == 0) {
    expected = QueryRemoteSize(url);
    if (Stopped()) return -1;
    if (expected == 0) {
      NotifyError(kErrRemoteEmpty, "%d", 0);
      return -1;
    }
    if (!FitsTransfer(expected)) {
      NotifyFileTooLarge(url);
      return -1;
    }
  }
  const uint32_t fileSize = static_cast<uint32_t>(expected);
  const bool unknownLength = fileSize == kUnknownSize;
  progress.fileSize = fileSize;

  uint64_t existing = 0;
  if (PathExists(localPath)) {
    if (settings_.recover) {
      existing = FileSizeOf(localPath);
      if (!FitsTransfer(existing)) {
        NotifyFileTooLarge(localPath);
        return -1;
      }
    } else {
      // The question is read on screen: in the user's language, all of it in UTF-8.
      char text[kTextCap];
      std::snprintf(text, sizeof text, plat::text::ShownUtf8(KoreanText::OverwriteQuestion),
                    plat::text::ToUtf8(BaseName(localPath)).c_str());
      std::string question(text);
      question.resize(plat::text::FitLength(question, kTextCap - 1, plat::text::kCodePageUtf8));
      const int answer = plat::shell::MessageBox(
          ControlWindow(), question, plat::text::ShownUtf8(KoreanText::DuplicateCheckCaption),
          plat::shell::kMbOkCancel);
      if (answer != plat::kIdOk) return 0;
      // The old copy goes only once the server sends the new one.
    }
  }
  client_.CancelPostContext();
  client_.ClearHeader();
  client_.ClearParam();
  if (!unknownLength && existing >= fileSize) {
    progress.fileDone += fileSize;
    progress.runDone += fileSize;
    NotifyProgress();
    NotifyLog(kLogDownloadAlreadyComplete, "%s", "");
    return 0;
  }

  buffer_.resize(kDownloadChunk);
  const std::string name = progress.Name();
  PostContextGuard guard{client_};
  try {
    if (existing > 0) {
      char range[48];
      std::snprintf(range, sizeof range, "bytes=%" PRIu64 "-", existing);
      client_.AddHeader("Range", range);
    }
    inet::UniqueHandle session = OpenSession();
    std::unique_ptr<CHttpResponseT> response =
        Post(session.get(), url, false, [](const Dovik::CHttpPostStatT&) {});
    if (!response) return -1;
    PrintResponseDiagnostics(*response);
    const uint32_t status = response->GetStatus();
    const std::optional<uint64_t> length = ContentLength(*response);
    // Where the answer's bytes go: after the local copy, or over it from byte 0.
    bool append = existing > 0;
    bool accepted = true;
    if (status == 200) {
      // A server that ignored the range sends the whole file: it replaces the copy.
      if (append && !unknownLength && length && *length == fileSize) append = false;
      else if (append && length && !unknownLength && *length != fileSize - existing)
        accepted = false;
    } else if (status == 206) {
      accepted = append && RangeStart(*response) == existing;
    } else {
      accepted = false;
    }
    if (!accepted) {
      // The local file stays as it was.
      NotifyError(kErrHttpStatus, "%s", response->GetStatusText());
      return -1;
    }
    if (!append) existing = 0;

    // Opened only now: a refused answer leaves the local file untouched.
    LocalFile local(append ? OpenFileForWrite(localPath) : CreateFileForWrite(localPath));
    if (!local.IsOpen() ||
        plat::files::SeekFile(local.get(), static_cast<int64_t>(existing),
                              plat::files::SeekFrom::Begin) < 0) {
      NotifyError(kErrFileOpen, "%d", plat::files::LastError());
      return -1;
    }
    progress.runDone += static_cast<uint32_t>(existing);
    progress.fileDone += static_cast<uint32_t>(existing);
    const uint32_t start = clock_.now();
    progress.startTick = start;
    NotifyLog(kLogDownloadBegins, "%s", "");
    uint32_t lastTick = start;
    bool ended = false;
    int writeError = 0;
    bool tooLarge = false;
    // Received bytes reach the file in pieces of kWriteStage: pieces of the read size fall across
    // page boundaries, and each would cost the page cache a read-modify-write.
    std::vector<char> stage(kWriteStage + kDownloadChunk);
    size_t staged = 0;
    // Writes what is staged; on a failure, counts only what the file holds, so that a later
    // resume starts at the right byte.
    const auto flush = [&]() -> bool {
      if (staged == 0) return true;
      const bool written = plat::files::WriteFile(local.get(), stage.data(), staged) >= 0;
      staged = 0;
      if (written) return true;
      writeError = plat::files::LastError();
      const int64_t end = plat::files::SeekFile(local.get(), 0, plat::files::SeekFrom::Current);
      const uint32_t counted = progress.fileDone.load();
      const uint32_t onDisk = end >= 0 && end < counted ? static_cast<uint32_t>(end) : counted;
      progress.fileDone = onDisk;
      progress.runDone -= counted - onDisk;
      return false;
    };
    for (;;) {
      const uint32_t n = response->ReadContent(stage.data() + staged, kDownloadChunk);
      if (n == 0) {
        ended = true;
        break;
      }
      DrainMessages();
      if (Stopped()) break;
      const uint32_t before = progress.fileDone.load();
      if (n > kMaxTransferSize - before) {
        tooLarge = true;
        break;
      }
      staged += n;
      progress.fileDone += n;
      progress.runDone += n;
      if (staged >= kWriteStage && !flush()) break;
      const uint32_t moved = progress.fileDone.load() - static_cast<uint32_t>(existing);
      progress.rate = AverageRate(moved, clock_.now() - start);
      Pace(moved, start, settings_.downCeiling);
      if (clock_.now() - lastTick > kProgressIntervalMs) {
        NotifyProgress();
        lastTick = clock_.now();
      }
    }
    if (writeError == 0) flush();
    local.Close();
    NotifyProgress();
    if (writeError != 0) {
      // A full disk: the partial file stays for a later resume, never reported complete.
      NotifyError(kErrFileOpen, "%d", writeError);
      return -1;
    }
    if (tooLarge) {
      NotifyFileTooLarge(url);
      return -1;
    }
    if (ended && progress.fileDone.load() == fileSize)
      NotifyLog(kLogDownloadEnded, "%s", name.c_str());
    return Stopped() ? -1 : 0;
  } catch (const httpclientexceptionA& e) {
    if (!Stopped()) ReportException(e.ErrorMessage());
  } catch (const std::exception& e) {
    if (!Stopped()) ReportException(e.what());
  }
  return -1;
}

}  // namespace palum
