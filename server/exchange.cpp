// Helpers over an exchange that every endpoint shares.

#include "server/exchange.h"

#include <strings.h>

namespace palum::server {

std::optional<std::string> RequestHead::Field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return std::nullopt;
}

Task<int> ReadSmallBody(Exchange& exchange, std::string& out, size_t cap) {
  // A declared Content-Length over cap is refused before any byte is read. A chunked body declares
  // none, so its pieces are checked against cap as they arrive.
  if (exchange.Head().contentLength && *exchange.Head().contentLength > cap) co_return 413;
  char buffer[16384];
  for (;;) {
    const size_t n = co_await exchange.ReadBody(buffer, sizeof buffer);
    if (n == 0) break;
    if (out.size() + n > cap) co_return 413;
    out.append(buffer, n);
  }
  // ReadBody returns 0 both at the end and on failure, so the body state tells a whole body from a
  // cut, oversized or malformed one.
  switch (exchange.State()) {
    case BodyState::Complete:
      co_return 0;
    case BodyState::TooLarge:
      co_return 413;
    default:
      co_return 400;
  }
}

Task<bool> DiscardBody(Exchange& exchange) {
  char buffer[16384];
  while (co_await exchange.ReadBody(buffer, sizeof buffer) != 0) {
  }
  co_return exchange.State() == BodyState::Complete;
}

Answer TextAnswer(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(text);
  return answer;
}

}  // namespace palum::server
