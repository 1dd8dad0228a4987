// The module's lock, class table, class factory and registration steps.
#include "com/module.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "com/registry_script.h"
#include "control/palum_ctl.h"
#include "control/palum_types.h"
#include "platform/com/module.h"
#include "platform/com/type_library.h"
#include "platform/registry/registrar.h"
#include "ui/file_list_view.h"

namespace palum::module {

using namespace plat::com;
namespace reg = plat::registry;

namespace {

std::atomic<int32_t> g_locks{0};
std::atomic<int32_t> g_serverLocks{0};  // the part of g_locks that LockServer holds
std::mutex g_mutex;  // guards the creation of the class factories

// Holds a module lock for as long as the object that inherits it lives. Inherited before the
// control so that the lock goes only after the control's own tear-down has finished.
class ModuleLockHolder {
 public:
  ModuleLockHolder() { Lock(); }
  ~ModuleLockHolder() { Unlock(); }
  ModuleLockHolder(const ModuleLockHolder&) = delete;
  ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};

class ServedPalumCtl final : private ModuleLockHolder, public PalumCtl {};

// Trivially destructible, so it is usable from the load and unload hooks whatever the order of
// the library's static constructors and destructors.
struct ClassEntry {
  CLSID clsid;
  std::string_view (*registryScript)();
  HRESULT (*createInstance)(IUnknown* outer, const IID& iid, void** out);
  void (*startStop)(bool start);
  IClassFactory* factory;  // one reference; created on first request, kept until the module goes
};

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(ClassEntry* entry) : entry_(entry) {}
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    // Called by the container directly: no exception may reach it.
    try {
      return entry_->createInstance(outer, iid, out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  // An unlock without a matching lock is ignored: letting the count drop below the locks that
  // live controls hold would let the library be unloaded under them.
  HRESULT LockServer(bool lock) override {
    if (lock) {
      g_serverLocks.fetch_add(1, std::memory_order_acq_rel);
      Lock();
      return S_OK;
    }
    int32_t held = g_serverLocks.load(std::memory_order_acquire);
    while (held > 0 && !g_serverLocks.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel)) {
    }
    if (held > 0) Unlock();
    return S_OK;
  }

 private:
  ClassEntry* entry_;
};

HRESULT CreatePalumCtlInstance(IUnknown* outer, const IID& iid, void** out) {
  return CreateInstanceOf<ServedPalumCtl>(outer, iid, out);
}

void NoStartStop(bool) {}

constinit ClassEntry g_classes[] = {
    {kClsidPalumCtl, &PalumCtlRegistryScript, &CreatePalumCtlInstance, &NoStartStop, nullptr},
};

TypeLibraryInfo PalumLibrary() {
  TypeLibraryInfo info;
  info.libid = kLibId;
  info.major = 1;
  info.minor = 0;
  info.helpText = "Palum 1.0 형식 라이브러리";
  info.interfaces = {PalumCtlInterfaceDesc(), PalumCtlEventsDesc()};
  return info;
}

reg::Replacements ScriptReplacements(const std::string& modulePath) {
  return {{"MODULE", modulePath}, {"OLEMISC", std::to_string(kPalumCtlMiscStatus)}, {"APPID", ""}};
}

// Runs one registry change; the first failure decides the result.
HRESULT ChangeRegistry(reg::ScriptMode mode) {
  std::string path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  HRESULT result = S_OK;
  reg::Store store;
  reg::Status s = store.Update([&](reg::Tree& tree) -> reg::Status {
    std::string message;
    TypeLibraryInfo library = PalumLibrary();
    if (mode == reg::ScriptMode::Unregister) {
      result = UnregisterTypeLibrary(library, path, tree, &message);
      if (FAILED(result)) return {reg::kInvalidParameter, message};
    }
    for (const ClassEntry& entry : g_classes) {
      reg::Status step = reg::ApplyScript(entry.registryScript(), ScriptReplacements(path), mode, tree);
      if (!step.Ok()) {
        result = reg::HresultFromStatus(step.code);
        return step;
      }
    }
    if (mode == reg::ScriptMode::Register) {
      result = RegisterTypeLibrary(library, path, tree, &message);
      if (FAILED(result)) return {reg::kInvalidParameter, message};
    }
    return reg::Status::Success();
  });
  if (!s.Ok() && SUCCEEDED(result)) result = reg::HresultFromStatus(s.code);
  return result;
}

}  // namespace

void Initialize() {
  // The file list view is one per process; the settings record is built with the library.
  FileListView::Instance();
  for (ClassEntry& entry : g_classes) entry.startStop(true);
}

void Terminate() {
  std::lock_guard lock(g_mutex);
  for (ClassEntry& entry : g_classes) {
    if (IClassFactory* factory = std::exchange(entry.factory, nullptr)) factory->Release();
    entry.startStop(false);
  }
  // The file list view goes with the library, unless a control that uses it is still alive (a
  // process ending with live controls).
  if (LockCount() == 0) delete &FileListView::Instance();
}

void Lock() { g_locks.fetch_add(1, std::memory_order_acq_rel); }
void Unlock() { g_locks.fetch_sub(1, std::memory_order_acq_rel); }
int32_t LockCount() { return g_locks.load(std::memory_order_acquire); }

HRESULT CanUnloadNow() { return LockCount() == 0 ? S_OK : S_FALSE; }

HRESULT GetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid || !iid) return E_INVALIDARG;
  for (ClassEntry& entry : g_classes) {
    if (entry.clsid != *clsid) continue;
    ComPtr<IClassFactory> factory;
    {
      std::lock_guard lock(g_mutex);
      if (!entry.factory) entry.factory = MakeObject<ClassFactory>(&entry).Detach();
      factory = ComPtr<IClassFactory>(entry.factory);
    }
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(*iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterServer() { return ChangeRegistry(reg::ScriptMode::Register); }
HRESULT UnregisterServer() { return ChangeRegistry(reg::ScriptMode::Unregister); }

std::string ModulePath() { return plat::com::ModulePathOf(reinterpret_cast<const void*>(&ModulePath)); }

}  // namespace palum::module
