// The registry tree, its text form and the file store with its lock and atomic replacement.
// Leans on POSIX files, flock and rename.
#include "platform/registry/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace plat::registry {

namespace {

// Serialize writes this as the first line, and Parse rejects any non-empty text whose first line
// differs.
constexpr std::string_view kHeader = "; Palum registry 1";
// A registry larger than this is not one this system wrote.
constexpr size_t kMaxFileSize = 64u << 20;
// How long a writer waits for another one to finish, in slices.
constexpr auto kLockSlice = std::chrono::milliseconds(10);
// 3000 slices of 10 ms give about 30 seconds of waiting before WriterLock gives up.
constexpr int kLockSlices = 3000;

// Only A to Z are folded; other bytes, including those above 127, compare as they are.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "" gives no parts, which Find treats as the root, and "A\B" gives A and B. A doubled or trailing
// backslash gives an empty part, which CreateKey rejects.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t sep = path.find('\\', start);
    parts.push_back(path.substr(start, sep == std::string_view::npos ? path.npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

bool HoldsLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Key names are written unescaped inside "[...]" lines, so they may not hold line breaks.
bool ValidKeyName(std::string_view name) { return !name.empty() && !HoldsLineBreak(name); }

// Escapes backslash, double quote, CR and LF so that every name and text fits on one line; Unquote
// reverses exactly these four.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Reads a quoted text at s[pos]; pos moves past its closing quote. False when malformed.
bool Unquote(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character is malformed.
    if (++pos >= s.size()) return false;
    switch (s[pos]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      // Any other escape is rejected, so only what Quote writes reads back.
      default: return false;
    }
  }
  return false;
}

void SerializeKey(const Key& key, const std::string& path, std::string& out) {
  // Every non-root key gets a "[path]" line even without values, so empty keys survive a round
  // trip. The root gets "[]" only when it holds values.
  if (!path.empty() || !key.values.empty()) {
    out += '[' + path + "]\n";
    for (const auto& [name, value] : key.values) {
      // The empty value name, which holds a key's default, is written as a bare @. A value
      // literally named "@" is quoted and stays distinct.
      out += name.empty() ? std::string("@") : Quote(name);
      out += '=' + Quote(value) + '\n';
    }
  }
  for (const auto& [name, sub] : key.subkeys) {
    SerializeKey(*sub, path.empty() ? name : path + '\\' + name, out);
  }
}

Status Damaged(size_t line, std::string_view what) {
  return {kBadDatabase, "line " + std::to_string(line) + ": " + std::string(what)};
}

// The whole file; nullopt with errno set when it cannot be read. A missing file reads as "".
std::optional<std::string> ReadWhole(const std::string& path, bool& tooLarge) {
  tooLarge = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file reads as empty text, which Parse accepts as an empty registry.
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved around close so that the caller reports the read error.
      int e = errno;
      close(fd);
      errno = e;
      return std::nullopt;
    }
    if (n == 0) break;
    // The limit is checked before appending, so the text never grows past 64 << 20 bytes (64 MiB).
    if (text.size() + static_cast<size_t>(n) > kMaxFileSize) {
      tooLarge = true;
      close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

Status Load(const std::string& path, Tree& out) {
  bool tooLarge = false;
  std::optional<std::string> text = ReadWhole(path, tooLarge);
  if (!text) {
    // An oversized file is reported as damaged; an unreadable one is reported as access denied
    // with errno's text.
    if (tooLarge) return {kBadDatabase, "registry file " + path + " is too large to be one"};
    return {kAccessDenied, "cannot read registry file " + path + ": " + std::strerror(errno)};
  }
  Tree tree;
  Status s = Tree::Parse(*text, tree);
  if (!s.Ok()) {
    s.message = "registry file " + path + " is damaged (" + s.message + "); it was left unchanged";
    return s;
  }
  // out is replaced only after a complete, successful parse.
  out = std::move(tree);
  return Status::Success();
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// For example, "/a/b" gives "/a", "/a" gives "/", and "reg" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return true;
  struct stat st;
  // An existing path that is not a folder fails. Missing parents are made first, recursively.
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeFolders(FolderOf(folder))) return false;
  // EEXIST is accepted because another process may create the folder between stat and mkdir.
  return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// Holds the exclusive lock of the registry's companion lock file while it lives.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) {
    // A separate file is locked because ReplaceFile puts a new file at path by rename, and a lock
    // on the old file would not cover the new one.
    std::string lockPath = path + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = "cannot open the registry lock " + lockPath + ": " + std::strerror(errno);
      return;
    }
    for (int i = 0; i < kLockSlices; ++i) {
      // Non-blocking attempts keep the wait bounded. EWOULDBLOCK or EINTR retries after a slice,
      // and any other error stops at once.
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      std::this_thread::sleep_for(kLockSlice);
    }
    error_ = "cannot lock the registry " + path + ": another writer holds it";
  }
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string error_;
};

Status ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target so that rename stays on one file system and swaps
  // the whole file in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return {kWriteFault, "cannot create a file beside " + path + ": " + std::strerror(errno)};
  struct stat old;
  // The old file's permission bits are kept, and a new file gets 0644.
  mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  // errno is captured before close so the message names the first failing step. When only rename
  // fails, its errno is used instead.
  int e = errno;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) e = errno;
    unlink(temp.c_str());
    return {kWriteFault, "cannot write registry file " + path + ": " + std::strerror(e)};
  }
  return Status::Success();
}

}  // namespace

// Zero stays zero. Other codes keep their low 16 bits under a fixed high part, e.g. 5 gives
// 0x80070005 and 0x12345 gives 0x80072345.
int32_t HresultFromStatus(int32_t code) {
  if (code == 0) return 0;
  return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}

// Compares byte by byte after folding, and a prefix sorts before longer names, e.g. "ab" before
// "ABC". Names that differ only in case are equal, so a map keyed with this holds only one of
// them.
bool NameLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

Tree::Tree() : root_(std::make_unique<Key>()) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

// Walks one part at a time; matching ignores ASCII case through NameLess.
const Key* Tree::Find(std::string_view path) const {
  const Key* key = root_.get();
  for (std::string_view part : SplitPath(path)) {
    auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

Key* Tree::Find(std::string_view path) {
  return const_cast<Key*>(std::as_const(*this).Find(path));
}

Status Tree::CreateKey(std::string_view path) {
  std::vector<std::string_view> parts = SplitPath(path);
  for (std::string_view part : parts) {
    // Every part is checked before any key is created, so a bad path adds nothing.
    if (!ValidKeyName(part)) return {kInvalidParameter, "invalid key name in \"" + std::string(path) + '"'};
  }
  Key* key = root_.get();
  for (std::string_view part : parts) {
    auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) {
      // A new key keeps its first spelling, and later paths in other case reuse it.
      it = key->subkeys.emplace(std::string(part), std::make_unique<Key>()).first;
    }
    key = it->second.get();
  }
  return Status::Success();
}

bool Tree::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

Status Tree::DeleteTree(std::string_view path) {
  std::vector<std::string_view> parts = SplitPath(path);
  if (parts.empty()) return {kInvalidParameter, "the root key cannot be deleted"};
  std::string_view last = parts.back();
  // For "A\B", last is "B", parentLen is 2, and the parent path is "A". A one-part path has
  // parentLen 0, so the parent is the root.
  size_t parentLen = path.size() - last.size();
  Key* parent = Find(parentLen ? path.substr(0, parentLen - 1) : std::string_view());
  auto it = parent ? parent->subkeys.find(last) : decltype(parent->subkeys)::iterator();
  if (!parent || it == parent->subkeys.end()) {
    return {kFileNotFound, "no key \"" + std::string(path) + '"'};
  }
  // Erasing the owning pointer frees the key together with all of its subkeys and values.
  parent->subkeys.erase(it);
  return Status::Success();
}

Status Tree::SetValue(std::string_view path, std::string_view name, std::string_view value) {
  if (HoldsLineBreak(name)) return {kInvalidParameter, "invalid value name"};
  // Any missing keys on the path are created first. The value text may hold anything because Quote
  // escapes it.
  Status s = CreateKey(path);
  if (!s.Ok()) return s;
  Find(path)->values[std::string(name)] = std::string(value);
  return Status::Success();
}

std::optional<std::string> Tree::GetValue(std::string_view path, std::string_view name) const {
  const Key* key = Find(path);
  if (!key) return std::nullopt;
  auto it = key->values.find(name);
  if (it == key->values.end()) return std::nullopt;
  return it->second;
}

Status Tree::DeleteValue(std::string_view path, std::string_view name) {
  Key* key = Find(path);
  auto it = key ? key->values.find(name) : decltype(key->values)::iterator();
  if (!key || it == key->values.end()) {
    return {kFileNotFound, "no value \"" + std::string(name) + "\" in \"" + std::string(path) + '"'};
  }
  key->values.erase(it);
  return Status::Success();
}

std::vector<std::string> Tree::SubKeys(std::string_view path) const {
  std::vector<std::string> names;
  if (const Key* key = Find(path)) {
    // Names come out in NameLess order and in their stored spelling.
    for (const auto& entry : key->subkeys) names.push_back(entry.first);
  }
  return names;
}

std::vector<std::string> Tree::ValueNames(std::string_view path) const {
  std::vector<std::string> names;
  if (const Key* key = Find(path)) {
    for (const auto& entry : key->values) names.push_back(entry.first);
  }
  return names;
}

std::string Tree::Serialize() const {
  std::string out(kHeader);
  out += '\n';
  SerializeKey(*root_, "", out);
  return out;
}

Status Tree::Parse(std::string_view text, Tree& out) {
  Tree tree;
  // An empty file is an empty registry (one created by hand before the first write).
  if (!text.empty()) {
    size_t lineNo = 0;
    std::string current;
    bool inKey = false;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // Every line, the last included, must end with '\n', so a file cut mid-line is damaged.
      if (end == std::string_view::npos) return Damaged(lineNo + 1, "the file ends inside a line");
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
      if (lineNo == 1) {
        if (line != kHeader) return Damaged(1, "not a registry file header");
        continue;
      }
      if (line.empty()) continue;
      if (line.front() == '[') {
        if (line.size() < 2 || line.back() != ']') return Damaged(lineNo, "unclosed key line");
        current = std::string(line.substr(1, line.size() - 2));
        // "[]" names the root, which needs no creating. Other paths are created so that keys
        // without values come back.
        if (!current.empty() && !tree.CreateKey(current).Ok()) return Damaged(lineNo, "bad key name");
        inKey = true;
        continue;
      }
      if (!inKey) return Damaged(lineNo, "a value outside any key");
      std::string name, value;
      size_t at = 0;
      // A leading @ marks the default value, whose name stays empty.
      if (line.front() == '@') {
        at = 1;
      } else if (!Unquote(line, at, name)) {
        return Damaged(lineNo, "bad value name");
      }
      if (at >= line.size() || line[at] != '=') return Damaged(lineNo, "missing '='");
      ++at;
      // The text's closing quote must end the line; anything after it is damaged.
      if (!Unquote(line, at, value) || at != line.size()) return Damaged(lineNo, "bad value text");
      if (!tree.SetValue(current, name, value).Ok()) return Damaged(lineNo, "bad value name");
    }
  }
  // out is replaced only when the whole text has parsed, so a damaged file never leaves a
  // half-built tree.
  out = std::move(tree);
  return Status::Success();
}

std::string DefaultPath() {
  // The first variable, when set and non-empty, is the full path. Otherwise the path is built
  // under XDG_DATA_HOME, then under HOME's ".local/share", then under "/tmp/.local/share".
  if (const char* p = getenv("PALUM_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = getenv("XDG_DATA_HOME"); x && *x) {
    base = x;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/palum/registry";
}

Store::Store(std::string path) : path_(std::move(path)) {}

// Reading takes no lock; because writes replace the file by rename, a reader sees either the old
// file or the new one.
Status Store::Read(Tree& out) const { return Load(path_, out); }

Status Store::Update(const std::function<Status(Tree&)>& edit) {
  // The folder must exist before the lock file can be created in it.
  if (!MakeFolders(FolderOf(path_))) {
    return {kAccessDenied, "cannot create the folder of registry file " + path_ + ": " + std::strerror(errno)};
  }
  WriterLock lock(path_);
  if (!lock.Held()) return {kAccessDenied, lock.Error()};
  Tree tree;
  // Loading happens under the lock, so the edit sees every earlier writer's result.
  Status s = Load(path_, tree);
  if (!s.Ok()) return s;
  s = edit(tree);
  // A failed edit returns before anything is written, so the file stays as it was.
  if (!s.Ok()) return s;
  return ReplaceFile(path_, tree.Serialize());
}

}  // namespace plat::registry
