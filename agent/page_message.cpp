// Judging a page's messages by their shape; what they ask is the session's business.
#include "agent/page_message.h"

namespace palum::agent {

using nlohmann::json;

// Brackets are counted outside strings before parsing, and an escaped quote does not end a string.
// Text nested past kMaxNesting, such as 17 opening '[', is refused without reaching the parser,
// and parse errors come back as a discarded value, not an exception.
std::optional<json> ParsePageMessage(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return std::nullopt;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message;
}

std::optional<DataPiece> ParseDataPiece(std::string_view message) {
  if (message.size() < kDataHead || static_cast<uint8_t>(message[0]) != kDataMessage) return std::nullopt;
  DataPiece piece;
  // The token is bytes 1 to 4 and the offset bytes 5 to 12, both big-endian: token bytes 00 00 01
  // 00 give 256.
  for (size_t i = 1; i < 5; ++i) piece.token = (piece.token << 8) | static_cast<uint8_t>(message[i]);
  for (size_t i = 5; i < kDataHead; ++i) piece.offset = (piece.offset << 8) | static_cast<uint8_t>(message[i]);
  piece.bytes = message.substr(kDataHead);
  return piece;
}

}  // namespace palum::agent
