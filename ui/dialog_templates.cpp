// The dialog templates as data and their creation through the window layer.
// Leans on platform/window (CreateDialog); the texts of templates are UTF-8.
#include "ui/dialog_templates.h"

#include "platform/text/korean_texts.h"
#include "platform/text/translation.h"

namespace palum {

namespace {
// Average character width and height, in pixels, of the dialogs' 8-point font.
constexpr int32_t kBaseUnitX = 6;
// DialogUnitsToPixels divides this width by 4 and this height by 8, and every template goes
// through the same pair.
constexpr int32_t kBaseUnitY = 13;
}  // namespace

// Built once, on the first call, in a thread-safe static initialiser. The reference stays valid
// for the life of the process, and its texts are fixed, unlike the progress dialog's.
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
    // One dialog unit shorter than the frame; once the dialog is shown, FileListView::Layout moves
    // the list to its own pixel rectangle on every size message.
    list.rect = {0, 0, 285, 92};
    d.controls.push_back(list);
    return d;
  }();
  return dialog;
}

namespace {
// A control at x, y of width w and height h, in dialog units.
plat::WindowSpec Control(const char* className, const std::string& text, int id, uint32_t style,
                         int32_t x, int32_t y, int32_t w, int32_t h) {
  // Every control gets child and visible on top of its own style, and the rect holds right and
  // bottom edges, so x 228, y 125, w 36, h 14 becomes {228, 125, 264, 139}.
  return plat::WindowSpec(className, text, id, plat::kWsChild | plat::kWsVisible | style,
                          {x, y, x + w, y + h});
}
}  // namespace

DialogTemplate ProgressDialogTemplate() {
  // Made anew each time: its texts are in the language of the moment.
  return [] {
    using plat::text::KoreanText;
    // Copies the shown text into a std::string, the form that frame.text and Control take.
    auto text = [](KoreanText id) { return std::string(plat::text::ShownUtf8(id)); };
    DialogTemplate d;
    d.frame.className = "Dialog";
    d.frame.id = kProgressDialogId;
    d.frame.text = text(KoreanText::UploadDialogCaption);
    d.frame.style = plat::kWsPopup | plat::kWsCaption | kWsSysMenu | kWsMinimizeBox | kDsCenter |
                    kDsSetFont | kDsFixedSys;
    d.frame.rect = {0, 0, 267, 143};
    d.fontName = "MS Shell Dlg";
    d.fontPoints = 9;
    // All captions and the group frame share this one id, so the duplicates are expected;
    // ProgressDialog looks up only the distinct ids.
    const int caption = kCaptionLabelId;
    // The initial texts match the formats ShowProgress later writes, and the stop button carries
    // kIdCancel so that ProgressDialog::Handle stops the engine when it is pressed.
    d.controls = {
        // The strip starts blank; the dialog sends it to the page when it initialises.
        Control(plat::kBrowserClass, "", kBannerId, 0, 0, 0, 267, 34),
        Control("Button", text(KoreanText::ProgressGroup), caption, kBsGroupBox, 4, 38, 260, 84),
        Control("Static", text(KoreanText::LabelFileName), caption, kSsLeft, 10, 52, 32, 8),
        Control("Static", "", kFileNameLabelId, kSsLeft, 46, 52, 197, 8),
        Control("Static", text(KoreanText::LabelReceivedSize), caption, kSsLeft, 10, 66, 34, 8),
        Control("Static", "0 / 0 Bytes", kBytesLabelId, kSsLeft, 46, 67, 123, 8),
        Control("Static", text(KoreanText::LabelTransferRate), caption, kSsLeft, 173, 67, 33, 8),
        Control("Static", "0 Kb/Sec", kRateLabelId, kSsLeft, 209, 68, 50, 8),
        Control("Static", text(KoreanText::LabelElapsedTime), caption, kSsLeft, 10, 80, 33, 8),
        Control("Static", "00:00:00", kElapsedLabelId, kSsLeft, 46, 80, 30, 8),
        Control("Static", text(KoreanText::LabelRemainingTime), caption, kSsLeft, 173, 80, 32, 8),
        Control("Static", "00:00:00", kRemainingLabelId, kSsLeft, 209, 80, 30, 8),
        Control("Static", text(KoreanText::LabelProgressRate), caption, kSsLeft, 17, 93, 26, 8),
        Control("ProgressBar", "", kProgressBarId, kPbsSmooth | plat::kWsBorder, 46, 95, 187, 7),
        Control("Static", "100 %", kPercentLabelId, kSsLeft, 236, 93, 23, 8),
        Control("Static", text(KoreanText::LabelMessage), caption, kSsLeft, 17, 107, 27, 8),
        Control("Static", text(KoreanText::PreparingTransfer), kStatusLabelId, kSsLeft, 46, 107,
                213, 8),
        Control("Button", text(KoreanText::StopTransfer), plat::kIdCancel,
                kBsPushButton | plat::kWsTabStop, 228, 125, 36, 14),
    };
    return d;
  }();
}

plat::Rect DialogUnitsToPixels(const plat::Rect& units) {
  // Integer division truncates: the file list frame's {0, 0, 285, 93} becomes {0, 0, 427, 151},
  // since 285 * 6 / 4 = 427 and 93 * 13 / 8 = 151.
  return {units.left * kBaseUnitX / 4, units.top * kBaseUnitY / 8, units.right * kBaseUnitX / 4,
          units.bottom * kBaseUnitY / 8};
}

plat::Hwnd CreateDialogFromTemplate(const DialogTemplate& dialog, plat::WindowHandler* handler,
                                    plat::Hwnd parent, plat::LParam initParam) {
  // Conversion works on copies, so the template stays in dialog units and a second creation does
  // not convert twice; for the file list, that template is a shared static.
  plat::WindowSpec frame = dialog.frame;
  frame.rect = DialogUnitsToPixels(frame.rect);
  std::vector<plat::WindowSpec> controls = dialog.controls;
  for (plat::WindowSpec& control : controls) control.rect = DialogUnitsToPixels(control.rect);
  // The handler receives the dialog's messages, including the init message that ProgressDialog
  // uses to learn its window; callers show the window themselves.
  return plat::CreateDialog(handler, parent, frame, controls, initParam);
}

}  // namespace palum
