// Type library entries in the registry tree.
#include "platform/com/type_library.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/com/module.h"

namespace plat::com {

namespace {

// Proxy classes of the object model's automation marshaller, named for containers that read them.
constexpr std::string_view kDualProxy = "{00020424-0000-0000-C000-000000000046}";
constexpr std::string_view kDispProxy = "{00020420-0000-0000-C000-000000000046}";
constexpr std::string_view kSystemKind = "linux64";

std::string VersionText(const TypeLibraryInfo& info) {
  return std::to_string(info.major) + '.' + std::to_string(info.minor);
}

std::string LibKey(const TypeLibraryInfo& info) { return "TypeLib\\" + FormatGuid(info.libid); }

// Stands for loading the library's type descriptions from its file.
HRESULT CheckLibraryFile(const std::string& path, std::string* message) {
  if (path.size() >= kMaxTypeLibraryPath) {
    if (message) *message = "library path is too long for a type library (" + std::to_string(path.size()) + " characters): " + path;
    return HRESULT_INSUFFICIENT_BUFFER;
  }
  // The path is the file system's own (UTF-8), whatever the system code page.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (message) *message = "no type library file " + path;
    return HRESULT_MOD_NOT_FOUND;
  }
  return S_OK;
}

HRESULT FromStatus(const registry::Status& s, std::string* message) {
  if (s.Ok()) return S_OK;
  if (message) *message = s.message;
  return registry::HresultFromStatus(s.code);
}

}  // namespace

std::string HelpFolderOf(const std::string& path) {
  // Only '/' separates folders here: '\\' and ':' are ordinary characters of a Linux name.
  size_t sep = path.rfind('/');
  if (sep == std::string::npos) return {};
  return sep == 0 ? "/" : path.substr(0, sep);
}

HRESULT RegisterTypeLibrary(const TypeLibraryInfo& info, const std::string& path,
                            registry::Tree& tree, std::string* message) {
  HRESULT hr = CheckLibraryFile(path, message);
  if (FAILED(hr)) return hr;
  std::string version = LibKey(info) + '\\' + VersionText(info);
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(info.lcid));
  registry::Status s = tree.SetValue(version, "", info.helpText);
  if (s.Ok()) s = tree.SetValue(version + '\\' + lcid + '\\' + std::string(kSystemKind), "", path);
  if (s.Ok()) s = tree.SetValue(version + "\\FLAGS", "", "0");
  if (s.Ok()) s = tree.SetValue(version + "\\HELPDIR", "", HelpFolderOf(path));
  for (const auto& type : info.interfaces) {
    if (!s.Ok()) break;
    std::string key = "Interface\\" + FormatGuid(type->guid);
    tree.DeleteTree(key);
    s = tree.SetValue(key, "", type->name);
    std::string_view proxy = type->kind == TypeKind::Dispinterface ? kDispProxy : kDualProxy;
    if (s.Ok()) s = tree.SetValue(key + "\\ProxyStubClsid32", "", proxy);
    if (s.Ok()) s = tree.SetValue(key + "\\TypeLib", "", FormatGuid(info.libid));
    if (s.Ok()) s = tree.SetValue(key + "\\TypeLib", "Version", VersionText(info));
  }
  return FromStatus(s, message);
}

HRESULT UnregisterTypeLibrary(const TypeLibraryInfo& info, const std::string& path,
                              registry::Tree& tree, std::string* message) {
  HRESULT hr = CheckLibraryFile(path, message);
  if (FAILED(hr)) return hr;
  std::string lib = LibKey(info);
  if (tree.KeyExists(lib + '\\' + VersionText(info))) tree.DeleteTree(lib + '\\' + VersionText(info));
  if (tree.KeyExists(lib) && tree.SubKeys(lib).empty()) tree.DeleteTree(lib);
  for (const auto& type : info.interfaces) {
    std::string key = "Interface\\" + FormatGuid(type->guid);
    // Another library may have registered the interface since: its entry stays.
    if (tree.GetValue(key + "\\TypeLib") == FormatGuid(info.libid)) tree.DeleteTree(key);
  }
  return S_OK;
}

}  // namespace plat::com
