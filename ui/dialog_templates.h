// The system's dialogs described as data: the dialog's own frame and every control in it, in dialog
// units, with their styles written as numbers. Leans on platform/window for creating them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace palum {

// Dialog styles.
constexpr uint32_t kDsSetFont = 0x00000040;   // the template names its font
constexpr uint32_t kDsFixedSys = 0x00000008;  // the fixed system font stands in for the named one

// List view styles (low word of a list window's style).
constexpr uint32_t kLvsReport = 0x0001;           // rows and columns with a header
constexpr uint32_t kLvsSingleSel = 0x0004;        // absent: several rows may be selected
constexpr uint32_t kLvsShowSelAlways = 0x0008;    // selection stays visible without focus
constexpr uint32_t kLvsShareImageLists = 0x0040;  // the image list belongs to someone else
constexpr uint32_t kLvsAlignLeft = 0x0800;

// Extended list view styles.
constexpr uint32_t kLvsExGridLines = 0x0001;
constexpr uint32_t kLvsExHeaderDragDrop = 0x0010;  // columns can be reordered
constexpr uint32_t kLvsExFullRowSelect = 0x0020;
constexpr uint32_t kLvsExFlatScrollBars = 0x0100;

struct DialogTemplate {
  plat::WindowSpec frame;                 // rect in dialog units
  std::string fontName;
  int fontPoints = 0;
  std::vector<plat::WindowSpec> controls;  // rects in dialog units
};

// The child dialog that holds the upload file list.
constexpr int kFileListDialogId = 201;
constexpr int kFileListControlId = 201;
const DialogTemplate& FileListDialogTemplate();

// Dialog units to pixels for the template's font: a horizontal unit is a quarter of the average
// character width, a vertical one an eighth of the character height.
plat::Rect DialogUnitsToPixels(const plat::Rect& units);

// Creates the dialog from its template, rects converted to pixels, hidden.
plat::Hwnd CreateDialogFromTemplate(const DialogTemplate& dialog, plat::WindowHandler* handler,
                                    plat::Hwnd parent, plat::LParam initParam = 0);

}  // namespace palum
