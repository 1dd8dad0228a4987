// The terminal dialog line: isatty tells a terminal from a file or pipe, the terminal's width
// bounds the line so that "\r" can rewrite it, and an escape sequence erases the old line's tail.
#include "platform/shell/terminal_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace plat::shell {

namespace {

// Characters a terminal shows two columns wide: Hangul, CJK and full-width forms.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace

std::string FitColumns(const std::string& line, int columns) {
  int used = 0;
  size_t at = 0;
  while (at < line.size()) {
    unsigned char lead = static_cast<unsigned char>(line[at]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (at + length > line.size()) length = line.size() - at;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(line[at + i]) & 0x3F);
    int width = IsWide(c) ? 2 : 1;
    if (used + width > columns) break;
    used += width;
    at += length;
  }
  return line.substr(0, at);
}

void TerminalLine::SetOutput(int fd) {
  if (open_) Write("\n");
  fd_ = fd;
  open_ = false;
  lastPrinted_.clear();
}

void TerminalLine::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full output loses the line, never the job
    done += static_cast<size_t>(n);
  }
}

void TerminalLine::Show(const std::string& line, LineKind kind) {
  if (fd_ < 0) return;
  if (isatty(fd_)) {
    // One column spare: a line that fills the width would wrap, and "\r" would then rewrite only
    // its second half.
    Write("\r" + FitColumns(line, TerminalColumns(fd_) - 1) + "\x1b[K");
    open_ = kind != LineKind::Closed;
    if (!open_) Write("\n");
    return;
  }
  if (kind == LineKind::Update) return;
  // A dialog that closes just after its last file ended says nothing new.
  if (line != lastPrinted_) Write(line + "\n");
  lastPrinted_ = kind == LineKind::Closed ? std::string() : line;
}

}  // namespace plat::shell
