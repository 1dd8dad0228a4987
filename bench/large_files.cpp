// One large file (5 GiB by default: past the 4 GiB line) through every kind of transfer, beside the
// curl tool on the same servers, in one run: the multipart upload, the resumable upload and the
// download against palum-server, the upload and the download against vsftpd. For each kind it
// prints the throughput of both clients and their ratio, this process's peak memory while our
// client moved the file, and for a transfer cut halfway (its connections reset with `ss -K`, then
// the call made again, which continues from what the other side holds) the time from the cut to the
// file's end beside the time the uncut run took for the same bytes. The source is sparse with
// written regions, so every copy is compared with it. Every file made is removed at the end.
// Run by hand as root (vsftpd, ss -K), in a network namespace of one's own:
//   ip netns exec NAME build/<dir>/bench/bench_large [MiB] [kind...]
// where a kind is post, uploadex, download, ftp-upload or ftp-download (all when none is named).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "engine/ftp_session.h"
#include "engine/http_transfer.h"
#include "engine/shared_settings.h"
#include "httpclient/client.h"
#include "platform/inet/internet.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/scratch_dir.h"

namespace {

using palum::bench::Clock;
using palum::bench::Run;
using palum::bench::Seconds;

constexpr const char* kFtpAddress = "127.0.32.1";
constexpr const char* kAgent = "Palum 1.0 Beta";

bool SizeIs(const std::string& path, uint64_t bytes) {
  std::error_code ignored;
  return std::filesystem::file_size(path, ignored) == bytes;
}

// A run cut halfway and called again.
struct CutRun {
  uint64_t cutAt = 0;
  double seconds = -1;  // negative: the cut did not end the first call, or no later one ended it
  int calls = 0;        // calls after the cut
};

// What one kind measured.
struct Figures {
  std::string kind;
  Run ours;
  Run curl;
  long peakRssKiB = -1;
  bool same = false;            // our copy is the source's
  CutRun cut;                   // cutAt 0: no cut run
  bool cutSame = false;         // the copy made across the cut is the source's
};

// Runs transfer on a thread of its own and resets the connections (ss -K with filter) once its
// progress reaches half of bytes; then runs resume. Where the cut came and the seconds from it to
// the end of the resume; a run that ended before it could be cut has no cut.
CutRun CutHalfway(uint64_t bytes, palum::ProgressBlock& progress,
                  const std::function<bool()>& transfer, const std::function<bool()>& resume,
                  const std::string& filter) {
  // The count of the run before must not pass for this one's before it has started.
  progress.fileDone = 0;
  auto done = [&] { return uint64_t{progress.fileDone.load()}; };
  std::atomic<bool> ended{false};
  bool whole = false;
  std::thread worker([&] {
    whole = transfer();
    ended = true;
  });
  while (!ended && done() < bytes / 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  CutRun cut;
  Clock::time_point cutTime;
  if (!ended) {
    cutTime = Clock::now();
    cut.cutAt = done();
    if (std::system(("ss -K " + filter + " >/dev/null 2>&1").c_str()) != 0)
      std::fprintf(stderr, "ss -K failed\n");
  }
  worker.join();
  if (cut.cutAt == 0) return cut;
  if (whole) {
    std::fprintf(stderr, "the cut did not end the transfer\n");
    return cut;
  }
  // Called again as a retry would be: a server may still be busy with the cut request (it holds
  // an upload's name until it has seen the end), or slow to log in while the disk writes back
  // gigabytes, so a failed call is repeated after 1, 2, 4 and 8 seconds.
  constexpr int kCalls = 5;
  for (cut.calls = 1; cut.calls <= kCalls; ++cut.calls) {
    if (resume()) {
      cut.seconds = Seconds(cutTime);
      break;
    }
    if (cut.calls < kCalls)
      std::this_thread::sleep_for(std::chrono::seconds(1 << (cut.calls - 1)));
  }
  return cut;
}

// Times our client's run: wall and CPU seconds, the process's peak memory during it.
Run TimedOurs(long* peakRssKiB, const std::function<bool()>& run) {
  palum::bench::ResetPeakRss();
  ::sync();
  Run r = palum::bench::Timed(RUSAGE_SELF, run);
  *peakRssKiB = palum::bench::PeakRssKiB();
  return r;
}

Run TimedCurl(const std::string& args) {
  ::sync();
  return palum::bench::RunCurl(args);
}

void PrintFigures(const std::vector<Figures>& all, uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("\n| kind          | ours MiB/s | curl MiB/s | ratio | peak RSS MiB | same |"
              " cut at MiB | cut to end s | calls | uncut, same bytes s | same |\n");
  std::printf("|---------------|------------|------------|-------|--------------|------|"
              "------------|--------------|-------|---------------------|------|\n");
  for (const Figures& f : all) {
    auto rate = [&](const Run& r) { return r.seconds > 0 ? mib / r.seconds : 0.0; };
    std::printf("| %-13s | %10.1f | %10.1f |", f.kind.c_str(), rate(f.ours), rate(f.curl));
    if (f.ours.seconds > 0 && f.curl.seconds > 0)
      std::printf(" %4.2fx |", f.curl.seconds / f.ours.seconds);
    else
      std::printf(" %5s |", "-");
    std::printf(" %12.1f | %4s |", static_cast<double>(f.peakRssKiB) / 1024, f.same ? "yes" : "NO");
    const CutRun& cut = f.cut;
    if (cut.cutAt > 0 && cut.seconds > 0 && f.ours.seconds > 0) {
      const double rest = static_cast<double>(bytes - cut.cutAt) / static_cast<double>(bytes);
      std::printf(" %10.0f | %12.2f | %5d | %19.2f | %4s |\n",
                  static_cast<double>(cut.cutAt) / (1 << 20), cut.seconds, cut.calls,
                  f.ours.seconds * rest, f.cutSame ? "yes" : "NO");
    } else if (cut.cutAt > 0) {
      std::printf(" %10.0f | %12s | %5d | %19s | %4s |\n",
                  static_cast<double>(cut.cutAt) / (1 << 20), "failed", cut.calls - 1, "-", "-");
    } else {
      std::printf(" %10s | %12s | %5s | %19s | %4s |\n", "-", "-", "-", "-", "-");
    }
  }
}

// One kind of transfer and how to check it.
struct Kind {
  std::string name;
  std::function<bool()> ours;     // a whole run from nothing; true when the copy is whole
  std::string copy;               // where our runs leave the copy
  std::string curlArgs;           // the curl tool's run of the same transfer
  std::string curlCopy;           // where curl's run leaves its copy
  // The cut run: the progress watched, the first call, the call after the cut and the ss filter
  // of the connections to cut; no first call: no cut run.
  palum::ProgressBlock* progress = nullptr;
  std::function<bool()> first;
  std::function<bool()> resume;
  std::string cutFilter;
};

// Our run, curl's and the cut run of a kind, each copy compared with the source and removed.
Figures Measure(const Kind& kind, const std::string& source, uint64_t bytes) {
  Figures f;
  f.kind = kind.name;
  f.ours = TimedOurs(&f.peakRssKiB, kind.ours);
  f.same = palum::bench::SameFiles(source, kind.copy);
  std::filesystem::remove(kind.copy);
  f.curl = TimedCurl(kind.curlArgs);
  std::filesystem::remove(kind.curlCopy);
  if (kind.first) {
    f.cut = CutHalfway(bytes, *kind.progress, kind.first, kind.resume, kind.cutFilter);
    f.cutSame = palum::bench::SameFiles(source, kind.copy);
    std::filesystem::remove(kind.copy);
  }
  return f;
}

// palum-server's three kinds.
class HttpKinds {
 public:
  HttpKinds(const std::string& root, const std::string& source, uint64_t bytes)
      : root_(MakeRoot(root, source)), source_(source), bytes_(bytes),
        server_(PALUM_SERVER_BIN, root) {}
  ~HttpKinds() { std::filesystem::remove(root_ + "/files/source.bin"); }

  std::string Url(const std::string& path) const { return server_.Url(path); }
  // The client's connections to the server.
  std::string CutFilter() const {
    return "dst 127.0.0.1 dport = :" + std::to_string(server_.Port());
  }

  // The whole-job multipart upload (no resume: no cut run).
  Figures Post() {
    Kind kind;
    kind.name = "HTTP UPLOAD";
    kind.ours = [&] {
      try {
        Dovik::CHttpClientT client;
        client.AddParam("upfile", source_.c_str(), Dovik::PARAM_FILE);
        client.StartUploadContext(Url("/upload").c_str(), false);
        while (!client.Proceed(8192)) {
        }
        return true;
      } catch (const Dovik::httpclientexceptionA& e) {
        std::fprintf(stderr, "multipart post failed: %d %s\n", e.ErrorCode, e.ErrorMessage());
        return false;
      }
    };
    kind.copy = root_ + "/uploads/source.bin";
    kind.curlArgs = "-o /dev/null -H 'Expect:' -F 'upfile=@" + source_ + ";filename=curl.bin' '" +
                    Url("/upload") + "'";
    kind.curlCopy = root_ + "/uploads/curl.bin";
    return Measure(kind, source_, bytes_);
  }

  Figures UploadEx() {
    palum::HttpTransfer http;
    Kind kind;
    kind.name = "HTTP UPLOADEX";
    kind.copy = root_ + "/uploads/source.bin";
    // Success is the whole copy on the server: 0 also stands for answers that stored nothing.
    kind.ours = [&] {
      Begin(http, false);
      return http.UploadFile(Url("/uploadex").c_str(), source_.c_str(), bytes_) == 0 &&
             SizeIs(kind.copy, bytes_);
    };
    kind.curlArgs = "-o /dev/null -H 'Expect:' -F 'httpfile=@" + source_ +
                    ";filename=curl.bin' '" + Url("/uploadex") + "'";
    kind.curlCopy = root_ + "/uploads/curl.bin";
    // Cut: the second call asks the server what it holds and sends the rest.
    kind.progress = &http.progress;
    kind.first = kind.resume = kind.ours;
    kind.cutFilter = CutFilter();
    return Measure(kind, source_, bytes_);
  }

  Figures Download() {
    palum::HttpTransfer http;
    Kind kind;
    kind.name = "HTTP DOWNLOAD";
    kind.copy = root_ + "/down.bin";
    auto download = [&](bool recover) {
      Begin(http, recover);
      return http.Download(Url("/files/source.bin").c_str(), kind.copy.c_str(), bytes_) == 0 &&
             SizeIs(kind.copy, bytes_);
    };
    kind.ours = kind.first = [&] { return download(false); };
    kind.curlArgs = "-o '" + kind.copy + "' '" + Url("/files/source.bin") + "'";
    kind.curlCopy = kind.copy;
    // Cut: the second call continues the local copy.
    kind.progress = &http.progress;
    kind.resume = [&] { return download(true); };
    kind.cutFilter = CutFilter();
    return Measure(kind, source_, bytes_);
  }

 private:
  // The server's folders; the served file is the source itself, linked: a second copy of several
  // GiB would cost the disk.
  static std::string MakeRoot(const std::string& root, const std::string& source) {
    std::filesystem::create_directories(root + "/files");
    std::filesystem::create_directories(root + "/uploads");
    std::filesystem::create_hard_link(source, root + "/files/source.bin");
    return root;
  }
  static void Begin(palum::HttpTransfer& http, bool recover) {
    palum::JobSettings settings;
    settings.recover = recover;
    http.BeginJob(settings, false);
    http.Prepare(kAgent);
    http.progress.SetName("source.bin");
  }

  std::string root_;
  std::string source_;
  uint64_t bytes_;
  palum::bench::PalumServer server_;
};

// vsftpd's two kinds, through FtpSession (the FTP driver's transfers).
class FtpKinds {
 public:
  FtpKinds(const std::string& scratch, const std::string& source, uint64_t bytes)
      : scratch_(scratch), source_(source), bytes_(bytes), server_(kFtpAddress) {
    started_ = server_.Start();
    if (!started_) return;
    std::filesystem::create_hard_link(source, server_.Path("source.bin"));
    url_ = std::string("ftp://") + ftptest::VsftpdServer::kUser + ":" +
           ftptest::VsftpdServer::kPassword + "@" + kFtpAddress + "/";
  }
  ~FtpKinds() {
    if (started_) std::filesystem::remove(server_.Path("source.bin"));
  }
  bool Started() const { return started_; }

  Figures Upload() {
    palum::FtpSession session;
    Kind kind;
    kind.name = "FTP UPLOAD";
    kind.copy = server_.Path("up.bin");
    // An upload that ends short is reported (70033) and also ends as kDone: the server's copy
    // tells.
    kind.ours = [&] {
      return Connect(session, false) &&
             session.Upload("up.bin", source_.c_str(), false, bytes_) ==
                 palum::FtpResult::kDone &&
             SizeIs(kind.copy, bytes_);
    };
    kind.curlArgs = "-T '" + source_ + "' " + url_ + "curl-up.bin";
    kind.curlCopy = server_.Path("curl-up.bin");
    // Cut: a new session asks the server's size and appends the rest.
    kind.progress = &session.progress;
    kind.first = kind.resume = kind.ours;
    kind.cutFilter = std::string("dst ") + kFtpAddress;
    return Measure(kind, source_, bytes_);
  }

  Figures Download() {
    palum::FtpSession session;
    Kind kind;
    kind.name = "FTP DOWNLOAD";
    kind.copy = scratch_ + "/ftp-down.bin";
    auto download = [&](bool recover) {
      return Connect(session, recover) &&
             session.Download("source.bin", kind.copy.c_str(), bytes_, false) ==
                 palum::FtpResult::kDone &&
             SizeIs(kind.copy, bytes_);
    };
    kind.ours = kind.first = [&] { return download(false); };
    kind.curlArgs = "-o '" + kind.copy + "' " + url_ + "source.bin";
    kind.curlCopy = kind.copy;
    // Cut: a new session continues the local copy (REST).
    kind.progress = &session.progress;
    kind.resume = [&] { return download(true); };
    kind.cutFilter = std::string("dst ") + kFtpAddress;
    return Measure(kind, source_, bytes_);
  }

 private:
  // A fresh session (a cut one is closed first), passive, resuming downloads when recover.
  bool Connect(palum::FtpSession& session, bool recover) {
    session.Close();
    palum::JobSettings settings;
    settings.passive = true;
    settings.recover = recover;
    session.BeginJob(settings);
    session.progress.SetName("source.bin");
    if (!session.Open(kAgent, 0, 0) ||
        !session.Connect(kFtpAddress, ftptest::VsftpdServer::kUser,
                         ftptest::VsftpdServer::kPassword, 0)) {
      std::fprintf(stderr, "FTP connect failed: %u\n", plat::inet::GetLastError());
      return false;
    }
    return true;
  }

  std::string scratch_;
  std::string source_;
  uint64_t bytes_;
  ftptest::VsftpdServer server_;
  bool started_ = false;
  std::string url_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  uint64_t mib = 5120;
  std::set<std::string> kinds;
  for (int i = 1; i < argc; ++i) {
    if (std::isdigit(static_cast<unsigned char>(argv[i][0])))
      mib = std::strtoull(argv[i], nullptr, 10);
    else
      kinds.insert(argv[i]);
  }
  auto wanted = [&](const char* kind) { return kinds.empty() || kinds.count(kind) > 0; };
  const uint64_t bytes = mib << 20;
  if (bytes == 0 || ::geteuid() != 0) {
    std::fprintf(stderr, "usage (as root): bench_large [MiB] [kind...]\n");
    return 2;
  }
  palum::testing::ScratchDir scratch("palum-bench-large");
  const std::string source = scratch.Path("source.bin");
  if (!palum::bench::MakeSource(source, bytes)) return 1;
  std::printf("%llu MiB file (sparse, written regions), loopback; palum-server and vsftpd on %s\n",
              static_cast<unsigned long long>(mib), kFtpAddress);
  palum::g_settings.upCeiling = 0;
  palum::g_settings.downCeiling = 0;

  std::vector<Figures> all;
  {
    HttpKinds http(scratch.Path("site"), source, bytes);
    if (wanted("post")) all.push_back(http.Post());
    if (wanted("uploadex")) all.push_back(http.UploadEx());
    if (wanted("download")) all.push_back(http.Download());
  }
  if (wanted("ftp-upload") || wanted("ftp-download")) {
    FtpKinds ftp(scratch.Dir(), source, bytes);
    if (!ftp.Started()) {
      std::fprintf(stderr, "vsftpd did not start\n");
    } else {
      if (wanted("ftp-upload")) all.push_back(ftp.Upload());
      if (wanted("ftp-download")) all.push_back(ftp.Download());
    }
  }
  PrintFigures(all, bytes);
  std::printf("(calls: calls after the cut until one ended the file, 1, 2, 4, 8 s apart; the uncut"
              " run's time for the same bytes is its whole time scaled by the share of the file"
              " left at the cut)\n");
  return 0;
}
