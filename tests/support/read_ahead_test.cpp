// The read-ahead of the upload loops: the steps see the file's bytes in order, one read serves
// many steps, nothing past the limit is read, and the end and a failure show as they happen.
#include "support/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace palum {
namespace {

// A file of text read in pieces of at most `most` bytes per call (a short read), recording the
// size of every read it was asked for; failAt: the read call that fails (0 for none).
struct ScriptedFile {
  explicit ScriptedFile(std::string bytes, size_t most = SIZE_MAX, int failAt = 0)
      : text(std::move(bytes)), most(most), failAt(failAt) {}
  std::string text;
  size_t most;
  int failAt;
  size_t at = 0;
  std::vector<size_t> asked;
  ReadAhead::Reader Reader() {
    return [this](void* into, size_t n) -> int64_t {
      asked.push_back(n);
      if (failAt != 0 && static_cast<int>(asked.size()) == failAt) return -1;
      const size_t take = std::min({n, most, text.size() - at});
      std::memcpy(into, text.data() + at, take);
      at += take;
      return static_cast<int64_t>(take);
    };
  }
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(ReadAhead, StepsSeeTheFileInOrderFromFewReads) {
  struct Case {
    const char* name;
    size_t size, capacity, step, most;
    uint64_t limit;
    std::vector<size_t> asked;  // the reads the file saw
  };
  const Case cases[] = {
      {"whole pieces", 10000, 4096, 1000, SIZE_MAX, UINT64_MAX, {4096, 4096, 4096, 4096}},
      {"short reads", 10000, 4096, 1000, 3000, UINT64_MAX, {4096, 4096, 4096, 4096, 4096}},
      {"step larger than a piece", 10000, 4096, 8192, SIZE_MAX, UINT64_MAX,
       {4096, 4096, 4096, 4096}},
      {"limit before the end", 10000, 4096, 1000, SIZE_MAX, 5000, {4096, 904}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFile file(Bytes(c.size), c.most);
    ReadAhead ahead(c.capacity);
    const ReadAhead::Reader read = file.Reader();
    std::string out;
    for (;;) {
      // What the transfer still owes: the reads stop there.
      const uint64_t owed = c.limit - std::min<uint64_t>(c.limit, out.size());
      const ReadAhead::Piece piece = ahead.Next(c.step, owed, read);
      ASSERT_GE(piece.size, 0);
      if (piece.size == 0) break;
      EXPECT_LE(static_cast<size_t>(piece.size), c.step);
      out.append(piece.data, static_cast<size_t>(piece.size));
    }
    EXPECT_EQ(out, file.text.substr(0, std::min<uint64_t>(c.limit, c.size)));
    EXPECT_EQ(file.asked, c.asked);
  }
}

TEST(ReadAhead, AFailedReadShowsAtTheStepThatNeedsIt) {
  ScriptedFile file(Bytes(10000), SIZE_MAX, 2);
  ReadAhead ahead(4096);
  const ReadAhead::Reader read = file.Reader();
  size_t got = 0;
  for (int i = 0; i < 4; ++i) got += static_cast<size_t>(ahead.Next(1024, UINT64_MAX, read).size);
  EXPECT_EQ(got, 4096u);  // the first piece, all of it
  EXPECT_LT(ahead.Next(1024, UINT64_MAX, read).size, 0);
  // Cleared, it starts from the file's position afresh.
  ahead.Clear();
  const ReadAhead::Piece piece = ahead.Next(10, UINT64_MAX, read);
  ASSERT_EQ(piece.size, 10);
  EXPECT_EQ(std::string(piece.data, 10), file.text.substr(4096, 10));
}

}  // namespace
}  // namespace palum
