// The private window messages that carry a worker's news to the user-interface thread, and the
// record that status and error messages hand over.
#pragma once

#include <cstdint>
#include <string>

namespace palum {

// Sent with a 100 ms time-out; payload: NotifyRecord.
constexpr uint32_t MSG_LOG = 37429;       // 0x9235
constexpr uint32_t MSG_ERROR = 37430;     // 0x9236
// Posted. MSG_DONE: wParam the number of the job that ended, lParam its TransferEngine's id
// (TransferEngine::StopOnDone). MSG_PROGRESS: no payload.
constexpr uint32_t MSG_DONE = 37431;      // 0x9237
constexpr uint32_t MSG_PROGRESS = 37440;  // 0x9240
// Posted; wParam: SuccessText, the server's reply to an upload, owned by the message.
constexpr uint32_t MSG_SUCCESS = 37441;   // 0x9241

// The message owns the record, so a receiver that handles it after the sender's time-out still
// reads it intact.
struct NotifyRecord {
  int32_t code = 0;
  std::string text;
};

// Payload of MSG_SUCCESS: at most 259 characters of the reply.
struct SuccessText {
  std::string text;
};

}  // namespace palum
