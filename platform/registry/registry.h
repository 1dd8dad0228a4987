// A file-backed registry holding HKEY_CLASSES_ROOT: keys with string values (the default value
// has the empty name), kept as plain UTF-8 text that a person can read and diff. Every change is a
// read-modify-write under an exclusive lock, written to a temporary file and renamed over the old
// one, so concurrent writers never lose each other's keys and a reader never sees half a file. A
// file that cannot be read or parsed is reported and left exactly as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::registry {

// Results use the system's error numbers, so callers can turn them into HRESULTs.
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kFileNotFound = 2;        // no such key or value
inline constexpr int32_t kAccessDenied = 5;        // the file or its lock cannot be opened
inline constexpr int32_t kInvalidParameter = 87;   // a key or value name the format cannot hold
inline constexpr int32_t kInsufficientBuffer = 122;
inline constexpr int32_t kWriteFault = 29;         // the new contents could not be written
inline constexpr int32_t kBadDatabase = 1009;      // the file is damaged

struct Status {
  int32_t code = kSuccess;
  std::string message;  // says what failed and names the file; empty on success

  bool Ok() const { return code == kSuccess; }
  static Status Success() { return {}; }
};

// HRESULT of a registry error number (0x8007xxxx; 0 stays 0).
int32_t HresultFromStatus(int32_t code);

// ASCII case-insensitive ordering, as registry key and value names compare.
struct NameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// One key: its values and its subkeys.
struct Key {
  std::map<std::string, std::string, NameLess> values;
  std::map<std::string, std::unique_ptr<Key>, NameLess> subkeys;
};

// HKEY_CLASSES_ROOT in memory. Paths are subkey names joined by '\'; "" is the root itself.
class Tree {
 public:
  Tree();
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  // Creates the key and its missing parents. kInvalidParameter for an empty name part, or a name
  // holding a line break or ']'.
  Status CreateKey(std::string_view path);
  bool KeyExists(std::string_view path) const;
  // Deletes the key with everything under it; kFileNotFound when it is not there. The root stays.
  Status DeleteTree(std::string_view path);
  // Sets a value (name "" for the default value) on an existing or new key.
  Status SetValue(std::string_view path, std::string_view name, std::string_view value);
  // nullopt when the key or the value is not there.
  std::optional<std::string> GetValue(std::string_view path, std::string_view name = {}) const;
  Status DeleteValue(std::string_view path, std::string_view name);
  // Names of the key's subkeys and values, in name order; empty when the key is not there.
  std::vector<std::string> SubKeys(std::string_view path) const;
  std::vector<std::string> ValueNames(std::string_view path) const;

  // The text form: a header line, then one "[path]" line per key followed by its values as
  // @="..." (default) or "name"="...", backslash and quote escaped, line breaks as \n.
  std::string Serialize() const;
  // kBadDatabase with the line number in the message when the text is not in that form.
  static Status Parse(std::string_view text, Tree& out);

 private:
  const Key* Find(std::string_view path) const;
  Key* Find(std::string_view path);

  std::unique_ptr<Key> root_;
};

// The registry file: PALUM_REGISTRY, else $XDG_DATA_HOME/palum/registry, else
// ~/.local/share/palum/registry.
std::string DefaultPath();

class Store {
 public:
  // path: the registry file; its folder is created when missing. A missing file is an empty
  // registry. The lock is taken on a companion file (path + ".lock") because the file itself is
  // replaced by each write.
  explicit Store(std::string path = DefaultPath());

  const std::string& Path() const { return path_; }

  // Reads the current contents (under a shared lock).
  Status Read(Tree& out) const;
  // Reads, lets `edit` change the tree, and writes the result back, all under the exclusive lock.
  // Nothing is written when reading fails or `edit` returns a failure (which is returned).
  Status Update(const std::function<Status(Tree&)>& edit);

 private:
  std::string path_;
};

}  // namespace plat::registry
