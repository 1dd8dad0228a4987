// What every chunk of every transfer does besides moving bytes, in one place for HTTP and FTP:
// drain the worker's window messages, count the bytes into the progress block, keep the rate,
// pause under the throughput ceiling and tick the progress display at most every 200 ms.
// Leans on the window layer (messages, ticks) and the pacer's arithmetic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/progress_block.h"
#include "engine/throughput_pacer.h"

namespace palum {

class TransferStep {
 public:
  static constexpr uint32_t kProgressIntervalMs = 200;

  // ceiling is read at every chunk (the page may change it while the file moves); cancel cuts a
  // pause short.
  TransferStep(ProgressBlock& progress, const TransferClock& clock,
               const std::atomic<bool>& cancel, const std::atomic<uint32_t>& ceiling,
               uint32_t minimumPauseMs);

  // The file's data begin now; the resume bytes were there before and do not count toward the
  // rate.
  void Begin(uint64_t resume);
  // n more bytes of the file are on the other side.
  void Count(uint64_t n);
  // Before a pause under the ceiling: sends what the transfer gathered for larger sends.
  void FlushBeforePause(std::function<void()> flush) { flush_ = std::move(flush); }
  // After a chunk: the rate, the pause under the ceiling, and a progress tick when due.
  void Pace();
  // The end of the file's data: the rate and one more tick.
  void End();
  uint32_t StartTick() const { return start_; }

  // Handles the window messages queued for the calling (worker) thread.
  static void DrainMessages();

 private:
  uint64_t Moved() const;

  ProgressBlock& progress_;
  const TransferClock& clock_;
  const std::atomic<bool>& cancel_;
  const std::atomic<uint32_t>& ceiling_;
  const uint32_t minimumPauseMs_;
  std::function<void()> flush_;
  uint64_t resume_ = 0;
  uint32_t start_ = 0;
  uint32_t lastTick_ = 0;
};

}  // namespace palum
