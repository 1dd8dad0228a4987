// FTP jobs through the engine: UPLOAD and DOWNLOAD of one file by the FTP driver on its worker,
// beside the curl tool moving the same file to and from the same server (vsftpd on port 21 when
// run as root, else pyftpdlib; --pyftpdlib picks the latter), in interleaved rounds. Prints the
// median rates and ratio to curl, the process's peak RSS during the engine's jobs, the rates
// reached under the ceilings of 20000 and 100 bytes/ms, and the time from a cancel to its return.
// Nothing is asserted.
// Run by hand: build/<dir>/bench/bench_ftp_driver [MiB] [rounds] [--pyftpdlib].
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/control_window.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/transfer_engine.h"
#include "platform/window/window.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/scratch_dir.h"

namespace {

using palum::FileEntry;
using palum::g_settings;
using palum::TransferEngine;
using palum::bench::Clock;
using palum::bench::PeakRssKiB;
using palum::bench::ResetPeakRss;
using palum::bench::Seconds;

constexpr const char* kAddress = "127.0.32.1";

// The file, written a MiB at a time so the bench itself stays small.
void WriteFile(const std::string& path, uint64_t bytes) {
  const std::string block = ftptest::Pattern(1 << 20, 3);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t left = bytes; left > 0;) {
    const uint64_t n = left < block.size() ? left : block.size();
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The FTP server of the run, whichever it is.
struct Server {
  std::unique_ptr<ftptest::VsftpdServer> vsftpd;
  std::unique_ptr<ftptest::PyFtpServer> pyftpd;
  std::string user, password, name;
  std::string Path(const std::string& file) const {
    return vsftpd ? vsftpd->Path(file) : pyftpd->Path(file);
  }
  // Files put into the server's folder by the bench belong to its user, as uploads do.
  void Own(const std::string& file) const {
    if (vsftpd)
      std::system(("chown " + user + ": '" + Path(file) + "'").c_str());
  }
};

bool StartServer(Server& server, bool preferPy) {
  if (!preferPy && ftptest::VsftpdServer::Available()) {
    server.vsftpd = std::make_unique<ftptest::VsftpdServer>(kAddress);
    server.user = ftptest::VsftpdServer::kUser;
    server.password = ftptest::VsftpdServer::kPassword;
    server.name = "vsftpd";
    return server.vsftpd->Start();
  }
  server.pyftpd = std::make_unique<ftptest::PyFtpServer>(kAddress);
  server.pyftpd->SetPort(21);
  server.user = ftptest::PyFtpServer::kUser;
  server.password = ftptest::PyFtpServer::kPassword;
  server.name = "pyftpdlib";
  return server.pyftpd->Start();
}

// One engine and the control window that sees its end; jobs run as the control runs them.
class Jobs {
 public:
  explicit Jobs(const Server& server)
      : handler_([this](plat::Hwnd, uint32_t message, plat::WParam,
                        plat::LParam) {
          if (message == palum::MSG_DONE) ++dones_;
          return plat::LResult{0};
        }) {
    window_ = plat::CreateWindow(&handler_, 0, "PalumControl");
    palum::SetControlWindow(window_);
    TransferEngine::Stages stages = TransferEngine::DefaultStages();
    // The account comes from the bench, not from a site.
    stages.setUp = [&server](TransferEngine& engine) {
      engine.RunningSettings().server = kAddress;
      engine.RunningSettings().user = server.user;
      engine.RunningSettings().password = server.password;
    };
    engine_ = std::make_unique<TransferEngine>(stages);
  }
  ~Jobs() {
    engine_.reset();
    palum::SetControlWindow(0);
    plat::DestroyWindow(window_);
  }

  void Begin(int32_t mode, std::vector<FileEntry> entries) {
    g_settings.mode = mode;
    dones_ = 0;
    engine_->Job() = std::move(entries);
    engine_->AttachWindow(window_);
    engine_->Start();
  }
  // Pumps until the job has ended; its seconds from Begin.
  double RunToEnd(int32_t mode, std::vector<FileEntry> entries) {
    const auto start = Clock::now();
    Begin(mode, std::move(entries));
    palum::testing::PumpUntil([&] { return dones_ == 2; }, std::chrono::minutes(20));
    const double seconds = Seconds(start);
    engine_->Stop();
    return seconds;
  }
  // The last file's average rate in bytes/ms, as the session measured it.
  uint32_t FileRate() const { return engine_->Ftp().progress.rate.load(); }
  // Starts the job, waits until bytes of the file have moved, then stops it; the seconds the
  // stop took.
  double CancelAfter(int32_t mode, std::vector<FileEntry> entries, uint32_t bytes) {
    Begin(mode, std::move(entries));
    palum::testing::PumpUntil(
        [&] { return engine_->Ftp().progress.fileDone.load() >= bytes || dones_ > 0; },
        std::chrono::minutes(2));
    const auto start = Clock::now();
    engine_->Stop();
    const double seconds = Seconds(start);
    palum::testing::PumpUntil([&] { return dones_ == 2; });
    return seconds;
  }

 private:
  plat::FunctionHandler handler_;
  plat::Hwnd window_ = 0;
  int dones_ = 0;
  std::unique_ptr<TransferEngine> engine_;
};

// The rate over the whole job (connect, listing and close included) and the file's own average
// as the session measured it at its end.
void PrintCeiling(const char* label, uint64_t bytes, double seconds, uint32_t fileRate,
                  uint32_t ceiling) {
  const double perMs = static_cast<double>(bytes) / (seconds * 1000.0);
  std::printf("| %-22s | %8u | %9.0f | %+6.1f %% | %9u | %+6.1f %% | %6.2f s |\n", label, ceiling,
              perMs, (perMs - ceiling) * 100.0 / ceiling, fileRate,
              (static_cast<double>(fileRate) - ceiling) * 100.0 / ceiling, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  uint64_t mib = 1024;
  int rounds = 5;
  bool preferPy = false;
  int numbers = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pyftpdlib") == 0)
      preferPy = true;
    else if (numbers++ == 0)
      mib = std::strtoull(argv[i], nullptr, 10);
    else
      rounds = std::atoi(argv[i]);
  }
  const uint64_t size = mib << 20;
  if (size == 0 || size > 0xFFFFFFFFull) {
    std::fprintf(stderr, "size must be 1 MiB to under 4 GiB\n");
    return 1;
  }
  Server server;
  if (!StartServer(server, preferPy)) {
    std::fprintf(stderr, "%s did not start on %s:21\n", server.name.c_str(), kAddress);
    return 1;
  }
  palum::testing::ScratchDir scratch("palum-bench-driver");
  const std::string source = scratch.Path("source.bin");
  WriteFile(source, size);
  std::filesystem::copy_file(source, server.Path("source.bin"));
  server.Own("source.bin");
  palum::bench::ReadOnce(source);
  const std::string url = "ftp://" + server.user + ":" + server.password + "@" + kAddress + "/";
  g_settings.passive = true;
  g_settings.recover = false;
  g_settings.protocol = palum::FTP;
  g_settings.savePath.Set(scratch.Dir());

  Jobs jobs(server);
  const uint32_t fileSize = static_cast<uint32_t>(size);
  // Each engine job's peak memory; the largest is printed.
  long peakRss = 0;
  // A job counts when the file it made is the source's copy.
  int differing = 0;
  auto job = [&](int32_t mode, std::vector<FileEntry> entries, const std::string& made) {
    ResetPeakRss();
    palum::bench::Run run = palum::bench::Timed(RUSAGE_SELF, [&] {
      jobs.RunToEnd(mode, std::move(entries));
      return true;
    });
    peakRss = std::max(peakRss, PeakRssKiB());
    if (!palum::bench::SameFiles(source, made)) {
      run.seconds = -1;
      ++differing;
    }
    return run;
  };
  auto upload = [&](const std::string& path, uint32_t bytes) {
    std::filesystem::remove(server.Path("up.bin"));
    return jobs.RunToEnd(palum::UPLOAD, {{path, "up.bin", bytes}});
  };
  auto download = [&](const std::string& name) {
    std::filesystem::remove(scratch.Path(name));
    return jobs.RunToEnd(palum::DOWNLOAD, {{"", name, 0}});
  };

  std::printf("%llu MiB file, %s on %s:21, loopback, %d interleaved rounds\n",
              static_cast<unsigned long long>(mib), server.name.c_str(), kAddress, rounds);
  ResetPeakRss();
  const long baseRss = PeakRssKiB();
  g_settings.upCeiling = 0;
  g_settings.downCeiling = 0;

  const palum::bench::PairedRuns up = palum::bench::Interleave(
      rounds,
      [&] { return job(palum::UPLOAD, {{source, "up.bin", fileSize}}, server.Path("up.bin")); },
      [&] { return palum::bench::RunCurl("-T '" + source + "' " + url + "curl-up.bin"); },
      [&] {
        std::filesystem::remove(server.Path("up.bin"));
        std::filesystem::remove(server.Path("curl-up.bin"));
      });
  const palum::bench::PairedRuns down = palum::bench::Interleave(
      rounds,
      [&] { return job(palum::DOWNLOAD, {{"", "source.bin", 0}}, scratch.Path("source.bin")); },
      [&] {
        return palum::bench::RunCurl("-o '" + scratch.Path("curl-down.bin") + "' " + url +
                                     "source.bin");
      },
      [&] {
        std::filesystem::remove(scratch.Path("source.bin"));
        std::filesystem::remove(scratch.Path("curl-down.bin"));
      });
  std::filesystem::remove(scratch.Path("curl-down.bin"));
  std::filesystem::remove(server.Path("curl-up.bin"));

  palum::bench::PrintPairHeader();
  palum::bench::PrintPair("driver UPLOAD", size, up);
  palum::bench::PrintPair("driver DOWNLOAD", size, down);
  std::printf("RSS before the jobs %.1f MiB, peak during them %.1f MiB; copies that differ from "
              "the source: %d\n\n",
              static_cast<double>(baseRss) / 1024, static_cast<double>(peakRss) / 1024, differing);

  // What a job costs besides its data: connect, log in, list, close.
  const double empty = download("none.bin");
  std::printf("a job without data (connect, listing, close): %.0f ms\n\n", empty * 1000);

  // Ceilings: about three seconds of data at each, timed over the whole job (connect included).
  std::printf("| ceiling run            | B/ms set |  job B/ms | off by   | file B/ms | off by   | job time |\n");
  std::printf("|------------------------|----------|-----------|----------|-----------|----------|----------|\n");
  for (uint32_t ceiling : {20000u, 100u}) {
    const uint32_t bytes = ceiling * 3000;
    const std::string part = scratch.Path("part.bin");
    WriteFile(part, bytes);
    g_settings.upCeiling = ceiling;
    g_settings.downCeiling = ceiling;
    const std::string upLabel = "UPLOAD at " + std::to_string(ceiling);
    const std::string downLabel = "DOWNLOAD at " + std::to_string(ceiling);
    const double upSeconds = upload(part, bytes);
    PrintCeiling(upLabel.c_str(), bytes, upSeconds, jobs.FileRate(), ceiling);
    std::filesystem::copy_file(part, server.Path("part.bin"),
                               std::filesystem::copy_options::overwrite_existing);
    server.Own("part.bin");
    std::filesystem::remove(part);
    const double downSeconds = download("part.bin");
    PrintCeiling(downLabel.c_str(), bytes, downSeconds, jobs.FileRate(), ceiling);
  }
  g_settings.upCeiling = 0;
  g_settings.downCeiling = 0;

  // Cancel once 64 MiB (or half the file) have moved, at full speed.
  const uint32_t moved = static_cast<uint32_t>(std::min<uint64_t>(size / 2, 64ull << 20));
  std::filesystem::remove(server.Path("up.bin"));
  const double cancelUp = jobs.CancelAfter(palum::UPLOAD, {{source, "up.bin", fileSize}}, moved);
  std::filesystem::remove(scratch.Path("source.bin"));
  const double cancelDown = jobs.CancelAfter(palum::DOWNLOAD, {{"", "source.bin", 0}}, moved);
  std::printf("\ncancel to return: upload %.0f ms, download %.0f ms\n", cancelUp * 1000,
              cancelDown * 1000);
  return 0;
}
