// The answers to a ranged download request. A 206 is taken only when its whole Content-Range fits
// the request and the file; a 200 carries the bytes from the requested offset only when its
// length says exactly that, and is otherwise the whole file (a server that ignores Range).
#include "engine/range_answer.h"

#include <string_view>

namespace palum {

namespace {

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
};

// "bytes first-last/total", all three numbers given.
std::optional<ContentRange> ParseContentRange(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const auto first = ParseByteCount(text.substr(0, dash));
  const auto last = ParseByteCount(text.substr(dash + 1, slash - dash - 1));
  const auto total = ParseByteCount(text.substr(slash + 1));
  if (!first || !last || !total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

RangeAnswer Refused(std::string text) {
  RangeAnswer answer;
  answer.refusal = std::move(text);
  return answer;
}

RangeAnswer Taken(RangeAnswer::Kind kind, std::optional<uint64_t> endSize) {
  RangeAnswer answer;
  answer.kind = kind;
  answer.endSize = endSize;
  return answer;
}

RangeAnswer JudgePartial(const std::string& statusText, std::optional<uint64_t> contentLength,
                         const char* contentRange, uint64_t existing,
                         std::optional<uint64_t> knownSize) {
  // No range was asked for: a part of the file cannot stand for all of it.
  if (existing == 0) return Refused(statusText);
  const std::string quoted = std::string("Content-Range \"") + (contentRange ? contentRange : "") +
                             "\"";
  const std::optional<ContentRange> range =
      contentRange ? ParseContentRange(contentRange) : std::nullopt;
  if (!range) return Refused(quoted + " is not a byte range of a known size");
  if (range->first != existing)
    return Refused(quoted + " starts at byte " + std::to_string(range->first) + ", not at " +
                   std::to_string(existing));
  if (range->last < range->first || range->last + 1 != range->total)
    return Refused(quoted + " does not reach the end of the file");
  if (knownSize && range->total != *knownSize)
    return Refused(quoted + " gives the file " + std::to_string(range->total) +
                   " bytes, not " + std::to_string(*knownSize));
  const uint64_t part = range->last - range->first + 1;
  if (contentLength && *contentLength != part)
    return Refused(quoted + " names " + std::to_string(part) + " bytes, the body has " +
                   std::to_string(*contentLength));
  return Taken(RangeAnswer::Kind::Append, range->total);
}

}  // namespace

std::optional<uint64_t> ParseByteCount(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

RangeAnswer JudgeRangeAnswer(uint32_t status, const std::string& statusText,
                             std::optional<uint64_t> contentLength, const char* contentRange,
                             uint64_t existing, std::optional<uint64_t> knownSize) {
  if (status == 206)
    return JudgePartial(statusText, contentLength, contentRange, existing, knownSize);
  if (status != 200) return Refused(statusText);
  if (existing > 0 && knownSize && contentLength) {
    // The answer servers of this system give: status 200 and the bytes from the offset on.
    if (*contentLength == *knownSize - existing) return Taken(RangeAnswer::Kind::Append, knownSize);
    // Neither the rest nor the whole file: the copy stays as it was.
    if (*contentLength != *knownSize) return Refused(statusText);
  }
  // The whole file: a server that ignores Range, or one whose answer cannot tell.
  return Taken(RangeAnswer::Kind::Restart, knownSize ? knownSize : contentLength);
}

}  // namespace palum
