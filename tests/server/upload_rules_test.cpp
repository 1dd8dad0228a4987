// Who may write a stored name and when: one writer per name, refused requests that put every copy
// back as it was, whole-job files that replace a copy only when whole, and the resumable upload's
// proof of what it holds (the tail digest) and its consent to continue (X-Palum-Offset).

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/socket.h>

#include <fstream>
#include <string>
#include <thread>

#include "tests/server/server_fixture.h"

namespace palum::testing {
namespace {

using UploadRulesTest = ServerTest;

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += {digits[digest[i] >> 4], digits[digest[i] & 15]};
  return hex;
}

HttpReply SizeAnswer(int port, const std::string& name) {
  return Exchange(port, Request("POST", "/uploadex", "filename=" + name + "&type=size",
                                {"Content-Type: application/x-www-form-urlencoded"}));
}

std::string OffsetRequest(const std::string& name, const std::string& data, uint64_t offset) {
  return Request("POST", "/uploadex", FixedPart(name, data),
                 {"Content-Type: multipart/form-data; boundary=" + kBoundary,
                  "X-Palum-Offset: " + std::to_string(offset)});
}

// While an upload of a name runs (here: its body half sent), any other upload of that name gets
// 409 and changes nothing; once it has ended, the name is free again.
TEST_F(UploadRulesTest, OneWriterPerNameAtATime) {
  ServerProcess server(Args());
  const std::string first = Bytes(100000, 1), second = Bytes(100000, 2);
  struct Case {
    const char* name;
    std::string running;  // the upload held open
    std::string other;
  };
  const Case cases[] = {
      {"resumable then resumable", AppendRequest("n.bin", first), AppendRequest("n.bin", second)},
      {"whole job then resumable", JobRequest({{"n.bin", first}}), AppendRequest("n.bin", second)},
      {"resumable then whole job", AppendRequest("n.bin", first), JobRequest({{"n.bin", second}})},
      {"whole job then whole job", JobRequest({{"n.bin", first}}), JobRequest({{"n.bin", second}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Root() + "/uploads/n.bin");
    const size_t half = c.running.find(first.substr(0, 64)) + 50000;
    const int running = Connect(server.port());
    ASSERT_TRUE(SendAll(running, c.running.substr(0, half)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const HttpReply refused = Exchange(server.port(), c.other);
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("busy n.bin"), std::string::npos) << refused.body;
    ASSERT_TRUE(SendAll(running, c.running.substr(half)));
    std::string answer;
    ::shutdown(running, SHUT_WR);
    ReadUntilEof(running, answer, 10000);
    ::close(running);
    EXPECT_EQ(ParseReply(answer).status, 200) << answer.substr(0, 300);
    EXPECT_TRUE(ScratchDir::Slurp(Root() + "/uploads/n.bin") == first);
    EXPECT_EQ(Exchange(server.port(), c.other).status, 200);
  }
}

// A request refused for its size puts back what it changed: two parts of one name over the limit
// leave the old copy exactly, and a refused re-upload leaves the complete copy in place.
TEST_F(UploadRulesTest, RefusedUploadsLeaveEveryCopyAsItWas) {
  ServerProcess server(Args({"--max-upload", "40000"}));
  const std::string old = Bytes(4, 3);
  const std::string part =
      "--" + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"httpfile\"; filename=\"twice.bin\"\r\n\r\n" +
      Bytes(30000, 4) + "\r\n";
  const std::string body = part + part + "--" + kBoundary + "--\r\n";
  std::ofstream(Root() + "/uploads/twice.bin", std::ios::binary) << old;
  const HttpReply twice =
      Exchange(server.port(), Request("POST", "/uploadex", Chunked(body, 8000),
                                      {"Content-Type: multipart/form-data; boundary=" + kBoundary,
                                       "Transfer-Encoding: chunked"},
                                      false));
  EXPECT_EQ(twice.status, 413);
  EXPECT_EQ(ScratchDir::Slurp(Root() + "/uploads/twice.bin"), old);
  EXPECT_EQ(SizeQuery(server.port(), "twice.bin"), "4");

  const std::string complete = Bytes(20000, 5);
  EXPECT_EQ(Exchange(server.port(), JobRequest({{"kept.bin", complete}})).status, 200);
  std::string job = JobRequest({{"kept.bin", Bytes(50000, 6)}});
  const size_t headEnd = job.find("\r\n\r\n") + 4;
  // Chunked, so the limit is met while the file is being written.
  job = job.substr(0, job.find("Content-Length")) + "Transfer-Encoding: chunked\r\n\r\n" +
        Chunked(job.substr(headEnd), 8000);
  EXPECT_EQ(Exchange(server.port(), job).status, 413);
  EXPECT_TRUE(ScratchDir::Slurp(Root() + "/uploads/kept.bin") == complete);
  EXPECT_EQ(StoredFiles(Root() + "/uploads"), (std::set<std::string>{"twice.bin", "kept.bin"}));
}

// The size query proves what the copy holds: its length, and the SHA-256 of its last 64 KiB (or
// of all of it when shorter). X-Palum-Offset makes an append conditional: only at exactly the
// length held; 0 starts the copy again; anything else is 409 and changes nothing.
TEST_F(UploadRulesTest, SizeQueryDigestsTheTailAndTheOffsetGuardsTheAppend) {
  ServerProcess server(Args());
  struct Held {
    size_t size;
  };
  for (const size_t size : {0ul, 1ul, 65535ul, 65536ul, 65537ul, 300000ul}) {
    SCOPED_TRACE(size);
    const std::string data = Bytes(size, static_cast<unsigned>(size) + 1);
    std::ofstream(Root() + "/uploads/t.bin", std::ios::binary | std::ios::trunc) << data;
    const HttpReply answer = SizeAnswer(server.port(), "t.bin");
    EXPECT_EQ(answer.body, std::to_string(size));
    const size_t tail = std::min<size_t>(size, 65536);
    EXPECT_EQ(answer.Header("X-Palum-Tail-Length"), std::to_string(tail));
    EXPECT_EQ(answer.Header("X-Palum-Tail-SHA256"), Sha256Hex(data.substr(size - tail)));
  }
  const HttpReply none = SizeAnswer(server.port(), "none.bin");
  EXPECT_EQ(none.body, "0");
  EXPECT_EQ(none.Header("X-Palum-Tail-Length"), "0");
  EXPECT_EQ(none.Header("X-Palum-Tail-SHA256"), Sha256Hex(""));

  const std::string data = Bytes(200000, 11);
  std::ofstream(Root() + "/uploads/o.bin", std::ios::binary | std::ios::trunc)
      << data.substr(0, 1000);
  struct Step {
    uint64_t offset;
    size_t from, to;  // the bytes sent
    int status;
    size_t held;  // the copy's length after
  };
  const Step steps[] = {
      {999, 1000, 2000, 409, 1000},      {1001, 1000, 2000, 409, 1000},
      {1000, 1000, 5000, 200, 5000},     {0, 0, 3000, 200, 3000},
      {3000, 3000, 200000, 200, 200000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.offset);
    const HttpReply r = Exchange(
        server.port(), OffsetRequest("o.bin", data.substr(s.from, s.to - s.from), s.offset));
    EXPECT_EQ(r.status, s.status) << r.body;
    const std::string held = ScratchDir::Slurp(Root() + "/uploads/o.bin");
    EXPECT_EQ(held.size(), s.held);
    EXPECT_TRUE(held == data.substr(0, held.size()));
  }
  // A new name with offset 0 is created; with any other offset it is refused.
  EXPECT_EQ(Exchange(server.port(), OffsetRequest("new.bin", "abc", 5)).status, 409);
  EXPECT_FALSE(fs::exists(Root() + "/uploads/new.bin"));
  EXPECT_EQ(Exchange(server.port(), OffsetRequest("new.bin", "abc", 0)).status, 200);
  EXPECT_EQ(ScratchDir::Slurp(Root() + "/uploads/new.bin"), "abc");
  EXPECT_EQ(
      Exchange(server.port(), Request("POST", "/uploadex", FixedPart("x.bin", "x"),
                                      {"Content-Type: multipart/form-data; boundary=" + kBoundary,
                                       "X-Palum-Offset: -1"}))
          .status,
      400);
}

// The multipart reader takes what clients send: parameters after the boundary, unquoted file
// names; and refuses what it cannot read with a reason of its own.
TEST_F(UploadRulesTest, MultipartBodiesAreReadAsSentAndRefusedWithTheirReason) {
  ServerProcess server(Args());
  const std::string part =
      "--XB\r\nContent-Disposition: form-data; name=f; filename=plain.txt\r\n\r\nabc\r\n--XB--\r\n";
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"charset after boundary", "multipart/form-data; boundary=XB; charset=utf-8", part, 200,
       "stored plain.txt 3"},
      {"quoted boundary first", "multipart/form-data; charset=utf-8; boundary=\"XB\"", part, 200,
       "stored plain.txt 3"},
      {"no boundary", "multipart/form-data", part, 400, "boundary"},
      {"never closed", "multipart/form-data; boundary=XB", part.substr(0, part.size() - 8), 400,
       "ends before its closing boundary"},
      {"blank name", "multipart/form-data; boundary=XB",
       "--XB\r\nContent-Disposition: form-data; name=f; filename=\" \"\r\n\r\nabc\r\n--XB--\r\n",
       400, "refused  "},
      {"no file part", "multipart/form-data; boundary=XB",
       "--XB\r\nContent-Disposition: form-data; name=f\r\n\r\nabc\r\n--XB--\r\n", 400,
       "no file part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string endpoint : {"/upload", "/uploadex"}) {
      fs::remove(Root() + "/uploads/plain.txt");
      const HttpReply r =
          Exchange(server.port(), Request("POST", endpoint, c.body, {"Content-Type: " + c.type}));
      EXPECT_EQ(r.status, c.status) << endpoint;
      EXPECT_NE(r.body.find(c.says), std::string::npos) << endpoint << ": " << r.body;
    }
  }
  EXPECT_FALSE(fs::exists(Root() + "/uploads/ "));
}

}  // namespace
}  // namespace palum::testing
