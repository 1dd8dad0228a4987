// palum-server driven over HTTP as the control and an operator meet it: the site service, the
// transfer endpoints, name safety, cut bodies, limits and the command line.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/rc4_crypt.h"
#include "tests/server/server_fixture.h"

namespace palum::testing {
namespace {

// Both methods must return settings.ini passed through Rc4Crypt with kReplyKey. A POST without a
// body must be answered at once. A second server started with --settings reads its own file. Once
// settings.ini is gone, the reply is an empty 200.
TEST_F(ServerTest, SettingsReplyIsTheIniEncryptedWithTheReplyKey) {
  // Long enough that its ciphertext holds zero bytes: the reply must carry them all.
  std::string ini = "[FTP]\nservip=127.0.0.21\nusername=palum\npassword=p@ss\nispassive=Y\n[Other]\n";
  for (int i = 0; i < 40; ++i) ini += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
  // This checks the test data itself: if the ciphertext held no zero byte, a server that stopped
  // at the first NUL would still pass.
  ASSERT_NE(Rc4Crypt(ini, kReplyKey).find('\0'), std::string::npos);
  std::ofstream(Root() + "/settings.ini", std::ios::binary) << ini;
  // other.ini lies outside the root, so only the --settings option can lead a server to it.
  std::ofstream(scratch_.Path("other.ini"), std::ios::binary) << "[FTP]\nservip=elsewhere\n";

  ServerProcess server(Args());
  for (const std::string method : {"POST", "GET"}) {
    const HttpReply reply = Exchange(server.port(), Request(method, "/_clientphp/server_info.php"));
    EXPECT_EQ(reply.status, 200) << method;
    // rfind(…, 0) == 0 tests for a prefix, so a charset parameter after text/plain still passes.
    EXPECT_EQ(reply.Header("Content-Type").rfind("text/plain", 0), 0u) << reply.head;
    EXPECT_EQ(Rc4Crypt(reply.body, kReplyKey), ini) << method;
  }
  // A POST that announces no body at all has none (not one that lasts until the connection ends).
  const HttpReply bare =
      Exchange(server.port(), Request("POST", "/_clientphp/server_info.php", "", {}, false));
  // With withLength false the request has no Content-Length. The client never half-closes, so a
  // server that read the body until the connection ended would never answer, and Exchange would
  // give status 0 after its 15 s wait.
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(Rc4Crypt(bare.body, kReplyKey), ini);

  ServerProcess other(Args({"--settings", scratch_.Path("other.ini")}));
  EXPECT_EQ(Rc4Crypt(Exchange(other.port(), Request("POST", "/_clientphp/server_info.php")).body,
                     kReplyKey),
            "[FTP]\nservip=elsewhere\n");

  // The file is removed while the first server still runs, so the empty reply shows the file is
  // looked up per request and not held from start-up.
  fs::remove(Root() + "/settings.ini");
  const HttpReply missing = Exchange(server.port(), Request("POST", "/_clientphp/server_info.php"));
  EXPECT_EQ(missing.status, 200);
  // The empty body must be announced with a length of 0 rather than ended by the close.
  EXPECT_EQ(missing.Header("Content-Length"), "0");
  EXPECT_EQ(missing.body, "");
}

TEST_F(ServerTest, ReportsAreAppendedAsJsonLinesWithTheirExactFields) {
  ServerProcess server(Args());
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  struct Case {
    const char* path;
    const char* body;
    const char* line;
  };
  // Each case pairs a form body with the exact JSON line it must append. The second case shows '+'
  // decoded to a space and %2B to a plus, while "body" keeps the raw text.
  const Case cases[] = {
      {"/_clientphp/logout.php", "msg=a.txt&numid=70032",
       R"({"report":"status","numid":70032,"msg":"a.txt","body":"msg=a.txt&numid=70032"})"},
      {"/_clientphp/logout.php", "msg=b+c%2Bd.txt&numid=70003",
       R"({"report":"status","numid":70003,"msg":"b c+d.txt","body":"msg=b+c%2Bd.txt&numid=70003"})"},
      {"/_clientphp/errout.php", "errid=0&msg=limit",
       R"({"report":"error","errid":0,"msg":"limit","body":"errid=0&msg=limit"})"},
      // UTF-8 text as it is; code-page text (here CP949) shown with U+FFFD and kept as hex.
      {"/_clientphp/errout.php", "errid=90031&msg=%ED%8C%8C%EC%9D%BC",
       R"({"report":"error","errid":90031,"msg":"파일","body":"errid=90031&msg=%ED%8C%8C%EC%9D%BC"})"},
      {"/_clientphp/errout.php", "errid=90027&msg=%C6%C4%C0%CF",
       R"({"report":"error","errid":90027,"msg":"\ufffd\ufffd\ufffd\ufffd","msg_hex":"c6c4c0cf","body":"errid=90027&msg=%C6%C4%C0%CF"})"},
  };
  // The requests run one after another, each on its own connection, so the lines must appear in
  // case order.
  for (const auto& c : cases) {
    const HttpReply reply = Exchange(server.port(), Request("POST", c.path, c.body, {form}));
    EXPECT_EQ(reply.status, 200) << c.body;
  }
  const auto lines = ReportLines();
  // Exactly one line per report: the replies themselves add none, and none are lost.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    // The library writes U+FFFD itself; compare that one through its escaped form.
    std::string expected = cases[i].line;
    for (size_t at; (at = expected.find("\\ufffd")) != std::string::npos;)
      expected.replace(at, 6, "\xEF\xBF\xBD");
    EXPECT_EQ(lines[i], expected);
  }
}

TEST_F(ServerTest, NamesAreReducedToTheirLastComponentAndUnsafeOnesRefused) {
  ServerProcess server(Args());
  std::ofstream(Root() + "/files/secret.txt") << "inside";
  // The snapshot covers the whole scratch directory, not only the root, so a write that escaped
  // the root would show up in the final comparison.
  const auto outsideBefore = StoredFiles(scratch_.Path(""));

  struct Reduced {
    std::string sent;
    std::string stored;
  };
  const Reduced reduced[] = {
      {"../../escape1.txt", "escape1.txt"},
      {"..\\..\\escape2.txt", "escape2.txt"},
      {"C:\\Users\\me\\Docs\\a*b?.txt", "a*b?.txt"},
      {"/etc/cron.d/x", "x"},
  };
  // Each name is first stored by a job upload of "job" and then appended to with "+ex". Reading
  // "job+ex" proves both endpoints reduce the name to the same file and that the append continues
  // the job's copy.
  for (const auto& r : reduced) {
    EXPECT_EQ(Exchange(server.port(), JobRequest({{r.sent, "job"}})).status, 200) << r.sent;
    EXPECT_EQ(Exchange(server.port(), AppendRequest(r.sent, "+ex")).status, 200) << r.sent;
    EXPECT_EQ(ScratchDir::Slurp(Root() + "/uploads/" + r.stored), "job+ex") << r.sent;
  }

  // The explicit length in std::string("nul\0x", 5) keeps the NUL and the byte after it in the
  // name; the last entry is 256 bytes long.
  const std::string refused[] = {"", ".", "..", "dir/", "dir\\..", "a/.", std::string("a\x01z"),
                                 std::string("tab\there"), std::string("nul\0x", 5),
                                 std::string("del\x7f"), std::string(256, 'n')};
  for (const auto& name : refused) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const HttpReply job = Exchange(server.port(), JobRequest({{name, "data"}}));
    EXPECT_EQ(job.status, 400);
    // The reply names the refused file with its control bytes escaped.
    for (unsigned char ch : job.body) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F)) << job.body;
    EXPECT_EQ(Exchange(server.port(), AppendRequest(name, "data")).status, 400);
    // The size query puts the name unencoded into a urlencoded form, so only names without NUL or
    // tab are tried there.
    if (name.find('\0') == std::string::npos && name.find('\t') == std::string::npos) {
      EXPECT_EQ(Exchange(server.port(),
                         Request("POST", "/uploadex", "type=size&filename=" + name,
                                 {"Content-Type: application/x-www-form-urlencoded"}))
                    .status,
                400);
    }
  }
  // Download names arrive URL-encoded; decoded they must stay inside ROOT/files.
  struct Download {
    const char* path;
    int status;
  };
  // Names joined with an encoded backslash reach files/secret.txt and answer 200. Those with an
  // encoded slash answer 404 and never serve settings.ini. Dot-only, empty, NUL and newline names
  // answer 400.
  const Download downloads[] = {
      {"/files/..%2Fsettings.ini", 404},      {"/files/..%2F..%2Fetc%2Fpasswd", 404},
      {"/files/%2E%2E", 400},                 {"/files/", 400},
      {"/files/a%00b", 400},                  {"/files/sub%5C..%5Csecret.txt", 200},
      {"/files/..%5C..%5Csecret.txt", 200},   {"/files/%0A", 400},
  };
  for (const auto& d : downloads)
    EXPECT_EQ(Exchange(server.port(), Request("GET", d.path)).status, d.status) << d.path;

  // Across the whole scratch directory, only the four reduced uploads may be new; StoredFiles
  // leaves out the server's locks/ files.
  auto after = StoredFiles(scratch_.Path(""));
  std::set<std::string> added;
  for (const auto& f : after)
    if (!outsideBefore.count(f)) added.insert(f);
  EXPECT_EQ(added, (std::set<std::string>{"root/uploads/escape1.txt", "root/uploads/escape2.txt",
                                          "root/uploads/a*b?.txt", "root/uploads/x"}));
}

TEST_F(ServerTest, RangedDownloadAnswers200FromTheOffsetOr206WhenAsked) {
  const std::string data = Bytes(300000);
  std::ofstream(Root() + "/files/big.bin", std::ios::binary) << data;
  struct Case {
    const char* range;
    size_t from, to;  // expected bytes [from, to)
  };
  // "bytes=-5" asks for the last five bytes: 300000 - 5 = 299995, through the end.
  const Case cases[] = {
      {"bytes=0-", 0, 300000},        {"bytes=1-", 1, 300000},
      {"bytes=123456-", 123456, 300000}, {"bytes=299999-", 299999, 300000},
      {"bytes=10-19", 10, 20},        {"bytes=-5", 299995, 300000},
  };
  // The same cases run against a default server and one started with --range 206. The default
  // answers 200 with the bytes from the offset and no Content-Range.
  for (int rangeStatus : {200, 206}) {
    SCOPED_TRACE(rangeStatus);
    ServerProcess server(rangeStatus == 200 ? Args() : Args({"--range", "206"}));
    // Ranges must be honoured for POST as well as GET.
    for (const std::string method : {"GET", "POST"}) {
      const HttpReply whole = Exchange(server.port(), Request(method, "/files/big.bin"));
      EXPECT_EQ(whole.status, 200);
      EXPECT_TRUE(whole.body == data) << method;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const HttpReply r = Exchange(
            server.port(), Request(method, "/files/big.bin", "", {std::string("Range: ") + c.range}));
        EXPECT_EQ(r.status, rangeStatus);
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.to - c.from));
        EXPECT_TRUE(r.body == data.substr(c.from, c.to - c.from));
        // The end in Content-Range is inclusive. For example, bytes=10-19 gives [10, 20) and the
        // header "bytes 10-19/300000".
        EXPECT_EQ(r.Header("Content-Range"),
                  rangeStatus == 206 ? "bytes " + std::to_string(c.from) + "-" +
                                           std::to_string(c.to - 1) + "/300000"
                                     : "");
      }
      // An offset equal to the file size (300000) is the first one that cannot be met, so the
      // answer is 416.
      EXPECT_EQ(Exchange(server.port(), Request(method, "/files/big.bin", "", {"Range: bytes=300000-"}))
                    .status,
                416);
      EXPECT_EQ(Exchange(server.port(), Request(method, "/files/none.bin")).status, 404);
    }
  }
}

// A resumable upload cut off keeps what arrived and its size query continues it; a whole-job
// upload cut off leaves the previous complete copy as it was. Either is answered as incomplete.
TEST_F(ServerTest, UploadCutOffMidBodyIsAnsweredIncompleteAndKeepsOnlyWhatMayBeContinued) {
  ServerProcess server(Args());
  const std::string data = Bytes(200000, 7);
  const std::string previous = Bytes(8000, 8);
  struct Case {
    const char* endpoint;
    std::string request;
    bool resumable;
  };
  // The names carry a Windows path and a Unix path; both must reduce to cut.bin.
  const Case cases[] = {
      {"/uploadex", AppendRequest("C:\\docs\\cut.bin", data), true},
      {"/upload", JobRequest({{"/home/u/cut.bin", data}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    fs::remove(Root() + "/uploads/cut.bin");
    // Only the job case starts with a previous complete copy, which the cut upload must leave as
    // it was.
    if (!c.resumable) std::ofstream(Root() + "/uploads/cut.bin", std::ios::binary) << previous;
    // Everything up to about 120000 bytes of file data, then the client stops sending.
    const size_t dataStart = c.request.find(data.substr(0, 64));
    // The cut falls 120000 bytes into the file data, found through its first 64 bytes. The
    // half-close lets the server see the body end early while the test still reads the answer.
    const HttpReply answer =
        ParseReply(RawExchange(server.port(), c.request.substr(0, dataStart + 120000), true));
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("incomplete: the body was cut short"), std::string::npos) << answer.body;

    const std::string stored = ScratchDir::Slurp(Root() + "/uploads/cut.bin");
    if (!c.resumable) {
      EXPECT_TRUE(stored == previous);
      continue;
    }
    // At most 120000 bytes and at least 119801 may be kept, and they must be the file's first
    // bytes.
    EXPECT_GT(stored.size(), 120000u - 200u);
    EXPECT_LE(stored.size(), 120000u);
    EXPECT_TRUE(stored == data.substr(0, stored.size()));
    const std::string already = SizeQuery(server.port(), "cut.bin");
    // The size query reports exactly what is stored, which is where the next append must start.
    EXPECT_EQ(already, std::to_string(stored.size()));

    // The rest is appended without an offset header, and the reply gives the full size, 200000.
    const HttpReply rest = Exchange(server.port(), AppendRequest("cut.bin", data.substr(stored.size())));
    EXPECT_EQ(rest.status, 200);
    EXPECT_EQ(rest.body, "stored cut.bin 200000\n");
    EXPECT_TRUE(ScratchDir::Slurp(Root() + "/uploads/cut.bin") == data);
  }
  // A name that was never uploaded has size 0 rather than an error.
  EXPECT_EQ(SizeQuery(server.port(), "never.bin"), "0");
}

TEST_F(ServerTest, BodiesOverMaxUploadAre413AndNothingIsStored) {
  ServerProcess server(Args({"--max-upload", "4096"}));
  const std::string small = Bytes(1000), large = Bytes(10000);
  // The 1000-byte file plus its multipart framing stays under the 4096 limit; the 10000-byte file
  // does not.
  EXPECT_EQ(Exchange(server.port(), AppendRequest("small.bin", small)).status, 200);
  EXPECT_EQ(Exchange(server.port(), AppendRequest("large.bin", large)).status, 413);
  EXPECT_EQ(Exchange(server.port(), JobRequest({{"job.bin", large}})).status, 413);
  // Announced through Expect: refused before the body is sent.
  const HttpReply expect = Exchange(
      server.port(), Request("POST", "/uploadex", "", {"Expect: 100-continue",
                                                       "Content-Type: multipart/form-data; boundary=" + kBoundary,
                                                       "Content-Length: 10000"},
                             false));
  // Only headers are sent, with Content-Length 10000 written out by hand, so a 413 proves the
  // refusal came before any body was read.
  EXPECT_EQ(expect.status, 413);
  // Chunked bodies carry no length up front: counted as they arrive.
  std::string chunked = FixedPart("chunked.bin", large);
  char size[32];
  // The whole part goes into one chunk, whose size is written in hex as the chunked coding
  // requires.
  std::snprintf(size, sizeof size, "%zx\r\n", chunked.size());
  const HttpReply viaChunks = Exchange(
      server.port(),
      Request("POST", "/uploadex", std::string(size) + chunked + "\r\n0\r\n\r\n",
              {"Transfer-Encoding: chunked", "Content-Type: multipart/form-data; boundary=" + kBoundary},
              false));
  EXPECT_EQ(viaChunks.status, 413);
  // Refused uploads must leave no partial file beside small.bin.
  EXPECT_EQ(StoredFiles(Root() + "/uploads"), (std::set<std::string>{"small.bin"}));
}

TEST_F(ServerTest, FullDiskAnswers507AndKeepsWhatWasStored) {
  // The 65536 sets RLIMIT_FSIZE in the server process, so writes past it fail as on a full disk.
  ServerProcess server(Args(), 65536);
  const std::string data = Bytes(200000, 3);
  const HttpReply reply = Exchange(server.port(), AppendRequest("full.bin", data));
  EXPECT_EQ(reply.status, 507);
  const std::string stored = ScratchDir::Slurp(Root() + "/uploads/full.bin");
  // Exactly the first 65536 bytes stay, and the size query reports them, so the upload can be
  // resumed.
  EXPECT_EQ(stored.size(), 65536u);
  EXPECT_TRUE(stored == data.substr(0, 65536));
  EXPECT_EQ(SizeQuery(server.port(), "full.bin"), "65536");
}

TEST_F(ServerTest, ServesSeveralClientsAtOnce) {
  const std::string data = Bytes(2 << 20, 5);
  std::ofstream(Root() + "/files/shared.bin", std::ios::binary) << data;
  ServerProcess server(Args());
  // A client that stalls mid-upload holds one connection the whole time.
  const int staller = Connect(server.port());
  SendAll(staller, AppendRequest("stall.bin", data).substr(0, 5000));
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      // Each client uploads 300000 bytes under its own name and then downloads the whole 2 MiB
      // file; it counts only if both succeed.
      const bool up = Exchange(server.port(), AppendRequest("c" + std::to_string(i), data.substr(0, 300000)))
                          .status == 200;
      const bool down = Exchange(server.port(), Request("GET", "/files/shared.bin")).body == data;
      if (up && down) ++good;
    });
  for (auto& t : clients) t.join();
  ::close(staller);
  EXPECT_EQ(good, 8);
}

TEST_F(ServerTest, AdPageAndHttps) {
  ServerProcess plain(Args());
  const HttpReply ad = Exchange(plain.port(), Request("GET", "/ad/"));
  EXPECT_EQ(ad.status, 200);
  EXPECT_NE(ad.Header("Content-Type").find("text/html"), std::string::npos);

  const std::string cert = scratch_.Path("cert.pem"), key = scratch_.Path("key.pem");
  // This makes a self-signed certificate valid for one day; without the openssl tool the TLS half
  // is skipped.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl tool";
  std::ofstream(Root() + "/settings.ini") << "[FTP]\nispassive=Y\n";
  ServerProcess tls(Args({"--tls", cert, key}));
  // The first line must name an https URL; ServerProcess has already taken the port from after its
  // last colon.
  EXPECT_EQ(tls.firstLine().rfind("listening on https://", 0), 0u) << tls.firstLine();
  const std::string out = scratch_.Path("tls.out");
  // -k accepts the self-signed certificate, and -X POST makes the settings request a POST.
  const std::string fetch = "curl -sk -X POST -o " + out + " https://127.0.0.1:" +
                            std::to_string(tls.port()) + "/_clientphp/server_info.php";
  ASSERT_EQ(std::system(fetch.c_str()), 0);
  EXPECT_EQ(Rc4Crypt(ScratchDir::Slurp(out), kReplyKey), "[FTP]\nispassive=Y\n");
}

TEST_F(ServerTest, BadOptionsExitNonZeroWithOneClearLine) {
  const std::string notFolder = scratch_.Path("plain.txt");
  std::ofstream(notFolder) << "x";
  // The holder keeps a port bound, so the "in use" case has a busy address to collide with.
  ServerProcess holder(Args());
  const std::string busy = "127.0.0.1:" + std::to_string(holder.port());
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case pairs a command line with text its one error line must contain. Port 70000 lies
  // outside the 16-bit port range.
  const Case cases[] = {
      {{}, "--root"},
      {{"--root"}, "--root"},
      {{"--bogus"}, "--bogus"},
      {{"--root", Root(), "--listen", "nope"}, "--listen"},
      {{"--root", Root(), "--listen", "127.0.0.1:70000"}, "--listen"},
      {{"--root", Root(), "--range", "207"}, "--range"},
      {{"--root", Root(), "--max-upload", "lots"}, "--max-upload"},
      {{"--root", Root(), "--tls", "only-one"}, "--tls"},
      {{"--root", Root(), "--tls", "/no/cert.pem", "/no/key.pem"}, "/no/cert.pem"},
      {{"--root", scratch_.Path("missing")}, "missing"},
      {{"--root", notFolder}, "not a folder"},
      {{"--root", Root(), "--listen", busy}, "in use"},
      {{"--root", Root(), "--request-log"}, "--request-log"},
      {{"--root", Root(), "--request-log", scratch_.Path("missing/requests.log")}, "request log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Run passes these arguments alone, with no --root added by Args, and waits at most 10 s.
    const ExitResult r = ServerProcess::Run(c.args);
    EXPECT_NE(r.status, 0);
    // A status of -1 means the process did not exit in time, which is not allowed either.
    EXPECT_NE(r.status, -1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The only newline must be the last byte, so the message is one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("palum-server: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // --help must exit 0 and print its usage on standard output, not on the error output.
  const ExitResult help = ServerProcess::Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-upload"), std::string::npos);
  EXPECT_NE(help.out.find("--request-log"), std::string::npos);
  // The server that held the port still answers: nothing took it over.
  EXPECT_EQ(Exchange(holder.port(), Request("GET", "/ad/")).status, 200);
}

}  // namespace
}  // namespace palum::testing
