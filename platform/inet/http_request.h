// Inside the HTTP side of the internet service: the connection and request objects behind its
// handles, shared by the drive loop (http_drive.cpp), the curl options (http_options.cpp), the
// response head and its queries (http_headers.cpp) and the public calls (http.cpp).
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/handle_object.h"

namespace plat::inet::http_detail {

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Body bytes gathered before they are handed to curl (and curl's send buffer): small pieces would
// each cost a send. A pause under a ceiling flushes them sooner.
inline constexpr size_t kSendStage = 256 * 1024;
// curl's receive buffer: each read from the socket takes up to this much (curl's own default of
// 16 KiB costs a receive and a poll per 16 KiB of a download).
inline constexpr size_t kReceivePiece = 256 * 1024;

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
  bool Flush() override;
  bool Read(void* buffer, uint32_t length, uint32_t* read) override;

  bool SendHead(uint64_t bodyLength);
  bool End();
  bool Query(uint32_t infoLevel, void* buffer, uint32_t* length, uint32_t* index);

  // Runs the transfer until goal() holds (true), or it ends or the time-out passes (false, last
  // error set).
  bool Drive(uint32_t timeoutMs, const std::function<bool()>& goal);
  void Resume();
  // Whether a cancel flag of this request or of a handle above it is set.
  bool Cancelled() const;
  // The last error of a transfer that ended without reaching its goal.
  uint32_t FailureError() const;
  // A transfer that ended before a connection stood: where and why, for LastConnectFailure.
  void NoteConnectFailure() const;
  bool Configure(uint64_t bodyLength);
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
  char errorText[CURL_ERROR_SIZE] = {};  // curl's own words on a failure
};

}  // namespace plat::inet::http_detail
