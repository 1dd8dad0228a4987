// Files, folders, special folders and free space on POSIX.
// Narrow paths arrive in the system code page; the file system takes UTF-8.

#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/text/codepage.h"

namespace plat::files {

namespace {

// Each thread keeps its own last error, so a failure on one thread never changes what LastError
// reports on another; the successful paths in this file leave it untouched.
thread_local int t_lastError = 0;

void RememberErrno() { t_lastError = errno; }

// HOME wins when it is set and non-empty, then the password entry of the real user, and "/" when
// neither gives a folder, so callers always get a non-empty base to append to.
std::string Home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Reads XDG_<KEY>_DIR from user-dirs.dirs ("$HOME/..." or an absolute path in quotes).
std::optional<std::string> XdgUserDir(const std::string& key) {
  // The config folder follows XDG: XDG_CONFIG_HOME when it is non-empty, else ~/.config under
  // Home.
  std::string configHome;
  if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && *env) {
    configHome = env;
  } else {
    configHome = Home() + "/.config";
  }
  // A missing or unreadable file leaves the stream failed, so the loop reads nothing and the
  // environment fallback below decides.
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // Leading blanks are allowed, but the key must match in full: asking for "DOC" builds
    // "XDG_DOC_DIR=", which never matches a line starting "XDG_DOCUMENTS_DIR=".
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Example: "$HOME/Docs" with HOME=/home/u becomes /home/u/Docs; substr(5) drops exactly the
    // five characters of "$HOME".
    if (value.rfind("$HOME", 0) == 0) {
      value = Home() + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    // The loop does not stop here: a later valid line for the same key replaces an earlier one.
    found = value;
  }
  if (found) return found;
  // The environment variable of the same name counts only when the file gave nothing, and then
  // only as an absolute path.
  if (const char* env = std::getenv(("XDG_" + key + "_DIR").c_str()); env && *env == '/') return std::string(env);
  return std::nullopt;
}

// A lone "/" survives: "/a//" becomes "/a" and "///" becomes "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string ToSystemPath(std::string_view narrow) {
  std::string utf8 = text::ToUtf8(narrow);
  // A byte that is no character of the code page would come out as '?': a different name on
  // Linux, and a wildcard to a search. Such a path names nothing rather than some other file.
  if (text::SystemCodePage() != text::kCodePageUtf8 && text::FromUtf8(utf8) != narrow) return {};
  return utf8;
}

std::string FromSystemPath(std::string_view utf8) { return text::FromUtf8(utf8); }

FileHandle OpenFile(std::string_view path, Access access, Disposition disposition) {
  int flags = O_CLOEXEC;
  flags |= access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  switch (disposition) {
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::OpenExisting: break;
  }
  // A path the code page cannot express is reported as ENOENT, just as a missing file would be.
  std::string sysPath = ToSystemPath(path);
  if (sysPath.empty()) {
    t_lastError = ENOENT;
    return kInvalidFileHandle;
  }
  // Opened without blocking: a FIFO would otherwise wait for a peer before fstat can refuse it.
  int fd = ::open(sysPath.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    RememberErrno();
    return kInvalidFileHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Folders, FIFOs, sockets and devices are no files to transfer: reads could block forever
    // or never end.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    t_lastError = error;
    return kInvalidFileHandle;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The descriptor itself is the handle; the caller owns it and releases it with CloseFile.
  return fd;
}

bool CloseFile(FileHandle handle) {
  // The invalid handle fails without touching the last error.
  if (handle == kInvalidFileHandle) return false;
  if (::close(handle) != 0) {
    RememberErrno();
    return false;
  }
  return true;
}

int64_t ReadFile(FileHandle handle, void* buffer, size_t size) {
  // Reads interrupted by a signal are retried. A short count is returned as it is, so callers loop
  // for more, and 0 means end of file.
  for (;;) {
    ssize_t n = ::read(handle, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    RememberErrno();
    return -1;
  }
}

int64_t WriteFile(FileHandle handle, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  // Partial writes are continued until every byte is out. On failure, bytes already written are
  // not reported; the result is -1.
  while (left > 0) {
    ssize_t n = ::write(handle, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RememberErrno();
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return static_cast<int64_t>(size);
}

int64_t SeekFile(FileHandle handle, int64_t offset, SeekFrom from) {
  int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    RememberErrno();
    return -1;
  }
  return pos;
}

int64_t FileSize(FileHandle handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) {
    RememberErrno();
    return -1;
  }
  return st.st_size;
}

int LastError() { return t_lastError; }

void SetLastError(int error) { t_lastError = error; }

std::optional<PathInfo> Stat(std::string_view path) {
  // An empty path fails with ENOENT before any system call.
  if (path.empty()) {
    t_lastError = ENOENT;
    return std::nullopt;
  }
  std::string sysPath = ToSystemPath(path);
  struct stat st;
  if (sysPath.empty()) {
    t_lastError = ENOENT;
    return std::nullopt;
  }
  if (::stat(sysPath.c_str(), &st) != 0) {
    RememberErrno();
    return std::nullopt;
  }
  PathInfo info;
  info.isFolder = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  // Only regular files carry a size; folders and devices report 0.
  info.size = info.isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  return info;
}

bool Exists(std::string_view path) {
  if (path.empty()) return false;
  struct stat st;
  // A path that fails conversion becomes empty, and stat of an empty path fails, so Exists returns
  // false.
  if (::stat(ToSystemPath(path).c_str(), &st) != 0) {
    RememberErrno();
    return false;
  }
  return true;
}

bool IsFolder(std::string_view path) {
  if (path.empty()) return false;
  struct stat st;
  // Unlike Exists, a failure here does not record the error.
  return ::stat(ToSystemPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(std::string_view path) {
  std::string sysPath = ToSystemPath(path);
  if (sysPath.empty() || ::unlink(sysPath.c_str()) != 0) {
    // errno is set by hand, so that RememberErrno records ENOENT for a path that could not be
    // converted.
    if (sysPath.empty()) errno = ENOENT;
    RememberErrno();
    return false;
  }
  return true;
}

bool CreateFolders(std::string_view path) {
  std::string sysPath = WithoutTrailingSlash(ToSystemPath(path));
  if (sysPath.empty()) return false;
  // Each prefix ending at a slash is created in turn, then the whole path. Example: "/a/b/c" tries
  // "/a", "/a/b", "/a/b/c". pos starts at 1, so the root itself is never attempted, and an
  // existing prefix (EEXIST) is passed over.
  for (size_t pos = 1; pos <= sysPath.size(); ++pos) {
    if (pos < sysPath.size() && sysPath[pos] != '/') continue;
    std::string prefix = sysPath.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      RememberErrno();
      return false;
    }
  }
  // EEXIST also comes back when the last component exists as a plain file, so success is confirmed
  // by checking that a folder is really there.
  return IsFolder(path);
}

std::optional<uint64_t> FreeBytes(std::string_view path) {
  std::string sysPath = ToSystemPath(path);
  if (sysPath.empty()) {
    t_lastError = ENOENT;
    return std::nullopt;
  }
  for (;;) {
    struct statvfs vfs;
    if (::statvfs(sysPath.c_str(), &vfs) == 0) {
      return static_cast<uint64_t>(vfs.f_bfree) * static_cast<uint64_t>(vfs.f_frsize);
    }
    // Only a missing component makes the walk go up a level; other errors fail at once, as does
    // reaching "/" or "." without an answer.
    if ((errno != ENOENT && errno != ENOTDIR) || sysPath == "/" || sysPath == ".") {
      RememberErrno();
      return std::nullopt;
    }
    // A save folder that does not exist yet: ask the folder it will be created in.
    sysPath = WithoutTrailingSlash(sysPath);
    // Example: "/home/u/new/sub" tries "/home/u/new", then "/home/u"; "new" with no slash goes to
    // "."; "/x" goes to "/".
    size_t slash = sysPath.rfind('/');
    if (slash == std::string::npos) {
      sysPath = ".";
    } else {
      sysPath = slash == 0 ? "/" : sysPath.substr(0, slash);
    }
  }
}

FileHandle CreateUniqueFile(std::string_view folder, std::string_view prefix,
                            std::string_view suffix, std::string& path) {
  std::string sysFolder = ToSystemPath(folder);
  std::string sysPrefix = ToSystemPath(prefix);
  std::string sysSuffix = ToSystemPath(suffix);
  if (sysFolder.empty()) {
    t_lastError = ENOENT;
    return kInvalidFileHandle;
  }
  // mkostemps replaces the six X's and is given the suffix length to find where they end. Example:
  // prefix "tmp" and suffix ".part" give folder/tmpXXXXXX.part.
  std::string pattern = WithoutTrailingSlash(sysFolder) + "/" + sysPrefix + "XXXXXX" + sysSuffix;
  // mkostemps creates with O_EXCL and mode 0600.
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(sysSuffix.size()), O_CLOEXEC);
  if (fd < 0) {
    RememberErrno();
    return kInvalidFileHandle;
  }
  // path receives the name the system actually chose, converted back to the code page.
  path = FromSystemPath(pattern);
  return fd;
}

std::string SpecialFolderPath(SpecialFolder folder) {
  std::string path;
  switch (folder) {
    case SpecialFolder::Documents:
      // Home() is evaluated even when the XDG value exists, since value_or takes its fallback as
      // an argument.
      path = XdgUserDir("DOCUMENTS").value_or(Home() + "/Documents");
      break;
    case SpecialFolder::Templates:
      path = XdgUserDir("TEMPLATES").value_or(Home() + "/Templates");
      break;
    case SpecialFolder::ProgramFiles:
      path = "/opt";
      break;
  }
  // Trailing slashes from XDG values are stripped too, before the result is converted to the code
  // page.
  return FromSystemPath(WithoutTrailingSlash(path));
}

}  // namespace plat::files
