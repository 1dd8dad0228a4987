// Event lines from the table of codes (support/status_codes.h) and the internet service's last
// connection failure.
#include "host/event_explain.h"

#include <algorithm>
#include <string_view>

#include "host/script_text.h"
#include "platform/inet/internet.h"
#include "support/status_codes.h"

namespace palum::host {

using namespace plat::com;

namespace {

// The text as it arrived, quoted, its line breaks and quotes shown rather than obeyed.
std::string Quoted(std::string_view text) {
  // For a"b\n the result is "a\"b\n" with the quote and the line break escaped.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') (out += '\\') += c;
    else out += c;
  }
  return out + "\"";
}

bool NumberArg(const VARIANT* arg, int32_t* out) {
  VARIANT v{};
  // Only a 32-bit integer after dereferencing counts; any other type answers false and leaves *out
  // alone.
  if (!arg || FAILED(VariantDeref(*arg, &v)) || v.vt != VT_I4) return false;
  *out = v.lVal;
  return true;
}

std::string TextArg(const VARIANT* arg) {
  VARIANT v{};
  // Null, a failed dereference or any type but BSTR gives an empty text.
  if (!arg || FAILED(VariantDeref(*arg, &v)) || v.vt != VT_BSTR) return {};
  return Utf16ToUtf8(BstrView(v.bstrVal));
}

// The rows whose text means a request that could not be sent.
bool IsConnectionFailure(const StatusCodeEntry& entry) {
  const std::string_view format = StatusFormat(entry);
  // Only rows with code kCodeText and one of these four formats count.
  return entry.code == kCodeText && (format == "::%s failed." || format == "SendReq Failed(%d)" ||
                                     format == "Error on HttpSendRequestEx %d\n" || format == "%u");
}

}  // namespace

std::string EventExplainer::Explain(const std::string& event, const std::vector<const VARIANT*>& args) {
  if (event == "SUCCESS")
    return "SUCCESS " + Quoted(args.empty() ? "" : TextArg(args[0])) +
           ": the server's answer to the upload.";
  const bool logout = event == "LOGOUT";
  // Events other than SUCCESS, LOGOUT and ERROUT give the empty line.
  if (!logout && event != "ERROUT") return {};
  int32_t code = 0;
  // A missing text or a code that is not a VT_I4 stops here, before the table is searched.
  if (args.size() < 2 || !NumberArg(args[0], &code)) return event + ": no code";
  const std::string text = TextArg(args[1]);
  std::string line = event + " " + std::to_string(code) + " " + Quoted(text) + ": ";
  const StatusCodeEntry* entry =
      FindStatusCode(code, logout ? StatusEvent::Logout : StatusEvent::Errout, text);
  if (!entry) return line + "a code this host does not know.";
  line += entry->meaning;
  if (*entry->advice) line += std::string(" What to do: ") + entry->advice;
  if (IsConnectionFailure(*entry)) {
    // Each place once, in the order it first failed: a site that does not answer fails often.
    std::vector<std::string> failed;
    // Only failures with a serial after failuresTold_ are read, and failuresTold_ moves up to each
    // one, so the next explanation names only newer failures.
    for (const plat::inet::ConnectFailure& f : plat::inet::ConnectFailuresAfter(failuresTold_)) {
      std::string one = f.where + " (" + f.reason + ")";
      if (std::find(failed.begin(), failed.end(), one) == failed.end()) failed.push_back(one);
      failuresTold_ = f.serial;
    }
    for (size_t i = 0; i < failed.size(); ++i)
      line += (i == 0 ? " Connections that failed: " : "; ") + failed[i];
    if (!failed.empty()) line += ".";
  }
  return line;
}

std::string CodeTableMarkdown() {
  std::string table =
      "| code | event | text the page receives | meaning | what to do |\n"
      "|---|---|---|---|---|\n";
  for (const StatusCodeEntry& entry : kStatusCodes) {
    std::string shape;
    // Line breaks in the format are shown as \n so the Markdown row stays on one line.
    for (char c : std::string_view(StatusFormat(entry))) shape += c == '\n' ? std::string("\\n") : std::string(1, c);
    // Bare %s, %d and %u formats show only the textIs description; other formats appear in
    // backticks followed by the description.
    std::string text = std::string_view(entry.textIs) == "empty" ? std::string("empty")
                       : shape == "%s" || shape == "%d" || shape == "%u"
                           ? std::string(entry.textIs)
                           : "`" + shape + "` (" + entry.textIs + ")";
    table += "| " + std::to_string(entry.code) + " | " +
             (entry.event == StatusEvent::Logout ? "LOGOUT" : "ERROUT") + " | " + text + " | " +
             entry.meaning + " | " + entry.advice + " |\n";
  }
  return table;
}

}  // namespace palum::host
