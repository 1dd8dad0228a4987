// Class lookup in the registry, the process's table of loaded component libraries, and their
// unloading.
#include "platform/com/instance.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/registry/registry.h"

namespace plat::com {

namespace {

// One table entry per library path. The entry owns the library handle, so erasing it from the
// table unloads the library.
struct Loaded {
  LoadedLibrary library;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;  // a library without it stays loaded
};

// Held across a whole creation so that no library is unloaded between handing out its class
// object and the object's first reference; recursive because a class may create others.
std::recursive_mutex& TableMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::map<std::string, Loaded>& Table() {
  static auto* table = new std::map<std::string, Loaded>;  // never destroyed: libraries stay
  return *table;
}

// Kept per thread, so LastInstanceError on one thread never reports another thread's failure. Each
// failure overwrites the previous one.
thread_local std::string t_lastError;

// Records the message for LastInstanceError and passes hr through unchanged, so callers can write
// return Fail(...).
HRESULT Fail(HRESULT hr, std::string message) {
  t_lastError = std::move(message);
  return hr;
}

// Reads the whole registry store on every call, then looks up the InprocServer32 value of the
// class. An absent or empty value counts as not registered.
HRESULT FindServer(const CLSID& clsid, std::string& path) {
  plat::registry::Store store;
  plat::registry::Tree tree;
  plat::registry::Status s = store.Read(tree);
  if (!s.Ok()) return Fail(REGDB_E_READREGDB, s.message);
  std::string key = "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32";
  std::optional<std::string> value = tree.GetValue(key);
  if (!value || value->empty()) {
    return Fail(REGDB_E_CLASSNOTREG, "class " + FormatGuid(clsid) + " is not registered in " + store.Path());
  }
  path = *value;
  return S_OK;
}

// Called with TableMutex held. The table is keyed by the path string exactly as the registry gives
// it, so each distinct path string is loaded at most once.
HRESULT LoadServer(const std::string& path, Loaded*& out) {
  auto& table = Table();
  if (auto it = table.find(path); it != table.end()) {
    out = &it->second;
    return S_OK;
  }
  Loaded loaded;
  std::string message;
  HRESULT hr = LoadedLibrary::Load(path, loaded.library, &message);
  if (FAILED(hr)) return Fail(hr, message);
  // A library without DllGetClassObject never enters the table. Returning here destroys loaded,
  // which unloads the library again.
  loaded.getClassObject =
      reinterpret_cast<DllGetClassObjectFn>(loaded.library.Find("DllGetClassObject", &hr, &message));
  if (!loaded.getClassObject) return Fail(hr, message);
  // This export is optional. A null canUnloadNow keeps the library loaded for good, because
  // FreeUnusedLibraries skips such entries.
  loaded.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(loaded.library.Find("DllCanUnloadNow"));
  // Map nodes do not move when other entries are inserted or erased. The returned pointer
  // therefore stays valid while the lock is held and the entry remains.
  out = &table.emplace(path, std::move(loaded)).first->second;
  return S_OK;
}

// The caller holds TableMutex. If the lookup or load fails, *out keeps whatever the caller set. If
// the class-object call fails, *out is reset to null.
HRESULT ClassObjectLocked(const CLSID& clsid, const IID& iid, void** out) {
  std::string path;
  HRESULT hr = FindServer(clsid, path);
  Loaded* server = nullptr;
  if (SUCCEEDED(hr)) hr = LoadServer(path, server);
  if (FAILED(hr)) return hr;
  hr = server->getClassObject(&clsid, &iid, out);
  if (FAILED(hr)) {
    *out = nullptr;
    return Fail(hr, path + " gave no class object for " + FormatGuid(clsid));
  }
  return hr;
}

}  // namespace

HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return Fail(E_POINTER, "no place for the class object");
  *out = nullptr;
  // The lock spans lookup, load and the library's own call, so FreeUnusedLibraries cannot unload
  // the library while its class object is being handed out.
  std::lock_guard lock(TableMutex());
  return ClassObjectLocked(clsid, iid, out);
}

HRESULT CreateInstance(const GUID& clsid, IUnknown* outer, const GUID& iid, void** out) {
  if (!out) return Fail(E_POINTER, "no place for the object");
  *out = nullptr;
  std::lock_guard lock(TableMutex());
  IClassFactory* factory = nullptr;
  // Always asks for IClassFactory whatever iid is. The factory's reference is dropped right after
  // it creates the object, still under the lock.
  HRESULT hr = ClassObjectLocked(clsid, IClassFactory::kIid, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, out);
  factory->Release();
  if (FAILED(hr)) {
    *out = nullptr;
    return Fail(hr, "the class object of " + FormatGuid(clsid) + " did not create the object");
  }
  return hr;
}

// Returns a copy. Successes do not clear the value, so it may describe an earlier call on this
// thread.
std::string LastInstanceError() { return t_lastError; }

int FreeUnusedLibraries() {
  std::lock_guard lock(TableMutex());
  auto& table = Table();
  int unloaded = 0;
  for (auto it = table.begin(); it != table.end();) {
    // Entries without DllCanUnloadNow stay, as do those answering anything but S_OK (S_FALSE
    // included). Erasing destroys the LoadedLibrary and so unloads it.
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      it = table.erase(it);
      ++unloaded;
    } else {
      ++it;
    }
  }
  return unloaded;
}

}  // namespace plat::com
