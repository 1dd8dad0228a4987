// Loading component libraries with dlopen and finding their exports with dlsym.
#include "platform/com/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <utility>

namespace plat::com {

LoadedLibrary::LoadedLibrary(LoadedLibrary&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), path_(std::move(o.path_)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& o) noexcept {
  if (this != &o) {
    Unload();
    handle_ = std::exchange(o.handle_, nullptr);
    path_ = std::move(o.path_);
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() { Unload(); }

void LoadedLibrary::Unload() {
  if (handle_) dlclose(std::exchange(handle_, nullptr));
}

HRESULT LoadedLibrary::Load(const std::string& path, LoadedLibrary& out, std::string* message) {
  out.Unload();
  // A bare name would make dlopen search the library path: a component is always named by its
  // file, so a name without '/' means the file in the current folder.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Each library keeps its own symbols, so two components never bind to each other's.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    if (message) *message = "cannot load " + path + ": " + (why ? why : "unknown reason");
    return HRESULT_MOD_NOT_FOUND;
  }
  out.handle_ = handle;
  out.path_ = path;
  return S_OK;
}

void* LoadedLibrary::Find(const char* name, HRESULT* hr, std::string* message) const {
  void* address = handle_ ? dlsym(handle_, name) : nullptr;
  if (hr) *hr = address ? S_OK : HRESULT_PROC_NOT_FOUND;
  if (!address && message) *message = path_ + " does not export " + name;
  return address;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace plat::com
