// The FTP calls of the internet service against a real pyftpdlib server on loopback: login,
// listings, store, retrieve, raw APPE and REST, reply texts, refused input, bounded waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/inet/internet.h"
#include "tests/fixtures/ftp_servers.h"

namespace plat::inet {
namespace {

using ftptest::Pattern;
using ftptest::PyFtpServer;
using ftptest::ReadText;
using ftptest::WriteText;

// Loopback addresses of this executable's servers (the engine's FTP tests use 127.0.0.2x).
constexpr const char* kAddress = "127.0.0.11";

// Only the internet handle is closed when a Session ends. The scripted-server test relies on that
// close sending QUIT on the connection, too.
struct Session {
  Handle internet = Open("palum-test", kOpenTypeDirect, nullptr, nullptr, 0);
  Handle connection = nullptr;
  ~Session() {
    if (internet) CloseHandle(internet);
  }
  bool Connect(const PyFtpServer& server, bool passive = true, const char* password = nullptr,
               uint32_t timeoutMs = 1000) {
    // All three timeouts are set on the internet handle before connecting. The login and later
    // reply waits are bounded by timeoutMs, 1000 ms unless a test passes more.
    SetOption(internet, kOptionConnectTimeout, timeoutMs);
    SetOption(internet, kOptionReceiveTimeout, timeoutMs);
    SetOption(internet, kOptionSendTimeout, timeoutMs);
    // A null password uses the server's real one. passive false passes no flags, which selects
    // active mode (PORT).
    connection = plat::inet::Connect(internet, server.address().c_str(), server.port(),
                                     PyFtpServer::kUser,
                                     password ? password : PyFtpServer::kPassword, kServiceFtp,
                                     passive ? kFlagPassive : 0, 0);
    return connection != nullptr;
  }
};

// length goes in as the buffer size and comes back as the text length. Failure gives an empty
// string, which the callers show as a message.
std::string LastResponse() {
  char text[4096];
  uint32_t error = 0, length = sizeof text;
  if (!GetLastResponseInfo(&error, text, &length)) return {};
  return std::string(text, length);
}

// WriteFile may take fewer bytes than offered, so the position advances by what was written. piece
// lets a test split the data into chunks, 5000 bytes for APPE.
bool WriteAll(Handle data, const std::string& bytes, size_t piece = 8192) {
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t written = 0;
    size_t n = std::min(piece, bytes.size() - at);
    if (!WriteFile(data, bytes.data() + at, static_cast<uint32_t>(n), &written)) return false;
    at += written;
  }
  return true;
}

// The loop stops when ReadFile fails or returns 0 bytes at the end of the data. *ok tells the
// caller which of the two ended it.
std::string ReadAll(Handle data, bool* ok) {
  std::string out;
  char buffer[8192];
  uint32_t got = 0;
  while ((*ok = ReadFile(data, buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
  return out;
}

// Occurrences are counted overlapping: the next search starts one character after each match.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Both listing forms: MLSD where the server offers it, parsed LIST where it does not.
class FtpClient : public ::testing::TestWithParam<bool> {
 protected:
  // Each test gets its own server. The parameter selects a server with MLSD (true) or with LIST
  // only (false).
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  PyFtpServer server{kAddress, GetParam()};
};

TEST_P(FtpClient, ListsNamesAttributesAndSizes) {
  WriteText(server.Path("a.bin"), Pattern(5000));
  WriteText(server.Path("no dot"), "xyz");
  std::filesystem::create_directory(server.Path("sub.d"));
  Session s;
  ASSERT_TRUE(s.Connect(server));
  std::map<std::string, FtpFindData> seen;
  FtpFindData entry;
  // "*.*" also matches names without a dot, so all three entries are expected, "no dot" among
  // them.
  Handle find = FtpFindFirstFile(s.connection, "*.*", &entry, 0, 0);
  ASSERT_NE(find, nullptr) << GetLastError();
  // The first entry already came from FtpFindFirstFile, so it is stored before the first
  // FindNextFile.
  do seen[entry.name] = entry;
  while (FindNextFile(find, &entry));
  // The end of a listing is reported as kErrorNoMoreFiles, not as a failure.
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  CloseHandle(find);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["a.bin"].size, 5000u);
  EXPECT_EQ(seen["a.bin"].attributes, kFileAttributeNormal);
  EXPECT_EQ(seen["no dot"].size, 3u);
  EXPECT_EQ(seen["sub.d"].attributes, kFileAttributeDirectory);

  // A pattern that matches nothing returns nullptr with kErrorNoMoreFiles, the same code as the
  // end of a listing.
  EXPECT_EQ(FtpFindFirstFile(s.connection, "*.none", &entry, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);

  // A folder named before the last '/' is listed instead; a missing one is the server's refusal,
  // which does not turn the machine-readable listing off for the folders that exist.
  WriteText(server.Path("sub.d/inner.txt"), "12345");
  // A missing folder is the server's refusal, reported as kErrorExtended.
  EXPECT_EQ(FtpFindFirstFile(s.connection, "nodir/*.*", &entry, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), kErrorExtended);
  server.ClearCommands();
  find = FtpFindFirstFile(s.connection, "sub.d/*.txt", &entry, 0, 0);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(entry.name, "inner.txt");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_FALSE(FindNextFile(find, &entry));
  CloseHandle(find);
  // The folder part of the pattern is sent as the argument of the listing command. The MLSD server
  // still gets MLSD after the earlier refusal.
  EXPECT_NE(server.Commands().find(GetParam() ? "MLSD sub.d" : "LIST sub.d"), std::string::npos);
}

// One login carries a STOR of the first 1000 bytes, a raw APPE of the rest, and a REST 123456 that
// makes the next retrieval start at that offset. It also carries a retrieval closed early, and a
// full retrieval after it.
TEST_P(FtpClient, StoresAppendsRestartsAndRetrievesOnOneLogin) {
  const std::string bytes = Pattern(300000);
  Session s;
  ASSERT_TRUE(s.Connect(server));

  Handle up = FtpOpenFile(s.connection, "f.bin", kGenericWrite, kTransferBinary, 0);
  ASSERT_NE(up, nullptr) << LastResponse();
  ASSERT_TRUE(WriteAll(up, bytes.substr(0, 1000)));
  ASSERT_TRUE(CloseHandle(up));
  EXPECT_TRUE(ReadText(server.Path("f.bin")) == bytes.substr(0, 1000));

  Handle append = nullptr;
  // true with a handle out asks for a data connection. The APPE data is then written through it in
  // 5000-byte pieces.
  ASSERT_TRUE(FtpCommand(s.connection, true, kTransferBinary, "APPE f.bin", 0, &append));
  ASSERT_TRUE(WriteAll(append, bytes.substr(1000), 5000));
  ASSERT_TRUE(CloseHandle(append));
  EXPECT_TRUE(ReadText(server.Path("f.bin")) == bytes);

  // REST is sent raw with no data connection. It moves the start of the next RETR, so the read
  // gives bytes 123456 to 299999.
  ASSERT_TRUE(FtpCommand(s.connection, false, kTransferBinary, "REST 123456", 0, nullptr));
  Handle down = FtpOpenFile(s.connection, "f.bin", kGenericRead, kTransferBinary, 0);
  ASSERT_NE(down, nullptr);
  bool ok = false;
  EXPECT_TRUE(ReadAll(down, &ok) == bytes.substr(123456));
  EXPECT_TRUE(ok);
  CloseHandle(down);

  // A retrieval closed early leaves the connection usable for the next one.
  down = FtpOpenFile(s.connection, "f.bin", kGenericRead, kTransferBinary, 0);
  char few[100];
  uint32_t got = 0;
  // Only 100 of the 300000 bytes are read before the handle is closed mid-transfer.
  ASSERT_TRUE(ReadFile(down, few, sizeof few, &got));
  CloseHandle(down);
  down = FtpOpenFile(s.connection, "f.bin", kGenericRead, kTransferBinary, 0);
  ASSERT_NE(down, nullptr) << LastResponse();
  EXPECT_TRUE(ReadAll(down, &ok) == bytes);
  CloseHandle(down);

  CloseHandle(s.connection);
  // A single USER in the command log shows that no transfer needed a new login.
  EXPECT_EQ(Count(server.Commands(), "USER "), 1u);
}

// The same upload and download in active mode: the client must send PORT and never PASV.
TEST_P(FtpClient, ActiveModeMovesTheSameBytes) {
  const std::string bytes = Pattern(70000, 3);
  Session s;
  ASSERT_TRUE(s.Connect(server, false));
  Handle up = FtpOpenFile(s.connection, "act.bin", kGenericWrite, kTransferBinary, 0);
  ASSERT_NE(up, nullptr) << LastResponse();
  ASSERT_TRUE(WriteAll(up, bytes));
  CloseHandle(up);
  Handle down = FtpOpenFile(s.connection, "act.bin", kGenericRead, kTransferBinary, 0);
  ASSERT_NE(down, nullptr);
  bool ok = false;
  EXPECT_TRUE(ReadAll(down, &ok) == bytes);
  CloseHandle(down);
  EXPECT_NE(server.Commands().find("PORT "), std::string::npos);
  EXPECT_EQ(server.Commands().find("PASV"), std::string::npos);
}

TEST_P(FtpClient, AsciiTypeSendsCrlfAndGivesBackLocalLineEnds) {
  // Each local LF goes out as CRLF, and an existing CRLF stays a single CRLF. So the server stores
  // "one\ntwo\n". The LF CR pair keeps its CR, giving "three\n\rfour".
  const std::string local = "one\ntwo\r\nthree\n\rfour";
  Session s;
  ASSERT_TRUE(s.Connect(server));
  Handle up = FtpOpenFile(s.connection, "t.txt", kGenericWrite, kTransferAscii, 0);
  ASSERT_NE(up, nullptr);
  ASSERT_TRUE(WriteAll(up, local.substr(0, 9)));  // a piece ending between CR and LF
  ASSERT_TRUE(WriteAll(up, local.substr(9)));
  CloseHandle(up);
  // TYPE A must be sent for kTransferAscii before the upload.
  EXPECT_NE(server.Commands().find("TYPE A"), std::string::npos);
  // pyftpdlib stores ASCII uploads with the server's own line ends (LF).
  EXPECT_TRUE(ReadText(server.Path("t.txt")) == "one\ntwo\nthree\n\rfour");
  // ... and sends them as CRLF, which becomes LF again here; a lone CR stays.
  WriteText(server.Path("lf.txt"), "a\nb\n\nc\rd\r");
  // The server's CRLF comes back as LF. The lone CRs in "c\rd\r" are passed through as they are.
  Handle down = FtpOpenFile(s.connection, "lf.txt", kGenericRead, kTransferAscii, 0);
  bool ok = false;
  EXPECT_TRUE(ReadAll(down, &ok) == "a\nb\n\nc\rd\r");
  EXPECT_TRUE(ok);
  CloseHandle(down);
}

TEST_P(FtpClient, ServerRefusalsCarryTheReplyText) {
  Session s;
  ASSERT_TRUE(s.Connect(server));
  // A missing file makes RETR fail with kErrorExtended, and LastResponse starts with the server's
  // "550 ".
  EXPECT_EQ(FtpOpenFile(s.connection, "missing.bin", kGenericRead, kTransferBinary, 0), nullptr);
  EXPECT_EQ(GetLastError(), kErrorExtended);
  EXPECT_EQ(LastResponse().substr(0, 4), "550 ");
  // The server's 5xx refusal of a malformed REST is passed back the same way.
  EXPECT_FALSE(FtpCommand(s.connection, false, kTransferBinary, "REST abc", 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorExtended);
  EXPECT_EQ(LastResponse().substr(0, 1), "5");
  // The connection stays usable after refusals.
  Handle up = FtpOpenFile(s.connection, "after.bin", kGenericWrite, kTransferBinary, 0);
  ASSERT_NE(up, nullptr);
  // While an upload handle is open, a command is refused on the client side with
  // kErrorFtpTransferInProgress. After CloseHandle the same NOOP succeeds.
  EXPECT_FALSE(FtpCommand(s.connection, false, kTransferBinary, "NOOP", 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorFtpTransferInProgress);
  CloseHandle(up);
  EXPECT_TRUE(FtpCommand(s.connection, false, kTransferBinary, "NOOP", 0, nullptr));
}

// A CR or LF in a name or command could smuggle a second command, DELE here. Each one must be
// refused with kErrorInvalidParameter.
TEST_P(FtpClient, RefusesLineBreaksBeforeSendingAnything) {
  Session s;
  ASSERT_TRUE(s.Connect(server));
  server.ClearCommands();
  Handle data = nullptr;
  for (const char* bad : {"x.bin\r\nDELE victim", "x.bin\nDELE victim", "x\rDELE victim"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FtpOpenFile(s.connection, bad, kGenericWrite, kTransferBinary, 0), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_EQ(FtpOpenFile(s.connection, bad, kGenericRead, kTransferBinary, 0), nullptr);
    EXPECT_FALSE(FtpCommand(s.connection, true, kTransferBinary,
                            (std::string("APPE ") + bad).c_str(), 0, &data));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_FALSE(FtpCommand(s.connection, false, kTransferBinary, "REST 1\r\nDELE victim", 0,
                            nullptr));
    // The listing call is refused as well, here with no entry buffer given.
    EXPECT_EQ(FtpFindFirstFile(s.connection, bad, nullptr, 0, 0), nullptr);
  }
  // The log was cleared after login, so an empty log shows that nothing at all was sent for any of
  // the refused calls.
  EXPECT_EQ(server.Commands(), "");
  Session other;
  SetOption(other.internet, kOptionConnectTimeout, 1000);
  // A CRLF in the user name is refused by Connect itself on a second session.
  EXPECT_EQ(plat::inet::Connect(other.internet, kAddress, server.port(), "palum\r\nDELE x",
                                PyFtpServer::kPassword, kServiceFtp, kFlagPassive, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// A folder whose listing runs past 9 MiB (about 40,000 long names): more than the client takes
// from a server for one listing. The listing fails as a whole instead of growing without bound,
// and the connection goes on serving.
TEST_P(FtpClient, AListingPastTheCapIsRefused) {
  const std::string stem(200, 'n');
  for (int i = 0; i < 40000; ++i) WriteText(server.Path(stem + std::to_string(i)), "");
  Session s;
  // The 10000 ms timeouts give the server time to produce the large listing, so the failure comes
  // from its size and not from a timeout.
  ASSERT_TRUE(s.Connect(server, true, nullptr, 10000));
  FtpFindData entry;
  EXPECT_EQ(FtpFindFirstFile(s.connection, "*", &entry, 0, 0), nullptr);
  // An over-long listing fails with kErrorInvalidServerResponse, and the NOOP that follows shows
  // the control connection still answers.
  EXPECT_EQ(GetLastError(), kErrorInvalidServerResponse);
  EXPECT_TRUE(FtpCommand(s.connection, false, kTransferBinary, "NOOP", 0, nullptr))
      << GetLastError();
}

// Runs every FtpClient test twice, named Mlsd and List after the parameter.
INSTANTIATE_TEST_SUITE_P(Listing, FtpClient, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Mlsd" : "List"; });

TEST(FtpConnect, FailuresComeBackBoundedWithTheirReason) {
  PyFtpServer server(kAddress);
  ASSERT_TRUE(server.Start());
  Session s;
  auto start = std::chrono::steady_clock::now();
  // pyftpdlib holds a refused login for 3 s: longer than the 1000 ms reply limit.
  EXPECT_FALSE(s.Connect(server, true, "wrong"));
  // The refused login comes back as kErrorLoginFailure, with the server's "530 " reply text.
  EXPECT_EQ(GetLastError(), kErrorLoginFailure);
  EXPECT_EQ(LastResponse().substr(0, 4), "530 ");

  ftptest::SilentServer silent(kAddress);
  start = std::chrono::steady_clock::now();
  // The 1000 ms receive timeout set on s.internet by the earlier Connect bounds the wait for a
  // greeting. The call ends with kErrorTimeout well under 5 s.
  EXPECT_EQ(plat::inet::Connect(s.internet, kAddress, silent.port(), "u", "p", kServiceFtp,
                                kFlagPassive, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  server.Stop();
  // With nothing listening any more, the connect fails as kErrorCannotConnect rather than timing
  // out.
  EXPECT_FALSE(s.Connect(server));
  EXPECT_EQ(GetLastError(), kErrorCannotConnect);
}

// A server whose greeting never ends (16 MiB of continuation lines, then it hangs up): the reply is
// refused as broken once it outgrows any real one, instead of being gathered whole.
TEST(FtpConnect, AReplyThatNeverEndsIsRefusedEarly) {
  // Port 0 lets the system choose a free port, which getsockname then reads back into in.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  ::inet_pton(AF_INET, kAddress, &in.sin_addr);
  socklen_t length = sizeof in;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&in), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length);
  std::thread chatter([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // The block is at least 64 KiB of "220-" continuation lines with no final line. It is resent
    // until 16 MiB are out or a send fails because the client hung up.
    std::string lines = "220-Welcome\r\n";
    while (lines.size() < (1u << 16)) lines += " and more words of welcome\r\n";
    for (size_t sent = 0; sent < (16u << 20); sent += lines.size())
      if (::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) <= 0) break;
    ::close(fd);
  });
  Session s;
  SetOption(s.internet, kOptionReceiveTimeout, 1000);
  // The greeting grows without end, so Connect must fail with kErrorInvalidServerResponse within
  // the 1000 ms receive limit instead of collecting all 16 MiB.
  EXPECT_EQ(plat::inet::Connect(s.internet, kAddress, ntohs(in.sin_port), "u", "p", kServiceFtp,
                                kFlagPassive, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidServerResponse);
  // The thread ends once the client has closed and a send fails, or once all 16 MiB are sent.
  chatter.join();
  ::close(listener);
}

// Active mode: a stranger reaches the announced data port before the server does. Only the
// server's own connection may carry the file.
TEST(FtpConnect, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
  // The stranger uses a loopback address different from the server's. bound() binds a socket to an
  // address and port, and port 0 lets the system pick.
  constexpr const char* kStranger = "127.0.0.99";
  auto bound = [](const char* address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    return fd;
  };
  auto connectTo = [](int fd, const std::string& host, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  };
  int listener = bound(kAddress, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  sockaddr_in in{};
  socklen_t length = sizeof in;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length);
  // A scripted server: just enough FTP for a login and one active RETR.
  std::thread server([&, listener] {
    int control = ::accept(listener, nullptr, nullptr);
    if (control < 0) return;
    auto say = [control](const std::string& line) {
      ::send(control, (line + "\r\n").data(), line.size() + 2, MSG_NOSIGNAL);
    };
    say("220 ready");
    std::string pending;
    std::string dataHost;
    uint16_t dataPort = 0;
    char chunk[512];
    for (ssize_t n; (n = ::recv(control, chunk, sizeof chunk, 0)) > 0;) {
      pending.append(chunk, static_cast<size_t>(n));
      for (size_t eol; (eol = pending.find("\r\n")) != std::string::npos;) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        if (line.rfind("USER", 0) == 0) say("331 password");
        else if (line.rfind("PASS", 0) == 0) say("230 in");
        else if (line.rfind("PORT ", 0) == 0) {
          unsigned h[4], p1 = 0, p2 = 0;
          std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p1, &p2);
          dataHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                     std::to_string(h[2]) + "." + std::to_string(h[3]);
          dataPort = static_cast<uint16_t>(p1 * 256 + p2);
          // The stranger connects and sends "evil" before the 200 reply. Its connection is
          // therefore the first to reach the announced port.
          int stranger = bound(kStranger, 0);
          if (connectTo(stranger, dataHost, dataPort))
            ::send(stranger, "evil", 4, MSG_NOSIGNAL);
          ::close(stranger);
          say("200 port");
        } else if (line.rfind("RETR", 0) == 0) {
          say("150 sending");
          // The server's data connection comes from kAddress, the control connection's peer, and
          // carries "good".
          int data = bound(kAddress, 0);
          if (connectTo(data, dataHost, dataPort)) ::send(data, "good", 4, MSG_NOSIGNAL);
          ::close(data);
          say("226 sent");
        } else if (line == "QUIT") {
          say("221 bye");
          break;
        } else if (line.rfind("FEAT", 0) == 0) say("211 no features");
        else say("200 ok");
      }
    }
    ::close(control);
  });
  {
    Session s;
    SetOption(s.internet, kOptionConnectTimeout, 1000);
    SetOption(s.internet, kOptionReceiveTimeout, 1000);
    // Flags 0 select active mode, so the client announces a PORT for the scripted server.
    Handle connection = plat::inet::Connect(s.internet, kAddress, ntohs(in.sin_port), "u", "p",
                                            kServiceFtp, 0, 0);
    EXPECT_NE(connection, nullptr) << GetLastError();
    Handle data = connection ? FtpOpenFile(connection, "f.bin", kGenericRead, kTransferBinary, 0)
                             : nullptr;
    EXPECT_NE(data, nullptr) << GetLastError();
    bool ok = false;
    const std::string got = data ? ReadAll(data, &ok) : std::string();
    // Only "good" may arrive: the stranger's earlier connection must not be taken as the data
    // connection.
    EXPECT_EQ(got, "good");
    EXPECT_TRUE(ok);
  }  // closing the session says QUIT, which ends the scripted server
  // The join returns because QUIT from the closed session breaks the server's loop.
  server.join();
  ::close(listener);
}

TEST(FtpConnect, ALostConnectionFailsTheTransferAndLogsInAgainAfterwards) {
  PyFtpServer server(kAddress);
  ASSERT_TRUE(server.Start());
  Session s;
  ASSERT_TRUE(s.Connect(server));
  Handle up = FtpOpenFile(s.connection, "k.bin", kGenericWrite, kTransferBinary, 0);
  ASSERT_NE(up, nullptr);
  ASSERT_TRUE(WriteAll(up, Pattern(100000)));
  // The server dies with 100000 bytes of the upload already written and the data connection still
  // open.
  server.Kill();
  const std::string more = Pattern(1 << 20);
  uint32_t written = 0;
  bool failed = false;
  // Early writes can still land in socket buffers, so 1 MiB writes are repeated, up to 1000 times,
  // until one reports the lost connection.
  for (int i = 0; i < 1000 && !failed; ++i)
    failed = !WriteFile(up, more.data(), static_cast<uint32_t>(more.size()), &written);
  EXPECT_TRUE(failed);
  CloseHandle(up);
  ASSERT_TRUE(server.Start());
  // After the server is back, the same connection handle must carry a NOOP. The client has to log
  // in again on its own for that to work.
  EXPECT_TRUE(FtpCommand(s.connection, false, kTransferBinary, "NOOP", 0, nullptr))
      << GetLastError();
}

}  // namespace
}  // namespace plat::inet
