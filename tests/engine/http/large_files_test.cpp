// Files past 4 GiB in every mode and protocol, against palum-server and pyftpdlib: sparse files
// with written regions at the start, across the 4 GiB line and at the end. Whole transfers write
// several GiB and run only with PALUM_LARGE_TESTS=1; resumes past the line move only the rest and
// always run. Every case removes its copies as it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/http/http_harness.h"
#include "tests/fixtures/ftp_servers.h"

namespace palum::httptest {
namespace {

constexpr uint64_t k4GiB = 1ull << 32;
constexpr uint64_t kRegion = 256 * 1024;
// Past the line by more than the 64 KiB a resume checks again.
constexpr uint64_t kSize = k4GiB + 3 * kRegion + 123;
// A partial copy that ends past the line, with the 64 KiB a resume checks again past it too and
// within the written region there.
constexpr uint64_t kPartial = k4GiB + 100000;

struct Region {
  uint64_t at;
  unsigned seed;
};
const Region kRegions[] = {{0, 1}, {k4GiB - kRegion / 4, 2}, {kSize - kRegion, 3}};

// The first `size` bytes of the test file: zeros that take no disk space, and the written
// regions as far as they reach.
void MakeSparse(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const Region& r : kRegions) {
    if (r.at >= size) continue;
    const std::string bytes = Pattern(kRegion, r.seed).substr(0, size - r.at);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(r.at)),
                       static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
}

// Where the next data may be from `at`: what lies before it is a hole, zeros.
off_t NextData(int fd, uint64_t at, uint64_t size) {
  const off_t next = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
  return next < 0 ? static_cast<off_t>(size) : next;
}

// Compares two files a MiB at a time, skipping what is a hole in both.
::testing::AssertionResult SameFiles(const std::string& a, const std::string& b) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(a, ec);
  if (ec || std::filesystem::file_size(b, ec) != size || ec)
    return ::testing::AssertionFailure() << a << " and " << b << " differ in size";
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (fa < 0 || fb < 0) result = ::testing::AssertionFailure() << "cannot open " << a << " or " << b;
  for (uint64_t at = 0; result && at < size;) {
    at = static_cast<uint64_t>(std::min(NextData(fa, at, size), NextData(fb, at, size)));
    if (at >= size) break;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(x.size(), size - at));
    const ssize_t n = ::pread(fa, x.data(), want, static_cast<off_t>(at));
    const ssize_t m = ::pread(fb, y.data(), want, static_cast<off_t>(at));
    if (n != static_cast<ssize_t>(want) || m != n || x.compare(0, want, y, 0, want) != 0)
      result = ::testing::AssertionFailure() << "the files differ in the MiB from " << at;
    at += want;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return result;
}

struct LargeCase {
  const char* name;
  int32_t protocol;
  int32_t mode;
  bool resume;  // the target holds the first kPartial bytes already
  std::vector<Event> events;
  uint64_t formBytes = 0;  // counted in the run beside the file: the form's text fields
};

const std::vector<Event> kUploaded{Log(kLogUploadBegins, "big.bin"),
                                   Log(kLogUploadComplete, "big.bin")};
// The whole list's POST names no file when it begins.
const std::vector<Event> kPosted{Log(kLogUploadBegins, ""), Log(kLogUploadComplete, "big.bin")};
const std::vector<Event> kDownloaded{Log(kLogDownloadBegins), Log(kLogDownloadEnded, "big.bin")};
const std::vector<Event> kFtpDownloaded{Log(kLogDownloadBegins), Log(kLogDownloadEnded)};

const LargeCase kCases[] = {
    {"HTTP UPLOAD", HTTP, UPLOAD, false, kPosted, 6},  // "upfile"
    {"HTTP UPLOADEX", HTTP, UPLOADEX, false, kUploaded},
    {"HTTP DOWNLOAD", HTTP, DOWNLOAD, false, kDownloaded},
    {"FTP UPLOAD", FTP, UPLOAD, false, kUploaded},
    {"FTP DOWNLOAD", FTP, DOWNLOAD, false, kFtpDownloaded},
    {"HTTP UPLOADEX resumed past 4 GiB", HTTP, UPLOADEX, true, kUploaded},
    {"HTTP DOWNLOAD resumed past 4 GiB", HTTP, DOWNLOAD, true, kDownloaded},
    {"FTP UPLOAD resumed past 4 GiB", FTP, UPLOAD, true, kUploaded},
    {"FTP DOWNLOAD resumed past 4 GiB", FTP, DOWNLOAD, true, kFtpDownloaded},
};

class LargeFileTest : public HttpJobTest {
 protected:
  void RunCases(bool resumes) {
    const std::string source = local.Path("source.bin");
    MakeSparse(source, kSize);
    for (const LargeCase& c : kCases) {
      if (c.resume != resumes) continue;
      SCOPED_TRACE(c.name);
      RunCase(c, source);
    }
    std::filesystem::remove(source);
  }

 private:
  void RunCase(const LargeCase& c, const std::string& source) {
    FileServer files;
    std::unique_ptr<ftptest::PyFtpServer> ftp;
    testing::ScratchDir into("palum-large-into");
    g_settings.protocol = c.protocol;
    if (c.protocol == FTP) {
      site.WriteSettings(std::string("[FTP]\nservip=127.0.31.40\nusername=") +
                         ftptest::PyFtpServer::kUser + "\npassword=" +
                         ftptest::PyFtpServer::kPassword + "\nispassive=Y\n");
      ftp = std::make_unique<ftptest::PyFtpServer>("127.0.31.40");
      ftp->SetPort(21);
      ASSERT_TRUE(ftp->Start());
    }
    // Where the copy ends up, and where the file comes from.
    std::string target, origin = source;
    if (c.mode == DOWNLOAD) {
      Download(c.resume);
      g_settings.savePath.Set(into.Dir());
      target = into.Path("big.bin");
      origin = c.protocol == FTP ? ftp->Path("big.bin") : files.Served("big.bin", "");
      MakeSparse(origin, kSize);
      Engine().Job() = {{c.protocol == FTP ? "" : files.Url("/files/big.bin"), "big.bin", 0}};
    } else {
      Upload(c.mode, files.Url(c.mode == UPLOAD ? "/upload" : "/uploadex"));
      Engine().Http().params = {{"_setparam_", "upfile"}};
      const std::string named = local.Path("big.bin");
      std::filesystem::create_hard_link(source, named);
      target = c.protocol == FTP ? ftp->Path("big.bin") : files.StoredPath("big.bin");
      Engine().Job() = {{named, "big.bin", kSize}};
    }
    if (c.resume) MakeSparse(target, kPartial);
    ASSERT_TRUE(recorder.RunJob(Engine(), std::chrono::minutes(10)));
    if (c.mode != DOWNLOAD) std::filesystem::remove(local.Path("big.bin"));
    std::vector<Event> events;
    for (const Event& e : recorder.events)
      if (e.message != MSG_SUCCESS) events.push_back(e);
    EXPECT_EQ(events, c.events);
    const ProgressBlock& progress =
        c.protocol == FTP ? Engine().Ftp().progress : Engine().Http().progress;
    EXPECT_EQ(progress.fileDone.load(), kSize);
    EXPECT_EQ(progress.runDone.load(), kSize + c.formBytes);
    EXPECT_TRUE(SameFiles(target, origin));
    std::filesystem::remove(target);
    if (origin != source) std::filesystem::remove(origin);
  }
};

// A resume that restarted from byte 0 (an offset cut to 32 bits fails the tail check) says 70004.
TEST_F(LargeFileTest, ResumesPast4GiBContinueAtTheirFullOffsets) { RunCases(true); }

TEST_F(LargeFileTest, WholeFilesPast4GiBInEveryModeAndProtocol) {
  if (!std::getenv("PALUM_LARGE_TESTS")) GTEST_SKIP() << "set PALUM_LARGE_TESTS=1 to run";
  RunCases(false);
}

}  // namespace
}  // namespace palum::httptest
