// JSON lines for the status and error reports.

#include "server/reports.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "server/storage.h"

namespace palum::server {

bool IsUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = s[i];
    size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void AddText(nlohmann::ordered_json& report, const std::string& key, const std::string& text) {
  report[key] = text;
  if (IsUtf8(text)) return;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  report[key + "_hex"] = hex;
}

namespace {

// JSON allows U+2028 and U+2029 raw in strings, but JavaScript before ES2019 and many line readers
// take them for line ends: written escaped, a report stays one line for every reader.
std::string EscapeLineSeparators(std::string line) {
  for (size_t at = 0; (at = line.find("\xE2\x80", at)) != std::string::npos;) {
    if (at + 2 < line.size() && (line[at + 2] == '\xA8' || line[at + 2] == '\xA9')) {
      line.replace(at, 3, line[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      at += 6;
    } else {
      at += 2;
    }
  }
  return line;
}

}  // namespace

int ReportLog::Append(const nlohmann::ordered_json& report) {
  const std::string line = EscapeLineSeparators(report.dump(
                               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
                           "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  FileHandle file = OpenRegular(path_, OpenMode::Append);
  if (!file) return 500;
  // Other servers on the same root append to the same file.
  while (::flock(file.fd(), LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  const bool sized = ::fstat(file.fd(), &st) == 0;
  if (WriteAll(file.fd(), line.data(), line.size())) return 0;
  const int error = errno;
  // Never leave half a line behind: the lines before it stay readable.
  if (sized && ::ftruncate(file.fd(), st.st_size) != 0)
    std::perror("palum-server: cannot cut a half-written report line");
  return StatusForWriteError(error);
}

}  // namespace palum::server
