// INI reading: lookup rules, trimming, defaults and cutting to the caller's buffer.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/profile/profile.h"
#include "platform/text/codepage.h"
#include "tests/fixtures/scratch_dir.h"

namespace plat::profile {
namespace {

// Each test gets a new INI file in a scratch directory and reads it through ReadProfileString.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_.Path("settings.ini");
    // Binary mode keeps the BOM and the CRLF endings exactly as written.
    std::ofstream(path_, std::ios::binary)
        << "\xEF\xBB\xBF; settings\r\n"
           "top=outside\r\n"
           "[FTP]\r\n"
           "  Server = ftp.example.com  \r\n"
           "user=\"quoted value\"\r\n"
           "empty=\r\n"
           "noequals\r\n"
           ";pass=commented\r\n"
           "[ other ]\r\n"
           "server=second\r\n"
           "[ftp]\r\n"
           "server=later duplicate\r\n"
           "pass=p=w\r\n"
           "korean=\xB0\xA1\xB0\xA1\r\n";
  }
  void TearDown() override {
    // The code page is reset after every test, since the cutting test switches it to Korean.
    text::SetSystemCodePage(text::kCodePageUtf8);
  }
  std::string Read(const char* section, const char* key, const char* def = "dflt", uint32_t size = 64) {
    // The buffer is one byte longer than size and filled with '#', so strlen finds the terminator
    // the call wrote, and the check below shows that the returned count excludes it.
    std::string out(size + 1, '#');
    uint32_t n = ReadProfileString(section, key, def, out.data(), size, path_.c_str());
    EXPECT_EQ(n, strlen(out.c_str()));
    return out.substr(0, n);
  }
  palum::testing::ScratchDir scratch_{"palum-profile"};
  std::string path_;
};

TEST_F(ProfileTest, LooksUpSectionAndKeyWithoutCase) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"FTP", "server"}, "ftp.example.com"},  // trimmed, first match of a repeated section
      {{"ftp", "SERVER"}, "ftp.example.com"},
      {{"other", "server"}, "second"},         // blanks inside the brackets
      {{"FTP", "user"}, "quoted value"},
      {{"FTP", "empty"}, ""},
      {{"FTP", "pass"}, "p=w"},                // only the first '=' splits
      {{"FTP", "noequals"}, "dflt"},
      {{"FTP", ";pass"}, "dflt"},
      {{"FTP", "top"}, "dflt"},                // keys before any section belong to none
      {{"missing", "server"}, "dflt"},
  };
  for (const auto& [where, expected] : cases) {
    EXPECT_EQ(Read(where.first, where.second), expected) << where.first << "/" << where.second;
  }
}

TEST_F(ProfileTest, DefaultsWhenTheFileOrNamesAreMissing) {
  char out[16] = "junk";
  // The default is trimmed too: "def  " gives "def" and a count of 3.
  EXPECT_EQ(ReadProfileString("FTP", "server", "def  ", out, sizeof out, scratch_.Path("none.ini").c_str()), 3u);
  EXPECT_STREQ(out, "def");
  // A null default and a null path give an empty string and 0.
  EXPECT_EQ(ReadProfileString("FTP", "server", nullptr, out, sizeof out, nullptr), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ReadProfileString(nullptr, "server", "d", out, sizeof out, path_.c_str()), 1u);
  // A size of 0 writes nothing, so out still holds "d" from the call before.
  EXPECT_EQ(ReadProfileString("FTP", "server", "d", out, 0, path_.c_str()), 0u);
  EXPECT_STREQ(out, "d");
}

TEST_F(ProfileTest, CutsToTheBufferWithoutSplittingACharacter) {
  // A size of 4 leaves room for 3 characters and the terminator.
  EXPECT_EQ(Read("FTP", "server", "", 4), "ftp");
  EXPECT_EQ(Read("FTP", "server", "", 1), "");
  text::SetSystemCodePage(text::kCodePageKorean);
  // Under the Korean code page each "\xB0\xA1" pair is one character; a size of 4 fits only 3
  // bytes, so the second pair is dropped whole rather than split.
  EXPECT_EQ(Read("FTP", "korean", "", 5), "\xB0\xA1\xB0\xA1");
  EXPECT_EQ(Read("FTP", "korean", "", 4), "\xB0\xA1");
}

}  // namespace
}  // namespace plat::profile
