// Identifier text forms, comparison and generation.
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace plat::com {
namespace {

TEST(Guid, ParsesEitherCaseAndFormatsUpperCaseWithBraces) {
  constexpr const char* canonical = "{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}";
  // Braces are optional and hex digits may be in either case; all three forms format to the same
  // upper-case text.
  for (const char* text : {"{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}", "{5e2a7c14-93b1-4f6d-8a02-c7d41e9b3f60}",
                           "5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60"}) {
    auto g = ParseGuid(std::string_view(text));
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(FormatGuid(*g), canonical);
    EXPECT_EQ(g->data1, 0x5E2A7C14u);
    EXPECT_EQ(g->data2, 0x93B1);
    EXPECT_EQ(g->data3, 0x4F6D);
    EXPECT_EQ(g->data4[0], 0x8A);
    EXPECT_EQ(g->data4[7], 0x60);
  }
  EXPECT_EQ(ParseGuid(u"{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}"), GuidLiteral(canonical));
  EXPECT_EQ(FormatGuidW(GuidLiteral(canonical)), u"{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}");
}

TEST(Guid, RejectsMalformedText) {
  // The cases are: empty, empty braces, a short and a long last group, a brace on one side only, a
  // wrong separator, a non-hex digit, and round brackets.
  for (const char* text : {"", "{}", "{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F6}", "{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F600}",
                           "{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60", "5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}",
                           "{5E2A7C14+93B1-4F6D-8A02-C7D41E9B3F60}", "{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3G60}",
                           "(5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60)"}) {
    EXPECT_FALSE(ParseGuid(std::string_view(text))) << text;
  }
  // A non-ASCII character in wide text is refused.
  EXPECT_FALSE(ParseGuid(u"{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F6\u00E9}"));
}

TEST(Guid, FreshValuesAreRandomVersionFourAndHashable) {
  std::unordered_set<GUID> seen;
  for (int i = 0; i < 200; ++i) {
    GUID g = NewGuid();
    // The top 4 bits of data3 carry version 4, and the top 2 bits of data4[0] are 10, the variant
    // layout for random values.
    EXPECT_EQ(g.data3 >> 12, 4);
    EXPECT_EQ(g.data4[0] & 0xC0, 0x80);
    // insert's second is false for a repeat, so all 200 values must differ; GUID has a std::hash.
    EXPECT_TRUE(seen.insert(g).second);
    // Formatting and then parsing gives the value back.
    EXPECT_EQ(ParseGuid(FormatGuid(g)), g);
  }
  EXPECT_NE(NewGuid(), GUID_NULL);
}

}  // namespace
}  // namespace plat::com
