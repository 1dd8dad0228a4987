// The dialog templates as data and their creation through the window layer.
// Leans on platform/window (CreateDialog); the texts of templates are UTF-8.
#include "ui/dialog_templates.h"

namespace palum {

namespace {
// Average character width and height, in pixels, of the dialogs' 8-point font.
constexpr int32_t kBaseUnitX = 6;
constexpr int32_t kBaseUnitY = 13;
}  // namespace

const DialogTemplate& FileListDialogTemplate() {
  static const DialogTemplate dialog = [] {
    DialogTemplate d;
    d.frame.className = "Dialog";
    d.frame.id = kFileListDialogId;
    d.frame.style = plat::kWsChild | kDsSetFont | kDsFixedSys;
    d.frame.rect = {0, 0, 285, 93};
    d.fontName = "MS Shell Dlg";
    d.fontPoints = 8;
    plat::WindowSpec list;
    list.className = "ListView";
    list.id = kFileListControlId;
    list.style = plat::kWsChild | plat::kWsVisible | plat::kWsBorder | plat::kWsTabStop | kLvsReport |
                 kLvsShowSelAlways | kLvsShareImageLists | kLvsAlignLeft;
    list.rect = {0, 0, 285, 92};
    d.controls.push_back(list);
    return d;
  }();
  return dialog;
}

plat::Rect DialogUnitsToPixels(const plat::Rect& units) {
  return {units.left * kBaseUnitX / 4, units.top * kBaseUnitY / 8, units.right * kBaseUnitX / 4,
          units.bottom * kBaseUnitY / 8};
}

plat::Hwnd CreateDialogFromTemplate(const DialogTemplate& dialog, plat::WindowHandler* handler,
                                    plat::Hwnd parent, plat::LParam initParam) {
  plat::WindowSpec frame = dialog.frame;
  frame.rect = DialogUnitsToPixels(frame.rect);
  std::vector<plat::WindowSpec> controls = dialog.controls;
  for (plat::WindowSpec& control : controls) control.rect = DialogUnitsToPixels(control.rect);
  return plat::CreateDialog(handler, parent, frame, controls, initParam);
}

}  // namespace palum
