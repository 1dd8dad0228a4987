// FtpSession when a file or a transfer goes wrong, against real servers: copies past 4 GiB
// (sparse files) read with all their bits and resumed at their full offsets; downloads cut
// off by a reset, a stall, a killed server, a short server file or a full local disk; a cancel
// that meets a failed read; local paths that are no regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ftp_session.h"
#include "engine/status_codes.h"
#include "tests/engine/ftp/ftp_session_harness.h"
#include "tests/fixtures/ftp_servers.h"

namespace palum {
namespace {

using ::ftptest::Pattern;
using ::ftptest::PyFtpServer;
using ::ftptest::ReadText;
using ::ftptest::WriteText;
using ftptest::Contains;
using ftptest::Err;
using ftptest::Event;
using ftptest::FtpSessionTest;
using ftptest::kAddress;
using ftptest::Log;

constexpr uint64_t kGiB = 1ull << 30;

// A file of `zeros` bytes that take no disk space, then tail.
void MakeSparse(const std::string& path, uint64_t zeros, const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(zeros)), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(zeros)),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

std::string ReadFrom(const std::string& path, uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SentAnyTransferCommand(const std::string& commands) {
  for (const char* verb : {"STOR", "APPE", "REST", "RETR"})
    if (Contains(commands, verb)) return true;
  return false;
}

// Copies past 4 GiB whose low 32 bits would read as a whole or partial copy of a 1000-byte file:
// they are longer than the file, so each starts again from byte 0 and ends with its true bytes.
TEST_F(FtpSessionTest, CopiesPast4GiBAreNotTakenForTheirLow32Bits) {
  ASSERT_TRUE(server.Start());
  WriteText(Local("whole.bin"), Pattern(1000));
  MakeSparse(server.Path("whole.bin"), 4 * kGiB, Pattern(1000));  // low 32 bits: 1000
  WriteText(Local("half.bin"), Pattern(1000));
  MakeSparse(server.Path("half.bin"), 4 * kGiB, Pattern(500));    // low 32 bits: 500
  MakeSparse(Local("mine.bin"), 4 * kGiB, Pattern(500));          // low 32 bits: 500
  WriteText(server.Path("mine.bin"), Pattern(1000));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  struct Case {
    const char* what;
    bool upload;
    const char* name;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"server holds 4 GiB + 1000 of a 1000-byte file", true, "whole.bin",
       {Log(70004, "whole.bin"), Log(70031, "whole.bin"), Log(70032, "whole.bin")}},
      {"server holds 4 GiB + 500 of a 1000-byte file", true, "half.bin",
       {Log(70004, "half.bin"), Log(70031, "half.bin"), Log(70032, "half.bin")}},
      {"local copy of 4 GiB + 500 of a 1000-byte file", false, "mine.bin",
       {Log(70004, "mine.bin"), Log(70002), Log(70003)}},
  };
  g_settings.recover = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.Clear();
    StartRun(session, 0);
    const FtpResult result =
        c.upload ? Upload(session, c.name, 1000) : Download(session, c.name, 1000);
    EXPECT_EQ(result, FtpResult::kDone);
    EXPECT_EQ(recorder.events, c.events);
    const std::string copy = c.upload ? server.Path(c.name) : Local(c.name);
    EXPECT_EQ(ReadText(copy), Pattern(1000));
  }
}

// Offsets past 4 GiB go out whole in REST, and APPE and RETR continue there.
TEST_F(FtpSessionTest, FilesPast4GiBResumeAtTheirFullOffsets) {
  ASSERT_TRUE(server.Start());
  const uint64_t offset = 5 * kGiB;
  MakeSparse(Local("up.bin"), offset, Pattern(1000, 1));
  MakeSparse(server.Path("up.bin"), offset, "");
  MakeSparse(server.Path("down.bin"), offset, Pattern(1000, 2));
  MakeSparse(Local("down.bin"), offset, "");
  g_settings.recover = true;
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  server.ClearCommands();
  EXPECT_EQ(Upload(session, "up.bin", offset + 1000), FtpResult::kDone);
  EXPECT_EQ(Download(session, "down.bin", offset + 1000), FtpResult::kDone);
  const std::string commands = server.Commands();
  EXPECT_TRUE(Contains(commands, "APPE up.bin\n")) << commands;
  // Both tails are read back from 64 KiB before the copy's end.
  EXPECT_TRUE(Contains(commands, "REST 5368643584\nPASV\nRETR up.bin\n")) << commands;
  EXPECT_TRUE(Contains(commands, "REST 5368643584\nPASV\nRETR down.bin\n")) << commands;
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70031, "up.bin"), Log(70032, "up.bin"),
                                                 Log(70002), Log(70003)}));
  EXPECT_EQ(std::filesystem::file_size(server.Path("up.bin")), offset + 1000);
  EXPECT_TRUE(ReadFrom(server.Path("up.bin"), offset) == Pattern(1000, 1));
  EXPECT_EQ(std::filesystem::file_size(Local("down.bin")), offset + 1000);
  EXPECT_TRUE(ReadFrom(Local("down.bin"), offset) == Pattern(1000, 2));
}

// Each way a retrieval can end early: the call fails with the service's error, 70003 (the
// report of a finished download) is never sent, and the local file holds exactly the bytes
// counted, so a later run resumes from there.
TEST_F(FtpSessionTest, ADownloadEndingShortFailsAndKeepsItsBytes) {
  const uint32_t size = 16 << 20;
  const std::string bytes = Pattern(size, 3);
  struct Case {
    const char* what;
    const char* argument;  // of the server
    bool kill;             // the whole server dies midway
    uint64_t listed;       // the size the driver passes
    const char* error;     // the error text, when it is known in advance
  };
  const Case cases[] = {
      {"data connection reset", "--cut-after=300000", false, size, nullptr},
      {"server stalls", "--stall-after=300000", false, size, nullptr},
      {"server killed", nullptr, true, size, nullptr},
      {"server confirms a file shorter than listed", nullptr, false, size + 1000ull, "12152"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PyFtpServer peer(kAddress);
    if (c.argument) peer.AddArgument(c.argument);
    ASSERT_TRUE(peer.Start());
    WriteText(peer.Path("d.bin"), bytes);
    std::filesystem::remove(Local("d.bin"));
    g_settings.recover = true;
    g_settings.downCeiling = c.kill ? 40'000 : 0;  // about 400 ms for the file
    FtpSession session;
    ASSERT_TRUE(Connect(session, peer));
    StartRun(session, 0);
    recorder.Clear();
    bool killed = false;
    const FtpResult result = Download(session, "d.bin", c.listed, [&] {
      if (c.kill && !killed && session.progress.fileDone.load() > (1u << 20)) {
        peer.Kill();
        killed = true;
      }
    });
    EXPECT_EQ(result, FtpResult::kIncomplete);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], Log(70002));
    EXPECT_EQ(recorder.events[1].message, MSG_ERROR);
    EXPECT_EQ(recorder.events[1].code, 0);
    EXPECT_FALSE(recorder.events[1].text.empty());
    if (c.error) {
      EXPECT_EQ(recorder.events[1].text, c.error);
    }
    const uint32_t done = session.progress.fileDone.load();
    EXPECT_LT(done, c.listed);
    EXPECT_EQ(std::filesystem::file_size(Local("d.bin")), done);
    EXPECT_TRUE(ReadText(Local("d.bin")) == bytes.substr(0, done));
    session.Close();
    if (!c.kill) continue;

    EXPECT_TRUE(killed);
    ASSERT_TRUE(peer.Start());
    g_settings.downCeiling = 0;
    FtpSession again;
    ASSERT_TRUE(Connect(again, peer));
    StartRun(again, 0);
    recorder.Clear();
    EXPECT_EQ(Download(again, "d.bin", size), FtpResult::kDone);
    EXPECT_TRUE(Contains(peer.Commands(), "REST " + std::to_string(done - 65536) + "\n"));
    EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002), Log(70003)}));
    EXPECT_TRUE(ReadText(Local("d.bin")) == bytes);
  }
}

// The save folder is a file system of 1 MiB: the write that finds it full ends the download
// with the system's error, and a chunk written only in part is counted as far as it went.
TEST_F(FtpSessionTest, AFullLocalDiskFailsTheDownloadWithTheSystemError) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string folder = Local("small");
  std::filesystem::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder};
  WriteText(folder + "/filler", "x");  // one page taken: the last chunk fits only in half
  ASSERT_TRUE(server.Start());
  const uint32_t size = 3 << 20;
  const std::string bytes = Pattern(size, 4);
  WriteText(server.Path("f.bin"), bytes);
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  const FtpResult result = recorder.RunOnWorker(
      [&] { return session.Download("f.bin", (folder + "/f.bin").c_str(), size, false); });
  EXPECT_EQ(result, FtpResult::kIncomplete);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002), Err(90027, "28")}));  // ENOSPC
  const uint32_t done = session.progress.fileDone.load();
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, size);
  EXPECT_EQ(std::filesystem::file_size(folder + "/f.bin"), done);
  EXPECT_TRUE(ReadText(folder + "/f.bin") == bytes.substr(0, done));
}

// The cancel arrives while the read waits on a server that stopped sending: the read then fails,
// and the cancel must still end the run.
TEST_F(FtpSessionTest, ACancelIsKeptWhenTheReadFailsFirst) {
  server.AddArgument("--stall-after=100000");
  ASSERT_TRUE(server.Start());
  WriteText(server.Path("s.bin"), Pattern(1 << 20));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  EXPECT_EQ(Download(session, "s.bin", 1 << 20, [&] {
    if (session.progress.fileDone.load() >= 100000) session.cancel = true;
  }), FtpResult::kCancelled);
  EXPECT_EQ(recorder.events, (std::vector<Event>{Log(70002)}));
  EXPECT_EQ(std::filesystem::file_size(Local("s.bin")), 100000u);
}

// A FIFO would block the open, a folder cannot be read or written: both are refused before the
// server hears a transfer command, so no server file is replaced by an empty one. A refused
// retrieval leaves the local side as it was.
TEST_F(FtpSessionTest, LocalPathsAreCheckedBeforeAnyTransferCommand) {
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(::mkfifo(Local("pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(Local("folder"));
  WriteText(server.Path("pipe"), Pattern(100));
  WriteText(server.Path("folder"), Pattern(100));
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 0);
  server.ClearCommands();
  for (const char* name : {"pipe", "folder"}) {
    SCOPED_TRACE(name);
    recorder.Clear();
    EXPECT_EQ(Upload(session, name, 100), FtpResult::kRefused);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].code, 90027);
    for (bool recover : {false, true}) {
      g_settings.recover = recover;
      recorder.Clear();
      EXPECT_EQ(Download(session, name, 100), FtpResult::kRefused);
      ASSERT_EQ(recorder.events.size(), 2u);
      EXPECT_EQ(recorder.events[0], Log(70002));
      EXPECT_EQ(recorder.events[1].code, 90027);
    }
    EXPECT_TRUE(ReadText(server.Path(name)) == Pattern(100));
  }
  EXPECT_FALSE(SentAnyTransferCommand(server.Commands())) << server.Commands();

  g_settings.recover = false;
  WriteText(Local("kept.bin"), "precious");
  EXPECT_EQ(Download(session, "kept.bin", 100), FtpResult::kRefused);
  EXPECT_EQ(ReadText(Local("kept.bin")), "precious");
  EXPECT_EQ(Download(session, "absent.bin", 100), FtpResult::kRefused);
  EXPECT_FALSE(std::filesystem::exists(Local("absent.bin")));
}

// A listing that fails tells nothing of the server's copy: taking it for absent would replace a
// partial copy with a STOR from byte 0.
TEST_F(FtpSessionTest, AFailedSizeListingNeverReplacesTheServersCopy) {
  ASSERT_TRUE(server.Start());
  const std::string stem(200, 'n');  // a folder whose listing passes the listing cap
  for (int i = 0; i < 40000; ++i) WriteText(server.Path(stem + std::to_string(i)), "");
  const std::string bytes = Pattern(100000);
  WriteText(server.Path("part.bin"), bytes.substr(0, 40000));
  WriteText(Local("part.bin"), bytes);
  FtpSession session;
  ASSERT_TRUE(Connect(session));
  StartRun(session, 100000);
  server.ClearCommands();
  EXPECT_EQ(Upload(session, "part.bin", 100000), FtpResult::kRefused);
  EXPECT_FALSE(SentAnyTransferCommand(server.Commands())) << server.Commands();
  EXPECT_TRUE(ReadText(server.Path("part.bin")) == bytes.substr(0, 40000));
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].message, MSG_ERROR);
}

}  // namespace
}  // namespace palum
