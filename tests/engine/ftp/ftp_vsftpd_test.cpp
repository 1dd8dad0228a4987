// One interoperability run against Debian's vsftpd on 127.0.0.21:21 (the FTP driver's port), with
// a temporary local user: a new upload, a resumed upload, a resumed download and the LIST form of
// the size lookup, all on one login. Needs root (port 21, the user); skipped otherwise.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "engine/ftp_session.h"
#include "tests/engine/ftp/ftp_session_harness.h"
#include "tests/fixtures/ftp_servers.h"

namespace palum {
namespace {

using ::ftptest::Pattern;
using ::ftptest::ReadText;
using ::ftptest::VsftpdServer;
using ::ftptest::WriteText;
using ftptest::NotifyRecorder;
using ftptest::Event;
using ftptest::Log;
using ftptest::ResetSettings;

constexpr const char* kAddress = "127.0.0.21";

// Files the test puts in the user's home must belong to the user, or the server may not append.
void GiveToUser(const std::string& path) {
  if (const passwd* user = ::getpwnam(VsftpdServer::kUser))
    (void)::chown(path.c_str(), user->pw_uid, user->pw_gid);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FtpSessionVsftpd, UploadResumeAndDownloadOnOneLogin) {
  if (!VsftpdServer::Available()) GTEST_SKIP() << "vsftpd on port 21 needs root and the package";
  VsftpdServer server(kAddress);
  ASSERT_TRUE(server.Start());
  testing::ScratchDir scratch("palum-vsftpd-local");
  const std::string local = scratch.Dir();
  NotifyRecorder recorder;
  g_settings.passive = true;
  g_settings.recover = true;

  const std::string fresh = Pattern(300'000, 1);
  const std::string resumed = Pattern(200'000, 2);
  const std::string fetched = Pattern(200'000, 3);
  WriteText(local + "/fresh.bin", fresh);
  WriteText(local + "/resumed.bin", resumed);
  WriteText(server.Path("resumed.bin"), resumed.substr(0, 100'000));
  GiveToUser(server.Path("resumed.bin"));
  WriteText(server.Path("fetched.bin"), fetched);
  GiveToUser(server.Path("fetched.bin"));
  WriteText(local + "/fetched.bin", fetched.substr(0, 100'000));

  FtpSession session;
  uint64_t listed = 0;
  std::vector<FtpResult> results = recorder.RunOnWorker([&] {
    std::vector<FtpResult> r;
    session.BeginJob(JobSettings::Take());
    session.Open("Palum 1.0 Beta", 0, 0);
    if (!session.Connect(kAddress, VsftpdServer::kUser, VsftpdServer::kPassword, 0)) return r;
    for (const char* name : {"fresh.bin", "resumed.bin"}) {
      session.progress.SetName(name);
      const uint32_t size = name[0] == 'f' ? 300'000 : 200'000;
      r.push_back(session.Upload(name, (local + "/" + name).c_str(), false, size));
    }
    session.progress.SetName("fetched.bin");
    listed = session.GetRemoteSize("fetched.bin");
    r.push_back(session.Download("fetched.bin", (local + "/fetched.bin").c_str(), listed, false));
    session.Close();
    return r;
  });
  EXPECT_EQ(results, std::vector<FtpResult>(3, FtpResult::kDone));
  EXPECT_EQ(listed, 200'000u);
  EXPECT_TRUE(ReadText(server.Path("fresh.bin")) == fresh);
  EXPECT_TRUE(ReadText(server.Path("resumed.bin")) == resumed);
  EXPECT_TRUE(ReadText(local + "/fetched.bin") == fetched);
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{Log(70031, "fresh.bin"), Log(70032, "fresh.bin"),
                                Log(70031, "resumed.bin"), Log(70032, "resumed.bin"), Log(70002),
                                Log(70003)}));
  const std::string log = server.Log();
  EXPECT_EQ(Count(log, "\"USER "), 1u) << log;
  // Both partial copies have their last 64 KiB read back first (REST 100,000 - 65,536).
  EXPECT_EQ(Count(log, "\"RETR resumed.bin\""), 1u) << log;
  EXPECT_EQ(Count(log, "\"APPE resumed.bin\""), 1u) << log;
  EXPECT_EQ(Count(log, "\"REST 34464\""), 2u) << log;
  EXPECT_EQ(Count(log, "\"STOR fresh.bin\""), 1u) << log;
  g_settings.recover = false;
}

// The server's session process dies in the middle of a retrieval: the download fails without the
// report of a finished one, keeps what it counted, and the next login resumes from there.
TEST(FtpSessionVsftpd, ADownloadWhoseServerSessionDiesFailsAndResumes) {
  if (!VsftpdServer::Available()) GTEST_SKIP() << "vsftpd on port 21 needs root and the package";
  VsftpdServer server(kAddress);
  ASSERT_TRUE(server.Start());
  testing::ScratchDir scratch("palum-vsftpd-local");
  const std::string path = scratch.Path("big.bin");
  const uint32_t size = 16 << 20;
  const std::string bytes = Pattern(size, 4);
  WriteText(server.Path("big.bin"), bytes);
  GiveToUser(server.Path("big.bin"));
  NotifyRecorder recorder;
  ResetSettings();
  g_settings.recover = true;
  g_settings.downCeiling = 40'000;  // about 400 ms for the file

  FtpSession session;
  int killed = 0;
  const FtpResult result = recorder.RunOnWorker(
      [&] {
        session.BeginJob(JobSettings::Take());
        session.Open("Palum 1.0 Beta", 0, 0);
        if (!session.Connect(kAddress, VsftpdServer::kUser, VsftpdServer::kPassword, 0))
          return FtpResult::kNotConnected;
        return session.Download("big.bin", path.c_str(), size, false);
      },
      [&] {
        if (!killed && session.progress.fileDone.load() > (1u << 20))
          killed = server.KillSessions();
      });
  EXPECT_GT(killed, 0);
  EXPECT_EQ(result, FtpResult::kIncomplete);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0], Log(70002));
  EXPECT_EQ(recorder.events[1].message, MSG_ERROR);
  const uint32_t done = session.progress.fileDone.load();
  EXPECT_LT(done, size);
  EXPECT_EQ(std::filesystem::file_size(path), done);
  EXPECT_TRUE(ReadText(path) == bytes.substr(0, done));
  session.Close();

  g_settings.downCeiling = 0;
  recorder.Clear();
  FtpSession again;
  EXPECT_EQ(recorder.RunOnWorker([&] {
    again.BeginJob(JobSettings::Take());
    again.Open("Palum 1.0 Beta", 0, 0);
    if (!again.Connect(kAddress, VsftpdServer::kUser, VsftpdServer::kPassword, 0))
      return FtpResult::kNotConnected;
    return again.Download("big.bin", path.c_str(), size, false);
  }), FtpResult::kDone);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002), Log(70003)}));
  EXPECT_TRUE(ReadText(path) == bytes);
  EXPECT_EQ(Count(server.Log(), "\"REST " + std::to_string(done - 65536) + "\""), 1u);
  again.Close();
  ResetSettings();
}

}  // namespace
}  // namespace palum
