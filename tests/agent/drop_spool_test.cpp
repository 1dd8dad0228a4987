// The spool of dropped files: names, sizes, pieces in order, and nothing left behind.
#include "agent/drop_spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/fixtures/scratch_dir.h"

namespace palum::agent {
namespace {

using palum::testing::ScratchDir;

TEST(DropSpoolTest, NamesMustBePlain) {
  // Non-ASCII names, wildcard characters, backslashes and a leading dot are all plain.
  for (const char* name : {"a.txt", "한글 이름.bin", "*?\\.x", ".hidden"}) EXPECT_TRUE(IsPlainFileName(name)) << name;
  // Refused names include an embedded NUL (given with an explicit length so it is not cut at the
  // NUL), a 256-byte name and invalid UTF-8.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                           std::string("../x"), std::string("a\nb"), std::string("a\0b", 3),
                           std::string(256, 'x'), std::string("\xC3\x28")})
    EXPECT_FALSE(IsPlainFileName(name)) << ::testing::PrintToString(name);
}

TEST(DropSpoolTest, FilesStartAtTheirSizeAndFillInOrder) {
  ScratchDir dir("palum-agent-spool");
  const std::string folder = dir.Path("conn");
  {
    DropSpool spool(folder);
    std::vector<DropSpool::File> files;
    std::string error;
    // Prepare creates every file at its announced size at once; an empty file needs no pieces.
    ASSERT_TRUE(spool.Prepare({{"a.bin", 10}, {"empty", 0}}, &files, &error)) << error;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].token, files[1].token);
    EXPECT_EQ(std::filesystem::path(files[0].path).filename(), "a.bin");
    EXPECT_EQ(std::filesystem::file_size(files[0].path), 10u);
    struct stat info{};
    ::stat(folder.c_str(), &info);
    // The spool folder is readable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(spool.IsComplete(files[1].token));
    EXPECT_EQ(spool.TokenOf(files[0].path), files[0].token);
    // Only the file that still awaits bytes is listed.
    EXPECT_EQ(spool.Incomplete(), std::vector<uint32_t>{files[0].token});

    uint64_t received = 0;
    const uint32_t a = files[0].token;
    EXPECT_EQ(spool.Write(a, 0, "01234", &received), DropSpool::Piece::Taken);
    // The next piece must start at 5, so a repeat of offset 0 is out of order.
    EXPECT_EQ(spool.Write(a, 0, "01234", &received), DropSpool::Piece::OutOfOrder);
    // A piece that would run past the announced size of 10 is refused the same way.
    EXPECT_EQ(spool.Write(a, 5, "567890", &received), DropSpool::Piece::OutOfOrder);  // past the end
    EXPECT_EQ(spool.Write(a, 5, "56789", &received), DropSpool::Piece::Complete);
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(ScratchDir::Slurp(files[0].path), "0123456789");
    EXPECT_EQ(spool.Write(999, 0, "x", &received), DropSpool::Piece::Unknown);

    // Forget deletes the file, and its token becomes unknown.
    spool.Forget(a);
    EXPECT_FALSE(std::filesystem::exists(files[0].path));
    EXPECT_EQ(spool.Write(a, 10, "x", &received), DropSpool::Piece::Unknown);
  }
  // The spool removes its folder when it is destroyed.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(DropSpoolTest, ADropIsTakenWholeOrNotAtAll) {
  ScratchDir dir("palum-agent-spool");
  DropSpool spool(dir.Path("conn"));
  std::vector<DropSpool::File> files;
  std::string error;
  // One bad name refuses the whole batch, the good name included.
  EXPECT_FALSE(spool.Prepare({{"a.bin", 1}, {"../b", 1}}, &files, &error));
  EXPECT_EQ(error, "a dropped file's name is not a plain file name");
  // More than the disk holds: refused before a byte is kept.
  EXPECT_FALSE(spool.Prepare({{"a.bin", 1}, {"huge.bin", uint64_t{1} << 60}}, &files, &error));
  EXPECT_EQ(error, "not enough free disk space for the dropped files");
  // Neither failed Prepare left a file waiting for pieces.
  EXPECT_TRUE(spool.Incomplete().empty());
  // One request more than kMaxPendingDrops is refused as a whole.
  std::vector<DropSpool::Request> many(kMaxPendingDrops + 1, DropSpool::Request{"f", 1});
  EXPECT_FALSE(spool.Prepare(many, &files, &error));
  EXPECT_EQ(error, "too many dropped files are still arriving");
}

}  // namespace
}  // namespace palum::agent
