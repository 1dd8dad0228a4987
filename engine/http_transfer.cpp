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
#include "engine/retry_policy.h"
#include "engine/response_text.h"
#include "engine/status_codes.h"
#include "engine/transfer_step.h"
#include "httpclient/post_stat.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "platform/text/translation.h"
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

std::optional<HttpTransfer::UploadedCopy> HttpTransfer::QueryUploadedSize(const char* url,
                                                                          const char* name) {
  client_.CancelPostContext();
  client_.ClearParam();
  client_.ClearHeader();
  client_.AddParam("type", "size");
  client_.AddParam("filename", name);
  PostContextGuard guard{client_};
  inet::UniqueHandle session = OpenSession();
  std::unique_ptr<CHttpResponseT> response =
      Post(session.get(), url, false, [](const Dovik::CHttpPostStatT&) {});
  if (!response) return UploadedCopy{};
  const uint32_t status = response->GetStatus();
  const std::string statusText = response->GetStatusText();
  const std::optional<TailDigest> tail = ParseTailDigest(
      response->GetHeader("X-Palum-Tail-Length"), response->GetHeader("X-Palum-Tail-SHA256"));
  const std::string text = ReadResponseText(std::move(response));
  // Only a 2xx answer is a count: the number in an error page ("503 Service Unavailable") would
  // send the file from the wrong byte.
  if (!IsSuccess(status)) {
    if (!Stopped()) NotifyErrorText("%s", statusText.c_str());
    NotePassingStatus(status);
    return std::nullopt;
  }
  return UploadedCopy{LeadingNumber(text), tail};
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
  if (!inet::HttpSendRequestEx(request, total)) {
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

int32_t HttpTransfer::UploadFile(const char* url, const char* localPath, uint64_t size) {
  passingCause_.clear();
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
  const uint64_t fileSize = static_cast<uint64_t>(measured);
  progress.fileSize = fileSize;
  readAhead_.Clear();

  bool begun = false;
  bool complete = false;
  bool failed = false;
  try {
    const std::optional<UploadedCopy> copy = QueryUploadedSize(url, name.c_str());
    if (Stopped()) return -1;
    if (!copy) {
      // The server did not say what it holds: nothing is sent, the next file goes on.
      NotifyLog(kLogUploadIncomplete, "%s", name.c_str());
      return 0;
    }
    uint64_t already = copy->held;
    if (already > 0 && !copy->tail) {
      // A site that names no digest is taken at its word, as before such digests.
      if (already > fileSize) {
        // The server's copy is not a part of this file: appending would only spoil it further.
        NotifyLog(kLogUploadIncomplete, "%s", name.c_str());
        return 0;
      }
      NotifyLog(kLogResumeUnverified, "%s", name.c_str());
    } else if (already > 0 &&
               (already > fileSize || !LocalTailMatches(local.get(), already, *copy->tail))) {
      // Another version of the file (or a damaged one): it is replaced from byte 0, which the
      // offset header asks the server to do.
      NotifyLog(kLogResumeMismatch, "%s", name.c_str());
      already = 0;
    }
    if (already == fileSize) {
      NotifyLog(kLogUploadAlreadyOnServer, "%s", "");
      return 0;
    }
    inet::UniqueHandle session = OpenSession();
    inet::UniqueHandle connection(client_.OpenConnection(session.get(), url, "", ""));
    inet::UniqueHandle request(client_.OpenRequest(connection.get(), "POST", url,
                                                   kResumableUploadFlags, kResumableReferrer));
    const std::string contentType =
        std::string("Content-Type: multipart/form-data; boundary=") + (kPartBoundary + 2);
    // The server appends only when it holds exactly the bytes this body continues (0: it
    // replaces its copy); else it refuses, which also keeps two writers of one name apart.
    const std::string offsetLine = "X-Palum-Offset: " + std::to_string(already);
    for (const char* line : {"Accept-Language: ko", contentType.c_str(),
                             "Accept-Encoding: gzip, deflate", offsetLine.c_str()})
      inet::HttpAddRequestHeaders(request.get(), line, 0xFFFFFFFF, inet::kAddRequestHeaderAdd);
    if (plat::files::SeekFile(local.get(), static_cast<int64_t>(already),
                              plat::files::SeekFrom::Begin) < 0) {
      NotifyError(kErrFileOpen, Korean(KoreanText::FileOpenFailed), plat::files::LastError());
      return -1;
    }
    progress.Count(already);
    NotifyLog(kLogUploadBegins, "%s", name.c_str());
    begun = true;
    TransferStep step(progress, clock_, cancel_, g_settings.upCeiling, kMinimumPauseMs);
    step.FlushBeforePause([&request] { inet::FlushFile(request.get()); });
    step.Begin(already);
    bool writeFailed = false;
    if (!SendPartHeader(request.get(), localPath, fileSize - already)) {
      if (!Stopped()) NotifyLogText("SendReq Failed(%d)", static_cast<int>(inet::GetLastError()));
      passingCause_ = "connection";
      failed = true;
    }
    while (!failed && progress.fileDone.load() < fileSize) {
      TransferStep::DrainMessages();
      if (Stopped()) break;
      const uint32_t want =
          static_cast<uint32_t>(std::min<uint64_t>(kUploadChunk, fileSize - progress.fileDone.load()));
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
      // Without an answer the connection was lost; an answer (a size limit) stays the same.
      if (!answer.empty())
        NotifyErrorText("%s", answer.c_str());
      else
        passingCause_ = "connection";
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
      if (!complete && !Stopped()) {
        NotifyErrorText("%s", statusText.c_str());
        if (IsSuccess(status))
          passingCause_ = "short";
        else if (status == 409)
          // The site holds the name for another writer (a stopped upload it is still ending),
          // or its copy moved on: a new try asks its size again and continues from there.
          passingCause_ = "http-409";
        else
          NotePassingStatus(status);
      }
    }
  } catch (const httpclientexceptionA& e) {
    if (!Stopped()) ReportException(e.ErrorMessage());
    NotePassingException(e);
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

void HttpTransfer::NotePassingException(const httpclientexceptionA& e) {
  // A library error without the service's number is a lost connection; with one, only the
  // numbers of a lost or refused connection and of a time-out may pass (not a bad address).
  const char* cause = e.Win32Error == 0 ? "connection" : PassingCauseOfServiceError(e.Win32Error);
  if (cause) passingCause_ = cause;
}

void HttpTransfer::NotePassingStatus(uint32_t status) {
  if (IsPassingStatus(status)) passingCause_ = "http-" + std::to_string(status);
}

bool HttpTransfer::WaitBeforeRetry(uint32_t ms) {
  return palum::WaitBeforeRetry(ms, [this] { return Stopped(); }, clock_.sleep);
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

int32_t HttpTransfer::Download(const char* url, const char* localPath, uint64_t size,
                               bool continuing) {
  passingCause_.clear();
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
  const std::optional<uint64_t> knownSize =
      unknownSize ? std::nullopt : std::optional<uint64_t>(expected);
  // An unknown size shows as 0 until an answer names one.
  progress.fileSize = knownSize.value_or(0);

  uint64_t existing = 0;
  if (PathExists(localPath)) {
    if (settings_.recover || continuing) {
      existing = FileSizeOf(localPath);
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

  const std::string name = progress.Name();
  // A copy is continued, or taken as whole, only once its last bytes agree with the server's.
  std::string tail;
  if (existing > 0 && knownSize && existing > *knownSize) {
    // Longer than the file: no part of it.
    NotifyLog(kLogResumeMismatch, "%s", name.c_str());
    existing = 0;
  } else if (existing > 0) {
    std::optional<std::string> bytes = ReadLocalBytes(localPath, OverlapStart(existing), existing);
    if (!bytes) {
      NotifyError(kErrFileOpen, "%d", plat::files::LastError());
      return -1;
    }
    tail = std::move(*bytes);
  }
  Fetch fetch = FetchFile(url, localPath, existing, tail, knownSize, name);
  if (fetch == Fetch::kMismatch) {
    NotifyLog(kLogResumeMismatch, "%s", name.c_str());
    fetch = FetchFile(url, localPath, 0, std::string(), knownSize, name);
  }
  return fetch == Fetch::kComplete || fetch == Fetch::kEnded ? 0 : -1;
}

HttpTransfer::Fetch HttpTransfer::FetchFile(const char* url, const char* localPath,
                                            uint64_t existing, const std::string& tail,
                                            std::optional<uint64_t> knownSize,
                                            const std::string& name) {
  // The answer is asked for from the first byte of the local tail on.
  const uint64_t start = existing - tail.size();
  client_.CancelPostContext();
  client_.ClearHeader();
  client_.ClearParam();
  PostContextGuard guard{client_};
  try {
    if (start > 0) {
      char range[48];
      std::snprintf(range, sizeof range, "bytes=%" PRIu64 "-", start);
      client_.AddHeader("Range", range);
    }
    inet::UniqueHandle session = OpenSession();
    std::unique_ptr<CHttpResponseT> response =
        Post(session.get(), url, false, [](const Dovik::CHttpPostStatT&) {});
    if (!response) return Fetch::kFailed;
    PrintResponseDiagnostics(*response);
    const RangeAnswer answer =
        JudgeRangeAnswer(response->GetStatus(), response->GetStatusText(),
                         ContentLength(*response), response->GetHeader("Content-Range"),
                         start, knownSize);
    if (answer.kind == RangeAnswer::Kind::Refuse) {
      // The local file stays as it was.
      NotifyError(kErrHttpStatus, "%s", answer.refusal.c_str());
      NotePassingStatus(response->GetStatus());
      return Fetch::kFailed;
    }
    // The tail is checked when the answer begins where it was asked to; a whole file from a
    // server that ignored the range replaces the copy, bytes the copy held included.
    const uint64_t from = answer.kind == RangeAnswer::Kind::Append ? start : 0;
    std::optional<OverlapCheck> check;
    if (existing > 0 && from == start) check.emplace(tail);
    const uint64_t offset = check ? existing : 0;
    // Opened only now: a refused answer leaves the local file untouched.
    LocalFile local(offset > 0 ? OpenFileForWrite(localPath) : CreateFileForWrite(localPath));
    if (!local.IsOpen() ||
        plat::files::SeekFile(local.get(), static_cast<int64_t>(offset),
                              plat::files::SeekFrom::Begin) < 0) {
      NotifyError(kErrFileOpen, "%d", plat::files::LastError());
      return Fetch::kFailed;
    }
    // A size the answer tells replaces the placeholder of an unknown one.
    if (answer.endSize) progress.fileSize = *answer.endSize;
    // A copy already whole is only checked: nothing of it begins or ends now.
    const bool whole = check && answer.endSize && *answer.endSize == existing;
    auto begin = [&] {
      progress.Count(offset);
      if (!whole) NotifyLog(kLogDownloadBegins, "%s", "");
    };
    if (!check) begin();
    const Fetch fetch = ReceiveBody(*response, local.get(), offset, answer.endSize,
                                    check ? &*check : nullptr, begin);
    if (fetch == Fetch::kComplete)
      NotifyLog(whole ? kLogDownloadAlreadyComplete : kLogDownloadEnded, "%s",
                whole ? "" : name.c_str());
    return fetch;
  } catch (const httpclientexceptionA& e) {
    if (!Stopped()) ReportException(e.ErrorMessage());
    NotePassingException(e);
  } catch (const std::exception& e) {
    if (!Stopped()) ReportException(e.what());
  }
  return Fetch::kFailed;
}

HttpTransfer::Fetch HttpTransfer::ReceiveBody(CHttpResponseT& response, FileHandle local,
                                              uint64_t offset, std::optional<uint64_t> endSize,
                                              OverlapCheck* check,
                                              const std::function<void()>& verified) {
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
      const char* data = buffer_.data();
      if (check && !check->Matched()) {
        const size_t checked = check->Take(data, n);
        if (check->Mismatched()) break;
        data += checked;
        n -= static_cast<uint32_t>(checked);
        if (check->Matched()) verified();
      }
      // Never past the size the file should have, nor past the largest a file can have.
      const uint64_t limit = endSize ? *endSize : kMaxFileSize;
      uint32_t take = n;
      if (n > limit - received) {
        take = static_cast<uint32_t>(limit - received);
        overran = true;
      }
      const bool written = writer.Append(data, take);
      received += take;
      step.Count(take);
      if (!written || overran) break;
      step.Pace();
    }
    writer.Flush();
    // What the file holds is what counts: bytes a failed write lost are taken back.
    const uint64_t onDisk = offset + writer.Written();
    if (onDisk < received) {
      const uint64_t lost = received - onDisk;
      progress.runDone -= lost;
      progress.fileDone -= lost;
      received = onDisk;
    }
    step.End();
    if (writer.Error() != 0) {
      // A full disk: the partial file stays for a later resume, never reported complete.
      NotifyError(kErrFileOpen, "%d", writer.Error());
      return Fetch::kFailed;
    }
  }
  if (Stopped()) return Fetch::kFailed;
  if (!readError.empty()) {
    ReportException(readError.c_str());
    passingCause_ = "connection";
    return Fetch::kFailed;
  }
  // A body that differs from the copy's tail, or ends within it, is another file.
  if (check && !check->Matched()) return Fetch::kMismatch;
  if (overran || (endSize && received != *endSize)) {
    // The body is not the size it should have: the internet service's invalid-response error,
    // as FTP reports a short transfer. What arrived stays for a later resume.
    NotifyErrorText("%u", static_cast<unsigned>(inet::kErrorInvalidServerResponse));
    // A body cut short may come whole next time; one that ran over will not.
    if (!overran) passingCause_ = "short";
    return Fetch::kFailed;
  }
  return ended && endSize ? Fetch::kComplete : Fetch::kEnded;
}

}  // namespace palum
