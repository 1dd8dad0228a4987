// FTP replies from the lines of a control connection, and the ports of passive-mode replies.
#include "platform/inet/ftp_reply.h"

namespace plat::inet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts a reply ("123 ", "123-" or just "123"), or -1. sep gets the
// fourth character (0 when there is none).
int CodeOf(std::string_view line, char* sep) {
  // A reply line needs three leading digits; shorter lines and any line not starting with a digit
  // are not reply starts.
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return -1;
  *sep = line.size() > 3 ? line[3] : 0;
  // Only a space, a dash or the end of the line may follow the code, so "2000 x" or "227x" is not
  // a reply start.
  if (*sep != 0 && *sep != ' ' && *sep != '-') return -1;
  // For example, "227 Entering" gives 2*100 + 2*10 + 7 = 227 with sep set to ' '.
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A decimal number of at most maxDigits digits at the start of text; advances text past it.
bool TakeNumber(std::string_view* text, size_t maxDigits, unsigned* value) {
  size_t n = 0;
  unsigned v = 0;
  while (n < text->size() && IsDigit((*text)[n])) {
    // A run of digits longer than maxDigits fails as a whole rather than stopping early, so "1234"
    // with maxDigits 3 is rejected.
    if (++n > maxDigits) return false;
    v = v * 10 + static_cast<unsigned>((*text)[n - 1] - '0');
  }
  // With no digit at the start, text is left unchanged and *value is not written.
  if (n == 0) return false;
  text->remove_prefix(n);
  *value = v;
  return true;
}

}  // namespace

FtpReplyParser::Step FtpReplyParser::AddLine(std::string_view line) {
  // The 2 reserves room for the CRLF that joins this line to the text; noise lines count toward
  // the limit too.
  if (reply_.text.size() + line.size() + 2 > kMaxReplyBytes) return Step::Invalid;
  if (!reply_.text.empty()) reply_.text += "\r\n";
  reply_.text += line;
  char sep = 0;
  const int code = CodeOf(line, &sep);
  // A code of 0 means no reply line has been seen yet.
  if (reply_.code == 0) {
    if (code < 0) return Step::More;  // noise before a reply
    if (code < 100 || code > 599) return Step::Invalid;
    reply_.code = code;
    // "123-..." opens a multi-line reply; "123 ..." or a bare "123" is a whole reply.
    return sep == '-' ? Step::More : Step::Done;
  }
  // Inside a multi-line reply, a line with another code, or "123-" again, is part of the text, not
  // its end.
  return code == reply_.code && sep != '-' ? Step::Done : Step::More;
}

FtpReplyParser::Step ParseFtpReply(std::string_view bytes, FtpReply* reply, size_t* used) {
  FtpReplyParser parser;
  size_t start = 0;
  for (;;) {
    const size_t eol = bytes.find('\n', start);
    // A trailing partial line is only measured; it is parsed once its LF arrives.
    if (eol == std::string_view::npos)
      return bytes.size() - start > kMaxReplyBytes ? FtpReplyParser::Step::Invalid
                                                   : FtpReplyParser::Step::More;
    std::string_view line = bytes.substr(start, eol - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // start moves past the LF, so *used includes the whole line end.
    start = eol + 1;
    const auto step = parser.AddLine(line);
    if (step == FtpReplyParser::Step::More) continue;
    if (step == FtpReplyParser::Step::Done) {
      *reply = parser.reply();
      *used = start;
    }
    // On Invalid, *reply and *used are left untouched.
    return step;
  }
}

bool ParsePassiveReply(std::string_view text, uint16_t* port) {
  if (text.size() < 4) return false;
  // The search starts at offset 4, so the digits of the "227 " code are skipped.
  const size_t first = text.find_first_of("0123456789", 4);
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  unsigned numbers[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      // Numbers must be separated by a bare comma; "1, 2" fails.
      if (text.empty() || text[0] != ',') return false;
      text.remove_prefix(1);
    }
    if (!TakeNumber(&text, 3, &numbers[i]) || numbers[i] > 255) return false;
  }
  // For example, (192,168,1,2,19,137) gives 19*256 + 137 = 5001.
  const unsigned value = numbers[4] * 256 + numbers[5];
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ParseExtendedPassiveReply(std::string_view text, uint16_t* port) {
  const size_t bars = text.find("|||");
  if (bars == std::string_view::npos) return false;
  text.remove_prefix(bars + 3);
  unsigned value = 0;
  // For example, "(|||6446|)" gives 6446; the closing bar is required, and 70000 fits in five
  // digits but is rejected as above 65535.
  if (!TakeNumber(&text, 5, &value) || value == 0 || value > 65535 || text.empty() ||
      text[0] != '|')
    return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace plat::inet
