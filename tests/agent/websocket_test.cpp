// The handshake's judgement, the accept key and the frames, as tables of cases.
#include "agent/websocket.h"

#include <gtest/gtest.h>

namespace palum::agent {
namespace {

// The same port appears in the Host line of the baseline handshake.
constexpr uint16_t kPort = 27014;

std::string Head(const std::vector<std::string>& lines) {
  // Each line ends in CRLF, and an empty line closes the head.
  std::string head;
  for (const auto& line : lines) head += line + "\r\n";
  return head + "\r\n";
}

std::vector<std::string> Handshake() {
  // The handshake that passes. Connection lists keep-alive as well as Upgrade.
  return {"GET /palum HTTP/1.1",       "Host: 127.0.0.1:27014",
          "Upgrade: websocket",        "Connection: keep-alive, Upgrade",
          "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
          "Origin: http://127.0.0.1:8080"};
}

// The handshake with one line replaced (by its header name, or the request line by "GET"), added
// (when no line has that name) or dropped (an empty replacement).
std::vector<std::string> With(const std::string& name, const std::string& line) {
  std::vector<std::string> lines = Handshake();
  bool found = false;
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    // Lines match by prefix, so "GET" picks the request line.
    if (it->rfind(name, 0) != 0) continue;
    found = true;
    // The loop breaks right after erasing, before the iterator that erase left invalid could be
    // used.
    if (line.empty()) lines.erase(it);
    else *it = line;
    break;
  }
  // Naming a header the handshake lacks appends the line; the "two Hosts" and "two Origins" cases
  // use this to add a second Host or Origin.
  if (!found) lines.push_back(line);
  return lines;
}

struct JudgeCase {
  const char* what;
  std::vector<std::string> lines;
  RequestKind kind;
  int status;
  std::string origin;
};

// Failure messages show the case's description rather than its bytes.
void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.what; }

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, RequestsAreJudgedByTheirHead) {
  const JudgeCase& c = GetParam();
  const auto request = ParseRequestHead(Head(c.lines));
  // Every head in the table must parse, so the verdict alone is tested.
  ASSERT_TRUE(request) << c.what;
  // The agent's port is passed in, so a Host naming another port is refused.
  const RequestVerdict verdict = JudgeRequest(*request, kPort);
  EXPECT_EQ(verdict.kind, c.kind) << c.what << ": " << verdict.reason;
  EXPECT_EQ(verdict.status, c.status) << c.what;
  EXPECT_EQ(verdict.origin, c.origin) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeTest,
    ::testing::Values(
        JudgeCase{"a browser's handshake", Handshake(), RequestKind::WebSocket, 101, "http://127.0.0.1:8080"},
        JudgeCase{"localhost in any case", With("Host", "Host: LocalHost:27014"), RequestKind::WebSocket, 101,
                  "http://127.0.0.1:8080"},
        JudgeCase{"the IPv6 loopback", With("Host", "Host: [::1]:27014"), RequestKind::WebSocket, 101,
                  "http://127.0.0.1:8080"},
        JudgeCase{"an origin in its canonical form", With("Origin", "Origin: HTTPS://Example.COM:443"),
                  RequestKind::WebSocket, 101, "https://example.com"},
        JudgeCase{"a name rebound to loopback", With("Host", "Host: evil.example:27014"), RequestKind::Refused, 403, ""},
        JudgeCase{"another port", With("Host", "Host: 127.0.0.1:27015"), RequestKind::Refused, 403, ""},
        JudgeCase{"a port with a leading zero", With("Host", "Host: 127.0.0.1:027014"), RequestKind::Refused, 403, ""},
        JudgeCase{"another loopback address", With("Host", "Host: 127.0.0.2:27014"), RequestKind::Refused, 403, ""},
        JudgeCase{"no Host", With("Host", ""), RequestKind::Refused, 403, ""},
        JudgeCase{"two Hosts", With("Sec-WebSocket-Protocol", "Host: evil.example:27014"), RequestKind::Refused, 403,
                  ""},
        JudgeCase{"no Origin", With("Origin", ""), RequestKind::Refused, 403, ""},
        JudgeCase{"the null origin of a file page", With("Origin", "Origin: null"), RequestKind::Refused, 403, ""},
        JudgeCase{"an origin with a path", With("Origin", "Origin: http://a.example/x"), RequestKind::Refused, 403,
                  ""},
        JudgeCase{"an extension's origin", With("Origin", "Origin: chrome-extension://abc"), RequestKind::Refused,
                  403, ""},
        JudgeCase{"two Origins", With("Sec-WebSocket-Protocol", "Origin: http://b.example"), RequestKind::Refused,
                  403, ""},
        JudgeCase{"version 8", With("Sec-WebSocket-Version", "Sec-WebSocket-Version: 8"), RequestKind::Refused, 426,
                  ""},
        JudgeCase{"no Upgrade", With("Upgrade", ""), RequestKind::Refused, 426, ""},
        JudgeCase{"a key of 15 bytes", With("Sec-WebSocket-Key", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ="),
                  RequestKind::Refused, 400, ""},
        JudgeCase{"HTTP/1.0", With("GET", "GET /palum HTTP/1.0"), RequestKind::Refused, 400, ""},
        JudgeCase{"another path", With("GET", "GET / HTTP/1.1"), RequestKind::Refused, 404, ""},
        JudgeCase{"the script", {"GET /palum.js?v=1 HTTP/1.1", "Host: localhost:27014"}, RequestKind::Script, 200, ""},
        JudgeCase{"the script for a rebound name", {"GET /palum.js HTTP/1.1", "Host: evil.example:27014"},
                  RequestKind::Refused, 403, ""},
        JudgeCase{"a POST", {"POST /palum.js HTTP/1.1", "Host: localhost:27014", "Content-Length: 0"},
                  RequestKind::Refused, 405, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(RequestHeadTest, MalformedHeadsAreRefused) {
  // The heads below are malformed in the ways their comments name.
  const std::vector<std::string> bad = {
      "GET /palum HTTP/1.1\nHost: a\r\n\r\n",               // a bare line feed
      "GET /palum HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",  // obsolete line folding
      "GET /palum HTTP/1.1\r\nHost a\r\n\r\n",              // no colon
      "GET /palum\r\nHost: a\r\n\r\n",                      // no version
      "GET  /palum HTTP/1.1\r\n\r\n",                       // two spaces
      "GET /palum HTTP/1.1\r\nX: a\x01b\r\n\r\n",           // a control byte
      "GET /palum HTTP/1.1\r\nBad Name: a\r\n\r\n",         // a space in the name
      "GET /palum HTTP/1.1\r\nHost: a\r\n",                 // not ended
  };
  for (const std::string& head : bad) EXPECT_FALSE(ParseRequestHead(head)) << head;
  std::string many = "GET /palum HTTP/1.1\r\n";
  // The loop runs from 0 to kMaxRequestHeaders inclusive, one header more than the limit.
  for (size_t i = 0; i <= kMaxRequestHeaders; ++i) many += "X-" + std::to_string(i) + ": a\r\n";
  EXPECT_FALSE(ParseRequestHead(many + "\r\n"));
  // The end is the count of bytes up to and including the blank line: 16 + 9 + 2 = 27. It is 0
  // while the head is unfinished.
  EXPECT_EQ(RequestHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n\r\nrest"), 27u);
  EXPECT_EQ(RequestHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"), 0u);
}

TEST(AcceptKeyTest, IsTheProtocolsOwnExample) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The accept key must appear verbatim in the header of the 101 answer.
  EXPECT_NE(HandshakeAnswer("dGhlIHNhbXBsZSBub25jZQ==").find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
}

struct HeadCase {
  const char* what;
  std::string bytes;
  HeadStatus status;
  uint64_t length;
};

void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.what; }

class FrameHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(FrameHeadTest, HeadsAreReadOrRefused) {
  const HeadCase& c = GetParam();
  FrameHead head;
  EXPECT_EQ(ReadFrameHead(c.bytes, &head), c.status) << c.what;
  if (c.status == HeadStatus::Complete) {
    // The length is checked only for a complete head.
    EXPECT_EQ(head.length, c.length) << c.what;
  }
}

const std::string kMask("\x01\x02\x03\x04", 4);

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHeadTest,
    ::testing::Values(
        HeadCase{"masked text of 5", std::string("\x81\x85", 2) + kMask, HeadStatus::Complete, 5},
        HeadCase{"16-bit length", std::string("\x82\xFE\x01\x00", 4) + kMask, HeadStatus::Complete, 256},
        HeadCase{"64-bit length", std::string("\x82\xFF\x00\x00\x00\x01\x00\x00\x00\x00", 10) + kMask,
                 HeadStatus::Complete, 1ull << 32},
        HeadCase{"no mask yet", std::string("\x81\x85\x01", 3), HeadStatus::NeedMore, 0},
        HeadCase{"unmasked", std::string("\x81\x05", 2) + kMask, HeadStatus::Malformed, 0},
        HeadCase{"a reserved bit", std::string("\xC1\x85", 2) + kMask, HeadStatus::Malformed, 0},
        HeadCase{"an unknown opcode", std::string("\x83\x85", 2) + kMask, HeadStatus::Malformed, 0},
        HeadCase{"a fragmented ping", std::string("\x09\x80", 2) + kMask, HeadStatus::Malformed, 0},
        HeadCase{"a long close", std::string("\x88\xFE\x00\x7E", 4) + kMask, HeadStatus::Malformed, 0},
        HeadCase{"a 16-bit length under 126", std::string("\x82\xFE\x00\x05", 4) + kMask, HeadStatus::Malformed, 0},
        HeadCase{"a 64-bit length with its top bit", std::string("\x82\xFF\x80\x00\x00\x00\x00\x01\x00\x00", 10) + kMask,
                 HeadStatus::Malformed, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

FrameHead Data(Opcode opcode, bool fin, size_t length) {
  // Only opcode, fin and length are set; the assembler needs nothing else.
  FrameHead head;
  head.opcode = opcode;
  head.fin = fin;
  head.length = length;
  return head;
}

TEST(MessageAssemblerTest, JoinsFragmentsAndRefusesWhatBreaksTheRules) {
  // The assembler holds messages of at most 10 bytes.
  MessageAssembler assembler(10);
  EXPECT_EQ(assembler.Add(Data(Opcode::Text, false, 3), "abc"), MessageAssembler::Result::Partial);
  EXPECT_EQ(assembler.Add(Data(Opcode::Continuation, true, 2), "de"), MessageAssembler::Result::Message);
  EXPECT_EQ(assembler.Kind(), Opcode::Text);
  EXPECT_EQ(assembler.Take(), "abcde");

  // A continuation with no message begun is an error.
  EXPECT_EQ(assembler.Add(Data(Opcode::Continuation, true, 1), "x"), MessageAssembler::Result::Error);
  EXPECT_EQ(assembler.Add(Data(Opcode::Binary, false, 1), "x"), MessageAssembler::Result::Partial);
  // A new data frame while a message is unfinished is an error.
  EXPECT_EQ(assembler.Add(Data(Opcode::Text, true, 1), "x"), MessageAssembler::Result::Error);

  EXPECT_TRUE(assembler.Fits(Data(Opcode::Text, true, 10)));
  EXPECT_FALSE(assembler.Fits(Data(Opcode::Text, true, 11)));
  // After the last error the assembler takes a new message again.
  EXPECT_EQ(assembler.Add(Data(Opcode::Binary, false, 8), "12345678"), MessageAssembler::Result::Partial);
  // 8 bytes held plus 3 more makes 11, over the limit of 10.
  EXPECT_FALSE(assembler.Fits(Data(Opcode::Continuation, true, 3)));
  EXPECT_EQ(assembler.Add(Data(Opcode::Continuation, true, 3), "901"), MessageAssembler::Result::Error);
  EXPECT_EQ(assembler.ErrorCode(), kCloseTooBig);

  // Text must be valid UTF-8; the same bytes as binary form a complete message.
  EXPECT_EQ(assembler.Add(Data(Opcode::Text, true, 2), "\xC3\x28"), MessageAssembler::Result::Error);
  EXPECT_EQ(assembler.ErrorCode(), kCloseInvalidData);
  EXPECT_EQ(assembler.Add(Data(Opcode::Binary, true, 2), "\xC3\x28"), MessageAssembler::Result::Message);
}

TEST(Utf8Test, OnlyWellFormedTextPasses) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Overlong forms, surrogates, code points past U+10FFFF, cut sequences and lone continuation
  // bytes fail.
  const Case cases[] = {{"", true},
                        {"ascii", true},
                        {"한글", true},
                        {"\xF0\x9F\x98\x80", true},
                        {"\xC0\xAF", false},              // overlong
                        {"\xE0\x80\xAF", false},          // overlong
                        {"\xED\xA0\x80", false},          // a surrogate
                        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
                        {"\xE2\x82", false},              // cut short
                        {"\x80", false},                  // a lone continuation
                        {"a\xF0\x9F\x98", false}};
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.text), c.ok) << ::testing::PrintToString(c.text);
}

TEST(FrameTest, EncodesLengthsAndCutsACloseReasonAtACharacter) {
  EXPECT_EQ(EncodeFrame(Opcode::Text, "hi"), std::string("\x81\x02hi", 4));
  // 300 is over 125, so a two-byte length follows; 70000 is over 65535, so an eight-byte one does.
  EXPECT_EQ(EncodeFrame(Opcode::Binary, std::string(300, 'x')).substr(0, 4), std::string("\x82\x7E\x01\x2C", 4));
  EXPECT_EQ(EncodeFrame(Opcode::Binary, std::string(70000, 'x')).substr(0, 10),
            std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x11\x70", 10));
  std::string reason;
  for (int i = 0; i < 50; ++i) reason += "한";  // 150 bytes
  const std::string close = EncodeClose(kClosePolicy, reason);
  // The close payload is limited to 125 bytes, of which 2 are the code, leaving at most 123 for
  // the reason.
  ASSERT_LE(close.size(), 2u + 125u);
  // The cut falls between the three-byte characters, so what remains of the reason is valid UTF-8.
  EXPECT_TRUE(IsUtf8(close.substr(4)));
  // A payload of 125 bytes or less needs no extended length, so bytes 2 and 3 hold the close code.
  EXPECT_EQ(close.substr(2, 2), std::string("\x03\xF0", 2));
}

}  // namespace
}  // namespace palum::agent
