// CHttpClientT: the request side of the library. It keeps the headers and form parameters of the
// next request and sends them as a URL-encoded or multipart POST in caller-driven steps, so that
// the caller can pump messages, show progress and stop between steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpclient/client_map.h"
#include "httpclient/http_tool.h"
#include "httpclient/post_stat.h"
#include "httpclient/response.h"
#include "support/read_ahead.h"

namespace Dovik {

// Request flags of the POST contexts (secure and pragma-no-cache are the internet service's).
constexpr uint32_t kPostFlagsUseCache = 0x00400E00;  // keep connection, resynchronize, ...
constexpr uint32_t kPostFlagsNoCache = 0x84400F00;   // the above, reload, no cache write, pragma

class CHttpClientT {
 public:
  static constexpr const char* kDefaultUserAgent = "Palum Client Class";
  static constexpr const char* kDefaultBoundary = "----PALUM-FB3B405B7EAE495aB0C0295C54D4E096-";
  // File bytes read at once; the steps hand them out in the sizes the caller asks for.
  static constexpr uint32_t kReadAheadSize = 256 * 1024;

  CHttpClientT();
  CHttpClientT(const CHttpClientT&) = delete;
  CHttpClientT& operator=(const CHttpClientT&) = delete;
  virtual ~CHttpClientT();

  void SetInternet(const char* userAgent, uint32_t accessType, const char* proxy,
                   const char* proxyBypass, uint32_t openFlags);
  bool SetUseUtf8(bool useUtf8);
  bool GetUseUtf8() const { return m_useUtf8; }
  // Header names and values carrying CR or LF are refused.
  void AddHeader(const char* szName, const char* szValue);
  void ClearHeader();
  void AddParam(const char* szName, const char* szValue, uint32_t flags = 0);
  void ClearParam();
  const CHttpClientMapT& Headers() const { return m_headers; }
  const CHttpClientMapT& Params() const { return m_params; }
  // The boundary written between multipart parts.
  const char* GetBoundary() const;

  HINTERNET OpenInternet();
  HINTERNET OpenConnection(HINTERNET hInternet, const char* url, const char* userName,
                           const char* password);
  void ApplyProxyAccount(HINTERNET hConnection);
  HINTERNET OpenRequest(HINTERNET hConnection, const char* verb, const char* url, uint32_t flags,
                        const char* referrer);
  void AddRequestHeader(HINTERNET hRequest);

  void StartPostContext(const char* url, bool useCache = true);
  void StartPostContext(HINTERNET hInternet, HINTERNET hConnection, const char* url,
                        uint32_t flags, const char* referrer, const char* userName,
                        const char* password);
  void StartUploadContext(const char* url, bool useCache = true);
  void StartUploadContext(HINTERNET hInternet, HINTERNET hConnection, const char* url,
                          uint32_t flags, const char* referrer, const char* userName,
                          const char* password);
  // One step of at most nDesired payload bytes; the response once the request is complete, or
  // once the server answered before taking the whole body (the stat then shows less posted).
  std::unique_ptr<CHttpResponseT> Proceed(uint32_t nDesired);
  void QueryPostStat(CHttpPostStatT& stat) const;
  // Sends what the request gathered for larger sends (before a pause under a ceiling).
  void FlushPost();
  // Whether a context was active; everything it opened is closed.
  bool CancelPostContext() noexcept;

  std::unique_ptr<CHttpResponseT> _ReleasePostResponse();

 private:
  // What a context owns; the members close in reverse order: request, connection, session.
  struct ReleasedHandles {
    plat::inet::UniqueHandle internet;    // null when the caller lent it
    plat::inet::UniqueHandle connection;  // null when the caller lent it
    plat::inet::UniqueHandle request;
  };

  ReleasedHandles _ReleasePostContext();
  // Whether the request failed after the server had already answered it.
  bool _HasEarlyAnswer() const;
  std::unique_ptr<CHttpResponseT> _ProceedPostContext(uint32_t nDesired);
  std::unique_ptr<CHttpResponseT> _ProceedUploadContext(uint32_t nDesired);
  void _WritePost(const void* data, uint32_t length, bool payload);
  void _WriteFraming(const std::string& text) {
    _WritePost(text.data(), static_cast<uint32_t>(text.size()), false);
  }
  // Opens what was not lent, the POST request with its headers, and sends the head.
  void _OpenPost(HINTERNET hInternet, HINTERNET hConnection, const char* url, uint32_t flags,
                 const char* referrer, const char* userName, const char* password,
                 const char* contentType, uint64_t bodyLength);
  void _ReleaseFiles() noexcept;

  std::string U8(const char* text) const;
  // A name or file name inside a part header: its quotes and line breaks percent-encoded, so a
  // file name can never end the quoted text or start a header line.
  std::string DispositionText(const char* text) const;
  std::string Boundary() const { return m_boundary ? *m_boundary : kDefaultBoundary; }

  bool m_strictFile = false;
  std::optional<std::string> m_boundary;
  std::optional<std::string> m_contentType;
  bool m_useUtf8 = false;
  uint32_t m_codePage = 0;
  CHttpClientMapT m_headers;
  CHttpClientMapT m_params;
  std::optional<std::string> m_userAgent;
  uint32_t m_accessType = 0;
  std::optional<std::string> m_proxy;
  std::optional<std::string> m_proxyBypass;
  uint32_t m_openFlags = 0;
  std::optional<std::string> m_proxyUserName;
  std::optional<std::string> m_proxyPassword;
  CHttpPostStatT m_snapshot;
  CHttpPostStatT m_stat;
  std::vector<FileHandle> m_files;
  std::vector<std::string> m_mimeTypes;
  std::vector<uint64_t> m_fileSizes;  // sizes announced in the Content-Length
  std::string m_value;
  // The session and connection in use, lent by the caller or owned below.
  HINTERNET m_hInternet = nullptr;
  HINTERNET m_hConnection = nullptr;
  plat::inet::UniqueHandle m_ownInternet;
  plat::inet::UniqueHandle m_ownConnection;
  plat::inet::UniqueHandle m_request;
  bool m_isForm = false;
  palum::ReadAhead m_readAhead{kReadAheadSize};
};

}  // namespace Dovik
