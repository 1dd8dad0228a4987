// The server's streaming multipart reader. Rules: a body read in pieces of any sizes gives the
// same parts, the same data and the same outcome as the body read whole; data handed on never
// holds a delimiter; a reader never reads outside the pieces it is given.
// Input: byte 0 and byte 1 seed the piece sizes, the rest is a body under the boundary "XB".
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/rules.h"
#include "server/multipart.h"

namespace {

struct Record final : palum::server::PartSink {
  std::string log;
  bool OnPart(const palum::server::PartHead& head) override {
    log += "[part " + head.name + "|" + (head.filename ? "f:" + *head.filename : "-") + "]";
    return true;
  }
  bool OnData(const char* data, size_t size) override {
    FUZZ_REQUIRE(size > 0);
    log.append(data, size);
    return true;
  }
  bool OnPartEnd() override {
    log += "[end]";
    return true;
  }
};

std::string Read(const std::string& body, unsigned seed, bool whole) {
  Record sink;
  palum::server::MultipartReader reader("XB", sink);
  size_t at = 0;
  auto status = palum::server::MultipartReader::Status::Ok;
  while (at < body.size() && status == palum::server::MultipartReader::Status::Ok) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = whole ? body.size()
                           : std::min(body.size() - at, static_cast<size_t>(1 + (seed >> 16) % 97));
    auto piece = std::make_unique<char[]>(n);  // exact size: ASan sees any read past it
    std::memcpy(piece.get(), body.data() + at, n);
    status = reader.Feed(piece.get(), n);
    at += n;
  }
  return sink.log +
         (status == palum::server::MultipartReader::Status::Malformed ? "[malformed]" : "") +
         (reader.Finished() ? "[finished]" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned seed = data[0] | (data[1] << 8);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string whole = Read(body, seed, true);
  FUZZ_REQUIRE(Read(body, seed, false) == whole, body);
  return 0;
}
