// Common Log Format lines, written whole under a lock and flushed at once.

#include "server/request_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "server/names.h"

namespace palum::server {

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

bool RequestLog::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "ae");
  return file_ != nullptr;
}

std::string RequestLog::Reopen() {
  if (!file_) return {};
  std::FILE* fresh = std::fopen(path_.c_str(), "ae");
  if (!fresh) return "cannot reopen the request log " + path_ + ": " + std::strerror(errno);
  std::lock_guard lock(mutex_);
  std::fclose(file_);
  file_ = fresh;
  return {};
}

void RequestLog::Write(const std::string& client, const std::string& requestLine, int status,
                       uint64_t bytes, std::chrono::steady_clock::duration took) {
  if (!file_) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char when[64];
  std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &local);
  const double seconds = std::chrono::duration<double>(took).count();
  const std::string line = requestLine.empty() ? "-" : Printable(requestLine, true);
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%s - - [%s] \"%s\" %d %llu %.3f\n", client.c_str(), when, line.c_str(),
               status, static_cast<unsigned long long>(bytes), seconds);
  std::fflush(file_);
}

}  // namespace palum::server
