// Text form, hashing and generation of identifiers; fresh ones come from the kernel's random
// source (getrandom).
#include "platform/com/guid.h"

#include <sys/random.h>

#include <cerrno>

#include <atomic>
#include <cstdio>

namespace plat::com {

std::optional<GUID> ParseGuid(std::string_view text) { return detail::ParseGuidText(text); }

std::optional<GUID> ParseGuid(std::u16string_view text) {
  if (text.size() > 38) return std::nullopt;
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return detail::ParseGuidText(narrow);
}

std::string FormatGuid(const GUID& g) {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return std::string(buf, 38);
}

std::u16string FormatGuidW(const GUID& guid) {
  std::string narrow = FormatGuid(guid);
  return std::u16string(narrow.begin(), narrow.end());
}

GUID NewGuid() {
  uint8_t raw[16] = {};
  size_t filled = 0;
  while (filled < sizeof raw) {
    ssize_t n = getrandom(raw + filled, sizeof raw - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;  // only without a working kernel random source
    }
  }
  if (filled < sizeof raw) {
    // Never hand out a predictable identifier silently: mix the address of a stack object and
    // a counter so at least this process does not repeat itself.
    static std::atomic<uint64_t> counter{0};
    uint64_t mix = reinterpret_cast<uintptr_t>(&raw) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] ^= static_cast<uint8_t>(mix >> ((i % 8) * 8));
  }
  raw[6] = static_cast<uint8_t>((raw[6] & 0x0F) | 0x40);  // version 4: random
  raw[8] = static_cast<uint8_t>((raw[8] & 0x3F) | 0x80);  // the standard variant
  GUID g;
  g.data1 = (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) | raw[3];
  g.data2 = static_cast<uint16_t>((raw[4] << 8) | raw[5]);
  g.data3 = static_cast<uint16_t>((raw[6] << 8) | raw[7]);
  for (size_t i = 0; i < 8; ++i) g.data4[i] = raw[8 + i];
  return g;
}

size_t GuidHash::operator()(const GUID& g) const noexcept {
  // FNV-1a over the 16 bytes.
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint64_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (int s = 24; s >= 0; s -= 8) mix((g.data1 >> s) & 0xFF);
  mix(g.data2 >> 8);
  mix(g.data2 & 0xFF);
  mix(g.data3 >> 8);
  mix(g.data3 & 0xFF);
  for (uint8_t b : g.data4) mix(b);
  return static_cast<size_t>(h);
}

}  // namespace plat::com
