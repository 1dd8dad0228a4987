// HttpTransfer beside the curl tool against one palum-server on loopback: the resumable upload
// and the download of a large file (1 GiB by default; a size in MiB and a number of rounds may be
// given) in interleaved rounds with the median ratio, the client's peak memory during them, the
// ceilings of 20000 and 100 bytes/ms, and how long a Cancel takes to end the call. Prints tables;
// nothing here asserts.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "engine/http_transfer.h"
#include "engine/shared_settings.h"

namespace {

using palum::bench::Clock;
using palum::bench::Seconds;

void Sparse(const std::string& path, uint64_t bytes) {
  std::filesystem::remove(path);
  { std::FILE* f = std::fopen(path.c_str(), "wb"); if (f) std::fclose(f); }
  if (::truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// The job's settings with the ceilings; the transfer reads the ceilings live from the shared
// settings, so they are set there too.
palum::JobSettings Settings(uint32_t up, uint32_t down) {
  palum::g_settings.upCeiling = up;
  palum::g_settings.downCeiling = down;
  palum::JobSettings s;
  s.upCeiling = up;
  s.downCeiling = down;
  return s;
}

// One call of HttpTransfer, as the engine makes it for a file; seconds taken, negative when the
// call did not end in success.
template <class Call>
palum::bench::Run Timed(palum::HttpTransfer& http, const palum::JobSettings& settings, Call call) {
  http.BeginJob(settings, false);
  http.Prepare("Palum 1.0 Beta");
  http.progress.runDone = 0;
  ::sync();  // the write-back of the run before must not slow this one
  return palum::bench::Timed(RUSAGE_SELF, [&] {
    const int32_t result = call();
    if (result != 0) std::fprintf(stderr, "call returned %d\n", result);
    return result == 0;
  });
}

void CeilingRow(const char* what, uint32_t ceiling, uint64_t bytes, double seconds) {
  const double rate = static_cast<double>(bytes) / (seconds * 1000.0);
  std::printf("%-22s ceiling %6u B/ms  measured %9.1f B/ms  (%+.1f %%)\n", what, ceiling, rate,
              (rate / ceiling - 1.0) * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const uint64_t size = mib << 20;
  const std::string root = "/tmp/palum_bench_http";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/files");
  std::filesystem::create_directories(root + "/uploads");
  std::filesystem::create_directories(root + "/local");
  const std::string source = root + "/local/big.bin";
  if (!palum::bench::MakeSource(source, size)) return 1;
  std::filesystem::copy_file(source, root + "/files/big.bin");
  palum::bench::ReadOnce(root + "/files/big.bin");
  palum::bench::PalumServer server(PALUM_SERVER_BIN, root);
  palum::HttpTransfer http;
  const uint32_t size32 = static_cast<uint32_t>(size);
  std::printf("%llu MiB file, palum-server on loopback, %d interleaved rounds\n",
              static_cast<unsigned long long>(mib), rounds);

  palum::bench::ResetPeakRss();
  // Each run of ours is checked against the source; a copy that differs does not count.
  int differing = 0;
  auto checked = [&](palum::bench::Run run, const std::string& copy) {
    if (run.seconds > 0 && !palum::bench::SameFiles(source, copy)) {
      run.seconds = -1;
      ++differing;
    }
    return run;
  };
  const palum::bench::PairedRuns up = palum::bench::Interleave(
      rounds,
      [&] {
        // Our resumable upload; the server's copy from the run before is gone, so all is sent.
        http.progress.SetName("big.bin");
        return checked(Timed(http, Settings(0, 0),
                             [&] {
                               return http.UploadFile(server.Url("/uploadex").c_str(),
                                                      source.c_str(), size32);
                             }),
                       root + "/uploads/big.bin");
      },
      [&] {
        return palum::bench::RunCurl("-o /dev/null -H 'Expect:' -F 'httpfile=@" + source +
                                     ";filename=curl.bin' '" + server.Url("/uploadex") + "'");
      },
      [&] {
        std::filesystem::remove(root + "/uploads/big.bin");
        std::filesystem::remove(root + "/uploads/curl.bin");
      });

  // Download: a body-less POST with our client, a GET with curl.
  const std::string target = root + "/local/down.bin";
  const palum::bench::PairedRuns down = palum::bench::Interleave(
      rounds,
      [&] {
        http.progress.SetName("big.bin");
        return checked(Timed(http, Settings(0, 0),
                             [&] {
                               return http.Download(server.Url("/files/big.bin").c_str(),
                                                    target.c_str(), size32);
                             }),
                       target);
      },
      [&] {
        return palum::bench::RunCurl("-o '" + target + "' '" + server.Url("/files/big.bin") +
                                     "'");
      },
      [&] { std::filesystem::remove(target); });
  std::filesystem::remove(target);
  std::filesystem::remove_all(root + "/uploads");
  std::filesystem::create_directories(root + "/uploads");
  const long rss = palum::bench::PeakRssKiB();

  palum::bench::PrintPairHeader();
  palum::bench::PrintPair("UPLOADEX", size, up);
  palum::bench::PrintPair("DOWNLOAD", size, down);
  std::printf("client peak RSS %.1f MiB during both; copies that differ from the source: %d\n\n",
              rss / 1024.0, differing);

  // Ceilings: 64 MiB at 20000 B/ms, 512 KiB at 100 B/ms, each way.
  struct Ceiling {
    uint32_t rate;
    uint64_t bytes;
  };
  for (const Ceiling c : {Ceiling{20000, 64ull << 20}, Ceiling{100, 512ull << 10}}) {
    const uint32_t bytes = static_cast<uint32_t>(c.bytes);
    Sparse(source, c.bytes);
    Sparse(root + "/files/small.bin", c.bytes);
    std::filesystem::remove(root + "/uploads/big.bin");
    const double up = Timed(http, Settings(c.rate, 0), [&] {
                        return http.UploadFile(server.Url("/uploadex").c_str(), source.c_str(),
                                               bytes);
                      }).seconds;
    CeilingRow("UPLOADEX", c.rate, c.bytes, up);
    std::filesystem::remove(target);
    const double down = Timed(http, Settings(0, c.rate), [&] {
                          return http.Download(server.Url("/files/small.bin").c_str(),
                                               target.c_str(), bytes);
                        }).seconds;
    CeilingRow("DOWNLOAD", c.rate, c.bytes, down);
  }

  // Cancel: raised half a second into a transfer held at 20000 B/ms; time until the call returns.
  Sparse(source, size);
  std::filesystem::remove(root + "/uploads/big.bin");
  for (const char* kind : {"UPLOADEX", "DOWNLOAD"}) {
    std::filesystem::remove(target);
    const bool upload = std::string(kind) == "UPLOADEX";
    http.BeginJob(Settings(upload ? 20000 : 0, upload ? 0 : 20000), false);
    http.Prepare("Palum 1.0 Beta");
    std::atomic<bool> returned{false};
    Clock::time_point end;
    std::thread worker([&] {
      if (upload)
        http.UploadFile(server.Url("/uploadex").c_str(), source.c_str(), size32);
      else
        http.Download(server.Url("/files/big.bin").c_str(), target.c_str(), size32);
      end = Clock::now();
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cancelAt = Clock::now();
    http.RequestCancel();
    worker.join();
    std::printf("%-22s cancel to return %.1f ms\n", kind,
                std::chrono::duration<double, std::milli>(end - cancelAt).count());
  }
  std::filesystem::remove_all(root);
  return 0;
}
