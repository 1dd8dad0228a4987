// The free-space check before a download: where the boundary lies, that no total wraps past the
// free count, and the report's text.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/download_space.h"
#include "engine/status_codes.h"
#include "tests/fixtures/notify_recorder.h"

namespace palum::drivertest {
namespace {

using testing::Err;
using testing::Event;
using testing::NotifyRecorder;

constexpr uint64_t kReserve = 52428800;

struct SpaceCase {
  const char* name;
  std::optional<uint64_t> free;
  uint64_t total;
  bool passes;
  const char* text;  // of the 90029 report when it fails
};

TEST(DownloadSpace, PassesFromTotalPlusReserveAndReportsTheWholeFreeCount) {
  const SpaceCase cases[] = {
      {"exactly total + reserve", 1000 + kReserve, 1000, true, ""},
      {"one byte short", 1000 + kReserve - 1, 1000, false, "52429799"},
      {"empty run, reserve only", kReserve, 0, true, ""},
      {"empty run, below reserve", kReserve - 1, 0, false, "52428799"},
      {"failed query", std::nullopt, 0xFFFFFFFFull, true, ""},
      {"total above free", 5, 10, false, "5"},
      // The whole count, past 2 and 4 GiB alike.
      {"free of 3 GiB", 3ull << 30, 4ull << 30, false, "3221225472"},
      {"free of 4 GiB + 7", (4ull << 30) + 7, 4ull << 30, false, "4294967303"},
      {"large total passes", (8ull << 30) + kReserve, 8ull << 30, true, ""},
      // A total this large must not wrap around to a small sum that passes.
      {"total near the top", 1ull << 40, UINT64_MAX - 10, false, "1099511627776"},
  };
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyRecorder recorder;
    EXPECT_EQ(CheckDownloadSpace(c.free, c.total), c.passes);
    if (c.passes)
      EXPECT_EQ(recorder.events, std::vector<Event>{});
    else
      EXPECT_EQ(recorder.events, std::vector<Event>{Err(kErrDiskSpace, c.text)});
  }
}

}  // namespace
}  // namespace palum::drivertest
