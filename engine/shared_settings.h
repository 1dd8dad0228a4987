// The one record of job settings per process, shared by every control and read by the worker
// thread. Zero-filled, texts empty, at load. Values that the two threads share are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window/window.h"

namespace palum {

constexpr int kTextCap = 260;   // texts hold at most 259 characters and their terminator

enum TransferMode : int32_t { UPLOAD = 529, UPLOADEX = 545, DOWNLOAD = 531 };
enum TransferProtocol : int32_t { HTTP = 256, FTP = 257, SOCKET = 258 };

inline bool IsUploadMode(int32_t mode) { return mode == UPLOAD || mode == UPLOADEX; }

struct SharedSettings {
  std::atomic<plat::Hwnd> notifyWindow;  // progress dialog (upload) or control window (download)
  char uploadUrl[kTextCap];
  char server[kTextCap];
  char user[kTextCap];
  char password[kTextCap];
  char savePath[kTextCap];
  char osName[kTextCap];
  std::atomic<bool> passive;
  std::atomic<uint32_t> upCeiling;     // bytes per millisecond, 0 = none
  std::atomic<uint32_t> downCeiling;
  std::atomic<int32_t> browserTop;
  std::atomic<int32_t> browserLeft;
  std::atomic<uint32_t> countLimit;    // 0 = no limit
  std::atomic<uint32_t> sizeLimit;
  std::atomic<int32_t> mode;
  std::atomic<int32_t> protocol;
  std::atomic<bool> utf8;
  std::atomic<bool> recover;
  std::atomic<bool> open;
};

// Static storage: zero-initialised before anything runs.
extern SharedSettings g_settings;

}  // namespace palum
