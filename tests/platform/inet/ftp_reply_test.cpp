// FTP replies as servers write them, read through the control channel from the other end of a
// socket pair; and the ports named by passive-mode replies.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/inet/ftp_control.h"
#include "platform/inet/ftp_reply.h"
#include "platform/inet/internet.h"

namespace plat::inet {
namespace {

// `bytes` covers single-line and multi-line replies, text before a reply, codes outside 100..599,
// truncation, and lines or replies too long.
TEST(FtpReplyReader, ReadsRepliesAsServersWriteThem) {
  struct Case {
    const char* name;
    std::string bytes;  // what the server sends before it hangs up
    int code;           // of the first reply; 0 when reading fails
    const char* text;
    uint32_t error;     // when reading fails
  } cases[] = {
      {"one line", "220 ready\r\n", 220, "220 ready", 0},
      {"bare LF", "200 ok\n", 200, "200 ok", 0},
      {"code only", "226\r\n", 226, "226", 0},
      {"multi-line", "211-Features:\r\n MLST size*;\r\n211 End\r\n", 211,
       "211-Features:\r\n MLST size*;\r\n211 End", 0},
      {"inner line with the code and a dash", "230-a\r\n230-b\r\n230 c\r\n", 230,
       "230-a\r\n230-b\r\n230 c", 0},
      {"another code inside", "150-x\r\n226 not yet\r\n150 now\r\n", 150,
       "150-x\r\n226 not yet\r\n150 now", 0},
      {"noise before the reply", "hello\r\n1234 no\r\n220 hi\r\n", 220,
       "hello\r\n1234 no\r\n220 hi", 0},
      {"code below 100", "099 low\r\n", 0, "", kErrorInvalidServerResponse},
      {"code 000", "000 x\r\n", 0, "", kErrorInvalidServerResponse},
      {"code above 599", "600 high\r\n", 0, "", kErrorInvalidServerResponse},
      {"cut off", "220 rea", 0, "", kErrorFtpDropped},
      {"unfinished multi-line", "220-a\r\n220-b\r\n", 0, "", kErrorFtpDropped},
      {"too long a line", std::string(70000, 'x') + "\r\n", 0, "", kErrorInvalidServerResponse},
      {"too long a reply", "220-a\r\n" + std::string(70000, ' ') + "\r\n220 b\r\n", 0, "",
       kErrorInvalidServerResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    // A fresh socket pair for each case: the test reads from fds[0] while the thread writes to
    // fds[1].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The thread writes every byte and then closes its end, so the reader sees end-of-stream right
    // after them. That is how "cut off" and "unfinished multi-line" end in kErrorFtpDropped.
    std::thread server([&c, fd = fds[1]] {
      size_t at = 0;
      while (at < c.bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd, c.bytes.data() + at, c.bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    FtpControlChannel channel;
    channel.Adopt(fds[0]);
    FtpReply reply;
    const bool ok = channel.ReadReply(&reply, WaitLimit::After(2000, nullptr));
    // Read before Close, which may set the last error anew.
    const uint32_t error = GetLastError();
    channel.Close();
    server.join();
    ASSERT_EQ(ok, c.code != 0);
    if (ok) {
      EXPECT_EQ(reply.code, c.code);
      EXPECT_EQ(reply.text, c.text);
    } else {
      EXPECT_EQ(error, c.error);
    }
    // The same bytes through the plain parser give the same reply.
    FtpReply parsed;
    size_t used = 0;
    // For a success, `used` must equal the whole input, so the reply ends exactly at its last line
    // break.
    const auto step = ParseFtpReply(c.bytes, &parsed, &used);
    if (ok) {
      EXPECT_EQ(step, FtpReplyParser::Step::Done);
      EXPECT_EQ(parsed.text, c.text);
      EXPECT_EQ(used, c.bytes.size());
    } else {
      // Failing inputs may give any step but Done, such as a request for more bytes on a cut-off
      // reply.
      EXPECT_NE(step, FtpReplyParser::Step::Done);
    }
  }
}

TEST(FtpReplyReader, RepliesInARowAreReadOneByOne) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string bytes = "120 soon\r\n220-a\r\n220 b\r\n331 pw\r\n";
  // The four replies are sent before any read; they fit in the socket buffer, so the send
  // completes with no reader.
  ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  FtpControlChannel channel;
  // A duplicate descriptor is adopted each time, so fds[0] stays open to be adopted again below.
  channel.Adopt(::dup(fds[0]));
  FtpReply reply;
  for (int code : {120, 220, 331}) {
    ASSERT_TRUE(channel.ReadReply(&reply, WaitLimit::After(1000, nullptr)));
    EXPECT_EQ(reply.code, code);
  }
  // Nothing more: the wait ends at its deadline, or at once when cancelled.
  const auto start = std::chrono::steady_clock::now();
  channel.Adopt(::dup(fds[0]));
  // Nothing is left to read, so the 200 ms limit runs out.
  EXPECT_FALSE(channel.ReadReply(&reply, WaitLimit::After(200, nullptr)));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  std::atomic<bool> cancel{true};
  channel.Adopt(::dup(fds[0]));
  // The flag is already set, so the 60 s limit ends at once. The 5 s bound covers this and the 200
  // ms wait above.
  EXPECT_FALSE(channel.ReadReply(&reply, WaitLimit::After(60000, &cancel)));
  EXPECT_EQ(GetLastError(), kErrorOperationCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(FtpReplyReader, PassivePortsAreTakenOnlyInRange) {
  struct {
    const char* text;
    bool extended;
    // The PASV port is p1*256+p2: (4,1) gives 1025 and (255,255) gives 65535. "=" is accepted in
    // place of parentheses. Port 0, a byte of 256, 2^32+1, the leading zeros in "0001", a missing
    // or empty field, and no numbers are refused. EPSV needs "|||port|" with a port from 1 to
    // 65535.
    int port;  // -1: refused
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,4,1)", false, 1025},
      {"227 Entering Passive Mode (127,0,0,1,255,255)", false, 65535},
      {"227 =127,0,0,1,0,1", false, 1},
      {"227 (127,0,0,1,0,0)", false, -1},
      {"227 (127,0,0,1,256,0)", false, -1},
      {"227 (127,0,0,1,1,4294967297)", false, -1},
      {"227 (127,0,0,1,0001,1)", false, -1},
      {"227 (127,0,0,1,1)", false, -1},
      {"227 (127,0,0,1,1,)", false, -1},
      {"227 no numbers", false, -1},
      {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
      {"229 (|||65535|)", true, 65535},
      {"229 (|||65536|)", true, -1},
      {"229 (|||0|)", true, -1},
      {"229 (|||4294967297|)", true, -1},
      {"229 (|||12)", true, -1},
      {"229 (||12|)", true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t port = 0;
    const bool ok = c.extended ? ParseExtendedPassiveReply(c.text, &port)
                               : ParsePassiveReply(c.text, &port);
    // The port is compared only when the reply was accepted.
    ASSERT_EQ(ok, c.port >= 0);
    if (ok) {
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace plat::inet
