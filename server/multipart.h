// A streaming reader of multipart/form-data bodies: fed the body in pieces of any size, it hands
// each part's head and then its data on as they arrive, holding back only the few bytes that
// could begin the next boundary, so memory stays flat whatever the size of a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palum::server {

// The boundary of a "multipart/form-data; boundary=..." content type (parameters in any order,
// quoted or not); nothing when the type is another or the boundary is missing or invalid.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

struct PartHead {
  std::string name;                     // the form field's name
  std::optional<std::string> filename;  // present for a file part, quoted or not
};

// What the reader hands on; each call returns false to stop reading.
class PartSink {
 public:
  virtual ~PartSink() = default;
  virtual bool OnPart(const PartHead& head) = 0;
  virtual bool OnData(const char* data, size_t size) = 0;
  // The part's closing delimiter arrived: its data is whole.
  virtual bool OnPartEnd() = 0;
};

class MultipartReader {
 public:
  enum class Status { Ok, Malformed, Stop };

  MultipartReader(const std::string& boundary, PartSink& sink);

  Status Feed(const char* data, size_t size);
  // Whether the closing boundary has been read.
  bool Finished() const { return state_ == State::Epilogue; }

 private:
  enum class State { Data, AfterDelimiter, Headers, Epilogue };

  Status FeedData(const char*& data, const char* end);
  Status FeedAfterDelimiter(const char*& data, const char* end);
  Status FeedHeaders(const char*& data, const char* end);
  bool Emit(const char* data, size_t size);

  std::string delimiter_;  // CRLF "--" boundary
  PartSink& sink_;
  State state_ = State::Data;
  std::string pending_;  // a possible delimiter split across pieces, or the head being read
  bool inPart_ = false;
};

}  // namespace palum::server
