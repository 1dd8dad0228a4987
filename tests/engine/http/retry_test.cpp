// HTTP files tried again within the job: a server killed and started again mid-transfer, answers
// that may or may not pass, and a cancel during the wait between two tries.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/engine/http/http_harness.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/pump.h"

namespace palum::httptest {
namespace {

using palum_test::HttpRecorder;
using HttpRetryTest = HttpJobTest;

constexpr size_t kBig = 2 * 1024 * 1024;
// Large enough that the socket buffers between the two sides cannot hold the rest of it.
constexpr size_t kHuge = 32 * 1024 * 1024;

size_t CountOf(const std::vector<Event>& events, int32_t code) {
  size_t n = 0;
  for (const Event& e : events) n += e.code == code;
  return n;
}

// The server dies mid-file and comes back on its port while the client waits: the file is tried
// once more, continues from what the server (upload) or the save folder (download) holds, and
// ends byte-identical, with one retry news per cut naming the try, the cause and the file.
TEST_F(HttpRetryTest, AServerStartedAgainMidFileGetsTheRestOnTheNextTry) {
  for (const int32_t mode : {UPLOADEX, DOWNLOAD}) {
    SCOPED_TRACE(mode == DOWNLOAD ? "download" : "upload");
    FileServer files;
    const size_t size = mode == DOWNLOAD ? kHuge : kBig;
    const std::string content = Pattern(size, 21);
    files.Served("big.bin", content);
    const std::string path = local.Write("big.bin", content);
    testing::ScratchDir into("palum-http-retry-into");
    if (mode == DOWNLOAD) {
      Download(false);
      g_settings.savePath.Set(into.Dir());
      Engine().Job() = {{files.Url("/files/big.bin"), "big.bin", 0}};
    } else {
      Upload(UPLOADEX, files.Url("/uploadex"));
      Engine().Job() = {{path, "big.bin", size}};
    }
    g_settings.retryCount = 3;
    g_settings.retryWaitMs = 1000;
    g_settings.upCeiling = 1000;    // bytes per millisecond: two to four seconds for the file
    g_settings.downCeiling = 8000;
    RunWhile([&] { return Engine().Http().progress.fileDone.load() > size / 4; });
    files.Kill();
    ASSERT_TRUE(testing::PumpUntil([&] { return recorder.Has(kLogRetry); },
                                   std::chrono::seconds(30)))
        << ::testing::PrintToString(recorder.events);
    files.Restart();
    g_settings.upCeiling = 0;
    g_settings.downCeiling = 0;
    FinishRun();
    const std::string result =
        mode == DOWNLOAD ? testing::ScratchDir::Slurp(into.Path("big.bin")) : files.Stored("big.bin");
    EXPECT_TRUE(result == content) << result.size() << " bytes of " << content.size()
                                   << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(CountOf(recorder.events, kLogRetry), 1u) << ::testing::PrintToString(recorder.events);
    for (const Event& e : recorder.events) {
      if (e.code == kLogRetry) {
        EXPECT_EQ(e.text, "1/3 connection big.bin");
      }
    }
    EXPECT_TRUE(recorder.Has(mode == DOWNLOAD ? kLogDownloadEnded : kLogUploadComplete));
    EXPECT_EQ(Engine().Http().progress.runDone.load(), size);
    NewEngine();
  }
}

// Only an answer that may change with time is asked again: every try of a 503 or a 429 is
// followed by a retry news while tries remain; a 404 or a 403 fails at once, as without retries.
TEST_F(HttpRetryTest, OnlyAnswersThatMayPassAreTriedAgain) {
  struct Case {
    int status;
    const char* reason;
    size_t requests;  // the first try and each retry
  };
  for (const Case& c : {Case{503, "Service Unavailable", 3}, Case{429, "Too Many Requests", 3},
                        Case{408, "Request Timeout", 3}, Case{404, "Not Found", 1},
                        Case{403, "Forbidden", 1}}) {
    SCOPED_TRACE(c.status);
    HttpRecorder wire;
    HttpRecorder::Answer answer;
    answer.status = c.status;
    answer.reason = c.reason;
    wire.SetAnswers({answer});
    Download(false);
    g_settings.retryCount = 2;
    g_settings.retryWaitMs = 1;
    Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", 1000}};
    Run();
    EXPECT_EQ(wire.Requests().size(), c.requests);
    EXPECT_EQ(CountOf(recorder.events, kLogRetry), c.requests - 1);
    EXPECT_EQ(CountOf(recorder.events, kErrHttpStatus), c.requests);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back(), Err(kErrHttpStatus, c.reason));
    NewEngine();
  }
}

// A resumable upload answered 409 (the site still ends a stopped upload of that name, or its
// copy moved on) asks the size again on the next try and sends from there.
TEST_F(HttpRetryTest, AResumableUploadRefusedAsBusyIsTriedAgain) {
  HttpRecorder wire;
  HttpRecorder::Answer size;
  size.body = "0";
  HttpRecorder::Answer busy;
  busy.status = 409;
  busy.reason = "Conflict";
  busy.body = "busy a.bin: another upload of this name is running";
  wire.SetAnswers({size, busy, size, HttpRecorder::Answer{}});
  const std::string path = local.Write("a.bin", Pattern(5000, 3));
  Upload(UPLOADEX, wire.Url("/uploadex"));
  g_settings.retryCount = 2;
  g_settings.retryWaitMs = 1;
  Engine().Job() = {{path, "a.bin", 5000}};
  Run();
  ASSERT_EQ(wire.Requests().size(), 4u);
  EXPECT_NE(wire.Requests()[2].body.find("type=size"), std::string::npos);
  EXPECT_EQ(CountOf(recorder.events, kLogRetry), 1u) << ::testing::PrintToString(recorder.events);
  EXPECT_TRUE(recorder.Has(kLogUploadComplete)) << ::testing::PrintToString(recorder.events);
}

// A cancel while the job waits to try a file again ends the job then: no further request goes
// out, and the end follows the retry news with nothing in between. The wait sleeps in slices of
// at most 100 ms and gives up the rest of its second or so once the cancel comes.
TEST_F(HttpRetryTest, ACancelDuringTheWaitEndsTheJobWithoutAnotherTry) {
  std::atomic<uint32_t> slept{0}, longest{0};
  TransferClock clock = SystemTransferClock();
  const auto sleep = clock.sleep;
  clock.sleep = [&, sleep](uint32_t ms) {
    slept += ms;
    if (ms > longest.load()) longest = ms;
    sleep(ms);
  };
  Engine().Http().SetClock(clock);
  HttpRecorder wire;
  HttpRecorder::Answer busy;
  busy.status = 503;
  busy.reason = "Service Unavailable";
  wire.SetAnswers({busy});
  Download(false);
  g_settings.retryCount = 5;
  g_settings.retryWaitMs = 3600000;
  Engine().Job() = {{wire.Url("/files/f.bin"), "f.bin", 1000}};
  RunWhile([&] { return recorder.Has(kLogRetry); });
  Engine().Stop();  // the page's Cancel
  FinishRun();
  EXPECT_EQ(wire.Requests().size(), 1u);
  EXPECT_LE(longest.load(), 100u);
  EXPECT_LT(slept.load(), 1000u);  // the shortest first wait: the cancel cut it short
  EXPECT_EQ(recorder.events, (std::vector<Event>{Err(kErrHttpStatus, "Service Unavailable"),
                                                 Log(kLogRetry, "1/5 http-503 f.bin")}));
}

}  // namespace
}  // namespace palum::httptest
