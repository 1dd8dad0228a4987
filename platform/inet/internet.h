// The internet service: sessions, connections and requests as handles (session -> connection ->
// request or data channel), with the blocking operations the HTTP and FTP code call and a
// per-thread last-error value in the internet service's numbering. Built on libcurl.
#pragma once

#include <cstdint>
#include <string>

namespace plat::inet {

// An opaque handle; null is "no handle". Closing a handle closes its children too, and a closed
// handle is never dereferenced again (calls on it fail with kErrorInvalidHandle).
using Handle = struct HandleObject*;

// Last-error values (the internet service's numbers, plus the few system ones it reports).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidHandle = 6;          // a handle that is not (or no longer) open
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;   // the size needed is returned with it
constexpr uint32_t kErrorTimeout = 12002;            // a blocking call ran past its time-out
constexpr uint32_t kErrorExtended = 12003;           // the server's reply text says why (FTP)
constexpr uint32_t kErrorInvalidUrl = 12005;
constexpr uint32_t kErrorNameNotResolved = 12007;
constexpr uint32_t kErrorInvalidOption = 12009;
constexpr uint32_t kErrorOperationCancelled = 12017;
constexpr uint32_t kErrorIncorrectHandleType = 12018;
constexpr uint32_t kErrorIncorrectHandleState = 12019;
constexpr uint32_t kErrorLoginFailure = 12015;
constexpr uint32_t kErrorCannotConnect = 12029;
constexpr uint32_t kErrorConnectionAborted = 12030;
constexpr uint32_t kErrorConnectionReset = 12031;
constexpr uint32_t kErrorSecureFailure = 12175;
constexpr uint32_t kErrorInvalidServerResponse = 12152;
constexpr uint32_t kErrorHeaderNotFound = 12150;
constexpr uint32_t kErrorNoMoreFiles = 18;           // end of a directory listing

uint32_t GetLastError();
void SetLastError(uint32_t error);

// The server's last reply text on this thread (FTP), kept for GetLastResponseInfo.
void SetLastResponseText(std::string text);

// Access types of Open.
constexpr uint32_t kOpenTypePreconfig = 0;   // proxy from the environment (http_proxy, ...)
constexpr uint32_t kOpenTypeDirect = 1;
constexpr uint32_t kOpenTypeProxy = 3;       // the proxy and bypass list given to Open

// Services of Connect.
constexpr uint32_t kServiceFtp = 1;
constexpr uint32_t kServiceHttp = 3;

// Connect flags.
constexpr uint32_t kFlagPassive = 0x08000000;   // FTP passive mode

// Options of SetOption (values in milliseconds).
constexpr uint32_t kOptionConnectTimeout = 2;
constexpr uint32_t kOptionReceiveTimeout = 6;
constexpr uint32_t kOptionSendTimeout = 5;
constexpr uint32_t kOptionProxyUsername = 43;   // text options (SetOptionText)
constexpr uint32_t kOptionProxyPassword = 44;

// Time-out used for a blocking call when none was set.
constexpr uint32_t kDefaultTimeoutMs = 30000;

Handle Open(const char* agent, uint32_t accessType, const char* proxy, const char* proxyBypass,
            uint32_t flags);
// Numeric options are inherited by handles opened below the one they are set on afterwards.
bool SetOption(Handle handle, uint32_t option, uint32_t value);
bool SetOptionText(Handle handle, uint32_t option, const char* value);
// 0 when the machine can reach the network at all.
uint32_t AttemptConnect(uint32_t reserved);
Handle Connect(Handle session, const char* server, uint16_t port, const char* user,
               const char* password, uint32_t service, uint32_t flags, uintptr_t context);
bool CloseHandle(Handle handle);

// Body of an HTTP request, or an FTP data channel. written/read may be fewer than asked.
bool WriteFile(Handle handle, const void* buffer, uint32_t length, uint32_t* written);
bool ReadFile(Handle handle, void* buffer, uint32_t length, uint32_t* read);

// The last FTP reply text of this thread. *length in: buffer size; out: text length (without
// terminator), or the size needed with kErrorInsufficientBuffer.
bool GetLastResponseInfo(uint32_t* error, char* buffer, uint32_t* length);

}  // namespace plat::inet
