// HTTP uploads through the engine: the whole list in one multipart POST and one resumable POST
// per file, on the wire (a recording server) and into a real palum-server's store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/http/http_harness.h"
#include "tests/fixtures/cutting_proxy.h"
#include "tests/fixtures/http_recorder.h"

namespace palum::httptest {
namespace {

using palum_test::HttpRecorder;

const std::string kBoundary = "-----------------------------7d16d3vesprin";

std::string PartHeader(const std::string& path) {
  return kBoundary + "\r\nContent-Disposition: form-data; name=\"httpfile\"; filename=\"" + path +
         "\"\r\n\r\n";
}
const std::string kTrailer = "\r\n" + kBoundary + "--\r\n";

std::string HeaderValue(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

std::vector<int32_t> Logs(const std::vector<Event>& events) {
  std::vector<int32_t> codes;
  for (const Event& e : events)
    if (e.message == MSG_LOG) codes.push_back(e.code);
  return codes;
}
std::vector<std::string> Replies(const std::vector<Event>& events) {
  std::vector<std::string> texts;
  for (const Event& e : events)
    if (e.message == MSG_SUCCESS) texts.push_back(e.text);
  return texts;
}

using HttpUploadTest = HttpJobTest;

// The server holds 400 of 1000 bytes: one size query, then one request whose body is the part
// header, bytes 400 to 999 and the trailer, with exactly that length announced.
TEST_F(HttpUploadTest, ResumableUploadSendsOnlyWhatTheServerLacks) {
  HttpRecorder server;
  server.SetAnswer(Reply(200, "OK", "400", {{"Content-Type", "text/plain"}}));
  const std::string content = Pattern(1000);
  const std::string path = local.Write("a.bin", content);
  Upload(UPLOADEX, server.Url("/uploadex"));
  Engine().Job() = {{path, "a.bin", 1000}};
  Run();

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "filename=a%2Ebin&type=size");
  EXPECT_EQ(PartHeader(path).size(), 108 + path.size());
  EXPECT_EQ(kTrailer.size(), 48u);
  EXPECT_EQ(HeaderValue(requests[1].head, "Content-Length"),
            std::to_string(108 + path.size() + 48 + 600));
  EXPECT_EQ(HeaderValue(requests[1].head, "Content-Type"),
            "multipart/form-data; boundary=---------------------------7d16d3vesprin");
  EXPECT_EQ(HeaderValue(requests[1].head, "X-Palum-Offset"), "400");
  EXPECT_EQ(requests[1].body, PartHeader(path) + content.substr(400) + kTrailer);
  // The site names no digest of its copy's tail: the copy is continued on trust, and said so.
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogResumeUnverified, "a.bin"),
                                                 Log(kLogUploadBegins, "a.bin"),
                                                 Log(kLogUploadComplete, "a.bin")}));
  EXPECT_EQ(Engine().Http().progress.fileDone.load(), 1000u);
}

// Whatever the server holds, the stored copy ends byte-identical: a part of this file is
// continued (the server's digest of its tail agreeing) with nothing sent twice, the whole file is
// skipped, and a copy of another version (shorter, of the same size, longer) is replaced from
// byte 0 with 70004. The bytes through a proxy show what went on the wire.
TEST_F(HttpUploadTest, ResumableUploadContinuesOnlyACopyOfThisFile) {
  const std::string content = Pattern(300000, 31);
  const std::string other = Pattern(300000, 32);
  const std::vector<Event> sent{Log(kLogUploadBegins, "b.bin"), Log(kLogUploadComplete, "b.bin")};
  const std::vector<Event> replaced{Log(kLogResumeMismatch, "b.bin"),
                                    Log(kLogUploadBegins, "b.bin"),
                                    Log(kLogUploadComplete, "b.bin")};
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // the server's copy before
    std::vector<Event> events;
    uint64_t fileBytes;                 // bytes of the file that must go out
  };
  const std::vector<Case> cases = {
      {"None", std::nullopt, sent, 300000},
      {"Part", content.substr(0, 123457), sent, 300000 - 123457},
      {"Whole", content, {Log(kLogUploadAlreadyOnServer, "")}, 0},
      {"ShorterOtherVersion", other.substr(0, 123457), replaced, 300000},
      {"SameSizeOtherVersion", other, replaced, 300000},
      {"Longer", content + "more", replaced, 300000},
      {"DamagedTail", content.substr(0, 123456) + "!", replaced, 300000},
  };
  const std::string path = local.Write("b.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer files;
    if (c.stored) std::ofstream(files.StoredPath("b.bin"), std::ios::binary) << *c.stored;
    testing::CuttingProxy proxy(files.Port(), UINT64_MAX);
    Upload(UPLOADEX, "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/uploadex");
    Engine().Job() = {{path, "b.bin", 300000}};
    Run();
    EXPECT_EQ(files.Stored("b.bin"), content);
    EXPECT_EQ(recorder.events, c.events);
    // Heads, the size query and its answer, the part header and the server's reply: a few KiB.
    EXPECT_GE(proxy.Passed(), c.fileBytes);
    EXPECT_LT(proxy.Passed(), c.fileBytes + 4096);
  }
}

// One request for the list: the "_setparam_" field first, then each file under "upfile[]" with its
// full path; the server's reply reaches the page, and the job ends with one 70032.
TEST_F(HttpUploadTest, WholeListGoesInOneMultipartRequest) {
  const std::string a = local.Write("a.txt", Pattern(1000, 1));
  const std::string b = local.Write("b.txt", Pattern(2000, 2));
  Engine().Http().params = {{"_setparam_", "upfile"}, {"title", "x"}};
  Engine().Job() = {{a, "a.txt", 1000}, {b, "b.txt", 2000}};

  HttpRecorder wire;
  wire.SetAnswer(Reply(200, "OK", "fine", {{"Content-Type", "text/plain"}}));
  Upload(UPLOAD, wire.Url("/upload"));
  Run();
  const auto requests = wire.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  const size_t marker = body.find("name=\"_setparam_\"\r\n\r\nupfile\r\n");
  const size_t first = body.find("name=\"upfile[]\"; filename=\"" + a + "\"");
  const size_t second = body.find("name=\"upfile[]\"; filename=\"" + b + "\"");
  ASSERT_NE(marker, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(marker, first);
  EXPECT_LT(first, second);
  EXPECT_NE(body.find(Pattern(1000, 1)), std::string::npos);
  // The reply is posted while the status is sent, so the two may arrive either way round.
  EXPECT_EQ(Logs(recorder.events), (std::vector<int32_t>{kLogUploadBegins, kLogUploadComplete}));
  // However short the job, its end names the last file (and so does the site's report).
  EXPECT_TRUE(std::count(recorder.events.begin(), recorder.events.end(),
                         Log(kLogUploadComplete, "b.txt")));
  EXPECT_EQ(Replies(recorder.events), (std::vector<std::string>{"fine"}));

  FileServer files;
  Upload(UPLOAD, files.Url("/upload"));
  Run();
  EXPECT_EQ(files.Stored("a.txt"), Pattern(1000, 1));
  EXPECT_EQ(files.Stored("b.txt"), Pattern(2000, 2));
  EXPECT_EQ(Logs(recorder.events), (std::vector<int32_t>{kLogUploadBegins, kLogUploadComplete}));
  EXPECT_EQ(Replies(recorder.events), (std::vector<std::string>{"stored a.txt 1000\nstored b.txt 2000\n"}));
}

TEST_F(HttpUploadTest, WholeListNeedsSetParamFirst) {
  const std::vector<std::vector<FormParam>> forms = {
      {{"_setparam_x", "upfile"}},
      {{"_SETPARAM_", "upfile"}},
      {{"title", "x"}, {"_setparam_", "upfile"}},
      {}};
  HttpRecorder wire;
  const std::string a = local.Write("a.txt", "abc");
  for (const auto& form : forms) {
    SCOPED_TRACE(form.empty() ? "empty" : form[0].name);
    Engine().Http().params = form;
    Engine().Job() = {{a, "a.txt", 3}};
    Upload(UPLOAD, wire.Url("/upload"));
    Run();
    EXPECT_EQ(recorder.events, (std::vector<Event>{Err(kErrNoSetParam)}));
  }
  EXPECT_EQ(wire.Connections(), 0u);
}

// The whole body went out, yet the server did not keep it: 70033 with the reason, never 70032.
TEST_F(HttpUploadTest, ServerErrorAfterTheWholeBodyIsNotSuccess) {
  HttpRecorder wire;
  wire.SetAnswer(Reply(500, "Internal Server Error", ""));
  const std::string a = local.Write("a.txt", Pattern(5000));
  for (int32_t mode : {UPLOADEX, UPLOAD}) {
    SCOPED_TRACE(mode);
    Engine().Http().params = {{"_setparam_", "upfile"}};
    Engine().Job() = {{a, "a.txt", 5000}};
    Upload(mode, wire.Url("/up"));
    Run();
    const auto requests = wire.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().complete);
    EXPECT_FALSE(recorder.Has(kLogUploadComplete));
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[recorder.events.size() - 2], Err(0, "Internal Server Error"));
    EXPECT_EQ(recorder.events.back().code, kLogUploadIncomplete);
  }
}

// The size query counts only when the server answers 2xx: an error page is no count (its "503"
// would send the file from byte 503). Such a file is not sent; the next one is tried.
TEST_F(HttpUploadTest, ASizeAnswerThatIsNotSuccessSendsNothing) {
  HttpRecorder wire;
  wire.SetAnswer(Reply(503, "Service Unavailable", "503 Service Unavailable",
                       {{"Content-Type", "text/plain"}}));
  const std::string a = local.Write("a.bin", Pattern(2000));
  const std::string b = local.Write("b.bin", Pattern(3000));
  Upload(UPLOADEX, wire.Url("/uploadex"));
  Engine().Job() = {{a, "a.bin", 2000}, {b, "b.bin", 3000}};
  Run();
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{Err(0, "Service Unavailable"), Log(kLogUploadIncomplete, "a.bin"),
                                Err(0, "Service Unavailable"),
                                Log(kLogUploadIncomplete, "b.bin")}));
  const auto requests = wire.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_NE(request.body.find("type=size"), std::string::npos);
}

// A server that refuses the body early (413, then closes without reading on) is heard: the page
// gets its answer, not the failed write.
TEST_F(HttpUploadTest, AnEarlyRefusalIsReportedWithTheServersAnswer) {
  HttpRecorder wire;
  HttpRecorder::Answer early = Reply(413, "Payload Too Large", "too large",
                                     {{"Content-Type", "text/plain"}, {"Connection", "close"}});
  early.kind = HttpRecorder::Answer::Kind::AnswerEarly;
  wire.SetAnswer(early);
  const std::string a = local.Write("a.bin", Pattern(8 * 1024 * 1024, 3));
  Engine().Http().params = {{"_setparam_", "upfile"}};
  Engine().Job() = {{a, "a.bin", 8 * 1024 * 1024}};
  Upload(UPLOAD, wire.Url("/upload"));
  Run();
  ASSERT_GE(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[recorder.events.size() - 2], Err(0, "too large"));
  EXPECT_EQ(recorder.events.back(), Log(kLogUploadIncomplete, "a.bin"));
}

// An answer's text is capped by the bytes read, not by the text kept: a body of zero bytes is
// read no further than the cap.
TEST_F(HttpUploadTest, AnAnswerOfZeroBytesIsReadOnlyToTheCap) {
  HttpRecorder wire;
  const size_t huge = 64 * 1024 * 1024;
  wire.SetAnswer(Reply(200, "OK", std::string(huge, '\0'), {{"Content-Type", "text/plain"}}));
  const std::string a = local.Write("a.bin", "abc");
  Upload(UPLOADEX, wire.Url("/uploadex"));
  Engine().Job() = {{a, "a.bin", 3}};
  Run();
  const auto requests = wire.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_LT(requests[0].answerSent, huge / 2);
}

// The answers' diagnostics go to standard error, and only while PALUM_DEBUG is set: a page host's
// standard output stays clean either way.
TEST_F(HttpUploadTest, AnswerDiagnosticsGoToTheDebugChannelOnly) {
  FileServer files;
  const std::string content = Pattern(1000);
  std::ofstream(files.StoredPath("c.bin"), std::ios::binary) << content;
  const std::string path = local.Write("c.bin", content);
  Upload(UPLOADEX, files.Url("/uploadex"));
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    std::optional<testing::EnvScope> env;
    if (debug) env.emplace("PALUM_DEBUG", "1");
    else env.emplace("PALUM_DEBUG", "");
    Engine().Job() = {{path, "c.bin", 1000}};
    ::fflush(stdout);
    ::fflush(stderr);
    const std::string out = local.Path("out.txt"), err = local.Path("err.txt");
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    FILE* outFile = std::fopen(out.c_str(), "w");
    FILE* errFile = std::fopen(err.c_str(), "w");
    ::dup2(::fileno(outFile), 1);
    ::dup2(::fileno(errFile), 2);
    Run();
    ::fflush(stdout);
    ::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::fclose(outFile);
    std::fclose(errFile);
    EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogUploadAlreadyOnServer, "")}));
    EXPECT_EQ(testing::ScratchDir::Slurp(out), "");
    const std::string diagnostics = testing::ScratchDir::Slurp(err);
    if (debug) {
      EXPECT_NE(diagnostics.find("200 OK\n"), std::string::npos) << diagnostics;
      EXPECT_NE(diagnostics.find("Content-Type: text/plain"), std::string::npos);
      EXPECT_NE(diagnostics.find("'X-Powered-By' header does not exist..\n"), std::string::npos);
    } else {
      EXPECT_EQ(diagnostics, "");
    }
  }
}

}  // namespace
}  // namespace palum::httptest
