// A failed query (nullopt) lets the run go ahead; the report carries the free byte count's low
// 32 bits as a signed number, as the page has always received it.
#include "engine/download_space.h"

#include "engine/notify.h"
#include "engine/status_codes.h"

namespace palum {

bool CheckDownloadSpace(const std::optional<uint64_t>& freeBytes, uint64_t runTotal) {
  if (!freeBytes) return true;
  if (*freeBytes >= runTotal + kDiskSpaceMargin) return true;
  NotifyError(kErrDiskSpace, "%d", static_cast<int32_t>(static_cast<uint32_t>(*freeBytes)));
  return false;
}

}  // namespace palum
