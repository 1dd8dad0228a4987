// Progress of a running transfer: written by the worker, read by the user-interface thread when it
// handles a progress message. Each counter is atomic; a reader may still see a mix of old and new,
// but bytes counted with Count never show in the run's count before the file's: the worker counts
// the file first, the reader (Counts) takes the run's counts first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace palum {

// The counts of a progress block as one reading.
struct ProgressCounts {
  uint64_t runTotal = 0;
  uint64_t runDone = 0;
  uint64_t fileSize = 0;
  uint64_t fileDone = 0;
};

struct ProgressBlock {
  std::atomic<uint64_t> runTotal{0};   // bytes of all files of the job
  std::atomic<uint64_t> runDone{0};    // bytes of the job on the target side, resume offsets included
  std::atomic<uint64_t> fileSize{0};   // expected size of the current file
  std::atomic<uint64_t> fileDone{0};   // bytes of the current file on the target side
  std::atomic<uint32_t> rate{0};       // bytes per millisecond since the current file started
  std::atomic<uint32_t> startTick{0};  // millisecond tick when the current file started

  // n more bytes of the current file are on the target side, moved now or there before a resume.
  void Count(uint64_t n) {
    fileDone += n;
    runDone += n;
  }
  // What a display shows: whatever of the current file the run counts, the file counts too.
  ProgressCounts Counts() const {
    ProgressCounts counts;
    counts.runTotal = runTotal.load();
    counts.runDone = runDone.load();
    counts.fileSize = fileSize.load();
    counts.fileDone = fileDone.load();
    return counts;
  }

  void SetName(std::string name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
  }
  std::string Name() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
  }

 private:
  mutable std::mutex nameMutex_;  // the name is a string: a torn read would be undefined
  std::string name_;
};

}  // namespace palum
