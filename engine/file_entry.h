// One file of a transfer job. Jobs hold entries by value, in the order of transfer.
#pragma once

#include <cstdint>
#include <string>

namespace palum {

struct FileEntry {
  // Uploads: the full local path. Downloads: the file's address (HTTP) or the remote folder (FTP).
  std::string path;
  // The file name: last component of the local path (uploads), or the name to save under.
  std::string name;
  // Byte count; for downloads 0 means "ask the server".
  uint64_t size = 0;
};

}  // namespace palum
