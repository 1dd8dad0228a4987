// The free-space check before a download run: the save folder's file system must hold the run's
// bytes plus a reserve.
#pragma once

#include <cstdint>
#include <optional>

namespace palum {

// True when the download may go ahead; else reports 90029 and returns false.
bool CheckDownloadSpace(const std::optional<uint64_t>& freeBytes, uint64_t runTotal);

}  // namespace palum
