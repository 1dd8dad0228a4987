// The per-chunk bookkeeping of the transfer loops.
#include "engine/transfer_step.h"

#include "engine/notify.h"
#include "platform/window/window.h"

namespace palum {

TransferStep::TransferStep(ProgressBlock& progress, const TransferClock& clock,
                           const std::atomic<bool>& cancel, const std::atomic<uint32_t>& ceiling,
                           uint32_t minimumPauseMs)
    : progress_(progress), clock_(clock), cancel_(cancel), ceiling_(ceiling),
      minimumPauseMs_(minimumPauseMs) {}

// Bytes up to resume were moved by an earlier run, so Moved() leaves them out and pacing and rate
// cover only this run's bytes.
void TransferStep::Begin(uint64_t resume) {
  resume_ = resume;
  start_ = clock_.now();
  lastTick_ = start_;
  progress_.startTick = start_;
  progress_.rate = 0;
}

void TransferStep::Count(uint64_t n) { progress_.Count(n); }

uint64_t TransferStep::Moved() const {
  const uint64_t done = progress_.fileDone.load();
  // fileDone can fall below resume, for example after a retry sets it back to 0; this returns 0
  // then instead of wrapping around.
  return done > resume_ ? done - resume_ : 0;
}

void TransferStep::Pace() {
  // Unsigned 32-bit subtraction stays correct when the tick count wraps.
  const uint32_t elapsed = clock_.now() - start_;
  progress_.rate = AverageRate(Moved(), elapsed);
  PauseAfterChunkInSlices(clock_, cancel_, Moved(), elapsed, ceiling_, minimumPauseMs_, flush_);
  // Progress goes out at most once per kProgressIntervalMs, measured after any pause.
  if (clock_.now() - lastTick_ > kProgressIntervalMs) {
    NotifyProgress();
    lastTick_ = clock_.now();
  }
}

void TransferStep::End() {
  // The last rate is always reported, whatever the interval.
  progress_.rate = AverageRate(Moved(), clock_.now() - start_);
  NotifyProgress();
}

void TransferStep::DrainMessages() {
  plat::Msg msg;
  // Empties this thread's queue without blocking.
  while (plat::PeekMessage(&msg, 0, 0, 0, true)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
}

}  // namespace palum
