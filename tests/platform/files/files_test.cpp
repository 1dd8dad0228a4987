// Files, exact-path queries, free space and special folders, on real files in a scratch folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/files.h"
#include "platform/text/codepage.h"
#include "tests/fixtures/scratch_dir.h"

namespace plat::files {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder. TearDown restores the UTF-8 code page because two tests
// switch to 949, and a code page left switched would change how later tests' narrow paths are
// read.
class FilesTest : public ::testing::Test, public palum::testing::ScratchDir {
 protected:
  FilesTest() : ScratchDir("palum-files") {}
  void TearDown() override { text::SetSystemCodePage(text::kCodePageUtf8); }
};

// Stat matches the name literally. "a?.bin" gives the file of that name (2 bytes), not "ab.bin"
// (10). "file*.txt" and "*" find nothing even though matching files exist.
TEST_F(FilesTest, StatTakesTheExactNameWithStarsAndQuestionMarks) {
  Write("ab.bin", "0123456789");
  Write("a?.bin", "xy");
  Write("file (1).txt", "12345");
  fs::create_directory(Path("a.dir"));
  struct Case {
    const char* name;
    bool found;
    uint64_t size;
  };
  const Case cases[] = {
      {"a?.bin", true, 2},  {"ab.bin", true, 10},     {"file*.txt", false, 0},
      {"*", false, 0},      {"a.dir", true, 0},       {"nothing", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = Stat(Path(c.name));
    ASSERT_EQ(info.has_value(), c.found);
    if (info) {
      EXPECT_EQ(info->size, c.size);
    }
  }
  EXPECT_TRUE(Stat(Path("a.dir"))->isFolder);
  EXPECT_FALSE(Stat(Path("a.dir"))->isRegular);
  EXPECT_TRUE(Stat(Path("ab.bin"))->isRegular);
  // An empty path gives no result rather than the current folder.
  EXPECT_FALSE(Stat("").has_value());
}

// A private file with a name of its own: mode 0600 whatever the umask, never an existing name.
TEST_F(FilesTest, UniqueFilesArePrivateAndNeverShared) {
  // With the umask at 0, a 0600 mode can only come from CreateUniqueFile itself. The old mask is
  // restored straight after.
  const mode_t oldMask = ::umask(0);
  std::string first, second;
  FileHandle a = CreateUniqueFile(Dir(), "Palum-", ".ini", first);
  FileHandle b = CreateUniqueFile(Dir(), "Palum-", ".ini", second);
  ::umask(oldMask);
  ASSERT_NE(a, kInvalidFileHandle);
  ASSERT_NE(b, kInvalidFileHandle);
  // Two calls with the same prefix and suffix must still give different names.
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(path.rfind(Dir() + "/Palum-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".ini");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(CloseFile(a));
  EXPECT_TRUE(CloseFile(b));
  std::string none;
  // A folder that does not exist gives kInvalidFileHandle rather than being created.
  EXPECT_EQ(CreateUniqueFile(Path("missing"), "Palum-", ".ini", none), kInvalidFileHandle);
}

TEST_F(FilesTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  fs::create_directory(Path("d"));
  // A FIFO without a writer would block open() for ever; it is refused at once instead.
  EXPECT_EQ(OpenFile(Path("fifo"), Access::Read, Disposition::OpenExisting), kInvalidFileHandle);
  EXPECT_EQ(LastError(), EINVAL);
  // Write access with OpenAlways is refused for the FIFO too, not only read access.
  EXPECT_EQ(OpenFile(Path("fifo"), Access::Write, Disposition::OpenAlways), kInvalidFileHandle);
  EXPECT_EQ(OpenFile(Path("d"), Access::Read, Disposition::OpenExisting), kInvalidFileHandle);
  EXPECT_EQ(LastError(), EISDIR);
  // A character device is refused as well, so the check accepts regular files only.
  EXPECT_EQ(OpenFile("/dev/null", Access::Read, Disposition::OpenExisting), kInvalidFileHandle);
}

TEST_F(FilesTest, NarrowPathsInKoreanReachUtf8Names) {
  // From here, narrow paths are read as code page 949 and must reach names stored on disk in
  // UTF-8.
  text::SetSystemCodePage(text::kCodePageKorean);
  const std::string name949 = "\xB0\xA1.txt";  // 가.txt
  // dir_ is UTF-8, so it is converted to 949 first. That way the whole path is in the narrow code
  // page.
  const std::string path949 = text::FromUtf8(dir_) + "/" + name949;
  FileHandle h = OpenFile(path949, Access::Write, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFileHandle);
  EXPECT_EQ(WriteFile(h, "xyz", 3), 3);
  EXPECT_TRUE(CloseFile(h));
  // The file created through the 949 path must exist under its UTF-8 spelling.
  EXPECT_TRUE(fs::exists(Path("\xEA\xB0\x80.txt")));
  EXPECT_TRUE(Exists(path949));
  auto found = Stat(path949);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size, 3u);
  EXPECT_TRUE(DeleteFile(path949));
  EXPECT_FALSE(Exists(path949));

  // A byte that is no 949 character must not turn into '?' and reach another file: not as a
  // wildcard of a search, not as a literal name to create, open or delete.
  Write("x1", "12345");
  // "x1" and "x?" are the files that a '?' taken from the bad byte could reach: one as a wildcard
  // match, the other as the literal name.
  Write("x?", "keep");
  const std::string broken = text::FromUtf8(dir_) + "/x\xFF";
  EXPECT_FALSE(Stat(broken).has_value());
  EXPECT_FALSE(Exists(broken));
  EXPECT_FALSE(DeleteFile(broken));
  EXPECT_EQ(OpenFile(broken, Access::Write, Disposition::CreateAlways), kInvalidFileHandle);
  // "x?" still holds "keep", so none of the calls above opened or truncated it.
  EXPECT_EQ(Slurp(Path("x?")), "keep");
}

// OpenAlways keeps content and starts at offset 0. The one-byte write turns "hello" into "Jello"
// with the size still 5.
TEST_F(FilesTest, DispositionsKeepOrDropContent) {
  Write("f", "hello");
  FileHandle h = OpenFile(Path("f"), Access::Write, Disposition::OpenAlways);
  ASSERT_NE(h, kInvalidFileHandle);
  EXPECT_EQ(SeekFile(h, 0, SeekFrom::Current), 0);
  EXPECT_EQ(WriteFile(h, "J", 1), 1);
  EXPECT_EQ(FileSize(h), 5);
  CloseFile(h);
  EXPECT_EQ(Slurp(Path("f")), "Jello");

  h = OpenFile(Path("f"), Access::Read, Disposition::OpenExisting);
  char buffer[8] = {};
  EXPECT_EQ(SeekFile(h, 1, SeekFrom::Begin), 1);
  // Reading from offset 1 gives the 4 remaining bytes. The zeroed 8-byte buffer keeps them
  // terminated for STREQ, and the next read returns 0 at end of file.
  EXPECT_EQ(ReadFile(h, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(ReadFile(h, buffer, sizeof buffer), 0);
  CloseFile(h);

  h = OpenFile(Path("f"), Access::Write, Disposition::CreateAlways);
  // CreateAlways on an existing file truncates it to size 0.
  EXPECT_EQ(FileSize(h), 0);
  CloseFile(h);

  // OpenAlways creates a file that does not exist.
  h = OpenFile(Path("new"), Access::Write, Disposition::OpenAlways);
  EXPECT_NE(h, kInvalidFileHandle);
  CloseFile(h);
  EXPECT_TRUE(fs::exists(Path("new")));
}

// The errno of each failure must be what LastError reports.
TEST_F(FilesTest, FailuresLeaveTheSystemError) {
  EXPECT_EQ(OpenFile(Path("missing"), Access::Read, Disposition::OpenExisting), kInvalidFileHandle);
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_EQ(OpenFile(dir_, Access::Read, Disposition::OpenExisting), kInvalidFileHandle);
  EXPECT_EQ(LastError(), EISDIR);
  EXPECT_FALSE(DeleteFile(Path("missing")));
  EXPECT_EQ(LastError(), ENOENT);
  // Closing the invalid handle reports failure instead of succeeding silently.
  EXPECT_FALSE(CloseFile(kInvalidFileHandle));
  EXPECT_FALSE(Exists(""));
}

// None of "not/yet/made/" exists, so the answer comes from the nearest existing folder, the
// scratch folder.
TEST_F(FilesTest, FreeBytesAsksTheNearestExistingParent) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir_.c_str(), &vfs), 0);
  auto free = FreeBytes(Path("not/yet/made/"));
  ASSERT_TRUE(free.has_value());
  // Other helpers write to the same disk meanwhile: compare loosely.
  uint64_t expected = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 256.0 * 1024 * 1024);
  Write("file", "x");
  // The parent here is a regular file, and a value is still expected for that path.
  EXPECT_TRUE(FreeBytes(Path("file/below")).has_value());
  EXPECT_FALSE(FreeBytes("").has_value());
}

// XDG_CONFIG_HOME is unset so the configuration is read from HOME/.config. HOME and
// XDG_CONFIG_HOME are saved and put back at the end.
TEST_F(FilesTest, SpecialFoldersFollowTheXdgUserDirectories) {
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  const std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  std::string home = Path("home");
  fs::create_directories(home + "/.config");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // Without user-dirs.dirs, the folders default to HOME/Documents and HOME/Templates, and
  // ProgramFiles is "/opt".
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::Documents), home + "/Documents");
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::Templates), home + "/Templates");
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::ProgramFiles), "/opt");
  // $HOME inside a quoted entry is expanded. The trailing '/' of an absolute entry is dropped, as
  // "/srv/tpl" shows.
  std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/\xEB\xAC\xB8\xEC\x84\x9C\"\n"
                                                   << "XDG_TEMPLATES_DIR=\"/srv/tpl/\"\n";
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::Documents), home + "/\xEB\xAC\xB8\xEC\x84\x9C");
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::Templates), "/srv/tpl");
  text::SetSystemCodePage(text::kCodePageKorean);
  EXPECT_EQ(SpecialFolderPath(SpecialFolder::Documents), home + "/\xB9\xAE\xBC\xAD");  // 문서 in 949
  setenv("HOME", savedHome.c_str(), 1);
  if (!savedConfig.empty()) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

TEST_F(FilesTest, CreateFoldersMakesTheWholeChain) {
  // A trailing '/' is accepted and every missing level is made.
  EXPECT_TRUE(CreateFolders(Path("x/y/z/")));
  EXPECT_TRUE(IsFolder(Path("x/y/z")));
  // A chain that already exists counts as success.
  EXPECT_TRUE(CreateFolders(Path("x/y")));
  Write("plain", "");
  // A regular file in the way makes the call fail.
  EXPECT_FALSE(CreateFolders(Path("plain/sub")));
}

}  // namespace
}  // namespace plat::files
