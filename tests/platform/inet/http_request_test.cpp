// HTTP requests of the internet service against the recording server: the exact bytes on the
// wire, the response queries and body reads, and the faults that must end without leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>

#include "platform/inet/internet.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/scratch_dir.h"

using namespace plat::inet;
using palum_test::HttpRecorder;

namespace {

// Only the session is closed here, never the connection or request separately; the
// descriptor-count tests below expect that one close to leave nothing open.
struct Handles {
  Handle session = nullptr;
  Handle connection = nullptr;
  Handle request = nullptr;
  ~Handles() {
    if (session) CloseHandle(session);
  }
};

// Opens session, connection and request; timeouts in milliseconds apply to the session.
Handles OpenPost(const char* host, uint16_t port, const char* object, uint32_t timeoutMs = 5000,
                 uint32_t accessType = kOpenTypeDirect, const char* proxy = nullptr,
                 const char* bypass = nullptr, uint32_t flags = 0) {
  // Each open is checked with a non-fatal EXPECT, so a failure is reported and the caller still
  // gets the partly filled handles back.
  Handles h;
  h.session = Open("agent/1", accessType, proxy, bypass, 0);
  EXPECT_NE(h.session, nullptr);
  // All three time-outs get the same value in milliseconds; tests that expect a fault pass small
  // values (400, 500, 2000) so the wait ends quickly.
  SetOption(h.session, kOptionConnectTimeout, timeoutMs);
  SetOption(h.session, kOptionSendTimeout, timeoutMs);
  SetOption(h.session, kOptionReceiveTimeout, timeoutMs);
  h.connection = Connect(h.session, host, port, "", "", kServiceHttp, 0, 0);
  EXPECT_NE(h.connection, nullptr);
  const char* accept[] = {"*/*", nullptr};
  h.request = HttpOpenRequest(h.connection, "POST", object, "HTTP/1.1", nullptr, accept, flags, 0);
  EXPECT_NE(h.request, nullptr);
  return h;
}

bool AddHeader(Handle request, const std::string& line) {
  // The length is passed explicitly, so a line may hold several CRLF-separated headers, as the
  // wire test does in one call.
  return HttpAddRequestHeaders(request, line.c_str(), static_cast<uint32_t>(line.size()),
                               kAddRequestHeaderAdd);
}

std::string ReadAll(Handle request) {
  std::string out;
  // A seven-byte buffer forces a body to come in several reads: the 22-byte answer body below
  // arrives as 7, 7, 7 and 1 bytes, and then a read of 0 ends the loop.
  char buf[7];
  uint32_t n = 0;
  while (ReadFile(request, buf, sizeof buf, &n) && n > 0) out.append(buf, n);
  return out;
}

class HttpRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One full exchange first, so that the library's one-time descriptors are already open when
    // a test counts them.
    HttpRecorder warm;
    Handles h = OpenPost("127.0.0.1", warm.Port(), "/");
    // Results are ignored; the exchange only has to happen, and the recorder's default answer is
    // enough.
    HttpSendRequestEx(h.request, 0);
    HttpEndRequest(h.request);
  }
};

TEST_F(HttpRequestTest, WireCarriesExactlyTheHeadersAddedAndTheBodyWritten) {
  HttpRecorder server;
  // The query string, including the escape %41, must reach the request line unchanged.
  Handles h = OpenPost("127.0.0.1", server.Port(), "/up/load.php?a=1&b=%41");
  ASSERT_TRUE(AddHeader(h.request, "X-Second: 2\r\n"));
  ASSERT_TRUE(AddHeader(h.request, "Content-Type: multipart/form-data; boundary=zz\r\n"));
  // Two header lines in one call; the trailing blank of "X-Empty: " is dropped on the wire.
  ASSERT_TRUE(AddHeader(h.request, "X-First: 1\r\nX-Empty: \r\n"));
  const std::string body(70000, 'q');  // above the size at which curl would ask to continue
  // The announced length is the body plus 3, which is 70003, the Content-Length the server must
  // see.
  ASSERT_TRUE(HttpSendRequestEx(h.request, static_cast<uint32_t>(body.size() + 3)));
  uint32_t written = 0;
  ASSERT_TRUE(WriteFile(h.request, body.data(), static_cast<uint32_t>(body.size()), &written));
  EXPECT_EQ(written, body.size());
  // More than announced: only the announced rest is taken, and nothing after it.
  ASSERT_TRUE(WriteFile(h.request, "abcdef", 6, &written));
  EXPECT_EQ(written, 3u);
  // All 70003 announced bytes are taken, so any further write is refused.
  EXPECT_FALSE(WriteFile(h.request, "x", 1, &written));
  ASSERT_TRUE(HttpEndRequest(h.request));
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Expected order: Host with the port, User-Agent from Open, Accept from the request's list, then
  // the added headers in call order, and Content-Length last.
  const std::string expected = "POST /up/load.php?a=1&b=%41 HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                               "User-Agent: agent/1\r\n"
                               "Accept: */*\r\n"
                               "X-Second: 2\r\n"
                               "Content-Type: multipart/form-data; boundary=zz\r\n"
                               "X-First: 1\r\n"
                               "X-Empty:\r\n"
                               "Content-Length: 70003\r\n\r\n";
  EXPECT_EQ(requests[0].head, expected);
  // The body ends with the three bytes "abc" taken from the six offered.
  EXPECT_EQ(requests[0].body, body + "abc");
}

TEST_F(HttpRequestTest, BodyWrittenWholeArrivesEvenWhenTheRequestIsClosedWithoutEnd) {
  HttpRecorder server;
  std::string body(300000, '\0');
  // The cast keeps the low byte of i*7, and 7 is odd, so every 256 bytes cover all byte values,
  // NUL included. This checks that the body is sent as binary.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  {
    // The handles are scoped so that they close at the brace, with no HttpEndRequest after the
    // last write.
    Handles h = OpenPost("127.0.0.1", server.Port(), "/append");
    ASSERT_TRUE(HttpSendRequestEx(h.request, static_cast<uint32_t>(body.size())));
    // 300000 bytes in pieces of 8192 are 36 full pieces and a last piece of 5088 bytes.
    for (size_t at = 0; at < body.size(); at += 8192) {
      uint32_t written = 0;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(8192, body.size() - at));
      ASSERT_TRUE(WriteFile(h.request, body.data() + at, n, &written));
      ASSERT_EQ(written, n);
    }
  }
  ASSERT_TRUE(server.WaitForRequests(1));
  // The close alone must have delivered the whole announced body.
  EXPECT_TRUE(server.Requests()[0].complete);
  EXPECT_EQ(server.Requests()[0].body, body);
}

TEST_F(HttpRequestTest, HeaderLinesWithLoneLineBreaksAreRefused) {
  HttpRecorder server;
  Handles h = OpenPost("127.0.0.1", server.Port(), "/");
  // The four refused lines are a lone LF, a lone CR, a line with no colon and a line with an empty
  // name.
  for (const char* bad : {"X-A: 1\nInjected: yes", "X-A: 1\rInjected: yes", "NoColon", ": novalue"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(AddHeader(h.request, bad));
    // Each refusal must set the invalid-parameter error.
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
}

TEST_F(HttpRequestTest, AgentReferrerAndHostCannotAddHeaderLines) {
  HttpRecorder server;
  const struct {
    const char* name;
    const char* agent;
    const char* host;
    const char* referrer;
    bool opens;      // HttpOpenRequest already refuses
    uint32_t error;
  } cases[] = {
      {"agent", "a\r\nInjected: 1", "127.0.0.1", nullptr, true, kErrorInvalidParameter},
      {"referrer", "agent/1", "127.0.0.1", "r\r\nInjected: 1", false, kErrorInvalidParameter},
      // Not credentials for the host after the "@": a name that resolves nowhere.
      {"host with @", "agent/1", "user@127.0.0.1", nullptr, true, kErrorNameNotResolved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handle session = Open(c.agent, kOpenTypeDirect, nullptr, nullptr, 0);
    // The one-second receive time-out bounds any case that does reach the server.
    SetOption(session, kOptionReceiveTimeout, 1000);
    Handle connection = Connect(session, c.host, server.Port(), "", "", kServiceHttp, 0, 0);
    Handle request =
        HttpOpenRequest(connection, "POST", "/", "HTTP/1.1", c.referrer, nullptr, 0, 0);
    // A CRLF in the agent or a host with "@" is only caught when the request is sent, while a
    // referrer with a CRLF is already refused by HttpOpenRequest.
    if (c.opens) {
      ASSERT_NE(request, nullptr);
      EXPECT_FALSE(HttpSendRequestEx(request, 0));
    } else {
      EXPECT_EQ(request, nullptr);
    }
    // The error checked is the one from whichever call failed last in that case.
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(session);
  }
  // After 200 ms the server still has no request and no connection, so no case sent a single byte.
  EXPECT_FALSE(server.WaitForRequests(1, 200));
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(HttpRequestTest, ResponseQueriesAndBodyReads) {
  HttpRecorder server;
  HttpRecorder::Answer answer;
  answer.status = 404;
  answer.reason = "Not Here";
  // Two Set-Cookie headers in different case, with a 300-byte header between them, test occurrence
  // counting and the buffer-too-small path.
  answer.headers = {{"Set-Cookie", "a=1"}, {"X-Long", std::string(300, 'v')},
                    {"set-cookie", "b=2"}};
  answer.body = "the body of the answer";
  server.SetAnswer(answer);
  Handles h = OpenPost("127.0.0.1", server.Port(), "/");
  ASSERT_TRUE(HttpSendRequestEx(h.request, 0));
  ASSERT_TRUE(HttpEndRequest(h.request));

  // length is passed in and out as a byte count, here the size of a uint32_t.
  uint32_t number = 0, length = sizeof number;
  ASSERT_TRUE(HttpQueryInfo(h.request, kQueryStatusCode | kQueryFlagNumber, &number, &length,
                            nullptr));
  EXPECT_EQ(number, 404u);
  length = sizeof number;
  ASSERT_TRUE(HttpQueryInfo(h.request, kQueryContentLength | kQueryFlagNumber, &number, &length,
                            nullptr));
  // The body "the body of the answer" is 22 bytes, which is also the Content-Length the server
  // sends.
  EXPECT_EQ(number, answer.body.size());

  // Status text: size first, then the text.
  length = 0;
  // With no buffer and a length of 0 the call fails and reports the size it needs: 9, which is the
  // 8 characters of "Not Here" plus a terminator.
  EXPECT_FALSE(HttpQueryInfo(h.request, kQueryStatusText, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(length, 9u);
  char text[512];
  // The length of 9 from the size query is reused; on success it becomes 8, the text without its
  // terminator.
  ASSERT_TRUE(HttpQueryInfo(h.request, kQueryStatusText, text, &length, nullptr));
  EXPECT_STREQ(text, "Not Here");
  EXPECT_EQ(length, 8u);

  // Named header by occurrence; the index advances; past the last one: not found.
  uint32_t index = 0;
  for (const char* want : {"a=1", "b=2"}) {
    // The buffer holds the name going in and the value coming out, so the name must be written
    // again before each call.
    std::strcpy(text, "Set-Cookie");
    length = sizeof text;
    ASSERT_TRUE(HttpQueryInfo(h.request, kQueryCustom, text, &length, &index));
    EXPECT_STREQ(text, want);
  }
  EXPECT_EQ(index, 2u);
  std::strcpy(text, "Set-Cookie");
  length = sizeof text;
  // A third lookup finds nothing and leaves the index at 2.
  EXPECT_FALSE(HttpQueryInfo(h.request, kQueryCustom, text, &length, &index));
  EXPECT_EQ(GetLastError(), kErrorHeaderNotFound);
  EXPECT_EQ(index, 2u);
  char small[8] = "X-Long";
  length = sizeof small;
  // 300 characters do not fit in 8 bytes; the length reported is 301, the value plus its
  // terminator.
  EXPECT_FALSE(HttpQueryInfo(h.request, kQueryCustom, small, &length, nullptr));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(length, 301u);

  EXPECT_EQ(ReadAll(h.request), answer.body);
  // n starts at 1 so that the checks below show the read set it to 0.
  uint32_t n = 1;
  char buf[4];
  // After the end of the body, every further read still succeeds and returns 0 bytes.
  for (int again = 0; again < 3; ++again) {
    EXPECT_TRUE(ReadFile(h.request, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
  }
}

TEST_F(HttpRequestTest, ChunkedAnswerHasNoContentLengthAndIsReadWhole) {
  HttpRecorder server;
  HttpRecorder::Answer answer;
  answer.kind = HttpRecorder::Answer::Kind::Raw;
  // Two chunks of 5 and 6 bytes, then the zero chunk, which make up 11 bytes of body.
  answer.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  server.SetAnswer(answer);
  Handles h = OpenPost("127.0.0.1", server.Port(), "/");
  ASSERT_TRUE(HttpSendRequestEx(h.request, 0));
  ASSERT_TRUE(HttpEndRequest(h.request));
  uint32_t number = 0, length = sizeof number;
  // The length is not computed from the chunks: with no Content-Length header the query reports
  // not found.
  EXPECT_FALSE(HttpQueryInfo(h.request, kQueryContentLength | kQueryFlagNumber, &number, &length,
                             nullptr));
  EXPECT_EQ(GetLastError(), kErrorHeaderNotFound);
  EXPECT_EQ(ReadAll(h.request), "hello world");
}

TEST_F(HttpRequestTest, AnswersWithBadNumbersOrABadStatusLineAreRefused) {
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"status past 32 bits", "HTTP/1.1 4294967496 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status not a number", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"},
      {"status below 100", "HTTP/1.1 099 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status glued to its text", "HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n"},
      {"no status", "HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde"},
      {"two lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nabcde"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nabcde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRecorder server;
    HttpRecorder::Answer answer;
    answer.kind = HttpRecorder::Answer::Kind::Raw;
    answer.raw = c.raw;
    server.SetAnswer(answer);
    // Two-second time-outs keep each case short if the answer is not refused.
    Handles h = OpenPost("127.0.0.1", server.Port(), "/", 2000);
    ASSERT_TRUE(HttpSendRequestEx(h.request, 0));
    // The status line and headers are parsed when HttpEndRequest reads the answer, so that is
    // where the refusal shows.
    EXPECT_FALSE(HttpEndRequest(h.request));
    EXPECT_EQ(GetLastError(), kErrorInvalidServerResponse);
  }
  // The same length twice is one length.
  for (const char* lengths : {"Content-Length: 5\r\nContent-Length: 5", "Content-Length: 5, 5"}) {
    SCOPED_TRACE(lengths);
    HttpRecorder server;
    HttpRecorder::Answer answer;
    answer.kind = HttpRecorder::Answer::Kind::Raw;
    answer.raw = "HTTP/1.1 200 OK\r\n" + std::string(lengths) + "\r\n\r\nabcde";
    server.SetAnswer(answer);
    Handles h = OpenPost("127.0.0.1", server.Port(), "/", 2000);
    ASSERT_TRUE(HttpSendRequestEx(h.request, 0));
    ASSERT_TRUE(HttpEndRequest(h.request));
    uint32_t number = 0, length = sizeof number;
    ASSERT_TRUE(HttpQueryInfo(h.request, kQueryContentLength | kQueryFlagNumber, &number, &length,
                              nullptr));
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(ReadAll(h.request), "abcde");
  }
}

TEST_F(HttpRequestTest, AnswerCutShortFailsTheReadAfterItsBytes) {
  HttpRecorder server;
  HttpRecorder::Answer answer;
  answer.kind = HttpRecorder::Answer::Kind::Raw;
  // Content-Length says 100, but only 5 bytes come before the server closes.
  answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort";
  server.SetAnswer(answer);
  Handles h = OpenPost("127.0.0.1", server.Port(), "/");
  ASSERT_TRUE(HttpSendRequestEx(h.request, 0));
  ASSERT_TRUE(HttpEndRequest(h.request));
  char buf[64];
  uint32_t n = 0;
  // The bytes that did arrive are returned first, and the failure comes only on the next read.
  ASSERT_TRUE(ReadFile(h.request, buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "short");
  EXPECT_FALSE(ReadFile(h.request, buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), kErrorConnectionAborted);
}

TEST_F(HttpRequestTest, FaultsFailWithTheirErrorAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    HttpRecorder::Answer::Kind kind;
    // With CloseAfterBytes at 1000, the server hangs up after 1000 bytes of an 8 MiB (8u << 20 =
    // 8388608 bytes) body.
    size_t closeAfter;  // bytes of the request after which the server hangs up
    uint32_t bodyLength;
    uint32_t bytesWritten;
    uint32_t error;  // expected last error of the failing call
  };
  const Case cases[] = {
      {"server closes in the middle of the body", HttpRecorder::Answer::Kind::CloseAfterBytes,
       1000, 8u << 20, 8u << 20, kErrorConnectionAborted},
      {"server never answers", HttpRecorder::Answer::Kind::Stall, 0, 10, 10, kErrorTimeout},
      {"fewer bytes written than announced", HttpRecorder::Answer::Kind::Respond, 0, 10, 4,
       kErrorIncorrectHandleState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken before the server exists; it is compared after both the handles and the
    // server are gone.
    const size_t before = palum_test::OpenDescriptorCount();
    {
      HttpRecorder server;
      HttpRecorder::Answer answer;
      answer.kind = c.kind;
      answer.closeAfter = c.closeAfter;
      server.SetAnswer(answer);
      // Time-outs of 400 ms make the stalled case fail quickly with a time-out.
      Handles h = OpenPost("127.0.0.1", server.Port(), "/", 400);
      ASSERT_TRUE(HttpSendRequestEx(h.request, c.bodyLength));
      const std::string piece(8192, 'z');
      bool ok = true;
      // The loop stops at the first failed write; written is added even then, and in the last case
      // only 4 of the 10 announced bytes are written.
      for (uint32_t sent = 0; ok && sent < c.bytesWritten;) {
        uint32_t written = 0;
        const uint32_t n = std::min<uint32_t>(8192, c.bytesWritten - sent);
        ok = WriteFile(h.request, piece.data(), n, &written);
        sent += written;
      }
      // HttpEndRequest runs only if every write succeeded, so the failure checked comes from
      // either a write or the end.
      if (ok) ok = HttpEndRequest(h.request);
      EXPECT_FALSE(ok);
      if (c.error == kErrorConnectionAborted) {
        // A cut may surface as an abort or a reset, depending on the moment.
        EXPECT_TRUE(GetLastError() == kErrorConnectionAborted ||
                    GetLastError() == kErrorConnectionReset)
            << GetLastError();
      } else {
        EXPECT_EQ(GetLastError(), c.error);
      }
    }
    EXPECT_EQ(palum_test::OpenDescriptorCount(), before);
  }
}

TEST_F(HttpRequestTest, CancelFlagEndsAWaitingRequest) {
  for (const bool setBefore : {true, false}) {
    SCOPED_TRACE(setBefore ? "set before the call" : "set during the wait");
    HttpRecorder server;
    HttpRecorder::Answer answer;
    answer.kind = HttpRecorder::Answer::Kind::Stall;
    server.SetAnswer(answer);
    std::atomic<bool> cancel{false};
    // With 20-second time-outs, only the flag can end the wait within the 10-second bound checked
    // below.
    Handles h = OpenPost("127.0.0.1", server.Port(), "/", 20000);
    ASSERT_TRUE(SetCancelFlag(h.session, &cancel));
    // The connection was opened before the flag was set on the session: still seen.
    Handle request = HttpOpenRequest(h.connection, "POST", "/", "HTTP/1.1", nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(HttpSendRequestEx(request, 0));
    // When the flag is already set the wait must not start at all; the setter thread then sets it
    // a second time, which changes nothing.
    if (setBefore) cancel = true;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpEndRequest(request));
    EXPECT_EQ(GetLastError(), kErrorOperationCancelled);
    // Far below the 20 s time-out: the wait looked at the flag.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The thread is joined before cancel goes out of scope, since it still refers to it.
    setter.join();
  }
}

TEST_F(HttpRequestTest, RefusedConnectionFailsAtTheHead) {
  uint16_t port;
  {
    HttpRecorder closed;  // a port that was just free again
    // The recorder is destroyed at the brace, which leaves its port with no listener.
    port = closed.Port();
  }
  const size_t before = palum_test::OpenDescriptorCount();
  {
    Handles h = OpenPost("127.0.0.1", port, "/");
    // The connection is made only when the request is sent, so the refusal shows here and not at
    // Connect.
    EXPECT_FALSE(HttpSendRequestEx(h.request, 5));
    EXPECT_EQ(GetLastError(), kErrorCannotConnect);
  }
  EXPECT_EQ(palum_test::OpenDescriptorCount(), before);
}

TEST_F(HttpRequestTest, LongTimeOutsStayLong) {
  HttpRecorder server;
  // 0x80000000 ms has the top bit set and would be negative as a signed 32-bit number; the
  // exchange must still succeed, not time out at once.
  Handles h = OpenPost("127.0.0.1", server.Port(), "/", 0x80000000u);  // about 25 days each
  EXPECT_TRUE(HttpSendRequestEx(h.request, 0)) << GetLastError();
  EXPECT_TRUE(HttpEndRequest(h.request)) << GetLastError();
}

TEST_F(HttpRequestTest, SecureFlagSpeaksTls) {
  // The server speaks plain HTTP, so the client's hello arrives but the handshake can never
  // finish.
  HttpRecorder server;  // plain HTTP: the hello arrives, the handshake cannot finish
  Handles h = OpenPost("127.0.0.1", server.Port(), "/", 500, kOpenTypeDirect, nullptr, nullptr,
                       kFlagSecure);
  EXPECT_FALSE(HttpSendRequestEx(h.request, 0));
  const std::string hello = server.PartialHead();
  // At least the record type and the two version bytes must have arrived.
  ASSERT_GE(hello.size(), 3u);
  EXPECT_EQ(hello[0], '\x16');  // a TLS handshake record
  EXPECT_EQ(hello[1], '\x03');
}

TEST_F(HttpRequestTest, HttpsExchangeWithATrustedServer) {
  // The test is skipped rather than failed when the openssl command is not on the path.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
  palum::testing::ScratchDir dir("palum-tls");
  const std::string cert = dir.Path("cert.pem"), key = dir.Path("key.pem");
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " +
                           cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The server takes a free port and says which once it listens there.
  palum::testing::ChildProcess server;
  ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert,
                            "-key", key, "-www"}, true));
  std::string line;
  // Server output is read line by line, each line waiting up to 10 s, until a line starts with the
  // ACCEPT prefix; rfind at position 0 tests for that prefix.
  while (server.ReadLine(&line, 10000) && line.rfind("ACCEPT 127.0.0.1:", 0) != 0) {
  }
  ASSERT_EQ(line.rfind("ACCEPT 127.0.0.1:", 0), 0u) << line;
  const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(17)));

  // Certificates are verified: unknown to the system's store, this one is refused.
  uint32_t untrustedError = 0;
  {
    Handle session = Open("agent/1", kOpenTypeDirect, nullptr, nullptr, 0);
    Handle connection = Connect(session, "127.0.0.1", port, "", "", kServiceHttp, 0, 0);
    Handle request =
        HttpOpenRequest(connection, "GET", "/", "HTTP/1.1", nullptr, nullptr, kFlagSecure, 0);
    // The error is kept so it can be checked after the cleanup.
    if (!HttpSendRequestEx(request, 0)) untrustedError = GetLastError();
    CloseHandle(session);
  }

  // SSL_CERT_FILE names the file of certificates that OpenSSL trusts, so the same certificate is
  // accepted from here on.
  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  Handle session = Open("agent/1", kOpenTypeDirect, nullptr, nullptr, 0);
  Handle connection = Connect(session, "127.0.0.1", port, "", "", kServiceHttp, 0, 0);
  Handle request =
      HttpOpenRequest(connection, "GET", "/", "HTTP/1.1", nullptr, nullptr, kFlagSecure, 0);
  const bool sent = HttpSendRequestEx(request, 0) && HttpEndRequest(request);
  // The error is read right after the send, before any later call can overwrite it.
  const uint32_t error = GetLastError();
  uint32_t status = 0, length = sizeof status;
  if (sent) HttpQueryInfo(request, kQueryStatusCode | kQueryFlagNumber, &status, &length, nullptr);
  const std::string body = sent ? ReadAll(request) : "";
  // Cleanup comes before the assertions, so a failing ASSERT cannot leave the variable set or the
  // server running.
  CloseHandle(session);
  unsetenv("SSL_CERT_FILE");
  server.Stop();

  EXPECT_EQ(untrustedError, kErrorSecureFailure);
  ASSERT_TRUE(sent) << error;
  EXPECT_EQ(status, 200u);
  // The check expects the page that s_server answers with under -www to mention "s_server".
  EXPECT_NE(body.find("s_server"), std::string::npos) << body;
}

TEST_F(HttpRequestTest, ProxyFromEnvironmentOrGivenExplicitly) {
  HttpRecorder proxy;
  // The proxy is itself a recorder, so any request that goes through it can be read back.
  const std::string proxyUrl = proxy.Url("");
  struct Case {
    const char* name;
    uint32_t accessType;
    const char* explicitProxy;
    const char* bypass;
    const char* envProxy;
    const char* envNoProxy;
    bool viaProxy;
  };
  // far.invalid never resolves, so a request sent without the proxy fails; an empty bypass lists
  // no hosts.
  const Case cases[] = {
      {"environment", kOpenTypePreconfig, nullptr, nullptr, proxyUrl.c_str(), nullptr, true},
      {"environment, host bypassed", kOpenTypePreconfig, nullptr, nullptr, proxyUrl.c_str(),
       "far.invalid", false},
      {"explicit", kOpenTypeProxy, proxyUrl.c_str(), "", nullptr, nullptr, true},
      {"explicit, host bypassed", kOpenTypeProxy, proxyUrl.c_str(), "near.invalid;far.invalid",
       nullptr, nullptr, false},
      {"direct ignores the environment", kOpenTypeDirect, nullptr, nullptr, proxyUrl.c_str(),
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.envProxy) setenv("http_proxy", c.envProxy, 1);
    if (c.envNoProxy) setenv("no_proxy", c.envNoProxy, 1);
    // The earlier count lets each case check only its own request on the shared proxy.
    const size_t seen = proxy.Requests().size();
    {
      Handles h = OpenPost("far.invalid", 8080, "/p?q=1", 2000, c.accessType, c.explicitProxy,
                           c.bypass);
      const bool sent = HttpSendRequestEx(h.request, 0) && HttpEndRequest(h.request);
      EXPECT_EQ(sent, c.viaProxy);
    }
    // The variables are cleared after each case so that the next case starts without them.
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), seen + (c.viaProxy ? 1 : 0));
    if (c.viaProxy) {
      // Through a proxy, the request line carries the absolute URL with host and port.
      EXPECT_EQ(requests.back().head.rfind("POST http://far.invalid:8080/p?q=1 HTTP/1.1\r\n", 0),
                0u)
          << requests.back().head;
    }
  }
}

}  // namespace
