// File size, existence, path splitting, free space and the three ways of opening a local file.
// Leans on platform/files; paths are narrow texts in the system code page, '/' separates folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace palum {

using FileHandle = plat::files::FileHandle;
constexpr FileHandle kInvalidFileHandle = plat::files::kInvalidFileHandle;

// Size of the regular file at exactly path ('*' and '?' are plain characters); 0 when nothing is
// there or it is not a regular file.
uint64_t FileSizeOf(const char* path);

// The largest size a file can have (offsets are signed 64-bit).
constexpr uint64_t kMaxFileSize = INT64_MAX;

// a + b, or the largest count when the sum would not fit: a total of sizes that servers name
// never wraps to a small one.
constexpr uint64_t SaturatedAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// True when path is not empty and names an existing file or folder.
bool PathExists(const char* path);

// Splits at the last '/': folderOut := the text before it, nameOut := the text after it, each cut
// to its buffer (size in bytes with the terminator) without splitting a character. -1 with the
// outputs untouched when path is missing or holds no '/'.
int SplitPath(const char* path, char* folderOut, size_t folderSize, char* nameOut, size_t nameSize);
int SplitPath(std::string_view path, std::string& folderOut, std::string& nameOut);

// out := free bytes of the file system holding path (or its nearest existing parent), every free
// block counted; out := 0 and false when the query fails.
bool DriveFreeBytes(const char* path, uint64_t* out);

// Creates the file anew (truncating an existing one) for writing.
FileHandle CreateFileForWrite(const char* path);
// Opens the file for writing at position 0, creating it when missing and keeping its content.
FileHandle OpenFileForWrite(const char* path);
// Opens an existing file for reading.
FileHandle OpenFileForRead(const char* path);
// Closes the handle unless it is the invalid handle.
void CloseFileHandle(FileHandle handle);

// 0 when path is empty or names nothing; otherwise deletes the file: 0 on success, -1 on failure.
int DeleteIfExists(const char* path);

}  // namespace palum
