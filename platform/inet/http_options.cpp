// The curl options of an HTTP request: URL, time-outs, proxy, callbacks, verb and header lines.
#include <cstdlib>

#include "platform/inet/http_request.h"
#include "platform/text/line_break.h"

namespace plat::inet::http_detail {
namespace {

using text::HasLineBreak;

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

}  // namespace

bool HttpRequestObject::Configure(uint64_t bodyLength) {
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
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
  // As large as the stage of gathered body bytes, so that one read callback takes it whole.
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kSendStage));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kReceivePiece));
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

}  // namespace plat::inet::http_detail
