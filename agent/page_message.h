// What a page sends, before anything is done with it: a text message must be one JSON object of
// bounded nesting, a binary message a piece of a dropped file with its head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace palum::agent {

// Deeper nesting is refused before parsing, so no input can exhaust the parser's stack.
inline constexpr int kMaxNesting = 16;
// A text message of the page as a JSON object; nullopt when it is not one.
std::optional<nlohmann::json> ParsePageMessage(std::string_view text);

// The binary message that carries a piece of a dropped file: kind, token, offset, bytes.
inline constexpr uint8_t kDataMessage = 0x01;
inline constexpr size_t kDataHead = 13;
struct DataPiece {
  uint32_t token = 0;
  uint64_t offset = 0;
  std::string_view bytes;
};
std::optional<DataPiece> ParseDataPiece(std::string_view message);

}  // namespace palum::agent
