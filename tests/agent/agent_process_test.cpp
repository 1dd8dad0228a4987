// The real palum-agent over plain sockets, so every byte is the test's: the port file and the one
// agent per user, the script it serves, the handshakes it refuses and the frames it answers, the
// pages an origin may have, and its command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/websocket.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"

namespace palum::agent {
namespace {

using palum::testing::AgentProcess;
using palum::testing::ChildProcess;
using palum::testing::EnvScope;
using palum::testing::ScratchDir;

int Connect(int port) {
  // Connects to the loopback address only. Returns -1 when connect fails, so callers can report no
  // connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL stops an agent that has already closed the socket from killing the test with
    // SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    // A send error ends the loop silently; the test then sees it through the answer it does or
    // does not get.
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads until `want` bytes came, the peer closed, or 5 s passed.
std::string Receive(int fd, size_t want = SIZE_MAX) {
  std::string out;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 100 ms steps lets the 5 s deadline be checked even when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    // The read is capped at want minus what has arrived, so bytes of a later frame stay in the
    // socket for the next Receive. With the default want, reading goes on until the peer closes or
    // the deadline passes.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Makes one connection per request and reads until the agent closes it. A failed connect gives a
// text that no expected status line matches.
std::string Request(int port, const std::string& head) {
  const int fd = Connect(port);
  if (fd < 0) return "no connection";
  SendAll(fd, head);
  std::string answer = Receive(fd);
  ::close(fd);
  return answer;
}

std::string Handshake(int port, const std::string& origin, const std::string& host = "") {
  return "GET /palum HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
}

// A frame as a browser sends it: masked.
std::string Masked(Opcode opcode, const std::string& payload) {
  std::string frame = EncodeFrame(opcode, payload);
  // head is the size of the unmasked frame's header, so it is the place where the mask key goes.
  const size_t head = frame.size() - payload.size();
  // The mask flag is the top bit of the second byte, which it shares with the length.
  frame[1] = static_cast<char>(frame[1] | 0x80);
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string masked = frame.substr(0, head) + std::string(reinterpret_cast<const char*>(mask), 4) + payload;
  // WebSocket masking is an XOR with the key, so running Unmask over the plain payload after the
  // key gives the masked bytes.
  Unmask(mask, 0, masked.data() + head + 4, payload.size());
  return masked;
}

// Gives the whole answer when it has no CRLF.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class AgentProcessTest : public ::testing::Test {
 protected:
  bool Start(const std::vector<std::string>& options = {}) {
    // The port is read only after a successful start.
    if (!agent.Start(options)) return false;
    port = agent.Port();
    return true;
  }
  // Accepted: the 101 answer and the agent's greeting, read whole.
  int Accepted(const std::string& origin) {
    const int fd = Connect(port);
    SendAll(fd, Handshake(port, origin));
    const std::string answer = Receive(fd, HandshakeAnswer("dGhlIHNhbXBsZSBub25jZQ==").size());
    EXPECT_EQ(answer, HandshakeAnswer("dGhlIHNhbXBsZSBub25jZQ=="));
    const std::string hello = EncodeFrame(Opcode::Text, "{\"op\":\"hello\",\"version\":1}");
    EXPECT_EQ(Receive(fd, hello.size()), hello);
    return fd;
  }

  // Each test gets its own home, config, runtime and cache folders, so the port file and
  // agent.conf land in scratch space. home is declared before the EnvScopes that use its paths,
  // and agent after them so it starts with them set.
  ScratchDir home{"palum-agent-home"};
  EnvScope homeEnv{"HOME", home.Dir()};
  EnvScope configEnv{"XDG_CONFIG_HOME", home.Path("config")};
  EnvScope runtimeEnv{"XDG_RUNTIME_DIR", home.Dir()};
  EnvScope cacheEnv{"XDG_CACHE_HOME", home.Path("cache")};
  AgentProcess agent;
  int port = 0;
};

TEST_F(AgentProcessTest, OneAgentPerUserNamesItsPortWhileItRuns) {
  ASSERT_TRUE(Start());
  // The runtime folder is home.Dir(), so the port file is under home.
  const std::string portFile = home.Path("palum/agent.port");
  EXPECT_EQ(ScratchDir::Slurp(portFile), std::to_string(port) + "\n");
  ChildProcess second;
  // The second agent is run through a shell so that its stderr and then its exit status come back
  // as lines.
  ASSERT_TRUE(second.Start({"/bin/sh", "-c", std::string(PALUM_AGENT_BIN) + " --port 0 2>&1; echo status $?"}));
  std::string line;
  ASSERT_TRUE(second.ReadLine(&line, 10000));
  EXPECT_EQ(line, "palum-agent: another palum-agent of this user is running on port " + std::to_string(port));
  ASSERT_TRUE(second.ReadLine(&line, 10000));
  EXPECT_EQ(line, "status 1");
  agent.Stop();
  // The port file must be gone once the agent stops.
  EXPECT_FALSE(std::filesystem::exists(portFile));
}

TEST_F(AgentProcessTest, ServesItsScriptWithItsPortToLoopbackNamesOnly) {
  ASSERT_TRUE(Start());
  // The script is served only when Host names loopback, and it carries the agent's own port.
  const std::string answer = Request(port, "GET /palum.js HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(answer.find("var SERVED_BY_AGENT_PORT = " + std::to_string(port) + ";"), std::string::npos);
  EXPECT_EQ(StatusLine(Request(port, "GET /palum.js HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) +
                                         "\r\n\r\n")),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(StatusLine(Request(port, "PUT /palum.js HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                         "\r\nContent-Length: 0\r\n\r\n")),
            "HTTP/1.1 405 Method Not Allowed");
  // The oversized header is refused for its size alone, with no Host line given.
  EXPECT_EQ(StatusLine(Request(port, "GET /palum.js HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(AgentProcessTest, RefusesHandshakesItShouldNotTake) {
  ASSERT_TRUE(Start({"--allow", "http://allowed.example"}));
  const std::string p = std::to_string(port);
  // A handshake without an Origin is refused outright.
  EXPECT_EQ(StatusLine(Request(port, Handshake(port, ""))), "HTTP/1.1 403 Forbidden");
  // Nobody to ask (headless, no answer given): refused, and nothing remembered.
  EXPECT_EQ(StatusLine(Request(port, Handshake(port, "http://other.example"))), "HTTP/1.1 403 Forbidden");
  EXPECT_FALSE(std::filesystem::exists(home.Path("config/palum/agent.conf")));
  // Even an allowed origin is refused when Host is not a loopback name.
  EXPECT_EQ(StatusLine(Request(port, Handshake(port, "http://allowed.example", "allowed.example:" + p))),
            "HTTP/1.1 403 Forbidden");
  // Bytes sent before the answer would be lost to the page's process: refused too.
  EXPECT_EQ(StatusLine(Request(port, Handshake(port, "http://allowed.example") + "early")),
            "HTTP/1.1 400 Bad Request");
  // The same allowed origin with a proper Host gets through.
  const int fd = Accepted("http://allowed.example");
  ::close(fd);
}

TEST_F(AgentProcessTest, AnswersPingsAndClosesOnBrokenFrames) {
  ASSERT_TRUE(Start({"--allow", "http://a.example"}));
  int fd = Accepted("http://a.example");
  // The ping is answered with a pong carrying the same payload, unmasked as the agent sends it.
  SendAll(fd, Masked(Opcode::Ping, "are you there"));
  const std::string pong = EncodeFrame(Opcode::Pong, "are you there");
  EXPECT_EQ(Receive(fd, pong.size()), pong);
  SendAll(fd, Masked(Opcode::Close, std::string("\x03\xE8", 2)));
  // Receive with no length reads until the agent closes after its own close frame.
  EXPECT_EQ(Receive(fd), EncodeClose(kCloseNormal, ""));
  ::close(fd);

  fd = Accepted("http://a.example");
  // Frames from a client must be masked, so this one is a protocol error.
  SendAll(fd, EncodeFrame(Opcode::Text, "{}"));  // unmasked
  EXPECT_EQ(Receive(fd), EncodeClose(kCloseProtocolError, "a malformed frame"));
  ::close(fd);

  fd = Accepted("http://a.example");
  // A binary piece is sent and then text that is not JSON; the agent closes with the policy code
  // and names the message.
  SendAll(fd, Masked(Opcode::Binary, std::string("\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00", 13) + "x"));
  SendAll(fd, Masked(Opcode::Text, "not json"));
  EXPECT_EQ(Receive(fd), EncodeClose(kClosePolicy, "not a message of this agent"));
  ::close(fd);
}

TEST_F(AgentProcessTest, AnOriginMayHaveAFewPagesAtOnce) {
  ASSERT_TRUE(Start({"--allow", "http://a.example", "--allow", "http://b.example"}));
  std::vector<int> pages;
  // Eight pages of one origin are taken; the ninth is refused with 429.
  for (int i = 0; i < 8; ++i) pages.push_back(Accepted("http://a.example"));
  EXPECT_EQ(StatusLine(Request(port, Handshake(port, "http://a.example"))), "HTTP/1.1 429 Too Many Requests");
  // The limit is per origin, so a different allowed origin is still accepted.
  const int other = Accepted("http://b.example");
  ::close(other);
  ::close(pages.back());
  pages.pop_back();
  // Its process ends with the page; then the origin may come again.
  std::string status;
  // Closing a page does not free its slot at once, so the handshake is retried every 50 ms for up
  // to 100 tries (5 s).
  for (int attempt = 0; attempt < 100 && status != "HTTP/1.1 101 Switching Protocols"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = Connect(port);
    SendAll(fd, Handshake(port, "http://a.example"));
    // 34 bytes is exactly the 101 status line with its CRLF, so only that line is read.
    status = StatusLine(Receive(fd, 34));
    ::close(fd);
  }
  EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols");
  for (int fd : pages) ::close(fd);
}

TEST(AgentCommandLineTest, EachBadOptionIsNamedOnOneLine) {
  struct Case {
    std::string options;
    std::string line;
  };
  const Case cases[] = {
      {"--bogus", "palum-agent: unknown option '--bogus'"},
      {"--port 70000", "palum-agent: --port: '70000' is not a port number (0 to 65535)"},
      {"--allow ftp://a.example", "palum-agent: --allow: 'ftp://a.example' is not an origin such as http://host:port"},
      {"--save-folder http://a.example=relative",
       "palum-agent: --save-folder: 'http://a.example=relative' is not ORIGIN=/absolute/folder"},
      {"--file a.txt", "palum-agent: --file belongs after --open-files or --drop"},
      {"--box maybe", "palum-agent: --box: unknown button 'maybe'"},
      {"--answer-origin maybe", "palum-agent: --answer-origin: 'maybe' is not once, always or never"},
      {"--open-files /nonexistent-folder --file a", "palum-agent: --open-files /nonexistent-folder: no such folder"},
      {"--events", "palum-agent: --events needs a value"},
  };
  for (const Case& c : cases) {
    ChildProcess process;
    // echo $? prints the agent's exit status as the last line.
    ASSERT_TRUE(process.Start({"/bin/sh", "-c", std::string(PALUM_AGENT_BIN) + " " + c.options + " 2>&1; echo $?"}));
    std::string line, status;
    ASSERT_TRUE(process.ReadLine(&line, 10000)) << c.options;
    // The first line must name the bad option.
    EXPECT_EQ(line, c.line);
    process.ReadLine(&status, 10000);  // the pointer to --help
    process.ReadLine(&status, 10000);
    // Every bad option must end with exit status 2.
    EXPECT_EQ(status, "2") << c.options;
  }
}

}  // namespace
}  // namespace palum::agent
