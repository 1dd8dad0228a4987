// Creating an object by its class identifier through the registry, as a browser does, and saying
// in words why it could not be made: the class is not registered, there is no registry, the
// registry is damaged, or the library it names cannot be loaded, each with the registry's path and
// what to run.
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace palum::host {

// On failure *why (when given) holds one or two sentences for the person running the page.
plat::com::HRESULT CreateRegisteredObject(const plat::com::CLSID& clsid, plat::com::IUnknown** out,
                                          std::string* why);

// The words for a failure of creating an object of clsid: detail is what the creation said of
// itself (the path it tried, the line of a damaged file), registry the registry file's path.
std::string ExplainCreationFailure(plat::com::HRESULT hr, const plat::com::CLSID& clsid,
                                   const std::string& detail, const std::string& registry);

}  // namespace palum::host
