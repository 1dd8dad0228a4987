// What the FTP session tests share: a control window on the test thread that records the status
// and error records and counts progress ticks, and a runner that moves a session call onto a
// worker thread (as the engine does) while the test thread pumps messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/control_window.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "platform/window/window.h"
#include "tests/fixtures/pump.h"

namespace palum::ftptest {

struct Event {
  uint32_t message;  // MSG_LOG or MSG_ERROR
  int32_t code;
  std::string text;
  bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << (e.message == MSG_LOG ? "LOG " : "ERR ") << e.code << " \"" << e.text << "\"";
}
inline Event Log(int32_t code, std::string text = "") { return {MSG_LOG, code, std::move(text)}; }
inline Event Err(int32_t code, std::string text = "") { return {MSG_ERROR, code, std::move(text)}; }

class ControlWindowRecorder {
 public:
  ControlWindowRecorder()
      : handler_([this](plat::Hwnd, uint32_t message, plat::WParam, plat::LParam lParam) {
          if ((message == MSG_LOG || message == MSG_ERROR) && lParam) {
            auto* record = reinterpret_cast<const NotifyRecord*>(lParam);
            events.push_back({message, record->code, record->text});
          } else if (message == MSG_PROGRESS) {
            ++progressTicks;
          }
          return plat::LResult{0};
        }) {
    window_ = plat::CreateWindow(&handler_, 0, "PalumControl");
    SetControlWindow(window_);
    g_settings.notifyWindow = window_;
  }
  ~ControlWindowRecorder() {
    SetControlWindow(0);
    g_settings.notifyWindow = 0;
    plat::DestroyWindow(window_);
  }

  void Pump() { palum::testing::PumpPending(); }

  // Runs work on its own thread; meanwhile this thread handles the records it sends and calls
  // watch (if given) between waits. Returns work's result.
  template <class Work>
  auto RunOnWorker(Work work, const std::function<void()>& watch = {}) {
    decltype(work()) result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = work();
      done = true;
    });
    while (!done.load()) {
      Pump();
      if (watch) watch();
      plat::WaitMessage(2);
    }
    worker.join();
    Pump();
    return result;
  }

  void Clear() {
    events.clear();
    progressTicks = 0;
  }

  std::vector<Event> events;
  int progressTicks = 0;

 private:
  plat::FunctionHandler handler_;
  plat::Hwnd window_ = 0;
};

}  // namespace palum::ftptest
