// Text utilities: replacement bounded by its buffer, counting, grouped numbers, conversions.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstring>

#include "platform/text/codepage.h"
#include "support/string_utils.h"

namespace palum {
namespace {

// Each case goes through both overloads, the bounded char-buffer one and the std::string one, and
// both must reach the same text. Matching is case-sensitive and does not overlap: in "aaa" the
// first "aa" becomes "b" and the scan resumes after it, leaving "ba". Inserted text is not scanned
// again, so "abab" with "b" to "bb" stops at "abbabb". An empty pattern leaves the text unchanged.
TEST(ReplaceAll, ReplacesLeftToRight) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"{MYDOCUMENTS}/x", "{MYDOCUMENTS}", "/home/u/Documents", "/home/u/Documents/x"},
      {"{MYDOCUMENTS}/x", "{MYDOCUMENTS}", "", "/x"},
      {"{mydocuments}/x", "{MYDOCUMENTS}", "/d", "{mydocuments}/x"},
      {"aaa", "aa", "b", "ba"},
      {"aaaa", "aa", "xyz", "xyzxyz"},
      {"abab", "b", "bb", "abbabb"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 64 bytes hold every expected result, so the bounded call never has to cut and must return
    // true.
    char buffer[64];
    std::strcpy(buffer, c.text);
    EXPECT_TRUE(ReplaceAll(buffer, sizeof buffer, c.pattern, c.replacement));
    EXPECT_STREQ(buffer, c.expected);
    std::string s = c.text;
    ReplaceAll(s, c.pattern, c.replacement);
    EXPECT_EQ(s, c.expected);
  }
}

// The buffer is 12 bytes but ReplaceAll is told 8. "{D}/x" would grow to 12 characters, so only 7
// characters and the terminator fit, giving "/home/u", and the call returns false. Bytes 8 to 11
// must still hold the fill, which shows nothing is written past the stated size.
TEST(ReplaceAll, CutsAGrownTextToItsBuffer) {
  char buffer[12] = "{D}/x";
  // Byte 5 is the terminator of "{D}/x". The fill covers bytes 6 to 11: bytes 6 and 7 may be
  // overwritten, and bytes 8 to 11 are checked afterwards.
  std::memset(buffer + 6, 'G', 6);
  EXPECT_FALSE(ReplaceAll(buffer, 8, "{D}", "/home/user"));
  EXPECT_STREQ(buffer, "/home/u");
  EXPECT_EQ(std::string(buffer + 8, 4), "GGGG");
  // In 949 the cut never leaves half a character behind.
  plat::text::SetSystemCodePage(plat::text::kCodePageKorean);
  char korean[5] = "$";
  // The replacement is 'a' plus two two-byte characters, 5 bytes in all, while only 4 fit before
  // the terminator. A cut after 4 bytes would split the second character, so the text stops at 3
  // bytes.
  EXPECT_FALSE(ReplaceAll(korean, sizeof korean, "$", "a\xB0\xA1\xB0\xA1"));
  EXPECT_STREQ(korean, "a\xB0\xA1");
  // The code page is global state, so it goes back to UTF-8 before the checks that follow.
  plat::text::SetSystemCodePage(plat::text::kCodePageUtf8);
  // A text without its terminator inside the buffer ends at the buffer's last byte.
  char unterminated[4] = {'a', 'a', 'a', 'a'};
  // Without a terminator the text is the first three bytes, "aaa". "bbb" fits in the same space,
  // so nothing is cut and the call returns true.
  EXPECT_TRUE(ReplaceAll(unterminated, sizeof unterminated, "a", "b"));
  EXPECT_STREQ(unterminated, "bbb");
}

// Unlike ReplaceAll, counting lets matches overlap: "aa" is found at offsets 0 and 1 of "aaa",
// giving 2. An empty pattern counts 0.
TEST(CountOccurrences, CountsOverlappingHits) {
  EXPECT_EQ(CountOccurrences("aaa", "aa"), 2u);
  EXPECT_EQ(CountOccurrences("abcabc", "bc"), 2u);
  EXPECT_EQ(CountOccurrences("abc", "x"), 0u);
  EXPECT_EQ(CountOccurrences("abc", ""), 0u);
}

// Digits are grouped in threes with commas, and a negative value is put in parentheses instead of
// taking a minus sign. INT64_MIN must show its full magnitude, which cannot be held as a positive
// int64.
TEST(FormatGrouped, GroupsByThreeAndBracketsNegatives) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},          {5, "5"},           {999, "999"},     {1000, "1,000"},
      {1234567, "1,234,567"}, {-5, "(5)"},   {-1234, "(1,234)"},
      {INT32_MAX, "2,147,483,647"}, {INT32_MIN, "(2,147,483,648)"},
      {3000000000u, "3,000,000,000"}, {UINT32_MAX, "4,294,967,295"},  // file sizes, unsigned
      {INT64_MIN, "(9,223,372,036,854,775,808)"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatGrouped(value), text) << value;
  // Byte counts past 2^63 stay positive.
  EXPECT_EQ(FormatGrouped(uint64_t{5} << 30), "5,368,709,120");
  // UINT64_MAX would be -1 if read as signed; it must come out as twenty unbracketed digits.
  EXPECT_EQ(FormatGrouped(UINT64_MAX), "18,446,744,073,709,551,615");
}

// The expected text is sysname, one space and release, as uname reports them. The string overload
// replaces whatever the string held before. The buffer overload with 4 bytes keeps the first 3
// characters plus the terminator and still returns true.
TEST(OsVersionName, SystemNameAndRelease) {
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  std::string name = "previous";
  EXPECT_TRUE(OsVersionName(name));
  EXPECT_EQ(name, std::string(names.sysname) + " " + names.release);
  char cut[4];
  EXPECT_TRUE(OsVersionName(cut, sizeof cut));
  EXPECT_EQ(std::string(cut), name.substr(0, 3));
}

TEST(Conversions, CutToTheirBuffersWithTheTerminator) {
  plat::text::SetSystemCodePage(plat::text::kCodePageKorean);
  char narrow[6];
  // The 'X' fill makes any byte the conversion leaves alone visible.
  std::memset(narrow, 'X', sizeof narrow);
  ToNarrow(u"가나다", narrow, sizeof narrow);  // 6 bytes in 949: only two characters fit
  EXPECT_STREQ(narrow, "\xB0\xA1\xB3\xAA");
  // The text ends after 4 bytes, and the buffer's last byte must be zero as well.
  EXPECT_EQ(narrow[5], '\0');
  // A null source yields an empty string rather than leaving the earlier contents.
  ToNarrow(nullptr, narrow, sizeof narrow);
  EXPECT_STREQ(narrow, "");

  char16_t wide[3];
  // Three char16_t units hold two characters and the terminator: the two-byte character and 'a'
  // fit, and 'b' is dropped.
  ToWide("\xB0\xA1" "ab", wide, 3);
  EXPECT_EQ(std::u16string(wide), u"가a");
  // The std::string overloads convert in both directions with the same code page.
  EXPECT_EQ(ToWide(std::string_view("\xB0\xA1")), u"가");
  EXPECT_EQ(ToNarrow(u"가"), "\xB0\xA1");
  plat::text::SetSystemCodePage(plat::text::kCodePageUtf8);
  char16_t pair[3];
  // After 'a' only one unit is left before the terminator, so the two-unit pair is dropped whole
  // rather than split.
  ToWide("a\xF0\x9F\x98\x80", pair, 3);  // the surrogate pair does not fit
  EXPECT_EQ(std::u16string(pair), u"a");
  // Under UTF-8 the same character takes three bytes, so ToNarrow follows the current system code
  // page.
  EXPECT_EQ(ToNarrow(u"가"), "\xEA\xB0\x80");
}

}  // namespace
}  // namespace palum
