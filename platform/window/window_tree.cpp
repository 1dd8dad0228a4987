// The window tree: a process-wide table of windows (handles never reused), creation and
// destruction with their messages, the default window handling, each thread's active and focus
// windows, and the window data (text, style, rect, children) that tests and the backend read.
#include <algorithm>
#include <mutex>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace plat {
namespace internal {

Registry& Reg() {
  static Registry* registry = new Registry;  // never destroyed: threads may outlive static teardown
  return *registry;
}

// Returns a shared_ptr, so the window stays alive after the lock is released even if another
// thread erases it from the table. Handle 0 is never issued because nextHandle starts at 1, so it
// is refused without taking the lock.
std::shared_ptr<Window> Find(Hwnd hwnd) {
  if (hwnd == 0) return nullptr;
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().windows.find(hwnd);
  return it == Reg().windows.end() ? nullptr : it->second;
}

// Caller holds the registry mutex.
bool IsSelfOrDescendantLocked(Hwnd hwnd, Hwnd ancestor) {
  // Walks parent links upward. It stops with false when a link names a window no longer in the
  // table, or when it reaches a top-level window whose parent is 0. For example, window 5 under 3
  // under 1 gives true for (5, 1) after visiting 5, 3 and 1.
  while (hwnd != 0) {
    if (hwnd == ancestor) return true;
    auto it = Reg().windows.find(hwnd);
    if (it == Reg().windows.end()) return false;
    hwnd = it->second->parent;
  }
  return false;
}

void Changed(Hwnd hwnd) {
  if (UiBackend* backend = gBackend.load()) backend->WindowChanged(hwnd);
}

// Only the handler pointer is read under the registry mutex, and the handler is called after the
// lock is released. A handler can therefore call the window functions that lock the same
// non-recursive mutex.
LResult CallHandler(const std::shared_ptr<Window>& window, uint32_t message, WParam wParam,
                    LParam lParam) {
  WindowHandler* handler;
  {
    std::lock_guard lock(Reg().mutex);
    handler = window->handler;
  }
  if (!handler) return DefWindowProc(window->hwnd, message, wParam, lParam);
  try {
    return handler->Handle(window->hwnd, message, wParam, lParam);
  } catch (...) {
    return 0;  // no exception leaves a window procedure
  }
}

// The window belongs to the calling thread's queue. The parent's child list gets nextHandle before
// the increment, under the same lock, so both sides name the same handle. A dead or destroying
// parent fails the creation with 0 before any handle is used.
Hwnd CreateWindowImpl(WindowHandler* handler, Hwnd parent, const WindowSpec& shape, bool sendCreate) {
  auto window = std::make_shared<Window>();
  window->handler = handler;
  window->parent = parent;
  window->queue = MyQueue();
  window->className = shape.className;
  window->text = shape.text;
  window->id = shape.id;
  window->style = shape.style;
  window->rect = shape.rect;
  {
    std::lock_guard lock(Reg().mutex);
    if (parent != 0) {
      auto it = Reg().windows.find(parent);
      if (it == Reg().windows.end() || it->second->destroying) return 0;
      it->second->children.push_back(Reg().nextHandle);
    }
    window->hwnd = Reg().nextHandle++;
    Reg().windows[window->hwnd] = window;
  }
  if (UiBackend* backend = gBackend.load()) backend->WindowCreated(window->hwnd);
  // The backend hears of the window before the handler gets kWmCreate. An answer of -1 destroys
  // the window again, which also sends kWmDestroy and WindowDestroyed, and returns 0.
  if (sendCreate && handler && CallHandler(window, kWmCreate, 0, 0) == -1) {
    DestroyWindow(window->hwnd);
    return 0;
  }
  return window->hwnd;
}

}  // namespace internal

using namespace internal;

namespace {
// Each thread keeps its own active and focus window. These can go stale when a window dies on
// another path, so the getters check IsWindow.
thread_local Hwnd tActiveWindow = 0;
thread_local Hwnd tFocus = 0;
}  // namespace

bool IsSelfOrDescendant(Hwnd hwnd, Hwnd ancestor) {
  std::lock_guard lock(Reg().mutex);
  // The ancestor must still exist. Otherwise a dead handle passed as both arguments would pass the
  // locked walk at its first step.
  return Reg().windows.contains(ancestor) && IsSelfOrDescendantLocked(hwnd, ancestor);
}

Hwnd CreateWindow(WindowHandler* handler, Hwnd parent, const WindowSpec& shape) {
  return CreateWindowImpl(handler, parent, shape, true);
}

Hwnd CreateWindow(WindowHandler* handler, Hwnd parent, const std::string& className,
                  const std::string& text, int id, uint32_t style, Rect rect) {
  return CreateWindowImpl(handler, parent, WindowSpec{className, text, id, style, rect}, true);
}

bool DestroyWindow(Hwnd hwnd) {
  auto window = Find(hwnd);
  // Only the owning thread destroys a window. The destroying flag, set under the lock, makes a
  // nested or repeated call return false.
  if (!window || window->queue != MyQueue()) return false;
  {
    std::lock_guard lock(Reg().mutex);
    if (window->destroying) return false;
    window->destroying = true;
  }
  // kWmDestroy goes out while the window is still in the table, so its handler can still read the
  // window's data.
  CallHandler(window, kWmDestroy, 0, 0);
  std::vector<Hwnd> children;
  {
    std::lock_guard lock(Reg().mutex);
    // Recursion removes each child from this list, so the loop iterates over a copy.
    children = window->children;
  }
  for (Hwnd child : children) {
    // This also returns false for a child that is already gone or mid-destruction; erasing a key
    // that is absent does nothing.
    if (!DestroyWindow(child)) {
      // A child owned by another thread cannot get its message here; it goes without one.
      std::lock_guard lock(Reg().mutex);
      Reg().windows.erase(child);
    }
  }
  {
    std::lock_guard lock(Reg().mutex);
    Reg().windows.erase(hwnd);
    if (auto parent = Reg().windows.find(window->parent); parent != Reg().windows.end()) {
      auto& siblings = parent->second->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    }
  }
  std::vector<std::shared_ptr<SentMessage>> unanswered;
  std::deque<Msg> dropped;  // payloads are released outside the lock
  {
    auto& queue = *window->queue;
    std::lock_guard lock(queue.mutex);
    for (auto it = queue.posted.begin(); it != queue.posted.end();) {
      if (it->hwnd == hwnd) {
        dropped.push_back(std::move(*it));
        it = queue.posted.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(queue.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    for (auto it = queue.incoming.begin(); it != queue.incoming.end();) {
      if ((*it)->hwnd == hwnd) {
        unanswered.push_back(std::move(*it));
        it = queue.incoming.erase(it);
      } else {
        ++it;
      }
    }
    // Queued work for this window is purged under its queue's mutex. The waiting senders are
    // completed with failed set only after that lock is released.
    Notify(queue);  // a modal loop on this dialog must notice
  }
  // Senders waiting on this window learn now that no answer will come.
  for (auto& sent : unanswered) Complete(sent, 0, true);
  // Only this thread's copies are cleared here. Other threads' stale values are screened out by
  // IsWindow in GetActiveWindow and GetFocus.
  if (tActiveWindow == hwnd) tActiveWindow = 0;
  if (tFocus == hwnd) tFocus = 0;
  if (UiBackend* backend = gBackend.load()) backend->WindowDestroyed(hwnd);
  return true;
}

bool IsWindow(Hwnd hwnd) { return Find(hwnd) != nullptr; }

bool IsWindowOnCurrentThread(Hwnd hwnd) {
  auto window = Find(hwnd);
  return window && window->queue == MyQueue();
}

LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam) {
  if (message == kWmClose) {
    DestroyWindow(hwnd);
  } else if (message == kWmSysCommand && (wParam & 0xFFF0) == kScMinimize) {
    SetStyle(hwnd, GetStyle(hwnd) | kWsMinimize);
  } else if (message == kWmSysCommand && (wParam & 0xFFF0) == kScClose) {
    // The close goes through SendMessage so a handler may refuse kWmClose. Without a handler it
    // lands back here and destroys the window.
    SendMessage(hwnd, kWmClose, 0, 0);
  }
  return 0;
}

std::string GetWindowText(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.text; }, std::string());
}

bool SetWindowText(Hwnd hwnd, const std::string& text) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.text = text;
    return true;
  }, false);
  // Changed runs after WithWindow has released the registry mutex, so the backend's WindowChanged
  // can read window data without deadlocking.
  if (ok) Changed(hwnd);
  return ok;
}

std::string GetClassName(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.className; }, std::string());
}

int GetDlgCtrlID(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.id; }, 0);
}

Hwnd GetDlgItem(Hwnd parent, int id) {
  // Looks only at direct children, in list order, and returns the first whose id matches.
  // Grandchildren are never searched.
  return WithWindow(parent, [&](Window& w) -> Hwnd {
    for (Hwnd child : w.children) {
      auto it = Reg().windows.find(child);
      if (it != Reg().windows.end() && it->second->id == id) return child;
    }
    return 0;
  }, Hwnd{0});
}

Hwnd GetParent(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.parent; }, Hwnd{0});
}

std::vector<Hwnd> GetChildren(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.children; }, std::vector<Hwnd>());
}

uint32_t GetStyle(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.style; }, 0u);
}

bool SetStyle(Hwnd hwnd, uint32_t style) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.style = style;
    return true;
  }, false);
  if (ok) Changed(hwnd);
  return ok;
}

Rect GetWindowRect(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.rect; }, Rect{});
}

Rect GetClientRect(Hwnd hwnd) {
  Rect rect = GetWindowRect(hwnd);
  // The origin is always 0,0 with the window's width and height. A dead handle yields the size of
  // a default Rect.
  return Rect{0, 0, rect.Width(), rect.Height()};
}

bool UpdateWindow(Hwnd hwnd) {
  if (!IsWindow(hwnd)) return false;
  Changed(hwnd);
  return true;
}

Hwnd SetActiveWindow(Hwnd hwnd) {
  Hwnd previous = GetActiveWindow();
  // A dead or zero handle clears the active window. The window's owning thread is not checked.
  tActiveWindow = IsWindow(hwnd) ? hwnd : 0;
  return previous;
}

Hwnd GetActiveWindow() { return IsWindow(tActiveWindow) ? tActiveWindow : 0; }

Hwnd SetFocus(Hwnd hwnd) {
  // Only a window of the calling thread, or 0 to clear focus, is accepted. Asking for the current
  // focus sends no messages.
  if (hwnd != 0 && !IsWindowOnCurrentThread(hwnd)) return 0;
  Hwnd previous = GetFocus();
  if (previous == hwnd) return previous;
  // The focus is set before kWmKillFocus, so the losing window already sees the new focus.
  tFocus = hwnd;
  if (previous != 0) SendMessage(previous, kWmKillFocus, hwnd, 0);
  // The losing window may have moved the focus on already.
  if (hwnd != 0 && tFocus == hwnd) SendMessage(hwnd, kWmSetFocus, previous, 0);
  return previous;
}

Hwnd GetFocus() { return IsWindow(tFocus) ? tFocus : 0; }

bool MoveWindow(Hwnd hwnd, const Rect& rect) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.rect = rect;
    return true;
  }, false);
  if (!ok) return false;
  Changed(hwnd);
  // Width goes in the low 16 bits and height in the high 16; larger values are truncated by the
  // mask. For example, 640x480 gives 0x01E00280.
  LParam size = (static_cast<LParam>(rect.Width()) & 0xFFFF) |
                ((static_cast<LParam>(rect.Height()) & 0xFFFF) << 16);
  SendMessage(hwnd, kWmSize, 0, size);
  return true;
}

namespace {
// The read-modify-write of the style happens under a single lock, and only the one bit is touched.
bool SetStyleBit(Hwnd hwnd, uint32_t bit, bool on) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.style = on ? (w.style | bit) : (w.style & ~bit);
    return true;
  }, false);
  if (ok) Changed(hwnd);
  return ok;
}
}  // namespace

bool ShowWindow(Hwnd hwnd, bool show) { return SetStyleBit(hwnd, kWsVisible, show); }

bool IsWindowVisible(Hwnd hwnd) { return IsWindow(hwnd) && (GetStyle(hwnd) & kWsVisible) != 0; }

// Disabling sets kWsDisabled; enabling clears it.
bool EnableWindow(Hwnd hwnd, bool enable) { return SetStyleBit(hwnd, kWsDisabled, !enable); }

bool IsWindowEnabled(Hwnd hwnd) { return IsWindow(hwnd) && (GetStyle(hwnd) & kWsDisabled) == 0; }

// Stores or overwrites the key but sends no Changed to the backend.
bool SetWindowData(Hwnd hwnd, const std::string& key, intptr_t value) {
  return WithWindow(hwnd, [&](Window& w) {
    w.data[key] = value;
    return true;
  }, false);
}

intptr_t GetWindowData(Hwnd hwnd, const std::string& key) {
  // A missing key and a dead window both give 0, the same as a stored 0.
  return WithWindow(hwnd, [&](Window& w) -> intptr_t {
    auto it = w.data.find(key);
    return it == w.data.end() ? 0 : it->second;
  }, intptr_t{0});
}

std::vector<Hwnd> GetAllWindows() {
  std::lock_guard lock(Reg().mutex);
  std::vector<Hwnd> all;
  // The map is ordered by handle, so the result comes out in creation order.
  for (const auto& [hwnd, window] : Reg().windows) all.push_back(hwnd);
  return all;
}

std::vector<Hwnd> GetTopLevelWindows() {
  std::lock_guard lock(Reg().mutex);
  std::vector<Hwnd> top;
  for (const auto& [hwnd, window] : Reg().windows)
    if (window->parent == 0) top.push_back(hwnd);
  return top;
}

Hwnd FindWindow(const std::string& className, const std::string& text) {
  std::lock_guard lock(Reg().mutex);
  for (const auto& [hwnd, window] : Reg().windows)
    if (window->className == className && (text.empty() || window->text == text)) return hwnd;
  return 0;
}

bool ClickButton(Hwnd button) {
  // IsWindowEnabled also fails for a dead handle.
  if (!IsWindowEnabled(button)) return false;  // a disabled button takes no click
  Hwnd parent = GetParent(button);
  if (parent == 0) return false;
  // The low word holds the control id and the high word kBnClicked; lParam carries the button. For
  // example, id 7 gives 7 | kBnClicked << 16. The message is delivered synchronously to the
  // parent.
  WParam wParam = (static_cast<WParam>(GetDlgCtrlID(button)) & 0xFFFF) |
                  (static_cast<WParam>(kBnClicked) << 16);
  SendMessage(parent, kWmCommand, wParam, static_cast<LParam>(button));
  return true;
}

}  // namespace plat
