// Notifications from any thread to the control window: status and error records sent with a
// 100 ms time-out, progress posted. Texts are formatted printf-style (no floating point) into at
// most 1024 bytes with the terminator. A window that is not alive drops the notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace palum {

void NotifyLog(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void NotifyError(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An error with an empty text (a zero-length format would trip the format warnings).
void NotifyError(int32_t code);
void NotifyLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NotifyErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// To the notification window of the job, or to the control window when that one is gone.
void NotifyProgress();
// Names the notification window of the job the calling (worker) thread runs, for NotifyProgress.
void SetJobNotifyWindow(plat::Hwnd window);
// Names the flag that is raised while the user-interface thread waits, handling no messages, for
// the calling (worker) thread's job to end: records are then queued without waiting for an answer.
void SetJobStopping(const std::atomic<bool>* stopping);
// Sends MSG_LOG or MSG_ERROR with the record {code, text} to window, waiting at most 100 ms.
// The message owns the record, so the receiver reads it intact even after the time-out.
void SendNotifyRecord(plat::Hwnd window, uint32_t message, int32_t code, std::string text);
// Posts the server's reply to an upload (cut to 259 bytes) to the control window, which raises
// SUCCESS with it. The message owns the reply and frees it once handled or dropped. False when the
// window is not alive.
bool PostSuccess(std::string_view reply);

}  // namespace palum
