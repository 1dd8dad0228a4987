// The request log: one line per answered request in the Common Log Format, followed by the
// request's duration in seconds, so the usual log tools read it:
//   127.0.0.1 - - [07/Mar/2025:14:03:11 +0000] "POST /uploadex HTTP/1.1" 200 23 0.412
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace palum::server {

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  bool Open(const std::string& path);
  // Opens the log's path anew (after a rotation moved the file away). When that fails the lines
  // go on to the file held, and the reason is returned; empty on success.
  std::string Reopen();
  // requestLine: "METHOD TARGET HTTP/x.y", or empty when no request line was read ("-").
  // bytes: the answer's body bytes sent.
  void Write(const std::string& client, const std::string& requestLine, int status, uint64_t bytes,
             std::chrono::steady_clock::duration took);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

}  // namespace palum::server
