// FTP control-connection replies as text: gathering the lines of one reply (multi-line ones
// included) and reading the numbers servers put in them (PASV and EPSV ports). Pure text work, no
// sockets: the control connection feeds it lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::inet {

// Longest whole reply taken from a server (all lines of a multi-line one, and any noise before
// it): one that never ends its reply must not grow the text without limit.
constexpr size_t kMaxReplyBytes = 65536;

struct FtpReply {
  int code = 0;      // 100..599
  std::string text;  // every line of the reply, joined by CRLF
  bool Preliminary() const { return code >= 100 && code < 200; }
  bool Positive() const { return code >= 200 && code < 300; }
  bool Failed() const { return code >= 400; }
};

// Gathers one reply line by line. Lines before the first numbered one are noise, kept in the
// text; a multi-line reply ("123-" ... "123 ") ends at the line that repeats its code.
class FtpReplyParser {
 public:
  enum class Step { More, Done, Invalid };
  // One line without its line end. Invalid: a code outside 100..599, or the reply outgrew
  // kMaxReplyBytes. After Done or Invalid, Reset before the next reply.
  Step AddLine(std::string_view line);
  const FtpReply& reply() const { return reply_; }
  void Reset() { reply_ = FtpReply(); }

 private:
  FtpReply reply_;
};

// The first reply in bytes as a server sent them (lines ended by LF or CRLF). Done sets *reply
// and *used (bytes taken, the line end of the last line included); More: bytes end before the
// reply does.
FtpReplyParser::Step ParseFtpReply(std::string_view bytes, FtpReply* reply, size_t* used);

// The data port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply text. False unless all six numbers are
// there and each is 0..255, and the port is not 0.
bool ParsePassiveReply(std::string_view text, uint16_t* port);
// The data port of a "229 ... (|||port|)" reply text, 1..65535.
bool ParseExtendedPassiveReply(std::string_view text, uint16_t* port);

}  // namespace plat::inet
