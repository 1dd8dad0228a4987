// The HTTP side of a transfer job: the whole list in one multipart POST, one resumable POST per
// file, and ranged downloads, with progress, throughput ceilings and the reports the page sees.
// Its state word's values 4 and 8 ask the running transfer to stop. Leans on the HTTP client
// library and the internet service; every wait of the service watches the job's cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/form_param.h"
#include "engine/progress_block.h"
#include "engine/shared_settings.h"
#include "engine/throughput_pacer.h"
#include "httpclient/client.h"
#include "support/file_utils.h"

namespace palum {

class HttpTransfer {
 public:
  static constexpr uint32_t kStatePrepared = 1;
  static constexpr uint32_t kStateStop = 4;
  static constexpr uint32_t kStateCancel = 8;

  static constexpr uint32_t kUploadChunk = 8192;
  static constexpr uint32_t kDownloadChunk = 8191;
  static constexpr size_t kWriteStage = 64 * 1024;  // bytes gathered per write to a local file
  static constexpr uint32_t kProgressIntervalMs = 200;
  static constexpr uint32_t kMinimumPauseMs = 10;   // per chunk above a ceiling, both ways
  static constexpr uint32_t kConnectTimeoutMs = 10000;
  static constexpr uint32_t kIoTimeoutMs = 30000;   // each send, each wait for an answer
  static constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
  // The resumable upload's own boundary as the body lines carry it; the header names it with
  // two hyphens fewer.
  static constexpr const char* kPartBoundary = "-----------------------------7d16d3vesprin";
  static constexpr const char* kFileFieldEntry = "_httpfile";

  HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  void RequestCancel() {
    state.fetch_or(kStateCancel);
    cancel_.store(true);
  }
  bool CancelRequested() const { return (state.load() & kStateCancel) != 0; }
  // A stop or a cancel was asked for: every loop ends at its next check.
  bool Stopped() const { return (state.load() & (kStateStop | kStateCancel)) != 0; }
  // A new job: the state word is cleared, except a cancel raised since the job was started.
  void BeginJob(const JobSettings& settings, bool keepCancel);

  // Value 1, or value 4 too when already prepared; the client takes the agent and the job's UTF8.
  bool Prepare(const char* userAgent);
  // The page's form pairs (params) become the job's form list.
  void BeginForm() { form_ = params; }
  void SetFileField(std::string name) { fileField_ = std::move(name); }
  // "_httpfile" names the file field; anything else is appended to the form list.
  void AddFormEntry(const std::string& name, const std::string& value);

  // 0 done (failures reported), -1 stopped, empty form list or failed.
  int32_t UploadAll();
  // 0 done, skipped or answered as not stored; -1 stopped or failed.
  int32_t UploadFile(const char* url, const char* localPath, uint32_t size);
  // The size the server names (its full 64 bits: callers refuse what they cannot carry);
  // kUnknownSize without a usable length; 0 when the query failed.
  uint64_t QueryRemoteSize(const char* url);
  // 0 done, skipped or declined; -1 stopped or failed.
  int32_t Download(const char* url, const char* localPath, uint32_t size);

  // Tests drive time by hand; transfers use the system clock otherwise.
  void SetClock(TransferClock clock) { clock_ = std::move(clock); }

  std::atomic<uint32_t> state{0};
  ProgressBlock progress;
  // The page's form pairs of the next upload job.
  std::vector<FormParam> params;

 private:
  uint64_t QueryUploadedSize(const char* url, const char* name);
  void ReportPostProgress(const Dovik::CHttpPostStatT& stat);
  bool SendPartHeader(plat::inet::Handle request, const char* localPath, uint64_t remaining);
  // Bytes of want read from file and written to the request; -1 when the read failed. Fewer
  // than want: the file ended early, a write failed or the job was stopped.
  int64_t SendFileChunk(plat::inet::Handle request, FileHandle file, uint32_t want);
  void ReportException(const char* message);

  // A session with the job's time-outs whose waits give way to the cancel. Throws on failure.
  plat::inet::UniqueHandle OpenSession();
  // Sends the client's parameters to url (multipart when upload) in steps, calling step after
  // each one; the response, or null when the job was stopped first. Throws what the library
  // throws.
  template <class Step>
  std::unique_ptr<Dovik::CHttpResponseT> Post(plat::inet::Handle session, const char* url,
                                              bool upload, Step step);
  void DrainMessages();
  void Pace(uint64_t bytesMoved, uint32_t start, uint32_t ceiling);

  std::string fileField_;
  std::vector<FormParam> form_;
  JobSettings settings_;
  TransferClock clock_;
  // Raised with the state word's stop and cancel values: ends the internet service's waits.
  std::atomic<bool> cancel_{false};
  // After the flag its handles watch: the client's handles close first.
  Dovik::CHttpClientT client_;
  std::vector<char> buffer_;
};

}  // namespace palum
