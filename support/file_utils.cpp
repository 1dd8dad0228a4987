// File and path utilities on the platform layer's file operations.
// Leans on platform/files and on string_utils for cutting texts to their buffers.

#include "support/file_utils.h"

#include <cstring>

#include "support/string_utils.h"

namespace palum {

namespace files = plat::files;

// A null or empty path answers 0 without asking the platform, as does a failed Stat, so 0 cannot
// tell a missing file from an empty one.
uint64_t FileSizeOf(const char* path) {
  if (!path || !*path) return 0;
  auto info = files::Stat(path);
  return info ? info->size : 0;
}

bool PathExists(const char* path) { return path && *path && files::Exists(path); }

// Splits at the last slash, so "a/b/c.txt" gives folder "a/b" and name "c.txt", while "/x" gives
// an empty folder; the slash itself goes to neither output.
int SplitPath(const char* path, char* folderOut, size_t folderSize, char* nameOut, size_t nameSize) {
  if (!path) return -1;
  std::string_view whole = path;
  size_t slash = whole.rfind('/');
  // A bare name such as "c.txt" fails here, before either buffer is written.
  if (slash == std::string_view::npos) return -1;
  CopyCut(whole.substr(0, slash), folderOut, folderSize);
  CopyCut(whole.substr(slash + 1), nameOut, nameSize);
  return 0;
}

int SplitPath(std::string_view path, std::string& folderOut, std::string& nameOut) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return -1;
  folderOut.assign(path.substr(0, slash));
  nameOut.assign(path.substr(slash + 1));
  return 0;
}

bool DriveFreeBytes(const char* path, uint64_t* out) {
  // Zeroing out first means a caller that reads it after a failure sees 0 rather than a stale
  // value.
  if (out) *out = 0;
  if (!path || !*path || !out) return false;
  auto free = files::FreeBytes(path);
  if (!free) return false;
  *out = *free;
  return true;
}

FileHandle CreateFileForWrite(const char* path) {
  if (!path) return kInvalidFileHandle;
  return files::OpenFile(path, files::Access::Write, files::Disposition::CreateAlways);
}

FileHandle OpenFileForWrite(const char* path) {
  if (!path) return kInvalidFileHandle;
  return files::OpenFile(path, files::Access::Write, files::Disposition::OpenAlways);
}

FileHandle OpenFileForRead(const char* path) {
  if (!path) return kInvalidFileHandle;
  return files::OpenFile(path, files::Access::Read, files::Disposition::OpenExisting);
}

void CloseFileHandle(FileHandle handle) {
  if (handle != kInvalidFileHandle) files::CloseFile(handle);
}

int DeleteIfExists(const char* path) {
  // A missing file counts as success, so deleting the same path twice returns 0 both times.
  if (!path || !*path || !files::Exists(path)) return 0;
  return files::DeleteFile(path) ? 0 : -1;
}

}  // namespace palum
