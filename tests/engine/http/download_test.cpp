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

// A 200,000-byte copy with bRecover: the request asks from 64 KiB before its end, the answer's
// first 64 KiB are checked against the copy and the rest is appended.
TEST_F(HttpDownloadTest, RecoverAsksFromTheTailAndAppendsTheRest) {
  const std::string content = Pattern(300000);
  HttpRecorder wire;
  wire.SetAnswer(Reply(200, "OK", content.substr(200000 - 65536)));
  local.Write("f.bin", content.substr(0, 200000));
  Download(true);
  Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", 300000}};
  Run();
  const auto requests = wire.Requests();
  ASSERT_EQ(requests.size(), 1u);  // a listed size is not asked for again
  EXPECT_NE(requests[0].head.find("\r\nRange: bytes=134464-\r\n"), std::string::npos);
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")}));
}

// The copy is continued only when its last bytes are the server's: a copy damaged at its end, one
// of another version (shorter, of the same size, longer) starts again from byte 0 with 70004 and
// ends byte-identical; an unchanged one costs nothing beyond the 64 KiB it repeats, and a whole
// one is skipped (70001) after only those. Both ways palum-server answers a range.
TEST_F(HttpDownloadTest, ACopyIsContinuedOnlyWhenItsTailIsTheServers) {
  const std::string content = Pattern(300000, 21);
  std::string damaged = content.substr(0, 200000);
  damaged[199995] ^= 0x55;
  const std::vector<Event> continued{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")};
  const std::vector<Event> restarted{Log(kLogResumeMismatch, "f.bin"), Log(kLogDownloadBegins),
                                     Log(kLogDownloadEnded, "f.bin")};
  struct Case {
    const char* name;
    std::string copy;
    std::vector<Event> events;
    size_t requests;
    uint64_t lastBytes;  // the body bytes of the last answer
  };
  const std::vector<Case> cases = {
      {"Unchanged", content.substr(0, 200000), continued, 1, 100000 + 65536},
      {"DamagedTail", damaged, restarted, 2, 300000},
      {"SmallUnchanged", content.substr(0, 1000), continued, 1, 300000},
      {"SmallDamaged", "x" + content.substr(1, 999), restarted, 2, 300000},
      {"WholeUnchanged", content, {Log(kLogDownloadAlreadyComplete)}, 1, 65536},
      {"WholeOtherVersion", Pattern(300000, 22), restarted, 2, 300000},
      {"Longer", content + "x", restarted, 1, 300000},
  };
  for (const char* range : {"200", "206"}) {
    FileServer files({"--range", range});
    files.Served("f.bin", content);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(range) + " " + c.name);
      files.ClearLog();
      local.Write("f.bin", c.copy);
      Download(true);
      Engine().Job() = {{files.Url("/files/f.bin"), "f.bin", 300000}};
      Run();
      EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
      EXPECT_EQ(recorder.events, c.events);
      const auto answered = files.Answered(c.requests);
      ASSERT_EQ(answered.size(), c.requests);
      EXPECT_EQ(answered.back().bytes, c.lastBytes);
    }
  }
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

// How a download takes each answer: a server that ignores the range sends the whole file, which
// replaces the copy (whatever its length says); a 206 is taken only when its whole Content-Range
// fits; a body is held to the size the file should have. Refused answers leave the copy as it was;
// a body of the wrong size keeps what arrived and is never reported complete.
TEST_F(HttpDownloadTest, AnswersAreTakenOnlyWhenTheyFit) {
  // The copy holds 80,000 of 100,000 bytes: the request asks from 14,464 on.
  const std::string content = Pattern(100000, 5);
  const std::string copy = content.substr(0, 80000);
  const std::string rest = content.substr(14464);
  auto noLength = [](const std::string& body) {
    HttpRecorder::Answer raw;
    raw.kind = HttpRecorder::Answer::Kind::Raw;
    raw.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    return raw;
  };
  auto partial = [](const std::string& range, const std::string& body) {
    return Reply(206, "Partial Content", body, {{"Content-Range", range}});
  };
  struct Case {
    const char* name;
    uint32_t listed;    // the size given to the job; 0 asks the server
    std::string copy;   // the local copy before (bRecover on)
    HttpRecorder::Answer answer;
    std::string local;  // afterwards
    std::vector<Event> events;
  };
  const std::vector<Event> done{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "f.bin")};
  const std::vector<Event> wrongSize{Log(kLogDownloadBegins), Err(0, "12152")};
  const auto refused = [](const std::string& text) {
    return std::vector<Event>{Err(kErrHttpStatus, text)};
  };
  const std::vector<Case> cases = {
      {"WholeFile200", 100000, copy, Reply(200, "OK", content), content, done},
      {"RestFrom200", 100000, copy, Reply(200, "OK", rest), content, done},
      {"WholeFileWithoutLength", 100000, copy, noLength(content), content, done},
      // The size query names no length either: the answer still replaces the copy.
      {"CompleteCopySizeUnknown", 0, content, noLength(content), content,
       {Log(kLogDownloadBegins)}},
      {"Partial206", 100000, copy, partial("bytes 14464-99999/100000", rest), content, done},
      {"206FromElsewhere", 100000, copy, partial("bytes 0-69999/100000", content.substr(0, 70000)),
       copy, refused("Content-Range \"bytes 0-69999/100000\" starts at byte 0, not at 14464")},
      {"206OfAnotherVersion", 100000, copy,
       partial("bytes 14464-199999/200000", Pattern(200000, 6).substr(14464)), copy,
       refused("Content-Range \"bytes 14464-199999/200000\" gives the file 200000 bytes, not "
               "100000")},
      {"206ShortOfTheEnd", 100000, copy,
       partial("bytes 14464-79999/100000", content.substr(14464, 65536)), copy,
       refused("Content-Range \"bytes 14464-79999/100000\" does not reach the end of the file")},
      {"206WithoutRange", 100000, copy, Reply(206, "Partial Content", rest), copy,
       refused("Content-Range \"\" is not a byte range of a known size")},
      {"LengthFitsNeither", 100000, copy, Reply(200, "OK", content.substr(0, 500)), copy,
       refused("OK")},
      {"NotSatisfiable", 100000, copy, Reply(416, "Range Not Satisfiable", ""), copy,
       refused("Range Not Satisfiable")},
      {"Missing", 100000, copy, Reply(404, "Not Found", "gone"), copy, refused("Not Found")},
      // Without a copy: a body shorter than the known size ends short, a longer one is cut at it.
      {"ShortLength", 100000, "", Reply(200, "OK", content.substr(0, 500)),
       content.substr(0, 500), wrongSize},
      {"EndlessBody", 100000, "", noLength(content + Pattern(50000, 9)), content, wrongSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRecorder wire;
    wire.SetAnswer(c.answer);
    std::filesystem::remove(local.Path("f.bin"));
    if (!c.copy.empty()) local.Write("f.bin", c.copy);
    Download(true);
    Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", c.listed}};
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
    EXPECT_EQ(boxes[0].request.owner, recorder.window());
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

// No length from the server: the size becomes the unknown marker, the data are stored, and
// nothing says the file is complete.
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
  EXPECT_EQ(Engine().RunningJob()[0].size, HttpTransfer::kUnknownSize);
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("u.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins)}));
}

// The run needs its total plus 52,428,800 bytes free: one byte less stops it before any file
// moves, with the whole free count; a failed query lets it go.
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
      // The run's total passes 32 bits, and so does the free count: both count whole.
      {0x1FFFFFFFFull, 0xFFFFFFF0u, 2, {Err(kErrDiskSpace, "8589934591")}},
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

// A file whose size no answer names counts nothing toward the run's total: the free-space check
// asks only for the reserve, not for 4 GiB more.
TEST_F(HttpDownloadTest, AnUnknownSizeStaysOutOfTheFreeSpaceCheck) {
  HttpRecorder wire;
  HttpRecorder::Answer raw;
  raw.kind = HttpRecorder::Answer::Kind::Raw;
  raw.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Pattern(3000, 8);
  wire.SetAnswer(raw);
  NewEngine(uint64_t{60} << 20);  // 60 MiB free
  Download(false);
  Engine().Job() = {{wire.Url("/files/u.bin"), "u.bin", 0}};
  Run();
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins)}));
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("u.bin")), Pattern(3000, 8));
  EXPECT_EQ(Engine().Http().progress.runTotal.load(), 0u);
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
