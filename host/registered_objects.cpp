// Object creation through platform/com and the registry file of platform/registry.
#include "host/registered_objects.h"

#include <cstdlib>
#include <filesystem>

#include "platform/com/instance.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"

namespace palum::host {

using namespace plat::com;

namespace {

// How to register the control into this registry from a shell.
std::string RegisterCommand(const std::string& registry) {
  // The PALUM_REGISTRY prefix is added only when that variable is set and non-empty, so a person
  // using the default registry gets the bare command.
  std::string command = "palum-regsvr PATH/Palum.so";
  if (const char* chosen = std::getenv("PALUM_REGISTRY"); chosen && *chosen)
    command = "PALUM_REGISTRY=" + registry + " " + command;
  return command;
}

}  // namespace

std::string ExplainCreationFailure(HRESULT hr, const CLSID& clsid, const std::string& detail,
                                   const std::string& registry) {
  const std::string registerIt = "register the control with: " + RegisterCommand(registry);
  std::error_code ec;
  if (hr == REGDB_E_CLASSNOTREG) {
    // An error from the existence check counts as no registry.
    if (!std::filesystem::exists(registry, ec))
      return "there is no registry at " + registry +
             " (PALUM_REGISTRY names it, else the user's data folder); " + registerIt;
    return "class " + FormatGuid(clsid) + " is not registered in " + registry +
           "; check the classid of the <object>, or " + registerIt;
  }
  if (hr == REGDB_E_READREGDB)
    return detail + "; move the file away and " + registerIt;
  // For a library that will not load, the detail goes inside the sentence, with advice to register
  // it again.
  if (hr == HRESULT_MOD_NOT_FOUND)
    return "the registry " + registry + " names a library that does not load (" + detail +
           "); if it moved, register it again where it is now: " + RegisterCommand(registry);
  if (hr == HRESULT_PROC_NOT_FOUND)
    return detail + ": the registry names a library that is no component; " + registerIt;
  // Any other result keeps only the creation's own detail.
  return detail;
}

HRESULT CreateRegisteredObject(const CLSID& clsid, IUnknown** out, std::string* why) {
  HRESULT hr = CreateInstance(clsid, nullptr, IUnknown::kIid, reinterpret_cast<void**>(out));
  // The explanation is built only on failure and only when the caller asked for it, from the last
  // creation error and the default registry path.
  if (FAILED(hr) && why)
    *why = ExplainCreationFailure(hr, clsid, LastInstanceError(), plat::registry::DefaultPath());
  return hr;
}

}  // namespace palum::host
