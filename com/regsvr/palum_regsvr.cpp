// palum-regsvr [-u] [-s] PATH: loads a component library and calls its DllRegisterServer (or, with
// -u, DllUnregisterServer) against the registry of PALUM_REGISTRY (else the user's data folder).
// Prints what it did (nothing with -s); on failure one line on standard error and a non-zero
// status: 1 bad arguments, 2 damaged or unreadable registry, 3 library not loadable, 4 export
// missing, 5 the call failed.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/com/module.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* kUsage =
    "usage: palum-regsvr [-u] [-s] PATH\n"
    "Registers the component library PATH (Palum.so) so that containers create its controls.\n"
    "  -u  unregister instead\n"
    "  -s  say nothing on success\n"
    "The registry is the file PALUM_REGISTRY names, else $XDG_DATA_HOME/palum/registry\n"
    "(~/.local/share/palum/registry). Exit status: 0 done, 1 bad arguments, 2 damaged or\n"
    "unreadable registry, 3 library not loadable, 4 export missing, 5 the call failed.\n";

int Usage() {
  fputs("usage: palum-regsvr [-u] [-s] PATH (--help says more)\n", stderr);
  return 1;
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  free(resolved);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-u") {
      unregister = true;
    } else if (arg == "-s") {
      silent = true;
    } else if (!arg.empty() && arg.front() == '-') {
      return Usage();
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  path = Absolute(path);

  // A damaged registry is named here, with its reason, rather than as a bare result code later.
  plat::registry::Store store;
  plat::registry::Tree current;
  if (plat::registry::Status s = store.Read(current); !s.Ok()) {
    fprintf(stderr, "palum-regsvr: %s\n", s.message.c_str());
    return 2;
  }

  plat::com::LoadedLibrary library;
  std::string message;
  if (plat::com::FAILED(plat::com::LoadedLibrary::Load(path, library, &message))) {
    fprintf(stderr, "palum-regsvr: %s\n", message.c_str());
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  plat::com::HRESULT hr = plat::com::S_OK;
  auto call = reinterpret_cast<plat::com::DllRegisterServerFn>(library.Find(entry, &hr, &message));
  if (!call) {
    fprintf(stderr, "palum-regsvr: %s\n", message.c_str());
    return 4;
  }
  hr = call();
  if (plat::com::FAILED(hr)) {
    fprintf(stderr, "palum-regsvr: %s in %s failed with 0x%08X (registry %s)\n", entry, path.c_str(),
            static_cast<unsigned>(hr), store.Path().c_str());
    return 5;
  }
  if (!silent) printf("%s in %s succeeded (registry %s).\n", entry, path.c_str(), store.Path().c_str());
  return 0;
}
