// The process's control window: the one window that turns notifications into page events.
// Written on the user-interface thread, read by workers when they notify.
#pragma once

#include "platform/window/window.h"

namespace palum {

plat::Hwnd ControlWindow();
void SetControlWindow(plat::Hwnd window);

}  // namespace palum
