// The pause that brings a file's average rate back to its ceiling, and the system clock of the
// transfer loops (the window layer's tick count).
#include "engine/throughput_pacer.h"

#include <chrono>
#include <thread>

#include "platform/window/window.h"

namespace palum {

uint32_t PauseAfterChunk(uint64_t bytesMoved, uint32_t elapsedMs, uint32_t ceiling,
                         uint32_t minimumPauseMs) {
  if (ceiling == 0) return 0;
  const uint64_t elapsed = elapsedMs ? elapsedMs : 1;
  if (bytesMoved <= elapsed * ceiling) return 0;
  // A fixed pause per chunk cannot hold a low ceiling (8192 bytes per 10 ms is still about 800
  // bytes per millisecond): wait until the bytes moved so far fit the ceiling.
  const uint64_t due = (bytesMoved + ceiling - 1) / ceiling;
  uint64_t pause = due > elapsedMs ? due - elapsedMs : 0;
  if (pause < minimumPauseMs) pause = minimumPauseMs;
  return pause > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pause);
}

uint32_t AverageRate(uint64_t bytesMoved, uint32_t elapsedMs) {
  uint64_t rate = bytesMoved / (elapsedMs ? elapsedMs : 1);
  return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

TransferClock SystemTransferClock() {
  return {[] { return plat::TickCount(); },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

void PauseAfterChunkInSlices(const TransferClock& clock, const std::atomic<bool>& cancel,
                             uint64_t bytesMoved, uint32_t elapsedMs,
                             const std::atomic<uint32_t>& ceiling, uint32_t minimumPauseMs,
                             const std::function<void()>& beforePause) {
  constexpr uint32_t kSliceMs = 50;
  uint32_t limit = ceiling.load();
  uint32_t pause = PauseAfterChunk(bytesMoved, elapsedMs, limit, minimumPauseMs);
  if (pause > 0 && beforePause && !cancel.load()) beforePause();
  uint32_t slept = 0;
  while (pause > 0 && !cancel.load()) {
    const uint32_t slice = pause < kSliceMs ? pause : kSliceMs;
    clock.sleep(slice);
    slept += slice;
    pause -= slice;
    if (const uint32_t now = ceiling.load(); now != limit) {
      // A new ceiling: the pause is what it asks for from here, the minimum already served.
      limit = now;
      const uint32_t due = PauseAfterChunk(bytesMoved, elapsedMs + slept, limit, 0);
      pause = due;
    }
  }
}

}  // namespace palum
