// The HTTP transfer object of an engine: its state word (whose value 8 asks the running transfer
// to stop), its progress block and the form parameters of the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/form_param.h"
#include "engine/progress_block.h"

namespace palum {

class HttpTransfer {
 public:
  static constexpr uint32_t kStateCancel = 8;

  void RequestCancel() { state.fetch_or(kStateCancel); }
  bool CancelRequested() const { return (state.load() & kStateCancel) != 0; }

  std::atomic<uint32_t> state{0};
  ProgressBlock progress;
  std::vector<FormParam> params;
};

}  // namespace palum
