// Registration of a library's type descriptions: the type library entry under
// TypeLib\{LIBID}\MAJOR.MINOR (help text, the file per locale, flags, help folder) and one
// Interface\{IID} entry per interface naming the library, as containers look them up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/type_info.h"
#include "platform/registry/registry.h"

namespace plat::com {

struct TypeLibraryInfo {
  GUID libid{};
  uint16_t major = 1;
  uint16_t minor = 0;
  uint32_t lcid = 0;
  std::string helpText;
  std::vector<std::shared_ptr<const TypeDesc>> interfaces;  // duals and dispinterfaces
};

// A library path this long or longer does not fit the system's path buffer.
inline constexpr size_t kMaxTypeLibraryPath = 260;

// The folder of a path: the text before its last '/' ("/" for a file at the root, empty when
// the path has no '/').
std::string HelpFolderOf(const std::string& path);

// Adds the entries to the tree. HRESULT_INSUFFICIENT_BUFFER when path has kMaxTypeLibraryPath
// characters or more, HRESULT_MOD_NOT_FOUND when no file is there; *message says which.
HRESULT RegisterTypeLibrary(const TypeLibraryInfo& info, const std::string& path,
                            registry::Tree& tree, std::string* message);
// Removes the version's entry (and the library's key when no other version remains) and the
// interfaces that name this library. The same path checks as registration.
HRESULT UnregisterTypeLibrary(const TypeLibraryInfo& info, const std::string& path,
                              registry::Tree& tree, std::string* message);

}  // namespace plat::com
