// The free-space check before a download: the save folder's file system must hold the run's
// total plus a fixed reserve. Shared by the FTP and HTTP drivers.
#pragma once

#include <cstdint>
#include <optional>

namespace palum {

// True when the download may go ahead; else reports 90029 and returns false.
bool CheckDownloadSpace(const std::optional<uint64_t>& freeBytes, uint64_t runTotal);

}  // namespace palum
