// FTP throughput: FtpSession uploads and downloads of one file, without and with a ceiling, and
// the curl tool moving the same file to and from the same pyftpdlib server, in interleaved rounds.
// Prints the median rates, the median ratio to curl and the clients' CPU time, and for the ceiling
// runs the rate reached against the ceiling. Nothing is asserted: the figures are for reading.
// Run by hand: build/<dir>/bench/bench_ftp [MiB] [ceiling B/ms] [rounds].
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench_common.h"
#include "engine/ftp_session.h"
#include "engine/shared_settings.h"
#include "tests/fixtures/ftp_servers.h"

namespace {

using palum::FtpResult;
using palum::FtpSession;
using palum::g_settings;
using ftptest::PyFtpServer;

// Times run on this process (the session runs on this thread; the server is another process).
palum::bench::Run Measure(const std::function<bool()>& run) {
  return palum::bench::Timed(RUSAGE_SELF, [&] {
    if (run()) return true;
    std::fprintf(stderr, "  (a run failed)\n");
    return false;
  });
}

// A run under a ceiling: the rate reached against it.
void PrintCeiling(const char* label, uint64_t bytes, const palum::bench::Run& run,
                  uint32_t ceiling) {
  const double perMs = static_cast<double>(bytes) / (run.seconds * 1000.0);
  std::printf("%-34s %6.2f s  cpu %5.2f s  %8.0f B/ms of %u (%+.1f %%)\n", label, run.seconds,
              run.cpu, perMs, ceiling, (perMs - ceiling) * 100.0 / ceiling);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const uint32_t size = static_cast<uint32_t>(mib << 20);
  const uint32_t ceiling = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                    : 20'000;  // bytes per millisecond (20 MB/s)
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  PyFtpServer server("127.0.0.24");
  if (!server.Start()) {
    std::fprintf(stderr, "pyftpdlib did not start\n");
    return 1;
  }
  palum::testing::ScratchDir scratch("palum-bench-ftp");
  const std::string local = scratch.Dir();
  const std::string source = local + "/source.bin";
  ftptest::WriteText(source, ftptest::Pattern(size));
  const std::string url = "ftp://" + std::string(PyFtpServer::kUser) + ":" +
                          PyFtpServer::kPassword + "@" + server.address() + ":" +
                          std::to_string(server.port()) + "/";
  g_settings.passive = true;

  FtpSession session;
  session.Open("Palum 1.0 Beta", 0, 0);
  if (!session.Connect(server.address().c_str(), PyFtpServer::kUser, PyFtpServer::kPassword,
                       server.port())) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  // An upload sends its local file to the end: each size has a file of its own.
  auto upload = [&](uint32_t bytes) {
    std::filesystem::remove(server.Path("up.bin"));
    const std::string path = bytes == size ? source : local + "/part.bin";
    session.progress.SetName("up.bin");
    return session.Upload("up.bin", path.c_str(), false, bytes) == FtpResult::kDone &&
           std::filesystem::file_size(server.Path("up.bin")) == bytes;
  };
  auto download = [&](uint32_t bytes) {
    g_settings.recover = false;
    session.progress.SetName("source.bin");
    return session.Download("source.bin", (local + "/down.bin").c_str(), bytes, false) ==
               FtpResult::kDone &&
           std::filesystem::file_size(local + "/down.bin") == bytes;
  };
  std::filesystem::copy_file(source, server.Path("source.bin"));

  std::printf("file %llu MiB, pyftpdlib on %s, loopback, %d interleaved rounds\n",
              static_cast<unsigned long long>(mib), server.address().c_str(), rounds);
  g_settings.upCeiling = 0;
  g_settings.downCeiling = 0;
  const palum::bench::PairedRuns up = palum::bench::Interleave(
      rounds, [&] { return Measure([&] { return upload(size); }); },
      [&] { return palum::bench::RunCurl("-T " + source + " " + url + "curl.bin"); });
  const palum::bench::PairedRuns down = palum::bench::Interleave(
      rounds, [&] { return Measure([&] { return download(size); }); },
      [&] {
        return palum::bench::RunCurl("-o " + local + "/curl.bin " + url + "source.bin");
      });
  palum::bench::PrintPairHeader();
  palum::bench::PrintPair("FtpSession upload", size, up);
  palum::bench::PrintPair("FtpSession download", size, down);
  std::printf("\n");

  // Ceiling runs: a file of about three seconds at the ceiling (no more than the whole file).
  const uint32_t paced = static_cast<uint32_t>(
      std::min<uint64_t>(size, static_cast<uint64_t>(ceiling) * 3000));
  g_settings.upCeiling = ceiling;
  g_settings.downCeiling = ceiling;
  ftptest::WriteText(local + "/part.bin", ftptest::Pattern(paced));
  PrintCeiling("FtpSession upload, ceiling", paced, Measure([&] { return upload(paced); }),
               ceiling);
  ftptest::WriteText(server.Path("source.bin"), ftptest::Pattern(paced));
  PrintCeiling("FtpSession download, ceiling", paced, Measure([&] { return download(paced); }),
               ceiling);
  const uint32_t low = 100;  // the ceiling a fixed pause per chunk could never hold
  const uint32_t small = low * 3000;
  g_settings.upCeiling = low;
  g_settings.downCeiling = low;
  ftptest::WriteText(local + "/part.bin", ftptest::Pattern(small));
  PrintCeiling("FtpSession upload, ceiling 100", small, Measure([&] { return upload(small); }),
               low);
  ftptest::WriteText(server.Path("source.bin"), ftptest::Pattern(small));
  PrintCeiling("FtpSession download, ceiling 100", small,
               Measure([&] { return download(small); }), low);
  session.Close();
  return 0;
}
