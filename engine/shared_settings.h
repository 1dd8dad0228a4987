// The one record of job settings per process, shared by every control and read by the worker
// thread. Zero-filled, texts empty, at load. Values that the two threads share are atomics, or
// texts behind a lock; a worker reads the copy its job took when it started (JobSettings).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace palum {

constexpr int kTextCap = 260;   // texts hold at most 259 characters and their terminator

enum TransferMode : int32_t { UPLOAD = 529, UPLOADEX = 545, DOWNLOAD = 531 };
enum TransferProtocol : int32_t { HTTP = 256, FTP = 257, SOCKET = 258 };

inline bool IsUploadMode(int32_t mode) { return mode == UPLOAD || mode == UPLOADEX; }

// A text of the shared settings: the page writes it on the user-interface thread while a worker
// may read it (or a worker's session fetch writes it). Set cuts it to kTextCap - 1 bytes, never
// inside a character.
class SharedText {
 public:
  void Set(std::string_view text);
  std::string Get() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct SharedSettings {
  std::atomic<plat::Hwnd> notifyWindow;  // progress dialog (upload) or control window (download)
  SharedText uploadUrl;
  SharedText server;
  SharedText user;
  SharedText password;
  SharedText savePath;
  SharedText osName;
  std::atomic<bool> passive;
  std::atomic<uint32_t> upCeiling;     // bytes per millisecond, 0 = none
  std::atomic<uint32_t> downCeiling;
  std::atomic<int32_t> browserTop;
  std::atomic<int32_t> browserLeft;
  std::atomic<uint32_t> countLimit;    // 0 = no limit
  std::atomic<uint64_t> sizeLimit;    // bytes of the whole list
  std::atomic<int32_t> mode;
  std::atomic<int32_t> protocol;
  std::atomic<bool> utf8;
  std::atomic<bool> recover;
  std::atomic<bool> open;
  std::atomic<uint32_t> retryCount;    // more tries of a file after a passing failure
  std::atomic<uint32_t> retryWaitMs;   // the longest wait between two tries
};

// Static storage: zero-initialised before anything runs.
extern SharedSettings g_settings;

inline bool InUploadMode() { return IsUploadMode(g_settings.mode.load()); }
inline bool InDownloadMode() { return g_settings.mode.load() == DOWNLOAD; }

// What a job reads of the shared settings, copied when it starts, like its entries: the page may
// change them while the job runs, and the job goes on with the values it began with.
struct JobSettings {
  std::string uploadUrl;
  std::string server;
  std::string user;
  std::string password;
  std::string savePath;
  std::string osName;
  bool passive = false;
  uint32_t upCeiling = 0;
  uint32_t downCeiling = 0;
  int32_t browserTop = 0;
  int32_t browserLeft = 0;
  int32_t mode = 0;
  int32_t protocol = 0;
  bool utf8 = false;
  bool recover = false;
  bool open = false;
  uint32_t retryCount = 0;
  uint32_t retryWaitMs = 0;

  // The shared settings as they are now.
  static JobSettings Take();
};

}  // namespace palum
