// The codes the engine reports, from the system's one table of codes (support/status_codes.h),
// and the rules the engine keeps about them.
#pragma once

#include <cstdint>

#include "support/status_codes.h"

namespace palum {

// Extra room that a download needs on the save folder's drive beyond the job's total size.
constexpr uint32_t kDiskSpaceMargin = 52428800;

// The two codes of status news for which the control also sends a status report to the site.
constexpr bool IsReportedStatus(int32_t code) {
  return code == kLogDownloadEnded || code == kLogUploadComplete;
}

}  // namespace palum
