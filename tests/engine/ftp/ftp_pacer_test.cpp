// The pause that holds a throughput ceiling, on a hand-made time line.
#include <gtest/gtest.h>

#include "engine/throughput_pacer.h"

namespace palum {
namespace {

TEST(ThroughputPacer, PausesOnlyAboveTheCeilingAndLongEnoughToComeBack) {
  struct {
    uint64_t bytes;
    uint32_t elapsed;
    uint32_t ceiling;
    uint32_t minimum;
    uint32_t pause;
  } cases[] = {
      {1'000'000, 10, 0, 10, 0},       // no ceiling: never
      {5'000, 100, 50, 10, 0},         // exactly at the ceiling
      {5'100, 100, 50, 10, 10},        // 51 per ms over 50: the shortest pause is enough
      {8'192, 0, 100, 10, 82},         // the first chunk at once: 82 ms of time is due
      {8'192, 1, 100, 10, 81},
      {819'200, 1'000, 100, 10, 7'192},
      {8'192, 3, 1, 100, 8'189},
      {8'192, 0, 8'192, 100, 0},       // elapsed 0 counts as 1 ms
      {8'193, 0, 8'192, 100, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PauseAfterChunk(c.bytes, c.elapsed, c.ceiling, c.minimum), c.pause)
        << c.bytes << " bytes in " << c.elapsed << " ms under " << c.ceiling;
}

// A sender that is infinitely fast except for the pauses: its average must end at the ceiling,
// where one fixed pause per 8192-byte chunk would let it run at about 800 bytes per millisecond.
TEST(ThroughputPacer, HoldsALowCeilingOverAWholeFile) {
  for (uint32_t ceiling : {1u, 100u, 5'000u}) {
    for (uint32_t minimum : {kUploadMinimumPauseMs, kDownloadMinimumPauseMs}) {
      uint64_t moved = 0;
      uint64_t now = 0;
      for (int chunk = 0; chunk < 400; ++chunk) {
        moved += 8192;
        now += PauseAfterChunk(moved, static_cast<uint32_t>(now), ceiling, minimum);
      }
      const double average = static_cast<double>(moved) / static_cast<double>(now);
      EXPECT_LE(average, ceiling * 1.0) << ceiling;
      EXPECT_GE(average, ceiling * 0.9) << ceiling << " min " << minimum;
    }
  }
}

TEST(ThroughputPacer, RateIsBytesPerMillisecond) {
  EXPECT_EQ(AverageRate(8192, 0), 8192u);
  EXPECT_EQ(AverageRate(10'000, 3), 3'333u);
  EXPECT_EQ(AverageRate(uint64_t{1} << 40, 1), UINT32_MAX);
}

}  // namespace
}  // namespace palum
