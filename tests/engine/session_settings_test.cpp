// The session fetch against a real palum-server: which values it stores, what leaves them alone,
// that the encrypted reply is read whole and cut only at its buffers, and that its settings file
// never outlives a fetch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/session_settings.h"
#include "engine/shared_settings.h"
#include "support/rc4_crypt.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/site_server.h"

namespace palum {
namespace {

struct Account {
  std::string server, user, password;
  bool passive;
};

Account Shared() {
  return {g_settings.server.Get(), g_settings.user.Get(), g_settings.password.Get(),
          g_settings.passive.load()};
}
Account Running(const JobSettings& s) { return {s.server, s.user, s.password, s.passive}; }

void ExpectAccount(const Account& a, const Account& want) {
  EXPECT_EQ(a.server, want.server);
  EXPECT_EQ(a.user, want.user);
  EXPECT_EQ(a.password, want.password);
  EXPECT_EQ(a.passive, want.passive);
}

std::string FtpIni(const std::string& server, const std::string& passive) {
  return "[FTP]\nservip=" + server + "\nusername=user1\npassword=pw1\nispassive=" + passive + "\n";
}

class SessionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings.server.Set("old.host");
    g_settings.user.Set("old-user");
    g_settings.password.Set("old-pw");
    g_settings.passive.store(true);
  }
  // Whatever the fetches did, none left its settings file behind.
  void TearDown() override { EXPECT_EQ(site.TemplatesFiles(), std::vector<std::string>{}); }

  JobSettings Fetch() {
    JobSettings running;
    running.server = "old.host";
    running.user = "old-user";
    running.password = "old-pw";
    running.passive = true;
    EXPECT_TRUE(FetchSessionSettings(running, nullptr));
    return running;
  }

  palum::testing::SiteServer site;
};

TEST_F(SessionSettingsTest, OnlyCapitalYTurnsPassiveModeOn) {
  const struct {
    const char* value;
    bool passive;
  } cases[] = {{"Y", true}, {"y", false}, {"Yes", false}, {"N", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    site.WriteSettings(FtpIni("ftp.example", c.value));
    const JobSettings running = Fetch();
    const Account want{"ftp.example", "user1", "pw1", c.passive};
    ExpectAccount(Shared(), want);
    ExpectAccount(Running(running), want);
  }
}

TEST_F(SessionSettingsTest, ReplyWithoutFtpSectionEmptiesTheAccount) {
  site.WriteSettings("[OTHER]\nservip=elsewhere\nispassive=Y\n");
  const JobSettings running = Fetch();
  ExpectAccount(Shared(), {"", "", "", false});
  ExpectAccount(Running(running), {"", "", "", false});
}

// Failures of every kind keep the values of the run before, in both copies.
TEST_F(SessionSettingsTest, FailedFetchesKeepThePreviousAccount) {
  const Account old{"old.host", "old-user", "old-pw", true};
  {
    SCOPED_TRACE("status 404");
    palum_test::HttpRecorder recorder;
    palum_test::HttpRecorder::Answer answer;
    answer.status = 404;
    answer.reason = "Not Found";
    answer.headers = {{"Content-Type", "text/plain"}};
    answer.body = Rc4Crypt(FtpIni("new.host", "N"), kSettingsReplyKey);
    recorder.SetAnswer(answer);
    palum::testing::EnvScope host("PALUM_SITE_HOST", "127.0.0.1:" + std::to_string(recorder.Port()));
    ExpectAccount(Running(Fetch()), old);
    ExpectAccount(Shared(), old);
    EXPECT_EQ(recorder.Requests().size(), 1u);
  }
  {
    SCOPED_TRACE("reply that is not text");
    palum_test::HttpRecorder recorder;
    palum_test::HttpRecorder::Answer answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = Rc4Crypt(FtpIni("new.host", "N"), kSettingsReplyKey);
    recorder.SetAnswer(answer);
    palum::testing::EnvScope host("PALUM_SITE_HOST", "127.0.0.1:" + std::to_string(recorder.Port()));
    ExpectAccount(Running(Fetch()), old);
    ExpectAccount(Shared(), old);
  }
  {
    SCOPED_TRACE("empty reply (no settings file on the server)");
    ExpectAccount(Running(Fetch()), old);
    ExpectAccount(Shared(), old);
  }
  {
    SCOPED_TRACE("server stopped");
    site.WriteSettings(FtpIni("new.host", "N"));
    site.Stop();
    ExpectAccount(Running(Fetch()), old);
    ExpectAccount(Shared(), old);
  }
}

// A site that drips its reply a byte at a time (each within the per-read time-out) holds the job's
// start no longer than the fetch's one deadline: the fetch gives up and the settings stay.
TEST_F(SessionSettingsTest, ADrippingSiteHoldsTheStartOnlyUntilTheDeadline) {
  palum_test::HttpRecorder recorder;
  palum_test::HttpRecorder::Answer answer;
  answer.kind = palum_test::HttpRecorder::Answer::Kind::Drip;
  answer.dripMs = 1000;
  answer.headers = {{"Content-Type", "text/plain"}};
  answer.body = Rc4Crypt(FtpIni("new.host", "N"), kSettingsReplyKey) + std::string(4000, 'x');
  recorder.SetAnswer(answer);
  palum::testing::EnvScope host("PALUM_SITE_HOST", "127.0.0.1:" + std::to_string(recorder.Port()));
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  JobSettings running;
  running.server = "old.host";
  std::thread fetch([&] {
    FetchSessionSettings(running, &cancel);
    done = true;
  });
  // Dripped whole, the reply would take over an hour.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(done.load());
  cancel = true;  // ends a fetch still held, so the test can end
  fetch.join();
  EXPECT_EQ(running.server, "old.host");
  EXPECT_EQ(g_settings.server.Get(), "old.host");
}

// About a third of short replies hold a zero byte somewhere in their ciphertext. The INI text
// here is built so that one falls before the [FTP] section.
TEST_F(SessionSettingsTest, CiphertextWithZeroBytesIsReadWhole) {
  const std::string keystream = Rc4Crypt(std::string(64, '\0'), kSettingsReplyKey);
  // A comment line ";..." whose byte at position k equals the keystream's: its ciphertext is 0.
  size_t k = 1;
  while (k < keystream.size() &&
         !(keystream[k] >= 'a' && keystream[k] <= 'z'))
    ++k;
  ASSERT_LT(k, keystream.size()) << "no letter in the keystream's first bytes";
  std::string comment = ";" + std::string(k - 1, 'x') + keystream[k] + "\n";
  const std::string plain = comment + FtpIni("zero.host", "Y");
  const std::string cipher = Rc4Crypt(plain, kSettingsReplyKey);
  ASSERT_EQ(cipher.find('\0'), k);
  site.WriteSettings(plain);

  const JobSettings running = Fetch();
  ExpectAccount(Shared(), {"zero.host", "user1", "pw1", true});
  ExpectAccount(Running(running), {"zero.host", "user1", "pw1", true});
}

// A value longer than its buffer is cut, never read past; so is a reply past 8191 bytes.
TEST_F(SessionSettingsTest, LongValuesAndRepliesAreCutAtTheirBuffers) {
  const std::string longServer(2000, 's');
  site.WriteSettings(FtpIni(longServer, "Y"));
  JobSettings running = Fetch();
  const std::string server = g_settings.server.Get();
  EXPECT_EQ(server, longServer.substr(0, kTextCap - 1));
  EXPECT_EQ(running.server, server);
  EXPECT_EQ(running.user, "user1");

  // The key "password" starts within the first 8191 bytes but its value runs past them; the key
  // "ispassive" lies wholly beyond them.
  std::string head = "[FTP]\nservip=near.host\nusername=user2\n;";
  head += std::string(kSettingsReplyCap - head.size() - 20, 'c') + "\n";
  const std::string ini = head + "password=" + std::string(100, 'p') + "\nispassive=Y\n";
  site.WriteSettings(ini);
  running = Fetch();
  const size_t valueRoom = kSettingsReplyCap - head.size() - std::string("password=").size();
  ExpectAccount(Running(running), {"near.host", "user2", std::string(valueRoom, 'p'), false});
  ExpectAccount(Shared(), {"near.host", "user2", std::string(valueRoom, 'p'), false});
}

// The file of a fetch is its own: a file of the same folder, even one named as a settings file
// and linking elsewhere, is neither written through nor removed.
TEST_F(SessionSettingsTest, AFetchLeavesTheFoldersOtherFilesAlone) {
  palum::testing::ScratchDir elsewhere("palum-elsewhere");
  const std::string victim = elsewhere.Write("victim.txt", "keep me");
  std::filesystem::create_directories(site.TemplatesDir());
  std::filesystem::create_symlink(victim, site.TemplatesDir() + "/Palum.ini");
  site.WriteSettings(FtpIni("own.host", "Y"));
  const JobSettings running = Fetch();
  EXPECT_EQ(running.server, "own.host");
  EXPECT_EQ(palum::testing::ScratchDir::Slurp(victim), "keep me");
  EXPECT_EQ(site.TemplatesFiles(), std::vector<std::string>{"Palum.ini"});
  std::filesystem::remove(site.TemplatesDir() + "/Palum.ini");
}

// Two runs fetching at once each read their own file: neither sees the other's deleted or
// half-written.
TEST_F(SessionSettingsTest, ConcurrentFetchesNeverShareTheirFile) {
  site.WriteSettings(FtpIni("both.host", "Y"));
  constexpr int kRounds = 40;
  std::vector<JobSettings> results(2 * kRounds);
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) FetchSessionSettings(results[i], nullptr);
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) FetchSessionSettings(results[kRounds + i], nullptr);
  });
  a.join();
  b.join();
  for (const JobSettings& r : results) ExpectAccount(Running(r), {"both.host", "user1", "pw1", true});
}

}  // namespace
}  // namespace palum
