// The control window of a driver test: on the test's thread, it records the status and error
// records a job sends and counts its end messages, while the test pumps as a host would.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "engine/control_window.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/transfer_engine.h"
#include "platform/window/window.h"
#include "tests/fixtures/notify_events.h"
#include "tests/fixtures/pump.h"

namespace palum::drivertest {

using palum::testing::Err;
using palum::testing::Event;
using palum::testing::Log;

class DriverRecorder {
 public:
  DriverRecorder()
      : handler_([this](plat::Hwnd, uint32_t message, plat::WParam, plat::LParam lParam) {
          if ((message == MSG_LOG || message == MSG_ERROR) && lParam) {
            auto* record = reinterpret_cast<const NotifyRecord*>(lParam);
            events.push_back({message, record->code, record->text});
          } else if (message == MSG_DONE) {
            ++dones;
          }
          return plat::LResult{0};
        }) {
    window_ = plat::CreateWindow(&handler_, 0, "PalumControl");
    SetControlWindow(window_);
  }
  ~DriverRecorder() {
    SetControlWindow(0);
    g_settings.notifyWindow = 0;
    plat::DestroyWindow(window_);
  }
  DriverRecorder(const DriverRecorder&) = delete;
  DriverRecorder& operator=(const DriverRecorder&) = delete;

  // Starts the engine's job with this window as its own and pumps until the job has ended (its
  // end reaches the window twice: as notification and as control window). False on time-out.
  bool RunToEnd(TransferEngine& engine, std::chrono::seconds limit = std::chrono::seconds(120)) {
    events.clear();
    dones = 0;
    engine.AttachWindow(window_);
    if (!engine.Start()) return false;
    const bool ended = palum::testing::PumpUntil([&] { return dones == 2; }, limit);
    engine.Stop();
    return ended;
  }

  plat::Hwnd window() const { return window_; }

  std::vector<Event> events;
  int dones = 0;

 private:
  plat::FunctionHandler handler_;
  plat::Hwnd window_ = 0;
};

}  // namespace palum::drivertest
