// HTTP jobs that meet trouble: the server dying or cutting bodies mid-transfer, a cancel in each
// kind of transfer, failing local writes, a ceiling changed mid-file, a local file that ends
// early, and files too large for the 32-bit counters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "tests/engine/http/http_harness.h"
#include "tests/fixtures/cutting_proxy.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/pump.h"

namespace palum::httptest {
namespace {

using palum_test::HttpRecorder;
using HttpFaultTest = HttpJobTest;

constexpr size_t kBig = 2 * 1024 * 1024;
// Large enough that the socket buffers between the two sides cannot hold the rest of it.
constexpr size_t kHuge = 32 * 1024 * 1024;

// Killed mid-upload, the server keeps what arrived; the next run asks, resumes, and the stored
// file ends byte-identical.
TEST_F(HttpFaultTest, UploadResumesAfterTheServerDied) {
  FileServer files;
  const std::string content = Pattern(kBig, 11);
  const std::string path = local.Write("big.bin", content);
  Upload(UPLOADEX, files.Url("/uploadex"));
  g_settings.upCeiling = 1000;  // bytes per millisecond: about two seconds for the file
  Engine().Job() = {{path, "big.bin", kBig}};
  RunWhile([&] { return Engine().Http().progress.fileDone.load() > kBig / 4; });
  files.Kill();
  FinishRun();
  ASSERT_GE(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events.front(), Log(kLogUploadBegins, "big.bin"));
  EXPECT_EQ(recorder.events.back(), Log(kLogUploadIncomplete, "big.bin"));
  EXPECT_FALSE(recorder.Has(kLogUploadComplete));
  const size_t kept = files.Stored("big.bin").size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kBig);

  files.Start();
  g_settings.upCeiling = 0;
  Upload(UPLOADEX, files.Url("/uploadex"));
  Run();
  EXPECT_EQ(files.Stored("big.bin"), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogUploadBegins, "big.bin"),
                                                 Log(kLogUploadComplete, "big.bin")}));
}

// Cut off mid-body, the download keeps what arrived and is never reported complete; the next
// run with bRecover asks for the rest and ends byte-identical.
TEST_F(HttpFaultTest, DownloadResumesAfterTheBodyWasCut) {
  FileServer files;
  const std::string content = Pattern(kHuge, 12);
  files.Served("big.bin", content);
  Download(true);
  g_settings.downCeiling = 8000;  // about four seconds for the file
  Engine().Job() = {{files.Url("/files/big.bin"), "big.bin", 0}};
  RunWhile([&] { return Engine().Http().progress.fileDone.load() > kHuge / 4; });
  files.Kill();
  FinishRun();
  EXPECT_FALSE(recorder.Has(kLogDownloadEnded));
  ASSERT_GE(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events.back().message, MSG_ERROR);
  const std::string partial = testing::ScratchDir::Slurp(local.Path("big.bin"));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), kHuge);
  EXPECT_EQ(partial, content.substr(0, partial.size()));

  files.Start();
  g_settings.downCeiling = 0;
  Engine().Job() = {{files.Url("/files/big.bin"), "big.bin", 0}};
  Run();
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("big.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "big.bin")}));
}

// A body cut off by the server keeps every byte that arrived, whatever the write stage held:
// so a server that drops each answer 30,000 bytes past the local copy's end still lets the file
// complete, run by run.
TEST_F(HttpFaultTest, CutBodiesKeepEveryByteReceived) {
  const std::string content = Pattern(200000, 16);
  HttpRecorder wire;
  std::vector<size_t> kept;
  for (int run = 0; run < 12; ++run) {
    const size_t have = std::filesystem::exists(local.Path("f.bin"))
                            ? std::filesystem::file_size(local.Path("f.bin")) : 0;
    if (have == content.size()) break;
    // The answer begins where the request asks: 64 KiB before the copy's end.
    const size_t from = have > 65536 ? have - 65536 : 0;
    HttpRecorder::Answer cut;
    cut.kind = HttpRecorder::Answer::Kind::Raw;
    cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size() - from) +
              "\r\n\r\n" + content.substr(from, have - from + 30000);
    wire.SetAnswer(cut);
    Download(true);
    Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", 200000}};
    Run();
    kept.push_back(std::filesystem::file_size(local.Path("f.bin")));
    EXPECT_EQ(Engine().Http().progress.fileDone.load(), kept.back());
  }
  EXPECT_EQ(kept, (std::vector<size_t>{30000, 60000, 90000, 120000, 150000, 180000, 200000}));
  EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadBegins),
                                                 Log(kLogDownloadEnded, "f.bin")}));
}

// The Nth local write fails (after putting half its bytes in the file), for every N until the
// download needs no more writes: each time the file holds exactly the bytes counted, a prefix of
// the file, and a run without faults completes it byte-identical.
TEST_F(HttpFaultTest, EachFailingLocalWriteLeavesAResumableFile) {
  FileServer files;
  const std::string content = Pattern(300000, 17);
  files.Served("f.bin", content);
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    std::filesystem::remove(local.Path("f.bin"));
    int calls = 0;
    Engine().Http().SetLocalWrite([&](FileHandle file, const void* data, size_t size) -> int64_t {
      if (++calls != failAt) return plat::files::WriteFile(file, data, size);
      plat::files::WriteFile(file, data, size / 2);
      plat::files::SetLastError(ENOSPC);
      return -1;
    });
    Download(true);
    Engine().Job() = {{files.Url("/files/f.bin"), "f.bin", 300000}};
    Run();
    const std::string partial = testing::ScratchDir::Slurp(local.Path("f.bin"));
    EXPECT_EQ(partial, content.substr(0, partial.size()));
    EXPECT_EQ(Engine().Http().progress.fileDone.load(), partial.size());
    if (calls < failAt) {
      EXPECT_EQ(partial, content);
      break;
    }
    EXPECT_EQ(recorder.events.back(), Err(kErrFileOpen, std::to_string(ENOSPC)));
    Engine().Http().SetLocalWrite(SystemLocalWrite());
    Run();
    EXPECT_EQ(testing::ScratchDir::Slurp(local.Path("f.bin")), content);
    ASSERT_LT(failAt, 20);
  }
}

// The connection to the server drops after N bytes (both ways, every connection counted
// together), for N across the whole exchange: each way out of an upload or a download tells the
// page it did not complete unless the other side holds the whole file, keeps only a prefix of the
// file, closes every descriptor it opened, and a run without the cut completes the file.
TEST_F(HttpFaultTest, EachDroppedConnectionLeavesAResumableTransfer) {
  const std::string content = Pattern(60000, 19);
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    FileServer files;
    std::filesystem::remove(local.Path("d.bin"));
    const std::string source = upload ? local.Write("d.bin", content) : "";
    const std::string target = upload ? files.StoredPath("d.bin") : local.Path("d.bin");
    if (!upload) files.Served("d.bin", content);
    const auto size = static_cast<uint32_t>(content.size());
    const int32_t completed = upload ? kLogUploadComplete : kLogDownloadEnded;
    auto run = [&](const std::string& server) {
      if (upload) {
        Upload(UPLOADEX, server + "/uploadex");
        Engine().Job() = {{source, "d.bin", size}};
      } else {
        Download(true);
        Engine().Job() = {{server + "/files/d.bin", "d.bin", size}};
      }
      Run();
    };
    // One job through a proxy that drops the connection after cutAfter bytes: the bytes passed.
    auto runCutAt = [&](uint64_t cutAfter) {
      testing::CuttingProxy proxy(files.Port(), cutAfter);
      run("http://127.0.0.1:" + std::to_string(proxy.Port()));
      return proxy.Passed();
    };
    const uint64_t whole = runCutAt(UINT64_MAX);
    ASSERT_TRUE(testing::ScratchDir::Slurp(target) == content)
        << ::testing::PrintToString(recorder.events);
    std::vector<uint64_t> cuts;
    for (uint64_t n = 0; n < 2000; n += 97) cuts.push_back(n);  // heads, the upload's size query
    for (uint64_t n = 2000; n < whole; n += std::max<uint64_t>(whole / 40, 1)) cuts.push_back(n);
    for (uint64_t n = whole - 200; n <= whole; n += 50) cuts.push_back(n);  // the answer's end
    for (uint64_t cutAfter : cuts) {
      SCOPED_TRACE(cutAfter);
      std::filesystem::remove(target);
      const size_t descriptors = palum_test::OpenDescriptorCount();
      runCutAt(cutAfter);
      const std::string kept = std::filesystem::exists(target) ? testing::ScratchDir::Slurp(target)
                                                                : std::string();
      EXPECT_TRUE(kept == content.substr(0, kept.size()));
      if (!upload) {
        EXPECT_EQ(Engine().Http().progress.fileDone.load(), kept.size());
      }
      if (recorder.Has(completed)) {
        EXPECT_TRUE(kept == content);
      } else {
        ASSERT_FALSE(recorder.events.empty());
        const Event& last = recorder.events.back();
        EXPECT_TRUE(last.message == MSG_ERROR || last == Log(kLogUploadIncomplete, "d.bin"))
            << last;
      }
      // The site's reports go out from a thread of their own: their connections close soon.
      EXPECT_TRUE(testing::WaitFor(
          [&] { return palum_test::OpenDescriptorCount() <= descriptors; },
          std::chrono::seconds(10)));
      run(files.Url(""));  // without the proxy, from what the cut left
      EXPECT_TRUE(testing::ScratchDir::Slurp(target) == content);
    }
  }
}

// The throughput ceilings are read while the file moves: a lowered ceiling holds the transfer
// within a chunk, a lifted one lets it finish, for downloads and uploads alike.
TEST_F(HttpFaultTest, ACeilingChangedMidFileTakesEffectAtOnce) {
  for (int32_t mode : {DOWNLOAD, UPLOADEX}) {
    SCOPED_TRACE(mode);
    FileServer files;
    const std::string content = Pattern(kBig, 18);
    std::atomic<uint32_t>& ceiling = mode == DOWNLOAD ? g_settings.downCeiling
                                                      : g_settings.upCeiling;
    if (mode == DOWNLOAD) {
      files.Served("c.bin", content);
      std::filesystem::remove(local.Path("c.bin"));
      Download(false);
      Engine().Job() = {{files.Url("/files/c.bin"), "c.bin", 0}};
    } else {
      Upload(UPLOADEX, files.Url("/uploadex"));
      Engine().Job() = {{local.Write("c.bin", content), "c.bin", kBig}};
    }
    ceiling = 20;  // bytes per millisecond: over a minute and a half for the file
    RunWhile([&] { return Engine().Http().progress.fileDone.load() > 30000; });
    ceiling = 1;
    // The next chunk may still go; after it the transfer waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint32_t held = Engine().Http().progress.fileDone.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(Engine().Http().progress.fileDone.load(), held + 8192);
    ceiling = 0;
    FinishRun();
    EXPECT_TRUE((mode == DOWNLOAD ? testing::ScratchDir::Slurp(local.Path("c.bin"))
                                  : files.Stored("c.bin")) == content);
    NewEngine();
  }
}

// Uploads gather their steps into larger sends, yet under a ceiling the server sees the steps'
// pace: what was gathered goes out before each pause. At 200 bytes/ms every 8192-byte step is
// followed by one pause of about 41 ms, on a clock that only the pauses move.
TEST_F(HttpFaultTest, UnderACeilingEveryPauseFollowsItsStepOnTheWire) {
  for (int32_t mode : {UPLOADEX, UPLOAD}) {
    SCOPED_TRACE(mode);
    HttpRecorder wire(false);
    wire.SetAnswer(Reply(200, "OK", "0"));
    Upload(mode, wire.Url("/up"));
    Engine().Http().params = {{"_setparam_", "upfile"}};
    const uint32_t size = 64 * 1024;  // far less than one gathered send
    Engine().Job() = {{local.Write("p.bin", Pattern(size)), "p.bin", size}};
    std::atomic<uint32_t> now{0};
    int pauses = 0;
    int stalled = 0;  // pauses that began with the step's bytes still held back
    uint64_t before = 0;
    Engine().Http().SetClock({[&] { return now.load(); }, [&](uint32_t ms) {
                                ++pauses;
                                if (!testing::WaitFor([&] { return wire.BodyBytes() > before; },
                                                      std::chrono::seconds(2)))
                                  ++stalled;
                                before = wire.BodyBytes();
                                now += ms;
                              }});
    g_settings.upCeiling = 200;
    Run();
    g_settings.upCeiling = 0;
    EXPECT_GE(pauses, 7);
    EXPECT_EQ(stalled, 0);
    EXPECT_TRUE(recorder.Has(kLogUploadComplete));
    NewEngine();
  }
}

// A cancel in the middle of a file ends that file (70033 for uploads, no completion for
// downloads), never starts the next one, reports no error, and the job ends.
TEST_F(HttpFaultTest, CancelEndsTheFileAndTheJob) {
  struct Case {
    const char* name;
    int32_t mode;
    int32_t begins;     // the code that starts a file
    int32_t last;       // the last code the page sees, 0 for none in particular
  };
  for (const Case& c : {Case{"Upload", UPLOAD, kLogUploadBegins, kLogUploadIncomplete},
                        Case{"UploadEx", UPLOADEX, kLogUploadBegins, kLogUploadIncomplete},
                        Case{"Download", DOWNLOAD, kLogDownloadBegins, kLogDownloadBegins}}) {
    SCOPED_TRACE(c.name);
    FileServer files;
    const std::string a = local.Write("a.bin", Pattern(kBig, 13));
    const std::string b = local.Write("b.bin", Pattern(kBig, 14));
    files.Served("a.bin", Pattern(kBig, 13));
    files.Served("b.bin", Pattern(kBig, 14));
    g_settings.upCeiling = 500;
    g_settings.downCeiling = 500;
    testing::ScratchDir into("palum-http-into");
    if (c.mode == DOWNLOAD) {
      Download(false);
      g_settings.savePath.Set(into.Dir());
      Engine().Job() = {{files.Url("/files/a.bin"), "a.bin", 0}, {files.Url("/files/b.bin"), "b.bin", 0}};
    } else {
      Upload(c.mode, files.Url(c.mode == UPLOAD ? "/upload" : "/uploadex"));
      Engine().Http().params = {{"_setparam_", "upfile"}};
      Engine().Job() = {{a, "a.bin", kBig}, {b, "b.bin", kBig}};
    }
    RunWhile([&] { return Engine().Http().progress.fileDone.load() > 100000; });
    Engine().Stop();  // the page's Cancel
    EXPECT_FALSE(Engine().HoldsThread());
    FinishRun();
    int begun = 0;
    for (const Event& e : recorder.events) {
      begun += e.code == c.begins;
      EXPECT_NE(e.message, MSG_ERROR) << e;
    }
    EXPECT_EQ(begun, 1);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().code, c.last);
    EXPECT_FALSE(recorder.Has(kLogUploadComplete));
    EXPECT_FALSE(recorder.Has(kLogDownloadEnded));
    NewEngine();
  }
}

// A local file that ends before its size was sent: the upload ends at once with 70033 and the
// run stops, instead of waiting for bytes that will never come.
TEST_F(HttpFaultTest, LocalFileEndingEarlyEndsTheUpload) {
  FileServer files;
  const std::string a = local.Write("a.bin", Pattern(kBig, 15));
  const std::string b = local.Write("b.bin", "second");
  Upload(UPLOADEX, files.Url("/uploadex"));
  g_settings.upCeiling = 1000;
  Engine().Job() = {{a, "a.bin", kBig}, {b, "b.bin", 6}};
  RunWhile([&] { return Engine().Http().progress.fileDone.load() > 100000; });
  ASSERT_EQ(::truncate(a.c_str(), 200000), 0);
  FinishRun();
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogUploadBegins, "a.bin"),
                                                 Log(kLogUploadIncomplete, "a.bin")}));
  EXPECT_FALSE(std::filesystem::exists(files.StoredPath("b.bin")));
}

// A file of exactly 4,294,967,295 bytes has a size, not the "unknown" marker: a complete local
// copy of it is skipped once the size query and its last 64 KiB say so.
TEST_F(HttpFaultTest, AFileOfTheLargestSizeIsNotOfUnknownSize) {
  const std::string copy = local.Path("max.bin");
  { std::ofstream(copy, std::ios::binary); }
  ASSERT_EQ(::truncate(copy.c_str(), static_cast<off_t>(0xFFFFFFFFull)), 0);
  HttpRecorder wire;
  HttpRecorder::Answer size;
  size.kind = HttpRecorder::Answer::Kind::Raw;
  size.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\nConnection: close\r\n\r\n";
  wire.SetAnswers({size, Reply(206, "Partial Content", std::string(65536, '\0'),
                               {{"Content-Range", "bytes 4294901759-4294967294/4294967295"}})});
  Download(true);
  Engine().Job() = {{wire.Url("/files/max.bin"), "max.bin", 0}};
  Run();
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(kLogDownloadAlreadyComplete)}));
  const auto requests = wire.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].head.find("\r\nRange: bytes=4294901759-\r\n"), std::string::npos);
  std::filesystem::remove(copy);
}

}  // namespace
}  // namespace palum::httptest
