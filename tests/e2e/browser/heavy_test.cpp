// A dropped file of several GiB goes from the page to the agent in pieces and is uploaded whole
// and resumable. It needs the disk room of three copies (the file, the agent's, the server's),
// so it runs in the release pass only, and removes its files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/e2e/browser/browser_fixture.h"

namespace palum::testing {
namespace {

// Above 2^31, so sizes that a 32-bit signed count would turn negative are crossed.
constexpr uint64_t kHeavySize = 3ull * 1024 * 1024 * 1024 + 12345;
constexpr uint64_t kStride = 64 * 1024;

bool SanitizedOrOtherPass() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return std::getenv("PALUM_CODEPAGE") != nullptr;
#endif
}

// Mostly holes: each 64 KiB starts with its own offset, so a piece that lands elsewhere shows.
void WriteMarkedFile(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (uint64_t at = 0; at + 8 <= size; at += kStride)
    ASSERT_EQ(::pwrite(fd, &at, 8, static_cast<off_t>(at)), 8);
  ::close(fd);
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
      return false;
  }
  return !x && !y;
}

uint64_t PeakKilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

TEST_F(BrowserTest, ADroppedFileOfSeveralGiBUploadsWholeAndResumable) {
  if (SanitizedOrOtherPass()) {
    GTEST_SKIP() << "several GiB run in the release pass only";
  }
  const auto space = std::filesystem::space("/tmp");
  if (space.available < 3 * kHeavySize + (2ull << 30)) {
    GTEST_SKIP() << "less than three copies' room in /tmp";
  }
  const std::string path = data.Path("heavy.bin");
  WriteMarkedFile(path, kHeavySize);
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--stop-after", "1500"}));
  // The example page's list takes 100 MiB at most: this page sets no limit.
  ASSERT_TRUE(Open(WritePage("heavy.html", "UPLOADEX", "HTTP",
                             "<script>ctl.SetUploadUrl('" + Site() + "/uploadex');</script>")));
  ASSERT_TRUE(Drop({path}));
  ASSERT_TRUE(WaitFor("ctl.GetTotalFileCount() == 1"));
  const std::string stored = site.Root() + "/uploads/heavy.bin";
  // The first upload is stopped by the person; the second goes on from what the server has.
  Eval("ctl.Run(), 0");  // not waiting for its Promise
  ASSERT_TRUE(WaitFor("seen.indexOf('LOGOUT 70033 heavy.bin') >= 0", 600000));
  EXPECT_LT(std::filesystem::file_size(stored), kHeavySize);
  Eval("ctl.Run(), 0");  // not waiting for its Promise
  ASSERT_TRUE(WaitFor("seen.indexOf('LOGOUT 70032 heavy.bin') >= 0", 900000));
  EXPECT_EQ(Eval("seen.join('|')"),
            "LOGOUT 70031 heavy.bin|LOGOUT 70033 heavy.bin|LOGOUT 70031 heavy.bin|LOGOUT 70032 heavy.bin");
  for (pid_t pid : ChildProcess::Descendants(agent_.pid()))
    RecordProperty("page_process_peak_kib", std::to_string(PeakKilobytes(pid)));
  EXPECT_EQ(std::filesystem::file_size(stored), kHeavySize);
  EXPECT_TRUE(SameBytes(path, stored));
  LeavePage();
  EXPECT_TRUE(Eventually([&] { return std::filesystem::is_empty(DropsFolder()); }, 60000));
  std::filesystem::remove(stored);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace palum::testing
