// The events of a page run as JSON lines, one per event as it reached the host:
// {"event":"LOGOUT","args":[70031,"a.txt"]}. Texts are written as UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/variant.h"

namespace palum::host {

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Creates or empties the file; false when it cannot be written.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // One line, flushed, so a reader sees each event as soon as it happened.
  void Write(const std::string& event, const std::vector<const plat::com::VARIANT*>& args);

  // The line itself (without the line end).
  static std::string Line(const std::string& event, const std::vector<const plat::com::VARIANT*>& args);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace palum::host
