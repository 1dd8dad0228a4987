// One POST through CHttpClientT against a scripted server on loopback. Rules: the body the server
// receives is exactly as long as its Content-Length and laid out as the parameters ask (sorted by
// name, equal names in the order added; URL-encoded pairs, or multipart parts between boundaries);
// a response only comes out when the server's reply was sound: its status is the number written
// in a status line, a single Content-Length, and a body of that length.
// Input: byte 0 flags (1 multipart, 2 UTF-8 texts, 4 code page 949), byte 1 the step size; then
// the parameters, one "name=value" a line ("@name=content" for a file), a 0 byte, and the raw
// bytes the server answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/rules.h"
#include "httpclient/client.h"
#include "httpclient/encoder.h"
#include "httpclient/exception.h"
#include "platform/text/codepage.h"

using namespace Dovik;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Values of a header in a head (lines split by CRLF), name compared without case.
std::vector<std::string> HeaderValues(const std::string& head, const std::string& name) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < head.size()) {
    size_t eol = head.find("\r\n", start);
    std::string line = head.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    start = eol == std::string::npos ? head.size() : eol + 2;
    size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == name)
      out.push_back(Trim(line.substr(colon + 1)));
  }
  return out;
}

// One connection at a time on 127.0.0.1: reads a request and its announced body, answers the
// scripted bytes and closes.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      fuzz::Broken("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
  }
  uint16_t port() const { return port_; }

  struct Seen {
    bool connected = false;
    std::string head, body;
    bool complete = false;
  };

  // Serves until one request is answered or stop is set.
  void Serve(const std::string& answer, const std::atomic<bool>& stop, Seen* seen) {
    int fd = -1;
    while (fd < 0 && !stop) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    seen->connected = true;
    std::string data;
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && Receive(fd, &data)) {}
    if (headEnd != std::string::npos) {
      seen->head = data.substr(0, headEnd + 4);
      std::vector<std::string> lengths = HeaderValues(seen->head, "content-length");
      size_t length = lengths.size() == 1 ? std::strtoull(lengths[0].c_str(), nullptr, 10) : 0;
      while (data.size() < headEnd + 4 + length && Receive(fd, &data)) {}
      seen->body = data.substr(headEnd + 4);
      seen->complete = seen->body.size() == length;
      timeval tv{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

 private:
  static bool Receive(int fd, std::string* data) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    data->append(chunk, static_cast<size_t>(n));
    return true;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
};

struct Param {
  std::string name, value;
  bool file;
  std::string content;
};

std::string TempPath(size_t i) {
  return "/tmp/palum-fuzz-post-" + std::to_string(::getpid()) + "-" + std::to_string(i);
}

// The body the parameters ask for, in pieces: between two pieces stands a file part's
// Content-Type value, which the library sniffs.
// *lossy: a text did not convert cleanly, so where its '?' marks fall is left open.
std::vector<std::string> ExpectedBody(const std::string& b, std::vector<Param> params, bool multipart,
                                      bool useUtf8, uint32_t cp, bool* lossy) {
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::stable_sort(params.begin(), params.end(), [&](const Param& a, const Param& b) {
    std::string x = fold(a.name), y = fold(b.name);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
      return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    });
  });
  auto u8 = [&](const std::string& s) {
    if (!useUtf8) return s;
    std::string out = plat::text::ToUtf8(s, cp);
    *lossy |= std::count(out.begin(), out.end(), '?') != std::count(s.begin(), s.end(), '?');
    return out;
  };
  auto quoted = [&](const std::string& s) {
    std::string out;
    for (char c : u8(s)) out += c == '"' ? "%22" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
    return out;
  };
  auto urlEncoded = [&](const std::string& s) {
    std::string out(CHttpEncoderA::UrlEncodeLenA(s.c_str(), useUtf8, cp) + 1, '\0');
    CHttpEncoderA::UrlEncodeA(out.data(), s.c_str(), useUtf8, cp);
    return out.substr(0, out.find('\0'));
  };
  std::vector<std::string> pieces(1);
  if (!multipart) {
    for (size_t i = 0; i < params.size(); ++i)
      pieces[0] += (i ? "&" : "") + urlEncoded(params[i].name) + "=" + urlEncoded(params[i].value);
    return pieces;
  }
  if (params.empty()) return {"\r\n--" + b + "--\r\n"};
  for (const Param& p : params) {
    pieces.back() += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + quoted(p.name) + "\"";
    if (p.file) {
      pieces.back() += "; filename=\"" + quoted(p.value) + "\"\r\nContent-Type: ";
      pieces.push_back("\r\n\r\n" + p.content);
    } else {
      pieces.back() += "\r\n\r\n" + u8(p.value);
    }
    pieces.back() += "\r\n";
  }
  pieces.back() += "--" + b + "--\r\n";
  return pieces;
}

// got is the pieces with a header value (not empty, no CR or LF) between each two.
bool Matches(const std::vector<std::string>& pieces, const std::string& got) {
  size_t g = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      size_t end = got.find("\r\n", g);
      if (end == std::string::npos || end == g || got.find('\n', g) < end) return false;
      g = end;
    }
    if (got.compare(g, pieces[i].size(), pieces[i]) != 0) return false;
    g += pieces[i].size();
  }
  return g == got.size();
}

std::vector<std::string> StatusCodes(const std::string& raw) {
  std::vector<std::string> codes;
  for (size_t pos = raw.find("HTTP/"); pos != std::string::npos; pos = raw.find("HTTP/", pos + 1)) {
    if (pos != 0 && raw[pos - 1] != '\n') continue;
    size_t sp = raw.find(' ', pos);
    if (sp == std::string::npos) continue;
    // The code's digits, however many there are.
    size_t end = raw.find_first_not_of("0123456789", sp + 1);
    codes.push_back(raw.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1));
  }
  return codes;
}

void CheckResponse(const std::string& raw, bool completed, uint32_t status, bool haveLength,
                   uint64_t length, const std::string& read) {
  std::vector<std::string> codes = StatusCodes(raw);
  const bool longCode = std::any_of(codes.begin(), codes.end(), [](const std::string& c) { return c.size() > 3; });
  if (completed)
    FUZZ_REQUIRE(std::find(codes.begin(), codes.end(), std::to_string(status)) != codes.end(),
                 "status " + std::to_string(status) + (longCode ? " (a code over 3 digits)" : "") +
                     " from " + raw.substr(0, raw.find('\n')));
  if (codes.size() != 1 || raw.rfind("HTTP/", 0) != 0) return;
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return;
  std::string head = raw.substr(0, headEnd + 2);
  std::vector<std::string> lengths = HeaderValues(head, "content-length");
  bool conflict = false;
  for (const std::string& v : lengths) conflict |= v != lengths[0];
  if (conflict) FUZZ_REQUIRE(!completed, "conflicting Content-Length accepted: " + head);
  if (!completed || lengths.empty() || conflict || !HeaderValues(head, "transfer-encoding").empty() ||
      status < 200 || status == 204 || status == 304)
    return;
  const std::string& l = lengths[0];
  if (l.empty() || l.size() > 18 || l.find_first_not_of("0123456789") != std::string::npos) return;
  uint64_t announced = std::strtoull(l.c_str(), nullptr, 10);
  std::string body = raw.substr(headEnd + 4);
  FUZZ_REQUIRE(body.size() >= announced, "short body taken for complete");
  FUZZ_REQUIRE(read == body.substr(0, announced), "body read differs");
  if (haveLength) FUZZ_REQUIRE(length == announced, "GetContentLength differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  if (size < 2) return 0;
  const bool multipart = data[0] & 1, useUtf8 = data[0] & 2;
  const uint32_t cp = data[0] & 4 ? plat::text::kCodePageKorean : plat::text::kCodePageUtf8;
  const uint32_t step = (data[1] + 1u) * 16u;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t zero = rest.find('\0');
  std::string request = rest.substr(0, zero);
  std::string answer = zero == std::string::npos ? "" : rest.substr(zero + 1);
  plat::text::SetSystemCodePage(cp);

  std::vector<Param> params;
  for (size_t start = 0; start < request.size() && params.size() < 8;) {
    size_t eol = request.find('\n', start);
    std::string line = request.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    start = eol == std::string::npos ? request.size() : eol + 1;
    bool file = !line.empty() && line[0] == '@';
    if (file) line.erase(0, 1);
    size_t eq = line.find('=');
    Param p{line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1), file, ""};
    if (file) {
      p.content = p.value;
      p.value = TempPath(params.size());
      std::ofstream(p.value, std::ios::binary | std::ios::trunc) << p.content;
    }
    params.push_back(p);
  }

  CHttpClientT client;
  client.SetUseUtf8(useUtf8);
  for (const Param& p : params) client.AddParam(p.name.c_str(), p.value.c_str(), p.file ? PARAM_FILE : 0);

  std::atomic<bool> stop{false};
  Server::Seen seen;
  std::thread serving([&] { server.Serve(answer, stop, &seen); });
  bool completed = false, sent = false;  // sent: the request was ended and a response came
  uint32_t status = 0;
  uint64_t length = 0;
  bool haveLength = false;
  std::string read;
  try {
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/post";
    if (multipart) client.StartUploadContext(url.c_str(), false);
    else client.StartPostContext(url.c_str(), false);
    std::unique_ptr<CHttpResponseT> response;
    for (int guard = 0; !response && guard < 100000; ++guard) response = client.Proceed(step);
    FUZZ_REQUIRE(response != nullptr, "the POST never ended");
    sent = true;
    status = response->GetStatus();
    haveLength = response->GetContentLength(length);
    char chunk[4096];
    while (uint32_t n = response->ReadContent(chunk, sizeof chunk)) read.append(chunk, n);
    completed = true;
  } catch (const httpclientexceptionA&) {
  }
  stop = true;
  serving.join();
  for (size_t i = 0; i < params.size(); ++i) ::unlink(TempPath(i).c_str());

  // A client that gave up midway (it throws) may leave the body short; one that got a response
  // must have sent all of it.
  if (seen.head.empty() || (!sent && !seen.complete)) return 0;
  std::vector<std::string> lengths = HeaderValues(seen.head, "content-length");
  FUZZ_REQUIRE(lengths.size() == 1 && lengths[0] == std::to_string(seen.body.size()) && seen.complete,
               "body of " + std::to_string(seen.body.size()) + " bytes, head " + seen.head);
  // The boundary is the one the head announces.
  std::vector<std::string> types = HeaderValues(seen.head, "content-type");
  const std::string marker = "multipart/form-data; boundary=";
  std::string boundary;
  if (multipart) {
    FUZZ_REQUIRE(types.size() == 1 && types[0].rfind(marker, 0) == 0, seen.head);
    boundary = types[0].substr(marker.size());
  }
  bool lossy = false;
  const std::vector<std::string> expected = ExpectedBody(boundary, params, multipart, useUtf8, cp, &lossy);
  std::string want;
  for (const std::string& piece : expected) want += (want.empty() ? "" : "<type>") + piece;
  FUZZ_REQUIRE(lossy || Matches(expected, seen.body), "body layout: " + seen.body + " expected: " + want);
  CheckResponse(answer, completed, status, haveLength, length, read);
  return 0;
}
