// The checked calls of the internet service: argument checks first, then the call, and a failure
// thrown with the library's code and the service's last error.
#include "httpclient/http_tool.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/line_break.h"

namespace Dovik {
namespace inet = plat::inet;

// Connects with the HTTP service; the port is passed as given. A failure throws kHttpErrorConnect
// carrying the service's last error.
HINTERNET CHttpToolA::OpenConnection(HINTERNET hInternet, const char* szServerAddr,
                                     uint16_t port, const char* userName, const char* password) {
  if (!hInternet) ThrowException("CHttpToolA::OpenConnection: hInternet can not be NULL.");
  if (!szServerAddr) ThrowException("CHttpToolA::OpenConnection: szServerAddr can not be NULL.");
  if (!*szServerAddr)
    ThrowException("CHttpToolA::OpenConnection: szServerAddr can not be an empty string.");
  HINTERNET h = inet::Connect(hInternet, szServerAddr, port, userName, password,
                              inet::kServiceHttp, 0, 0);
  if (!h) ThrowException(kHttpErrorConnect, inet::GetLastError());
  return h;
}

HINTERNET CHttpToolA::OpenRequest(HINTERNET hConnection, const char* verb,
                                  const char* szObjectName, uint32_t flags,
                                  const char* referrer) {
  if (!hConnection) ThrowException("CHttpToolA::OpenRequest: hConnection can not be NULL.");
  if (!szObjectName) ThrowException("CHttpToolA::OpenRequest: szObjectName can not be NULL.");
  if (!*szObjectName)
    ThrowException("CHttpToolA::OpenRequest: szObjectName can not be an empty string.");
  // The accept-type list is null-terminated and offers every media type.
  const char* accept[] = {"*/*", nullptr};
  // Every request is opened as HTTP/1.1 with the given flags. A null verb is passed on to the
  // service as it is.
  HINTERNET h = inet::HttpOpenRequest(hConnection, verb, szObjectName, "HTTP/1.1", referrer,
                                      accept, flags, 0);
  if (!h) ThrowException(kHttpErrorOpenRequest, inet::GetLastError());
  return h;
}

// totalBytes is announced to the service as the length of the body; a failure throws
// kHttpErrorSendRequestEx.
void CHttpToolA::SendRequestEx(HINTERNET hRequest, uint64_t totalBytes) {
  if (!hRequest) ThrowException("CHttpToolA::SendRequestEx: hRequest can not be NULL.");
  if (!inet::HttpSendRequestEx(hRequest, totalBytes))
    ThrowException(kHttpErrorSendRequestEx, inet::GetLastError());
}

// Zero bytes are refused up front. A write may take only part of the data, so the loop writes the
// rest until all cbyBuff bytes are gone.
void CHttpToolA::InternetWriteFile(HINTERNET hRequest, const void* pbyBuff, uint32_t cbyBuff) {
  if (!hRequest) ThrowException("CHttpToolA::InternetWriteFile: hRequest can not be NULL.");
  if (!pbyBuff) ThrowException("CHttpToolA::InternetWriteFile: pbyBuff can not be NULL.");
  if (cbyBuff == 0) ThrowException("CHttpToolA::InternetWriteFile: cbyBuff can not be zero.");
  const auto* bytes = static_cast<const unsigned char*>(pbyBuff);
  uint32_t done = 0;
  while (done < cbyBuff) {
    uint32_t written = 0;
    if (!inet::WriteFile(hRequest, bytes + done, cbyBuff - done, &written))
      ThrowException(kHttpErrorWriteFile, inet::GetLastError());
    // A write that takes nothing would repeat forever.
    if (written == 0) ThrowException(kHttpErrorWriteFile, inet::kErrorConnectionAborted);
    // done never passes cbyBuff, because each write asks for at most the bytes that remain.
    done += written;
  }
}

// A failure throws kHttpErrorEndRequest with the service's last error.
void CHttpToolA::EndRequest(HINTERNET hRequest) {
  if (!hRequest) ThrowException("CHttpToolA::EndRequest: hRequest can not be NULL.");
  if (!inet::HttpEndRequest(hRequest)) ThrowException(kHttpErrorEndRequest, inet::GetLastError());
}

// The first query, with no buffer, only learns the length and is expected to fail with an
// insufficient-buffer error; any other error throws. The second query fills a buffer one byte
// larger, and the text is cut to the length that this second call reports.
std::string CHttpToolA::GetStatusText(HINTERNET hRequest) {
  if (!hRequest) ThrowException("CHttpToolA::GetStatusText: hRequest can not be NULL.");
  uint32_t length = 0;
  if (!inet::HttpQueryInfo(hRequest, inet::kQueryStatusText, nullptr, &length, nullptr) &&
      inet::GetLastError() != inet::kErrorInsufficientBuffer)
    ThrowException(kHttpErrorQueryInfo, inet::GetLastError());
  std::vector<char> buffer(length + 1);
  length = static_cast<uint32_t>(buffer.size());
  if (!inet::HttpQueryInfo(hRequest, inet::kQueryStatusText, buffer.data(), &length, nullptr))
    ThrowException(kHttpErrorQueryInfo, inet::GetLastError());
  return std::string(buffer.data(), length);
}

// For a custom query, the service reads the header name from the buffer and overwrites it with the
// value, so the name is copied in again before every attempt. If the value needs 40 bytes and the
// name is "X-A", the first try with 4 bytes fails, the buffer grows to 40, and the retry succeeds.
// On success, *index is left as the service updated it, so that repeated calls walk through the
// occurrences of the header.
std::optional<std::string> CHttpToolA::GetHeader(HINTERNET hRequest, const char* szName,
                                                 uint32_t* index) {
  if (!hRequest) ThrowException("CHttpToolA::GetHeader: hRequest can not be NULL.");
  if (!szName) ThrowException("CHttpToolA::GetHeader: szName can not be NULL.");
  uint32_t local = 0;
  uint32_t* at = index ? index : &local;
  const uint32_t before = *at;
  const size_t nameLength = std::strlen(szName);
  std::vector<char> buffer(nameLength + 1);
  for (;;) {
    std::memcpy(buffer.data(), szName, nameLength + 1);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (inet::HttpQueryInfo(hRequest, inet::kQueryCustom, buffer.data(), &length, at))
      return std::string(buffer.data(), length);
    const uint32_t error = inet::GetLastError();
    *at = before;
    if (error == inet::kErrorHeaderNotFound) return std::nullopt;
    // An insufficient-buffer report that asks for no more room than the buffer already has would
    // repeat forever, so it throws instead.
    if (error != inet::kErrorInsufficientBuffer || length <= buffer.size())
      ThrowException(kHttpErrorQueryInfo, error);
    // The buffer never shrinks below the name plus its terminator, so the name always fits for the
    // next attempt.
    buffer.assign(std::max<size_t>(length, nameLength + 1), '\0');
  }
}

void CHttpToolA::AddHeader(HINTERNET hRequest, const char* szName, const char* value) {
  if (!hRequest) ThrowException("CHttpToolA::AddHeader: hRequest can not be NULL.");
  if (!szName) ThrowException("CHttpToolA::AddHeader: szName can not be NULL.");
  // A line break inside a name or value would start a header line of the caller's choosing.
  if (plat::text::HasLineBreak(szName))
    ThrowException("CHttpToolA::AddHeader: szName can not contain CR or LF.");
  if (value && plat::text::HasLineBreak(value))
    ThrowException("CHttpToolA::AddHeader: value can not contain CR or LF.");
  // A null value gives the line "Name: \r\n". The header is added to the request rather than
  // replacing an existing one.
  const std::string line = std::string(szName) + ": " + (value ? value : "") + "\r\n";
  if (!inet::HttpAddRequestHeaders(hRequest, line.c_str(), static_cast<uint32_t>(line.size()),
                                   inet::kAddRequestHeaderAdd))
    ThrowException(kHttpErrorAddHeaders, inet::GetLastError());
}

// The proxy user name and password are passed as text; every other option must be exactly one
// 4-byte value. Anything else sets an invalid-parameter error, which is then thrown as
// kHttpErrorSetOption.
void CHttpToolA::SetOption(HINTERNET handle, uint32_t option, const void* buffer,
                           uint32_t length) {
  bool ok;
  if (option == inet::kOptionProxyUsername || option == inet::kOptionProxyPassword) {
    const char* text = static_cast<const char*>(buffer);
    // strnlen stops at length, so a text without a terminator within length bytes is cut there. A
    // null buffer sets the empty text.
    ok = inet::SetOptionText(handle, option,
                             text ? std::string(text, strnlen(text, length)).c_str() : "");
  } else if (buffer && length == sizeof(uint32_t)) {
    uint32_t value;
    std::memcpy(&value, buffer, sizeof value);
    ok = inet::SetOption(handle, option, value);
  } else {
    inet::SetLastError(inet::kErrorInvalidParameter);
    ok = false;
  }
  if (!ok) ThrowException(kHttpErrorSetOption, inet::GetLastError());
}

}  // namespace Dovik
