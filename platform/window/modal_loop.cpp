// Dialogs: creation from a shape and its controls, the default dialog handling and the modal
// loop, which pumps the calling thread until the dialog ends or goes.
#include <mutex>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace plat {

using namespace internal;

LResult DefDialogProc(Hwnd hwnd, uint32_t message, WParam, LParam) {
  if (message == kWmClose) SendMessage(hwnd, kWmCommand, kIdCancel, 0);
  return 0;
}

Hwnd CreateDialog(WindowHandler* handler, Hwnd owner, const WindowSpec& dialog,
                  const std::vector<WindowSpec>& controls, LParam initParam) {
  WindowSpec shape = dialog;
  if (shape.className.empty()) shape.className = "Dialog";
  shape.style &= ~kWsVisible;
  Hwnd hwnd = CreateWindowImpl(handler, owner, shape, false);
  if (hwnd == 0) return 0;
  for (const WindowSpec& control : controls) CreateWindowImpl(nullptr, hwnd, control, false);
  SendMessage(hwnd, kWmInitDialog, 0, initParam);
  return hwnd;
}

intptr_t RunModal(Hwnd dialog) {
  auto window = Find(dialog);
  if (!window || window->queue != MyQueue()) return -1;
  Hwnd owner;
  {
    std::lock_guard lock(Reg().mutex);
    if (window->modal) return -1;
    window->modal = true;
    owner = window->parent;
  }
  bool reenableOwner = owner != 0 && IsWindowEnabled(owner);
  if (reenableOwner) EnableWindow(owner, false);
  ShowWindow(dialog, true);
  Hwnd previousActive = SetActiveWindow(dialog);
  Hwnd previousFocus = SetFocus(dialog);

  auto ended = [&] {
    std::lock_guard lock(Reg().mutex);
    return window->modalEnded || !Reg().windows.contains(dialog);
  };
  bool quit = false;
  Msg msg;
  while (!ended()) {
    // Not GetMessage: a message sent from another thread may destroy the dialog while the loop
    // waits, and then nothing new is queued; the loop must look at the dialog after every wake.
    uint64_t seen = Sequence();
    if (!PeekMessage(&msg, 0, 0, 0, true)) {
      WaitForChange(0, 0, 0, seen, 0xFFFFFFFF);
      continue;
    }
    if (msg.message == kWmQuit) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop must see it too
      quit = true;
      break;
    }
    if (TranslateAccelerator(&msg)) continue;
    if (msg.message == kWmKeyDown && IsSelfOrDescendant(msg.hwnd, dialog)) {
      if (msg.wParam == kVkEscape) {
        SendMessage(dialog, kWmCommand, kIdCancel, 0);
        continue;
      }
      if (msg.wParam == kVkReturn) {
        SendMessage(dialog, kWmCommand, kIdOk, 0);
        continue;
      }
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }

  intptr_t result = -1;
  bool alive;
  {
    std::lock_guard lock(Reg().mutex);
    alive = Reg().windows.contains(dialog);
    if (window->modalEnded && !quit) result = window->modalResult;
    window->modal = false;
    window->modalEnded = false;
  }
  if (alive) ShowWindow(dialog, false);
  if (reenableOwner) EnableWindow(owner, true);
  if (GetActiveWindow() == dialog || GetActiveWindow() == 0) SetActiveWindow(previousActive);
  if (GetFocus() == 0 || IsSelfOrDescendant(GetFocus(), dialog))
    SetFocus(IsWindow(previousFocus) ? previousFocus : 0);
  return result;
}

bool EndDialog(Hwnd dialog, intptr_t result) {
  if (!WithWindow(dialog, [&](Window& w) {
        w.modalEnded = true;
        w.modalResult = result;
        return true;
      }, false))
    return false;
  PostMessage(dialog, kWmNull, 0, 0);  // wakes the loop when called from another thread
  return true;
}

bool IsModalRunning(Hwnd dialog) {
  return WithWindow(dialog, [](Window& w) { return w.modal; }, false);
}

}  // namespace plat
