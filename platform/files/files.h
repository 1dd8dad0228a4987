// Files, folders, special folders and free space for the system's narrow (code-page) paths.
// Leans on POSIX calls; narrow paths are converted to the file system's UTF-8 by codepage.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::files {

using FileHandle = int;
constexpr FileHandle kInvalidFileHandle = -1;

// How an open treats an existing or missing file.
enum class Disposition {
  CreateAlways,  // create anew, truncating an existing file
  OpenAlways,    // open, creating the file when missing; content kept
  OpenExisting,  // fail when missing
};

enum class Access { Read, Write, ReadWrite };

enum class SeekFrom { Begin, Current, End };

enum class SpecialFolder { Documents, Templates, ProgramFiles };

// A narrow path in the system code page as the file system wants it (UTF-8); empty when the
// path holds bytes that are no character of the code page, so that it names no file at all.
std::string ToSystemPath(std::string_view narrow);
// A name from the file system (UTF-8) in the system code page.
std::string FromSystemPath(std::string_view utf8);

// Opens a regular file only (anything else fails with EISDIR or EINVAL). Others may always read
// the file: Linux has no share modes that deny them.
FileHandle OpenFile(std::string_view path, Access access, Disposition disposition);
// False for the invalid handle or when the system refuses.
bool CloseFile(FileHandle handle);
// Creates a new file readable and writable by its owner only (0600), named prefix, six random
// characters and suffix inside folder, never one that exists. path := its name; the invalid
// handle when the folder is missing or the system refuses.
FileHandle CreateUniqueFile(std::string_view folder, std::string_view prefix,
                            std::string_view suffix, std::string& path);
// Bytes read (0 at the end), or -1.
int64_t ReadFile(FileHandle handle, void* buffer, size_t size);
// Writes everything or fails: bytes written, or -1.
int64_t WriteFile(FileHandle handle, const void* data, size_t size);
// New position, or -1.
int64_t SeekFile(FileHandle handle, int64_t offset, SeekFrom from);
// Size in bytes, or -1.
int64_t FileSize(FileHandle handle);

// errno of the last failing call of this thread (0 when none failed yet).
int LastError();
void SetLastError(int error);

struct PathInfo {
  uint64_t size = 0;  // 0 for anything but a regular file
  bool isFolder = false;
  bool isRegular = false;
};

// What the exact path names (symbolic links followed); '*' and '?' are ordinary characters of a
// Linux name, never wildcards. nullopt when nothing is there.
std::optional<PathInfo> Stat(std::string_view path);

// True when path is not empty and names an existing file or folder.
bool Exists(std::string_view path);
bool IsFolder(std::string_view path);
// Removes a file (not a folder).
bool DeleteFile(std::string_view path);
// Creates the folder and any missing parents.
bool CreateFolders(std::string_view path);

// Free bytes of the file system holding path, or of its nearest existing parent: every free
// block, not only those the caller may use. nullopt when even that query fails.
std::optional<uint64_t> FreeBytes(std::string_view path);

// The folder in the system code page, without a trailing '/'. Documents and templates come from
// the XDG user directories (~/Documents, ~/Templates when unset); program files is /opt.
std::string SpecialFolderPath(SpecialFolder folder);

}  // namespace plat::files
