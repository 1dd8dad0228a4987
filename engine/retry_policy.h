// When and how long a file whose transfer failed for a passing cause (a lost or refused
// connection, a time-out, a busy server, a short body) waits before it is tried again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace palum {

// The defaults a control starts with: 5 more tries, waits of about 1, 2, 4, 8 and 16 s.
constexpr uint32_t kDefaultRetryCount = 5;
constexpr uint32_t kDefaultRetryWaitMs = 16000;
// The most a page may ask for, so that a job always ends.
constexpr uint32_t kMaxRetryCount = 100;
constexpr uint32_t kMaxRetryWaitMs = 3600000;
// A wait watches the cancel flag at least this often.
constexpr uint32_t kRetrySliceMs = 100;

// The wait before try number retry (1 for the first retry): 1 s doubled each time, plus up to a
// quarter of it drawn from jitter (any value: it spreads clients that lost one server together),
// never longer than longestMs.
uint32_t RetryWaitMs(uint32_t retry, uint32_t longestMs, uint32_t jitter);

// Whether an HTTP status may pass with time: a server error, a request time-out, too many
// requests.
constexpr bool IsPassingStatus(uint32_t status) {
  return status >= 500 || status == 408 || status == 429;
}

// The internet service's error as a passing cause ("timeout", "refused", "connection", "short"),
// or null when it cannot pass (a server's refusal, a bad address, a cancel).
const char* PassingCauseOfServiceError(uint32_t error);

// Sleeps ms in slices of at most kRetrySliceMs, handling the worker's window messages between
// them; false as soon as stopped() says the job was cancelled (the rest of the wait is dropped).
bool WaitBeforeRetry(uint32_t ms, const std::function<bool()>& stopped,
                     const std::function<void(uint32_t)>& sleep);

}  // namespace palum
