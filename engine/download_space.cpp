// The free-space check: reserve and report text of the refusal.
#include "engine/download_space.h"

#include <cinttypes>

#include "engine/notify.h"
#include "engine/status_codes.h"

namespace palum {

bool CheckDownloadSpace(const std::optional<uint64_t>& freeBytes, uint64_t runTotal) {
  // A failed query says nothing about the disk: the download goes ahead.
  if (!freeBytes) return true;
  const uint64_t free = *freeBytes;
  // Compared without adding, so no total can wrap past the free count.
  if (free >= runTotal && free - runTotal >= kDiskSpaceMargin) return true;
  // The whole count: a count below 2 GiB reads as it always did.
  NotifyError(kErrDiskSpace, "%" PRIu64, free);
  return false;
}

}  // namespace palum
