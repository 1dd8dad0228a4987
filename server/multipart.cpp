// Multipart bodies read as a stream. A delimiter is CRLF "--" boundary; the body's first one may
// come without the CRLF, so reading starts as if a CRLF had just been held back. A boundary
// holds no CR, so a delimiter can only begin at a CR: the data between CRs passes straight on.

#include "server/multipart.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace palum::server {
namespace {

constexpr size_t kMaxPartHead = 16 * 1024;
constexpr size_t kMaxPadding = 256;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The parameters after the first ';' of a header value: name=value or name="value". A quoted
// value ends at the next quote: clients put Windows paths there with their backslashes as they
// are, so a backslash escapes nothing.
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    const size_t eq = value.find('=', at);
    const size_t semi = value.find(';', at);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      at = semi;
      continue;
    }
    std::string name(Trim(value.substr(at, eq - at)));
    size_t from = eq + 1;
    while (from < value.size() && (value[from] == ' ' || value[from] == '\t')) ++from;
    if (from < value.size() && value[from] == '"') {
      const size_t close = value.find('"', from + 1);
      const size_t stop = close == std::string_view::npos ? value.size() : close;
      out.emplace_back(name, std::string(value.substr(from + 1, stop - from - 1)));
      at = close == std::string_view::npos ? close : value.find(';', close);
    } else {
      const size_t stop = semi == std::string_view::npos ? value.size() : semi;
      out.emplace_back(name, std::string(Trim(value.substr(from, stop - from))));
      at = semi;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (!SameText(type, "multipart/form-data")) return std::nullopt;
  for (const auto& [name, value] : Parameters(contentType)) {
    if (!SameText(name, "boundary")) continue;
    if (value.empty() || value.size() > 70 || value.find_first_of("\r\n") != std::string::npos)
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

MultipartReader::MultipartReader(const std::string& boundary, PartSink& sink)
    : delimiter_("\r\n--" + boundary), sink_(sink), pending_("\r\n") {}

bool MultipartReader::Emit(const char* data, size_t size) {
  if (!inPart_ || size == 0) return true;  // the preamble is dropped
  return sink_.OnData(data, size);
}

MultipartReader::Status MultipartReader::FeedData(const char*& data, const char* end) {
  while (data < end) {
    if (!pending_.empty()) {
      const size_t held = pending_.size();
      const size_t need = delimiter_.size() - held;
      const size_t compare = std::min(need, static_cast<size_t>(end - data));
      if (std::memcmp(data, delimiter_.data() + held, compare) == 0) {
        data += compare;
        if (compare < need) {
          pending_.append(data - compare, compare);
          return Status::Ok;
        }
        pending_.clear();
        state_ = State::AfterDelimiter;
        return Status::Ok;
      }
      // Not a delimiter after all: what was held back is data.
      if (!Emit(pending_.data(), pending_.size())) return Status::Stop;
      pending_.clear();
    }
    // Data runs up to the first CR that begins a delimiter; it is handed on in one piece.
    for (const char* scan = data; scan < end;) {
      const auto* cr =
          static_cast<const char*>(std::memchr(scan, '\r', static_cast<size_t>(end - scan)));
      if (!cr) break;
      const size_t compare = std::min(static_cast<size_t>(end - cr), delimiter_.size());
      if (std::memcmp(cr, delimiter_.data(), compare) == 0) {
        if (!Emit(data, static_cast<size_t>(cr - data))) return Status::Stop;
        data = cr + compare;
        if (compare < delimiter_.size()) {
          pending_.assign(cr, compare);
          return Status::Ok;
        }
        state_ = State::AfterDelimiter;
        return Status::Ok;
      }
      scan = cr + 1;
    }
    if (!Emit(data, static_cast<size_t>(end - data))) return Status::Stop;
    data = end;
  }
  return Status::Ok;
}

MultipartReader::Status MultipartReader::FeedAfterDelimiter(const char*& data, const char* end) {
  if (inPart_) {
    inPart_ = false;
    if (!sink_.OnPartEnd()) return Status::Stop;
  }
  while (data < end) {
    pending_ += *data++;
    if (pending_ == "--") {
      state_ = State::Epilogue;
      pending_.clear();
      return Status::Ok;
    }
    if (pending_ == "-") continue;
    if (pending_.size() >= 2 && pending_.compare(pending_.size() - 2, 2, "\r\n") == 0) {
      // Transport padding (blanks) may stand between the boundary and its line end.
      if (pending_.find_first_not_of(" \t") != pending_.size() - 2) return Status::Malformed;
      state_ = State::Headers;
      pending_ = "\r\n";
      return Status::Ok;
    }
    const char c = pending_.back();
    if ((c != ' ' && c != '\t' && c != '\r') || pending_.size() > kMaxPadding)
      return Status::Malformed;
  }
  return Status::Ok;
}

MultipartReader::Status MultipartReader::FeedHeaders(const char*& data, const char* end) {
  while (data < end) {
    pending_ += *data++;
    if (pending_.size() > kMaxPartHead) return Status::Malformed;
    if (pending_.size() < 4 || pending_.compare(pending_.size() - 4, 4, "\r\n\r\n") != 0) continue;
    PartHead head;
    std::string_view lines(pending_);
    lines.remove_prefix(2);
    while (!lines.empty()) {
      const size_t eol = lines.find("\r\n");
      const std::string_view line = lines.substr(0, eol);
      lines.remove_prefix(eol == std::string_view::npos ? lines.size() : eol + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos ||
          !SameText(Trim(line.substr(0, colon)), "Content-Disposition"))
        continue;
      for (const auto& [name, value] : Parameters(line.substr(colon + 1))) {
        if (SameText(name, "name"))
          head.name = value;
        else if (SameText(name, "filename"))
          head.filename = value;
      }
    }
    pending_.clear();
    state_ = State::Data;
    inPart_ = true;
    return sink_.OnPart(head) ? Status::Ok : Status::Stop;
  }
  return Status::Ok;
}

MultipartReader::Status MultipartReader::Feed(const char* data, size_t size) {
  const char* end = data + size;
  while (data < end || state_ == State::AfterDelimiter) {
    Status status = Status::Ok;
    switch (state_) {
      case State::Data:
        status = FeedData(data, end);
        break;
      case State::AfterDelimiter:
        status = FeedAfterDelimiter(data, end);
        if (status == Status::Ok && state_ == State::AfterDelimiter) return Status::Ok;
        break;
      case State::Headers:
        status = FeedHeaders(data, end);
        break;
      case State::Epilogue:
        return Status::Ok;
    }
    if (status != Status::Ok) return status;
  }
  return Status::Ok;
}

}  // namespace palum::server
