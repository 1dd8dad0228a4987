// URL analysis, the encoders in both code pages, the parameter map's order and the statistics'
// refusals when no context is active.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "httpclient/client_map.h"
#include "httpclient/encoder.h"
#include "httpclient/exception.h"
#include "httpclient/post_stat.h"
#include "httpclient/url_analyzer.h"
#include "platform/text/codepage.h"
#include "tests/fixtures/code_page_scope.h"

using namespace Dovik;

namespace {

using palum::testing::CodePageScope;

TEST(UrlAnalyzer, SplitsIntoParts) {
  using P = CHttpUrlAnalyzerT::Part;
  const struct {
    const char* url;
    P scheme, host, port, path, query, fragment;
  } cases[] = {
      {"ftp://host:8080/dir/f.php?a=1#x", {0, 3}, {6, 4}, {11, 4}, {15, 10}, {25, 4}, {29, 2}},
      {"host/x", {0, 0}, {0, 4}, {4, 0}, {4, 2}, {6, 0}, {6, 0}},
      {"ftp://host?q", {0, 3}, {6, 4}, {10, 0}, {10, 0}, {10, 2}, {12, 0}},
      {"http://", {0, 4}, {7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}},
      {"http:///p", {0, 4}, {7, 0}, {7, 0}, {7, 2}, {9, 0}, {9, 0}},
      {"https://h:1:2#f?x", {0, 5}, {8, 1}, {10, 3}, {13, 0}, {13, 0}, {13, 4}},
      {"", {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CHttpUrlAnalyzerT a;
    a.Analyze(c.url, 0);
    const std::pair<P, P> got[] = {{a.Scheme(), c.scheme}, {a.Host(), c.host},
                                   {a.Port(), c.port},     {a.Path(), c.path},
                                   {a.Query(), c.query},   {a.Fragment(), c.fragment}};
    for (const auto& [have, want] : got) {
      EXPECT_EQ(have.offset, want.offset);
      EXPECT_EQ(have.length, want.length);
    }
  }
  CHttpUrlAnalyzerT a;
  // A null URL yields empty parts ending at 0.
  a.Analyze(nullptr, 0);
  EXPECT_EQ(a.Fragment().offset + a.Fragment().length, 0u);
  // A code page of 65001 is refused with an exception, while 0 is accepted above.
  EXPECT_THROW(a.Analyze("http://h/", 65001), httpclientexceptionA);
}

TEST(UrlAnalyzer, DoubleByteCharactersAreNotSplit) {
  CodePageScope cp(949);
  // A lead byte takes the next byte with it, even a ":" or "?".
  const std::string url = "http://h\x81:x/\xB0\xA1\x81?#f";
  CHttpUrlAnalyzerT a;
  a.Analyze(url.c_str(), 0);
  // The lead byte 0x81 takes the ':', so the host is "h\x81:x" with no port. In the path 0x81
  // takes the '?', so no query starts and the fragment begins at 16.
  EXPECT_EQ(a.Host().length, 4u);
  EXPECT_EQ(a.Port().length, 0u);
  EXPECT_EQ(a.Path().offset, 11u);
  EXPECT_EQ(a.Path().length, 5u);
  EXPECT_EQ(a.Query().length, 0u);
  EXPECT_EQ(a.Fragment().offset, 16u);
}

// UrlEncodeLenA must give exactly what UrlEncodeA writes. The buffer is prefilled with '#' one
// byte past that length, so comparing c_str checks both the content and a terminator at index n.
// The rows show that letters pass, a space becomes '+', and '-', '_', '.' and '~' are escaped.
TEST(Encoder, PlainAndUtf8Encodings) {
  const struct {
    uint32_t codePage;
    std::string text;
    bool useUtf8;
    std::string encoded;
  } cases[] = {
      {65001, "a b-c", false, "a+b%2Dc"},
      {65001, "_.~/?=&", false, "%5F%2E%7E%2F%3F%3D%26"},
      {65001, "\xEA\xB0\x80", true, "%EA%B0%80"},
      {65001, "\xEA\xB0\x80", false, "%EA%B0%80"},
      {949, "\xB0\xA1", true, "%EA%B0%80"},   // one character, three UTF-8 bytes
      {949, "\xB0\xA1", false, "%B0%A1"},     // its two code-page bytes
      {949, "x\xB0", true, "x%3F"},           // a lead byte at the end stands alone
      {949, "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    CodePageScope cp(c.codePage);
    const uint32_t n = CHttpEncoderA::UrlEncodeLenA(c.text.c_str(), c.useUtf8, 0);
    EXPECT_EQ(n, c.encoded.size());
    std::string out(n + 1, '#');
    CHttpEncoderA::UrlEncodeA(out.data(), c.text.c_str(), c.useUtf8, 0);
    EXPECT_EQ(out.c_str(), c.encoded);
  }
  // "a b-c" gives a, +, b, %2D, c: 1 + 1 + 1 + 3 + 1 = 7.
  EXPECT_EQ(CHttpEncoderA::_UrlEncodeLen("a b-c"), 7u);
  // A null text encodes to length 0.
  EXPECT_EQ(CHttpEncoderA::UrlEncodeLenA(nullptr, true, 0), 0u);
}

TEST(Encoder, Utf8OfCodePageTexts) {
  CodePageScope cp(949);
  const std::string text = "a\xB0\xA1 \xC7\xD1";  // "a가 한"
  const std::string utf8 = "a\xEA\xB0\x80 \xED\x95\x9C";
  // The length counts UTF-8 bytes: 3 for each double-byte character, and 1 each for 'a' and the
  // space.
  EXPECT_EQ(CHttpEncoderA::Utf8EncodeLen(text.c_str(), 0), utf8.size());
  std::string out(utf8.size() + 1, '#');
  CHttpEncoderA::Utf8Encode(out.data(), text.c_str(), 0);
  EXPECT_EQ(out.c_str(), utf8);
  char one[8];
  // The result reads as the UTF-8 bytes of the one character given.
  EXPECT_STREQ(CHttpEncoderA::_AnsiCharToUtf8Char(one, "\xB0\xA1", 0), "\xEA\xB0\x80");
}

// Names are compared with case folded, and '_' sorts before letters. Names that fold alike keep
// arrival order, so "A" comes before the later "a".
TEST(ClientMap, OrderIsByFoldedNameThenByArrival) {
  CHttpClientMapT map;
  map.Add("b", "2");
  map.Add("A", "1");
  map.Add("_x", nullptr, 4);
  map.Add("a", "3");
  std::string order;
  for (const auto& e : map) order += e.name + ",";
  EXPECT_EQ(order, "_x,A,a,b,");
  EXPECT_STREQ(map.Get("_x"), "");  // an absent value reads as empty
  uint32_t flags = 0;
  // The index counts among names that fold alike, so Get("A", 1) finds the later "a" with "3", and
  // index 2 is past both.
  EXPECT_STREQ(map.Get("A", 1, &flags), "3");
  EXPECT_EQ(map.Get("a", 2), nullptr);
  EXPECT_EQ(map.Count("a"), 2u);
  // Removing by folded name drops both "A" and "a", leaving "_x" and "b".
  map.RemoveAll("A");
  EXPECT_EQ(map.Count(), 2u);
  auto owned = std::make_unique<char[]>(2);
  owned[0] = 'c';
  map.AddPointerDirectly(std::move(owned), nullptr);
  // The directly added name lands after "_x" and "b" at index 2.
  EXPECT_EQ(map.At(2).name, "c");
}

// A default-constructed stat is inactive, and every accessor, including the two test hooks, must
// throw.
TEST(PostStat, EveryAccessorRefusesInactiveStatistics) {
  const CHttpPostStatT stat;
  CHttpPostStatT mutableStat;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"ActualTotalByte", [&] { stat.ActualTotalByte(); }},
      {"TotalByte", [&] { stat.TotalByte(); }},
      {"PostedByte", [&] { stat.PostedByte(); }},
      {"TotalCount", [&] { stat.TotalCount(); }},
      {"PostedCount", [&] { stat.PostedCount(); }},
      {"FileCount", [&] { stat.FileCount(); }},
      {"PostedFileCount", [&] { stat.PostedFileCount(); }},
      {"CurrFile", [&] { stat.CurrFile(); }},
      {"CurrParamTotalByte", [&] { stat.CurrParamTotalByte(); }},
      {"CurrParamPostedByte", [&] { stat.CurrParamPostedByte(); }},
      {"CurrParamRemainByte", [&] { stat.CurrParamRemainByte(); }},
      {"CurrParamIsFile", [&] { stat.CurrParamIsFile(); }},
      {"CurrParamIsComplete", [&] { stat.CurrParamIsComplete(); }},
      {"ActualTotalByte", [&] { stat.IsActualComplete(); }},
      {"_TestStartNewEntry", [&] { mutableStat.StartNewEntry("n", 1, false, nullptr); }},
      {"_TestAddActualPostedBytes", [&] { mutableStat._TestAddPostedBytes(1); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const httpclientexceptionA& e) {
      // Each refusal carries code 0 and a message of "CHttpPostStatT::", the listed name, and ":
      // The post context is not active."
      EXPECT_EQ(e.ErrorCode, 0);
      EXPECT_EQ(std::string(e.ErrorMessage()),
                std::string("CHttpPostStatT::") + name + ": The post context is not active.");
    }
  }
}

}  // namespace
