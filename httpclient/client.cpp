// The POST contexts of CHttpClientT: the body length is computed before the head is sent, then
// each step writes framing and at most the requested payload, streaming files from disk.
#include "httpclient/client.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "httpclient/encoder.h"
#include "httpclient/url_analyzer.h"
#include "platform/text/line_break.h"

namespace Dovik {
namespace inet = plat::inet;

namespace {

// These counts must match the texts that _ProceedUploadContext writes, because their sum is sent
// as the body length. The file part adds 38 for kDisposition, 13 for "\"; filename=\"", 17 for
// "\"\r\nContent-Type: " and 4 for CRLF CRLF, giving 72; the value part adds 38 and 5, giving 43.
constexpr uint32_t kPartFramingBytes = 4;      // "--" before the boundary, CRLF after it
constexpr uint32_t kFileHeaderBytes = 72;      // the three header texts of a file part + CRLF CRLF
constexpr uint32_t kValueHeaderBytes = 43;     // the header text of another part + "\"" CRLF CRLF
constexpr uint32_t kPartEndBytes = 2;          // CRLF after the content
constexpr uint32_t kClosingBytes = 6;          // "--" B "--" CRLF
constexpr uint32_t kEmptyBodyBytes = 8;        // CRLF "--" B "--" CRLF

const char* const kDisposition = "Content-Disposition: form-data; name=\"";
const char* const kMultipartType = "multipart/form-data; boundary=";

// A length that does not fit 32 bits is reported as an overflow instead of being truncated.
uint32_t Len(const std::string& s) {
  if (s.size() > 0xFFFFFFFFu) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return static_cast<uint32_t>(s.size());
}

// Only a scheme exactly five characters long is compared, so a null URL or any other scheme gives
// port 80 and no secure flag.
bool IsHttpsScheme(const char* url, const CHttpUrlAnalyzerT& parts) {
  if (!url || parts.Scheme().length != 5) return false;
  return CHttpClientMapT::Compare(std::string(url + parts.Scheme().offset, 5), "https") == 0;
}

// A header name is a token: a ':' would end it early on the wire ("X-A: injected" becomes the
// header "X-A"), and blanks would be trimmed away or refused only when the request is sent.
bool IsHeaderName(std::string_view name) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           kTokenMarks.find(c) != std::string_view::npos;
  });
}

}  // namespace

// A boundary failure is swallowed, and both optionals are then left empty. GetBoundary then gives
// kDefaultBoundary, and StartUploadContext builds its content type from the default boundary.
CHttpClientT::CHttpClientT() {
  try {
    m_boundary = CHttpToolA::NewBoundary();
    if (m_boundary) m_contentType = kMultipartType + *m_boundary;
  } catch (...) {
    m_boundary.reset();
    m_contentType.reset();
  }
}

CHttpClientT::~CHttpClientT() { CancelPostContext(); }

const char* CHttpClientT::GetBoundary() const {
  return m_boundary ? m_boundary->c_str() : kDefaultBoundary;
}

// All three strings are copied before any member is assigned, so an allocation failure leaves
// every old setting in place, including the access type and flags. A null argument becomes an
// empty optional, which OpenInternet replaces with the default agent or a null proxy.
void CHttpClientT::SetInternet(const char* userAgent, uint32_t accessType, const char* proxy,
                               const char* proxyBypass, uint32_t openFlags) {
  auto copy = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
  try {
    auto agent = copy(userAgent);
    auto p = copy(proxy);
    auto bypass = copy(proxyBypass);
    m_userAgent = std::move(agent);
    m_proxy = std::move(p);
    m_proxyBypass = std::move(bypass);
  } catch (const std::bad_alloc&) {
    return;  // the old settings stay
  }
  m_accessType = accessType;
  m_openFlags = openFlags;
}

// The form's lengths were computed with the old mode when the context started, so changing it
// mid-post is refused. The previous mode is returned.
bool CHttpClientT::SetUseUtf8(bool useUtf8) {
  if (m_stat.IsActive())
    CHttpToolA::ThrowException(
        "CHttpClientT::SetUseUtf8: It is not allowed to call this method if the POST context is "
        "active.");
  const bool previous = m_useUtf8;
  m_useUtf8 = useUtf8;
  return previous;
}

// Headers are only stored here and are applied when _OpenPost opens a request, so this is allowed
// during a post and affects only later requests. CR and LF are tested before the token rule so
// that their case gets its own message.
void CHttpClientT::AddHeader(const char* szName, const char* szValue) {
  if (!szName) CHttpToolA::ThrowException("CHttpClientT::AddHeader: szName can not be NULL.");
  if (!*szName)
    CHttpToolA::ThrowException("CHttpClientT::AddHeader: szName can not be an empty string.");
  if (!szValue) CHttpToolA::ThrowException("CHttpClientT::AddHeader: szValue can not be NULL.");
  if (!*szValue)
    CHttpToolA::ThrowException("CHttpClientT::AddHeader: szValue can not be an empty string.");
  if (plat::text::HasLineBreak(szName))
    CHttpToolA::ThrowException("CHttpClientT::AddHeader: szName can not contain CR or LF.");
  if (!IsHeaderName(szName))
    CHttpToolA::ThrowException("CHttpClientT::AddHeader: szName is not a valid header name.");
  if (plat::text::HasLineBreak(szValue))
    CHttpToolA::ThrowException("CHttpClientT::AddHeader: szValue can not contain CR or LF.");
  m_headers.Add(szName, szValue);
}

void CHttpClientT::ClearHeader() { m_headers.RemoveAll(); }

// While a post is active, Proceed indexes m_params by the posted count against the lengths
// announced at the start, so the list must not change.
void CHttpClientT::AddParam(const char* szName, const char* szValue, uint32_t flags) {
  if (m_stat.IsActive())
    CHttpToolA::ThrowException(
        "CHttpClientT::AddParam: It is not allowed to call this method if the POST context is "
        "active.");
  m_params.Add(szName, szValue, flags);
}

void CHttpClientT::ClearParam() {
  if (m_stat.IsActive())
    CHttpToolA::ThrowException(
        "CHttpClientT::ClearParam: It is not allowed to call this method if the POST context is "
        "active.");
  m_params.RemoveAll();
}

HINTERNET CHttpClientT::OpenInternet() {
  HINTERNET h = inet::Open(m_userAgent ? m_userAgent->c_str() : kDefaultUserAgent, m_accessType,
                           m_proxy ? m_proxy->c_str() : nullptr,
                           m_proxyBypass ? m_proxyBypass->c_str() : nullptr, m_openFlags);
  if (!h) CHttpToolA::ThrowException(kHttpErrorOpen, inet::GetLastError());
  return h;
}

// The port comes from the URL's port digits when present, and otherwise is 443 for https and 80
// for anything else. For example, ":8080" gives 8080, while ":65536", ":123456" and ":8a" are all
// reported as kHttpErrorInvalidPort. The handle stays owned until ApplyProxyAccount succeeds, so a
// failure there closes it.
HINTERNET CHttpClientT::OpenConnection(HINTERNET hInternet, const char* url,
                                       const char* userName, const char* password) {
  if (!hInternet)
    CHttpToolA::ThrowException("CHttpClientT::OpenConnection: hInternet can not be NULL.");
  CHttpUrlAnalyzerT parts;
  parts.Analyze(url, m_codePage);
  uint16_t port = IsHttpsScheme(url, parts) ? 443 : 80;
  const auto portPart = parts.Port();
  if (portPart.length > 0) {
    const std::string digits(url + portPart.offset, portPart.length);
    uint32_t value = 0;
    // Allowing at most five digits keeps value at 99999 or less, so the accumulation cannot wrap.
    bool valid = digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') valid = false;
      else value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!valid || value > 65535) CHttpToolA::ThrowException(kHttpErrorInvalidPort);
    port = static_cast<uint16_t>(value);
  }
  const auto hostPart = parts.Host();
  if (hostPart.length == 0) CHttpToolA::ThrowException(kHttpErrorInvalidUrl);
  const std::string host(url + hostPart.offset, hostPart.length);
  inet::UniqueHandle h(
      CHttpToolA::OpenConnection(hInternet, host.c_str(), port, userName, password));
  ApplyProxyAccount(h.get());
  return h.release();
}

// The proxy account is set only when both the user name and the password are non-empty; otherwise
// the connection is left unchanged.
void CHttpClientT::ApplyProxyAccount(HINTERNET hConnection) {
  if (!hConnection)
    CHttpToolA::ThrowException("CHttpClientT::ApplyProxyAccount: hConnection can not be NULL.");
  if (!m_proxyUserName || m_proxyUserName->empty() || !m_proxyPassword ||
      m_proxyPassword->empty())
    return;
  CHttpToolA::SetOption(hConnection, inet::kOptionProxyUsername, m_proxyUserName->c_str(),
                        Len(*m_proxyUserName));
  CHttpToolA::SetOption(hConnection, inet::kOptionProxyPassword, m_proxyPassword->c_str(),
                        Len(*m_proxyPassword));
}

HINTERNET CHttpClientT::OpenRequest(HINTERNET hConnection, const char* verb, const char* url,
                                    uint32_t flags, const char* referrer) {
  if (!hConnection)
    CHttpToolA::ThrowException("CHttpClientT::OpenRequest: hConnection can not be NULL.");
  CHttpUrlAnalyzerT parts;
  parts.Analyze(url, m_codePage);
  if (IsHttpsScheme(url, parts)) flags |= inet::kFlagSecure;
  // From the path to the end (query and fragment included); without a path, "/" and the rest.
  const std::string rest = url ? std::string(url + parts.Path().offset) : std::string();
  const std::string object = parts.Path().length > 0 ? rest : "/" + rest;
  inet::UniqueHandle h(CHttpToolA::OpenRequest(hConnection, verb, object.c_str(), flags, referrer));
  if (flags & inet::kFlagPragmaNoCache)
    CHttpToolA::AddHeader(h.get(), "Cache-Control", "no-cache");
  return h.release();
}

void CHttpClientT::AddRequestHeader(HINTERNET hRequest) {
  if (!hRequest)
    CHttpToolA::ThrowException("CHttpClientT::AddRequestHeader: hRequest can not be NULL.");
  for (const auto& e : m_headers)
    CHttpToolA::AddHeader(hRequest, e.name.c_str(), e.value ? e.value->c_str() : nullptr);
}

// Null or empty text gives an empty string. Without UTF-8 the bytes pass through unchanged.
// Otherwise the buffer is sized one past the encoded length to leave room for a trailing null,
// which pop_back then removes.
std::string CHttpClientT::U8(const char* text) const {
  if (!text || !*text) return std::string();
  if (!m_useUtf8) return text;
  std::string out(CheckedAdd(CHttpEncoderA::Utf8EncodeLen(text, m_codePage), 1), '\0');
  CHttpEncoderA::Utf8Encode(out.data(), text, m_codePage);
  out.pop_back();
  return out;
}

// Quote, CR and LF are written as %22, %0D and %0A, so a name or path cannot close its quoted
// value or break the header line. For example, a"b becomes a%22b. The same function is used when
// lengths are computed and when heads are written, so the two agree.
std::string CHttpClientT::DispositionText(const char* text) const {
  std::string out;
  for (char c : U8(text)) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

// A session or connection is opened only when the caller passed none, and only those opened here
// are kept in the m_own members. The members are assigned only after SendRequestEx has accepted
// the announced length. Every byte written later has to add up to that length.
void CHttpClientT::_OpenPost(HINTERNET hInternet, HINTERNET hConnection, const char* url,
                             uint32_t flags, const char* referrer, const char* userName,
                             const char* password, const char* contentType,
                             uint64_t bodyLength) {
  // Declared in this order, a failure closes the request before its connection and session.
  inet::UniqueHandle ownInternet, ownConnection;
  if (!hInternet) {
    ownInternet.reset(OpenInternet());
    hInternet = ownInternet.get();
  }
  if (!hConnection) {
    ownConnection.reset(OpenConnection(hInternet, url, userName, password));
    hConnection = ownConnection.get();
  }
  inet::UniqueHandle request(OpenRequest(hConnection, "POST", url, flags, referrer));
  AddRequestHeader(request.get());
  CHttpToolA::AddHeader(request.get(), "Content-Type", contentType);
  CHttpToolA::SendRequestEx(request.get(), bodyLength);
  m_hInternet = hInternet;
  m_ownInternet = std::move(ownInternet);
  m_hConnection = hConnection;
  m_ownConnection = std::move(ownConnection);
  m_request = std::move(request);
}

void CHttpClientT::StartPostContext(const char* url, bool useCache) {
  StartPostContext(nullptr, nullptr, url, useCache ? kPostFlagsUseCache : kPostFlagsNoCache,
                   nullptr, nullptr, nullptr);
}

// Any running context is cancelled first. Each parameter adds "&", name, "=" and value (the 2
// covers "&" and "="), and one is subtracted for the missing leading "&". For example, unencoded
// a=1 and bb=22 give 4 + 6 - 1 = 9, the length of "a=1&bb=22". total counts only value bytes,
// which m_stat keeps apart from framing.
void CHttpClientT::StartPostContext(HINTERNET hInternet, HINTERNET hConnection, const char* url,
                                    uint32_t flags, const char* referrer, const char* userName,
                                    const char* password) {
  CancelPostContext();
  uint32_t body = 0, total = 0;
  for (const auto& e : m_params) {
    const uint32_t nameLength = (e.flags & PARAM_NOENCODE_NAME)
                                    ? Len(e.name)
                                    : CHttpEncoderA::UrlEncodeLenA(e.name.c_str(), m_useUtf8,
                                                                   m_codePage);
    uint32_t valueLength = 0;
    if (e.value) {
      valueLength = (e.flags & PARAM_NOENCODE_VALUE)
                        ? Len(*e.value)
                        : CHttpEncoderA::UrlEncodeLenA(e.value->c_str(), m_useUtf8, m_codePage);
    }
    body = CheckedAdd(body, CheckedAdd(CheckedAdd(2, nameLength), valueLength));
    total = CheckedAdd(total, valueLength);
  }
  if (m_params.Count() > 0) body = CheckedSub(body, 1);  // no "&" before the first

  _OpenPost(hInternet, hConnection, url, flags, referrer, userName, password,
            "application/x-www-form-urlencoded", body);
  // From here on the request is open, so any failure cancels the whole context and releases its
  // handles.
  try {
    m_stat.Start(body, total, m_params.Count(), 0);
    m_isForm = true;
    if (m_params.Count() > 0) {
      const auto& first = m_params.At(0);
      const uint32_t firstLength =
          !first.value ? 0
          : (first.flags & PARAM_NOENCODE_VALUE)
              ? Len(*first.value)
              : CHttpEncoderA::UrlEncodeLenA(first.value->c_str(), m_useUtf8, m_codePage);
      // m_snapshot shows the first parameter as current before anything is sent. m_stat itself
      // gets that entry only when Proceed writes the first name.
      m_snapshot = m_stat;
      m_snapshot.StartNewEntry(first.name.c_str(), firstLength, false, nullptr);
    }
  } catch (...) {
    CancelPostContext();
    throw;
  }
}

void CHttpClientT::StartUploadContext(const char* url, bool useCache) {
  StartUploadContext(nullptr, nullptr, url, useCache ? kPostFlagsUseCache : kPostFlagsNoCache,
                     nullptr, nullptr, nullptr);
}

// Every file is opened and measured up front, because the body length must be known before the
// head is sent. A path that cannot be opened counts as an empty part unless m_strictFile is set,
// in which case it is reported with the file system's last error.
void CHttpClientT::StartUploadContext(HINTERNET hInternet, HINTERNET hConnection,
                                      const char* url, uint32_t flags, const char* referrer,
                                      const char* userName, const char* password) {
  CancelPostContext();
  const std::string boundary = Boundary();
  const uint64_t b = Len(boundary);
  uint64_t body = 0, total = 0;
  uint32_t fileCount = 0;
  try {
    for (const auto& e : m_params)
      if (e.flags & PARAM_FILE) ++fileCount;
    // These three vectors are indexed by position among the file parameters only; fileIndex
    // advances only for files, in the same order in which PostedFileCount later counts them.
    m_files.assign(fileCount, kInvalidFileHandle);
    m_mimeTypes.assign(fileCount, std::string());
    m_fileSizes.assign(fileCount, 0);
    uint32_t fileIndex = 0;
    for (const auto& e : m_params) {
      const uint64_t nameLength = Len(DispositionText(e.name.c_str()));
      if (e.flags & PARAM_FILE) {
        const char* path = e.value ? e.value->c_str() : nullptr;
        uint64_t size = 0;
        if (path) {
          m_files[fileIndex] = CHttpToolA::OpenFile(path);
          if (m_files[fileIndex] != kInvalidFileHandle)
            size = CHttpToolA::GetFileSize(m_files[fileIndex], path);
          else if (m_strictFile)
            CHttpToolA::ThrowException(kHttpErrorLocalOpen,
                                       static_cast<uint32_t>(plat::files::LastError()), path);
        }
        m_fileSizes[fileIndex] = size;
        m_mimeTypes[fileIndex] = CHttpToolA::GetMimeType(m_files[fileIndex], m_codePage);
        uint64_t part = CheckedAdd(b, uint64_t{kPartFramingBytes});
        part = CheckedAdd(part, uint64_t{kFileHeaderBytes});
        part = CheckedAdd(part, nameLength);
        part = CheckedAdd(part, uint64_t{Len(DispositionText(path))});
        part = CheckedAdd(part, uint64_t{Len(m_mimeTypes[fileIndex])});
        part = CheckedAdd(part, size);
        part = CheckedAdd(part, uint64_t{kPartEndBytes});
        body = CheckedAdd(body, part);
        total = CheckedAdd(total, size);
        ++fileIndex;
      } else {
        const uint64_t valueLength = Len(U8(e.value ? e.value->c_str() : nullptr));
        uint64_t part = CheckedAdd(b, uint64_t{kPartFramingBytes});
        part = CheckedAdd(part, uint64_t{kValueHeaderBytes});
        part = CheckedAdd(part, nameLength);
        part = CheckedAdd(part, valueLength);
        part = CheckedAdd(part, uint64_t{kPartEndBytes});
        body = CheckedAdd(body, part);
        total = CheckedAdd(total, valueLength);
      }
    }
    // For example, with a 10-character boundary and one value part a=bc, the part is 10 + 4 + 43 +
    // 1 + 2 + 2 = 62 and the closing adds 16, giving 78. With no parameters, the body is the 8 + b
    // bytes of the empty-body delimiter.
    body = m_params.Count() > 0 ? CheckedAdd(body, CheckedAdd(b, uint64_t{kClosingBytes}))
                                : CheckedAdd(b, uint64_t{kEmptyBodyBytes});
    const std::string contentType =
        m_contentType ? *m_contentType : kMultipartType + std::string(kDefaultBoundary);
    _OpenPost(hInternet, hConnection, url, flags, referrer, userName, password,
              contentType.c_str(), body);
  } catch (...) {
    _ReleaseFiles();
    throw;
  }
  try {
    m_stat.Start(body, total, m_params.Count(), fileCount);
    m_isForm = false;
    if (m_params.Count() > 0) {
      const auto& first = m_params.At(0);
      const bool isFile = (first.flags & PARAM_FILE) != 0;
      // A first parameter that is a file is file index 0.
      const uint64_t size = isFile ? m_fileSizes[0]
                                   : Len(U8(first.value ? first.value->c_str() : nullptr));
      m_snapshot = m_stat;
      m_snapshot.StartNewEntry(first.name.c_str(), size, isFile,
                               isFile && first.value ? first.value->c_str() : nullptr);
    }
  } catch (...) {
    CancelPostContext();
    throw;
  }
}

// Each call does one step and returns null until the whole body has been written, then returns the
// response. After any other failure the context is cancelled and the error rethrown.
std::unique_ptr<CHttpResponseT> CHttpClientT::Proceed(uint32_t nDesired) {
  if (!m_stat.IsActive()) CHttpToolA::ThrowException(kHttpErrorPostNotStarted);
  try {
    return m_isForm ? _ProceedPostContext(nDesired) : _ProceedUploadContext(nDesired);
  } catch (const httpclientexceptionA&) {
    // A server that refused the body before taking it all (an early 413) has said why: its
    // answer is the response, not the failed write.
    if (_HasEarlyAnswer()) return _ReleasePostResponse();
    CancelPostContext();
    throw;
  } catch (...) {
    CancelPostContext();
    throw;
  }
}

// True when the request already holds a numeric status code, meaning the server has answered.
bool CHttpClientT::_HasEarlyAnswer() const {
  if (!m_request) return false;
  uint32_t status = 0;
  uint32_t length = sizeof status;
  return inet::HttpQueryInfo(m_request.get(), inet::kQueryStatusCode | inet::kQueryFlagNumber,
                             &status, &length, nullptr);
}

// Payload bytes go to the per-parameter posted count, while other bytes go only to the actual
// count. Each count is tested before the write and added only after it succeeds, so a write that
// would exceed the announced length is refused before anything is sent. Null data or a zero length
// does nothing.
void CHttpClientT::_WritePost(const void* data, uint32_t length, bool payload) {
  if (!m_request)
    CHttpToolA::ThrowException("CHttpClientT::_WritePost: m_hRequest can not be NULL.");
  if (!data || length == 0) return;
  if (payload) {
    m_stat._TestAddPostedBytes(length);
    CHttpToolA::InternetWriteFile(m_request.get(), data, length);
    m_stat.AddPostedBytes(length);
  } else {
    m_stat._TestAddActualPostedBytes(length);
    CHttpToolA::InternetWriteFile(m_request.get(), data, length);
    m_stat.AddActualPostedBytes(length);
  }
}

// When the current parameter is done, a call either ends the request (every parameter posted) or
// writes "&name=" and prepares the next encoded value in m_value. Otherwise it writes up to
// nDesired bytes of m_value. For example, with nDesired 4, the value "hello" takes two calls:
// "hell", then "o".
std::unique_ptr<CHttpResponseT> CHttpClientT::_ProceedPostContext(uint32_t nDesired) {
  if (!m_hInternet)
    CHttpToolA::ThrowException("CHttpClientT::_ProceedPostContext: m_hInternet can not be NULL.");
  if (!m_hConnection)
    CHttpToolA::ThrowException(
        "CHttpClientT::_ProceedPostContext: m_hConnection can not be NULL.");
  if (!m_request)
    CHttpToolA::ThrowException("CHttpClientT::_ProceedPostContext: m_hRequest can not be NULL.");
  if (nDesired == 0)
    CHttpToolA::ThrowException("CHttpClientT::_ProceedPostContext: nDesired can not be zero.");

  if (m_stat.CurrParamIsComplete()) {
    if (m_stat.PostedCount() == m_stat.TotalCount()) {
      CHttpToolA::EndRequest(m_request.get());
      return _ReleasePostResponse();
    }
    const auto& e = m_params.At(m_stat.PostedCount());
    // This "&" is the one the start leaves out for the first parameter.
    if (m_stat.PostedCount() > 0) _WriteFraming("&");
    if (e.flags & PARAM_NOENCODE_NAME) {
      _WriteFraming(e.name);
    } else {
      std::string name(
          CheckedAdd(CHttpEncoderA::UrlEncodeLenA(e.name.c_str(), m_useUtf8, m_codePage), 1),
          '\0');
      CHttpEncoderA::UrlEncodeA(name.data(), e.name.c_str(), m_useUtf8, m_codePage);
      name.pop_back();
      _WriteFraming(name);
    }
    _WriteFraming("=");
    m_value.clear();
    if (e.value) {
      if (e.flags & PARAM_NOENCODE_VALUE) {
        m_value = *e.value;
      } else {
        m_value.assign(
            CheckedAdd(CHttpEncoderA::UrlEncodeLenA(e.value->c_str(), m_useUtf8, m_codePage), 1),
            '\0');
        CHttpEncoderA::UrlEncodeA(m_value.data(), e.value->c_str(), m_useUtf8, m_codePage);
        m_value.pop_back();
      }
    }
    // The entry's length is the encoded length, the same figure StartPostContext added to the
    // body.
    m_stat.StartNewEntry(e.name.c_str(), Len(m_value), false, nullptr);
    return nullptr;
  }
  // A form's texts are in memory: their lengths fit 32 bits.
  const uint32_t n =
      static_cast<uint32_t>(std::min<uint64_t>(nDesired, m_stat.CurrParamRemainByte()));
  _WritePost(m_value.data() + m_stat.CurrParamPostedByte(), n, true);
  return nullptr;
}

// The checks go in this order: all bytes written ends the request and gives the response; no
// parameters writes the empty-body delimiter; a finished part writes either the closing delimiter
// or the next part's head; otherwise payload is written, followed by a CRLF once the part is done.
std::unique_ptr<CHttpResponseT> CHttpClientT::_ProceedUploadContext(uint32_t nDesired) {
  if (!m_hInternet)
    CHttpToolA::ThrowException(
        "CHttpClientT::_ProceedUploadContext: m_hInternet can not be NULL.");
  if (!m_hConnection)
    CHttpToolA::ThrowException(
        "CHttpClientT::_ProceedUploadContext: m_hConnection can not be NULL.");
  if (!m_request)
    CHttpToolA::ThrowException("CHttpClientT::_ProceedUploadContext: m_hRequest can not be NULL.");
  if (nDesired == 0)
    CHttpToolA::ThrowException("CHttpClientT::_ProceedUploadContext: nDesired can not be zero.");

  const std::string boundary = Boundary();
  if (m_stat.IsActualComplete()) {
    CHttpToolA::EndRequest(m_request.get());
    return _ReleasePostResponse();
  }
  if (m_params.Count() == 0) {
    _WriteFraming("\r\n--" + boundary + "--\r\n");
    return nullptr;
  }
  if (m_stat.CurrParamIsComplete()) {
    if (m_stat.PostedCount() == m_stat.TotalCount()) {
      _WriteFraming("--" + boundary + "--\r\n");
      return nullptr;
    }
    const auto& e = m_params.At(m_stat.PostedCount());
    const bool isFile = (e.flags & PARAM_FILE) != 0;
    const char* path = isFile && e.value ? e.value->c_str() : nullptr;
    std::string head = "--" + boundary + "\r\n" + kDisposition + DispositionText(e.name.c_str());
    uint64_t size;
    if (isFile) {
      const uint32_t fileIndex = m_stat.PostedFileCount();
      size = m_fileSizes.at(fileIndex);
      // The body length was announced with the size taken at the start: a file that has shrunk
      // since then cannot fill its part.
      const FileHandle file = m_files[fileIndex];
      // A file that cannot be opened keeps its invalid handle and size 0, so it is not checked
      // here.
      if (file != kInvalidFileHandle && CHttpToolA::GetFileSize(file, path) < size)
        CHttpToolA::ThrowException(kHttpErrorFileShortRead);
      head += "\"; filename=\"" + DispositionText(path) + "\"\r\nContent-Type: " +
              m_mimeTypes[fileIndex] + "\r\n\r\n";
    } else {
      m_value = U8(e.value ? e.value->c_str() : nullptr);
      size = Len(m_value);
      head += "\"\r\n\r\n";
    }
    _WriteFraming(head);
    m_stat.StartNewEntry(e.name.c_str(), size, isFile, path);
    // An empty part gets no payload step, so its ending CRLF is written together with its head.
    if (size == 0) _WriteFraming("\r\n");
    return nullptr;
  }

  const uint32_t n =
      static_cast<uint32_t>(std::min<uint64_t>(nDesired, m_stat.CurrParamRemainByte()));
  // After StartNewEntry, the entry being sent is at PostedCount() - 1 and its file at
  // PostedFileCount() - 1.
  if (m_params.At(m_stat.PostedCount() - 1).flags & PARAM_FILE) {
    const FileHandle file = m_files.at(m_stat.PostedFileCount() - 1);
    if (file == kInvalidFileHandle) CHttpToolA::ThrowException(kHttpErrorFileShortRead);
    // Never read past the end of the part: what is buffered was all announced.
    const palum::ReadAhead::Reader read = [file](void* into, size_t length) {
      return static_cast<int64_t>(
          CHttpToolA::ReadFile(file, into, static_cast<uint32_t>(length)));
    };
    uint32_t done = 0;
    while (done < n) {
      // Bytes of the part that are neither sent nor already buffered; this is the limit ReadAhead
      // may read up to.
      const uint64_t unread = m_stat.CurrParamRemainByte() - m_readAhead.Buffered();
      const palum::ReadAhead::Piece piece = m_readAhead.Next(n - done, unread, read);
      // A read that gives nothing before the part is full means the file ended early.
      if (piece.size <= 0) CHttpToolA::ThrowException(kHttpErrorFileShortRead);
      _WritePost(piece.data, static_cast<uint32_t>(piece.size), true);
      done += static_cast<uint32_t>(piece.size);
    }
  } else {
    _WritePost(m_value.data() + m_stat.CurrParamPostedByte(), n, true);
  }
  if (m_stat.CurrParamRemainByte() == 0) _WriteFraming("\r\n");
  return nullptr;
}

void CHttpClientT::FlushPost() {
  // A failed send shows at the next step's write.
  if (m_request) inet::FlushFile(m_request.get());
}

// The live stat is used once anything has been posted, when no post is active, or when the post
// has no parameters.
void CHttpClientT::QueryPostStat(CHttpPostStatT& stat) const {
  // Right after the start nothing has been sent, yet a progress display should already show
  // the first parameter as current.
  if (!m_stat.active_ || m_stat.totalCount_ == 0 || m_stat.postedCount_ > 0) stat = m_stat;
  else stat = m_snapshot;
}

// All three vectors are cleared together so their indices stay aligned for the next upload.
void CHttpClientT::_ReleaseFiles() noexcept {
  for (FileHandle f : m_files) CHttpToolA::CloseFile(f);
  m_files.clear();
  m_mimeTypes.clear();
  m_fileSizes.clear();
}

// Owned handles are moved out to the caller, while handles passed in by the caller are only
// forgotten, never closed here. Resetting m_stat makes IsActive false, and a second call is
// refused.
CHttpClientT::ReleasedHandles CHttpClientT::_ReleasePostContext() {
  if (!m_stat.IsActive())
    CHttpToolA::ThrowException(
        "CHttpClientT::_ReleasePostResponse: The post context is not active.");
  ReleasedHandles h;
  h.internet = std::move(m_ownInternet);
  h.connection = std::move(m_ownConnection);
  h.request = std::move(m_request);
  m_hInternet = m_hConnection = nullptr;
  _ReleaseFiles();
  m_value.clear();
  m_value.shrink_to_fit();
  m_readAhead.Clear();
  m_stat.Reset();
  m_snapshot.Reset();
  return h;
}

// If the allocation fails, h still owns the handles and closes them on unwind, and the failure is
// reported as the library's out-of-memory error.
std::unique_ptr<CHttpResponseT> CHttpClientT::_ReleasePostResponse() {
  ReleasedHandles h = _ReleasePostContext();
  try {
    return std::make_unique<CHttpResponseT>(std::move(h.internet), std::move(h.connection),
                                            std::move(h.request));
  } catch (const std::bad_alloc&) {
    CHttpToolA::ThrowException(kHttpErrorOutOfMemory);
  }
}

// Returns false when no post is active. Errors from the release are swallowed so the destructor
// and the error paths can call this freely.
bool CHttpClientT::CancelPostContext() noexcept {
  if (!m_stat.IsActive()) return false;
  try {
    // Dropped at once: the request first, then what it ran on.
    ReleasedHandles h = _ReleasePostContext();
  } catch (...) {
  }
  return true;
}

}  // namespace Dovik
