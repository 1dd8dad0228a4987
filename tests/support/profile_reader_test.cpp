// ProfileReader over a real INI file: long values, cutting, defaults and the file name.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/text/codepage.h"
#include "support/profile_reader.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum {
namespace {

// Each test starts from a fresh Palum.ini in its own scratch folder, holding values of 2000 bytes,
// 511 bytes and 1000 two-byte characters plus a short server name, with the reader already pointed
// at it.
class ProfileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_.Path("Palum.ini");
    // A 511-byte value with its terminator fills a 512-byte read exactly, the edge between fitting
    // and being cut.
    std::ofstream(path_) << "[FTP]\nlong=" << std::string(2000, 'v') << "\nexact=" << std::string(511, 'e')
                         << "\nkorean=" << Korean1000() << "\nserver=ftp.example.com\n";
    reader_.SetFileName(path_.c_str());
  }
  void TearDown() override {
    // Puts UTF-8 back after tests that switch to 949.
    plat::text::SetSystemCodePage(plat::text::kCodePageUtf8);
  }
  // 1000 Korean characters in 949: a 512-byte read cuts them to 510 bytes, one short of full.
  static std::string Korean1000() {
    std::string s;
    // Each pair of bytes is one character in 949, so the value is 2000 bytes.
    for (int i = 0; i < 1000; ++i) s += "\xB0\xA1";
    return s;
  }
  testing::ScratchDir scratch_{"palum-reader"};
  std::string path_;
  ProfileReader reader_;
};

TEST_F(ProfileReaderTest, ReadStringGrowsUntilTheValueFits) {
  // The whole 2000-byte value comes back, so ReadString must read again with more room while a
  // read comes back full.
  EXPECT_EQ(reader_.ReadString("FTP", "long", ""), std::string(2000, 'v'));
  EXPECT_EQ(reader_.ReadString("FTP", "exact", ""), std::string(511, 'e'));
  EXPECT_EQ(reader_.ReadString("FTP", "server", nullptr), "ftp.example.com");
  // A missing key or a null section gives the default; a null key with a null default gives an
  // empty string.
  EXPECT_EQ(reader_.ReadString("FTP", "missing", "dflt"), "dflt");
  EXPECT_EQ(reader_.ReadString(nullptr, "server", "dflt"), "dflt");
  EXPECT_EQ(reader_.ReadString("FTP", nullptr, nullptr), "");
  plat::text::SetSystemCodePage(plat::text::kCodePageKorean);
  // Under 949 the cut read stops at 510 bytes, yet the full 2000 bytes must still come back.
  EXPECT_EQ(reader_.ReadString("FTP", "korean", ""), Korean1000());
}

// Values whose first read is cut a few bytes short of the read's end, where a character of
// several bytes did not fit.
TEST_F(ProfileReaderTest, ValuesCutInsideALongCharacterAreReadWhole) {
  auto repeat = [](const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  const struct {
    const char* name;
    uint32_t codePage;
    std::string value;
  } cases[] = {
      {"UTF-8 Hangul, cut to 509 bytes", plat::text::kCodePageUtf8, "ab" + repeat("\xED\x95\x9C", 200)},
      {"UTF-8 four-byte characters, cut to 508 bytes", plat::text::kCodePageUtf8,
       repeat("\xF0\x9F\x98\x80", 150)},
      {"949 Hangul after one plain byte", plat::text::kCodePageKorean, "a" + repeat("\xC7\xD1", 300)},
      {"949 Hangul", plat::text::kCodePageKorean, repeat("\xC7\xD1", 300)},
  };
  // The file is rewritten and the code page set before each read. A cut falls one to three bytes
  // short of the 511 usable bytes, e.g. "ab" plus 169 three-byte characters is 509 bytes, so a
  // full read must not be judged by its length reaching the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::text::SetSystemCodePage(c.codePage);
    std::ofstream(path_) << "[FTP]\nvalue=" << c.value << "\n";
    const std::string got = reader_.ReadString("FTP", "value", "");
    // Sizes are compared first for a readable failure; EXPECT_TRUE on the whole value avoids
    // printing it.
    EXPECT_EQ(got.size(), c.value.size());
    EXPECT_TRUE(got == c.value);
  }
}

TEST_F(ProfileReaderTest, ReadCutsToTheBufferAndReportsAtMostItsSize) {
  std::string out(1100, 'G');
  // For a cut value Read returns 1024, the buffer size, not the 1023 characters copied, and leaves
  // out[1024] as 'G'.
  EXPECT_EQ(reader_.Read("FTP", "long", out.data(), 1024, ""), 1024u);
  EXPECT_EQ(std::strlen(out.c_str()), 1023u);
  EXPECT_EQ(out[1024], 'G');
  EXPECT_EQ(reader_.Read("FTP", "server", out.data(), 1024, ""), 15u);
  EXPECT_STREQ(out.c_str(), "ftp.example.com");
  // With a null buffer Read still reports the value's length, 15.
  EXPECT_EQ(reader_.Read("FTP", "server", nullptr, 1024, ""), 15u);
  // A missing key with a null default writes an empty string and returns 0.
  EXPECT_EQ(reader_.Read("FTP", "missing", out.data(), 1024, nullptr), 0u);
  EXPECT_STREQ(out.c_str(), "");
}

TEST_F(ProfileReaderTest, FileNameCanBeReplacedAndEmptied) {
  ProfileReader fresh;
  // A fresh reader has no file name, and setting null keeps it so; after a real name, setting null
  // leaves an empty name rather than none. Reads give the default either way.
  EXPECT_FALSE(fresh.FileName().has_value());
  fresh.SetFileName(nullptr);
  EXPECT_FALSE(fresh.FileName().has_value());
  EXPECT_EQ(fresh.ReadString("FTP", "server", "dflt"), "dflt");
  fresh.SetFileName(path_.c_str());
  EXPECT_EQ(fresh.ReadString("FTP", "server", ""), "ftp.example.com");
  fresh.SetFileName(nullptr);
  EXPECT_EQ(fresh.FileName(), std::string());
  EXPECT_EQ(fresh.ReadString("FTP", "server", "dflt"), "dflt");
}

}  // namespace
}  // namespace palum
