// Posts a file (1 GiB by default; a size in MiB and a number of rounds may be given) as a
// multipart upload to a local discarding server, through CHttpClientT in 8192-byte steps and with
// the curl tool, in interleaved rounds; prints the median rates, the median ratio and the
// process's peak memory after a small and the large file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_common.h"
#include "httpclient/client.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/scratch_dir.h"

namespace {

// The client runs on this thread, the server on its own: the thread's CPU time is the client's.
palum::bench::Run PostWithLibrary(const std::string& url, const std::string& path) {
  return palum::bench::Timed(RUSAGE_THREAD, [&] {
    try {
      Dovik::CHttpClientT client;
      client.AddParam("upfile[]", path.c_str(), Dovik::PARAM_FILE);
      client.StartUploadContext(url.c_str(), false);
      while (!client.Proceed(8192)) {
      }
      return true;
    } catch (const Dovik::httpclientexceptionA& e) {
      std::fprintf(stderr, "library post failed: %d %s\n", e.ErrorCode, e.ErrorMessage());
      return false;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  palum_test::HttpRecorder server(false);  // counts the bodies, keeps only the heads
  const std::string url = server.Url("/upload");
  palum::testing::ScratchDir scratch("palum-bench-post");

  std::printf("multipart POST to a discarding server on loopback, %d interleaved rounds\n",
              rounds);
  palum::bench::PrintPairHeader();
  // A small file first: if memory followed the file size, the large one would raise the peak.
  long peaks[2] = {};
  int i = 0;
  for (uint64_t size : {uint64_t{16}, mib}) {
    const std::string path = scratch.Path(std::to_string(size) + ".bin");
    if (!palum::bench::MakeSource(path, size << 20)) return 1;
    const auto runs = palum::bench::Interleave(
        rounds, [&] { return PostWithLibrary(url, path); },
        [&] { return palum::bench::RunCurl("-o /dev/null -H 'Expect:' -F 'upfile[]=@" + path +
                                           "' '" + url + "'"); });
    peaks[i++] = palum::bench::PeakRssKiB();
    std::remove(path.c_str());
    palum::bench::PrintPair(std::to_string(size) + " MiB", size << 20, runs);
  }
  std::printf("library peak RSS: %.1f MiB after the 16 MiB file, %.1f MiB after the %llu MiB one\n",
              peaks[0] / 1024.0, peaks[1] / 1024.0, static_cast<unsigned long long>(mib));
  for (const auto& r : server.Requests())
    if (!r.complete) std::fprintf(stderr, "a request arrived incomplete\n");
  return 0;
}
