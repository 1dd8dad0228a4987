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
constexpr uint32_t kDsCenter = 0x00000800;    // centred on its owner when it appears

// Window frame parts.
constexpr uint32_t kWsSysMenu = 0x00080000;
constexpr uint32_t kWsMinimizeBox = 0x00020000;

// Control styles (low word): left-aligned static text, a group frame, a push button, a bar that
// fills smoothly rather than in blocks.
constexpr uint32_t kSsLeft = 0x0000;
constexpr uint32_t kBsPushButton = 0x0000;
constexpr uint32_t kBsGroupBox = 0x0007;
constexpr uint32_t kPbsSmooth = 0x0001;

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

// The modal dialog of an upload: the banner strip, the figures of the job and the stop button.
constexpr int kProgressDialogId = 104;
constexpr int kBannerId = 202;         // browser strip showing the site's advertisement page
constexpr int kProgressBarId = 203;    // job percentage
constexpr int kStatusLabelId = 204;    // status line
constexpr int kBytesLabelId = 205;     // bytes done / total
constexpr int kRateLabelId = 206;      // rate
constexpr int kPercentLabelId = 207;   // job percentage as text
constexpr int kFileNameLabelId = 208;  // current file name
constexpr int kRemainingLabelId = 209; // estimated remaining time of the job
constexpr int kElapsedLabelId = 210;   // elapsed time of the current file
constexpr int kCaptionLabelId = -1;    // captions and the group frame, never addressed
DialogTemplate ProgressDialogTemplate();

// Dialog units to pixels for the template's font: a horizontal unit is a quarter of the average
// character width, a vertical one an eighth of the character height.
plat::Rect DialogUnitsToPixels(const plat::Rect& units);

// Creates the dialog from its template, rects converted to pixels, hidden.
plat::Hwnd CreateDialogFromTemplate(const DialogTemplate& dialog, plat::WindowHandler* handler,
                                    plat::Hwnd parent, plat::LParam initParam = 0);

}  // namespace palum
