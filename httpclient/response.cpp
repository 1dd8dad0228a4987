// Reading a response through the internet service; headers are cached per name on first use.
#include "httpclient/response.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace Dovik {
namespace inet = plat::inet;

CHttpResponseT::CHttpResponseT(inet::UniqueHandle hSession, inet::UniqueHandle hConnection,
                               inet::UniqueHandle hRequest)
    : m_session(std::move(hSession)),
      m_connection(std::move(hConnection)),
      m_request(std::move(hRequest)) {}

// Members are destroyed in reverse order of declaration, so the request handle closes before the
// connection and the session, and the header cache goes last.
CHttpResponseT::~CHttpResponseT() = default;

uint32_t CHttpResponseT::GetStatus() {
  if (!m_request)
    CHttpToolA::ThrowException("CHttpResponseT::GetStatus: m_hRequest can not be NULL.");
  // A status of 0 means not yet queried, so the first call asks the service and later calls return
  // the cached number.
  if (m_status) return m_status;
  uint32_t value = 0, length = sizeof value;
  if (!inet::HttpQueryInfo(m_request.get(), inet::kQueryStatusCode | inet::kQueryFlagNumber, &value,
                           &length, nullptr))
    CHttpToolA::ThrowException(kHttpErrorQueryInfo, inet::GetLastError());
  m_status = value;
  return m_status;
}

const char* CHttpResponseT::GetStatusText() {
  if (!m_request)
    CHttpToolA::ThrowException("CHttpResponseT::GetStatusText: m_hRequest can not be NULL.");
  // The text is cached on first use, so the returned pointer stays valid while this response
  // lives.
  if (!m_statusText) m_statusText = CHttpToolA::GetStatusText(m_request.get());
  return m_statusText->c_str();
}

bool CHttpResponseT::GetContentLength(uint64_t& value) {
  if (!m_request)
    CHttpToolA::ThrowException("CHttpResponseT::GetContentLength: m_hRequest can not be NULL.");
  // As text: the number form has 32 bits, and a body may be longer.
  char text[32] = {};
  // The buffer is zeroed and its size passed in bytes, so the text comes back terminated. For
  // example, "1048576" becomes 1048576, and strtoull yields 0 for text with no leading digits.
  uint32_t length = sizeof text;
  if (inet::HttpQueryInfo(m_request.get(), inet::kQueryContentLength, text, &length, nullptr)) {
    value = std::strtoull(text, nullptr, 10);
    return true;
  }
  // Only a missing header gives a normal false; any other failure throws.
  if (inet::GetLastError() == inet::kErrorHeaderNotFound) return false;
  CHttpToolA::ThrowException(kHttpErrorQueryInfo, inet::GetLastError());
}

uint32_t CHttpResponseT::ReadContent(void* pbyBuff, uint32_t cbBuff) {
  if (!m_request)
    CHttpToolA::ThrowException("CHttpResponseT::ReadContent: m_hRequest can not be NULL.");
  if (!pbyBuff)
    CHttpToolA::ThrowException("CHttpResponseT::ReadContent: pbyBuff can not be NULL.");
  if (cbBuff == 0)
    CHttpToolA::ThrowException("CHttpResponseT::ReadContent: cbBuff can not be zero.");
  uint32_t read = 0;
  if (!inet::ReadFile(m_request.get(), pbyBuff, cbBuff, &read))
    CHttpToolA::ThrowException(kHttpErrorReadFile, inet::GetLastError());
  return read;
}

const char* CHttpResponseT::GetHeader(const char* szName, uint32_t index) {
  if (!szName) CHttpToolA::ThrowException("CHttpResponseT::GetHeader: szName can not be NULL.");
  // Headers load on the first request for a name. A name the response lacks adds nothing to the
  // cache, so it is queried again on every call.
  if (m_headers.Count(szName) == 0 && _LoadHeader(szName) == 0) return nullptr;
  return m_headers.Get(szName, index);
}

uint32_t CHttpResponseT::_LoadHeader(const char* szName) {
  if (!m_request)
    CHttpToolA::ThrowException("CHttpResponseT::_LoadHeader: m_hRequest can not be NULL.");
  if (!szName) CHttpToolA::ThrowException("CHttpResponseT::_LoadHeader: szName can not be NULL.");
  uint32_t loaded = 0;
  try {
    uint32_t index = 0;
    // The tool's GetHeader advances index to the next occurrence and returns nothing after the
    // last one, which ends the loop.
    while (std::optional<std::string> value = CHttpToolA::GetHeader(m_request.get(), szName, &index)) {
      m_headers.Add(szName, value->c_str());
      loaded = CheckedAdd(loaded, 1);
    }
  } catch (...) {
    // Values added before a failure are removed, because a partial entry would make GetHeader skip
    // the reload and return an incomplete list.
    m_headers.RemoveAll(szName);
    throw;
  }
  return loaded;
}

}  // namespace Dovik
