// The internet service: sessions, connections and requests as handles (session -> connection ->
// request or data channel), with the blocking operations the HTTP and FTP code call and a
// per-thread last-error value in the internet service's numbering. Built on libcurl.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plat::inet {

// An opaque handle; null is "no handle". Handles are numbers issued once and never again, so a
// closed handle stays dead even after others are opened: calls on it fail with
// kErrorInvalidHandle. Closing a handle closes its children too.
using Handle = struct HandleId*;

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

// A connection of this process that could not be made: where ("http://127.0.0.1 port 8080") and
// the system's reason ("Connection refused"). serial counts the failures from 1.
struct ConnectFailure {
  uint64_t serial = 0;
  std::string where;
  std::string reason;
};
// The failures noted after serial `after`, oldest first; only the last few are kept. A container
// shows them beside the control's bare error texts.
std::vector<ConnectFailure> ConnectFailuresAfter(uint64_t after);
// Notes a failure; with PALUM_DEBUG set it is also written to standard error.
void NoteConnectFailure(const std::string& where, const std::string& reason);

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
// 0 when the machine can reach the network at all: some interface is up (loopback counts, so
// servers on this machine stay reachable); else kErrorCannotConnect.
uint32_t AttemptConnect(uint32_t reserved);
Handle Connect(Handle session, const char* server, uint16_t port, const char* user,
               const char* password, uint32_t service, uint32_t flags, uintptr_t context);
bool CloseHandle(Handle handle);

// A cancel request for every blocking call on this handle and the handles opened below it
// afterwards: waits look at it at least every 100 ms and fail with kErrorOperationCancelled once
// it is set. The flag must outlive the handles; null removes it.
bool SetCancelFlag(Handle handle, const std::atomic<bool>* flag);

// One deadline, msFromNow from the call, for every wait of the HTTP requests on this handle and
// those opened below it afterwards, however many calls a reply takes: a server that answers a
// byte at a time within each call's time-out still ends there, with kErrorTimeout.
bool SetDeadline(Handle handle, uint32_t msFromNow);

// Owns one handle and closes it when dropped or reset. Closing a parent closes its children too:
// a child's owner then holds a stale handle, which CloseHandle refuses harmlessly.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  Handle release() { return std::exchange(handle_, nullptr); }
  void reset(Handle handle = nullptr) {
    Handle old = std::exchange(handle_, handle);
    if (old) CloseHandle(old);
  }

 private:
  Handle handle_ = nullptr;
};

// Body of an HTTP request, or an FTP data channel. written/read may be fewer than asked.
bool WriteFile(Handle handle, const void* buffer, uint32_t length, uint32_t* written);
bool ReadFile(Handle handle, void* buffer, uint32_t length, uint32_t* read);
// Writes to a body or a data channel are gathered into larger sends; this sends what is held now
// (before a pause, so the network sees the writer's pace). False when the send failed.
bool FlushFile(Handle handle);

// The last FTP reply text of this thread. *length in: buffer size; out: text length (without
// terminator), or the size needed with kErrorInsufficientBuffer.
bool GetLastResponseInfo(uint32_t* error, char* buffer, uint32_t* length);


// ---- FTP ----------------------------------------------------------------------------------------
// One control connection per Connect carries every listing, transfer and command of a run. Each
// reply must be complete within the receive time-out (the whole greeting too), however the server
// spreads its bytes; a login's replies and the closing reply of a transfer that went well are
// given a longer limit, since servers delay them on purpose. Every wait gives way to the cancel
// flag. Paths and commands carrying CR or LF are refused
// (kErrorInvalidParameter) before anything is sent: they would smuggle extra commands.

constexpr uint32_t kErrorFtpTransferInProgress = 12110;  // a data handle is still open
constexpr uint32_t kErrorFtpDropped = 12111;             // the control connection was lost

constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;

// Access of FtpOpenFile.
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;

// Transfer types (FtpOpenFile, FtpCommand flags). ASCII turns local LF into CRLF on the wire and
// back.
constexpr uint32_t kTransferAscii = 1;
constexpr uint32_t kTransferBinary = 2;

struct FtpFindData {
  std::string name;
  uint32_t attributes = 0;   // kFileAttributeDirectory or kFileAttributeNormal
  uint64_t size = 0;
};

// Lists the connection's current directory, or the folder that pattern names before its last '/',
// keeping the names that match the rest of pattern ("*" and "?" wildcards; "*.*" and an empty
// pattern match every name). Returns a find handle with the first
// entry in *data, or null (kErrorNoMoreFiles when nothing matched). A listing larger than 8 MiB,
// or one naming a size past 2^64-1, fails with kErrorInvalidServerResponse.
Handle FtpFindFirstFile(Handle connection, const char* pattern, FtpFindData* data, uint32_t flags,
                        uintptr_t context);
// The next entry of a find handle; false with kErrorNoMoreFiles at the end.
bool FindNextFile(Handle find, FtpFindData* data);
// A remote file as a data handle: kGenericRead retrieves it, kGenericWrite stores it (replacing it).
// Closing the handle ends the transfer and waits for the server's closing reply.
Handle FtpOpenFile(Handle connection, const char* path, uint32_t access, uint32_t flags,
                   uintptr_t context);
// Sends a raw command. With expectResponse the command opens a data channel ("APPE name",
// "LIST", ...) returned in *data; without, it is a plain command ("REST 3000") that succeeds on a
// 1xx, 2xx or 3xx reply. The transfer type in flags is set on the server first either way. A 4xx or 5xx reply fails with kErrorExtended and the reply text.
bool FtpCommand(Handle connection, bool expectResponse, uint32_t flags, const char* command,
                uintptr_t context, Handle* data);
// Ends the transfer of a data handle before it is closed (the end of a stored file, or an early
// end of a retrieval) and waits for the server's closing reply. True only when the server
// confirmed the transfer: a store that the server failed to keep ("451 ...") is not taken for a
// complete one. The handle still needs CloseHandle.
bool FtpEndTransfer(Handle data);

// ---- HTTP ----
// Requests: open on a connection, add header lines, send the head announcing the body length,
// write the body in pieces (WriteFile), end, query the response head, read the body (ReadFile).
// The wire carries Host, the agent, the accept types given at open (as the first "Accept:" line),
// the header lines added in order, a Referer when one is given, and Content-Length when there is
// a body. An agent or referrer carrying CR or LF is
// refused (kErrorInvalidParameter), and so is a host name carrying "@" (kErrorNameNotResolved).

// Flags of HttpOpenRequest.
constexpr uint32_t kFlagSecure = 0x00800000;       // TLS (https)
constexpr uint32_t kFlagPragmaNoCache = 0x00000100;

// Modifier of HttpAddRequestHeaders: add the lines as given, repeated names included.
constexpr uint32_t kAddRequestHeaderAdd = 0x20000000;

// What HttpQueryInfo answers (low word) and in which form (high word).
constexpr uint32_t kQueryContentLength = 5;
constexpr uint32_t kQueryStatusCode = 19;
constexpr uint32_t kQueryStatusText = 20;
constexpr uint32_t kQueryRawHeadersCrlf = 22;       // status line and header lines, CRLF each
constexpr uint32_t kQueryCustom = 65535;            // the header named by the text in the buffer
constexpr uint32_t kQueryFlagNumber = 0x20000000;   // a 32-bit number instead of a text

// length: bytes of headers, or 0xFFFFFFFF for a terminated text. Lines are separated by CRLF; a
// line holding a lone CR or LF, or without a name, is refused (kErrorInvalidParameter).
Handle HttpOpenRequest(Handle connection, const char* verb, const char* objectName,
                       const char* version, const char* referrer, const char* const* acceptTypes,
                       uint32_t flags, uintptr_t context);
bool HttpAddRequestHeaders(Handle request, const char* headers, uint32_t length,
                           uint32_t modifiers);
// Connects and sends the request head; the body of bodyLength bytes follows through WriteFile.
bool HttpSendRequestEx(Handle request, uint64_t bodyLength);
// Fails at once when fewer bytes were written than announced; else waits for the response head.
bool HttpEndRequest(Handle request);
// A write that fails after the server has already answered (an early 413, then the server
// closes without reading the rest) leaves that answer readable: HttpQueryInfo and ReadFile then
// give its status, headers and the body bytes that arrived.
// Text answers: *length in is the buffer size; out, the text length without terminator, or the
// size needed with kErrorInsufficientBuffer. For kQueryCustom the buffer holds the header name
// on entry. index (optional) picks the occurrence and is advanced on success. A missing header
// fails with kErrorHeaderNotFound.
bool HttpQueryInfo(Handle request, uint32_t infoLevel, void* buffer, uint32_t* length,
                   uint32_t* index);

}  // namespace plat::inet
