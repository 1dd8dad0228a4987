// The report log: ROOT/reports.jsonl, one JSON object per line, appended by any request thread.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace palum::server {

class ReportLog {
 public:
  explicit ReportLog(std::string path) : path_(std::move(path)) {}

  // Appends the object as one line. Returns 0, or the status to answer (507 for a full disk).
  int Append(const nlohmann::ordered_json& report);

 private:
  std::string path_;
  std::mutex mutex_;
};

// Sets report[key] to text. Text that is not UTF-8 is kept losslessly: report[key] then shows it
// with U+FFFD for the bytes that do not decode, and report[key + "_hex"] holds its exact bytes.
void AddText(nlohmann::ordered_json& report, const std::string& key, const std::string& text);

bool IsUtf8(const std::string& text);

}  // namespace palum::server
