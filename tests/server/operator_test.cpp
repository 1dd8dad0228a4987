// palum-server as an operator runs it: stopping while clients still send, checks made at start,
// the request log, reports that stay one line, dropping root, /palum.js, and a file-size limit.

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/server_fixture.h"

namespace palum::testing {
namespace {

using Clock = std::chrono::steady_clock;
using OperatorTest = ServerTest;

// SIGTERM while a client keeps sending: the server stops accepting, gives the transfer a few
// seconds, then closes it and exits 0; the partial copy is an exact prefix.
TEST_F(OperatorTest, StopsWithinTheDrainWhileAClientKeepsSending) {
  ServerProcess server(Args());
  const std::string data = Bytes(4 << 20, 12);
  const std::string request = AppendRequest("slow.bin", data);
  const int fd = Connect(server.port());
  const int idle = Connect(server.port());
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    for (size_t at = 0; sending && at < request.size(); at += 1000) {
      if (!SendAll(fd, request.substr(at, 1000))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  ::kill(server.pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(Connect(server.port()), 0) << "still accepting after SIGTERM";
  std::string rest;
  EXPECT_TRUE(ReadUntilEof(idle, rest, 1000)) << "an idle connection stays open after SIGTERM";
  server.Stop();  // fails the test unless the server exits 0 within its 5 s
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500));
  sending = false;
  sender.join();
  ::close(fd);
  ::close(idle);
  const std::string stored = ScratchDir::Slurp(Root() + "/uploads/slow.bin");
  EXPECT_GT(stored.size(), 0u);
  EXPECT_LT(stored.size(), data.size());
  EXPECT_TRUE(stored == data.substr(0, stored.size()));
}

// Mistakes an operator can make are named at start, in one line, with exit status 1.
TEST_F(OperatorTest, StartChecksNameWhatIsWrong) {
  const std::string fifo = scratch_.Path("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string huge = scratch_.Path("huge.ini");
  std::ofstream(huge) << std::string((1 << 20) + 1, 'x');
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--settings", scratch_.Path("missing.ini")}, "missing.ini"},
      {{"--settings", scratch_.Path("")}, "not a regular file"},
      {{"--settings", fifo}, "not a regular file"},
      {{"--settings", huge}, "larger than 1 MiB"},
      {{"--listen", "no-such-host.invalid:0"}, "cannot resolve no-such-host.invalid"},
      {{"--palum-js", scratch_.Path("none.js")}, "none.js"},
      {{"--user", "no-such-user-here"}, "no such user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--root", Root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(c.args.begin(), c.args.end(), "--listen") == c.args.end())
      args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const ExitResult r = ServerProcess::Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  const ExitResult help = ServerProcess::Run({"--help"});
  for (const char* key :
       {"servip", "username", "password", "ispassive", "--user", "--palum-js", "409"})
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
}

// One line per request: client, time, request line, status, body bytes, seconds.
TEST_F(OperatorTest, RequestLogIsCommonLogFormatWithTheDuration) {
  const std::string log = scratch_.Path("requests.log");
  std::ofstream(Root() + "/files/f.bin") << "12345";
  {
    ServerProcess server(Args({"--request-log", log}));
    Exchange(server.port(), Request("GET", "/files/f.bin"));
    Exchange(server.port(), Request("POST", "/upload", "x", {"X-A: \"quoted\""}));
    Exchange(server.port(), Request("GET", "/files/\xED\x8C\x8C"));
    RawExchange(server.port(), "GET /ad/\x01 HTTP/1.1\r\n\r\n");
  }
  std::istringstream in(ScratchDir::Slurp(log));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  struct LogLine {
    std::string client, time, request, status, bytes, seconds;
  };
  // CLIENT - - [dd/Mon/yyyy:hh:mm:ss +zzzz] "REQUEST" STATUS BYTES SECONDS
  auto parse = [](const std::string& line, LogLine& out) {
    const size_t open = line.find(" - - [");
    const size_t close = line.find("] \"");
    const size_t quote = line.rfind('"');
    if (open == std::string::npos || close == std::string::npos || quote <= close + 2) return false;
    out.client = line.substr(0, open);
    out.time = line.substr(open + 6, close - open - 6);
    out.request = line.substr(close + 3, quote - close - 3);
    std::istringstream rest(line.substr(quote + 1));
    rest >> out.status >> out.bytes >> out.seconds;
    const bool timeShape = out.time.size() == 26 && out.time[2] == '/' && out.time[6] == '/' &&
                           out.time[11] == ':' && out.time[20] == ' ';
    const bool secondsShape = out.seconds.size() >= 5 && out.seconds[out.seconds.size() - 4] == '.';
    return timeShape && secondsShape && rest.eof() && out.status.size() == 3 && !out.bytes.empty();
  };
  LogLine m;
  ASSERT_TRUE(parse(lines[0], m)) << lines[0];
  EXPECT_EQ(m.client, "127.0.0.1");
  EXPECT_EQ(m.request, "GET /files/f.bin HTTP/1.1");
  EXPECT_EQ(m.status, "200");
  EXPECT_EQ(m.bytes, "5");
  ASSERT_TRUE(parse(lines[1], m)) << lines[1];
  EXPECT_EQ(m.request, "POST /upload HTTP/1.1");
  EXPECT_EQ(m.status, "400");
  ASSERT_TRUE(parse(lines[2], m)) << lines[2];
  EXPECT_EQ(m.request, "GET /files/\\xed\\x8c\\x8c HTTP/1.1");  // one line whatever the bytes
  EXPECT_EQ(m.status, "404");
  ASSERT_TRUE(parse(lines[3], m)) << lines[3];
  EXPECT_EQ(m.request, "-");  // no request line could be read
  EXPECT_EQ(m.status, "400");
}

// A rotation moves the log away and sends SIGHUP: the server writes on in a new file at the
// log's path, and keeps running (the fixture's SIGTERM at the end still finds it).
TEST_F(OperatorTest, HangupReopensTheRequestLog) {
  const std::string log = scratch_.Path("requests.log");
  std::ofstream(Root() + "/files/f.bin") << "12345";
  ServerProcess server(Args({"--request-log", log}));
  Exchange(server.port(), Request("GET", "/files/f.bin"));
  ASSERT_EQ(::rename(log.c_str(), (log + ".1").c_str()), 0);
  ::kill(server.pid(), SIGHUP);
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  struct stat info {};
  while (::stat(log.c_str(), &info) != 0 && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::stat(log.c_str(), &info), 0) << "no new log after SIGHUP";
  Exchange(server.port(), Request("GET", "/files/f.bin"));
  Exchange(server.port(), Request("GET", "/files/f.bin"));
  auto countLines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(countLines(ScratchDir::Slurp(log + ".1")), 1);
  EXPECT_EQ(countLines(ScratchDir::Slurp(log)), 2);
}

// U+2028 and U+2029 are line ends to many readers: reports carry them escaped.
TEST_F(OperatorTest, ReportsStayOneLineUnderLineSeparators) {
  ServerProcess server(Args());
  Exchange(server.port(),
           Request("POST", "/_clientphp/errout.php", "errid=1&msg=a%E2%80%A8b%E2%80%A9c%0Ad",
                   {"Content-Type: application/x-www-form-urlencoded"}));
  const auto lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("msg":"a\u2028b\u2029c\nd")"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("\xE2\x80\xA8"), std::string::npos);
}

// /palum.js is the file --palum-js names, as JavaScript; 404 without the option.
TEST_F(OperatorTest, ServesPalumJsWhenNamed) {
  const std::string script = scratch_.Write("palum.js", "window.Palum = {};\n");
  ServerProcess without(Args());
  EXPECT_EQ(Exchange(without.port(), Request("GET", "/palum.js")).status, 404);
  ServerProcess with(Args({"--palum-js", script}));
  const HttpReply r = Exchange(with.port(), Request("GET", "/palum.js"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(r.body, "window.Palum = {};\n");
  const HttpReply head = Exchange(with.port(), Request("HEAD", "/palum.js", "", {}, false));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "19");
  EXPECT_EQ(head.body, "");
}

// Started as root with --user, the server serves as that user: what it stores is that user's.
TEST_F(OperatorTest, DropsRootForTheNamedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chmod(scratch_.Dir().c_str(), 0755), 0);
  fs::create_directories(Root());
  ASSERT_EQ(::chown(Root().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ServerProcess server(Args({"--user", "nobody"}));
  EXPECT_EQ(Exchange(server.port(), AppendRequest("mine.bin", "x")).status, 200);
  struct stat st {};
  ASSERT_EQ(::stat((Root() + "/uploads/mine.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
  std::string line;
  while (std::getline(status, line) && line.rfind("Uid:", 0) != 0) {
  }
  EXPECT_EQ(line.find(" 0\t"), std::string::npos) << line;
}

}  // namespace
}  // namespace palum::testing
