// The file drop target of the control and its registration. Leans on the drag and drop of
// platform/shell, platform/com for reference counting, platform/text to hand paths over in the
// system code page.
#include "ui/file_drop_target.h"

#include <optional>
#include <string>

#include "platform/text/codepage.h"

namespace palum {

HRESULT FileDropTarget::DragEnter(const plat::shell::DropData&, uint32_t, DropPoint,
                                  uint32_t* effect) {
  if (effect) *effect = kDropEffectCopy;
  return plat::com::S_OK;
}

HRESULT FileDropTarget::DragOver(uint32_t, DropPoint, uint32_t* effect) {
  if (effect) *effect = kDropEffectCopy;
  return plat::com::S_OK;
}

HRESULT FileDropTarget::DragLeave() { return plat::com::S_OK; }

HRESULT FileDropTarget::Drop(const plat::shell::DropData& data, uint32_t, DropPoint,
                             uint32_t* effect) {
  // Set to none first, so the format failure below reports no effect.
  if (effect) *effect = kDropEffectNone;
  if (!data.OffersFiles()) return DV_E_FORMATETC;
  // With no owner, after ForgetOwner, no path is handed on, yet the drop still ends as a copy.
  for (size_t index = 0; index < data.FileCount() && owner_; ++index) {
    std::optional<std::string> path = data.FilePath(index);
    if (!path) continue;
    // The converted string is a temporary, so the pointer is valid only for the duration of the
    // call.
    if (!owner_->AddDroppedFile(plat::text::FromUtf8(*path).c_str())) break;
  }
  if (effect) *effect = kDropEffectCopy;
  return plat::com::S_OK;
}

FileDropRegistration::FileDropRegistration(plat::Hwnd controlWindow, FileDropOwner* owner)
    : window_(controlWindow), target_(plat::com::MakeObject<FileDropTarget>(owner)) {
  if (!target_) return;
  HRESULT hr = RegisterDragDrop(window_, target_.Get());
  // The window already has a target: keep a reference to it in previous_, revoke it, then register
  // again.
  if (hr == DRAGDROP_E_ALREADYREGISTERED) {
    previous_ = plat::com::ComPtr<IDropTarget>(RegisteredDropTarget(window_));
    RevokeDragDrop(window_);
    hr = RegisterDragDrop(window_, target_.Get());
  }
  registered_ = plat::com::SUCCEEDED(hr);
  // A failed registration releases the target, so the destructor has nothing to undo.
  if (!registered_) target_.Reset();
}

FileDropRegistration::~FileDropRegistration() {
  if (!target_) return;
  target_->ForgetOwner();
  // Revoked only while the window still holds this target, so a target that other code registered
  // later stays in place.
  if (registered_ && plat::shell::HeldDropTarget(window_).Get() == target_.Get())
    RevokeDragDrop(window_);
}

}  // namespace palum
