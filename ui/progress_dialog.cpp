// The upload's progress dialog: its modal run, the start of the worker a moment after it shows, the
// figures of each refresh, the worker's and the page's messages, and its line when headless.
// Leans on platform/window, platform/shell, the engine's progress blocks and support's numbers.
#include "ui/progress_dialog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/site_service.h"
#include "engine/status_codes.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "platform/text/translation.h"
#include "support/string_utils.h"
#include "ui/dialog_templates.h"

namespace palum {

namespace {

constexpr size_t kNameCap = 255;  // the name label keeps at most 255 bytes of a name

std::string Clock(uint64_t hours, uint64_t minutes, uint64_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes,
                seconds);
  return text;
}

std::string CutName(const std::string& name) {
  return name.substr(0, plat::text::FitLength(name, kNameCap));
}

// The message line of a retry's news ("TRY/TRIES CAUSE NAME"), in the user's language; nullopt
// for a text of another shape, which is then shown as it came.
std::optional<std::string> RetryLine(const std::string& news) {
  unsigned attempt = 0, tries = 0;
  int consumed = 0;
  if (std::sscanf(news.c_str(), "%u/%u %n", &attempt, &tries, &consumed) != 2 || consumed == 0)
    return std::nullopt;
  const size_t nameAt = news.find(' ', static_cast<size_t>(consumed));
  if (nameAt == std::string::npos) return std::nullopt;
  char line[kTextCap * 2];
  std::snprintf(line, sizeof line, plat::text::ShownUtf8(plat::text::KoreanText::RetryWaiting),
                static_cast<int>(attempt), static_cast<int>(tries),
                CutName(plat::text::ToUtf8(news.substr(nameAt + 1))).c_str());
  return std::string(line);
}

}  // namespace

ProgressDialog::ProgressDialog() : ProgressDialog(TransferEngine::DefaultStages()) {}

ProgressDialog::ProgressDialog(TransferEngine::Stages stages) : engine_(std::move(stages)) {}

ProgressDialog::~ProgressDialog() {
  engine_.Stop();
  if (plat::IsWindowOnCurrentThread(dialog_)) plat::DestroyWindow(dialog_);
}

bool ProgressDialog::Create(plat::Hwnd owner) {
  if (plat::IsWindow(dialog_)) return false;  // one dialog per job
  return CreateDialogFromTemplate(ProgressDialogTemplate(), this,
                                  plat::IsWindow(owner) ? owner : 0) != 0;
}

intptr_t ProgressDialog::DoModal(plat::Hwnd owner) {
  if (!Create(owner)) return -1;
  plat::shell::DialogShown(dialog_, kProgressDialogId);
  intptr_t result = plat::RunModal(dialog_);
  DrawLine(plat::shell::LineKind::Closed);
  return result;
}

std::string ProgressDialog::Label(int id) const {
  return plat::GetWindowText(plat::GetDlgItem(dialog_, id));
}

void ProgressDialog::SetLabel(int id, const std::string& utf8) {
  plat::SetWindowText(plat::GetDlgItem(dialog_, id), utf8);
}

void ProgressDialog::End(intptr_t result) { plat::EndDialog(dialog_, result); }

plat::LResult ProgressDialog::Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                     plat::LParam lParam) {
  switch (message) {
    case plat::kWmInitDialog:
      dialog_ = hwnd;
      OnInitDialog();
      return 1;
    case plat::kWmTimer:
      OnStartTimer(wParam);
      return 0;
    case plat::kWmCommand:
      switch (static_cast<int>(wParam & 0xFFFF)) {
        case plat::kIdCancel:
          engine_.Stop();
          End(plat::kIdCancel);
          return 0;
        case plat::kIdOk:
          End(plat::kIdOk);  // the engine stops when the dialog goes
          return 0;
        default:
          return 0;
      }
    case MSG_PROGRESS:
      ShowProgress();
      return 0;
    case MSG_LOG:
      if (lParam) {
        const auto* record = reinterpret_cast<const NotifyRecord*>(lParam);
        const std::optional<std::string> retry =
            record->code == kLogRetry ? RetryLine(record->text) : std::nullopt;
        SetLabel(kStatusLabelId, retry ? *retry : plat::text::ToUtf8(record->text));
        DrawLine(plat::shell::LineKind::Update);
      }
      return 0;
    case MSG_ERROR:
      if (lParam)
        plat::shell::MessageBox(dialog_,
                                plat::text::ToUtf8(reinterpret_cast<const NotifyRecord*>(lParam)->text),
                                "Palum", plat::shell::kMbIconError);
      return 0;
    case MSG_DONE:
      // Only this engine's running job ends the dialog; an end meant for another job is not ours.
      if (engine_.StopOnDone(wParam, lParam)) End(0);
      return 0;
    default:
      return plat::DefDialogProc(hwnd, message, wParam, lParam);
  }
}

void ProgressDialog::OnInitDialog() {
  bar_ = plat::GetDlgItem(dialog_, kProgressBarId);
  plat::ProgressSetRange(bar_, 0, 100);
  plat::ProgressSetPos(bar_, 0);

  // Without a strip the dialog works on without its banner.
  browser_ = plat::GetDlgItem(dialog_, kBannerId);
  if (plat::GetClassName(browser_) == plat::kBrowserClass)
    plat::BrowserNavigate(browser_, plat::text::ToUtf8(SiteUrl(kAdPath)));
  else
    browser_ = 0;

  Place();
  plat::SetTimer(dialog_, kStartTimerId, kStartDelayMs);
}

void ProgressDialog::Place() {
  // Centred on the owner's client area as if that stood at the browser's position, a little low.
  // Without an owner the dialog's own size stands in, which puts it at the browser's corner.
  plat::Hwnd owner = plat::GetParent(dialog_);
  plat::Rect client = plat::IsWindow(owner) ? plat::GetClientRect(owner)
                                            : plat::Rect{0, 0, kWidth, kHeight};
  int64_t x = int64_t{g_settings.browserLeft.load()} + (int64_t{client.Width()} - kWidth) / 2;
  int64_t y = int64_t{g_settings.browserTop.load()} + (int64_t{client.Height()} - kHeight) / 2 +
              kDropBelowCentre;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + int64_t{kWidth} + kHeight,
                                                     INT32_MAX - int64_t{kWidth} - kHeight));
  };
  int32_t left = clamp32(x);
  int32_t top = clamp32(y);
  plat::MoveWindow(dialog_, {left, top, left + kWidth, top + kHeight});
}

void ProgressDialog::OnStartTimer(uintptr_t id) {
  if (id != kStartTimerId) return;
  plat::KillTimer(dialog_, kStartTimerId);
  using plat::text::KoreanText;
  switch (g_settings.protocol.load()) {
    case HTTP: SetLabel(kStatusLabelId, plat::text::ShownUtf8(KoreanText::ConnectingHttp)); break;
    case FTP: SetLabel(kStatusLabelId, plat::text::ShownUtf8(KoreanText::ConnectingFtp)); break;
    default: break;
  }
  engine_.AttachWindow(dialog_);
  engine_.Job() = files_;
  // A worker that cannot start leaves the dialog open until the user stops it.
  engine_.Start();
  DrawLine(plat::shell::LineKind::Update);
}

void ProgressDialog::ShowProgress() {
  const int32_t protocol = g_settings.protocol.load();
  if (protocol != HTTP && protocol != FTP) return;
  const ProgressBlock& block = engine_.ProgressOf(protocol);
  const uint64_t total = block.runTotal.load();
  const uint64_t done = block.runDone.load();
  const uint32_t rate = block.rate.load();
  const uint32_t start = block.startTick.load();
  const std::string name = CutName(block.Name());

  // Rewritten only when the file changes, so the label does not flicker.
  if (plat::text::FromUtf8(Label(kFileNameLabelId)) != name)
    SetLabel(kFileNameLabelId, plat::text::ToUtf8(name));

  // Counts are 64-bit: a job of 4 GiB or more shows its true figures.
  SetLabel(kBytesLabelId, FormatGrouped(done) + " / " + FormatGrouped(total) + " Bytes");
  SetLabel(kRateLabelId, std::to_string(static_cast<int32_t>(rate)) + " Kb/Sec");

  if (rate > 0) {
    // Done may pass the total when a resumed file grew; nothing is left then.
    const uint64_t seconds = done >= total ? 0 : ((total - done) / 1000) / rate;
    if (seconds > 0 || protocol == FTP)
      SetLabel(kRemainingLabelId, Clock(seconds / 3600, (seconds % 3600) / 60, seconds % 60));
  }

  if (start != 0) {
    const uint32_t ms = plat::TickCount() - start;  // wraps with the tick count
    SetLabel(kElapsedLabelId, Clock(ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60));
  }

  if (done > 0) {
    // With a total of 0 every byte done is past it: the job shows as complete.
    // In double precision: done * 100 would wrap past 2^57.
    const double percent = total == 0 ? 100.0 : static_cast<double>(done) * 100.0 / total;
    const int32_t shown = static_cast<int32_t>(std::min(percent, double{INT32_MAX}));
    SetLabel(kPercentLabelId, std::to_string(shown) + " %");
    plat::ProgressSetPos(bar_, shown);
  }

  const uint64_t fileSize = block.fileSize.load();
  const bool fileEnded = fileSize > 0 && block.fileDone.load() >= fileSize;
  if (fileEnded && (start != endedStart_ || name != endedName_)) {
    endedStart_ = start;
    endedName_ = name;
    DrawLine(plat::shell::LineKind::StepEnd);
  } else {
    DrawLine(plat::shell::LineKind::Update);
  }
}

void ProgressDialog::DrawLine(plat::shell::LineKind kind) {
  if (!plat::IsWindow(dialog_)) return;
  std::string line;
  auto add = [&line](const std::string& part) {
    if (part.empty()) return;
    if (!line.empty()) line += "  ";
    line += part;
  };
  add(Label(kFileNameLabelId));
  add(Label(kBytesLabelId));
  add(Label(kRateLabelId));
  add(Label(kElapsedLabelId) + " / " + Label(kRemainingLabelId));
  add(Label(kPercentLabelId));
  add(Label(kStatusLabelId));
  plat::shell::DialogLine(line, kind);
}

}  // namespace palum
