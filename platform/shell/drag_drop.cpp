// Drop targets per window and the user's drop. Leans on platform/com for reference counting and
// platform/window for window liveness and values.
#include "platform/shell/drag_drop.h"

#include <map>
#include <mutex>

namespace plat::shell {

namespace {

// Each entry owns a reference to a window's target, which keeps the target alive until
// RevokeDragDrop; the mutex guards only the map, not the window values written afterwards.
struct DropRegistry {
  std::mutex mutex;
  std::map<Hwnd, plat::com::ComPtr<IDropTarget>> targets;
};

DropRegistry& Registry() {
  static DropRegistry* registry = new DropRegistry;  // windows may be revoked during shutdown
  return *registry;
}

}  // namespace

HRESULT RegisterDragDrop(Hwnd window, IDropTarget* target) {
  if (!target || !IsWindow(window)) return plat::com::E_INVALIDARG;
  DropRegistry& registry = Registry();
  {
    std::lock_guard lock(registry.mutex);
    // try_emplace inserts only when the window has no entry yet; an existing entry is left
    // untouched and the new target is not stored.
    auto [it, added] = registry.targets.try_emplace(window, target);
    if (!added) return DRAGDROP_E_ALREADYREGISTERED;
  }
  // Written after the lock is released; this is the raw pointer RegisteredDropTarget reads back,
  // with no reference of its own.
  SetWindowData(window, kDropTargetProperty, reinterpret_cast<intptr_t>(target));
  return plat::com::S_OK;
}

HRESULT RevokeDragDrop(Hwnd window) {
  plat::com::ComPtr<IDropTarget> released;  // let go outside the lock: Release may delete
  DropRegistry& registry = Registry();
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.targets.find(window);
    if (it == registry.targets.end()) return DRAGDROP_E_NOTREGISTERED;
    released = std::move(it->second);
    registry.targets.erase(it);
  }
  // Clearing the value makes RegisteredDropTarget answer null; this runs even when the window is
  // gone, after the map entry has already been removed.
  SetWindowData(window, kDropTargetProperty, 0);
  return plat::com::S_OK;
}

IDropTarget* RegisteredDropTarget(Hwnd window) {
  // Reads only the window value: no lock, no reference, so the result is valid only while the
  // registration lasts.
  return reinterpret_cast<IDropTarget*>(GetWindowData(window, kDropTargetProperty));
}

plat::com::ComPtr<IDropTarget> HeldDropTarget(Hwnd window) {
  DropRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.targets.find(window);
  // The ComPtr copy is made under the lock, so the caller keeps the target alive even if another
  // thread revokes it right after.
  return it == registry.targets.end() ? nullptr : it->second;
}

HRESULT DropFiles(Hwnd window, const DropData& data, uint32_t* effect) {
  uint32_t taken = kDropEffectNone;
  if (effect) *effect = taken;
  // Holding a reference here keeps the target alive through all three calls, even if it is revoked
  // during one of them.
  plat::com::ComPtr<IDropTarget> target = IsWindow(window) ? HeldDropTarget(window) : nullptr;
  if (!target) return DRAGDROP_E_NOTREGISTERED;
  constexpr uint32_t kAllowed = kDropEffectCopy | kDropEffectMove | kDropEffectLink;
  taken = kAllowed;
  HRESULT hr = target->DragEnter(data, 0, {}, &taken);
  if (plat::com::FAILED(hr)) return hr;
  // Each call gets the full allowed set (1|2|4 = 7) again, because the previous call may have
  // narrowed `taken`; DragOver's result is ignored and only Drop's effect is reported.
  taken = kAllowed;
  target->DragOver(0, {}, &taken);
  taken = kAllowed;
  hr = target->Drop(data, 0, {}, &taken);
  if (effect) *effect = plat::com::SUCCEEDED(hr) ? taken : kDropEffectNone;
  return hr;
}

}  // namespace plat::shell
