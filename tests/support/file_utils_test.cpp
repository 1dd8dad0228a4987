// File and path utilities on real files: sizes past 4 GiB, folders, the open modes, deletion.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/text/codepage.h"
#include "tests/fixtures/scratch_dir.h"
#include "support/file_utils.h"

namespace palum {
namespace {

namespace fs = std::filesystem;

// Mixes in ScratchDir, whose Path, Write, Slurp and dir_ the tests use for files under one scratch
// folder.
class FileUtilsTest : public ::testing::Test, public palum::testing::ScratchDir {
 protected:
  FileUtilsTest() : ScratchDir("palum-support") {}
  // Tests that switch the system code page put it back to UTF-8 here, so later tests start the
  // same way even when an assertion ends a test early.
  void TearDown() override { plat::text::SetSystemCodePage(plat::text::kCodePageUtf8); }
};

TEST_F(FileUtilsTest, FileSizeOfIsTheWholeSizeOfTheExactPath) {
  const std::string big = Path("sparse");
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length to 5 GiB without writing the bytes; 5LL << 30 is 5368709120, more
  // than 32 bits hold, so FileSizeOf must return the full 64-bit size.
  ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
  ::close(fd);
  Write("empty", "");
  Write("seven", "1234567");
  EXPECT_EQ(FileSizeOf(big.c_str()), 5ull << 30);
  EXPECT_EQ(FileSizeOf(Path("seven").c_str()), 7u);
  // '*' is part of a name, not a wildcard that finds "seven".
  EXPECT_EQ(FileSizeOf(Path("s*n").c_str()), 0u);
  EXPECT_EQ(FileSizeOf(Path("empty").c_str()), 0u);
  EXPECT_EQ(FileSizeOf(Path("missing").c_str()), 0u);
  // A folder, an empty path and a null pointer all give 0, the same as a missing file, so 0 alone
  // does not tell an empty file from an absent one.
  EXPECT_EQ(FileSizeOf(dir_.c_str()), 0u);
  EXPECT_EQ(FileSizeOf(""), 0u);
  EXPECT_EQ(FileSizeOf(nullptr), 0u);
  // PathExists, unlike FileSizeOf, is true for a folder.
  EXPECT_TRUE(PathExists(dir_.c_str()));
  EXPECT_TRUE(PathExists(big.c_str()));
  EXPECT_FALSE(PathExists(Path("missing").c_str()));
  EXPECT_FALSE(PathExists(""));
}

TEST(SplitPath, SplitsAtTheLastSlashAndCutsToTheBuffers) {
  std::string folder, name;
  EXPECT_EQ(SplitPath("/home/a/b.txt", folder, name), 0);
  EXPECT_EQ(folder, "/home/a");
  EXPECT_EQ(name, "b.txt");

  char folderOut[8] = "keep", nameOut[8] = "keep";
  // A path without a slash, or a null path, is refused with -1 and neither buffer is touched, as
  // the "keep" checks show.
  EXPECT_EQ(SplitPath("b.txt", folderOut, sizeof folderOut, nameOut, sizeof nameOut), -1);
  EXPECT_EQ(SplitPath(nullptr, folderOut, sizeof folderOut, nameOut, sizeof nameOut), -1);
  EXPECT_STREQ(folderOut, "keep");
  EXPECT_STREQ(nameOut, "keep");
  // Eight bytes are enough here: "/a" and "b.txt" fit, so nothing is cut.
  EXPECT_EQ(SplitPath("/a/b.txt", folderOut, sizeof folderOut, nameOut, sizeof nameOut), 0);
  EXPECT_STREQ(folderOut, "/a");
  EXPECT_STREQ(nameOut, "b.txt");
  // Guard bytes after each buffer must survive a long path.
  char guarded[2][8];
  std::memset(guarded, 'G', sizeof guarded);
  // With a size of 4 each buffer gets three characters and a terminator, giving "/a-" and "a-v";
  // the call still returns 0, and the 'G' left at index 4 shows nothing was written past the size
  // given.
  EXPECT_EQ(SplitPath("/a-very-long-folder/a-very-long-name.txt", guarded[0], 4, guarded[1], 4), 0);
  EXPECT_STREQ(guarded[0], "/a-");
  EXPECT_STREQ(guarded[1], "a-v");
  EXPECT_EQ(guarded[0][4], 'G');
  EXPECT_EQ(guarded[1][4], 'G');
}

TEST_F(FileUtilsTest, OpenModesAndDeletion) {
  Write("f", "hello");
  // OpenFileForWrite keeps the existing bytes and writes from the start, so one "J" over "hello"
  // gives "Jello".
  FileHandle h = OpenFileForWrite(Path("f").c_str());
  ASSERT_NE(h, kInvalidFileHandle);
  plat::files::WriteFile(h, "J", 1);
  CloseFileHandle(h);
  EXPECT_EQ(Slurp(Path("f")), "Jello");

  // CreateFileForWrite empties the file, which is why it reads "" once closed.
  h = CreateFileForWrite(Path("f").c_str());
  ASSERT_NE(h, kInvalidFileHandle);
  // Others may read while we write.
  FileHandle reader = OpenFileForRead(Path("f").c_str());
  EXPECT_NE(reader, kInvalidFileHandle);
  CloseFileHandle(reader);
  CloseFileHandle(h);
  EXPECT_EQ(Slurp(Path("f")), "");

  EXPECT_EQ(OpenFileForRead(Path("missing").c_str()), kInvalidFileHandle);
  // The failed open leaves ENOENT for LastError to report.
  EXPECT_EQ(plat::files::LastError(), ENOENT);
  // Closing the invalid handle must do no harm.
  CloseFileHandle(kInvalidFileHandle);

  // DeleteIfExists returns 0 for an empty path, a missing file and a deleted file, and -1 for a
  // folder, which it leaves in place.
  EXPECT_EQ(DeleteIfExists(""), 0);
  EXPECT_EQ(DeleteIfExists(Path("missing").c_str()), 0);
  EXPECT_EQ(DeleteIfExists(Path("f").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("f")));
  fs::create_directory(Path("folder"));
  EXPECT_EQ(DeleteIfExists(Path("folder").c_str()), -1);
  EXPECT_TRUE(fs::exists(Path("folder")));
}

TEST_F(FileUtilsTest, KoreanPathsInCodePage949) {
  plat::text::SetSystemCodePage(plat::text::kCodePageKorean);
  // The path is built from code page 949 bytes, and the check below finds the same file under its
  // UTF-8 name, so these utilities convert from the system code page before touching the disk.
  const std::string path = plat::text::FromUtf8(dir_) + "/\xB0\xA1.bin";  // 가.bin
  FileHandle h = CreateFileForWrite(path.c_str());
  ASSERT_NE(h, kInvalidFileHandle);
  plat::files::WriteFile(h, "abc", 3);
  CloseFileHandle(h);
  EXPECT_TRUE(fs::exists(Path("\xEA\xB0\x80.bin")));
  EXPECT_EQ(FileSizeOf(path.c_str()), 3u);
  EXPECT_EQ(DeleteIfExists(path.c_str()), 0);
  EXPECT_FALSE(PathExists(path.c_str()));
}

TEST_F(FileUtilsTest, DriveFreeBytesOfAFolderStillToBeMade) {
  uint64_t free = 42;
  // The folder does not exist yet, and the call still succeeds with a non-zero count.
  EXPECT_TRUE(DriveFreeBytes(Path("later/down").c_str(), &free));
  EXPECT_GT(free, 0u);
  free = 42;
  // On failure the out value is set to 0 rather than left at 42.
  EXPECT_FALSE(DriveFreeBytes("", &free));
  EXPECT_EQ(free, 0u);
}

}  // namespace
}  // namespace palum
