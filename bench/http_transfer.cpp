// HttpTransfer beside the curl tool against one palum-server on loopback: the resumable upload
// and the download of a large file (1 GiB by default; a size in MiB may be given), the client's
// peak memory after them, the ceilings of 20000 and 100 bytes/ms, and how long a Cancel takes to
// end the call. Prints a table; nothing here asserts.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_transfer.h"
#include "engine/shared_settings.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Sparse(const std::string& path, uint64_t bytes) {
  std::filesystem::remove(path);
  { std::FILE* f = std::fopen(path.c_str(), "wb"); if (f) std::fclose(f); }
  if (::truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// palum-server on a free port, serving and storing under root.
class Server {
 public:
  explicit Server(const std::string& root) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{PALUM_SERVER_BIN, "--root", root, "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
    if (port_ <= 0) {
      std::fprintf(stderr, "palum-server did not start: %s\n", line.c_str());
      std::exit(1);
    }
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

void ReadOnce(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

// The write-back of an earlier run's gigabyte would otherwise slow whichever transfer comes next.
void FlushEarlierWrites() { ::sync(); }

palum::JobSettings Settings(uint32_t up, uint32_t down) {
  palum::JobSettings s;
  s.upCeiling = up;
  s.downCeiling = down;
  return s;
}

// One call of HttpTransfer on a fresh object; seconds taken.
template <class Call>
double Timed(palum::HttpTransfer& http, const palum::JobSettings& settings, Call call) {
  http.BeginJob(settings, false);
  http.Prepare("Palum 1.0 Beta");
  http.progress.runDone = 0;
  FlushEarlierWrites();
  const auto start = Clock::now();
  const int32_t result = call();
  const double s = Seconds(start);
  if (result != 0) std::fprintf(stderr, "call returned %d\n", result);
  return s;
}

double Curl(const std::string& command) {
  FlushEarlierWrites();
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed: %s\n", command.c_str());
  return Seconds(start);
}

void Row(const char* what, uint64_t bytes, double ours, double curl) {
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("%-22s %8.0f MiB  HttpTransfer %8.1f MiB/s  curl %8.1f MiB/s  ours/curl %.2f\n", what,
              mib, mib / ours, mib / curl, curl / ours);
}

void CeilingRow(const char* what, uint32_t ceiling, uint64_t bytes, double seconds) {
  const double rate = static_cast<double>(bytes) / (seconds * 1000.0);
  std::printf("%-22s ceiling %6u B/ms  measured %9.1f B/ms  (%+.1f %%)\n", what, ceiling, rate,
              (rate / ceiling - 1.0) * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t size = mib << 20;
  const std::string root = "/tmp/palum_bench_http";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/files");
  std::filesystem::create_directories(root + "/uploads");
  std::filesystem::create_directories(root + "/local");
  const std::string source = root + "/local/big.bin";
  const std::string curlSource = root + "/local/curl.bin";
  Sparse(source, size);
  Sparse(curlSource, size);
  Sparse(root + "/files/big.bin", size);
  // Every source is read once before it is timed: the first read of a sparse file fills the page
  // cache with zeroed pages, a cost that would fall on whichever client came first.
  for (const std::string& path : {source, curlSource, root + "/files/big.bin"}) ReadOnce(path);
  Server server(root);
  palum::HttpTransfer http;
  const uint32_t size32 = static_cast<uint32_t>(size);

  // Resumable upload: our own request against curl's multipart post to the same endpoint.
  http.progress.SetName("big.bin");
  const double upOurs = Timed(http, Settings(0, 0), [&] {
    return http.UploadFile(server.Url("/uploadex").c_str(), source.c_str(), size32);
  });
  const double upCurl = Curl("curl -s -o /dev/null -H 'Expect:' -F 'httpfile=@" + curlSource +
                             "' '" + server.Url("/uploadex") + "'");
  std::filesystem::remove_all(root + "/uploads");
  std::filesystem::create_directories(root + "/uploads");

  // Download: a body-less POST with our client, a GET with curl.
  http.progress.SetName("big.bin");
  const std::string target = root + "/local/down.bin";
  const double downOurs = Timed(http, Settings(0, 0), [&] {
    return http.Download(server.Url("/files/big.bin").c_str(), target.c_str(), size32);
  });
  std::filesystem::remove(target);
  const double downCurl =
      Curl("curl -s -o '" + target + "' '" + server.Url("/files/big.bin") + "'");
  std::filesystem::remove(target);
  const long rss = PeakRssKiB();

  Row("UPLOADEX", size, upOurs, upCurl);
  Row("DOWNLOAD", size, downOurs, downCurl);
  std::printf("%-22s %ld KiB (%.1f MiB) after both\n", "client peak RSS", rss, rss / 1024.0);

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
      return http.UploadFile(server.Url("/uploadex").c_str(), source.c_str(), bytes);
    });
    CeilingRow("UPLOADEX", c.rate, c.bytes, up);
    std::filesystem::remove(target);
    const double down = Timed(http, Settings(0, c.rate), [&] {
      return http.Download(server.Url("/files/small.bin").c_str(), target.c_str(), bytes);
    });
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
