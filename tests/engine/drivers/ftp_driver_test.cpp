// FTP jobs end to end through a TransferEngine: the worker fetches the account from a real
// palum-server, the driver connects to pyftpdlib on port 21 of its own loopback address, and the
// test pumps the control window's messages. Each test has an address of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "engine/transfer_engine.h"
#include "platform/text/codepage.h"
#include "support/file_utils.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/notify_recorder.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"

namespace palum::drivertest {
namespace {

using ::ftptest::Pattern;
using ::ftptest::PyFtpServer;
using ::ftptest::ReadText;
using ::ftptest::WriteText;
using testing::Err;
using testing::Event;
using testing::Log;
using testing::NotifyRecorder;

constexpr uint64_t kReserve = 52428800;

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Compares without printing megabytes of bytes on a mismatch.
::testing::AssertionResult SameBytes(const std::string& path, const std::string& want) {
  const std::string got = ReadText(path);
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes, expected "
                                       << want.size() << ", first difference at " << at;
}

class FtpDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings.protocol = FTP;
    g_settings.mode = DOWNLOAD;
    g_settings.savePath.Set(save_.Dir());
    g_settings.recover = false;
    g_settings.upCeiling = 0;
    g_settings.downCeiling = 0;
    g_settings.retryCount = 0;
    g_settings.retryWaitMs = 0;
  }
  void TearDown() override {
    g_settings.upCeiling = 0;
    g_settings.downCeiling = 0;
    g_settings.recover = false;
    g_settings.retryCount = 0;
  }

  // The site names address as the FTP server; pyftpdlib listens there on port 21 unless told not
  // to start.
  void Serve(const std::string& address, bool start = true) {
    site_.WriteSettings("[FTP]\nservip=" + address + "\nusername=" + PyFtpServer::kUser +
                        "\npassword=" + PyFtpServer::kPassword + "\nispassive=Y\n");
    if (!start) return;
    server_ = std::make_unique<PyFtpServer>(address);
    server_->SetPort(21);
    ASSERT_TRUE(server_->Start());
    ASSERT_EQ(server_->port(), 21);
  }

  // Runs one job of the given entries in the given mode; the engine stays for a look at its
  // running job.
  void Run(int32_t mode, std::vector<FileEntry> entries) {
    g_settings.mode = mode;
    engine_ = std::make_unique<TransferEngine>(stages_);
    engine_->Job() = std::move(entries);
    engine_->AttachWindow(recorder_.window());
    ASSERT_TRUE(recorder_.RunJob(*engine_, std::chrono::seconds(120)));
  }

  std::string Remote(const std::string& name) const { return server_->Path(name); }
  std::string Save(const std::string& name) const { return save_.Path(name); }

  TransferEngine::Stages stages_ = TransferEngine::DefaultStages();
  palum::testing::SiteServer site_;
  std::unique_ptr<PyFtpServer> server_;
  palum::testing::ScratchDir local_{"palum-driver-local"};
  palum::testing::ScratchDir save_{"palum-driver-save"};
  NotifyRecorder recorder_;
  std::unique_ptr<TransferEngine> engine_;
};

TEST_F(FtpDriverTest, UploadAppendsToAPartialRemoteFileAndStoresANewOne) {
  Serve("127.0.31.1");
  const std::string a = Pattern(100000, 1), b = Pattern(20000, 2);
  WriteText(Remote("a.bin"), a.substr(0, 30000));
  const std::vector<FileEntry> job = {{local_.Write("a.bin", a), "a.bin", 100000},
                                      {local_.Write("b.bin", b), "b.bin", 20000}};
  Run(UPLOAD, job);

  EXPECT_EQ(site_.SettingsRequests(1), 1u);
  EXPECT_EQ(recorder_.events,
            (std::vector<Event>{Log(kLogUploadBegins, "a.bin"), Log(kLogUploadComplete, "a.bin"),
                                Log(kLogUploadBegins, "b.bin"), Log(kLogUploadComplete, "b.bin")}));
  EXPECT_TRUE(SameBytes(Remote("a.bin"), a));
  EXPECT_TRUE(SameBytes(Remote("b.bin"), b));
  const std::string commands = server_->Commands();
  EXPECT_TRUE(Has(commands, "APPE a.bin\n")) << commands;
  EXPECT_TRUE(Has(commands, "STOR b.bin\n")) << commands;
  const ProgressBlock& progress = engine_->Ftp().progress;
  EXPECT_EQ(progress.runTotal.load(), 120000u);
  EXPECT_EQ(progress.runDone.load(), 120000u);
}

TEST_F(FtpDriverTest, DownloadResumesAPartialLocalFileWithTheSizeTheServerLists) {
  Serve("127.0.31.2");
  g_settings.recover = true;
  const std::string a = Pattern(200000, 3);
  WriteText(Remote("a.bin"), a);
  WriteText(Save("a.bin"), a.substr(0, 140000));
  Run(DOWNLOAD, {{"", "a.bin", 123}});  // the size given is replaced by the server's

  EXPECT_EQ(recorder_.events,
            (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded)}));
  EXPECT_TRUE(SameBytes(Save("a.bin"), a));
  // From 64 KiB before the copy's end: those bytes are checked, the rest appended.
  EXPECT_TRUE(Has(server_->Commands(), "REST 74464\n")) << server_->Commands();
  EXPECT_EQ(engine_->RunningJob()[0].size, 200000u);
  EXPECT_EQ(engine_->Ftp().progress.runDone.load(), 200000u);
}

// Each entry of one download job in order: remote paths with ".", no folder and a folder; a
// missing file (90004, the walk goes on).
TEST_F(FtpDriverTest, DownloadWalksTheListSkippingMissingFiles) {
  Serve("127.0.31.3");
  std::filesystem::create_directory(Remote("sub"));
  const struct {
    FileEntry entry;
    std::string content;  // on the server; none for a missing file
    std::string retrieved;  // the RETR argument, or empty when none is sent
    std::vector<Event> events;
  } cases[] = {
      {{".", "a.txt", 0}, Pattern(3000, 4), "./a.txt",
       {Log(kLogDownloadBegins), Log(kLogDownloadEnded)}},
      {{"", "missing.txt", 0}, "", "", {Err(kErrRemoteEmpty, "missing.txt")}},
      {{"", "b.txt", 0}, Pattern(5000, 5), "b.txt",
       {Log(kLogDownloadBegins), Log(kLogDownloadEnded)}},
      {{"sub", "c.txt", 0}, Pattern(7000, 6), "sub/c.txt",
       {Log(kLogDownloadBegins), Log(kLogDownloadEnded)}},
  };
  std::vector<FileEntry> job;
  std::vector<Event> expected;
  for (const auto& c : cases) {
    if (!c.retrieved.empty()) WriteText(Remote(c.retrieved), c.content);
    job.push_back(c.entry);
    expected.insert(expected.end(), c.events.begin(), c.events.end());
  }
  Run(DOWNLOAD, job);

  EXPECT_EQ(recorder_.events, expected);
  const std::string commands = server_->Commands();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    if (c.retrieved.empty()) {
      EXPECT_FALSE(std::filesystem::exists(Save(c.entry.name)));
    } else {
      EXPECT_TRUE(Has(commands, "RETR " + c.retrieved + "\n")) << commands;
      EXPECT_TRUE(SameBytes(Save(c.entry.name), c.content));
    }
  }
  EXPECT_EQ(engine_->RunningJob()[1].size, 0u);
  EXPECT_EQ(engine_->Ftp().progress.runTotal.load(), 15000u);
}

// A remote path past 259 bytes loses its end, never half a character; so does a local path.
TEST_F(FtpDriverTest, LongPathsAreCutTo259BytesBetweenCharacters) {
  Serve("127.0.31.4");
  const std::string folder(250, 'd');  // "d…d/" leaves 8 bytes of the name
  const std::string ga = plat::text::FromUtf8("\xEA\xB0\x80");  // one Korean syllable
  const std::string cutName = "eeeeeee" + ga + ".txt";  // the syllable straddles byte 259
  std::filesystem::create_directory(Remote(folder));
  const std::string first = Pattern(2000, 7), second = Pattern(3000, 8);
  WriteText(Remote(folder + "/eeeeeee"), first);
  const std::string longName(255, 'n');
  WriteText(Remote(longName), second);
  Run(DOWNLOAD, {{folder, cutName, 0}, {"", longName, 0}});

  EXPECT_EQ(recorder_.events,
            (std::vector<Event>{Log(kLogDownloadBegins), Log(kLogDownloadEnded),
                                Log(kLogDownloadBegins), Log(kLogDownloadEnded)}));
  EXPECT_TRUE(Has(server_->Commands(), "RETR " + folder + "/eeeeeee\n"));
  EXPECT_EQ(FileSizeOf(Save(cutName).c_str()), first.size());
  const std::string cutLocal = Save(longName).substr(0, 259);
  EXPECT_TRUE(SameBytes(cutLocal, second));
  EXPECT_FALSE(std::filesystem::exists(Save(longName)));
}

// The free space asked for is the run's total plus 50 MiB: one byte less refuses the whole run
// before any file is touched.
TEST_F(FtpDriverTest, FreeSpaceBoundaryDecidesBeforeAnyFileIsTouched) {
  Serve("127.0.31.5");
  const std::string a = Pattern(3000, 9), b = Pattern(5000, 10);
  WriteText(Remote("a.txt"), a);
  WriteText(Remote("b.txt"), b);
  const uint64_t total = 8000;
  const struct {
    const char* name;
    uint64_t free;
    std::vector<Event> events;
  } cases[] = {
      {"one byte short", total + kReserve - 1, {Err(kErrDiskSpace, "52436799")}},
      {"exactly enough", total + kReserve,
       {Log(kLogDownloadBegins), Log(kLogDownloadEnded), Log(kLogDownloadBegins),
        Log(kLogDownloadEnded)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Save("a.txt"), "old a");
    server_->ClearCommands();
    std::optional<std::string> asked;
    stages_.freeSpace = [&, free = c.free](const std::string& folder) {
      asked = folder;
      return std::optional<uint64_t>(free);
    };
    Run(DOWNLOAD, {{"", "a.txt", 0}, {"", "b.txt", 0}});
    EXPECT_EQ(recorder_.events, c.events);
    EXPECT_EQ(asked, save_.Dir());
    if (c.events.size() == 1) {
      EXPECT_EQ(ReadText(Save("a.txt")), "old a");
      EXPECT_FALSE(std::filesystem::exists(Save("b.txt")));
      EXPECT_FALSE(Has(server_->Commands(), "RETR")) << server_->Commands();
    } else {
      EXPECT_TRUE(SameBytes(Save("a.txt"), a));
      EXPECT_TRUE(SameBytes(Save("b.txt"), b));
    }
  }
}

// Two files of 3 GiB each: the check weighs all 6 GiB (cut to 32 bits they would read as 2 GiB
// and pass), and the progress total and the refusal carry whole counts.
TEST_F(FtpDriverTest, RunsOfMoreThan4GiBAreCheckedWhole) {
  Serve("127.0.31.9");
  for (const char* name : {"a.bin", "b.bin"}) {
    WriteText(Remote(name), "");
    std::filesystem::resize_file(Remote(name), 3ull << 30);  // sparse
  }
  stages_.freeSpace = [](const std::string&) {
    return std::optional<uint64_t>((5ull << 30) + kReserve);
  };
  Run(DOWNLOAD, {{"", "a.bin", 0}, {"", "b.bin", 0}});

  EXPECT_EQ(recorder_.events, std::vector<Event>{Err(kErrDiskSpace, "5421137920")});
  EXPECT_EQ(engine_->Ftp().progress.runTotal.load(), 6ull << 30);
  EXPECT_EQ(engine_->RunningJob()[1].size, 3u << 30);
  EXPECT_FALSE(Has(server_->Commands(), "RETR")) << server_->Commands();
  EXPECT_FALSE(std::filesystem::exists(Save("a.bin")));
}

TEST_F(FtpDriverTest, RefusedConnectReportsTheServerAddress) {
  const std::string address = "127.0.31.6";
  Serve(address, false);
  ASSERT_EQ(::ftptest::Greeting(address, 21, 200), "");  // nothing answers there
  for (int32_t mode : {UPLOAD, DOWNLOAD}) {
    SCOPED_TRACE(mode);
    Run(mode, {{local_.Write("a.txt", "x"), "a.txt", 1}});
    EXPECT_EQ(recorder_.events, (std::vector<Event>{Err(kErrFtpConnect, address)}));
  }
}

// Modes without an FTP branch log in, move nothing and say goodbye.
TEST_F(FtpDriverTest, OtherModesConnectTransferNothingAndClose) {
  Serve("127.0.31.7");
  WriteText(Remote("a.txt"), "remote");
  for (int32_t mode : {static_cast<int32_t>(UPLOADEX), 0}) {
    SCOPED_TRACE(mode);
    server_->ClearCommands();
    Run(mode, {{local_.Write("a.txt", "local"), "a.txt", 5}});
    EXPECT_EQ(recorder_.events, std::vector<Event>{});
    const std::string commands = server_->Commands();
    EXPECT_TRUE(Has(commands, std::string("USER ") + PyFtpServer::kUser + "\n")) << commands;
    for (const char* transfer : {"STOR", "APPE", "RETR", "LIST", "MLSD"})
      EXPECT_FALSE(Has(commands, transfer)) << commands;
    EXPECT_TRUE(Has(commands, "QUIT\n")) << commands;
    EXPECT_EQ(ReadText(Remote("a.txt")), "remote");
  }
}

// A cancel while the first of two files moves ends that file (70033 for an upload), ends the job
// and leaves the second file alone.
TEST_F(FtpDriverTest, CancelDuringAFileEndsTheJob) {
  Serve("127.0.31.8");
  const std::string big = Pattern(8 << 20, 11);
  const struct {
    const char* name;
    int32_t mode;
    int32_t started;  // the code that shows the first file begun
    std::vector<Event> events;
  } cases[] = {
      {"upload", UPLOAD, kLogUploadBegins,
       {Log(kLogUploadBegins, "big.bin"), Log(kLogUploadIncomplete, "big.bin")}},
      {"download", DOWNLOAD, kLogDownloadBegins, {Log(kLogDownloadBegins)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // About eight seconds each at these ceilings: the cancel comes long before the end.
    g_settings.upCeiling = 1000;
    g_settings.downCeiling = 1000;
    g_settings.mode = c.mode;
    std::filesystem::remove(Remote("big.bin"));
    std::filesystem::remove(Save("big.bin"));
    std::filesystem::remove(Remote("small.bin"));
    if (c.mode == DOWNLOAD) {
      WriteText(Remote("big.bin"), big);
      WriteText(Remote("small.bin"), "s");
    }
    server_->ClearCommands();
    TransferEngine engine(stages_);
    // Uploads name their local files, downloads the remote folder (the login folder here).
    const bool up = c.mode == UPLOAD;
    engine.Job() = {{up ? local_.Write("big.bin", big) : "", "big.bin",
                     static_cast<uint32_t>(big.size())},
                    {up ? local_.Write("small.bin", "s") : "", "small.bin", 1}};
    recorder_.Clear();
    engine.AttachWindow(recorder_.window());
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(palum::testing::PumpUntil(
        [&] {
          // Some bytes of the first file have moved.
          for (const Event& e : recorder_.events)
            if (e.code == c.started && engine.Ftp().progress.fileDone.load() > 0) return true;
          return recorder_.dones > 0;
        },
        std::chrono::seconds(30)))
        << ::testing::PrintToString(recorder_.events) << server_->Commands();
    engine.Stop();  // from the user-interface thread, without pumping
    EXPECT_FALSE(engine.HoldsThread());
    ASSERT_TRUE(palum::testing::PumpUntil([&] { return recorder_.dones == 2; }));
    EXPECT_EQ(recorder_.events, c.events);
    const std::string moved = up ? Remote("big.bin") : Save("big.bin");
    EXPECT_LT(std::filesystem::file_size(moved), big.size());
    EXPECT_TRUE(SameBytes(moved, big.substr(0, std::filesystem::file_size(moved))));
    const std::string commands = server_->Commands();
    EXPECT_FALSE(Has(commands, "small.bin\n")) << commands;
  }
}

}  // namespace
}  // namespace palum::drivertest

namespace palum::drivertest {
namespace {

using ::ftptest::VsftpdServer;

size_t CountOf(const std::vector<Event>& events, int32_t code) {
  size_t n = 0;
  for (const Event& e : events) n += e.code == code;
  return n;
}

// Files cut off mid-transfer on real servers are tried again within the job and end
// byte-identical, with one retry news after each cut's error: a pyftpdlib whose data connections
// each stall after 300,000 bytes (each try resumes 64 KiB before the copy's end, so the number
// of stalls follows from the size) or are reset after that many (the reset drops what the
// sockets held, so only the errors tell how many), a pyftpdlib killed and started again, and
// vsftpd sessions killed (its listener goes on).
TEST_F(FtpDriverTest, FilesCutMidTransferAreTriedAgainUntilWhole) {
  enum class Cut { kServerLimit, kKillServer, kKillVsftpdSessions };
  struct Case {
    const char* name;
    const char* address;
    int32_t mode;
    Cut cut;
    const char* argument;  // of pyftpdlib
    const char* cause;     // of each retry
  };
  constexpr size_t kLimit = 300000;
  const Case cases[] = {
      {"download, data cut", "127.0.31.20", DOWNLOAD, Cut::kServerLimit, "--cut-after=300000",
       nullptr},
      {"download, data stalls", "127.0.31.21", DOWNLOAD, Cut::kServerLimit,
       "--stall-after=300000", "timeout"},
      {"download, server killed", "127.0.31.22", DOWNLOAD, Cut::kKillServer, nullptr, nullptr},
      {"upload, server killed", "127.0.31.23", UPLOAD, Cut::kKillServer, nullptr, nullptr},
      {"download, vsftpd session killed", "127.0.31.24", DOWNLOAD, Cut::kKillVsftpdSessions,
       nullptr, nullptr},
      {"upload, vsftpd session killed", "127.0.31.25", UPLOAD, Cut::kKillVsftpdSessions, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool vsftpd = c.cut == Cut::kKillVsftpdSessions;
    if (vsftpd && !VsftpdServer::Available()) continue;  // needs root and the package
    std::unique_ptr<VsftpdServer> vs;
    std::function<std::string(const std::string&)> remote;
    if (vsftpd) {
      vs = std::make_unique<VsftpdServer>(c.address);
      ASSERT_TRUE(vs->Start());
      site_.WriteSettings(std::string("[FTP]\nservip=") + c.address + "\nusername=" +
                          VsftpdServer::kUser + "\npassword=" + VsftpdServer::kPassword +
                          "\nispassive=Y\n");
      remote = [&](const std::string& name) { return vs->Path(name); };
    } else {
      Serve(c.address, false);
      server_ = std::make_unique<PyFtpServer>(c.address);
      server_->SetPort(21);
      if (c.argument) server_->AddArgument(c.argument);
      ASSERT_TRUE(server_->Start());
      remote = [&](const std::string& name) { return Remote(name); };
    }
    // Cut from outside, a file of two seconds at the ceiling below; else a few data connections.
    // A download killed from outside is larger than the socket buffers between the two sides can
    // hold, so the server cannot have sent it all before it dies.
    const size_t kSize = c.cut == Cut::kServerLimit ? 1000000
                         : c.mode == DOWNLOAD       ? 32 * 1024 * 1024
                                                    : 4000000;
    const std::string content = Pattern(kSize, 31);
    std::filesystem::remove(Save("f.bin"));
    std::vector<FileEntry> job;
    if (c.mode == DOWNLOAD) {
      WriteText(remote("f.bin"), content);
      if (vsftpd) std::filesystem::permissions(remote("f.bin"), std::filesystem::perms::all);
      job = {{"", "f.bin", kSize}};
    } else {
      job = {{local_.Write("f.bin", content), "f.bin", kSize}};
    }
    const bool reset = c.argument && std::string(c.argument).starts_with("--cut");
    size_t cuts = 1;
    if (c.cut == Cut::kServerLimit) {
      cuts = 0;
      for (size_t have = kLimit; have < kSize; have = (have - 65536) + kLimit) ++cuts;
    }
    g_settings.retryCount = c.cut == Cut::kServerLimit ? 40 : 5;
    g_settings.retryWaitMs = c.cut == Cut::kServerLimit ? 20 : 1000;
    // About two seconds for the file when it is to be cut from outside.
    const uint32_t ceiling = c.cut == Cut::kServerLimit ? 0 : static_cast<uint32_t>(kSize / 2000);
    g_settings.upCeiling = ceiling;
    g_settings.downCeiling = ceiling;
    g_settings.mode = c.mode;
    engine_ = std::make_unique<TransferEngine>(stages_);
    engine_->Job() = job;
    recorder_.Clear();
    engine_->AttachWindow(recorder_.window());
    ASSERT_TRUE(engine_->Start());
    if (c.cut != Cut::kServerLimit) {
      ASSERT_TRUE(palum::testing::PumpUntil(
          [&] { return engine_->Ftp().progress.fileDone.load() > kSize / 4; },
          std::chrono::seconds(30)));
      if (vsftpd) {
        EXPECT_GT(vs->KillSessions(), 0);
      } else {
        server_->Kill();
        ASSERT_TRUE(server_->Start());  // on port 21 again, before the first wait ends
      }
      g_settings.upCeiling = 0;
      g_settings.downCeiling = 0;
    }
    ASSERT_TRUE(palum::testing::PumpUntil([&] { return recorder_.dones == 2; },
                                          std::chrono::seconds(60)))
        << ::testing::PrintToString(recorder_.events);
    engine_->Stop();
    EXPECT_TRUE(SameBytes(c.mode == DOWNLOAD ? Save("f.bin") : remote("f.bin"), content));
    if (reset) cuts = recorder_.Count(MSG_ERROR);
    EXPECT_GE(cuts, 1u);
    EXPECT_EQ(CountOf(recorder_.events, kLogRetry), cuts)
        << ::testing::PrintToString(recorder_.events);
    size_t tries = 0;
    for (const Event& e : recorder_.events) {
      if (e.code != kLogRetry) continue;
      ++tries;
      const std::string prefix =
          std::to_string(tries) + "/" + std::to_string(g_settings.retryCount.load()) + " ";
      EXPECT_EQ(e.text.substr(0, prefix.size()), prefix) << e.text;
      EXPECT_EQ(e.text.substr(e.text.size() - 6), " f.bin") << e.text;
      if (c.cause) {
        EXPECT_NE(e.text.find(c.cause), std::string::npos) << e.text;
      }
    }
    // The file's end news comes last, also when the cut came after the last byte and the next
    // try found the copy whole (an upload then finds it on the server: 70030).
    ASSERT_FALSE(recorder_.events.empty());
    const int32_t last = recorder_.events.back().code;
    if (c.mode == DOWNLOAD) {
      EXPECT_EQ(last, kLogDownloadEnded) << ::testing::PrintToString(recorder_.events);
    } else {
      EXPECT_TRUE(last == kLogUploadComplete || last == kLogUploadAlreadyOnServer)
          << ::testing::PrintToString(recorder_.events);
    }
    EXPECT_EQ(engine_->Ftp().progress.runDone.load(), kSize);
    engine_.reset();
    server_.reset();
  }
}

// Without tries to spare, a cut ends the file as it did before retries existed: no retry news,
// the partial copy kept.
TEST_F(FtpDriverTest, NoTriesLeftFailsTheFileAtTheFirstCut) {
  Serve("127.0.31.26", false);
  server_ = std::make_unique<PyFtpServer>("127.0.31.26");
  server_->SetPort(21);
  server_->AddArgument("--cut-after=300000");
  ASSERT_TRUE(server_->Start());
  const std::string content = Pattern(1000000, 32);
  WriteText(Remote("f.bin"), content);
  g_settings.retryCount = 0;
  Run(DOWNLOAD, {{"", "f.bin", 1000000}});
  EXPECT_FALSE(recorder_.Has(kLogRetry));
  EXPECT_FALSE(recorder_.Has(kLogDownloadEnded));
  EXPECT_EQ(recorder_.events.back().message, MSG_ERROR);
  const size_t kept = std::filesystem::file_size(Save("f.bin"));
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 300000u);
  EXPECT_TRUE(SameBytes(Save("f.bin"), content.substr(0, kept)));
}

}  // namespace
}  // namespace palum::drivertest
