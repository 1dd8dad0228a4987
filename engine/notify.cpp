// Notifications from any thread: status and error records sent to the control window with a
// 100 ms time-out, progress and the end of a job posted. Leans on the window layer's owning send.
#include "engine/notify.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "engine/control_window.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "platform/text/korean_texts.h"
#include "platform/window/window.h"
#include "support/string_utils.h"

namespace palum {

namespace {

constexpr uint32_t kSendTimeoutMs = 100;
constexpr size_t kFormatCap = 1024;

// A buffer per call: the worker and the user-interface thread may notify at the same time.
std::string Format(const char* format, va_list args) {
  char buffer[kFormatCap];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                      : sizeof buffer - 1);
}

// The notification window of the job this thread runs; 0 on threads that run no job.
thread_local plat::Hwnd t_jobWindow = 0;
// Raised while the user-interface thread waits for this thread's job to end (null when no job).
thread_local const std::atomic<bool>* t_jobStopping = nullptr;

void SendRecord(uint32_t message, int32_t code, std::string text) {
  SendNotifyRecord(ControlWindow(), message, code, std::move(text));
}

uint32_t SendTimeout() {
  // A thread that waits for the job handles no message before the job has ended: the record is
  // queued for it all the same, and waiting would only hold the stop back.
  return t_jobStopping && t_jobStopping->load() ? 0 : kSendTimeoutMs;
}

}  // namespace

void SendNotifyRecord(plat::Hwnd window, uint32_t message, int32_t code, std::string text) {
  if (!plat::IsWindow(window)) return;
  auto record = std::make_shared<NotifyRecord>(NotifyRecord{code, std::move(text)});
  plat::LResult ignored = 0;
  plat::SendMessageTimeout(window, message, 0, std::move(record), SendTimeout(), &ignored);
}

void NotifyLog(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  SendRecord(MSG_LOG, code, std::move(text));
}

void NotifyError(int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  SendRecord(MSG_ERROR, code, std::move(text));
}

void NotifyError(int32_t code) { SendRecord(MSG_ERROR, code, std::string()); }

void NotifyLogText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  SendRecord(MSG_LOG, 0, std::move(text));
}

void NotifyErrorText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  SendRecord(MSG_ERROR, 0, std::move(text));
}

void SetJobNotifyWindow(plat::Hwnd window) { t_jobWindow = window; }

void SetJobStopping(const std::atomic<bool>* stopping) { t_jobStopping = stopping; }

void NotifyProgress() {
  // A worker's progress goes to its own engine's window: the shared record names the window of
  // whichever engine attached last.
  plat::Hwnd target = t_jobWindow ? t_jobWindow : g_settings.notifyWindow.load();
  if (!plat::IsWindow(target)) target = ControlWindow();
  if (plat::IsWindow(target)) plat::PostMessage(target, MSG_PROGRESS, 0, 0);
}

bool PostSuccess(std::string_view reply) {
  plat::Hwnd window = ControlWindow();
  if (!plat::IsWindow(window)) return false;
  auto text = std::make_shared<SuccessText>();
  char cut[kTextCap];
  text->text.assign(cut, CopyCut(reply, cut, sizeof cut));
  // The message owns the reply: it goes with the message even when the window goes first.
  plat::WParam buffer = reinterpret_cast<plat::WParam>(text.get());
  return plat::PostMessage(window, MSG_SUCCESS, buffer, 0, std::move(text));
}

}  // namespace palum
