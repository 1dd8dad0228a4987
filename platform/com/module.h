// Component libraries: loading a shared library, finding its exports, and the signatures of the
// four exports every component library offers.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace plat::com {

// HRESULTs of loading and calling into a library.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeFailure(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = MakeFailure(0x80040150);
inline constexpr HRESULT HRESULT_MOD_NOT_FOUND = MakeFailure(0x8007007E);   // library not loadable
inline constexpr HRESULT HRESULT_PROC_NOT_FOUND = MakeFailure(0x8007007F);  // export missing
inline constexpr HRESULT HRESULT_INSUFFICIENT_BUFFER = MakeFailure(0x8007007A);

// The exports, with C linkage, as a library defines them.
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** out);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// One loaded library; unloads it when it goes (unless released).
class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  LoadedLibrary(LoadedLibrary&& o) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& o) noexcept;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  // Loads the library file (a path in the file system's encoding). On failure returns
  // HRESULT_MOD_NOT_FOUND and puts one line naming the path and the reason in *message.
  static HRESULT Load(const std::string& path, LoadedLibrary& out, std::string* message);

  // The export's address, or null with HRESULT_PROC_NOT_FOUND and a message naming the path.
  void* Find(const char* name, HRESULT* hr = nullptr, std::string* message = nullptr) const;

  explicit operator bool() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  void Unload();

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// The full path of the library (or program) that holds `address`; empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace plat::com
