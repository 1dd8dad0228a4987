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
#include "engine/range_answer.h"
#include "engine/response_text.h"
#include "engine/status_codes.h"
#include "engine/transfer_step.h"
#include "httpclient/post_stat.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "platform/window/window.h"
#include "support/local_file.h"
#include "support/read_ahead.h"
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

// The answer's Content-Length in full, or nullopt when it has none (or an unreadable one).
std::optional<uint64_t> ContentLength(CHttpResponseT& response) {
  const char* value = response.GetHeader("Content-Length");
  return value ? ParseByteCount(value) : std::nullopt;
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

HttpTransfer::HttpTransfer() : clock_(SystemTransferClock()), localWrite_(SystemLocalWrite()) {}

void HttpTransfer::BeginJob(const JobSettings& settings, bool keepCancel) {
  const bool cancelled = keepCancel && CancelRequested();
  state_.store(cancelled ? kStateCancel : 0);
  cancel_.store(cancelled);
  settings_ = settings;
}

bool HttpTransfer::Prepare(const char* userAgent) {
  if (state_.load() & kStatePrepared) {
    state_.fetch_or(kStateStop);
    cancel_.store(true);
  }
  state_.fetch_or(kStatePrepared);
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
    TransferStep::DrainMessages();
    if (Stopped()) return nullptr;
    client_.QueryPostStat(stat);
    if (auto response = client_.Proceed(upload ? kUploadChunk : 8192)) return response;
    client_.QueryPostStat(stat);
    step(stat);
  }
}

void HttpTransfer::ReportException(const char* message) { NotifyErrorText("%s", message); }

std::string HttpTransfer::EarlyAnswerText(inet::Handle request) {
  uint32_t status = 0;
  uint32_t length = sizeof status;
  if (!inet::HttpQueryInfo(request, inet::kQueryStatusCode | inet::kQueryFlagNumber, &status,
                           &length, nullptr))
    return std::string();
  auto response = std::make_unique<CHttpResponseT>(inet::UniqueHandle(), inet::UniqueHandle(),
                                                   inet::UniqueHandle(request));
  const std::string statusText = response->GetStatusText();
  std::string text = ReadResponseText(std::move(response));
  return text.empty() ? statusText : text;
}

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
      std::string lastFile;  // the last file part under way, "NULL" before any
      std::unique_ptr<CHttpResponseT> response =
          Post(session.get(), settings_.uploadUrl.c_str(), true,
               [&](const Dovik::CHttpPostStatT& stat) {
                 if (!stat.IsActive()) return;
                 last = stat;
                 if (stat.CurrParamIsFile()) lastFile = stat.CurrFile();
                 // The ceiling as the page has it now: a change takes effect at the next step.
                 PauseAfterChunkInSlices(clock_, cancel_, stat.PostedByte(), clock_.now() - start,
                                         g_settings.upCeiling, kMinimumPauseMs,
                                         [this] { client_.FlushPost(); });
                 if (clock_.now() - lastTick > TransferStep::kProgressIntervalMs) {
                   ReportPostProgress(stat);
                   lastTick = clock_.now();
                 }
               });
      // Reported once more after the loop, so the last file's name and counts are what the end
      // of the job carries, however short the job was.
      ReportPostProgress(last);
      if (!lastFile.empty()) progress.SetName(BaseName(lastFile.c_str()));
      // The whole body went out only when the statistics say so: a server may answer early.
      const bool allSent = response && last.IsActive() &&
                           last.ActualPostedByte() == last.ActualTotalByte();
      if (allSent) {
        progress.fileDone = progress.fileSize.load();
        progress.runDone = progress.runTotal.load();
        NotifyProgress();
      }
      if (response && !Stopped()) {
        PrintResponseDiagnostics(*response);
        const uint32_t status = response->GetStatus();
        const std::string statusText = response->GetStatusText();
        const std::string text = ReadResponseText(std::move(response));
        complete = allSent && IsSuccess(status);
        if (complete) {
          if (!text.empty()) PostSuccess(text);
        } else {
          NotifyErrorText("%s", text.empty() ? statusText.c_str() : text.c_str());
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
  // Per file: the current part's size and what of it went out; the file's count before the
  // run's.
  progress.fileSize = stat.CurrParamTotalByte();
  progress.fileDone = stat.CurrParamPostedByte();
  progress.runDone = stat.PostedByte();
  progress.rate = AverageRate(stat.PostedByte(), clock_.now() - progress.startTick.load());
  NotifyProgress();
}

// ---- One file in a resumable POST ----

std::optional<uint64_t> HttpTransfer::QueryUploadedSize(const char* url, const char* name) {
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
  const uint32_t status = response->GetStatus();
  const std::string statusText = response->GetStatusText();
  const std::string text = ReadResponseText(std::move(response));
  // Only a 2xx answer is a count: the number in an error page ("503 Service Unavailable") would
  // send the file from the wrong byte.
  if (!IsSuccess(status)) {
    if (!Stopped()) NotifyErrorText("%s", statusText.c_str());
    return std::nullopt;
  }
  return LeadingNumber(text);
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
  const ReadAhead::Reader read = [file](void* into, size_t n) {
    return plat::files::ReadFile(file, into, n);
  };
  uint32_t sent = 0;
  while (sent < want && !Stopped()) {
    const ReadAhead::Piece piece = readAhead_.Next(want - sent, UINT64_MAX, read);
    if (piece.size < 0) return -1;
    if (piece.size == 0) break;  // the file ended early
    const uint32_t got = static_cast<uint32_t>(piece.size);
    uint32_t done = 0;
    while (done < got && !Stopped()) {
      uint32_t written = 0;
      const bool ok = inet::WriteFile(request, piece.data + done, got - done, &written);
      done += written;
      if (!ok || written == 0) return sent + done;
    }
    sent += done;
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
  readAhead_.Clear();

  bool begun = false;
  bool complete = false;
  bool failed = false;
  try {
    const std::optional<uint64_t> held = QueryUploadedSize(url, name.c_str());
    if (Stopped()) return -1;
    if (!held) {
      // The server did not say what it holds: nothing is sent, the next file goes on.
      NotifyLog(kLogUploadIncomplete, "%s", name.c_str());
      return 0;
    }
    const uint64_t already = *held;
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
    progress.Count(static_cast<uint32_t>(already));
    NotifyLog(kLogUploadBegins, "%s", name.c_str());
    begun = true;
    TransferStep step(progress, clock_, cancel_, g_settings.upCeiling, kMinimumPauseMs);
    step.FlushBeforePause([&request] { inet::FlushFile(request.get()); });
    step.Begin(already);
    bool writeFailed = false;
    if (!SendPartHeader(request.get(), localPath, fileSize - already)) {
      if (!Stopped()) NotifyLogText("SendReq Failed(%d)", static_cast<int>(inet::GetLastError()));
      failed = true;
    }
    while (!failed && progress.fileDone.load() < fileSize) {
      TransferStep::DrainMessages();
      if (Stopped()) break;
      const uint32_t want = std::min(kUploadChunk, fileSize - progress.fileDone.load());
      const int64_t n = SendFileChunk(request.get(), local.get(), want);
      if (n > 0) step.Count(static_cast<uint64_t>(n));
      if (n != want) {
        // A failed read, a file that ended early or a failed write: the body can no longer
        // reach its announced length.
        if (n < 0 && !Stopped())
          NotifyError(kErrFileRead, Korean(KoreanText::FileReadFailed), plat::files::LastError());
        writeFailed = n >= 0;
        failed = true;
        break;
      }
      step.Pace();
    }
    step.End();
    local.Close();
    readAhead_.Clear();
    if (writeFailed && !Stopped()) {
      // A server that refused the body before taking it all has said why.
      const std::string answer = EarlyAnswerText(request.release());
      if (!answer.empty()) NotifyErrorText("%s", answer.c_str());
    }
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

int32_t HttpTransfer::Download(const char* url, const char* localPath, uint64_t size) {
  progress.fileDone = 0;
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
  }
  const bool unknownSize = expected == kUnknownSize;
  if (!unknownSize && !FitsTransfer(expected)) {
    NotifyFileTooLarge(url);
    return -1;
  }
  const std::optional<uint64_t> knownSize =
      unknownSize ? std::nullopt : std::optional<uint64_t>(expected);
  progress.fileSize = unknownSize ? kUnknownSizeEntry : static_cast<uint32_t>(expected);

  uint64_t existing = 0;
  if (PathExists(localPath)) {
    if (settings_.recover) {
      existing = FileSizeOf(localPath);
      if (!FitsTransfer(existing)) {
        NotifyFileTooLarge(localPath);
        return -1;
      }
    } else {
      char text[kTextCap];
      std::snprintf(text, sizeof text, Korean(KoreanText::OverwriteQuestion),
                    BaseName(localPath).c_str());
      std::string question(text);
      question.resize(plat::text::FitLength(question, kTextCap - 1));
      const int answer = plat::shell::MessageBox(
          ControlWindow(), plat::text::ToUtf8(question),
          plat::text::KoreanUtf8(KoreanText::DuplicateCheckCaption), plat::shell::kMbOkCancel);
      if (answer != plat::kIdOk) return 0;
      // The old copy goes only once the server sends the new one.
    }
  }
  client_.CancelPostContext();
  client_.ClearHeader();
  client_.ClearParam();
  if (knownSize && existing >= *knownSize) {
    progress.Count(static_cast<uint32_t>(*knownSize));
    NotifyProgress();
    NotifyLog(kLogDownloadAlreadyComplete, "%s", "");
    return 0;
  }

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
    const RangeAnswer answer =
        JudgeRangeAnswer(response->GetStatus(), response->GetStatusText(),
                         ContentLength(*response), response->GetHeader("Content-Range"),
                         existing, knownSize);
    if (answer.kind == RangeAnswer::Kind::Refuse) {
      // The local file stays as it was.
      NotifyError(kErrHttpStatus, "%s", answer.refusal.c_str());
      return -1;
    }
    if (answer.endSize && !FitsTransfer(*answer.endSize)) {
      NotifyFileTooLarge(url);
      return -1;
    }
    const uint64_t offset = answer.kind == RangeAnswer::Kind::Append ? existing : 0;
    // Opened only now: a refused answer leaves the local file untouched.
    LocalFile local(offset > 0 ? OpenFileForWrite(localPath) : CreateFileForWrite(localPath));
    if (!local.IsOpen() ||
        plat::files::SeekFile(local.get(), static_cast<int64_t>(offset),
                              plat::files::SeekFrom::Begin) < 0) {
      NotifyError(kErrFileOpen, "%d", plat::files::LastError());
      return -1;
    }
    // A size the answer tells replaces the placeholder of an unknown one.
    if (answer.endSize) progress.fileSize = static_cast<uint32_t>(*answer.endSize);
    progress.Count(static_cast<uint32_t>(offset));
    NotifyLog(kLogDownloadBegins, "%s", "");
    return ReceiveBody(*response, local.get(), offset, answer.endSize, name);
  } catch (const httpclientexceptionA& e) {
    if (!Stopped()) ReportException(e.ErrorMessage());
  } catch (const std::exception& e) {
    if (!Stopped()) ReportException(e.what());
  }
  return -1;
}

int32_t HttpTransfer::ReceiveBody(CHttpResponseT& response, FileHandle local, uint64_t offset,
                                  std::optional<uint64_t> endSize, const std::string& name) {
  buffer_.resize(kDownloadChunk);
  TransferStep step(progress, clock_, cancel_, g_settings.downCeiling, kMinimumPauseMs);
  step.Begin(offset);
  uint64_t received = offset;   // where the next byte of the body belongs in the file
  bool ended = false;           // the body ended as the server framed it
  bool overran = false;         // the body went past the size it should have
  std::string readError;        // the library's text of a failed read
  {
    StagedWriter writer(local, offset, localWrite_);
    for (;;) {
      uint32_t n = 0;
      try {
        n = response.ReadContent(buffer_.data(), kDownloadChunk);
      } catch (const httpclientexceptionA& e) {
        readError = e.ErrorMessage();
        break;
      }
      if (n == 0) {
        ended = true;
        break;
      }
      TransferStep::DrainMessages();
      if (Stopped()) break;
      // Never past the size the file should have, nor past what the counters can carry.
      const uint64_t limit = endSize ? *endSize : kMaxTransferSize;
      uint32_t take = n;
      if (received + n > limit) {
        take = static_cast<uint32_t>(limit - received);
        overran = true;
      }
      const bool written = writer.Append(buffer_.data(), take);
      received += take;
      step.Count(take);
      if (!written || overran) break;
      step.Pace();
    }
    writer.Flush();
    // What the file holds is what counts: bytes a failed write lost are taken back.
    const uint64_t onDisk = offset + writer.Written();
    if (onDisk < received) {
      const uint32_t lost = static_cast<uint32_t>(received - onDisk);
      progress.runDone -= lost;
      progress.fileDone -= lost;
      received = onDisk;
    }
    step.End();
    if (writer.Error() != 0) {
      // A full disk: the partial file stays for a later resume, never reported complete.
      NotifyError(kErrFileOpen, "%d", writer.Error());
      return -1;
    }
  }
  if (Stopped()) return -1;
  if (!readError.empty()) {
    ReportException(readError.c_str());
    return -1;
  }
  if (overran && !endSize) {
    NotifyFileTooLarge(name.c_str());
    return -1;
  }
  if (overran || (endSize && received != *endSize)) {
    // The body is not the size it should have: the internet service's invalid-response error,
    // as FTP reports a short transfer. What arrived stays for a later resume.
    NotifyErrorText("%u", static_cast<unsigned>(inet::kErrorInvalidServerResponse));
    return -1;
  }
  if (ended && endSize) NotifyLog(kLogDownloadEnded, "%s", name.c_str());
  return 0;
}

}  // namespace palum
