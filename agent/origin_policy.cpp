// The config file and the decisions drawn from it. Writers take an flock on a file beside the
// config, read it fresh, and rename a complete new copy into place.
#include "agent/origin_policy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "agent/websocket.h"

namespace palum::agent {

namespace {

// Strips spaces and tabs at both ends and a trailing '\r', so lines of a file saved with CRLF
// endings parse the same.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Reads to end of file, retrying on EINTR. The size check follows each append, so a file past
// kMaxConfigBytes fails after at most one buffer beyond the limit.
bool ReadAll(int fd, std::string* out, std::string* error) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > kMaxConfigBytes) {
      *error = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
      return false;
    }
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is taken as a failure, so the loop cannot spin.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A missing file is an empty config. A symlink (refused by O_NOFOLLOW), a non-regular file, a read
// error or malformed text gives nullopt with the path in *error.
std::optional<AgentConfig> LoadConfigLocked(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return AgentConfig{};
    *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info{};
  std::string text;
  std::string why;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool read = regular && ReadAll(fd, &text, &why);
  ::close(fd);
  if (!regular) why = "not a regular file";
  if (!read) {
    *error = path + ": " + why;
    return std::nullopt;
  }
  auto config = AgentConfig::Parse(text, &why);
  if (!config) *error = path + ": " + why;
  return config;
}

}  // namespace

// Collapses runs of '/' and drops a trailing one, so "//home//me/" becomes "/home/me" and "///"
// becomes "/". Relative text, a NUL, or any "." or ".." component gives nullopt; such components
// are never resolved.
std::optional<std::string> CleanFolder(std::string_view text) {
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    const size_t end = std::min(text.find('/', i), text.size());
    const std::string_view part = text.substr(i, end - i);
    i = end;
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

// The trailing '/' is dropped first, so "/home/me/Downloads/" gives "Downloads". The root gives
// "/".
std::string FolderName(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  const size_t slash = folder.rfind('/');
  if (slash == std::string_view::npos || folder.size() == 1) return std::string(folder);
  return std::string(folder.substr(slash + 1));
}

// Full paths are matched before last components, each in list order. With "/a/Downloads" and
// "/b/Downloads" allowed, "Downloads" selects "/a/Downloads", while "/b/Downloads" selects the
// second.
std::optional<std::string> SelectSaveFolder(const std::vector<std::string>& allowed, std::string_view text) {
  std::string wanted(text);
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  if (wanted.empty()) return std::nullopt;
  for (const std::string& folder : allowed)
    if (folder == wanted) return folder;
  for (const std::string& folder : allowed)
    if (FolderName(folder) == wanted) return folder;
  return std::nullopt;
}

std::optional<AgentConfig> AgentConfig::Parse(std::string_view text, std::string* error) {
  AgentConfig config;
  OriginRules* current = nullptr;
  int number = 0;
  while (!text.empty()) {
    // Lines are counted from 1 for the error. The slice below runs to the next '\n' or to the
    // text's end, so the last line needs no newline.
    ++number;
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("a section must end with ]");
      // Sections are keyed by the canonical origin, so two headers that spell one origin
      // differently merge into a single entry. Later allow and trust-paths values override earlier
      // ones.
      const auto origin = CanonicalOrigin(Trim(line.substr(1, line.size() - 2)));
      if (!origin) return fail("not an http or https origin");
      current = &config.origins[*origin];
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected key = value");
    // A setting before any section has no origin to belong to, so it fails the whole parse.
    if (!current) return fail("a setting before the first [origin]");
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key == "allow") {
      if (value == "always") current->allowed = true;
      else if (value == "never") current->allowed = false;
      else return fail("allow is always or never");
    } else if (key == "trust-paths") {
      if (value == "yes") current->trustPaths = true;
      else if (value == "no") current->trustPaths = false;
      else return fail("trust-paths is yes or no");
    } else if (key == "save-folder") {
      // Save folders are cleaned before they are stored and kept once each, in the order first
      // seen.
      const auto folder = CleanFolder(value);
      if (!folder) return fail("save-folder must be an absolute path without . or ..");
      if (std::find(current->saveFolders.begin(), current->saveFolders.end(), *folder) ==
          current->saveFolders.end())
        current->saveFolders.push_back(*folder);
    } else {
      // Unknown keys fail the parse rather than being skipped, so a misspelled setting is never
      // silently dropped.
      return fail("unknown setting " + std::string(key));
    }
  }
  return config;
}

// Writes only what is set: allow is left out while unanswered, and trust-paths appears only when
// yes. Parsing this text gives back the same config, and an origin with no rules still gets its
// header.
std::string AgentConfig::Serialize() const {
  std::string out =
      "# palum-agent: what each page origin may do. The agent writes the user's answers here\n"
      "# (allow = always or never, and the save folders picked); an operator may edit it too.\n";
  for (const auto& [origin, rules] : origins) {
    out += "\n[" + origin + "]\n";
    if (rules.allowed) out += std::string("allow = ") + (*rules.allowed ? "always" : "never") + "\n";
    if (rules.trustPaths) out += "trust-paths = yes\n";
    for (const std::string& folder : rules.saveFolders) out += "save-folder = " + folder + "\n";
  }
  return out;
}

// Reads without taking the lock: writers rename a complete file into place, so a reader sees
// either the old or the new contents whole.
std::optional<AgentConfig> LoadConfig(const std::string& path, std::string* error) {
  return LoadConfigLocked(path, error);
}

bool UpdateConfig(const std::string& path, const std::function<void(AgentConfig&)>& change,
                  std::string* error) {
  std::error_code ec;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const std::string lockPath = path + ".lock";
  // The lock lives in its own file beside the config, since the config is replaced by rename and a
  // lock held on it would not carry over to the new file.
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    *error = lockPath + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool done = false;
  // Reading again under the lock picks up any answer another process wrote meanwhile. When the
  // file cannot be read or parsed, change is not applied and nothing is written.
  auto config = LoadConfigLocked(path, error);
  if (config) {
    change(*config);
    const std::string text = config->Serialize();
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = temporary + ": " + std::strerror(errno);
    } else {
      // fsync comes before rename, so the file renamed into place holds its full text. On any
      // failure the temporary file is removed and the config is left as it was.
      const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
      ::close(fd);
      if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        done = true;
      } else {
        *error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
      }
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return done;
}

OriginRules OriginPolicy::FileRules(const std::string& origin) const {
  std::string ignored;
  auto config = LoadConfig(configPath_, &ignored);
  // An unreadable or malformed file counts as no rules: the origin is asked, not trusted for
  // paths, and given no user folders.
  if (!config) return {};
  auto found = config->origins.find(origin);
  return found == config->origins.end() ? OriginRules{} : found->second;
}

OriginDecision OriginPolicy::Decide(const std::string& origin) const {
  // The operator can only allow. An origin in the operator's allow set is allowed even if the file
  // says never; any other origin falls to the file's answer.
  if (rules_.allow.count(origin)) return OriginDecision::Allow;
  const OriginRules rules = FileRules(origin);
  if (!rules.allowed) return OriginDecision::Ask;
  return *rules.allowed ? OriginDecision::Allow : OriginDecision::Deny;
}

bool OriginPolicy::TrustsPaths(const std::string& origin) const {
  return rules_.trustPaths.count(origin) > 0 || FileRules(origin).trustPaths;
}

std::vector<std::string> OriginPolicy::SaveFolders(const std::string& origin) const {
  std::vector<std::string> folders;
  if (auto found = rules_.saveFolders.find(origin); found != rules_.saveFolders.end())
    folders = found->second;
  for (const std::string& folder : FileRules(origin).saveFolders)
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  return folders;
}

// Overwrites any earlier answer for the origin, creating its section when missing.
bool OriginPolicy::RememberAnswer(const std::string& origin, bool allowed, std::string* error) const {
  return UpdateConfig(configPath_, [&](AgentConfig& config) { config.origins[origin].allowed = allowed; },
                      error);
}

// Adds the folder only once, but the file is rewritten even when the folder was already
// remembered.
bool OriginPolicy::RememberSaveFolder(const std::string& origin, const std::string& folder,
                                      std::string* error) const {
  return UpdateConfig(
      configPath_,
      [&](AgentConfig& config) {
        auto& folders = config.origins[origin].saveFolders;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
      },
      error);
}

}  // namespace palum::agent
