// Answer texts and the debug channel.
#include "engine/response_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace palum {

namespace {

constexpr uint32_t kReadChunk = 10239;
// A non-text body is only counted, and only up to here: a server cannot hold the reader long.
constexpr uint64_t kSkipCap = 1024 * 1024;

bool DebugEnabled() {
  const char* value = std::getenv("PALUM_DEBUG");
  return value && *value;
}

}  // namespace

void DebugPrint(const char* format, ...) {
  if (!DebugEnabled()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

bool IsTextContentType(const char* contentType) {
  if (!contentType) return false;
  constexpr char kText[] = "text/";
  for (size_t i = 0; i + 1 < sizeof kText; ++i) {
    char c = contentType[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kText[i]) return false;  // also at the terminator of a shorter type
  }
  return true;
}

void PrintResponseDiagnostics(Dovik::CHttpResponseT& response) {
  if (!DebugEnabled()) return;
  static const char* const kHeaders[] = {"Server",        "Date",       "X-Powered-By",
                                         "Content-Length", "Set-Cookie", "Expires",
                                         "Cache-control", "Connection", "Transfer-Encoding",
                                         "Content-Type"};
  DebugPrint("%u", response.GetStatus());
  DebugPrint(" %s\n", response.GetStatusText());
  for (const char* name : kHeaders) {
    if (const char* value = response.GetHeader(name))
      DebugPrint("%s: %s\n", name, value);
    else
      DebugPrint("'%s' header does not exist..\n", name);
  }
  DebugPrint("\n");
}

std::string ReadResponseText(std::unique_ptr<Dovik::CHttpResponseT> response) {
  std::string text;
  if (!response) return text;
  try {
    PrintResponseDiagnostics(*response);
    const bool isText = IsTextContentType(response->GetHeader("Content-Type"));
    char chunk[kReadChunk];
    uint64_t count = 0;
    // The caps count the bytes read, not the text kept: a body of zero bytes keeps no text and
    // would otherwise be read to its end, however long.
    const uint64_t cap = isText ? kResponseTextCap : kSkipCap;
    while (count < cap) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof chunk, cap - count));
      const uint32_t n = response->ReadContent(chunk, want);
      if (n == 0) break;
      count += n;
      if (isText) text.append(chunk, strnlen(chunk, n));
    }
    if (!isText) DebugPrint("%llu bytes skipped..\n", static_cast<unsigned long long>(count));
  } catch (...) {
    text.clear();
  }
  return text;
}

}  // namespace palum
