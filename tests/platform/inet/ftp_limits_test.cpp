// The FTP client against servers that misbehave on purpose (scripted on loopback): replies that
// never end, stalls at every step with a cancel request, numbers out of range.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/inet/internet.h"
#include "tests/platform/inet/scripted_ftp_server.h"

namespace plat::inet {
namespace {

using ftptest::ScriptedConversation;
using ftptest::ScriptedFtpServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.0.0.11";

// Bundles one internet handle with its connect, receive and send time-outs all set to one value.
// Each case builds a fresh Session, so the time-outs and any cancel flag belong to that case only.
struct Session {
  // Setting all three time-outs to the same value makes the bound each test checks the same,
  // whichever phase of the conversation stalls.
  explicit Session(uint32_t timeoutMs) {
    SetOption(internet.get(), kOptionConnectTimeout, timeoutMs);
    SetOption(internet.get(), kOptionReceiveTimeout, timeoutMs);
    SetOption(internet.get(), kOptionSendTimeout, timeoutMs);
  }
  // Signs in with the fixed credentials "u" and "p" and uses passive mode unless told otherwise.
  // It returns a raw Handle, which may be null on failure.
  Handle Connect(const ScriptedFtpServer& server, uint32_t flags = kFlagPassive) {
    return plat::inet::Connect(internet.get(), server.address().c_str(), server.port(), "u", "p",
                               kServiceFtp, flags, 0);
  }
  // A default member initializer runs before the constructor body, so the SetOption calls above
  // already see an open handle.
  UniqueHandle internet{Open("palum-test", kOpenTypeDirect, nullptr, nullptr, 0)};
};

// Waits for the next command line and answers it; false when the client went away.
bool Answer(ScriptedConversation& c, const std::string& reply) {
  std::string line;
  // The && lets the reply be said only after a command line was read, and nothing is said once the
  // client has gone.
  return c.Next(&line) && c.Say(reply);
}

// ---- Every reply has a deadline ----------------------------------------------------------------

// A server that goes on talking without ever finishing a reply holds Connect no longer than the
// receive time-out. The scripts give up by themselves after 6 s.
TEST(FtpReplyDeadline, TalkWithoutAnEndCannotHoldConnect) {
  // Each script has a different way of never completing a reply.
  struct Case {
    const char* name;
    ScriptedFtpServer::Script script;
  } cases[] = {
      {"endless 120 replies",
       [](ScriptedConversation& c) {
         // Thirty lines at 200 ms apart last 6 s, far past the 1 s receive time-out. The loop also
         // stops as soon as Say fails because the client hung up.
         for (int i = 0; i < 30 && c.Say("120 wait a little more"); ++i)
           if (!c.Pause(200)) return;
       }},
      {"a greeting dripped byte by byte",
       [](ScriptedConversation& c) {
         // This line is 42 bytes, so at 150 ms a byte it takes about 6.3 s to arrive. Each byte
         // comes well within 1 s, so the failure within 3 s shows the deadline bounds the whole
         // reply, not the gap between bytes.
         const std::string line = "220 welcome to a very slow server indeed\r\n";
         for (char ch : line)
           if (!c.SayRaw(std::string(1, ch)) || !c.Pause(150)) return;
         c.Stall();
       }},
      {"a continued greeting that never ends",
       [](ScriptedConversation& c) {
         // "220-" opens a multi-line reply, and each such line keeps it open because the closing
         // "220 " line never comes.
         for (int i = 0; i < 30 && c.Say("220-still here"); ++i)
           if (!c.Pause(200)) return;
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedFtpServer server(kAddress, k.script);
    // With 1 s time-outs, the 3 s bound below leaves room for scheduling but not for any of the
    // scripts to finish.
    Session s(1000);
    const auto start = Clock::now();
    EXPECT_EQ(s.Connect(server), nullptr);
    EXPECT_EQ(GetLastError(), kErrorTimeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(FtpReplyDeadline, ACommandReplyDrippedSlowlyTimesOut) {
  ScriptedFtpServer server(kAddress, [](ScriptedConversation& c) {
    std::string line;
    // Login completes the sign-in, and Next then consumes the NOOP sent by the test.
    if (!c.Login() || !c.Next(&line)) return;
    // The 22 bytes take about 3.3 s in all, longer than the 3 s bound, so only a deadline for the
    // whole reply can pass the test.
    for (char ch : std::string("200 fine, eventually\r\n"))
      if (!c.SayRaw(std::string(1, ch)) || !c.Pause(150)) return;
    c.Stall();
  });
  Session s(1000);
  Handle connection = s.Connect(server);
  ASSERT_NE(connection, nullptr) << GetLastError();
  const auto start = Clock::now();
  EXPECT_FALSE(FtpCommand(connection, false, 0, "NOOP", 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// ---- Every wait gives way to a cancel ----------------------------------------------------------

struct StallCase {
  const char* name;
  ScriptedFtpServer::Script script;
  // When true, the connection is made before the canceller starts and step is the timed call. When
  // false, Connect itself is the stalled call and step is null.
  bool loginFirst;
  uint32_t flags;                      // of Connect
  std::function<bool(Handle)> step;    // the call that stalls; takes the session or connection
};

// Reads until ReadFile fails or reports 0 bytes, and returns ReadFile's last result. When
// FtpOpenFile fails, that failure's error is left as is.
bool ReadSome(Handle connection, const char* path) {
  Handle data = FtpOpenFile(connection, path, kGenericRead, kTransferBinary, 0);
  if (!data) return false;
  char buffer[4096];
  uint32_t got = 0;
  bool ok;
  // A successful read of 0 bytes marks the end of the data.
  while ((ok = ReadFile(data, buffer, sizeof buffer, &got)) && got > 0) {
  }
  // CloseHandle can overwrite the last error, so the read's error is saved and restored around it.
  const uint32_t error = GetLastError();
  CloseHandle(data);
  SetLastError(error);
  return ok;
}

// Retrieval scripts: PASV (or PORT), TYPE, then RETR; `then` runs after the 150 reply.
ScriptedFtpServer::Script Retrieval(std::function<void(ScriptedConversation&)> then) {
  // `then` is captured by copy, so the script stays valid after the caller's argument is gone.
  return [then](ScriptedConversation& c) {
    std::string line;
    // Answers TYPE with 200, then reads the command that sets up the data connection.
    if (!c.Login() || !Answer(c, "200 type set") || !c.Next(&line)) return;
    // rfind at position 0 is a prefix test. PASV gets a passive-mode answer, and any other command
    // (PORT in active mode) just gets 200.
    if (line.rfind("PASV", 0) == 0 ? !c.AnswerPassive() : !c.Say("200 port")) return;
    if (!Answer(c, "150 here it comes")) return;
    then(c);
  };
}

TEST(FtpCancel, EveryStalledWaitEndsSoonAfterTheCancel) {
  const StallCase cases[] = {
      {"greeting", [](ScriptedConversation& c) { c.Stall(); }, false, kFlagPassive, nullptr},
      // The refused-login allowance must not outlast a cancel.
      {"login reply",
       [](ScriptedConversation& c) {
         std::string line;
         // Reads the login command and then never replies to it.
         if (c.Say("220 hello") && c.Next(&line)) c.Stall();
       },
       false, kFlagPassive, nullptr},
      {"command reply",
       [](ScriptedConversation& c) {
         std::string line;
         if (c.Login() && c.Next(&line)) c.Stall();
       },
       true, kFlagPassive,
       [](Handle connection) { return FtpCommand(connection, false, 0, "NOOP", 0, nullptr); }},
      {"data read", Retrieval([](ScriptedConversation& c) {
         // Takes the data connection but sends nothing on it.
         if (c.AcceptData()) c.Stall();
       }),
       true, kFlagPassive, [](Handle connection) { return ReadSome(connection, "f.bin"); }},
      {"closing reply", Retrieval([](ScriptedConversation& c) {
         // All data is sent and the data connection closed, but the closing reply is withheld.
         if (!c.AcceptData() || !c.SendData("all of it")) return;
         c.CloseData();
         c.Stall();
       }),
       true, kFlagPassive, [](Handle connection) { return ReadSome(connection, "f.bin"); }},
      {"active data connection that never comes", Retrieval([](ScriptedConversation& c) {
         // With flags 0 the client waits for the server to open the data connection, which this
         // script never does.
         c.Stall();
       }),
       true, 0, [](Handle connection) { return ReadSome(connection, "f.bin"); }},
      {"data write", [](ScriptedConversation& c) {
         std::string line;
         // Expects TYPE, then PASV, then the store command, which gets 150 before the data
         // connection is accepted.
         if (!c.Login() || !Answer(c, "200 type set") || !c.Next(&line) || !c.AnswerPassive() ||
             !Answer(c, "150 send it") || !c.AcceptData())
           return;
         c.Stall();  // never reads: the client's socket buffers fill up
       },
       true, kFlagPassive,
       [](Handle connection) {
         Handle data = FtpOpenFile(connection, "up.bin", kGenericWrite, kTransferBinary, 0);
         if (!data) return false;
         // Up to 256 pieces of 1 MiB make 256 MiB, far more than the socket buffers hold, so a
         // write blocks once they fill.
         const std::string piece(1 << 20, 'x');
         uint32_t written = 0;
         bool ok = true;
         for (int i = 0; i < 256 && ok; ++i)
           ok = WriteFile(data, piece.data(), static_cast<uint32_t>(piece.size()), &written);
         const uint32_t error = GetLastError();
         CloseHandle(data);
         SetLastError(error);
         return ok;
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedFtpServer server(kAddress, k.script);
    Session s(10000);  // only the cancel can end these waits early
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(SetCancelFlag(s.internet.get(), &cancel));
    UniqueHandle connection;
    if (k.loginFirst) {
      connection.reset(s.Connect(server, k.flags));
      ASSERT_TRUE(connection) << GetLastError();
    }
    // Raises the flag after 300 ms, by which time the step is blocked in its wait.
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel = true;
    });
    const auto start = Clock::now();
    bool ok;
    if (k.loginFirst) {
      ok = k.step(connection.get());
    } else {
      connection.reset(s.Connect(server, k.flags));
      ok = static_cast<bool>(connection);
    }
    // Taken at once, before the join or anything else can change the last error.
    const uint32_t error = GetLastError();
    const auto took = Clock::now() - start;
    // Joined before the checks, so the thread never outlives `cancel`, which it references.
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kErrorOperationCancelled);
    // The time-outs are 10 s, so finishing under 3 s shows the cancel ended the wait.
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

// Once a retrieval has failed, its closing reply is given the normal receive time-out only, not
// the longer allowance of a transfer that went well.
TEST(FtpCancel, AFailedTransferDoesNotWaitLongForItsClosingReply) {
  ScriptedFtpServer server(kAddress, Retrieval([](ScriptedConversation& c) {
                             // Sends "a start" and then stalls without closing. The read times out
                             // after 1 s, and the closing reply gets only another 1 s, about 2 s
                             // in all, which is inside the 4 s bound.
                             if (c.AcceptData() && c.SendData("a start")) c.Stall();
                           }));
  Session s(1000);
  UniqueHandle connection(s.Connect(server));
  ASSERT_TRUE(connection) << GetLastError();
  const auto start = Clock::now();
  EXPECT_FALSE(ReadSome(connection.get(), "f.bin"));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

// ---- Numbers from the server are checked -------------------------------------------------------

TEST(FtpServerNumbers, OutOfRangeAnswersAreInvalidResponses) {
  struct Case {
    const char* name;
    ScriptedFtpServer::Script script;
    // Returns whether the client call succeeded; every case expects it to fail.
    std::function<bool(Session&, const ScriptedFtpServer&)> act;
  };
  auto connectOnly = [](Session& s, const ScriptedFtpServer& server) {
    Handle connection = s.Connect(server);
    return connection != nullptr;
  };
  // Answers TYPE, then the passive request with `pasv`. When `epsv` is given, `pasv` is a refusal,
  // and the next command is answered with `epsv`. The script then stalls, so a client that
  // accepted the bad port would end in a time-out, not the expected error.
  auto passive = [](const char* pasv, const char* epsv) {
    return [pasv, epsv](ScriptedConversation& c) {
      if (!c.Login() || !Answer(c, "200 type set") || !Answer(c, pasv)) return;
      if (epsv && !Answer(c, epsv)) return;
      c.Stall();
    };
  };
  // Closing a connection says QUIT, which sets the last error anew: keep the step's.
  auto keepError = [](bool ok, UniqueHandle& connection) {
    const uint32_t error = GetLastError();
    connection.reset();
    SetLastError(error);
    return ok;
  };
  auto retrieve = [keepError](Session& s, const ScriptedFtpServer& server) {
    UniqueHandle connection(s.Connect(server));
    if (!connection) return true;  // fails the test: the error would be another one
    return keepError(ReadSome(connection.get(), "f.bin"), connection);
  };
  // Sends the one listing line over the data connection, closes it and says 226, so the only thing
  // that can fail is the parse of the line.
  auto list = [](const char* line) {
    return Retrieval([line](ScriptedConversation& c) {
      if (!c.AcceptData() || !c.SendData(std::string(line) + "\r\n")) return;
      c.CloseData();
      c.Say("226 done");
      c.Stall();
    });
  };
  auto find = [keepError](Session& s, const ScriptedFtpServer& server) {
    UniqueHandle connection(s.Connect(server));
    if (!connection) return true;
    FtpFindData entry;
    // Asking for "*" makes the client fetch and parse the listing.
    Handle found = FtpFindFirstFile(connection.get(), "*", &entry, 0, 0);
    return keepError(found != nullptr, connection);
  };
  // 4294967297 is 2^32+1, which becomes 1 if cut to 32 bits. 18446744073709551616 is 2^64, which
  // wraps to 0 in 64 bits. PASV (…,0,0) gives port 0*256+0 = 0, and 256 does not fit in a port
  // byte.
  const Case cases[] = {
      {"greeting code 999", [](ScriptedConversation& c) { c.Say("999 odd"); c.Stall(); },
       connectOnly},
      {"greeting code 000", [](ScriptedConversation& c) { c.Say("000 odd"); c.Stall(); },
       connectOnly},
      {"PASV port 0", passive("227 Entering Passive Mode (127,0,0,1,0,0)", nullptr), retrieve},
      {"PASV port byte 256", passive("227 Entering Passive Mode (127,0,0,1,256,1)", nullptr),
       retrieve},
      {"PASV number past 32 bits",
       passive("227 Entering Passive Mode (127,0,0,1,4294967297,1)", nullptr), retrieve},
      {"EPSV port past 32 bits", passive("500 no PASV", "229 Entering (|||4294967297|)"),
       retrieve},
      {"EPSV port 65536", passive("500 no PASV", "229 Entering (|||65536|)"), retrieve},
      {"EPSV port 0", passive("500 no PASV", "229 Entering (|||0|)"), retrieve},
      {"listing size past 64 bits",
       list("-rw-r--r-- 1 u g 18446744073709551616 Dec 12 13:00 big.bin"), find},
      {"listing size of 20 nines",
       list("-rw-r--r-- 1 u g 99999999999999999999 Dec 12 13:00 big.bin"), find},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedFtpServer server(kAddress, k.script);
    Session s(1000);
    EXPECT_FALSE(k.act(s, server));
    // With stalling scripts and 1 s time-outs, any path other than rejecting the number would end
    // in kErrorTimeout instead.
    EXPECT_EQ(GetLastError(), kErrorInvalidServerResponse);
  }
}

}  // namespace
}  // namespace plat::inet
