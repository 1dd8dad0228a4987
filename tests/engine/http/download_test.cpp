// HTTP downloads through the engine: sizes, ranged resume, the answers a server may give to a
// range, the overwrite question, unknown lengths, the free-space check and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/text/korean_texts.h"
#include "tests/engine/http/http_harness.h"
#include "tests/fixtures/http_recorder.h"

namespace palum::httptest {
namespace {

using palum_test::HttpRecorder;
using HttpDownloadTest = HttpJobTest;

// A 300-byte copy with bRecover: the request asks for bytes=300-, the answer is appended.
TEST_F(HttpDownloadTest, RecoverAsksForTheRestAndAppendsIt) {
  const std::string content = Pattern(1000);
  HttpRecorder wire;
  wire.SetAnswer(Reply(200, "OK", content.substr(300)));
  local.Write("f.bin", content.substr(0, 300));
  Download(true);
  Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", 1000}};
  Run();
  const auto requests = wire.Requests();
  ASSERT_EQ(requests.size(), 1u);  // a listed size is not asked for again
  EXPECT_NE(requests[0].head.find("\r\nRange: bytes=300-\r\n"), std::string::npos);
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")}));
}

// palum-server answering a range with 200 from the offset or with 206: both end identical, with
// and without a local copy, sizes asked for when not listed.
TEST_F(HttpDownloadTest, EndsIdenticalWhicheverWayTheServerAnswersARange) {
  const std::string a = Pattern(70000, 3), b = Pattern(20000, 4);
  for (const char* status : {"200", "206"}) {
    SCOPED_TRACE(status);
    FileServer files({"--range", status});
    files.Served("a.bin", a);
    files.Served("b.bin", b);
    std::filesystem::remove(local.Path("a.bin"));
    local.Write("b.bin", b.substr(0, 12345));
    Download(true);
    Engine().Job() = {{files.Url("/files/a.bin"), "a.bin", 0}, {files.Url("/files/b.bin"), "b.bin", 0}};
    Run();
    EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("a.bin")), a);
    EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("b.bin")), b);
    EXPECT_EQ(recorder.events,
              (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "a.bin"),
                                  Log(kLogDownloadBegins), Log(kLogDownloadEnded, "b.bin")}));
    EXPECT_EQ(Engine().RunningJob()[0].size, 70000u);
  }
}

// A server that ignores the range sends the whole file: it replaces the copy instead of being
// appended to it. Answers that fit neither way are refused and leave the copy as it was.
TEST_F(HttpDownloadTest, AnswersToARangeAreTakenOnlyWhenTheyFit) {
  const std::string content = Pattern(1000, 5);
  const std::string copy = content.substr(0, 300);
  struct Case {
    const char* name;
    HttpRecorder::Answer answer;
    std::string local;  // afterwards
    std::vector<Event> events;
  };
  const std::vector<Event> done{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")};
  const std::vector<Case> cases = {
      {"WholeFile200", Reply(200, "OK", content), content, done},
      {"Partial206", Reply(206, "Partial Content", content.substr(300),
                           {{"Content-Range", "bytes 300-999/1000"}}), content, done},
      {"206FromElsewhere", Reply(206, "Partial Content", content.substr(0, 700),
                                 {{"Content-Range", "bytes 0-699/1000"}}), copy,
       {Err(kErrHttpStatus, "Partial Content")}},
      {"LengthFitsNeither", Reply(200, "OK", content.substr(0, 500)), copy,
       {Err(kErrHttpStatus, "OK")}},
      {"NotSatisfiable", Reply(416, "Range Not Satisfiable", ""), copy,
       {Err(kErrHttpStatus, "Range Not Satisfiable")}},
      {"Missing", Reply(404, "Not Found", "gone"), copy, {Err(kErrHttpStatus, "Not Found")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRecorder wire;
    wire.SetAnswer(c.answer);
    local.Write("f.bin", copy);
    Download(true);
    Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", 1000}};
    Run();
    EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), c.local);
    EXPECT_EQ(recorder.events, c.events);
  }
}

// Without bRecover an existing file is overwritten only when the user says OK; Cancel moves and
// reports nothing. The old content goes only once the new one comes.
TEST_F(HttpDownloadTest, OverwriteQuestionDecidesAboutAnExistingFile) {
  FileServer files;
  const std::string content = Pattern(5000, 6);
  files.Served("f.bin", content);
  auto& user = plat::shell::Headless();
  for (int answer : {plat::kIdCancel, plat::kIdOk}) {
    SCOPED_TRACE(answer);
    user.Reset();
    user.PushMessageBoxAnswer(answer);
    local.Write("f.bin", "old");
    Download(false);
    Engine().Job() = {{files.Url("/files/f.bin"), "f.bin", 5000}};
    Run();
    const auto boxes = user.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].request.caption, "중복확인");
    EXPECT_EQ(boxes[0].request.text, "폴더에 이미 'f.bin' 파일이 존재합니다. 덮어쓰시겠습니까?");
    EXPECT_EQ(boxes[0].request.owner, recorder.window);
    EXPECT_EQ(boxes[0].request.flags & plat::shell::kMbButtonsMask, plat::shell::kMbOkCancel);
    if (answer == plat::kIdCancel) {
      EXPECT_TRUE(recorder.events.empty());
      EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), "old");
    } else {
      EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")}));
      EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
    }
  }
  user.Reset();
}

// No length from the server: the size becomes 0xFFFFFFFF, the data are stored, and nothing says
// the file is complete.
TEST_F(HttpDownloadTest, UnknownLengthIsStoredWithoutCompletion) {
  HttpRecorder wire;
  HttpRecorder::Answer raw;
  raw.kind = HttpRecorder::Answer::Kind::Raw;
  const std::string content = Pattern(30000, 8);
  raw.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + content;
  wire.SetAnswer(raw);
  Download(false);
  Engine().Job() = {{wire.Url("/files/u.bin"), "u.bin", 0}};
  Run();
  EXPECT_EQ(Engine().RunningJob()[0].size, 0xFFFFFFFFu);
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("u.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins)}));
}

// The run needs its total plus 52,428,800 bytes free: one byte less stops it before any file
// moves, with the free count's low 32 bits as a signed number; a failed query lets it go.
TEST_F(HttpDownloadTest, FreeSpaceCheckHoldsAtItsBoundary) {
  FileServer files;
  files.Served("f.bin", Pattern(1000));
  struct Case {
    std::optional<uint64_t> free;
    uint32_t size;  // listed, for each of the copies
    int copies;
    std::vector<Event> events;
  };
  const std::vector<Event> done{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")};
  const std::vector<Case> cases = {
      {1000 + 52428800 - 1, 1000, 1, {Err(kErrDiskSpace, "52429799")}},
      {1000 + 52428800, 1000, 1, done},
      {std::nullopt, 1000, 1, done},
      // The run's total passes 32 bits, and so does the free count: its low half is -1.
      {0x1FFFFFFFFull, 0xFFFFFFF0u, 2, {Err(kErrDiskSpace, "-1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events.size());
    std::filesystem::remove(local.Path("f.bin"));
    NewEngine(c.free);
    Download(false);
    Engine().Job().assign(c.copies, FileEntry{files.Url("/files/f.bin"), "f.bin", c.size});
    Run();
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(std::filesystem::exists(local.Path("f.bin")), c.events.size() == 2);
  }
}

// A local write that fails (the file size limit stands in for a full disk) ends the file with
// 90027 and the system error; the part written stays, and a later run completes it.
TEST_F(HttpDownloadTest, FullDiskKeepsThePartialFileForALaterRun) {
  FileServer files;
  const std::string content = Pattern(200000, 9);
  files.Served("f.bin", content);
  Download(true);
  Engine().Job() = {{files.Url("/files/f.bin"), "f.bin", 200000}};
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 50000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  Run();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{Log(kLogDownloadBegins), Err(kErrFileOpen, std::to_string(EFBIG))}));
  const std::string partial = testing::ScratchDir::Slurp(local.Path("f.bin"));
  EXPECT_EQ(partial.size(), 50000u);
  EXPECT_EQ(partial, content.substr(0, partial.size()));

  Run();
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")}));
}

// The page names the local files: a name that is not a plain file name would write outside the
// save folder, so it is refused and skipped, and the next file still comes.
TEST_F(HttpDownloadTest, NamesThatLeaveTheSaveFolderAreRefused) {
  FileServer files;
  files.Served("f.bin", "payload");
  Download(false);
  const std::string url = files.Url("/files/f.bin");
  Engine().Job() = {{url, "../escaped.bin", 7}, {url, "sub/inner.bin", 7}, {url, "..", 7},
                    {url, "f.bin", 7}};
  Run();
  const Event refused = Err(kErrFileOpen, std::to_string(EINVAL));
  EXPECT_EQ(recorder.events, (std::vector<Event>{refused, refused, refused,
                                                 Log(kLogDownloadBegins),
                                                 Log(kLogDownloadEnded, "f.bin")}));
  EXPECT_FALSE(std::filesystem::exists(local.Path("../escaped.bin")));
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), "payload");
}

}  // namespace
}  // namespace palum::httptest
