// The waits between the tries of a file.
#include "engine/retry_policy.h"

#include <algorithm>

#include "engine/transfer_step.h"
#include "platform/inet/internet.h"

namespace palum {

uint32_t RetryWaitMs(uint32_t retry, uint32_t longestMs, uint32_t jitter) {
  // Retry 1 gives shift 0 and a base of 1000; the shift stops at 21, so the base stays small
  // before longestMs cuts it. Example: retry 3 with jitter 700 gives base 4000, jitter modulo 1001
  // adds 700, wait 4700.
  const uint32_t shift = std::min<uint32_t>(retry > 0 ? retry - 1 : 0, 21);
  const uint64_t base = uint64_t{1000} << shift;
  const uint64_t wait = base + jitter % (base / 4 + 1);
  return static_cast<uint32_t>(std::min<uint64_t>(wait, longestMs));
}

const char* PassingCauseOfServiceError(uint32_t error) {
  namespace inet = plat::inet;
  switch (error) {
    case inet::kErrorTimeout:
      return "timeout";
    case inet::kErrorCannotConnect:
      return "refused";
    case inet::kErrorConnectionAborted:
    case inet::kErrorConnectionReset:
    case inet::kErrorFtpDropped:
    case inet::kErrorInvalidHandle:
      return "connection";
    case inet::kErrorInvalidServerResponse:
      return "short";
    default:
      return nullptr;
  }
}

bool WaitBeforeRetry(uint32_t ms, const std::function<bool()>& stopped,
                     const std::function<void(uint32_t)>& sleep) {
  // Messages are drained before ms is looked at, so even a zero wait handles them once; after the
  // last slice stopped() is asked again, so a cancel during that slice still gives false.
  while (!stopped()) {
    TransferStep::DrainMessages();
    if (ms == 0) return !stopped();
    const uint32_t slice = std::min(ms, kRetrySliceMs);
    sleep(slice);
    ms -= slice;
  }
  return false;
}

}  // namespace palum
