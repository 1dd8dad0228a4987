// The HTTP side of a transfer job: the whole list in one multipart POST, one resumable POST per
// file, and ranged downloads, with progress, throughput ceilings and the reports the page sees.
// Its state word's stop and cancel values ask the running transfer to stop. Leans on the HTTP
// client library and the internet service; every wait of the service watches the job's cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/form_param.h"
#include "engine/progress_block.h"
#include "engine/resume_check.h"
#include "engine/shared_settings.h"
#include "engine/staged_writer.h"
#include "engine/throughput_pacer.h"
#include "httpclient/client.h"
#include "support/file_utils.h"
#include "support/read_ahead.h"

namespace palum {

class HttpTransfer {
 public:
  static constexpr uint32_t kUploadChunk = 8192;
  static constexpr uint32_t kDownloadChunk = 8191;
  static constexpr uint32_t kMinimumPauseMs = 10;   // per chunk above a ceiling, both ways
  static constexpr uint32_t kConnectTimeoutMs = 10000;
  static constexpr uint32_t kIoTimeoutMs = 30000;   // each send, each wait for an answer
  // The size of a file the server names no usable length for. No file has it: real sizes are
  // at most kMaxFileSize.
  static constexpr uint64_t kUnknownSize = UINT64_MAX;
  // The resumable upload's own boundary as the body lines carry it; the header names it with
  // two hyphens fewer.
  static constexpr const char* kPartBoundary = "-----------------------------7d16d3vesprin";
  static constexpr const char* kFileFieldEntry = "_httpfile";

  HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // The page's Cancel (any thread): the running transfer ends at its next check, and so does
  // every wait of the internet service.
  void RequestCancel() {
    state_.fetch_or(kStateCancel);
    cancel_.store(true);
  }
  bool CancelRequested() const { return (state_.load() & kStateCancel) != 0; }
  // A stop or a cancel was asked for: every loop ends at its next check.
  bool Stopped() const { return (state_.load() & (kStateStop | kStateCancel)) != 0; }
  // A new job on settings (the job's copy; the ceilings are read live from the shared record):
  // the earlier requests are forgotten, except a cancel raised since the job was started when
  // keepCancel.
  void BeginJob(const JobSettings& settings, bool keepCancel);

  // Prepared; a second Prepare while prepared also stops what still runs. The client takes the
  // agent and the job's UTF8.
  bool Prepare(const char* userAgent);
  // The page's form pairs (params) become the job's form list.
  void BeginForm() { form_ = params; }
  void SetFileField(std::string name) { fileField_ = std::move(name); }
  // "_httpfile" names the file field; anything else is appended to the form list.
  void AddFormEntry(const std::string& name, const std::string& value);

  // 0 done (failures reported), -1 stopped, empty form list or failed.
  int32_t UploadAll();
  // 0 done, skipped, refused by the server's size answer or answered as not stored; -1 stopped
  // or failed.
  int32_t UploadFile(const char* url, const char* localPath, uint64_t size);
  // The size the server names; kUnknownSize without a usable length; 0 when the query failed.
  uint64_t QueryRemoteSize(const char* url);
  // size 0 asks the server; kUnknownSize downloads what comes. 0 done, skipped or declined; -1
  // stopped or failed. continuing: the local copy is this job's own from an earlier try, and is
  // continued whatever bRecover says.
  int32_t Download(const char* url, const char* localPath, uint64_t size, bool continuing = false);
  // Why the last UploadFile or Download failed when the cause may pass ("refused", "connection",
  // "timeout", "short", "http-NNN"); empty when it succeeded or the cause cannot pass.
  const std::string& PassingCause() const { return passingCause_; }
  // Waits ms before the next try, in short slices; false when the job was stopped meanwhile.
  bool WaitBeforeRetry(uint32_t ms);

  // Tests drive time by hand; transfers use the system clock otherwise.
  void SetClock(TransferClock clock) { clock_ = std::move(clock); }
  // Tests fail local writes; downloads use the platform's writes otherwise.
  void SetLocalWrite(LocalWrite write) { localWrite_ = std::move(write); }

  ProgressBlock progress;
  // The page's form pairs of the next upload job.
  std::vector<FormParam> params;

 private:
  static constexpr uint32_t kStatePrepared = 1;
  static constexpr uint32_t kStateStop = 4;
  static constexpr uint32_t kStateCancel = 8;

  // What the server holds of a file: its length, and the digest of its tail when the server
  // names one.
  struct UploadedCopy {
    uint64_t held = 0;
    std::optional<TailDigest> tail;
  };
  // The server's answer to the size query, or nullopt when it did not answer with a 2xx
  // (reported; the file is not sent).
  std::optional<UploadedCopy> QueryUploadedSize(const char* url, const char* name);
  void ReportPostProgress(const Dovik::CHttpPostStatT& stat);
  bool SendPartHeader(plat::inet::Handle request, const char* localPath, uint64_t remaining);
  // Bytes of want read from file and written to the request; -1 when the read failed. Fewer
  // than want: the file ended early, a write failed or the job was stopped.
  int64_t SendFileChunk(plat::inet::Handle request, FileHandle file, uint32_t want);
  void ReportException(const char* message);
  // The answer a server gave to a request whose body it did not take whole (an early 413): its
  // body text, else its status text; empty when it gave none.
  std::string EarlyAnswerText(plat::inet::Handle request);
  // How one download request ended.
  enum class Fetch {
    kComplete,  // the file is whole (reported, with 70003 or 70001)
    kEnded,     // the body came whole, but nothing says how large the file is
    kFailed,    // stopped, or a failure that has been reported
    kMismatch,  // the local copy's tail differs from the server's bytes: start again from 0
  };
  // One request for the file, continuing the local copy of existing bytes, whose last bytes
  // (tail) the answer must repeat first; existing 0 fetches the whole file.
  Fetch FetchFile(const char* url, const char* localPath, uint64_t existing,
                  const std::string& tail, std::optional<uint64_t> knownSize,
                  const std::string& name);
  // Receives the body of an accepted download answer: its first bytes checked against check's
  // (when given; verified() is called once they agree), the rest written to local (positioned at
  // offset). Failures are reported.
  Fetch ReceiveBody(Dovik::CHttpResponseT& response, FileHandle local, uint64_t offset,
                    std::optional<uint64_t> endSize, OverlapCheck* check,
                    const std::function<void()>& verified);

  // A session with the job's time-outs whose waits give way to the cancel. Throws on failure.
  plat::inet::UniqueHandle OpenSession();
  // Sends the client's parameters to url (multipart when upload) in steps, calling step after
  // each one; the response, or null when the job was stopped first. Throws what the library
  // throws.
  template <class Step>
  std::unique_ptr<Dovik::CHttpResponseT> Post(plat::inet::Handle session, const char* url,
                                              bool upload, Step step);

  // Notes the cause of the failure being reported when it may pass: a library error, or an
  // answer's status.
  void NotePassingException(const Dovik::httpclientexceptionA& e);
  void NotePassingStatus(uint32_t status);

  std::atomic<uint32_t> state_{0};
  std::string passingCause_;
  std::string fileField_;
  std::vector<FormParam> form_;
  JobSettings settings_;
  TransferClock clock_;
  LocalWrite localWrite_;
  // Raised with the state word's stop and cancel values: ends the internet service's waits.
  std::atomic<bool> cancel_{false};
  // After the flag its handles watch: the client's handles close first.
  Dovik::CHttpClientT client_;
  std::vector<char> buffer_;
  // The file of a resumable upload, read in pieces larger than the steps.
  ReadAhead readAhead_{256 * 1024};
};

}  // namespace palum
