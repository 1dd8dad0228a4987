// How a download takes the server's answer to its request: appended to the local copy, written
// over it from byte 0, or refused with the local copy left as it was; and the size the local file
// has once the body has come whole, when anything tells it. Pure: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palum {

struct RangeAnswer {
  enum class Kind { Refuse, Append, Restart };
  Kind kind = Kind::Refuse;
  std::string refusal;              // the text of the refusal (90005)
  std::optional<uint64_t> endSize;  // the local file's size when the body is whole
};

// A byte count as a header gives it: decimal digits between blanks; nullopt for anything else.
std::optional<uint64_t> ParseByteCount(std::string_view text);

// status and statusText of the answer, its Content-Length and Content-Range (null when absent),
// the bytes of the local copy the request asked to go on from (0: no range asked), and the file's
// size when it is known (listed, or from the size query).
RangeAnswer JudgeRangeAnswer(uint32_t status, const std::string& statusText,
                             std::optional<uint64_t> contentLength, const char* contentRange,
                             uint64_t existing, std::optional<uint64_t> knownSize);

}  // namespace palum
