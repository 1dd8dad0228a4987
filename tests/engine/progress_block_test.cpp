// The progress block as the display reads it while the worker counts.
#include "engine/progress_block.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/fixtures/store_watch.h"

namespace palum {
namespace {

struct Landing {
  ProgressBlock* progress;
  std::atomic<bool> landed{false};
};

// The worker counts the local bytes of a resume right after the reader has taken the file's
// count (a breakpoint register stops the reader there): the reading must not show the run holding
// bytes of the file that the file's count lacks.
TEST(ProgressBlock, ACountLandingMidReadingNeverShowsTheRunAheadOfTheFile) {
  ProgressBlock progress;
  progress.runTotal = 8000;
  progress.fileSize = 8000;
  Landing landing{&progress};
  ProgressCounts counts;
  {
    testing::StoreWatch watch(&progress.fileDone, testing::StoreWatch::Kind::kReadsAndWrites,
                              [](void* context) {
                                auto* l = static_cast<Landing*>(context);
                                if (!l->landed.exchange(true)) l->progress->Count(3000);
                              },
                              &landing);
    if (!watch.Armed()) GTEST_SKIP() << "no hardware breakpoints here";
    counts = progress.Counts();
  }
  ASSERT_TRUE(landing.landed.load());
  EXPECT_GE(counts.fileDone, counts.runDone);
  EXPECT_EQ(progress.Counts().fileDone, 3000u);
  EXPECT_EQ(progress.Counts().runDone, 3000u);
}

}  // namespace
}  // namespace palum
