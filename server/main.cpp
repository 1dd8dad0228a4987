// palum-server: the reference web server for the site service and the transfer endpoints.
// Parses its options, checks its root folder, binds, names the address on its first line of
// output, then serves until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/download.h"
#include "server/options.h"
#include "server/reports.h"
#include "server/site.h"
#include "server/storage.h"
#include "server/upload.h"

namespace {

using palum::server::ServerOptions;

int Fail(const std::string& line, int status = 1) {
  std::fprintf(stderr, "palum-server: %s\n", line.c_str());
  return status;
}

std::string CheckRoot(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0)
    return "cannot use root folder " + root + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "root " + root + " is not a folder";
  if (::access(root.c_str(), R_OK | W_OK | X_OK) != 0)
    return "cannot read and write root folder " + root + ": " + std::strerror(errno);
  if (!palum::server::EnsureFolder(root + "/uploads"))
    return "cannot create " + root + "/uploads: " + std::strerror(errno);
  return {};
}

std::unique_ptr<httplib::Server> MakeServer(const ServerOptions& options, std::string& error) {
  if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
  for (const std::string* file : {&options.tlsCert, &options.tlsKey}) {
    if (::access(file->c_str(), R_OK) != 0) {
      error = "cannot read TLS file " + *file + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  auto server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
  if (!server->is_valid()) {
    error = "cannot load TLS certificate " + options.tlsCert + " with key " + options.tlsKey;
    return nullptr;
  }
  return server;
}

void Configure(httplib::Server& server, const ServerOptions& options) {
  // Address reuse only: a port that another server holds must fail to bind, not be shared.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  if (options.maxUpload != 0) {
    server.set_payload_max_length(options.maxUpload);
    const uint64_t max = options.maxUpload;
    // Refuse before the client sends the body it announced.
    server.set_expect_100_continue_handler(
        [max](const httplib::Request& req, httplib::Response& res) {
          if (req.get_header_value_count("Content-Length") != 0 &&
              std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > max) {
            res.status = 413;
            res.set_header("Connection", "close");
            return 413;
          }
          return 100;
        });
  }
}

// One line per request answered, for operators and tests: method, path (control characters
// shown as '?'), status.
class RequestLog {
 public:
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "ae");
    return file_ != nullptr;
  }
  ~RequestLog() {
    if (file_) std::fclose(file_);
  }
  void Write(const httplib::Request& req, const httplib::Response& res) {
    std::string line = req.method + " " + req.path + " " + std::to_string(res.status);
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = palum::server::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return Fail(error, 2);
  if (options->help) {
    std::fputs(palum::server::UsageText().c_str(), stdout);
    return 0;
  }
  error = CheckRoot(options->root);
  if (!error.empty()) return Fail(error);

  ::signal(SIGPIPE, SIG_IGN);
  // Every thread started from here on leaves SIGINT and SIGTERM to the waiting thread below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = MakeServer(*options, error);
  if (!server) return Fail(error);
  Configure(*server, *options);
  RequestLog requestLog;
  if (!options->requestLog.empty()) {
    if (!requestLog.Open(options->requestLog))
      return Fail("cannot open the request log " + options->requestLog + ": " +
                  std::strerror(errno));
    server->set_logger([&requestLog](const httplib::Request& req, const httplib::Response& res) {
      requestLog.Write(req, res);
    });
  }
  palum::server::ReportLog reports(options->root + "/reports.jsonl");
  palum::server::AddSiteEndpoints(*server, *options, reports);
  palum::server::AddUploadEndpoints(*server, *options);
  palum::server::AddDownloadEndpoint(*server, *options);

  errno = 0;
  int port = options->port;
  const bool bound = port == 0 ? (port = server->bind_to_any_port(options->host)) > 0
                               : server->bind_to_port(options->host, port);
  if (!bound) {
    const int bindError = errno;
    return Fail("cannot listen on " + options->host + ":" + std::to_string(options->port) +
                (bindError != 0 ? std::string(": ") + std::strerror(bindError) : std::string()));
  }
  const bool v6 = options->host.find(':') != std::string::npos;
  std::printf("listening on %s://%s%s%s:%d/\n", options->tlsCert.empty() ? "http" : "https",
              v6 ? "[" : "", options->host.c_str(), v6 ? "]" : "", port);
  std::fflush(stdout);

  std::atomic<bool> finished{false};
  std::thread stopper([&server, &finished, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // A signal that comes before the accept loop runs must still stop it.
    while (!finished && !server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server->stop();
  });
  const bool served = server->listen_after_bind();
  finished = true;
  // Wakes the waiting thread when the server ended by itself.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return served ? 0 : Fail("stopped serving: " + std::string(std::strerror(errno)));
}
