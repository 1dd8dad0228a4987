// The HTTP side of the internet service: the public calls on connections and requests. The
// request object and its steps are in http_request.h and the http_*.cpp files.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/http_request.h"
#include "platform/text/line_break.h"

namespace plat::inet {
namespace {

using http_detail::HttpConnectionObject;
using http_detail::HttpRequestObject;
using http_detail::Trim;
using text::HasLineBreak;

HttpRequestObject* LookupRequest(Handle request) {
  // The kind check is what allows the static_cast; a handle of another kind gives null with
  // kErrorIncorrectHandleType set.
  return static_cast<HttpRequestObject*>(Lookup(request, HandleKind::HttpRequest));
}

}  // namespace

std::unique_ptr<HandleObject> MakeHttpConnection(HandleObject* session, const char* server,
                                                 uint16_t port, const char* user,
                                                 const char* password, uint32_t /*flags*/) {
  // Port 0 selects 80, and null user or password become empty strings; flags play no part here.
  auto conn = std::make_unique<HttpConnectionObject>(session, server, port ? port : 80,
                                                     user ? user : "", password ? password : "");
  // Each connection gets its own curl multi handle; if it cannot be made, the unique_ptr frees
  // conn on return.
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
  // A null or empty verb becomes "GET".
  const std::string method = verb && *verb ? verb : "GET";
  // curl writes the referrer into a header line as it is.
  if (method.find_first_of(" \t\r\n") != std::string::npos ||
      (referrer && HasLineBreak(referrer))) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // An empty or null object name becomes "/"; the request is https only when kFlagSecure is set.
  auto request = std::make_unique<HttpRequestObject>(
      conn, method, objectName && *objectName ? objectName : "/", referrer ? referrer : "",
      (flags & kFlagSecure) != 0);
  // The accept types go out as the first header line, as the caller named them.
  std::string accept;
  for (const char* const* type = acceptTypes; type && *type; ++type) {
    if (HasLineBreak(*type)) {
      SetLastError(kErrorInvalidParameter);
      // Returning here destroys the unregistered request, so no handle is issued.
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
  // Headers can only be added before HttpSendRequestEx moves the request out of Opened.
  if (r->phase != HttpRequestObject::Phase::Opened) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  // A length of 0xFFFFFFFF means headers is NUL-terminated; any other value is a byte count, and 0
  // adds nothing and succeeds.
  const std::string_view text(headers, length == 0xFFFFFFFFu ? std::strlen(headers) : length);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // The last line may lack a CRLF. Setting start to end + 2 can then pass the end of the text,
    // which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 2;
    // Empty lines are skipped, so "X-A: 1\r\n\r\n" adds just one line.
    if (line.empty()) continue;
    // A lone CR or LF would let a value start a header line of its own.
    const size_t colon = line.find(':');
    // Each line needs a colon with a non-blank name before it; "Bad" or ": v" fails.
    if (HasLineBreak(line) || colon == std::string_view::npos ||
        Trim(line.substr(0, colon)).empty()) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    lines.emplace_back(line);
  }
  // Lines are gathered first and appended together, so one bad line means none of the call's lines
  // are added.
  r->requestLines.insert(r->requestLines.end(), lines.begin(), lines.end());
  SetLastError(kErrorSuccess);
  return true;
}

bool HttpSendRequestEx(Handle request, uint64_t bodyLength) {
  HttpRequestObject* r = LookupRequest(request);
  // A bad handle gives false with the error already set by the lookup; otherwise SendHead sets the
  // outcome.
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
