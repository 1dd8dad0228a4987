// The agent's side of WebSocket (RFC 6455): reading and judging the opening handshake of a
// request that arrives on loopback, the accept key, and the frames a browser sends and the agent
// answers with. Pure functions over bytes, so the socket code and the fuzz target share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palum::agent {

// The longest request head the agent reads; a browser's handshake takes about 600 bytes.
inline constexpr size_t kMaxRequestHead = 8 * 1024;
inline constexpr size_t kMaxRequestHeaders = 64;

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed

  // The one value of a header; nullopt when it is missing or given more than once.
  std::optional<std::string> Single(std::string_view lowerName) const;
  // Whether a comma-separated header holds the token (case-insensitive), in any of its lines.
  bool HasToken(std::string_view lowerName, std::string_view token) const;
};

// The index just past the blank line that ends a request head in `bytes`, or 0 while it has not
// come yet.
size_t RequestHeadEnd(std::string_view bytes);
// Reads a request head (up to and including its blank line). nullopt when it is malformed:
// a bad request line, a header without a name, bare CR or LF, obsolete line folding, control bytes,
// more than kMaxRequestHeaders.
std::optional<HttpRequest> ParseRequestHead(std::string_view head);

// What a request asks of the agent once its head has been judged.
enum class RequestKind {
  WebSocket,   // an opening handshake that passed every check
  Script,      // GET /palum.js
  Refused,     // answered with `status` and closed
};

struct RequestVerdict {
  RequestKind kind = RequestKind::Refused;
  int status = 400;
  std::string reason;  // for the log and the refusal's body
  std::string origin;  // WebSocket: the page's origin, as the browser sent it (lower case)
  std::string key;     // WebSocket: Sec-WebSocket-Key
};

// The path pages connect to.
inline constexpr std::string_view kSocketPath = "/palum";
inline constexpr std::string_view kScriptPath = "/palum.js";

// Judges a request that reached the agent's port: the Host must be a loopback literal or
// localhost with exactly that port (so a name rebound to 127.0.0.1 gets nowhere); a WebSocket
// handshake needs GET on kSocketPath, HTTP/1.1, Upgrade and Connection, version 13, a key of 16
// bytes, and one Origin that is a well-formed http or https origin (never "null"). Whether the
// origin is allowed is the caller's question.
RequestVerdict JudgeRequest(const HttpRequest& request, uint16_t port);

// A serialized origin ("http://host[:port]") in its canonical form (lower case, no default
// port), or nullopt when the text is no such origin.
std::optional<std::string> CanonicalOrigin(std::string_view text);
// Whether a Host header names this agent: 127.0.0.1, [::1] or localhost, with `port`.
bool IsLoopbackHost(std::string_view host, uint16_t port);

// Sec-WebSocket-Accept for a key: base64 of the SHA-1 of the key and the protocol's GUID.
std::string AcceptKey(std::string_view key);
// The 101 answer that completes a handshake.
std::string HandshakeAnswer(std::string_view key);
// A refusal: the status line, a short text body, and Connection: close.
std::string RefusalAnswer(int status, std::string_view reason);

enum class Opcode : uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

// One frame's head as it came: a frame from a browser is always masked.
struct FrameHead {
  bool fin = false;
  Opcode opcode = Opcode::Continuation;
  uint64_t length = 0;
  uint8_t mask[4] = {0, 0, 0, 0};
  size_t headSize = 0;  // bytes of the head, mask included
};

enum class HeadStatus { Complete, NeedMore, Malformed };

// Reads a frame head from the start of `bytes`. Malformed: reserved bits set (no extension is
// ever agreed), an unknown opcode, an unmasked frame, a control frame that is fragmented or longer
// than 125 bytes, a length whose top bit is set or that is not in its shortest form.
HeadStatus ReadFrameHead(std::string_view bytes, FrameHead* head);
// Unmasks payload bytes in place; `offset` is the position of data[0] within the payload.
void Unmask(const uint8_t mask[4], uint64_t offset, char* data, size_t size);

// A whole unmasked frame, as a server sends it.
std::string EncodeFrame(Opcode opcode, std::string_view payload);
// A close frame with a status code and a reason (cut to fit 125 bytes).
std::string EncodeClose(uint16_t code, std::string_view reason);

// Close codes the agent sends.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseInvalidData = 1007;
inline constexpr uint16_t kClosePolicy = 1008;
inline constexpr uint16_t kCloseTooBig = 1009;

// Whether the bytes are well-formed UTF-8 (text messages must be).
bool IsUtf8(std::string_view text);

// Assembles messages from frames: continuation frames join their first frame, a message larger
// than the cap or a continuation without a start (or a new start inside a message) is an error.
class MessageAssembler {
 public:
  explicit MessageAssembler(size_t maxMessage) : max_(maxMessage) {}

  enum class Result { Partial, Message, Error };
  // Takes one data frame (Text, Binary or Continuation) with its unmasked payload.
  Result Add(const FrameHead& head, std::string_view payload);
  // Whether a frame of this head may still come: false for a message that would pass the cap.
  bool Fits(const FrameHead& head) const;
  // The finished message (after Add answered Message); the assembler is then empty again.
  Opcode Kind() const { return kind_; }
  std::string Take();
  const std::string& Error() const { return error_; }
  uint16_t ErrorCode() const { return errorCode_; }

 private:
  size_t max_;
  bool open_ = false;
  Opcode kind_ = Opcode::Text;
  std::string data_;
  std::string error_;
  uint16_t errorCode_ = kCloseProtocolError;
};

}  // namespace palum::agent
