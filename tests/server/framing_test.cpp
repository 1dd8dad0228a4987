// palum-server's HTTP framing as an attacker meets it: bodies left unread, conflicting lengths,
// codings in any case, headers without end, slow and silent clients, half-closed connections,
// ranges where they mean nothing, and one rule for the upload limit.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace palum::testing {
namespace {

using Clock = std::chrono::steady_clock;
using FramingTest = ServerTest;

const std::string kForm = "Content-Type: application/x-www-form-urlencoded";

// A body the server refuses unread must not be read as further requests on the connection.
TEST_F(FramingTest, AnUnreadBodyIsNeverTakenForTheNextRequest) {
  std::ofstream(Root() + "/files/secret.bin") << "SECRET";
  ServerProcess server(Args({"--max-upload", "80000"}));
  std::string body(99999, 'a');
  const std::string smuggled = "GET /files/secret.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  body.replace(69632, smuggled.size(), smuggled);
  body.replace(20000, smuggled.size(), smuggled);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::string keepAlive =
      "POST /_clientphp/errout.php HTTP/1.1\r\nHost: x\r\n" + kForm + "\r\n";
  const Case cases[] = {
      // Over the upload limit: refused from its head.
      {"over --max-upload", keepAlive + "Content-Length: 99999\r\n\r\n" + body, 413},
      // Over the report's own cap: refused after part of it was read.
      {"over the report cap", keepAlive + "Content-Length: 70000\r\n\r\n" + body.substr(0, 70000),
       413},
      {"upload without multipart",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 99999\r\n\r\n" + body, 413},
      {"not multipart",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 40000\r\n\r\n" + body.substr(0, 40000),
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = RawExchange(server.port(), c.request);
    EXPECT_EQ(ParseReply(all).status, c.status);
    EXPECT_EQ(CountAnswers(all), 1u) << all.substr(0, 400);
    EXPECT_EQ(all.find("SECRET"), std::string::npos);
    EXPECT_NE(ParseReply(all).Header("Connection"), "");
  }
  // A length the server cannot trust is refused, and nothing after it is answered.
  const std::string follow = "GET /files/secret.bin HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string lengths[] = {
      "Content-Length: 5\r\nContent-Length: 212",
      "Content-Length: +5",
      "Content-Length: 5\r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: chunked\r\nContent-Length: 5",
      "Transfer-Encoding: gzip",
      "Transfer-Encoding: chunked, gzip",
      "Content-Length: 0x5",
  };
  for (const auto& header : lengths) {
    SCOPED_TRACE(header);
    const std::string all =
        RawExchange(server.port(), keepAlive + header + "\r\n\r\nmsg=x" + follow);
    EXPECT_EQ(ParseReply(all).status, 400);
    EXPECT_EQ(CountAnswers(all), 1u);
    EXPECT_EQ(all.find("SECRET"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(Root() + "/reports.jsonl"));
}

// Coding names are case-insensitive: a body chunked under any spelling is read as chunked.
TEST_F(FramingTest, ChunkedInAnyCaseIsDecoded) {
  ServerProcess server(Args());
  const std::string data = Bytes(30000, 4);
  for (const std::string coding : {"chunked", "Chunked", "CHUNKED"}) {
    SCOPED_TRACE(coding);
    const std::string te = "Transfer-Encoding: " + coding;
    const HttpReply up =
        Exchange(server.port(),
                 Request("POST", "/uploadex", Chunked(FixedPart(coding + ".bin", data), 1000),
                         {te, "Content-Type: multipart/form-data; boundary=" + kBoundary}, false));
    EXPECT_EQ(up.status, 200) << up.body;
    EXPECT_TRUE(ScratchDir::Slurp(Root() + "/uploads/" + coding + ".bin") == data);
    const HttpReply report = Exchange(
        server.port(), Request("POST", "/_clientphp/logout.php",
                               Chunked("msg=" + coding + "&numid=70032", 3), {te, kForm}, false));
    EXPECT_EQ(report.status, 200);
  }
  const auto lines = ScratchDir::Slurp(Root() + "/reports.jsonl");
  EXPECT_NE(lines.find(R"("msg":"Chunked")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("msg":"CHUNKED")"), std::string::npos) << lines;
}

// Header fields are bounded in number and in size: 431, and the connection ends.
TEST_F(FramingTest, OversizedHeadsAre431) {
  ServerProcess server(Args());
  std::string many, large, fewer;
  for (int i = 0; i < 150; ++i) many += "X-Field-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 90; ++i)
    fewer += "X-Field-" + std::to_string(i) + ": " + std::string(300, 'v') + "\r\n";
  for (int i = 0; i < 40; ++i)
    large += "X-Big-" + std::to_string(i) + ": " + std::string(8000, 'b') + "\r\n";
  for (const std::string& fields : {many, large}) {
    const std::string all =
        RawExchange(server.port(), "GET /ad/ HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
    EXPECT_EQ(ParseReply(all).status, 431);
    EXPECT_EQ(CountAnswers(all), 1u);
  }
  fewer.resize(fewer.size() - 2);
  EXPECT_EQ(Exchange(server.port(), Request("GET", "/ad/", "", {fewer})).status, 200);
}

// Slow and silent clients cost the others nothing, and a head must arrive within its deadline.
TEST_F(FramingTest, SlowAndSilentClientsDelayNobodyAndLoseTheirConnection) {
  const std::string cert = scratch_.Path("cert.pem"), key = scratch_.Path("key.pem");
  const bool tls =
      std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                   "-keyout " +
                   key + " -out " + cert + " >/dev/null 2>&1")
                      .c_str()) == 0;
  ServerProcess server(Args({"--head-timeout", "2"}));
  std::unique_ptr<ServerProcess> secure;
  if (tls)
    secure = std::make_unique<ServerProcess>(Args({"--head-timeout", "2", "--tls", cert, key}));

  std::vector<int> held;
  for (int i = 0; i < 200; ++i) held.push_back(Connect(server.port()));  // silent
  for (int i = 0; i < 40; ++i) {                                         // one byte at a time
    const int fd = Connect(server.port());
    SendAll(fd, "G");
    held.push_back(fd);
  }
  if (secure)
    for (int i = 0; i < 40; ++i) held.push_back(Connect(secure->port()));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 200; i < 240; ++i) SendAll(held[i], "E");
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(server.port(), Request("GET", "/ad/")).status, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    if (secure) {
      const auto start2 = Clock::now();
      const std::string fetch =
          "curl -sk -o /dev/null https://127.0.0.1:" + std::to_string(secure->port()) + "/ad/";
      EXPECT_EQ(std::system(fetch.c_str()), 0);
      EXPECT_LT(Clock::now() - start2, std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Past the head deadline every held connection has been closed by the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  size_t closed = 0;
  for (int fd : held) {
    std::string rest;
    closed += ReadUntilEof(fd, rest, 3000);
    ::close(fd);
  }
  EXPECT_EQ(closed, held.size());
}

// A client that half-closes after a whole request still gets its answer, every time.
TEST_F(FramingTest, HalfClosedClientsGetTheirAnswer) {
  ServerProcess server(Args());
  for (int i = 0; i < 20; ++i) {
    const HttpReply ad = ParseReply(RawExchange(server.port(), Request("GET", "/ad/"), true));
    EXPECT_EQ(ad.status, 200) << i;
    const std::string keepAlive = "GET /ad/ HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(CountAnswers(RawExchange(server.port(), keepAlive + keepAlive, true)), 2u) << i;
  }
}

// Only downloads honour Range; a Range that means nothing is ignored wherever it comes.
TEST_F(FramingTest, RangesOnlyApplyToDownloadsAndInvalidOnesAreIgnored) {
  const std::string data = Bytes(1000, 9);
  std::ofstream(Root() + "/files/r.bin", std::ios::binary) << data;
  ServerProcess server(Args());
  const std::string ignored[] = {"bytes=abc",  "bytes=",        "items=0-5",
                                 "bytes=10-5", "bytes=0-1,5-6", "bytes=--1"};
  for (const auto& range : ignored) {
    SCOPED_TRACE(range);
    const HttpReply down =
        Exchange(server.port(), Request("GET", "/files/r.bin", "", {"Range: " + range}));
    EXPECT_EQ(down.status, 200);
    EXPECT_TRUE(down.body == data);
  }
  for (const std::string range : {"bytes=abc", "bytes=0-0", "bytes=5000-"}) {
    SCOPED_TRACE(range);
    EXPECT_EQ(Exchange(server.port(),
                       Request("POST", "/_clientphp/errout.php", "errid=1&msg=" + range.substr(6),
                               {kForm, "Range: " + range}))
                  .status,
              200);
    EXPECT_EQ(Exchange(server.port(), Request("GET", "/ad/", "", {"Range: " + range})).status, 200);
    const HttpReply size = Exchange(
        server.port(),
        Request("POST", "/uploadex", "filename=r.bin&type=size", {kForm, "Range: " + range}));
    EXPECT_EQ(size.status, 200);
    EXPECT_EQ(size.body, "0");
  }
  EXPECT_EQ(ReportLines().size(), 3u);
}

// The limit counts the body as sent after its head (de-chunked), whichever the framing.
TEST_F(FramingTest, UploadLimitIsOneRuleForLengthAndChunks) {
  const std::string data = Bytes(4000, 2);
  const std::string body = FixedPart("limit.bin", data);
  const std::string type = "Content-Type: multipart/form-data; boundary=" + kBoundary;
  for (const uint64_t limit : {body.size() - 1, body.size()}) {
    SCOPED_TRACE(limit);
    ServerProcess server(Args({"--max-upload", std::to_string(limit)}));
    const int expected = limit < body.size() ? 413 : 200;
    EXPECT_EQ(Exchange(server.port(), Request("POST", "/uploadex", body, {type})).status, expected);
    fs::remove(Root() + "/uploads/limit.bin");
    EXPECT_EQ(Exchange(server.port(), Request("POST", "/uploadex", Chunked(body, 1000),
                                              {type, "Transfer-Encoding: chunked"}, false))
                  .status,
              expected);
    fs::remove(Root() + "/uploads/limit.bin");
  }
}

}  // namespace
}  // namespace palum::testing
