// On-screen texts follow the locale the environment names; every other text stays Korean byte for
// byte whatever the language. The English catalog is complete.
#include "platform/text/translation.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace plat::text {
namespace {

// The messages locale for the scope: the variables a person sets, put back afterwards.
class LanguageScope {
 public:
  LanguageScope(const char* lcAll, const char* lang, const char* language = nullptr) {
    Set("LC_ALL", lcAll);
    Set("LC_MESSAGES", nullptr);
    Set("LANG", lang);
    Set("LANGUAGE", language);
  }
  ~LanguageScope() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

 private:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

bool Installed(const char* locale) {
  locale_t l = newlocale(LC_MESSAGES_MASK, locale, static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("en_US.UTF-8") || !Installed("ko_KR.UTF-8"))
      GTEST_SKIP() << "the en_US.UTF-8 and ko_KR.UTF-8 locales are not installed (scripts/setup)";
  }
};

TEST_F(TranslationTest, TheLocaleChoosesTheLanguageOfWhatShowsOnScreen) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* language;
    const char* stop;  // the progress dialog's stop button
  };
  const Case cases[] = {
      {nullptr, "en_US.UTF-8", nullptr, "Stop"},
      {"en_US.UTF-8", "ko_KR.UTF-8", nullptr, "Stop"},  // LC_ALL wins over LANG
      {nullptr, "ko_KR.UTF-8", nullptr, "전송중지"},
      {nullptr, "C.UTF-8", nullptr, "전송중지"},        // the system's own texts
      {nullptr, nullptr, nullptr, "전송중지"},
      {nullptr, "C.UTF-8", "de:en", "Stop"},            // a list of languages, English after
      {nullptr, "de_DE.UTF-8", nullptr, "전송중지"},    // not installed: the source texts
  };
  for (const Case& c : cases) {
    LanguageScope language(c.lcAll, c.lang, c.language);
    EXPECT_STREQ(ShownUtf8(KoreanText::StopTransfer), c.stop)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(TranslationTest, EnglishCoversEveryOnScreenTextAndNothingElse) {
  LanguageScope english(nullptr, "en_US.UTF-8");
  for (size_t i = 0; i < static_cast<size_t>(KoreanText::Count); ++i) {
    const auto id = static_cast<KoreanText>(i);
    const std::string korean = KoreanUtf8(id), shown = ShownUtf8(id);
    if (IsShownOnScreen(id)) {
      EXPECT_NE(shown, korean) << "no English for " << korean;
    } else {
      EXPECT_EQ(shown, korean) << "an event or report text must not change";
    }
  }
  // A translated format keeps its conversions: the question names the file.
  EXPECT_NE(std::strstr(ShownUtf8(KoreanText::OverwriteQuestion), "%s"), nullptr);
}

}  // namespace

// An installation keeps its catalogs in PREFIX/share/locale, found from a library in PREFIX/lib
// (with or without an architecture folder) or a program in PREFIX/bin.
TEST(CatalogFolder, AnInstalledModuleFindsTheCatalogsOfItsPrefix) {
  const auto prefix = std::filesystem::temp_directory_path() /
                      ("palum-prefix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(prefix / "share/locale/en/LC_MESSAGES");
  std::filesystem::create_directories(prefix / "lib/x86_64-linux-gnu");
  std::filesystem::create_directories(prefix / "bin");
  std::ofstream(prefix / "share/locale/en/LC_MESSAGES/palum.mo") << "catalog";
  const std::string locale = (prefix / "share/locale").string();
  EXPECT_EQ(CatalogFolderBeside((prefix / "lib/x86_64-linux-gnu/libpalum-platform.so").string()), locale);
  EXPECT_EQ(CatalogFolderBeside((prefix / "lib/libpalum-platform.so").string()), locale);
  EXPECT_EQ(CatalogFolderBeside((prefix / "bin/palum-host").string()), locale);
  EXPECT_EQ(CatalogFolderBeside(""), "");
  std::filesystem::remove_all(prefix);
}

}  // namespace plat::text
