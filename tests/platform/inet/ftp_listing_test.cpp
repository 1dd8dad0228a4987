// Directory listing lines as servers write them, and the name patterns of FtpFindFirstFile.
#include <gtest/gtest.h>

#include "platform/inet/ftp_listing.h"

namespace plat::inet {
namespace {

struct LineCase {
  const char* line;
  bool mlsd;
  bool entry;
  const char* name;
  uint32_t attributes;
  uint64_t size;
};

TEST(FtpListing, ReadsEntriesFromServerLines) {
  const LineCase cases[] = {
      {"type=file;size=5000;modify=20261212130000;perm=r; a.bin\r", true, true, "a.bin", 0x80, 5000},
      {"Type=File;Size=7;  two  spaces.txt", true, true, " two  spaces.txt", 0x80, 7},
      {"type=dir;modify=20261212130000; sub", true, true, "sub", 0x10, 0},
      {"type=cdir; .", true, false, "", 0, 0},
      {"type=pdir; ..", true, false, "", 0, 0},
      {"garbage-without-space", true, false, "", 0, 0},
      {"-rw-r--r--   1 root     root         5000 Dec 12 13:00 a.bin", false, true, "a.bin", 0x80, 5000},
      {"-rw-r--r--    1 1001     1001   4294967296 Jan 01  2025 big file.iso", false, true,
       "big file.iso", 0x80, 4294967296ull},
      {"drwxr-xr-x    2 1001     1001         4096 Dec 12 13:00 sub dir", false, true, "sub dir", 0x10, 0},
      {"lrwxrwxrwx    1 0 0 5 Dec 12 13:00 link -> a.bin", false, true, "link", 0x80, 5},
      {"-rw-r--r-- 1 owner 12 Mar 3 2024 nogroup.txt", false, true, "nogroup.txt", 0x80, 12},
      {"12-12-26  01:00PM       <DIR>          Folder", false, true, "Folder", 0x10, 0},
      {"12-12-26  01:00PM                 1234 dos name.txt", false, true, "dos name.txt", 0x80, 1234},
      {"total 12", false, false, "", 0, 0},
      {"drwxr-xr-x 2 0 0 4096 Dec 12 13:00 ..", false, false, "", 0, 0},
      {"", false, false, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FtpFindData entry;
    bool got = c.mlsd ? ParseMlsdLine(c.line, &entry) : ParseListLine(c.line, &entry);
    ASSERT_EQ(got, c.entry);
    if (!got) continue;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.attributes, c.attributes);
    EXPECT_EQ(entry.size, c.size);
  }
}

TEST(FtpListing, MatchesNamePatterns) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noextension", true}, {"*.*", "a.txt", true},   {"", "x", true},
      {"*.txt", "a.txt", true},     {"*.txt", "a.txt.gz", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},         {"a*b*c", "aXbYbZc", true}, {"A.TXT", "a.txt", false},
      {"exact.bin", "exact.bin", true},
      // Names may hold '*' and '?' themselves: in a pattern they are always wildcards.
      {"*", "*x", true},            {"a*", "a*b", true},        {"*", "*", true},
      {"*x", "**x", true},          {"a*b", "a*b", true},       {"a*b", "a*", false},
      {"?", "*", true},             {"??", "*", false},         {"*.txt", "*.txt", true},
      {"*a*", "*b*", false},        {"**", "", true},           {"x*", "*x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

}  // namespace
}  // namespace plat::inet
