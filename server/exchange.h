// One request and its answer as the endpoints see them: the parsed head, the body read in pieces
// (de-chunked, counted against the upload limit), and answers written from memory or from a file.
// The connection behind it (plain or TLS) owns the framing, the deadlines and keep-alive.
#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/form.h"

namespace palum::server {

template <typename T>
using Task = boost::asio::awaitable<T>;

struct RequestHead {
  std::string method;
  std::string target;                                       // as sent, for the request log
  std::string path;                                         // percent-decoded, without the query
  FormFields query;                                         // decoded fields of the query
  std::vector<std::pair<std::string, std::string>> fields;  // header fields in arrival order
  std::optional<uint64_t> contentLength;                    // nothing for a chunked body
  bool chunked = false;
  unsigned version = 11;  // 10 or 11

  // The first value of the field called name (any case).
  std::optional<std::string> Field(std::string_view name) const;
  bool HasBody() const { return chunked || contentLength.value_or(0) > 0; }
};

enum class BodyState {
  Reading,   // more may come
  Complete,  // read to its end
  Cut,       // the client ended or stalled before the end
  TooLarge,  // over the server's upload limit
  Malformed  // broken chunked framing
};

struct Answer {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // extra header fields
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const RequestHead& Head() const = 0;

  // Reads up to capacity bytes of the body into buffer: the count, or 0 at its end or on failure
  // (State() tells which). A client that asked to be told first gets its "100 Continue" here.
  virtual Task<size_t> ReadBody(char* buffer, size_t capacity) = 0;
  virtual BodyState State() const = 0;
  // Body bytes read so far.
  virtual uint64_t BodyBytes() const = 0;

  virtual Task<void> Send(Answer answer) = 0;
  // Answers with a head built from answer (its body ignored) and length bytes of fd from offset.
  // A file that ends early cuts the connection: never a short answer that looks complete.
  virtual Task<void> SendFile(Answer answer, int fd, uint64_t offset, uint64_t length) = 0;
};

// Reads the whole body under cap into out. Returns 0, or the status to answer (413 over cap or
// over the upload limit, 400 for a body cut short or malformed).
Task<int> ReadSmallBody(Exchange& exchange, std::string& out, size_t cap);

// Reads and drops the rest of the body (bounded by the connection's deadlines); false when it
// did not end cleanly.
Task<bool> DiscardBody(Exchange& exchange);

// Forms and reports are small: anything larger is refused.
inline constexpr size_t kSmallBodyCap = 64 * 1024;

Answer TextAnswer(int status, std::string text);

}  // namespace palum::server
