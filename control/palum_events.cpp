// PalumCtl's events: raised on every connected sink, and the control window's handling of the
// worker's notifications (the site's reports, then LOGOUT, ERROUT, Progress, SUCCESS, and the end
// of a job).
// Leans on the connection point and the engine's notification records.
#include <string>

#include "control/palum_ctl.h"
#include "control/script_number.h"
#include "control/script_text.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/site_reports.h"
#include "support/string_utils.h"

namespace palum {

using namespace plat::com;

namespace {
constexpr size_t kRecordCap = 1024;  // handlers keep at most 1023 characters of a record's text
}  // namespace

void PalumCtl::RaiseEvent(DISPID id, EventArgs& args) { events_.Raise(id, args.Params()); }

void PalumCtl::RaiseRefresh() {
  EventArgs none;
  RaiseEvent(event::kRefresh, none);
}

plat::LResult PalumCtl::Handle(plat::Hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  // A sink may drop the last reference to the control while an event is raised: nothing here
  // touches the control after raising one.
  switch (message) {
    case MSG_LOG:
    case MSG_ERROR:
      if (lParam) OnRecord(message, *reinterpret_cast<const NotifyRecord*>(lParam));
      return 0;
    case MSG_DONE:
      engine_.StopOnDone(wParam, lParam);
      return 0;
    case MSG_PROGRESS:
      OnProgress();
      return 0;
    case MSG_SUCCESS:
      OnSuccess(wParam);
      return 0;
    default:
      return 0;
  }
}

void PalumCtl::OnRecord(uint32_t message, const NotifyRecord& record) {
  std::string text = CutText(record.text, kRecordCap);
  // The report is queued first, in the order of the events; the event does not wait for the site.
  if (message == MSG_ERROR) {
    SendErrorReport(record.code, text);
  } else if (IsReportedStatus(record.code)) {
    SendStatusReport(record.code, text);
  }
  EventArgs args;
  args.Add(record.code).Add(ToWide(text));
  RaiseEvent(message == MSG_LOG ? event::kLogout : event::kErrout, args);
}

void PalumCtl::OnProgress() {
  const ProgressBlock& progress = engine_.ProgressOf(g_settings.protocol.load());
  const ProgressCounts counts = progress.Counts();
  EventArgs args;
  args.Add(ToWide(progress.Name()))
      .AddValue(ScriptCount(counts.fileSize))
      .AddValue(ScriptCount(counts.fileDone))
      .AddValue(ScriptCount(counts.runTotal))
      .AddValue(ScriptCount(counts.runDone))
      .Add(static_cast<int32_t>(progress.rate.load()));
  RaiseEvent(event::kProgress, args);
}

void PalumCtl::OnSuccess(plat::WParam wParam) {
  // The message owns the reply and frees it after this handler.
  const auto* reply = reinterpret_cast<const SuccessText*>(wParam);
  if (!reply) return;
  EventArgs args;
  args.Add(ToWide(reply->text));
  RaiseEvent(event::kSuccess, args);
}

}  // namespace palum
