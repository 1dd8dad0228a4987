// FTP throughput: FtpSession uploads and downloads of one file, without and with a ceiling, and
// the curl tool moving the same file to and from the same pyftpdlib server, in one run. Prints MB/s
// (median of three), client CPU seconds, and for the ceiling runs the rate reached against the
// ceiling. Nothing is asserted: the figures are for reading.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ftp_session.h"
#include "engine/shared_settings.h"
#include "tests/fixtures/ftp_servers.h"

namespace {

using palum::FtpResult;
using palum::FtpSession;
using palum::g_settings;
using ftptest::PyFtpServer;

struct Figure {
  double seconds;
  double cpu;
};

double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Figure Measure(const std::function<bool()>& run, int cpuWho) {
  const double cpu = CpuSeconds(cpuWho);
  const auto start = std::chrono::steady_clock::now();
  if (!run()) std::fprintf(stderr, "  (a run failed)\n");
  std::fprintf(stderr, ".");
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), CpuSeconds(cpuWho) - cpu};
}

Figure Median(std::vector<Figure> figures) {
  std::sort(figures.begin(), figures.end(),
            [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
  return figures[figures.size() / 2];
}

void Print(const char* label, uint64_t bytes, const Figure& f, uint32_t ceiling = 0) {
  const double mbps = static_cast<double>(bytes) / 1e6 / f.seconds;
  std::printf("%-34s %10.1f MB/s  %6.2f s  cpu %5.2f s", label, mbps, f.seconds, f.cpu);
  if (ceiling) {
    const double perMs = static_cast<double>(bytes) / (f.seconds * 1000.0);
    std::printf("  %8.0f B/ms of %u (%+.1f %%)", perMs, ceiling,
                (perMs - ceiling) * 100.0 / ceiling);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const uint32_t size = static_cast<uint32_t>(mib << 20);
  const uint32_t ceiling = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                    : 20'000;  // bytes per millisecond (20 MB/s)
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

  std::printf("file %llu MiB, pyftpdlib on %s, loopback, median of 3\n",
              static_cast<unsigned long long>(mib), server.address().c_str());
  std::vector<Figure> up, down, curlUp, curlDown;
  for (int i = 0; i < 3; ++i) {
    g_settings.upCeiling = 0;
    g_settings.downCeiling = 0;
    up.push_back(Measure([&] { return upload(size); }, RUSAGE_SELF));
    down.push_back(Measure([&] { return download(size); }, RUSAGE_SELF));
    curlUp.push_back(Measure([&] {
      return std::system(("curl -s -S -T " + source + " " + url + "curl.bin").c_str()) == 0;
    }, RUSAGE_CHILDREN));
    curlDown.push_back(Measure([&] {
      return std::system(("curl -s -S -o " + local + "/curl.bin " + url + "source.bin").c_str()) ==
             0;
    }, RUSAGE_CHILDREN));
  }
  Print("FtpSession upload", size, Median(up));
  Print("curl upload", size, Median(curlUp));
  Print("FtpSession download", size, Median(down));
  Print("curl download", size, Median(curlDown));

  // Ceiling runs: a file of about three seconds at the ceiling (no more than the whole file).
  const uint32_t paced = static_cast<uint32_t>(
      std::min<uint64_t>(size, static_cast<uint64_t>(ceiling) * 3000));
  g_settings.upCeiling = ceiling;
  g_settings.downCeiling = ceiling;
  ftptest::WriteText(local + "/part.bin", ftptest::Pattern(paced));
  Print("FtpSession upload, ceiling", paced,
        Measure([&] { return upload(paced); }, RUSAGE_SELF), ceiling);
  ftptest::WriteText(server.Path("source.bin"), ftptest::Pattern(paced));
  Print("FtpSession download, ceiling", paced,
        Measure([&] { return download(paced); }, RUSAGE_SELF), ceiling);
  const uint32_t low = 100;  // the ceiling a fixed pause per chunk could never hold
  const uint32_t small = low * 3000;
  g_settings.upCeiling = low;
  g_settings.downCeiling = low;
  ftptest::WriteText(local + "/part.bin", ftptest::Pattern(small));
  Print("FtpSession upload, ceiling 100", small,
        Measure([&] { return upload(small); }, RUSAGE_SELF), low);
  ftptest::WriteText(server.Path("source.bin"), ftptest::Pattern(small));
  Print("FtpSession download, ceiling 100", small,
        Measure([&] { return download(small); }, RUSAGE_SELF), low);
  session.Close();
  return 0;
}
