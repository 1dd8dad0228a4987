// The reports go out from a sender thread of their own, one queue per process, in the order they
// were made, so that neither the page's events nor a user's stop wait for the site. Each report
// has the site request's deadline; one the site does not take in time is dropped (a line on the
// debug channel says so). Code field, then msg, written in the form's name order (so
// errid=...&msg=... and msg=...&numid=...), reply dropped unread.
#include "engine/site_reports.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/response_text.h"
#include "engine/site_service.h"
#include "platform/inet/internet.h"
#include "support/string_utils.h"

namespace palum {

namespace {

constexpr uint32_t kReportStep = 1024;
constexpr size_t kReportTextBuffer = 1024;  // the text is cut to 1023 characters
// Reports waiting at most; a page that raises errors faster than the site takes them loses the
// newest (a line on the debug channel says so).
constexpr size_t kQueueCap = 1000;
// How long a process that ends waits for the reports still queued.
constexpr auto kExitWait = std::chrono::milliseconds(3000);

struct Report {
  std::string url;  // the site as it was named when the report was made
  const char* codeField;
  int32_t code;
  std::string text;
};

// Sends one report; false when the site did not take it.
bool SendReport(const Report& report, const std::atomic<bool>* abandon) {
  Dovik::CHttpClientT client;
  try {
    client.AddParam(report.codeField, std::to_string(report.code).c_str());
    client.AddParam("msg", report.text.c_str());
    plat::inet::UniqueHandle session;
    // The reply is not looked at.
    PostToSite(client, session, report.url, kReportStep, abandon).reset();
  } catch (...) {
    client.CancelPostContext();
    return false;
  }
  client.CancelPostContext();
  return true;
}

class ReportSender {
 public:
  ReportSender() {
    // What the sender thread uses is made before this object, so it is still there when this
    // object waits for the queue at the end of the process: the internet service's libraries
    // too, whose clean-up at exit would otherwise run first and lose the sender thread's state.
    plat::inet::UniqueHandle(
        plat::inet::Open(kSiteUserAgent, plat::inet::kOpenTypePreconfig, nullptr, nullptr, 0));
    Dovik::CHttpClientT warm;
    SiteUrl(kStatusReportPath);
  }
  ~ReportSender() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    idle_.wait_for(lock, kExitWait, [this] { return queue_.empty() && !busy_; });
    stopping_ = true;
    abandon_.store(true);  // a report still under way ends at the service's next look
    lock.unlock();
    changed_.notify_all();
    thread_.join();
  }
  ReportSender(const ReportSender&) = delete;
  ReportSender& operator=(const ReportSender&) = delete;

  void Enqueue(Report report) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (queue_.size() >= kQueueCap) {
      DebugPrint("report %d to %s dropped: %zu reports waiting\n", report.code,
                 report.url.c_str(), queue_.size());
      return;
    }
    queue_.push_back(std::move(report));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        for (const Report& r : queue_)
          DebugPrint("report %d to %s dropped: the process ends\n", r.code, r.url.c_str());
        queue_.clear();
        return;
      }
      Report report = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      if (!SendReport(report, &abandon_))
        DebugPrint("report %d to %s dropped: the site did not take it\n", report.code,
                   report.url.c_str());
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  std::deque<Report> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> abandon_{false};
  std::thread thread_;
};

ReportSender& Sender() {
  static ReportSender sender;
  return sender;
}

void Queue(std::string_view path, const char* codeField, int32_t code, std::string_view text) {
  char cut[kReportTextBuffer];
  Sender().Enqueue(
      Report{SiteUrl(path), codeField, code, std::string(cut, CopyCut(text, cut, sizeof cut))});
}

}  // namespace

void SendStatusReport(int32_t code, std::string_view text) {
  Queue(kStatusReportPath, "numid", code, text);
}

void SendErrorReport(int32_t code, std::string_view text) {
  Queue(kErrorReportPath, "errid", code, text);
}

}  // namespace palum
