// Downloads from ROOT/files/. A "Range: bytes=N-" is answered by this server itself: the control
// resumes only on status 200 with the bytes from N on, so that is the default; --range 206 gives
// the standard partial answer with Content-Range instead.

#include "server/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "server/names.h"
#include "server/request_body.h"
#include "server/storage.h"

namespace palum::server {
namespace {

constexpr size_t kChunk = 64 * 1024;

struct ByteRange {
  uint64_t first = 0;
  uint64_t end = 0;  // one past the last byte
};

bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// One range of "bytes=N-", "bytes=N-M" or "bytes=-K" over a file of size bytes. Returns false
// for a header this server does not apply (several ranges): the whole file is sent then.
// satisfiable is false for a range that starts at or past the end.
bool ParseRange(const std::string& header, uint64_t size, ByteRange& range, bool& satisfiable) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string bounds = header.substr(prefix.size());
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos || bounds.find(',') != std::string::npos) return false;
  const std::string a = bounds.substr(0, dash), b = bounds.substr(dash + 1);
  uint64_t first = 0, last = 0;
  satisfiable = true;
  if (a.empty()) {
    if (!ParseNumber(b, last)) return false;
    range = {size - std::min(last, size), size};
    if (last == 0) range.first = size;
  } else {
    if (!ParseNumber(a, first)) return false;
    if (!b.empty() && (!ParseNumber(b, last) || last < first)) return false;
    range = {first, b.empty() ? size : std::min(last + 1, size)};
  }
  if (range.first >= size) satisfiable = false;
  return true;
}

void Serve(const ServerOptions& options, const httplib::Request& req, httplib::Response& res) {
  const auto name = SafeName(req.matches[1].str());
  if (!name) {
    res.status = 400;
    res.set_content("invalid file name\n", "text/plain");
    return;
  }
  FileHandle file = OpenRegular(options.root + "/files/" + *name, OpenMode::Read);
  struct stat st {};
  if (!file || ::fstat(file.fd(), &st) != 0) {
    res.status = (errno == ENOENT || errno == ENOTDIR) ? 404 : 403;
    res.set_content(res.status == 404 ? "no such file\n" : "not a servable file\n", "text/plain");
    return;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  ByteRange range{0, size};
  bool ranged = false;
  if (req.has_header("Range")) {
    bool satisfiable = true;
    ranged = ParseRange(req.get_header_value("Range"), size, range, satisfiable);
    if (ranged && !satisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_content("range not satisfiable\n", "text/plain");
      return;
    }
    if (!ranged) range = {0, size};
  }
  // The library would cut the body and answer 206 itself; the request object is the library's own
  // mutable one, so clearing its parsed ranges leaves the answer to this handler.
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = 200;
  if (ranged && options.rangeStatus == 206) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.end - 1) + "/" + std::to_string(size));
  }
  res.set_header("Accept-Ranges", "bytes");
  const uint64_t length = range.end - range.first;
  if (length == 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  auto shared = std::make_shared<FileHandle>(std::move(file));
  const uint64_t base = range.first;
  res.set_content_provider(
      length, "application/octet-stream",
      [shared, base](size_t offset, size_t want, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(want, kChunk));
        ssize_t n;
        do {
          n = ::pread(shared->fd(), buffer.data(), buffer.size(), static_cast<off_t>(base + offset));
        } while (n < 0 && errno == EINTR);
        // A file that shrank under the transfer ends the connection: never a short "complete".
        if (n <= 0) return false;
        return sink.write(buffer.data(), static_cast<size_t>(n));
      });
}

}  // namespace

void AddDownloadEndpoint(httplib::Server& server, const ServerOptions& options) {
  const std::string pattern = R"(/files/([\s\S]*))";
  server.Get(pattern, [&options](const httplib::Request& req, httplib::Response& res) {
    Serve(options, req, res);
  });
  server.Post(pattern, [&options](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    std::string ignored;
    if (const int status = ReadSmallBody(req, reader, res, ignored)) {
      res.status = status;
      return;
    }
    Serve(options, req, res);
  });
}

}  // namespace palum::server
