// Event lines through nlohmann-json: numbers as numbers, texts as strings, anything else null.
#include "host/event_log.h"

#include <nlohmann/json.hpp>

#include "host/script_text.h"

namespace palum::host {

using namespace plat::com;

EventLog::~EventLog() {
  if (file_) std::fclose(file_);
}

bool EventLog::Open(const std::string& path) {
  // Reopening closes the previous file first; on failure file_ stays null and Write does nothing.
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

std::string EventLog::Line(const std::string& event, const std::vector<const VARIANT*>& args) {
  // ordered_json keeps the keys in insertion order, so "event" comes before "args".
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const VARIANT* arg : args) {
    VARIANT v{};
    // A null or undereferenceable argument becomes null, which keeps its position in the array.
    if (!arg || FAILED(VariantDeref(*arg, &v))) {
      values.push_back(nullptr);
      continue;
    }
    switch (v.vt) {
      case VT_I4: values.push_back(v.lVal); break;
      case VT_R8: values.push_back(v.dblVal); break;
      case VT_BOOL: values.push_back(v.boolVal != VARIANT_FALSE); break;
      case VT_BSTR: values.push_back(Utf16ToUtf8(BstrView(v.bstrVal))); break;
      default: values.push_back(nullptr); break;
    }
  }
  nlohmann::ordered_json line;
  line["event"] = event;
  line["args"] = std::move(values);
  // Indent -1 writes a single line, and the replace handler writes invalid UTF-8 as U+FFFD instead
  // of throwing.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void EventLog::Write(const std::string& event, const std::vector<const VARIANT*>& args) {
  if (!file_) return;
  std::string line = Line(event, args);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushed after every line, so the file is current even if the process ends abruptly.
  std::fflush(file_);
}

}  // namespace palum::host
