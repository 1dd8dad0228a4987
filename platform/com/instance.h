// Creating an object by its class identifier as a container does: the registry names the
// library under CLSID\{clsid}\InprocServer32, the library is loaded (once per process) and asked
// for its class object, and the class object creates the instance. Libraries stay loaded until
// FreeUnusedLibraries finds that they can go.
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/module.h"
#include "platform/com/unknown.h"

namespace plat::com {

// REGDB_E_CLASSNOTREG when the registry names no library for the class, REGDB_E_READREGDB when
// the registry cannot be read, HRESULT_MOD_NOT_FOUND when the library does not load,
// HRESULT_PROC_NOT_FOUND when it lacks DllGetClassObject, else the class object's own result.
// On failure *out is null and LastInstanceError() names the class, registry or library path.
HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out);
HRESULT CreateInstance(const GUID& clsid, IUnknown* outer, const GUID& iid, void** out);

// One line about the last failure of GetClassObject or CreateInstance on this thread.
std::string LastInstanceError();

// Asks every library loaded by CreateInstance whether it can go (DllCanUnloadNow) and unloads
// those that answer S_OK. Returns how many were unloaded.
int FreeUnusedLibraries();

}  // namespace plat::com
