// What a page sends, judged by its shape before anything is done with it.
#include "agent/page_message.h"

#include <gtest/gtest.h>

namespace palum::agent {
namespace {

TEST(PageMessageTest, OnlyObjectsOfBoundedNestingPass) {
  // With the outer object as one level, these kMaxNesting - 1 bracket pairs reach exactly
  // kMaxNesting.
  const std::string deepest = std::string(kMaxNesting - 1, '[') + std::string(kMaxNesting - 1, ']');
  EXPECT_TRUE(ParsePageMessage("{\"a\":" + deepest + "}"));
  // One more pair inserted in the middle goes a level too deep.
  EXPECT_FALSE(ParsePageMessage("{\"a\":" + deepest.substr(0, kMaxNesting - 1) + "[" + "]" +
                                deepest.substr(kMaxNesting - 1) + "}"));
  // Brackets inside texts are no nesting, escaped quotes included.
  EXPECT_TRUE(ParsePageMessage("{\"a\":\"\\\"[[[[[[[[[[[[[[[[[[[[[[[[\"}"));
  // Only objects pass: not arrays, texts, unfinished input, invalid UTF-8 or a run of 100000
  // brackets.
  EXPECT_FALSE(ParsePageMessage("[1]"));
  EXPECT_FALSE(ParsePageMessage("\"text\""));
  EXPECT_FALSE(ParsePageMessage("{\"a\":"));
  EXPECT_FALSE(ParsePageMessage("{\"a\":\"\xC3\x28\"}"));
  EXPECT_FALSE(ParsePageMessage(std::string(100000, '[')));
}

TEST(PageMessageTest, APieceOfADroppedFileCarriesItsTokenAndOffset) {
  // A 13-byte head followed by the payload "bytes".
  const std::string message = std::string("\x01\x00\x00\x01\x02\x00\x00\x00\x01\x00\x00\x00\x05", 13) + "bytes";
  const auto piece = ParseDataPiece(message);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->token, 0x102u);
  EXPECT_EQ(piece->offset, 0x100000005ull);
  EXPECT_EQ(piece->bytes, "bytes");
  // Twelve bytes are too short for the head.
  EXPECT_FALSE(ParseDataPiece(message.substr(0, 12)));
  // Changing the first byte makes the message something other than a data piece.
  EXPECT_FALSE(ParseDataPiece("\x02" + message.substr(1)));
}

}  // namespace
}  // namespace palum::agent
