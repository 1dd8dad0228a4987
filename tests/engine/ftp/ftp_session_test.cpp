// FtpSession against a real pyftpdlib server on loopback: new and resumed uploads, skipped files,
// resumed and recreated downloads, the server's and the system's failure texts, refused names,
// progress ticks, the ceiling, cancel from another thread, a server that dies or never answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/ftp_session.h"
#include "engine/status_codes.h"
#include "platform/files/files.h"
#include "platform/text/korean_texts.h"
#include "tests/engine/ftp/ftp_session_harness.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/store_watch.h"

namespace palum {
namespace {

using ::ftptest::Pattern;
using ::ftptest::PyFtpServer;
using ::ftptest::ReadText;
using ::ftptest::WriteText;
using ftptest::NotifyRecorder;
using ftptest::Err;
using ftptest::Event;
using ftptest::Log;

using ftptest::Contains;
using ftptest::FtpSessionTest;
using ftptest::kAddress;
using ftptest::kPort21Address;

TEST_F(FtpSessionTest, UploadsANewFileByteForByte) {
  ASSERT_TRUE(server.Start());
  const std::string bytes = Pattern(100'000);
  WriteText(Local("new.bin"), bytes);
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 100'000);
  EXPECT_EQ(Upload(session, "new.bin", 100'000), FtpResult::kDone);
  EXPECT_TRUE(ReadText(server.Path("new.bin")) == bytes);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70031, "new.bin"), Log(70032, "new.bin")}));
  EXPECT_EQ(session.progress.fileDone.load(), 100'000u);
  EXPECT_EQ(session.progress.runDone.load(), 100'000u);
  EXPECT_TRUE(Contains(server.Commands(), "STOR new.bin"));
}

TEST_F(FtpSessionTest, UploadAppendsToAPartialServerCopy) {
  ASSERT_TRUE(server.Start());
  const std::string bytes = Pattern(5000);
  WriteText(Local("part.bin"), bytes);
  WriteText(server.Path("part.bin"), bytes.substr(0, 1000));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 5000);
  std::vector<uint32_t> doneSeen;
  EXPECT_EQ(Upload(session, "part.bin", 5000), FtpResult::kDone);
  EXPECT_TRUE(ReadText(server.Path("part.bin")) == bytes);
  const std::string commands = server.Commands();
  EXPECT_TRUE(Contains(commands, "APPE part.bin\n"));
  EXPECT_FALSE(Contains(commands, "STOR"));
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{Log(70031, "part.bin"), Log(70032, "part.bin")}));
  EXPECT_EQ(session.progress.runDone.load(), 5000u);
}

TEST_F(FtpSessionTest, UploadSkipsWhatTheServerHoldsWhole) {
  ASSERT_TRUE(server.Start());
  WriteText(Local("whole.bin"), Pattern(3000));
  WriteText(server.Path("whole.bin"), Pattern(3000));
  WriteText(Local("empty.bin"), "");
  // "whole.bin.bak" must not be taken for "whole.bin" (nor the other way round).
  WriteText(server.Path("whole.bin.bak"), Pattern(10));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 3000);
  server.ClearCommands();
  EXPECT_EQ(Upload(session, "whole.bin", 3000), FtpResult::kDone);
  EXPECT_EQ(Upload(session, "empty.bin", 0), FtpResult::kDone);
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{Log(70030, "whole.bin"), Log(70030, "empty.bin")}));
  const std::string commands = server.Commands();
  EXPECT_FALSE(Contains(commands, "STOR") || Contains(commands, "APPE"));
  EXPECT_EQ(session.progress.runDone.load(), 0u);
  EXPECT_EQ(session.GetRemoteSize("whole.bin.bak"), 10u);
}

TEST_F(FtpSessionTest, RemoteSizeMatchesWholeNamesInTheNamedFolder) {
  ASSERT_TRUE(server.Start());
  WriteText(server.Path("a.txt"), Pattern(11));
  WriteText(server.Path("a.txt.bak"), Pattern(22));
  std::filesystem::create_directories(server.Path("sub/a.txt"));  // a folder of the same name
  WriteText(server.Path("sub/b.txt"), Pattern(33));
  FtpSession session;
  EXPECT_EQ(session.GetRemoteSize("a.txt"), 0u);  // not connected
  EXPECT_EQ(session.ListRemoteSize("a.txt"), std::nullopt);  // unknown, not absent
  ASSERT_TRUE(Connect(session));
  const std::pair<const char*, uint32_t> cases[] = {
      {"a.txt", 11}, {"./a.txt", 11}, {"a.txt.bak", 22}, {"a.tx", 0},   {"a", 0},
      {"sub/b.txt", 33}, {"sub/a.txt", 0}, {"b.txt", 0}, {"nodir/a.txt", 0},
  };
  for (const auto& [path, size] : cases) EXPECT_EQ(session.GetRemoteSize(path), size) << path;
}

// The job reads the settings it started with, whatever the page changes while it runs.
TEST_F(FtpSessionTest, DownloadResumesWithRestWhenRecovering) {
  ASSERT_TRUE(server.Start());
  const std::string bytes = Pattern(300000);
  WriteText(server.Path("r.bin"), bytes);
  WriteText(Local("r.bin"), bytes.substr(0, 200000));
  g_settings.recover = true;
  FtpSession session;
  ASSERT_TRUE(Connect(session));  // takes the settings as the job starts
  g_settings.recover = false;     // the page's change mid-job does not reach the job
  StartRun(session, 300000);
  EXPECT_EQ(recorder.RunOnWorker([&] {
    return session.Download("r.bin", Local("r.bin").c_str(), 300000, false);
  }), FtpResult::kDone);
  EXPECT_TRUE(ReadText(Local("r.bin")) == bytes);
  EXPECT_TRUE(Contains(server.Commands(), "REST 134464\n"));  // 64 KiB before the copy's end
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002), Log(70003)}));
  EXPECT_EQ(session.progress.fileDone.load(), 300000u);
  EXPECT_EQ(session.progress.runDone.load(), 300000u);
}

// A display reads the run's count first: at no moment may the run count bytes of the current file
// that the file's count does not hold yet, the local bytes of a resume included. Each store to the
// run's count is caught as it lands, on real resumed transfers both ways.
TEST_F(FtpSessionTest, TheFilesCountHoldsWhatTheRunCountsAtEveryStore) {
  ASSERT_TRUE(server.Start());
  const std::string bytes = Pattern(40000);
  g_settings.recover = true;
  struct Seen {
    const ProgressBlock* progress;
    std::atomic<int> runAhead{0};
  };
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    WriteText(server.Path("s.bin"), upload ? bytes.substr(0, 3000) : bytes);
    WriteText(Local("s.bin"), upload ? bytes : bytes.substr(0, 3000));
    FtpSession session;
    ASSERT_TRUE(Connect(session));
    StartRun(session, 40000);
    Seen seen{&session.progress};
    bool armed = false;
    int stores = 0;
    const FtpResult result = recorder.RunOnWorker([&] {
      testing::StoreWatch watch(&session.progress.runDone, testing::StoreWatch::Kind::kWrites,
                                [](void* context) {
                                  auto* s = static_cast<Seen*>(context);
                                  if (s->progress->fileDone.load() < s->progress->runDone.load())
                                    ++s->runAhead;
                                },
                                &seen);
      armed = watch.Armed();
      const std::string path = Local("s.bin");
      const FtpResult r = upload ? session.Upload("s.bin", path.c_str(), false, 40000)
                                 : session.Download("s.bin", path.c_str(), 40000, false);
      stores = watch.Hits();
      return r;
    });
    EXPECT_EQ(result, FtpResult::kDone);
    EXPECT_TRUE(ReadText(upload ? server.Path("s.bin") : Local("s.bin")) == bytes);
    if (!armed) GTEST_SKIP() << "no hardware breakpoints here";
    EXPECT_GE(stores, 2);  // the resume and at least one chunk
    EXPECT_EQ(seen.runAhead.load(), 0);
  }
}

TEST_F(FtpSessionTest, DownloadWithoutRecoverRecreatesTheLocalFile) {
  ASSERT_TRUE(server.Start());
  const std::string bytes = Pattern(8000);
  WriteText(server.Path("r.bin"), bytes);
  WriteText(Local("r.bin"), std::string(12000, 'x'));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 8000);
  EXPECT_EQ(Download(session, "r.bin", 8000), FtpResult::kDone);
  EXPECT_TRUE(ReadText(Local("r.bin")) == bytes);
  EXPECT_FALSE(Contains(server.Commands(), "REST"));
}

// Either side's copy is continued only when its last 64 KiB are the other side's: a copy damaged
// at its end, or of another version (shorter, of the same size, longer), starts again from byte 0
// with 70004 and ends byte-identical; an unchanged one reads back only those 64 KiB (REST at
// its end less 64 KiB, one RETR), and a whole one is kept as it is.
TEST_F(FtpSessionTest, ACopyIsContinuedOnlyWhenItsTailIsTheOtherSides) {
  ASSERT_TRUE(server.Start());
  const std::string content = Pattern(300000, 41);
  const std::string other = Pattern(300000, 42);
  std::string damaged = content.substr(0, 200000);
  damaged[199990] ^= 0x55;
  struct Case {
    const char* name;
    bool upload;
    std::optional<std::string> copy;  // the partial side's copy: the server's or the local one
    std::vector<Event> events;
    std::vector<std::string> commands;  // in this order, among the others
    std::vector<std::string> absent;
  };
  const std::vector<Event> up{Log(70031, "f.bin"), Log(70032, "f.bin")};
  const std::vector<Event> upAgain{Log(70004, "f.bin"), Log(70031, "f.bin"),
                                   Log(70032, "f.bin")};
  const std::vector<Event> down{Log(70002), Log(70003)};
  const std::vector<Event> downAgain{Log(70004, "f.bin"), Log(70002), Log(70003)};
  const std::vector<Case> cases = {
      {"UploadNew", true, std::nullopt, up, {"STOR f.bin"}, {"RETR", "APPE"}},
      {"UploadPart", true, content.substr(0, 123457), up,
       {"REST 57921", "RETR f.bin", "APPE f.bin"}, {"STOR"}},
      {"UploadSmallPart", true, content.substr(0, 1000), up, {"RETR f.bin", "APPE f.bin"},
       {"REST", "STOR"}},
      {"UploadWhole", true, content, {Log(70030, "f.bin")}, {"REST 234464", "RETR f.bin"},
       {"STOR", "APPE"}},
      {"UploadDamagedTail", true, damaged, upAgain, {"RETR f.bin", "STOR f.bin"}, {"APPE"}},
      {"UploadShorterOtherVersion", true, other.substr(0, 123457), upAgain,
       {"RETR f.bin", "STOR f.bin"}, {"APPE"}},
      {"UploadSameSizeOtherVersion", true, other, upAgain, {"RETR f.bin", "STOR f.bin"},
       {"APPE"}},
      {"UploadLonger", true, content + "more", upAgain, {"STOR f.bin"}, {"RETR", "APPE"}},
      {"DownloadPart", false, content.substr(0, 200000), down, {"REST 134464", "RETR f.bin"},
       {}},
      {"DownloadSmallPart", false, content.substr(0, 1000), down, {"RETR f.bin"}, {"REST"}},
      {"DownloadWhole", false, content, {}, {"REST 234464", "RETR f.bin"}, {}},
      {"DownloadDamagedTail", false, damaged, downAgain,
       {"REST 134464", "RETR f.bin", "RETR f.bin"}, {}},
      {"DownloadSameSizeOtherVersion", false, other, downAgain, {"RETR f.bin", "RETR f.bin"}, {}},
      {"DownloadLonger", false, content + "more", downAgain, {"RETR f.bin"}, {"REST"}},
  };
  g_settings.recover = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string partial = c.upload ? server.Path("f.bin") : Local("f.bin");
    std::filesystem::remove(partial);
    if (c.copy) WriteText(partial, *c.copy);
    WriteText(c.upload ? Local("f.bin") : server.Path("f.bin"), content);
    FtpSession session;
    ASSERT_TRUE(Connect(session));
    StartRun(session, 300000);
    server.ClearCommands();
    recorder.Clear();
    const FtpResult result =
        c.upload ? Upload(session, "f.bin", 300000) : Download(session, "f.bin", 300000);
    EXPECT_EQ(result, FtpResult::kDone);
    EXPECT_TRUE(ReadText(partial) == content);
    EXPECT_EQ(recorder.events, c.events);
    const std::string commands = server.Commands();
    size_t at = 0;
    for (const std::string& command : c.commands) {
      at = commands.find(command + "\n", at);
      ASSERT_NE(at, std::string::npos) << command << " in " << commands;
      at += command.size();
    }
    for (const std::string& command : c.absent) EXPECT_FALSE(Contains(commands, command)) << commands;
    if (!c.upload) {
      EXPECT_EQ(session.progress.fileDone.load(), 300000u);
      EXPECT_EQ(session.progress.runDone.load(), 300000u);
    }
  }
}

// A server that lets no one read its copy (no REST, or no retrieve right) cannot show it is a
// part of the file: it is continued as before such checks, and 70034 says so.
TEST_F(FtpSessionTest, ACopyTheServerWillNotLetBeReadIsContinuedOnTrust) {
  const std::string content = Pattern(300000, 43);
  for (const char* refusal : {"--no-rest", "--perm=elawdfmMT"}) {
    SCOPED_TRACE(refusal);
    PyFtpServer peer(kAddress);
    peer.AddArgument(refusal);
    ASSERT_TRUE(peer.Start());
    // Without REST only a copy larger than 64 KiB needs one to be read; without the right to
    // retrieve, any.
    const size_t held = refusal[2] == 'n' ? 123457 : 1000;
    WriteText(peer.Path("t.bin"), content.substr(0, held));
    WriteText(Local("t.bin"), content);
    FtpSession session;
    ASSERT_TRUE(Connect(session, peer));
    StartRun(session, 300000);
    recorder.Clear();
    EXPECT_EQ(Upload(session, "t.bin", 300000), FtpResult::kDone);
    EXPECT_TRUE(ReadText(peer.Path("t.bin")) == content);
    EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70034, "t.bin"), Log(70031, "t.bin"),
                                                   Log(70032, "t.bin")}));
    EXPECT_TRUE(Contains(peer.Commands(), "APPE t.bin\n"));
  }
}

TEST_F(FtpSessionTest, FailuresReportTheServersTextOrTheSystemError) {
  ASSERT_TRUE(server.Start());
  WriteText(server.Path("there.bin"), Pattern(100));
  WriteText(Local("up.bin"), Pattern(100));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);

  // The server's own reply comes through as the text of code 0.
  EXPECT_EQ(Download(session, "missing.bin", 100), FtpResult::kRefused);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1].code, 0);
  EXPECT_EQ(recorder.events[1].text.substr(0, 4), "550 ");
  recorder.Clear();
  EXPECT_EQ(recorder.RunOnWorker([&] {
    return session.Upload("nodir/up.bin", Local("up.bin").c_str(), false, 100);
  }), FtpResult::kRefused);
  // The size listing of the missing folder fails first, with the server's reply (pyftpdlib: 501).
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].message, MSG_ERROR);
  EXPECT_EQ(recorder.events[0].text.substr(0, 1), "5") << recorder.events[0].text;
  recorder.Clear();

  // Local files that cannot be opened or created: 90027 with the system error.
  EXPECT_EQ(Upload(session, "nolocal.bin", 100), FtpResult::kRefused);
  const std::string openFailed = plat::text::Korean(plat::text::KoreanText::FileOpenFailed);
  char expected[256];
  std::snprintf(expected, sizeof expected, openFailed.c_str(), ENOENT);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Err(90027, expected)}));
  recorder.Clear();
  EXPECT_EQ(recorder.RunOnWorker([&] {
    return session.Download("there.bin", (local_ + "/no/such/folder/x.bin").c_str(), 100, false);
  }), FtpResult::kRefused);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002), Err(90027, "2")}));
  recorder.Clear();

  // Neither failure left a data channel open: the connection still carries a whole upload.
  EXPECT_EQ(Upload(session, "up.bin", 100), FtpResult::kDone);
  EXPECT_TRUE(ReadText(server.Path("up.bin")) == Pattern(100));
  EXPECT_EQ(::ftptest::ReadText(server.Path("nolocal.bin")), "");
}

TEST_F(FtpSessionTest, RefusedResumeCommandsEndTheRunWith412) {
  server.AddArgument("--perm=elrdfmwMT");  // no append right
  server.AddArgument("--no-rest");
  ASSERT_TRUE(server.Start());
  WriteText(Local("a.bin"), Pattern(5000));
  WriteText(server.Path("a.bin"), Pattern(1000));
  // A local copy larger than 64 KiB: continuing it needs REST.
  WriteText(server.Path("d.bin"), Pattern(200000));
  WriteText(Local("d.bin"), Pattern(100000));
  g_settings.recover = true;
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  EXPECT_EQ(Upload(session, "a.bin", 5000), FtpResult::kResumeRefused);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Err(90012, "a.bin")}));
  recorder.Clear();
  EXPECT_EQ(Download(session, "d.bin", 200000), FtpResult::kResumeRefused);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].message, MSG_ERROR);
  EXPECT_EQ(recorder.events[0].text.substr(0, 4), "500 ");
  EXPECT_TRUE(ReadText(Local("d.bin")) == Pattern(100000));
}

TEST_F(FtpSessionTest, NamesCarryingLineBreaksSendNoCommand) {
  ASSERT_TRUE(server.Start());
  WriteText(Local("x"), Pattern(10));
  WriteText(server.Path("victim"), "keep");
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  for (const char* name : {"x\r\nDELE victim", "x\nDELE victim"}) {
    recorder.Clear();
    EXPECT_EQ(recorder.RunOnWorker([&] {
      return session.Upload(name, Local("x").c_str(), false, 10);
    }), FtpResult::kRefused);
    EXPECT_EQ(recorder.events, (std::vector<Event>{Err(0, "87")}));
    recorder.Clear();
    EXPECT_EQ(recorder.RunOnWorker([&] {
      return session.Download(name, Local("y").c_str(), 10, false);
    }), FtpResult::kRefused);
    EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002), Err(0, "87")}));
  }
  EXPECT_FALSE(Contains(server.Commands(), "DELE"));
  EXPECT_TRUE(ReadText(server.Path("victim")) == "keep");
}

TEST_F(FtpSessionTest, NotConnectedSessions) {
  FtpSession session;
  EXPECT_EQ(session.Upload("a", "b", false, 1), FtpResult::kNotConnected);
  EXPECT_EQ(session.Download("a", "b", 1, false), FtpResult::kNotConnected);
  EXPECT_FALSE(session.Connect("127.0.0.1", "u", "p", 0));  // not opened
}

// Time stands still: a whole file moves between two ticks, so only the closing tick is posted.
TEST_F(FtpSessionTest, ProgressTicksAtMostEvery200Ms) {
  ASSERT_TRUE(server.Start());
  WriteText(Local("t.bin"), Pattern(100 * 8192));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  session.SetClock({[] { return 5000u; }, [](uint32_t) {}});
  StartRun(session, 0);
  EXPECT_EQ(Upload(session, "t.bin", 100 * 8192), FtpResult::kDone);
  EXPECT_EQ(recorder.progressTicks, 1);
  recorder.Clear();
  EXPECT_EQ(Download(session, "t.bin", 100 * 8192), FtpResult::kDone);
  EXPECT_EQ(recorder.progressTicks, 1);

  // Each chunk takes 201 ms: a tick after every one, plus the closing one.
  std::atomic<uint32_t> now{0};
  session.SetClock({[&] { return now += 201; }, [](uint32_t) {}});
  WriteText(Local("s.bin"), Pattern(5 * 8192));
  recorder.Clear();
  EXPECT_EQ(Upload(session, "s.bin", 5 * 8192), FtpResult::kDone);
  EXPECT_EQ(recorder.progressTicks, 6);
}

// On a time line that only moves by the session's own pauses, the file's average comes out at
// the ceiling in both directions.
TEST_F(FtpSessionTest, CeilingsHoldTheAverageRate) {
  ASSERT_TRUE(server.Start());
  const uint32_t size = 400 * 1024;
  WriteText(Local("c.bin"), Pattern(size));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  std::atomic<uint32_t> now{0};
  std::atomic<uint32_t> slept{0};
  // Uploads gather their steps into larger sends, yet under a ceiling the server sees the steps'
  // pace: when a pause begins, the server has what was counted (less what its own write buffer
  // of 8192 bytes may still hold).
  bool uploading = true;
  uint32_t lastCounted = 0;
  int stalled = 0;
  session.SetClock({[&] { return now.load(); }, [&](uint32_t ms) {
                      const uint32_t counted = session.progress.fileDone.load();
                      if (uploading && counted != lastCounted) {
                        lastCounted = counted;
                        std::error_code error;
                        if (!palum::testing::WaitFor([&] {
                              return std::filesystem::file_size(server.Path("c.bin"), error) +
                                         8192 >= counted;
                            }))
                          ++stalled;
                      }
                      now += ms;
                      slept += ms;
                    }});
  g_settings.upCeiling = 100;
  g_settings.downCeiling = 200;
  StartRun(session, 0);
  EXPECT_EQ(Upload(session, "c.bin", size), FtpResult::kDone);
  uploading = false;
  EXPECT_EQ(stalled, 0);
  EXPECT_GE(now.load(), size / 100 - 1);
  EXPECT_LE(now.load(), size / 100 + 20);
  EXPECT_TRUE(ReadText(server.Path("c.bin")) == Pattern(size));
  now = 0;
  std::filesystem::remove(Local("c.bin"));
  EXPECT_EQ(Download(session, "c.bin", size), FtpResult::kDone);
  EXPECT_GE(now.load(), size / 200 - 1);
  EXPECT_LE(now.load(), size / 200 + 100);
  EXPECT_TRUE(ReadText(Local("c.bin")) == Pattern(size));
}

TEST_F(FtpSessionTest, CancelEndsAfterTheCurrentChunkAndTheRerunResumes) {
  ASSERT_TRUE(server.Start());
  const uint32_t size = 16 << 20;
  const std::string bytes = Pattern(size, 5);
  WriteText(Local("big.bin"), bytes);
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  g_settings.upCeiling = 40'000;  // about 400 ms for the file
  g_settings.downCeiling = 40'000;
  StartRun(session, size);
  auto cancelMidway = [&] {
    if (session.progress.fileDone.load() > (2u << 20)) session.cancel = true;
  };
  EXPECT_EQ(Upload(session, "big.bin", size, cancelMidway), FtpResult::kCancelled);
  EXPECT_EQ(recorder.events.back(), Log(70033, "big.bin"));
  // The server writes what it took on its own time: it may still be at it when the upload ends.
  EXPECT_TRUE(palum::testing::WaitFor(
      [&] { return std::filesystem::file_size(server.Path("big.bin")) > (2u << 20); }));
  EXPECT_LT(std::filesystem::file_size(server.Path("big.bin")), size);

  StartRun(session, size);
  recorder.Clear();
  server.ClearCommands();
  EXPECT_EQ(Upload(session, "big.bin", size), FtpResult::kDone);
  EXPECT_TRUE(Contains(server.Commands(), "APPE big.bin"));
  EXPECT_EQ(recorder.events.back(), Log(70032, "big.bin"));
  EXPECT_TRUE(ReadText(server.Path("big.bin")) == bytes);

  std::filesystem::remove(Local("big.bin"));
  g_settings.recover = true;
  StartRun(session, size);
  recorder.Clear();
  EXPECT_EQ(Download(session, "big.bin", size, cancelMidway), FtpResult::kCancelled);
  // A partial file is no finished download: no 70003 (whose report tells the site it ended).
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002)}));
  EXPECT_EQ(std::filesystem::file_size(Local("big.bin")), session.progress.fileDone.load());
  EXPECT_LT(std::filesystem::file_size(Local("big.bin")), size);
  StartRun(session, size);
  EXPECT_EQ(Download(session, "big.bin", size), FtpResult::kDone);
  EXPECT_TRUE(Contains(server.Commands(), "REST "));
  EXPECT_TRUE(ReadText(Local("big.bin")) == bytes);
}

TEST_F(FtpSessionTest, ServerKilledMidUploadReturnsAndTheNextRunResumes) {
  server.AddArgument("--no-mlsd");  // the LIST path of the size lookup as well
  ASSERT_TRUE(server.Start());
  const uint32_t size = 16 << 20;
  const std::string bytes = Pattern(size, 11);
  WriteText(Local("k.bin"), bytes);
  g_settings.upCeiling = 40'000;
  {
    FtpSession session;
    ASSERT_TRUE(Connect(session));
    StartRun(session, size);
    bool killed = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(session, "k.bin", size, [&] {
      if (!killed && session.progress.fileDone.load() > (3u << 20)) {
        server.Kill();
        killed = true;
      }
    }), FtpResult::kDone);
    EXPECT_TRUE(killed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(recorder.events.back(), Log(70033, "k.bin"));
    session.Close();
  }
  ASSERT_TRUE(server.Start());
  g_settings.upCeiling = 0;
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, size);
  recorder.Clear();
  server.ClearCommands();
  EXPECT_EQ(Upload(session, "k.bin", size), FtpResult::kDone);
  EXPECT_TRUE(Contains(server.Commands(), "APPE k.bin"));
  EXPECT_TRUE(ReadText(server.Path("k.bin")) == bytes);
}

// An exception in the middle of a transfer releases what the step opened, the local file exactly
// once: closing its descriptor twice could close a file another thread has opened meanwhile.
TEST_F(FtpSessionTest, AnExceptionInsideATransferReleasesItsFilesOnce) {
  ASSERT_TRUE(server.Start());
  const std::string bytes = Pattern(20000);
  WriteText(Local("e.bin"), bytes);
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  const TransferClock throwing{[]() -> uint32_t { throw std::runtime_error("clock"); },
                               [](uint32_t) {}};
  // Runs step on the worker with the clock throwing; gives its result and the worker's last
  // file error afterwards (EBADF when a descriptor was closed twice).
  auto underThrowingClock = [&](const std::function<FtpResult()>& step) {
    session.SetClock(throwing);
    auto outcome = recorder.RunOnWorker([&] {
      plat::files::SetLastError(0);
      const FtpResult result = step();
      return std::make_pair(result, plat::files::LastError());
    });
    session.SetClock(SystemTransferClock());
    return outcome;
  };

  auto [uploadResult, uploadError] = underThrowingClock(
      [&] { return session.Upload("e.bin", Local("e.bin").c_str(), false, 20000); });
  EXPECT_EQ(uploadResult, FtpResult::kFailed);
  EXPECT_NE(uploadError, EBADF);
  EXPECT_EQ(Upload(session, "e.bin", 20000), FtpResult::kDone);  // the data channel was released
  EXPECT_TRUE(ReadText(server.Path("e.bin")) == bytes);

  std::filesystem::remove(Local("e.bin"));
  auto [downloadResult, downloadError] = underThrowingClock(
      [&] { return session.Download("e.bin", Local("e.bin").c_str(), 20000, false); });
  EXPECT_EQ(downloadResult, FtpResult::kFailed);
  EXPECT_NE(downloadError, EBADF);
  EXPECT_FALSE(session.IsConnected());
}

TEST_F(FtpSessionTest, ConnectFailsBoundedAgainstSilentOrRefusingServers) {
  ::ftptest::SilentServer silent(kAddress);
  FtpSession session;
  session.Open("Palum 1.0 Beta", 0, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.Connect(kAddress, "u", "p", silent.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  ASSERT_TRUE(server.Start());
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.Connect(kAddress, PyFtpServer::kUser, "wrong", server.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_TRUE(Connect(session));
}

// Port 0 means 21, and the passive flag of the settings picks the data-channel mode.
TEST_F(FtpSessionTest, DefaultPortAndModeFromTheSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "port 21 needs root";
  PyFtpServer on21(kPort21Address);
  on21.SetPort(21);
  ASSERT_TRUE(on21.Start());
  WriteText(on21.Path("m.bin"), Pattern(20000));
  for (bool passive : {true, false}) {
    g_settings.passive = passive;
    FtpSession session;
    session.BeginJob(JobSettings::Take());
    session.Open("Palum 1.0 Beta", 0, 0);
    ASSERT_TRUE(session.Connect(kPort21Address, PyFtpServer::kUser, PyFtpServer::kPassword, 0));
    on21.ClearCommands();
    std::filesystem::remove(Local("m.bin"));
    EXPECT_EQ(Download(session, "m.bin", 20000), FtpResult::kDone);
    EXPECT_TRUE(ReadText(Local("m.bin")) == Pattern(20000));
    EXPECT_EQ(Contains(on21.Commands(), "PASV"), passive);
    EXPECT_EQ(Contains(on21.Commands(), "PORT "), !passive);
  }
}

}  // namespace
}  // namespace palum
