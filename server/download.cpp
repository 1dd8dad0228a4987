// Downloads from ROOT/files/. A "Range: bytes=N-" is answered by this server itself: the control
// resumes only on status 200 with the bytes from N on, so that is the default; --range 206 gives
// the standard partial answer with Content-Range instead. Only downloads look at Range.

#include "server/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "server/names.h"
#include "server/storage.h"

namespace palum::server {
namespace {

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

Task<void> Serve(const ServerOptions& options, Exchange& exchange, const std::string& sent) {
  const auto name = SafeName(sent);
  if (!name) {
    co_await exchange.Send(TextAnswer(400, "invalid file name\n"));
    co_return;
  }
  FileHandle file = OpenRegular(options.root + "/files/" + *name, OpenMode::Read);
  struct stat st {};
  if (!file || ::fstat(file.fd(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    Answer refused =
        TextAnswer(missing ? 404 : 403, missing ? "no such file\n" : "not a servable file\n");
    co_await exchange.Send(std::move(refused));
    co_return;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  ByteRange range{0, size};
  bool ranged = false;
  // A Range this server cannot apply (malformed, another unit, several ranges) is ignored: the
  // whole file is the answer.
  if (const auto header = exchange.Head().Field("Range")) {
    bool satisfiable = true;
    ranged = ParseRange(*header, size, range, satisfiable);
    if (ranged && !satisfiable) {
      Answer refused = TextAnswer(416, "range not satisfiable\n");
      refused.fields = {{"Content-Range", "bytes */" + std::to_string(size)}};
      co_await exchange.Send(std::move(refused));
      co_return;
    }
    if (!ranged) range = {0, size};
  }
  Answer answer;
  answer.contentType = "application/octet-stream";
  if (ranged && options.rangeStatus == 206) {
    answer.status = 206;
    answer.fields.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.end - 1) + "/" +
                                                    std::to_string(size));
  }
  answer.fields.emplace_back("Accept-Ranges", "bytes");
  co_await exchange.SendFile(std::move(answer), file.fd(), range.first, range.end - range.first);
}

// A POST's form body says nothing to a download; it is read so the connection stays usable.
Task<bool> ReadIgnoredBody(Exchange& exchange) {
  std::string ignored;
  if (const int status = co_await ReadSmallBody(exchange, ignored, kSmallBodyCap)) {
    co_await exchange.Send(TextAnswer(status, "download request refused\n"));
    co_return false;
  }
  co_return true;
}

}  // namespace

Task<void> HandleDownload(const ServerOptions& options, Exchange& exchange) {
  if (!co_await ReadIgnoredBody(exchange)) co_return;
  static const std::string kPrefix = "/files/";
  co_await Serve(options, exchange, exchange.Head().path.substr(kPrefix.size()));
}

Task<void> HandlePalumJs(const ServerOptions& options, Exchange& exchange) {
  if (!co_await ReadIgnoredBody(exchange)) co_return;
  FileHandle file;
  struct stat st {};
  if (!options.palumJs.empty()) file = OpenRegular(options.palumJs, OpenMode::Read);
  if (!file || ::fstat(file.fd(), &st) != 0) {
    co_await exchange.Send(TextAnswer(404, "no such file\n"));
    co_return;
  }
  Answer answer;
  answer.contentType = "text/javascript; charset=utf-8";
  answer.fields.emplace_back("Cache-Control", "no-cache");
  co_await exchange.SendFile(std::move(answer), file.fd(), 0, static_cast<uint64_t>(st.st_size));
}

}  // namespace palum::server
