// The HTTP side of the internet service: connections and requests on libcurl's multi interface.
// No helper thread: each blocking call drives the transfer itself until its goal or its deadline;
// the body goes out through a read callback that pauses whenever the caller has no bytes pending.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/handle_object.h"
#include "platform/text/line_break.h"

namespace plat::inet {
namespace {

using text::HasLineBreak;

// curl's own wake-ups can come late; a short poll slice keeps every step prompt.
constexpr int kPollSliceMs = 10;
// Body bytes held for the reader before the receive side is paused.
constexpr size_t kReceiveHighWater = 256 * 1024;
// Body bytes gathered before they are handed to curl: small pieces would each cost a send.
constexpr size_t kSendStage = 64 * 1024;

using Clock = std::chrono::steady_clock;

uint32_t ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return kErrorSuccess;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kErrorTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return kErrorSecureFailure;
    case CURLE_OUT_OF_MEMORY: return kErrorNotEnoughMemory;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return kErrorInvalidServerResponse;
    case CURLE_RECV_ERROR: return kErrorConnectionReset;
    case CURLE_ABORTED_BY_CALLBACK: return kErrorOperationCancelled;
    default: return kErrorConnectionAborted;  // send errors, a body cut short, ...
  }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Bytes that a URL cannot carry as they are (controls, space, 8-bit) go out percent-encoded.
std::string EscapeTarget(std::string_view target) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  if (target.empty() || target.front() != '/') out.push_back('/');
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A bypass list may be separated by ';' or blanks; curl wants commas.
std::string BypassForCurl(const std::string& bypass) {
  std::string out;
  for (char c : bypass) out.push_back(c == ';' || c == ' ' || c == '\t' ? ',' : c);
  return out;
}

struct HttpRequestObject;

struct HttpConnectionObject final : HandleObject {
  HttpConnectionObject(HandleObject* session, std::string h, uint16_t p, std::string u,
                       std::string pw)
      : HandleObject(HandleKind::HttpConnection, session),
        host(std::move(h)), port(p), user(std::move(u)), password(std::move(pw)) {}
  ~HttpConnectionObject() override { Shutdown(); }

  void Shutdown() override {
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
  }

  CURLM* multi = nullptr;  // owns the connection pool of this connection's requests
  const std::string host;
  const uint16_t port;
  const std::string user;
  const std::string password;
};

struct HttpRequestObject final : HandleObject {
  enum class Phase { Opened, Sending, Receiving, Failed };

  HttpRequestObject(HttpConnectionObject* c, std::string v, std::string target, std::string ref,
                    bool tls)
      : HandleObject(HandleKind::HttpRequest, c),
        conn(c), verb(std::move(v)), objectName(std::move(target)), referrer(std::move(ref)),
        secure(tls) {}
  ~HttpRequestObject() override { Shutdown(); }

  void Shutdown() override {
    if (easy) {
      if (attached && conn->multi) curl_multi_remove_handle(conn->multi, easy);
      curl_easy_cleanup(easy);
    }
    easy = nullptr;
    attached = false;
    curl_slist_free_all(headerList);
    headerList = nullptr;
  }

  bool Write(const void* buffer, uint32_t length, uint32_t* written) override;
  // Hands the staged bytes to curl; after the last byte of the body, waits until all are sent.
  bool Flush();
  bool Read(void* buffer, uint32_t length, uint32_t* read) override;

  bool SendHead(uint32_t bodyLength);
  bool End();
  bool Query(uint32_t infoLevel, void* buffer, uint32_t* length, uint32_t* index);

  // Runs the transfer until goal() holds (true), or it ends or the time-out passes (false, last
  // error set).
  bool Drive(uint32_t timeoutMs, const std::function<bool()>& goal);
  void Resume();
  // The last error of a transfer that ended without reaching its goal.
  uint32_t FailureError() const;
  bool Configure(uint32_t bodyLength);
  const std::string* FindHeader(std::string_view name, uint32_t occurrence) const;

  static size_t OnRead(char* dest, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);

  HttpConnectionObject* const conn;
  const std::string verb;
  const std::string objectName;
  const std::string referrer;
  const bool secure;
  std::vector<std::string> requestLines;  // "Name: value", in the order added

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool attached = false;
  Phase phase = Phase::Opened;

  // Send side.
  uint64_t announced = 0;
  uint64_t taken = 0;
  std::vector<unsigned char> stage;
  const unsigned char* pending = nullptr;
  size_t pendingLength = 0;
  size_t pendingTaken = 0;
  bool bodyEnded = false;
  bool bodyWanted = false;
  bool sendPaused = false;

  // Receive side: the head of the final response, then the body buffered for Read.
  uint32_t status = 0;
  std::optional<uint64_t> contentLength;
  bool badAnswer = false;  // a status line or length that cannot be trusted
  std::string statusLine;
  std::string statusText;
  std::vector<std::string> responseLines;
  bool headDone = false;
  std::string received;
  size_t receivedPos = 0;
  bool recvPaused = false;

  bool done = false;
  CURLcode result = CURLE_OK;
};

// Marks every finished transfer of a connection (one multi may carry several requests).
void CollectFinished(CURLM* multi) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    auto* req = reinterpret_cast<HttpRequestObject*>(priv);
    if (req) {
      req->done = true;
      req->result = msg->data.result;
    }
  }
}

bool HttpRequestObject::Drive(uint32_t timeoutMs, const std::function<bool()>& goal) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int running = 0;
    curl_multi_perform(conn->multi, &running);
    CollectFinished(conn->multi);
    if (goal()) return true;
    if (done) {
      SetLastError(FailureError());
      return false;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      SetLastError(kErrorTimeout);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    curl_multi_poll(conn->multi, nullptr, 0,
                    static_cast<int>(std::min<long long>(kPollSliceMs, left + 1)), nullptr);
  }
}

uint32_t HttpRequestObject::FailureError() const {
  if (badAnswer) return kErrorInvalidServerResponse;
  if (result == CURLE_OK) return kErrorConnectionAborted;
  // Our URLs are always http or https: after the head went out, curl's "unsupported protocol" is
  // its verdict on a status line it cannot read.
  long headBytes = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &headBytes);
  if (result == CURLE_UNSUPPORTED_PROTOCOL && headBytes > 0) return kErrorInvalidServerResponse;
  return ErrorFromCurl(result);
}

void HttpRequestObject::Resume() {
  if (!sendPaused && !recvPaused) return;
  // Flags first: un-pausing may call the callbacks at once, and they may pause again.
  sendPaused = false;
  recvPaused = false;
  curl_easy_pause(easy, CURLPAUSE_CONT);
}

size_t HttpRequestObject::OnRead(char* dest, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequestObject*>(self);
  r->bodyWanted = true;
  const size_t room = size * count;
  const size_t left = r->pendingLength - r->pendingTaken;
  if (left > 0) {
    const size_t n = std::min(room, left);
    std::memcpy(dest, r->pending + r->pendingTaken, n);
    r->pendingTaken += n;
    return n;
  }
  if (r->bodyEnded) return 0;
  r->sendPaused = true;
  return CURL_READFUNC_PAUSE;
}

// "HTTP/x.y" SP three digits, then the end or SP and a reason; the code within 100..599.
bool ParseStatusLine(std::string_view line, uint32_t* status, std::string_view* reason) {
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return false;
  uint32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    code = code * 10 + static_cast<uint32_t>(rest[i] - '0');
  }
  if (code < 100 || code > 599) return false;
  *status = code;
  *reason = Trim(rest.substr(3));
  return true;
}

// A Content-Length value: one decimal number, or a list repeating that same number. nullopt for
// anything else, different numbers included: the body's length would be a guess.
std::optional<uint64_t> ParseContentLength(std::string_view value) {
  std::optional<uint64_t> length;
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view item = Trim(value.substr(0, comma));
    uint64_t number = 0;
    if (item.empty() || item.size() > 18) return std::nullopt;  // below 10^18: no wrap
    for (char c : item) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length && *length != number) return std::nullopt;
    length = number;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

size_t HttpRequestObject::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequestObject*>(self);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx answer may come before the final one).
    r->responseLines.clear();
    r->contentLength.reset();
    r->statusLine = std::string(Trim(line));
    std::string_view reason;
    if (!ParseStatusLine(r->statusLine, &r->status, &reason)) {
      r->badAnswer = true;
      return 0;  // curl ends the transfer
    }
    r->statusText = std::string(reason);
    return n;
  }
  const std::string_view content = Trim(line);
  if (content.empty()) {
    if (r->status >= 200) r->headDone = true;
    return n;
  }
  const size_t colon = content.find(':');
  if (colon != std::string_view::npos &&
      EqualsNoCase(Trim(content.substr(0, colon)), "Content-Length")) {
    const auto length = ParseContentLength(content.substr(colon + 1));
    if (!length || (r->contentLength && *r->contentLength != *length)) {
      r->badAnswer = true;
      return 0;
    }
    r->contentLength = length;
  }
  r->responseLines.emplace_back(content);
  return n;
}

size_t HttpRequestObject::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequestObject*>(self);
  const size_t n = size * count;
  if (r->received.size() - r->receivedPos >= kReceiveHighWater) {
    // Refused bytes are handed again after the reader has made room.
    r->recvPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->receivedPos > 0) {
    r->received.erase(0, r->receivedPos);
    r->receivedPos = 0;
  }
  r->received.append(data, n);
  return n;
}

bool HttpRequestObject::Configure(uint32_t bodyLength) {
  // curl writes the agent into a header line as it is.
  if (HasLineBreak(settings.agent)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // The host goes to curl inside a URL, where an "@" would turn what precedes it into
  // credentials sent to the host that follows it. Such a name resolves nowhere.
  if (conn->host.find('@') != std::string::npos) {
    SetLastError(kErrorNameNotResolved);
    return false;
  }
  easy = curl_easy_init();
  if (!easy) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  std::string host = conn->host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = std::string(secure ? "https://" : "http://") + host + ":" +
                          std::to_string(conn->port) + EscapeTarget(objectName);

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(this));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpRequestObject::OnRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpRequestObject::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequestObject::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (!settings.agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.agent.c_str());
  if (!referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, referrer.c_str());
  if (!conn->user.empty()) curl_easy_setopt(easy, CURLOPT_USERNAME, conn->user.c_str());
  if (!conn->password.empty()) curl_easy_setopt(easy, CURLOPT_PASSWORD, conn->password.c_str());

  switch (settings.accessType) {
    case kOpenTypeDirect: curl_easy_setopt(easy, CURLOPT_PROXY, ""); break;
    case kOpenTypeProxy:
      curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy.c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, BypassForCurl(settings.proxyBypass).c_str());
      break;
    default: break;  // preconfigured: curl reads http_proxy, https_proxy and no_proxy itself
  }
  // A trust store named the usual OpenSSL way replaces the system's (private authorities).
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
  if (!settings.proxyUser.empty())
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings.proxyUser.c_str());
  if (!settings.proxyPassword.empty())
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings.proxyPassword.c_str());

  const bool head = EqualsNoCase(verb, "HEAD");
  if (bodyLength == 0 && (EqualsNoCase(verb, "GET") || head)) {
    if (head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (verb != "GET" && verb != "HEAD") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
    if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  // The caller's lines in order; then empty entries that switch off the headers curl would add
  // on its own (an empty "Name:" removes curl's header, "Name;" sends an empty value).
  bool hasType = false, hasExpect = false, hasAccept = false;
  for (const std::string& line : requestLines) {
    const size_t colon = line.find(':');
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    hasType |= EqualsNoCase(name, "Content-Type");
    hasExpect |= EqualsNoCase(name, "Expect");
    hasAccept |= EqualsNoCase(name, "Accept");
    const std::string entry =
        value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value);
    curl_slist* next = curl_slist_append(headerList, entry.c_str());
    if (!next) {
      SetLastError(kErrorNotEnoughMemory);
      return false;
    }
    headerList = next;
  }
  for (const auto& [present, removal] :
       {std::pair{hasType, "Content-Type:"}, {hasExpect, "Expect:"}, {hasAccept, "Accept:"}}) {
    if (present) continue;
    curl_slist* next = curl_slist_append(headerList, removal);
    if (!next) {
      SetLastError(kErrorNotEnoughMemory);
      return false;
    }
    headerList = next;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
  return true;
}

bool HttpRequestObject::SendHead(uint32_t bodyLength) {
  if (phase != Phase::Opened) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (!Configure(bodyLength)) {
    phase = Phase::Failed;
    return false;
  }
  announced = bodyLength;
  if (curl_multi_add_handle(conn->multi, easy) != CURLM_OK) {
    phase = Phase::Failed;
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  attached = true;
  phase = Phase::Sending;
  // Summed wide: two long limits must not wrap around into a short one.
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{settings.connectTimeoutMs} + settings.sendTimeoutMs, 0xFFFFFFFFu));
  const bool ok = Drive(limit, [this] {
    long headBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &headBytes);
    return bodyWanted || headBytes > 0 || headDone || (done && result == CURLE_OK);
  });
  if (!ok) {
    phase = Phase::Failed;
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpRequestObject::Write(const void* buffer, uint32_t length, uint32_t* written) {
  if (written) *written = 0;
  if (phase != Phase::Sending) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (length == 0) {
    SetLastError(kErrorSuccess);
    return true;
  }
  // curl would send bytes beyond the announced length; they are not taken.
  const uint64_t room = announced - taken - stage.size();
  if (room == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const size_t accept = static_cast<size_t>(std::min<uint64_t>(length, room));
  size_t done = 0;
  while (done < accept) {
    const size_t n = std::min(accept - done, kSendStage - stage.size());
    stage.insert(stage.end(), bytes + done, bytes + done + n);
    done += n;
    if ((stage.size() == kSendStage || taken + stage.size() == announced) && !Flush()) {
      // Bytes still staged were not taken.
      const size_t lost = stage.size();
      stage.clear();
      if (written) *written = static_cast<uint32_t>(done > lost ? done - lost : 0);
      return false;
    }
  }
  if (written) *written = static_cast<uint32_t>(done);
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpRequestObject::Flush() {
  if (!stage.empty()) {
    pending = stage.data();
    pendingLength = stage.size();
    pendingTaken = 0;
    Resume();
    const bool ok =
        Drive(settings.sendTimeoutMs, [this] { return pendingTaken == pendingLength; });
    taken += pendingTaken;
    stage.erase(stage.begin(), stage.begin() + static_cast<std::ptrdiff_t>(pendingTaken));
    pending = nullptr;
    pendingLength = pendingTaken = 0;
    if (!ok) return false;
  }
  if (taken < announced) return true;
  // A caller may close the request right after its last write without ending it.
  return Drive(settings.sendTimeoutMs, [this] {
    curl_off_t sent = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    return static_cast<uint64_t>(sent) >= announced || headDone;
  });
}

bool HttpRequestObject::End() {
  if (phase != Phase::Sending) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  if (!Flush()) {
    phase = Phase::Failed;
    return false;
  }
  if (taken < announced) {
    // curl would wait for the missing bytes until the time-out; the request is given up at once.
    phase = Phase::Failed;
    if (attached) curl_multi_remove_handle(conn->multi, easy);
    attached = false;
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  bodyEnded = true;
  Resume();
  if (!Drive(settings.receiveTimeoutMs, [this] { return headDone; })) {
    phase = Phase::Failed;
    return false;
  }
  phase = Phase::Receiving;
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpRequestObject::Read(void* buffer, uint32_t length, uint32_t* read) {
  if (read) *read = 0;
  if (phase != Phase::Receiving) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  for (;;) {
    const size_t available = received.size() - receivedPos;
    if (available > 0) {
      const size_t n = std::min<size_t>(available, length);
      std::memcpy(buffer, received.data() + receivedPos, n);
      receivedPos += n;
      if (receivedPos == received.size()) {
        received.clear();
        receivedPos = 0;
      }
      if (read) *read = static_cast<uint32_t>(n);
      SetLastError(kErrorSuccess);
      return true;
    }
    if (length == 0 || (done && result == CURLE_OK)) {
      SetLastError(kErrorSuccess);
      return true;  // the end of the body, and again on every later call
    }
    if (done) {
      SetLastError(FailureError());
      return false;
    }
    Resume();
    if (!Drive(settings.receiveTimeoutMs, [this] { return received.size() > receivedPos; }) &&
        !done)
      return false;
  }
}

const std::string* HttpRequestObject::FindHeader(std::string_view name,
                                                 uint32_t occurrence) const {
  for (const std::string& line : responseLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!EqualsNoCase(Trim(std::string_view(line).substr(0, colon)), name)) continue;
    if (occurrence-- == 0) return &line;
  }
  return nullptr;
}

bool HttpRequestObject::Query(uint32_t infoLevel, void* buffer, uint32_t* length,
                              uint32_t* index) {
  if (!length) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (phase != Phase::Receiving) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  const uint32_t what = infoLevel & 0xFFFF;
  const bool asNumber = (infoLevel & kQueryFlagNumber) != 0;
  const uint32_t occurrence = index ? *index : 0;
  std::string value;
  auto headerValue = [&](std::string_view name) {
    const std::string* line = FindHeader(name, occurrence);
    if (!line) return false;
    value = std::string(Trim(std::string_view(*line).substr(line->find(':') + 1)));
    return true;
  };
  switch (what) {
    case kQueryStatusCode: value = std::to_string(status); break;
    case kQueryStatusText: value = statusText; break;
    case kQueryRawHeadersCrlf:
      value = statusLine + "\r\n";
      for (const std::string& line : responseLines) value += line + "\r\n";
      value += "\r\n";
      break;
    case kQueryContentLength:
      if (!headerValue("Content-Length")) {
        SetLastError(kErrorHeaderNotFound);
        return false;
      }
      break;
    case kQueryCustom: {
      if (!buffer || *length == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
      }
      const char* text = static_cast<const char*>(buffer);
      const std::string name(text, strnlen(text, *length));
      if (!headerValue(name)) {
        SetLastError(kErrorHeaderNotFound);
        return false;
      }
      break;
    }
    default: SetLastError(kErrorInvalidParameter); return false;
  }
  if (asNumber) {
    if (value.empty() || value.size() > 10 ||
        !std::all_of(value.begin(), value.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoull(value) > 0xFFFFFFFFull) {
      SetLastError(kErrorInvalidServerResponse);
      return false;
    }
    if (!buffer || *length < sizeof(uint32_t)) {
      *length = sizeof(uint32_t);
      SetLastError(kErrorInsufficientBuffer);
      return false;
    }
    const uint32_t number = static_cast<uint32_t>(std::stoull(value));
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof number;
  } else {
    const uint32_t need = static_cast<uint32_t>(value.size() + 1);
    if (!buffer || *length < need) {
      *length = need;
      SetLastError(kErrorInsufficientBuffer);
      return false;
    }
    std::memcpy(buffer, value.c_str(), need);
    *length = need - 1;
  }
  if (index) ++*index;
  SetLastError(kErrorSuccess);
  return true;
}

HttpRequestObject* LookupRequest(Handle request) {
  return static_cast<HttpRequestObject*>(Lookup(request, HandleKind::HttpRequest));
}

}  // namespace

std::unique_ptr<HandleObject> MakeHttpConnection(HandleObject* session, const char* server,
                                                 uint16_t port, const char* user,
                                                 const char* password, uint32_t /*flags*/) {
  auto conn = std::make_unique<HttpConnectionObject>(session, server, port ? port : 80,
                                                     user ? user : "", password ? password : "");
  conn->multi = curl_multi_init();
  if (!conn->multi) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  return conn;
}

Handle HttpOpenRequest(Handle connection, const char* verb, const char* objectName,
                       const char* /*version*/, const char* referrer,
                       const char* const* acceptTypes, uint32_t flags,
                       uintptr_t /*context*/) {
  auto* conn = static_cast<HttpConnectionObject*>(Lookup(connection, HandleKind::HttpConnection));
  if (!conn) return nullptr;
  const std::string method = verb && *verb ? verb : "GET";
  // curl writes the referrer into a header line as it is.
  if (method.find_first_of(" \t\r\n") != std::string::npos ||
      (referrer && HasLineBreak(referrer))) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  auto request = std::make_unique<HttpRequestObject>(
      conn, method, objectName && *objectName ? objectName : "/", referrer ? referrer : "",
      (flags & kFlagSecure) != 0);
  // The accept types go out as the first header line, as the caller named them.
  std::string accept;
  for (const char* const* type = acceptTypes; type && *type; ++type) {
    if (HasLineBreak(*type)) {
      SetLastError(kErrorInvalidParameter);
      return nullptr;
    }
    if (!accept.empty()) accept += ", ";
    accept += *type;
  }
  if (!accept.empty()) request->requestLines.push_back("Accept: " + accept);
  SetLastError(kErrorSuccess);
  return Register(std::move(request));
}

bool HttpAddRequestHeaders(Handle request, const char* headers, uint32_t length,
                           uint32_t /*modifiers*/) {
  HttpRequestObject* r = LookupRequest(request);
  if (!r) return false;
  if (!headers) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (r->phase != HttpRequestObject::Phase::Opened) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  const std::string_view text(headers, length == 0xFFFFFFFFu ? std::strlen(headers) : length);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    // A lone CR or LF would let a value start a header line of its own.
    const size_t colon = line.find(':');
    if (HasLineBreak(line) || colon == std::string_view::npos ||
        Trim(line.substr(0, colon)).empty()) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    lines.emplace_back(line);
  }
  r->requestLines.insert(r->requestLines.end(), lines.begin(), lines.end());
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpSendRequestEx(Handle request, uint32_t bodyLength) {
  HttpRequestObject* r = LookupRequest(request);
  return r && r->SendHead(bodyLength);
}

bool HttpEndRequest(Handle request) {
  HttpRequestObject* r = LookupRequest(request);
  return r && r->End();
}

bool HttpQueryInfo(Handle request, uint32_t infoLevel, void* buffer, uint32_t* length,
                   uint32_t* index) {
  HttpRequestObject* r = LookupRequest(request);
  return r && r->Query(infoLevel, buffer, length, index);
}

}  // namespace plat::inet
