// What the benchmarks share: timing, pairs of runs (ours and the curl tool's) interleaved round by
// round with the median of their ratios, the process's peak memory, and source files that are
// sparse but not all zeros. Header-only; the benchmarks run by hand and assert nothing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" char** environ;

namespace palum::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Peak resident set of this process since the last ResetPeakRss, in KiB.
inline long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// PALUM_BENCH_ONLY=ours or =curl runs one side of every pair alone, so that perf or strace -c
// see one client only.
inline bool Runs(const char* side) {
  const char* only = std::getenv("PALUM_BENCH_ONLY");
  return !only || !*only || std::strcmp(only, side) == 0;
}

// CPU seconds (user and system) of the process (RUSAGE_SELF), the calling thread
// (RUSAGE_THREAD) or the children waited for (RUSAGE_CHILDREN).
inline double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One timed run: wall seconds, negative when the run failed, and the CPU seconds of the client.
struct Run {
  double seconds = -1;
  double cpu = -1;
};

// Times run (true when it succeeded), counting the CPU time of cpuOf (see CpuSeconds).
template <class Body>
Run Timed(int cpuOf, Body run) {
  const double cpu = CpuSeconds(cpuOf);
  const auto start = Clock::now();
  const bool ok = run();
  Run r;
  r.seconds = ok ? Seconds(start) : -1;
  r.cpu = CpuSeconds(cpuOf) - cpu;
  return r;
}

// The curl tool with the arguments (quiet, failing on HTTP errors).
inline Run RunCurl(const std::string& args) {
  const std::string command = "curl -sS --fail " + args;
  return Timed(RUSAGE_CHILDREN, [&] {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    return false;
  });
}

// The runs of our client and of the curl tool on the same transfer, round by round.
struct PairedRuns {
  std::vector<Run> ours;
  std::vector<Run> curl;

  // The round's ratio of throughputs, ours to curl's, where both runs succeeded.
  std::vector<double> Ratios() const {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < curl.size(); ++i)
      if (ours[i].seconds > 0 && curl[i].seconds > 0)
        ratios.push_back(curl[i].seconds / ours[i].seconds);
    return ratios;
  }
};

// Runs the pair rounds times. The side that goes first alternates, so neither always follows the
// other's disk writes, and load on the shared machine falls on both alike; before each run,
// prepare (may be empty) puts the servers' and the local files back as a run expects them.
inline PairedRuns Interleave(int rounds, const std::function<Run()>& ours,
                             const std::function<Run()>& curl,
                             const std::function<void()>& prepare = {}) {
  PairedRuns runs;
  auto run = [&](const std::function<Run()>& side, const char* name, std::vector<Run>& into) {
    if (!Runs(name)) return;
    if (prepare) prepare();
    ::sync();  // the write-back of the run before must not slow this one
    into.push_back(side());
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      run(ours, "ours", runs.ours);
      run(curl, "curl", runs.curl);
    } else {
      run(curl, "curl", runs.curl);
      run(ours, "ours", runs.ours);
    }
  }
  return runs;
}

// MB/s (10^6 bytes) of the median successful run, and its median CPU seconds per GB; 0 when none
// succeeded.
inline double MedianRate(uint64_t bytes, const std::vector<Run>& runs) {
  std::vector<double> good;
  for (const Run& r : runs)
    if (r.seconds > 0) good.push_back(r.seconds);
  return good.empty() ? 0 : static_cast<double>(bytes) / 1e6 / Median(good);
}
inline double MedianCpuPerGB(uint64_t bytes, const std::vector<Run>& runs) {
  std::vector<double> cpu;
  for (const Run& r : runs)
    if (r.seconds > 0 && r.cpu >= 0) cpu.push_back(r.cpu);
  return cpu.empty() ? 0 : Median(cpu) * 1e9 / static_cast<double>(bytes);
}

inline void PrintPairHeader() {
  std::printf("| %-26s | %9s | %9s | %12s | %15s | %13s |\n", "transfer", "ours MB/s",
              "curl MB/s", "median ratio", "ratios min-max", "CPU s/GB o/c");
  std::printf("|----------------------------|-----------|-----------|--------------|"
              "-----------------|---------------|\n");
}

// One table row: the median rate of each side, the median of the per-round ratios (above 1: ours
// is faster) with their spread, and the clients' median CPU time per GB (ours / curl's).
inline void PrintPair(const std::string& label, uint64_t bytes, const PairedRuns& runs) {
  const std::vector<double> ratios = runs.Ratios();
  std::printf("| %-26s | %9.0f | %9.0f |", label.c_str(), MedianRate(bytes, runs.ours),
              MedianRate(bytes, runs.curl));
  if (ratios.empty())
    std::printf(" %12s | %15s |", "-", "-");
  else
    std::printf(" %11.2fx | %6.2f - %6.2f |", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  std::printf(" %5.2f / %5.2f |\n", MedianCpuPerGB(bytes, runs.ours),
              MedianCpuPerGB(bytes, runs.curl));
}

// Paths of the large files a benchmark made: removed on every way out, Ctrl-C included, so that
// no file of several GiB outlives its run.
class LargeFiles {
 public:
  static LargeFiles& Instance() {
    static LargeFiles files;
    return files;
  }
  void Add(const std::string& path) {
    if (count_ < kMax) {
      std::snprintf(paths_[count_], sizeof paths_[count_], "%s", path.c_str());
      ++count_;
    }
  }
  void RemoveAll() {
    for (int i = 0; i < count_; ++i) ::unlink(paths_[i]);
  }

 private:
  static constexpr int kMax = 32;
  LargeFiles() {
    std::atexit([] { Instance().RemoveAll(); });
    struct sigaction action {};
    action.sa_handler = [](int signal) {
      Instance().RemoveAll();  // unlink only: safe in a signal handler
      ::signal(signal, SIG_DFL);
      ::raise(signal);
    };
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  char paths_[kMax][512] = {};
  int count_ = 0;
};

// Reads the file once, so its pages are in the cache before any side is timed: the first read of
// a sparse file zeroes each page, a cost that would fall on whichever client came first.
inline void ReadOnce(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// A file of the size that is sparse, with a written region of 64 KiB of varied bytes (no two
// regions alike) at its start, every 64 MiB and at its end: a client that skipped or misplaced a
// piece, or a server that sent zeros, is caught by comparing, while the file costs the disk
// little. Registered with LargeFiles and read once into the cache.
inline bool MakeSource(const std::string& path, uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return false;
  }
  LargeFiles::Instance().Add(path);
  constexpr uint64_t kRegion = 64 << 10;
  constexpr uint64_t kEvery = 64 << 20;
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  std::vector<unsigned char> region(kRegion);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ bytes;
  auto write = [&](uint64_t at) {
    const uint64_t n = std::min(kRegion, bytes - at);
    for (auto& byte : region) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(x >> 56);
    }
    ok = ok && ::pwrite(fd, region.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  for (uint64_t at = 0; at < bytes; at += kEvery) write(at);
  if (bytes > kRegion) write(bytes - kRegion);
  ok = ::close(fd) == 0 && ok;
  if (!ok) std::perror(path.c_str());
  ReadOnce(path);
  return ok;
}

inline bool SameFiles(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// palum-server (the binary at path) on a free port of 127.0.0.1, serving and storing under root;
// stopped when this goes away.
class PalumServer {
 public:
  PalumServer(const std::string& binary, const std::string& root) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{binary, "--root", root, "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    if (port_ <= 0) {
      std::fprintf(stderr, "palum-server did not start: %s\n", line.c_str());
      std::exit(1);
    }
  }
  ~PalumServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PalumServer(const PalumServer&) = delete;
  PalumServer& operator=(const PalumServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace palum::bench
