// The component module: its lock count, its class table (one entry, PalumCtl), the class object
// handed out per class, and self-registration. The library's exports and load hooks call these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"

namespace palum::module {

using plat::com::CLSID;
using plat::com::HRESULT;
using plat::com::IID;

// Set-up when the library loads: the process-wide objects of the control are built.
void Initialize();
// Tear-down when it unloads: cached class objects are released and the classes' stop hooks run.
void Terminate();

// Every live control and every LockServer(true) holds one lock.
void Lock();
void Unlock();
int32_t LockCount();

// S_OK when no lock is held, else S_FALSE.
HRESULT CanUnloadNow();
// E_POINTER without out; CLASS_E_CLASSNOTAVAILABLE (and no object) for a class not in the table;
// otherwise the class's one factory, created on first request, asked for iid.
HRESULT GetClassObject(const CLSID* clsid, const IID* iid, void** out);
// Applies every class's registry script and registers the type library, as one change of the
// registry: on failure nothing of it is written. Returns the first failure or S_OK.
HRESULT RegisterServer();
// Removes what registration wrote (the CLSID root stays), also as one change.
HRESULT UnregisterServer();

// The full path of the library file holding this module.
std::string ModulePath();

}  // namespace palum::module
