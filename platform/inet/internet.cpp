// The handle registry, sessions, options and the calls shared by HTTP and FTP handles.
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "platform/inet/handle_object.h"

namespace plat::inet {
namespace {

// Each thread has its own last error and reply text, so one thread's calls never change what
// another thread reads.
thread_local uint32_t tLastError = 0;
thread_local std::string tLastResponse;

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// Live objects by handle number. Numbers count up from 1 and are never issued twice: a handle
// made from an object's address would name whatever the allocator puts there next.
std::unordered_map<uintptr_t, HandleObject*>& Live() {
  // The map holds raw pointers. Register releases ownership into it, and only Destroy deletes
  // them.
  static std::unordered_map<uintptr_t, HandleObject*> live;
  return live;
}
// Only Register increments it, and only under the mutex.
uintptr_t gLastHandle = 0;  // guarded by RegistryMutex

// The last connect failures of the process, for any thread to read.
constexpr size_t kKeptFailures = 16;
std::mutex& FailureMutex() {
  static std::mutex m;
  return m;
}
std::deque<ConnectFailure>& Failures() {
  // It is allocated and never deleted, so it still exists after static destruction at exit.
  static auto* failures = new std::deque<ConnectFailure>;  // read by late threads: never destroyed
  return *failures;
}
// The serial is pre-incremented, so the first failure is 1 and ConnectFailuresAfter(0) returns
// every failure kept.
uint64_t gFailureSerial = 0;  // guarded by FailureMutex

// A handle is simply its number cast to a pointer type, the reverse of Register.
uintptr_t NumberOf(Handle handle) { return reinterpret_cast<uintptr_t>(handle); }

struct SessionObject final : HandleObject {
  SessionObject() : HandleObject(HandleKind::Session, nullptr) {}
};

// Detaches and destroys obj and all its children, innermost first.
void Destroy(HandleObject* obj) {
  while (!obj->children.empty()) Destroy(obj->children.back());
  // Each child's Destroy removes that child from obj->children, so the loop ends once the list is
  // empty. Only then is obj shut down, after all its children have released their parts.
  obj->Shutdown();
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // Once erased, the number fails Lookup with kErrorInvalidHandle, even if the same address is
    // later allocated again.
    Live().erase(NumberOf(obj->handle));
  }
  if (obj->parent) {
    auto& siblings = obj->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
  }
  delete obj;
}

}  // namespace

std::vector<ConnectFailure> ConnectFailuresAfter(uint64_t after) {
  std::lock_guard<std::mutex> lock(FailureMutex());
  std::vector<ConnectFailure> out;
  // The failures are scanned oldest first, since new ones are pushed at the back.
  for (const ConnectFailure& f : Failures())
    if (f.serial > after) out.push_back(f);
  return out;
}

void NoteConnectFailure(const std::string& where, const std::string& reason) {
  if (const char* debug = std::getenv("PALUM_DEBUG"); debug && *debug)
    std::fprintf(stderr, "connecting to %s failed: %s\n", where.c_str(), reason.c_str());
  std::lock_guard<std::mutex> lock(FailureMutex());
  Failures().push_back(ConnectFailure{++gFailureSerial, where, reason});
  // A seventeenth failure drops the oldest one. Serials keep counting, so a caller passing the
  // last serial it saw gets only the newer failures.
  if (Failures().size() > kKeptFailures) Failures().pop_front();
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t error) { tLastError = error; }
void SetLastResponseText(std::string text) { tLastResponse = std::move(text); }

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  // However many callers arrive, curl_global_init runs once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
// Done as the library loads, on the loading thread, as curl asks: its TLS library keeps state of
// the thread that initialises it, which a worker thread that ends (the report sender's) would lose.
[[maybe_unused]] const bool gCurlReady = (EnsureCurlGlobalInit(), true);
}  // namespace

HandleObject::HandleObject(HandleKind k, HandleObject* p) : kind(k), parent(p) {
  // The parent's settings are copied at construction, so a later SetOption on the parent reaches
  // only handles opened afterwards.
  if (parent) settings = parent->settings;
}
HandleObject::~HandleObject() = default;

// Kinds that carry no body refuse both calls, with *written or *read set to zero.
bool HandleObject::Write(const void*, uint32_t, uint32_t* written) {
  if (written) *written = 0;
  SetLastError(kErrorIncorrectHandleType);
  return false;
}
bool HandleObject::Read(void*, uint32_t, uint32_t* read) {
  if (read) *read = 0;
  SetLastError(kErrorIncorrectHandleType);
  return false;
}

Handle Register(std::unique_ptr<HandleObject> object) {
  HandleObject* obj = object.release();
  if (obj->parent) obj->parent->children.push_back(obj);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // The counter is pre-incremented, so the first handle is 1 and no handle equals null.
  const uintptr_t number = ++gLastHandle;
  obj->handle = reinterpret_cast<Handle>(number);
  Live().emplace(number, obj);
  return obj->handle;
}

HandleObject* Lookup(Handle handle) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto found = Live().find(NumberOf(handle));
  if (found == Live().end()) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return found->second;
}

HandleObject* Lookup(Handle handle, HandleKind kind) {
  HandleObject* obj = Lookup(handle);
  if (obj && obj->kind != kind) {
    SetLastError(kErrorIncorrectHandleType);
    return nullptr;
  }
  return obj;
}

Handle Open(const char* agent, uint32_t accessType, const char* proxy, const char* proxyBypass,
            uint32_t /*flags*/) {
  // Any other access type is refused before curl is touched.
  if (accessType != kOpenTypePreconfig && accessType != kOpenTypeDirect &&
      accessType != kOpenTypeProxy) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  EnsureCurlGlobalInit();
  auto session = std::make_unique<SessionObject>();
  session->settings.agent = agent ? agent : "";
  session->settings.accessType = accessType;
  // The proxy and bypass list are kept only for kOpenTypeProxy; for other access types they are
  // ignored.
  if (accessType == kOpenTypeProxy) {
    session->settings.proxy = proxy ? proxy : "";
    session->settings.proxyBypass = proxyBypass ? proxyBypass : "";
  }
  SetLastError(kErrorSuccess);
  return Register(std::move(session));
}

bool SetOption(Handle handle, uint32_t option, uint32_t value) {
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  switch (option) {
    // Values are stored as given, zero included, without any range check.
    case kOptionConnectTimeout: obj->settings.connectTimeoutMs = value; break;
    case kOptionReceiveTimeout: obj->settings.receiveTimeoutMs = value; break;
    case kOptionSendTimeout: obj->settings.sendTimeoutMs = value; break;
    default: SetLastError(kErrorInvalidOption); return false;
  }
  return true;
}

bool SetOptionText(Handle handle, uint32_t option, const char* value) {
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  switch (option) {
    case kOptionProxyUsername: obj->settings.proxyUser = value ? value : ""; break;
    case kOptionProxyPassword: obj->settings.proxyPassword = value ? value : ""; break;
    default: SetLastError(kErrorInvalidOption); return false;
  }
  return true;
}

bool SetCancelFlag(Handle handle, const std::atomic<bool>* flag) {
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  // The pointer is stored, not the flag's value, so setting it later is seen by running waits.
  obj->settings.cancel = flag;
  return true;
}

bool SetDeadline(Handle handle, uint32_t msFromNow) {
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  // The deadline is absolute on the steady clock, so changes to the wall clock do not move it.
  obj->settings.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msFromNow);
  return true;
}

uint32_t AttemptConnect(uint32_t /*reserved*/) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    SetLastError(kErrorCannotConnect);
    return kErrorCannotConnect;
  }
  bool up = false;
  // The loop stops at the first interface that has an address and is both up and running.
  for (const ifaddrs* a = list; a && !up; a = a->ifa_next)
    up = a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
  ::freeifaddrs(list);
  if (!up) {
    SetLastError(kErrorCannotConnect);
    return kErrorCannotConnect;
  }
  return 0;
}

Handle Connect(Handle session, const char* server, uint16_t port, const char* user,
               const char* password, uint32_t service, uint32_t flags, uintptr_t /*context*/) {
  HandleObject* s = Lookup(session, HandleKind::Session);
  if (!s) return nullptr;
  if (!server || !*server) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  std::unique_ptr<HandleObject> conn;
  if (service == kServiceFtp) {
    conn = MakeFtpConnection(s, server, port, user, password, flags);
  } else if (service == kServiceHttp) {
    conn = MakeHttpConnection(s, server, port, user, password, flags);
  } else {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // On a null connection the last error is left as the factory set it.
  if (!conn) return nullptr;
  SetLastError(kErrorSuccess);
  return Register(std::move(conn));
}

bool CloseHandle(Handle handle) {
  // A handle already closed through its parent fails here, so closing it twice does no harm.
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  Destroy(obj);
  return true;
}

bool WriteFile(Handle handle, const void* buffer, uint32_t length, uint32_t* written) {
  // *written is zeroed before the lookup, so every failure reports zero bytes.
  if (written) *written = 0;
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  // A null buffer is allowed when the length is zero.
  if (!buffer && length) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return obj->Write(buffer, length, written);
}

bool ReadFile(Handle handle, void* buffer, uint32_t length, uint32_t* read) {
  if (read) *read = 0;
  HandleObject* obj = Lookup(handle);
  if (!obj) return false;
  if (!buffer && length) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return obj->Read(buffer, length, read);
}

bool FlushFile(Handle handle) {
  HandleObject* obj = Lookup(handle);
  return obj && obj->Flush();
}

bool GetLastResponseInfo(uint32_t* error, char* buffer, uint32_t* length) {
  if (!length) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // *error is always set to zero.
  if (error) *error = 0;
  const uint32_t need = static_cast<uint32_t>(tLastResponse.size());
  // The comparison uses <= to leave room for the terminator: a 10-character text needs 11 bytes,
  // and with *length 10 the call reports 11.
  if (!buffer || *length <= need) {
    *length = need + 1;
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  // The terminator is copied too, but *length returns the text length without it.
  std::memcpy(buffer, tLastResponse.c_str(), need + 1);
  *length = need;
  return true;
}

}  // namespace plat::inet
