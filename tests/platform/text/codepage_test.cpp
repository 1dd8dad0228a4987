// Code page conversions, the character walk and the Korean texts, under both system code pages.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "tests/fixtures/code_page_scope.h"

namespace plat::text {
namespace {

// "가" in UTF-16, UTF-8 and 949.
const std::u16string kGaWide = u"\uAC00";
const std::string kGaUtf8 = "\xEA\xB0\x80";
const std::string kGa949 = "\xB0\xA1";

using SystemCodePageScope = palum::testing::CodePageScope;

// Each code page must carry the Korean text, with its space, format conversion and ASCII, to bytes
// and back unchanged. The fixed "가" checks then pin the exact 949 and UTF-8 bytes, so a conversion
// that is merely self-consistent cannot pass.
TEST(CodePage, KoreanRoundTripsThroughEitherCodePage) {
  const std::u16string korean = u"파일 열기를 실패했습니다.(%d) 가a";
  for (uint32_t cp : {kCodePageKorean, kCodePageUtf8}) {
    SCOPED_TRACE(cp);
    std::string narrow = FromUtf16(korean, cp);
    EXPECT_EQ(ToUtf16(narrow, cp), korean);
    EXPECT_EQ(FromUtf8(ToUtf8(narrow, cp), cp), narrow);
  }
  EXPECT_EQ(FromUtf16(kGaWide, kCodePageKorean), kGa949);
  EXPECT_EQ(ToUtf8(kGa949, kCodePageKorean), kGaUtf8);
  EXPECT_EQ(FromUtf8(kGaUtf8, kCodePageKorean), kGa949);
}

TEST(CodePage, CharactersOutsideTheTargetBecomeQuestionMarks) {
  // Thai has no place in 949; a lone surrogate and a stray 949 lead byte are not characters.
  EXPECT_EQ(FromUtf16(u"a\u0E01b", kCodePageKorean), "a?b");
  // A high surrogate with no low surrogate after it is not a character, so it becomes one question
  // mark even under UTF-8.
  EXPECT_EQ(FromUtf16(std::u16string(u"x") + char16_t(0xD800) + u"y", kCodePageUtf8), "x?y");
  EXPECT_EQ(ToUtf16("\xB0", kCodePageKorean), u"?");
  // The literal is split after the escape because "\xFFb" would read b as one more hexadecimal
  // digit of the same escape.
  EXPECT_EQ(ToUtf16("a\xFF" "b", kCodePageKorean), u"a?b");
  EXPECT_EQ(ToUtf16("a\xC3(b", kCodePageUtf8), u"a?(b");
  // Supplementary characters survive as surrogate pairs.
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80", kCodePageUtf8), u"\U0001F600");
}

TEST(CodePage, CharLengthWalksCharactersAndStaysInsideTheText) {
  struct Case {
    std::string text;
    uint32_t cp;
    std::vector<size_t> lengths;
  };
  // In the broken cases each bad byte counts as 1, so a lone lead byte at the end never claims 2
  // and steps past the text.
  const Case cases[] = {
      {kGa949 + "a", kCodePageKorean, {2, 1}},
      {kGaUtf8 + "a", kCodePageUtf8, {3, 1}},
      {"\xF0\x9F\x98\x80\xC3\xA9", kCodePageUtf8, {4, 2}},
      {"\xB0", kCodePageKorean, {1}},              // lead byte at the end
      {"a\xEA\xB0", kCodePageUtf8, {1, 1, 1}},     // cut sequence
      {"\x80\xC0\x80", kCodePageUtf8, {1, 1, 1}},  // stray and overlong bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<size_t> walked;
    // The walk adds each returned length to pos, so a length of 0 would loop forever and one past
    // the end would end the loop early with the wrong list.
    for (size_t pos = 0; pos < c.text.size(); pos += walked.back()) walked.push_back(CharLength(c.text, pos, c.cp));
    EXPECT_EQ(walked, c.lengths);
  }
  // Even at the end of an empty text the length is 1, never 0.
  EXPECT_EQ(CharLength("", 0, kCodePageUtf8), 1u);
}

// Each scope sets the system code page for its block only, and the overloads without a code page
// read it: 949 gives the two-byte form, UTF-8 the three-byte one.
TEST(CodePage, SystemCodePageDrivesTheDefaults) {
  {
    SystemCodePageScope scope(kCodePageKorean);
    EXPECT_EQ(SystemCodePage(), kCodePageKorean);
    EXPECT_EQ(FromUtf16(kGaWide), kGa949);
    EXPECT_EQ(CharLength(kGa949, 0), 2u);
  }
  {
    SystemCodePageScope scope(kCodePageUtf8);
    EXPECT_EQ(FromUtf16(kGaWide), kGaUtf8);
    EXPECT_EQ(CharLength(kGaUtf8, 0), 3u);
  }
}

TEST(CodePage, NamesOfTheSetting) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"949", kCodePageKorean}, {"65001", kCodePageUtf8}, {"UTF-8", kCodePageUtf8}, {"utf8", kCodePageUtf8},
      {"CP949", kCodePageKorean}, {"EUC-KR", kCodePageKorean}, {"klingon", 0u}, {"12345", 0u}, {"", 0u},
  };
  // Both the number and the usual aliases name a code page. An unknown name, an unlisted number or
  // the empty name all give 0.
  for (const auto& [name, cp] : cases) EXPECT_EQ(CodePageFromName(name), cp) << name;
}

TEST(KoreanTexts, ComeInTheSystemCodePageAndStayPut) {
  EXPECT_STREQ(KoreanUtf8(KoreanText::FileOpenFailed), "파일 열기를 실패했습니다.(%d)");
  EXPECT_STREQ(KoreanUtf8(KoreanText::TypeLibraryName), "Palum 1.0 형식 라이브러리");
  SystemCodePageScope scope(kCodePageKorean);
  const char* first = Korean(KoreanText::FileListFetchFailed);
  EXPECT_EQ(ToUtf16(first, kCodePageKorean), u"파일리스트 가져오기 실패");
  // The same pointer must come back, so Korean keeps one converted copy per text rather than
  // building a new string on each call.
  EXPECT_EQ(Korean(KoreanText::FileListFetchFailed), first);
  // Every id below Count is checked, so a text added to the enumeration is covered with no change
  // here.
  for (int i = 0; i < static_cast<int>(KoreanText::Count); ++i) {
    auto id = static_cast<KoreanText>(i);
    SCOPED_TRACE(KoreanUtf8(id));
    EXPECT_EQ(ToUtf8(Korean(id), kCodePageKorean), KoreanUtf8(id));
  }
}

}  // namespace
}  // namespace plat::text

namespace plat::text {
namespace {

TEST(KoreanTexts, FirstUseFromSeveralThreadsConvertsOnce) {
  // 932 is used by no other test, so the threads race on its first conversion.
  std::vector<const char*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Korean(KoreanText::StopTransfer, 932); });
  }
  for (auto& t : threads) t.join();
  // Equal pointers from all four threads show that one converted copy was made and shared.
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace plat::text
