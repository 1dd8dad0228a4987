// Posts a sparse file (1 GiB by default; a size in MiB may be given) as a multipart upload to a
// local discarding server: first through CHttpClientT in 8192-byte steps, then with the curl
// tool, and prints throughput side by side with the process's peak memory after each size.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "httpclient/client.h"
#include "tests/fixtures/http_recorder.h"

namespace {

// Peak resident set of this process in KiB.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string MakeSparseFile(uint64_t bytes) {
  char name[] = "/tmp/palum_bench_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    std::perror("sparse file");
    std::exit(1);
  }
  close(fd);
  return name;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns seconds, or a negative value on failure.
double PostWithLibrary(const std::string& url, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Dovik::CHttpClientT client;
    client.AddParam("upfile[]", path.c_str(), Dovik::PARAM_FILE);
    client.StartUploadContext(url.c_str(), false);
    while (!client.Proceed(8192)) {
    }
  } catch (const Dovik::httpclientexceptionA& e) {
    std::fprintf(stderr, "library post failed: %d %s\n", e.ErrorCode, e.ErrorMessage());
    return -1;
  }
  return Seconds(start);
}

double PostWithCurlTool(const std::string& url, const std::string& path) {
  const std::string command =
      "curl -s -o /dev/null -H 'Expect:' -F 'upfile[]=@" + path + "' '" + url + "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  palum_test::HttpRecorder server(false);  // counts the bodies, keeps only the heads
  const std::string url = server.Url("/upload");

  std::printf("%-28s %8s %12s %14s\n", "run (median of 3)", "MiB", "MB/s", "peak RSS KiB");
  // A small file first: if memory followed the file size, the large one would raise the peak.
  for (uint64_t size : {uint64_t{16}, mib}) {
    const std::string path = MakeSparseFile(size << 20);
    std::vector<double> lib, tool;
    for (int round = 0; round < 3; ++round) {  // alternated, so that load on the machine hits both
      lib.push_back(PostWithLibrary(url, path));
      tool.push_back(PostWithCurlTool(url, path));
    }
    const long peak = PeakRssKiB();
    std::remove(path.c_str());
    const double megabytes = static_cast<double>(size << 20) / 1e6;
    auto rate = [&](std::vector<double>& seconds) {
      std::sort(seconds.begin(), seconds.end());
      return seconds[0] > 0 ? megabytes / seconds[1] : 0.0;
    };
    std::printf("%-28s %8llu %12.0f %14ld\n", "library, 8192-byte steps",
                static_cast<unsigned long long>(size), rate(lib), peak);
    std::printf("%-28s %8llu %12.0f %14s\n", "curl tool", static_cast<unsigned long long>(size),
                rate(tool), "-");
  }
  const auto requests = server.Requests();
  for (const auto& r : requests)
    if (!r.complete) std::fprintf(stderr, "a request arrived incomplete\n");
  return 0;
}
