// The handshake and the frames. Every length read from the peer is checked before it is used,
// and nothing here allocates more than the bytes it was given.
#include "agent/websocket.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

namespace palum::agent {

namespace {

// The fixed string the WebSocket protocol appends to a client's key before hashing it into the
// Sec-WebSocket-Accept answer.
constexpr std::string_view kProtocolGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// ASCII-only folding: bytes outside 'A' to 'Z', those above 0x7F included, pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Differing lengths are unequal at once, so each position is compared only when both texts have
// it.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Strips only spaces and tabs, the whitespace a header value may carry around it; other control
// bytes stay and are refused later by IsFieldValue.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// RFC 9110's token characters: what a method and a header name are made of.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A header value may hold visible bytes, spaces and tabs, and bytes above 0x7F.
bool IsFieldValue(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// The port number of a decimal text of 1 to 5 digits, or nullopt.
std::optional<uint16_t> PortOf(std::string_view text) {
  // Five digits at most keep the value within uint32_t, so from_chars cannot overflow; "99999"
  // parses and is then refused by the 65535 bound.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Only lower-case letters are accepted, since CanonicalOrigin lowers the host before testing it.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Lower-case hex only, for the same reason: the bracketed text has been lowered first.
bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
}

// The 16 bytes a handshake key must decode to: 22 base64 characters and "==".
bool IsHandshakeKey(std::string_view key) {
  // Exactly 24 characters: 22 of base64 plus two '=' of padding, as 16 bytes always encode.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  // The last character before the padding carries 2 bits; the other 4 must be zero.
  const std::string_view last = "AQgw";
  return last.find(key[21]) != std::string_view::npos;
}

RequestVerdict Refuse(int status, std::string reason) {
  RequestVerdict verdict;
  verdict.kind = RequestKind::Refused;
  verdict.status = status;
  verdict.reason = std::move(reason);
  return verdict;
}

const char* StatusText(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

// The value of a header that must appear once: nullopt both when it is absent and when it appears
// twice, so a duplicated Host or Origin is refused as if missing.
std::optional<std::string> HttpRequest::Single(std::string_view lowerName) const {
  std::optional<std::string> found;
  for (const auto& [name, value] : headers) {
    if (name != lowerName) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

// Looks through every header of that name, since a list may be split over several lines, and
// compares each comma-separated item trimmed and without case; "keep-alive, Upgrade" holds the
// token "upgrade".
bool HttpRequest::HasToken(std::string_view lowerName, std::string_view token) const {
  for (const auto& [name, value] : headers) {
    if (name != lowerName) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (EqualsNoCase(Trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The head's length including the blank line, or 0 while the blank line has not yet arrived; a
// head can never be 0 bytes long, so 0 cannot be mistaken for a length.
size_t RequestHeadEnd(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

// Accepts a head only if it ends in exactly one blank line and is no longer than kMaxRequestHead;
// every header name is lowered so that Single and HasToken can match it exactly.
std::optional<HttpRequest> ParseRequestHead(std::string_view head) {
  if (head.size() > kMaxRequestHead || head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n")
    return std::nullopt;
  head.remove_suffix(2);  // every line, the last one included, now ends in CRLF
  HttpRequest request;
  bool first = true;
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    // Lone CR or LF bytes inside a line are refused, so a header cannot be split where the two
    // ends would read it differently.
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
      return std::nullopt;
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      // The request line must hold exactly two spaces: "GET /x HTTP/1.1" splits into method,
      // target and version, while a third space or a missing one is refused.
      const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
        return std::nullopt;
      request.method = std::string(line.substr(0, a));
      request.target = std::string(line.substr(a + 1, b - a - 1));
      request.version = std::string(line.substr(b + 1));
      if (!IsToken(request.method) || request.target.empty() ||
          request.version.rfind("HTTP/", 0) != 0)
        return std::nullopt;
      for (char c : request.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
      continue;
    }
    // After the suffix was cut, an empty line here can only be a blank line before the end of the
    // head, which is refused.
    if (line.empty()) return std::nullopt;
    if (line.front() == ' ' || line.front() == '\t') return std::nullopt;  // obsolete folding
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!IsFieldValue(value)) return std::nullopt;
    // The header count is capped before it grows, so a head of many short lines cannot exceed
    // kMaxRequestHeaders.
    if (request.headers.size() >= kMaxRequestHeaders) return std::nullopt;
    request.headers.emplace_back(LowerText(line.substr(0, colon)), std::string(value));
  }
  if (first) return std::nullopt;
  return request;
}

std::optional<std::string> CanonicalOrigin(std::string_view text) {
  std::string scheme;
  if (text.size() > 7 && EqualsNoCase(text.substr(0, 7), "http://")) {
    scheme = "http";
    text.remove_prefix(7);
  } else if (text.size() > 8 && EqualsNoCase(text.substr(0, 8), "https://")) {
    scheme = "https";
    text.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  std::string host;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // A closing bracket before index 3 leaves fewer than two characters inside, too few for any
    // address, so it is refused.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    host = LowerText(text.substr(0, close + 1));
    for (char c : std::string_view(host).substr(1, host.size() - 2))
      if (!IsIpv6Char(c)) return std::nullopt;
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text.front() != ':') return std::nullopt;
      portText = text.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const size_t colon = text.find(':');
    host = LowerText(text.substr(0, colon));
    if (host.empty() || host.size() > 253) return std::nullopt;
    if (!std::all_of(host.begin(), host.end(), IsHostChar)) return std::nullopt;
    // A leading dot or an empty label is refused; a trailing dot is kept and so yields a different
    // origin string.
    if (host.front() == '.' || host.find("..") != std::string::npos) return std::nullopt;
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
  }
  std::string origin = scheme + "://" + host;
  if (!portText.empty()) {
    const auto port = PortOf(portText);
    // A leading zero is refused even where the value is valid, so ":0443" cannot pass for a second
    // spelling of port 443.
    if (!port || portText.front() == '0') return std::nullopt;
    const bool defaultPort = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
    if (!defaultPort) origin += ":" + std::to_string(*port);
  }
  return origin;
}

bool IsLoopbackHost(std::string_view host, uint16_t port) {
  std::string_view name = host;
  std::string_view portText;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) portText = host.substr(colon + 1);
  }
  if (name != "127.0.0.1" && name != "[::1]" && !EqualsNoCase(name, "localhost")) return false;
  // With no port written, the request can only stand for port 80; a bare trailing colon has an
  // empty port but contains ':', so it is refused.
  if (portText.empty()) return port == 80 && host.find(':') == std::string_view::npos;
  const auto given = PortOf(portText);
  return given && *given == port && portText.front() != '0';
}

RequestVerdict JudgeRequest(const HttpRequest& request, uint16_t port) {
  // Host is judged before the path, so a request naming any other host gets 403 whatever it asks
  // for.
  const auto host = request.Single("host");
  if (!host || !IsLoopbackHost(*host, port))
    return Refuse(403, "the Host header does not name this agent");
  if (request.method != "GET") return Refuse(405, "only GET is served");
  std::string_view target = request.target;
  const size_t query = target.find('?');
  // The script path is matched with any query removed, while the socket path below must match
  // exactly, query included.
  if (target.substr(0, query) == kScriptPath) {
    RequestVerdict verdict;
    verdict.kind = RequestKind::Script;
    verdict.status = 200;
    return verdict;
  }
  if (target != kSocketPath) return Refuse(404, "no such page");
  if (request.version != "HTTP/1.1") return Refuse(400, "a handshake needs HTTP/1.1");
  if (!request.HasToken("upgrade", "websocket") || !request.HasToken("connection", "upgrade"))
    return Refuse(426, "only WebSocket is spoken here");
  const auto version = request.Single("sec-websocket-version");
  if (!version || *version != "13") return Refuse(426, "WebSocket version 13 is spoken here");
  const auto key = request.Single("sec-websocket-key");
  if (!key || !IsHandshakeKey(*key)) return Refuse(400, "a bad Sec-WebSocket-Key");
  const auto originText = request.Single("origin");
  // The Origin is required and canonicalised here, and the verdict carries that canonical form for
  // the origin policy to judge later.
  if (!originText) return Refuse(403, "a page must send one Origin");
  const auto origin = CanonicalOrigin(*originText);
  if (!origin) return Refuse(403, "the Origin is not an http or https origin");
  RequestVerdict verdict;
  verdict.kind = RequestKind::WebSocket;
  verdict.status = 101;
  verdict.origin = *origin;
  verdict.key = *key;
  return verdict;
}

// SHA-1 of the key and the fixed string, encoded as base64: 20 digest bytes become 28 characters.
// An empty result means the digest failed.
std::string AcceptKey(std::string_view key) {
  const std::string input = std::string(key) + std::string(kProtocolGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (!EVP_Digest(input.data(), input.size(), digest, &digestSize, EVP_sha1(), nullptr)) return {};
  // Four characters for every three bytes, rounded up, plus the terminating NUL that
  // EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestSize));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}

std::string HandshakeAnswer(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " + AcceptKey(key) + "\r\n\r\n";
}

std::string RefusalAnswer(int status, std::string_view reason) {
  std::string body(reason);
  body += '\n';
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  // A 426 names the version spoken, so a client that offered a different one can see what to use.
  if (status == 426) answer += "Sec-WebSocket-Version: 13\r\n";
  answer += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return answer;
}

HeadStatus ReadFrameHead(std::string_view bytes, FrameHead* head) {
  if (bytes.size() < 2) return HeadStatus::NeedMore;
  const auto b0 = static_cast<uint8_t>(bytes[0]);
  const auto b1 = static_cast<uint8_t>(bytes[1]);
  // The three reserved bits must be zero, since no extension is negotiated.
  if (b0 & 0x70) return HeadStatus::Malformed;
  const uint8_t opcode = b0 & 0x0F;
  const bool control = opcode >= 0x8;
  if (opcode != 0x0 && opcode != 0x1 && opcode != 0x2 && opcode != 0x8 && opcode != 0x9 &&
      opcode != 0xA)
    return HeadStatus::Malformed;
  // Every frame from a page must be masked, so an unmasked one is refused.
  if (!(b1 & 0x80)) return HeadStatus::Malformed;
  const bool fin = (b0 & 0x80) != 0;
  uint64_t length = b1 & 0x7F;
  size_t size = 2;
  if (length == 126) {
    if (bytes.size() < 4) return HeadStatus::NeedMore;
    length = (uint64_t{static_cast<uint8_t>(bytes[2])} << 8) | static_cast<uint8_t>(bytes[3]);
    // An extended length must be written in its shortest form: 16 bits for 126 to 65535, 64 bits
    // above that, and the top bit of the 64-bit form must be zero.
    if (length < 126) return HeadStatus::Malformed;
    size = 4;
  } else if (length == 127) {
    if (bytes.size() < 10) return HeadStatus::NeedMore;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<uint8_t>(bytes[2 + i]);
    if ((length >> 63) != 0 || length <= 0xFFFF) return HeadStatus::Malformed;
    size = 10;
  }
  // Control frames cannot be fragmented and carry at most 125 bytes, so a Ping, Pong or Close
  // always fits in a single read.
  if (control && (!fin || length > 125)) return HeadStatus::Malformed;
  // The four mask bytes must be present too before the head is complete, so NeedMore is returned
  // until they arrive; headSize is therefore 6, 8 or 14.
  if (bytes.size() < size + 4) return HeadStatus::NeedMore;
  head->fin = fin;
  head->opcode = static_cast<Opcode>(opcode);
  head->length = length;
  for (int i = 0; i < 4; ++i) head->mask[i] = static_cast<uint8_t>(bytes[size + i]);
  head->headSize = size + 4;
  return HeadStatus::Complete;
}

// The offset is the position within the payload at which data starts, which allows a payload to be
// unmasked piece by piece: with offset 5, data[0] uses mask[1].
void Unmask(const uint8_t mask[4], uint64_t offset, char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] ^ mask[(offset + i) & 3]);
}

// Frames from the agent are always final and unmasked. A 300-byte payload takes the 16-bit length
// form: 0x81, 126, 0x01, 0x2C for a text frame.
std::string EncodeFrame(Opcode opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | static_cast<uint8_t>(opcode));
  const uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  frame.append(payload);
  return frame;
}

std::string EncodeClose(uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  // A reason cut inside a character would be invalid UTF-8, which the peer must refuse.
  size_t keep = std::min<size_t>(reason.size(), 123);
  while (keep > 0 && keep < reason.size() && (static_cast<uint8_t>(reason[keep]) & 0xC0) == 0x80) --keep;
  payload.append(reason.substr(0, keep));
  return EncodeFrame(Opcode::Close, payload);
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint32_t value;
    // Lead bytes C0, C1 and F5 to FF are refused outright; C0 and C1 could only begin overlong
    // two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs `need` bytes after its lead, so i + need must still be inside the text.
    if (i + need >= text.size()) return false;
    for (size_t k = 1; k <= need; ++k) {
      const auto d = static_cast<uint8_t>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = (value << 6) | (d & 0x3F);
    }
    // Overlong three- and four-byte forms, values above 0x10FFFF and UTF-16 surrogates are all
    // refused.
    if ((need == 2 && value < 0x800) || (need == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += need + 1;
  }
  return true;
}

bool MessageAssembler::Fits(const FrameHead& head) const {
  // Checked on the head alone, before any payload is read; a continuation counts what is already
  // gathered, so two 600 KB fragments exceed a 1 MB cap.
  const uint64_t already = head.opcode == Opcode::Continuation ? data_.size() : 0;
  return head.length <= max_ && already + head.length <= max_;
}

MessageAssembler::Result MessageAssembler::Add(const FrameHead& head, std::string_view payload) {
  // Any error drops the partial message and closes it, and the code and reason are kept for the
  // caller's close frame.
  auto fail = [&](uint16_t code, const char* why) {
    error_ = why;
    errorCode_ = code;
    open_ = false;
    data_.clear();
    return Result::Error;
  };
  if (head.opcode == Opcode::Continuation) {
    if (!open_) return fail(kCloseProtocolError, "a continuation frame without a message");
  } else {
    if (open_) return fail(kCloseProtocolError, "a new message before the last one ended");
    open_ = true;
    kind_ = head.opcode;
    data_.clear();
  }
  // Add checks the size again, so a caller that skips Fits still cannot grow a message beyond the
  // cap.
  if (data_.size() + payload.size() > max_) return fail(kCloseTooBig, "a message over the size limit");
  data_.append(payload);
  if (!head.fin) return Result::Partial;
  open_ = false;
  // UTF-8 is checked only once a text message is complete, because a fragment may end partway
  // through a character.
  if (kind_ == Opcode::Text && !IsUtf8(data_)) return fail(kCloseInvalidData, "a text message that is not UTF-8");
  return Result::Message;
}

// Swaps the data out, leaving the assembler empty for the next message without copying.
std::string MessageAssembler::Take() {
  std::string out;
  out.swap(data_);
  return out;
}

}  // namespace palum::agent
