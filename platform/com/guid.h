// 128-bit identifiers of classes and interfaces: text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// comparison, hashing and fresh random values (the kernel random source).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat::com {

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts the 36-character body with or without surrounding braces, hex digits in either case.
constexpr std::optional<GUID> ParseGuidText(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16] = {};
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (size_t i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}
}  // namespace detail

// For identifier constants written in their text form; a malformed literal fails to compile.
consteval GUID GuidLiteral(std::string_view text) {
  auto g = detail::ParseGuidText(text);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// "{...}" or the bare 36-character form; nullopt for anything else.
std::optional<GUID> ParseGuid(std::string_view text);
std::optional<GUID> ParseGuid(std::u16string_view text);

// Always "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex.
std::string FormatGuid(const GUID& guid);
std::u16string FormatGuidW(const GUID& guid);

// A fresh random (version 4) identifier.
GUID NewGuid();

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept;
};

}  // namespace plat::com

template <>
struct std::hash<plat::com::GUID> : plat::com::GuidHash {};
