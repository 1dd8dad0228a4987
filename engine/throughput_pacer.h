// Keeps a transfer under its throughput ceiling: how long to pause after a chunk so that the
// file's average rate comes back to the ceiling. Pure arithmetic on counts and elapsed time; the
// clock that feeds it is passed in (TransferClock), so tests run it on a hand-made time line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace palum {

// Pauses per chunk of the two directions while the average rate is above the ceiling: also the
// shortest pause once the ceiling is exceeded.
constexpr uint32_t kUploadMinimumPauseMs = 10;
constexpr uint32_t kDownloadMinimumPauseMs = 100;

// Milliseconds to pause after a chunk. bytesMoved counts the bytes moved since the file started
// (a resume offset excluded), elapsedMs the time since then, ceiling is in bytes per millisecond
// (0 = none). Nothing while the average is at or below the ceiling; otherwise at least
// minimumPauseMs, and as long as the bytes moved need at the ceiling.
uint32_t PauseAfterChunk(uint64_t bytesMoved, uint32_t elapsedMs, uint32_t ceiling,
                         uint32_t minimumPauseMs);

// Bytes per millisecond since the file started (elapsed 0 counts as 1), as the progress display
// shows it.
uint32_t AverageRate(uint64_t bytesMoved, uint32_t elapsedMs);

// The millisecond tick and the pause of a transfer loop.
struct TransferClock {
  std::function<uint32_t()> now;
  std::function<void(uint32_t ms)> sleep;
};
// The system's tick count and a real sleep.
TransferClock SystemTransferClock();

// Sleeps the pause PauseAfterChunk gives, in slices of at most 50 ms, and gives way as soon as
// cancel is raised: a low ceiling never holds a cancelled transfer. The ceiling is read again
// after every slice: a page that lifts or lowers it mid-pause is heard within a slice. When a
// pause is due, beforePause (if any) runs first: an upload sends the bytes it gathered for larger
// sends, so that under a ceiling the network sees the steps' pace.
void PauseAfterChunkInSlices(const TransferClock& clock, const std::atomic<bool>& cancel,
                             uint64_t bytesMoved, uint32_t elapsedMs,
                             const std::atomic<uint32_t>& ceiling, uint32_t minimumPauseMs,
                             const std::function<void()>& beforePause = {});

}  // namespace palum
