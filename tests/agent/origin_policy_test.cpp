// The config file of origins and the decisions drawn from it.
#include "agent/origin_policy.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fixtures/scratch_dir.h"

namespace palum::agent {
namespace {

using palum::testing::ScratchDir;

TEST(AgentConfigTest, ReadsWhatItWritesInCanonicalOrigins) {
  std::string error;
  // The sections have a mixed-case scheme and host and a default port, and one folder is written
  // twice in two spellings. Comments may start with # or ;.
  auto config = AgentConfig::Parse("# comment\n[HTTP://A.example:80]\nallow = always\nsave-folder = //tmp//x/\n"
                                   "save-folder = /tmp/x\n\n; other\n[https://b.example:8443]\nallow = never\n"
                                   "trust-paths = yes\n",
                                   &error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->origins.size(), 2u);
  // The origin is stored lower-cased, with the default port 80 dropped.
  const OriginRules& a = config->origins.at("http://a.example");
  EXPECT_EQ(a.allowed, true);
  // Both save-folder spellings clean to /tmp/x and are kept once.
  EXPECT_EQ(a.saveFolders, std::vector<std::string>{"/tmp/x"});
  // A port that is not the default for the scheme stays.
  const OriginRules& b = config->origins.at("https://b.example:8443");
  EXPECT_EQ(b.allowed, false);
  EXPECT_TRUE(b.trustPaths);
  // Serializing a parsed config and parsing it again must give the same text.
  auto again = AgentConfig::Parse(config->Serialize(), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->Serialize(), config->Serialize());
}

TEST(AgentConfigTest, MalformedLinesAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error names the 1-based line where parsing stopped.
  const Case cases[] = {
      {"allow = always\n", "line 1: a setting before the first [origin]"},
      {"[http://a]\nallow = yes\n", "line 2: allow is always or never"},
      {"[ftp://a]\n", "line 1: not an http or https origin"},
      {"[http://a\n", "line 1: a section must end with ]"},
      {"[http://a]\nsave-folder = relative\n", "line 2: save-folder must be an absolute path without . or .."},
      {"[http://a]\nsave-folder = /a/../b\n", "line 2: save-folder must be an absolute path without . or .."},
      {"[http://a]\nport = 1\n", "line 2: unknown setting port"},
      {"[http://a]\nallow\n", "line 2: expected key = value"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AgentConfig::Parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(OriginPolicyTest, TheOperatorsWordGoesBeforeThePersonsAnswers) {
  ScratchDir dir("palum-agent-policy");
  const std::string file = dir.Path("agent.conf");
  OperatorRules rules;
  // The operator's rules allow op.example and give a.example a folder.
  rules.allow.insert("http://op.example");
  rules.saveFolders["http://a.example"] = {"/srv/op"};
  OriginPolicy policy(rules, file);
  // With no answer yet and no operator rule for a.example, the person must be asked.
  EXPECT_EQ(policy.Decide("http://a.example"), OriginDecision::Ask);
  std::string error;
  // The person's answer is remembered in the file.
  ASSERT_TRUE(policy.RememberAnswer("http://a.example", false, &error)) << error;
  ASSERT_TRUE(policy.RememberAnswer("http://op.example", false, &error)) << error;
  ASSERT_TRUE(policy.RememberSaveFolder("http://a.example", "/home/u/Downloads", &error)) << error;
  EXPECT_EQ(policy.Decide("http://a.example"), OriginDecision::Deny);
  // The operator's allow outweighs the person's remembered refusal.
  EXPECT_EQ(policy.Decide("http://op.example"), OriginDecision::Allow);
  // The operator's folders come first, then the remembered ones.
  EXPECT_EQ(policy.SaveFolders("http://a.example"), (std::vector<std::string>{"/srv/op", "/home/u/Downloads"}));
  // Paths are not trusted unless that is set.
  EXPECT_FALSE(policy.TrustsPaths("http://a.example"));
}

TEST(OriginPolicyTest, AMalformedFileIsNeverOverwritten) {
  ScratchDir dir("palum-agent-policy");
  const std::string file = dir.Write("agent.conf", "[http://a.example]\nallow = perhaps\n");
  // The file fails to parse, so nothing is written over it.
  OriginPolicy policy({}, file);
  std::string error;
  EXPECT_FALSE(policy.RememberAnswer("http://b.example", true, &error));
  // The error names the file as well as the line.
  EXPECT_EQ(error, file + ": line 2: allow is always or never");
  EXPECT_EQ(ScratchDir::Slurp(file), "[http://a.example]\nallow = perhaps\n");
  // An unreadable file gives no decision, so a.example is asked about.
  EXPECT_EQ(policy.Decide("http://a.example"), OriginDecision::Ask);
}

TEST(OriginPolicyTest, WritersAtOnceLoseNoAnswer) {
  ScratchDir dir("palum-agent-policy");
  OriginPolicy policy({}, dir.Path("agent.conf"));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // Eight writers each add five folders at the same time.
    writers.emplace_back([&, i] {
      std::string error;
      for (int k = 0; k < 5; ++k)
        policy.RememberSaveFolder("http://a.example", "/f" + std::to_string(i) + "-" + std::to_string(k), &error);
    });
  }
  for (auto& writer : writers) writer.join();
  // All 40 folders must survive, so no writer may overwrite what another has just saved.
  EXPECT_EQ(policy.SaveFolders("http://a.example").size(), 40u);
}

TEST(SaveFolderTest, APageSelectsAnAllowedFolderByItsNameOrPath) {
  const std::vector<std::string> allowed{"/srv/in", "/home/u/Downloads"};
  // A bare name matches the last component of an allowed folder.
  EXPECT_EQ(SelectSaveFolder(allowed, "Downloads"), "/home/u/Downloads");
  // A trailing slash still selects the folder itself.
  EXPECT_EQ(SelectSaveFolder(allowed, "/srv/in/"), "/srv/in");
  // A path that climbs out with .. selects nothing.
  EXPECT_EQ(SelectSaveFolder(allowed, "/srv/in/../../etc"), std::nullopt);
  EXPECT_EQ(SelectSaveFolder(allowed, "/tmp"), std::nullopt);
  EXPECT_EQ(SelectSaveFolder(allowed, ""), std::nullopt);
  // Names are matched exactly, including letter case.
  EXPECT_EQ(SelectSaveFolder(allowed, "download"), std::nullopt);
  EXPECT_EQ(FolderName("/home/u/Downloads/"), "Downloads");
  // The root keeps "/" as its name.
  EXPECT_EQ(FolderName("/"), "/");
  EXPECT_EQ(CleanFolder("/a//b/"), "/a/b");
  // CleanFolder refuses a relative path and any . component.
  EXPECT_EQ(CleanFolder("a/b"), std::nullopt);
  EXPECT_EQ(CleanFolder("/a/./b"), std::nullopt);
}

}  // namespace
}  // namespace palum::agent
