// Directory listing lines as servers write them, and the name patterns of FtpFindFirstFile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/inet/ftp_listing.h"

namespace plat::inet {
namespace {

// Short aliases keep the table rows narrow.
constexpr ListingLine E = ListingLine::Entry;
constexpr ListingLine S = ListingLine::Skip;
constexpr ListingLine X = ListingLine::Invalid;

// name, attributes and size are checked only when result is Entry.
struct LineCase {
  const char* line;
  bool mlsd;
  ListingLine result;
  const char* name;
  uint32_t attributes;
  uint64_t size;
};

TEST(FtpListing, ReadsEntriesFromServerLines) {
  // MLSD fact names and values are matched without regard to case. The name is everything after
  // the "; " that ends the facts, so further spaces stay part of it. cdir, pdir and a line without
  // a space are skipped. In LIST lines, a link's name stops before " -> ", a missing group column
  // is tolerated, DOS lines are read, and "total" and ".." are skipped. Leading zeros do not count
  // against the size limit.
  const LineCase cases[] = {
      {"type=file;size=5000;modify=20261212130000;perm=r; a.bin\r", true, E, "a.bin", 0x80, 5000},
      {"Type=File;Size=7;  two  spaces.txt", true, E, " two  spaces.txt", 0x80, 7},
      {"type=dir;modify=20261212130000; sub", true, E, "sub", 0x10, 0},
      {"type=cdir; .", true, S, "", 0, 0},
      {"type=pdir; ..", true, S, "", 0, 0},
      {"garbage-without-space", true, S, "", 0, 0},
      {"-rw-r--r--   1 root     root         5000 Dec 12 13:00 a.bin", false, E, "a.bin", 0x80, 5000},
      {"-rw-r--r--    1 1001     1001   4294967296 Jan 01  2025 big file.iso", false, E,
       "big file.iso", 0x80, 4294967296ull},
      {"drwxr-xr-x    2 1001     1001         4096 Dec 12 13:00 sub dir", false, E, "sub dir", 0x10, 0},
      {"lrwxrwxrwx    1 0 0 5 Dec 12 13:00 link -> a.bin", false, E, "link", 0x80, 5},
      {"-rw-r--r-- 1 owner 12 Mar 3 2024 nogroup.txt", false, E, "nogroup.txt", 0x80, 12},
      {"12-12-26  01:00PM       <DIR>          Folder", false, E, "Folder", 0x10, 0},
      {"12-12-26  01:00PM                 1234 dos name.txt", false, E, "dos name.txt", 0x80, 1234},
      {"total 12", false, S, "", 0, 0},
      {"drwxr-xr-x 2 0 0 4096 Dec 12 13:00 ..", false, S, "", 0, 0},
      {"", false, S, "", 0, 0},
      // Sizes past 2^64-1 are refused rather than wrapped; the largest one still fits.
      {"-rw-r--r-- 1 u g 18446744073709551615 Dec 12 13:00 max", false, E, "max", 0x80,
       18446744073709551615ull},
      {"-rw-r--r-- 1 u g 18446744073709551616 Dec 12 13:00 wraps", false, X, "", 0, 0},
      {"-rw-r--r-- 1 u g 000000000000000000000012 Dec 12 13:00 zeros", false, E, "zeros", 0x80, 12},
      {"12-12-26  01:00PM   99999999999999999999 dos.bin", false, X, "", 0, 0},
      {"type=file;size=18446744073709551616; big", true, X, "", 0, 0},
      {"type=file;size=18446744073709551615; max", true, E, "max", 0x80, 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FtpFindData entry;
    // Chooses the MLSD or LIST parser according to the case's flag.
    ListingLine got = c.mlsd ? ParseMlsdLine(c.line, &entry) : ParseListLine(c.line, &entry);
    ASSERT_EQ(got, c.result);
    // Only entries carry fields to compare.
    if (got != E) continue;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.attributes, c.attributes);
    EXPECT_EQ(entry.size, c.size);
  }
}

TEST(FtpListing, AWholeListingFailsOnAnInvalidLineOrPastItsCap) {
  std::vector<FtpFindData> entries;
  // Mixes CRLF and bare LF line endings; the "total" line is skipped, leaving two entries.
  EXPECT_TRUE(ParseListing("total 2\r\n-rw-r--r-- 1 u g 5 Dec 12 13:00 a\r\n"
                           "drwxr-xr-x 2 u g 4096 Dec 12 13:00 b\n", false, &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].name, "b");
  // Cleared so each call starts from an empty vector.
  entries.clear();
  // One line with a size past 2^64-1 fails the whole listing, although the first line is valid.
  EXPECT_FALSE(ParseListing("type=file;size=1; a\r\ntype=file;size=99999999999999999999; b\r\n",
                            true, &entries));
  // Each line is 18 + 100 + 2 = 120 bytes, and the loop stops at the first size past
  // kMaxListingBytes, so the text is just over the cap.
  const std::string line = "type=file;size=1; " + std::string(100, 'n') + "\r\n";
  std::string big;
  while (big.size() <= kMaxListingBytes) big += line;
  entries.clear();
  EXPECT_FALSE(ParseListing(big, true, &entries));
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
