// The exports of Palum.so, with C linkage and default visibility, and the hooks that run when the
// library is loaded and unloaded (set-up and tear-down of the module).
#include <new>

#include "com/module.h"

#define PALUM_EXPORT extern "C" __attribute__((visibility("default")))

using plat::com::CLSID;
using plat::com::HRESULT;
using plat::com::IID;

namespace {

// No C++ exception crosses into the loading program.
template <class F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return plat::com::E_OUTOFMEMORY;
  } catch (...) {
    return plat::com::E_UNEXPECTED;
  }
}

}  // namespace

PALUM_EXPORT HRESULT DllCanUnloadNow() { return palum::module::CanUnloadNow(); }

PALUM_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  return Guarded([&] { return palum::module::GetClassObject(clsid, iid, out); });
}

PALUM_EXPORT HRESULT DllRegisterServer() { return Guarded(palum::module::RegisterServer); }

PALUM_EXPORT HRESULT DllUnregisterServer() { return Guarded(palum::module::UnregisterServer); }

namespace {

__attribute__((constructor)) void OnLoad() { palum::module::Initialize(); }

__attribute__((destructor)) void OnUnload() { palum::module::Terminate(); }

}  // namespace
