// Drag and drop onto windows: the drop-target interface, its registration per window (readable as
// the window's "OleDropTargetInterface" value), and a user's drop of files. Leans on platform/com
// for reference counting and platform/window for window liveness and values.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/shell/shell.h"
#include "platform/window/window.h"

namespace plat::shell {

using plat::com::HRESULT;

// Drop effects a target reports to the drag source.
constexpr uint32_t kDropEffectNone = 0;
constexpr uint32_t kDropEffectCopy = 1;
constexpr uint32_t kDropEffectMove = 2;
constexpr uint32_t kDropEffectLink = 4;

constexpr HRESULT DRAGDROP_E_NOTREGISTERED = plat::com::MakeFailure(0x80040100);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = plat::com::MakeFailure(0x80040101);

// The window value under which a window's drop target is found.
inline constexpr const char* kDropTargetProperty = "OleDropTargetInterface";

struct DropPoint {
  int32_t x = 0, y = 0;
};

// What a window offers to things dragged over it. effect: in, the effects the source allows;
// out, the one the target takes.
class IDropTarget : public plat::com::IUnknown {
 public:
  using Parent = plat::com::IUnknown;
  static constexpr plat::com::IID kIid =
      plat::com::GuidLiteral("{FF53A624-66B8-43CF-B128-89FCF4733038}");
  virtual HRESULT DragEnter(const DropData& data, uint32_t keyState, DropPoint point,
                            uint32_t* effect) = 0;
  virtual HRESULT DragOver(uint32_t keyState, DropPoint point, uint32_t* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(const DropData& data, uint32_t keyState, DropPoint point,
                       uint32_t* effect) = 0;
};

// The registry keeps a reference to each registered target until it is revoked.
// E_INVALIDARG for a window that is not alive or a null target; DRAGDROP_E_ALREADYREGISTERED when
// the window has a target already.
HRESULT RegisterDragDrop(Hwnd window, IDropTarget* target);
// DRAGDROP_E_NOTREGISTERED when the window has none. Works after the window has gone, so an
// owner can always give the reference back.
HRESULT RevokeDragDrop(Hwnd window);
// The target registered for the window, without a reference; null when none.
IDropTarget* RegisteredDropTarget(Hwnd window);
// The target the registry holds for the window, with a reference; unlike RegisteredDropTarget it
// still answers after the window has gone, so an owner can tell whether the entry is its own.
plat::com::ComPtr<IDropTarget> HeldDropTarget(Hwnd window);

// A user's drop of files on the window: enter, one move over it, then the drop, with every effect
// allowed. *effect receives what the target took. DRAGDROP_E_NOTREGISTERED when the window takes
// no drops.
HRESULT DropFiles(Hwnd window, const DropData& data, uint32_t* effect);

}  // namespace plat::shell
