// Storage of the process-wide job settings, their locked texts and the copy a job takes.
#include "engine/shared_settings.h"

#include "support/string_utils.h"

namespace palum {

SharedSettings g_settings;

// The text is cut into a local buffer before the lock is taken, so the lock covers only the
// assign.
void SharedText::Set(std::string_view text) {
  char cut[kTextCap];
  size_t length = CopyCut(text, cut, sizeof cut);
  std::lock_guard lock(mutex_);
  text_.assign(cut, length);
}

std::string SharedText::Get() const {
  // The copy is made under the lock, so a reader never sees a text half set.
  std::lock_guard lock(mutex_);
  return text_;
}

// Each field is read on its own, so a Set between two reads can pair values from before and after
// it; notifyWindow, countLimit and sizeLimit are not copied.
JobSettings JobSettings::Take() {
  JobSettings s;
  s.uploadUrl = g_settings.uploadUrl.Get();
  s.server = g_settings.server.Get();
  s.user = g_settings.user.Get();
  s.password = g_settings.password.Get();
  s.savePath = g_settings.savePath.Get();
  s.osName = g_settings.osName.Get();
  s.passive = g_settings.passive.load();
  s.upCeiling = g_settings.upCeiling.load();
  s.downCeiling = g_settings.downCeiling.load();
  s.browserTop = g_settings.browserTop.load();
  s.browserLeft = g_settings.browserLeft.load();
  s.mode = g_settings.mode.load();
  s.protocol = g_settings.protocol.load();
  s.utf8 = g_settings.utf8.load();
  s.recover = g_settings.recover.load();
  s.open = g_settings.open.load();
  s.retryCount = g_settings.retryCount.load();
  s.retryWaitMs = g_settings.retryWaitMs.load();
  return s;
}

}  // namespace palum
