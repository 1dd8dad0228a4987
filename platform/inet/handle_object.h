// Inside the internet service: the objects behind handles. Each protocol file (http.cpp, ftp.cpp)
// derives its connection and request / data-channel objects from HandleObject.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/inet/internet.h"

namespace plat::inet {

enum class HandleKind { Session, FtpConnection, HttpConnection, HttpRequest, FtpFind, FtpFile };

// Time-outs and proxy settings a handle hands down to those opened below it.
struct HandleSettings {
  uint32_t connectTimeoutMs = kDefaultTimeoutMs;
  uint32_t receiveTimeoutMs = kDefaultTimeoutMs;
  uint32_t sendTimeoutMs = kDefaultTimeoutMs;
  uint32_t accessType = kOpenTypePreconfig;
  std::string agent;
  std::string proxy;        // explicit proxy (kOpenTypeProxy)
  std::string proxyBypass;  // explicit bypass list
  std::string proxyUser;
  std::string proxyPassword;
  const std::atomic<bool>* cancel = nullptr;  // set by SetCancelFlag, inherited
  // Set by SetDeadline, inherited: the end of every HTTP wait below this handle.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct HandleObject {
  explicit HandleObject(HandleKind kind, HandleObject* parent);
  virtual ~HandleObject();
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  // Default answers: the operation does not apply to this kind of handle.
  virtual bool Write(const void* buffer, uint32_t length, uint32_t* written);
  virtual bool Read(void* buffer, uint32_t length, uint32_t* read);
  // Sends what Write holds back for larger sends; true when there is nothing to send.
  virtual bool Flush() { return true; }
  // Releases network resources before the object is destroyed (children are closed first).
  virtual void Shutdown() {}

  const HandleKind kind;
  HandleObject* const parent;
  Handle handle = nullptr;  // set by Register
  HandleSettings settings;
  std::vector<HandleObject*> children;
};

// Registers a new object as live under a handle never issued before and returns the handle (the
// registry owns the object).
Handle Register(std::unique_ptr<HandleObject> object);
// The live object behind a handle, or null (last error set to kErrorInvalidHandle).
HandleObject* Lookup(Handle handle);
// Same, also checking the kind (kErrorIncorrectHandleType otherwise).
HandleObject* Lookup(Handle handle, HandleKind kind);

// Connection factories of the protocol files; they set the last error and return null on failure.
std::unique_ptr<HandleObject> MakeFtpConnection(HandleObject* session, const char* server,
                                                uint16_t port, const char* user,
                                                const char* password, uint32_t flags);
std::unique_ptr<HandleObject> MakeHttpConnection(HandleObject* session, const char* server,
                                                 uint16_t port, const char* user,
                                                 const char* password, uint32_t flags);

// libcurl's process-wide initialisation, done once.
void EnsureCurlGlobalInit();

}  // namespace plat::inet
