// Content sniffing with libmagic: its database is loaded once, and a cookie serves one thread at
// a time.
#include "platform/system/content_type.h"

#include <magic.h>

#include <mutex>

namespace plat::system {
namespace {

std::mutex& MagicMutex() {
  static std::mutex m;
  return m;
}

magic_t MagicCookie() {
  static magic_t cookie = [] {
    magic_t c = magic_open(MAGIC_MIME_TYPE);
    if (c && magic_load(c, nullptr) != 0) {
      magic_close(c);
      c = nullptr;
    }
    return c;
  }();
  return cookie;
}

}  // namespace

std::string SniffContentType(const void* data, size_t size) {
  if (!data || size == 0) return {};
  std::lock_guard<std::mutex> lock(MagicMutex());
  magic_t cookie = MagicCookie();
  const char* type = cookie ? magic_buffer(cookie, data, size) : nullptr;
  return type ? std::string(type) : std::string();
}

}  // namespace plat::system
