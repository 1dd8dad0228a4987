// The response head of an HTTP request: its status line and header lines as they arrive, checked
// before they are trusted, and the queries that answer from them.
#include <cstring>

#include "platform/inet/http_request.h"

namespace plat::inet::http_detail {
namespace {

// "HTTP/x.y" SP three digits, then the end or SP and a reason; the code within 100..599.
bool ParseStatusLine(std::string_view line, uint32_t* status, std::string_view* reason) {
  // Only the three characters after the first space are checked; whatever comes before that space
  // is not. "HTTP/1.1 404 Not Found" passes. "HTTP/1.1 2000" fails, because rest[3] is '0' rather
  // than a space.
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return false;
  uint32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    code = code * 10 + static_cast<uint32_t>(rest[i] - '0');
  }
  // Three digits alone would admit codes outside the range: "099" parses to 99 and is refused
  // here.
  if (code < 100 || code > 599) return false;
  *status = code;
  *reason = Trim(rest.substr(3));
  return true;
}

// A Content-Length value: one decimal number, or a list repeating that same number. nullopt for
// anything else, different numbers included: the body's length would be a guess.
std::optional<uint64_t> ParseContentLength(std::string_view value) {
  std::optional<uint64_t> length;
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view item = Trim(value.substr(0, comma));
    uint64_t number = 0;
    // An empty item also refuses a leading or trailing comma. For "5,", the pass after the comma
    // sees an empty value, so the item is empty.
    if (item.empty() || item.size() > 18) return std::nullopt;  // below 10^18: no wrap
    for (char c : item) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    // "10, 10" yields 10; "10, 11" fails here. Each pass consumes one comma-separated item.
    if (length && *length != number) return std::nullopt;
    length = number;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

// curl calls this once per header line. Returning anything other than n makes curl abort the
// transfer, which is how a bad status line or length stops it.
size_t HttpRequestObject::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequestObject*>(self);
  // The line is not NUL-terminated and still carries its CRLF, so it is viewed with its exact
  // length.
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx answer may come before the final one).
    r->responseLines.clear();
    // The length of an interim answer must not be compared with the final one's, so the lines and
    // the length are reset together.
    r->contentLength.reset();
    // The stored line is kept for kQueryRawHeadersCrlf. status and the reason are parsed out of
    // it.
    r->statusLine = std::string(Trim(line));
    std::string_view reason;
    if (!ParseStatusLine(r->statusLine, &r->status, &reason)) {
      r->badAnswer = true;
      return 0;  // curl ends the transfer
    }
    r->statusText = std::string(reason);
    return n;
  }
  const std::string_view content = Trim(line);
  if (content.empty()) {
    // The empty line ends a head. Only a status of 200 or more sets headDone, so after a "100
    // Continue" head the next status line starts over.
    if (r->status >= 200) r->headDone = true;
    return n;
  }
  const size_t colon = content.find(':');
  // Every line is kept, but only Content-Length is checked. A line without a colon is kept as it
  // is.
  if (colon != std::string_view::npos &&
      EqualsNoCase(Trim(content.substr(0, colon)), "Content-Length")) {
    const auto length = ParseContentLength(content.substr(colon + 1));
    // A repeated header must agree with the first: "Content-Length: 5" followed by
    // "Content-Length: 6" is refused, just as the list "5, 6" is.
    if (!length || (r->contentLength && *r->contentLength != *length)) {
      r->badAnswer = true;
      return 0;
    }
    r->contentLength = length;
  }
  // The line is stored trimmed, without its CRLF. Content-Length lines are kept too, so
  // kQueryCustom can still find them.
  r->responseLines.emplace_back(content);
  return n;
}

const std::string* HttpRequestObject::FindHeader(std::string_view name,
                                                 uint32_t occurrence) const {
  for (const std::string& line : responseLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!EqualsNoCase(Trim(std::string_view(line).substr(0, colon)), name)) continue;
    // The post-decrement compares before it decreases, so occurrence 2 skips two matches and
    // returns the third line with that name.
    if (occurrence-- == 0) return &line;
  }
  return nullptr;
}

bool HttpRequestObject::Query(uint32_t infoLevel, void* buffer, uint32_t* length,
                              uint32_t* index) {
  if (!length) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Any other phase is refused, including Failed.
  if (phase != Phase::Receiving) {
    SetLastError(kErrorIncorrectHandleState);
    return false;
  }
  // The low word picks the field and the high bits pick the form. For example, 0x20000013 asks for
  // the status code (19) as a number.
  const uint32_t what = infoLevel & 0xFFFF;
  const bool asNumber = (infoLevel & kQueryFlagNumber) != 0;
  const uint32_t occurrence = index ? *index : 0;
  std::string value;
  auto headerValue = [&](std::string_view name) {
    const std::string* line = FindHeader(name, occurrence);
    if (!line) return false;
    // FindHeader returns only lines that hold a colon, so find(':') here always finds one.
    value = std::string(Trim(std::string_view(*line).substr(line->find(':') + 1)));
    return true;
  };
  switch (what) {
    case kQueryStatusCode: value = std::to_string(status); break;
    case kQueryStatusText: value = statusText; break;
    // The stored lines are trimmed, so the head is rebuilt with CRLF after each line and an empty
    // line at the end.
    case kQueryRawHeadersCrlf:
      value = statusLine + "\r\n";
      for (const std::string& line : responseLines) value += line + "\r\n";
      value += "\r\n";
      break;
    case kQueryContentLength:
      // The one length checked on arrival, also when the server repeated it.
      if (!contentLength || occurrence > 0) {
        SetLastError(kErrorHeaderNotFound);
        return false;
      }
      value = std::to_string(*contentLength);
      break;
    case kQueryCustom: {
      if (!buffer || *length == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
      }
      const char* text = static_cast<const char*>(buffer);
      // strnlen stops at a NUL or at *length, so a name without a terminator is read up to the
      // buffer size.
      const std::string name(text, strnlen(text, *length));
      if (!headerValue(name)) {
        SetLastError(kErrorHeaderNotFound);
        return false;
      }
      break;
    }
    default: SetLastError(kErrorInvalidParameter); return false;
  }
  if (asNumber) {
    // At most ten digits reach stoull, so it cannot overflow. "4294967296" has ten digits and is
    // caught by the comparison. A text such as "OK" fails the digit test.
    if (value.empty() || value.size() > 10 ||
        !std::all_of(value.begin(), value.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoull(value) > 0xFFFFFFFFull) {
      SetLastError(kErrorInvalidServerResponse);
      return false;
    }
    // *length is set to 4 so the caller can retry with a large enough buffer.
    if (!buffer || *length < sizeof(uint32_t)) {
      *length = sizeof(uint32_t);
      SetLastError(kErrorInsufficientBuffer);
      return false;
    }
    const uint32_t number = static_cast<uint32_t>(std::stoull(value));
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof number;
  } else {
    // need counts the terminator, but success reports the length without it. For example, "200"
    // needs 4 bytes and returns 3.
    const uint32_t need = static_cast<uint32_t>(value.size() + 1);
    if (!buffer || *length < need) {
      *length = need;
      SetLastError(kErrorInsufficientBuffer);
      return false;
    }
    std::memcpy(buffer, value.c_str(), need);
    *length = need - 1;
  }
  // The index advances on every successful query, whatever the field. Querying again with the
  // advanced index walks through repeated headers until kErrorHeaderNotFound.
  if (index) ++*index;
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace plat::inet::http_detail
