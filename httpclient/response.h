// CHttpResponseT: the response of a finished request. It owns the request's handles and reads the
// status, headers and body; texts it returns stay valid until it is deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "httpclient/client_map.h"
#include "httpclient/http_tool.h"

namespace Dovik {

class CHttpResponseT {
 public:
  // Takes the handles over; hSession and hConnection are null when the caller lent them to the
  // request.
  CHttpResponseT(plat::inet::UniqueHandle hSession, plat::inet::UniqueHandle hConnection,
                 plat::inet::UniqueHandle hRequest);
  CHttpResponseT(const CHttpResponseT&) = delete;
  CHttpResponseT& operator=(const CHttpResponseT&) = delete;
  virtual ~CHttpResponseT();

  uint32_t GetStatus();
  const char* GetStatusText();
  // False when the response has no Content-Length (value untouched).
  bool GetContentLength(uint64_t& value);
  // Bytes read; 0 once the body has ended, and again on every later call.
  uint32_t ReadContent(void* pbyBuff, uint32_t cbBuff);
  // The index-th value of the header, or null.
  const char* GetHeader(const char* szName, uint32_t index = 0);
  uint32_t _LoadHeader(const char* szName);

 private:
  CHttpClientMapT m_headers;
  // Declared in this order, the request closes first.
  plat::inet::UniqueHandle m_session;
  plat::inet::UniqueHandle m_connection;
  plat::inet::UniqueHandle m_request;
  uint32_t m_status = 0;
  std::optional<std::string> m_statusText;
};

}  // namespace Dovik
