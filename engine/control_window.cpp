// The control-window record: one atomic handle per process.
#include "engine/control_window.h"

#include <atomic>

namespace palum {

namespace {
std::atomic<plat::Hwnd> g_controlWindow{};
}

plat::Hwnd ControlWindow() { return g_controlWindow.load(); }
void SetControlWindow(plat::Hwnd window) { g_controlWindow.store(window); }

}  // namespace palum
