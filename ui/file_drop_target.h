// Files dragged from the shell onto the control: FileDropTarget, which hands each dropped path to
// its owner, and the registration that makes the control window take drops. Leans on the drag and
// drop of platform/shell and on platform/com.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/shell.h"
#include "platform/window/window.h"

namespace palum {

using plat::com::HRESULT;

// The platform's drag and drop, under the names the control's code already uses.
using plat::shell::kDropEffectNone;
using plat::shell::kDropEffectCopy;
using plat::shell::kDropEffectMove;
using plat::shell::kDropEffectLink;
using plat::shell::DRAGDROP_E_NOTREGISTERED;
using plat::shell::DRAGDROP_E_ALREADYREGISTERED;
using plat::shell::kDropTargetProperty;
using plat::shell::DropPoint;
using plat::shell::IDropTarget;
using plat::shell::RegisterDragDrop;
using plat::shell::RevokeDragDrop;
using plat::shell::RegisteredDropTarget;
using plat::shell::DropFiles;

constexpr HRESULT DV_E_FORMATETC = plat::com::MakeFailure(0x80040064);  // no data in that format

// The control's side of a drop: one path at a time, in drop order.
class FileDropOwner {
 public:
  // path is in the system code page. False ends the drop: the remaining paths are not offered.
  virtual bool AddDroppedFile(const char* path) = 0;

 protected:
  ~FileDropOwner() = default;
};

// Accepts every drag; at the drop, hands each readable path to the owner, and reports a copy:
// the files are only read, so the source must never delete them as after a move.
class FileDropTarget final : public plat::com::ComObject<IDropTarget> {
 public:
  explicit FileDropTarget(FileDropOwner* owner) : owner_(owner) {}

  HRESULT DragEnter(const plat::shell::DropData& data, uint32_t keyState, DropPoint point,
                    uint32_t* effect) override;
  HRESULT DragOver(uint32_t keyState, DropPoint point, uint32_t* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(const plat::shell::DropData& data, uint32_t keyState, DropPoint point,
               uint32_t* effect) override;

  // The owner is going: later drops are taken and ignored.
  void ForgetOwner() { owner_ = nullptr; }

 private:
  FileDropOwner* owner_;  // not counted: the owner outlives its registration
};

// Makes the control window a drop target for files, for as long as this object lives. When the
// window has a target already, that target is kept (referenced) while it lives, revoked, and
// replaced. Registered() is false when the window takes no drops after all.
class FileDropRegistration {
 public:
  FileDropRegistration(plat::Hwnd controlWindow, FileDropOwner* owner);
  ~FileDropRegistration();
  FileDropRegistration(const FileDropRegistration&) = delete;
  FileDropRegistration& operator=(const FileDropRegistration&) = delete;

  bool Registered() const { return registered_; }

 private:
  plat::Hwnd window_;
  plat::com::ComPtr<FileDropTarget> target_;
  plat::com::ComPtr<IDropTarget> previous_;
  bool registered_ = false;
};

}  // namespace palum
