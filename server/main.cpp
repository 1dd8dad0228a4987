// palum-server: the reference web server for the site service and the transfer endpoints.
// Parses its options, binds (and reads its TLS files) as the user that started it, then runs as
// --user, checks its root folder and settings file, names the address on its first line of
// output, and serves until SIGINT or SIGTERM.

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without it

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/download.h"
#include "server/http_server.h"
#include "server/options.h"
#include "server/reports.h"
#include "server/site.h"
#include "server/storage.h"
#include "server/upload.h"

namespace {

namespace asio = boost::asio;
using palum::server::Answer;
using palum::server::Exchange;
using palum::server::ServerOptions;
using palum::server::Task;
using palum::server::TextAnswer;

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
  for (const char* folder : {"/uploads", "/locks"})
    if (!palum::server::EnsureFolder(root + folder))
      return "cannot create " + root + folder + ": " + std::strerror(errno);
  return {};
}

// The settings file is checked once at start, so a wrong path shows now and not as empty
// settings or a 500 for every client later. The default file may be absent (empty settings).
std::string CheckSettings(const ServerOptions& options) {
  struct stat st {};
  if (!options.settingsGiven && ::lstat(options.settingsFile.c_str(), &st) != 0 && errno == ENOENT)
    return {};
  std::string text, why;
  return palum::server::ReadSettings(options.settingsFile, text, &why) ? std::string() : why;
}

std::string CheckPalumJs(const ServerOptions& options) {
  if (options.palumJs.empty()) return {};
  palum::server::FileHandle file =
      palum::server::OpenRegular(options.palumJs, palum::server::OpenMode::Read);
  if (!file) return "cannot serve " + options.palumJs + ": " + std::strerror(errno);
  return {};
}

std::unique_ptr<asio::ssl::context> MakeTls(const ServerOptions& options, std::string& error) {
  for (const std::string* file : {&options.tlsCert, &options.tlsKey}) {
    if (::access(file->c_str(), R_OK) != 0) {
      error = "cannot read TLS file " + *file + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) tls->use_certificate_chain_file(options.tlsCert, ec);
  if (!ec) tls->use_private_key_file(options.tlsKey, asio::ssl::context::pem, ec);
  if (ec) {
    error = "cannot load TLS certificate " + options.tlsCert + " with key " + options.tlsKey +
            ": " + ec.message();
    return nullptr;
  }
  return tls;
}

std::string DropPrivileges(const std::string& user) {
  errno = 0;
  const passwd* account = ::getpwnam(user.c_str());
  if (!account) return "--user " + user + ": no such user";
  if (::geteuid() != 0) {
    if (account->pw_uid == ::geteuid()) return {};
    return "--user " + user + " needs the server to start as root";
  }
  if (::initgroups(account->pw_name, account->pw_gid) != 0 || ::setgid(account->pw_gid) != 0 ||
      ::setuid(account->pw_uid) != 0)
    return "cannot become user " + user + ": " + std::strerror(errno);
  if (account->pw_uid != 0 && ::setuid(0) == 0) return "could not give up root for user " + user;
  return {};
}

// Enough descriptors for many slow clients at once: the soft limit goes up to the hard one.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

struct Endpoint {
  const char* path;
  bool prefix;
  std::vector<std::string> methods;
};

Task<void> Route(const ServerOptions& options, palum::server::ReportLog& reports,
                 Exchange& exchange) {
  using namespace palum::server;
  const std::string& path = exchange.Head().path;
  std::string method = exchange.Head().method;
  if (method == "HEAD") method = "GET";
  static const Endpoint kEndpoints[] = {
      {"/_clientphp/server_info.php", false, {"GET", "POST"}},
      {"/_clientphp/logout.php", false, {"POST"}},
      {"/_clientphp/errout.php", false, {"POST"}},
      {"/ad/", false, {"GET"}},
      {"/ad", false, {"GET"}},
      {"/upload", false, {"POST"}},
      {"/uploadex", false, {"POST"}},
      {"/files/", true, {"GET", "POST"}},
      {"/palum.js", false, {"GET"}},
  };
  const Endpoint* endpoint = nullptr;
  for (const Endpoint& e : kEndpoints)
    if (e.prefix ? path.rfind(e.path, 0) == 0 : path == e.path) endpoint = &e;
  if (!endpoint) {
    co_await exchange.Send(TextAnswer(404, "not found\n"));
    co_return;
  }
  if (std::find(endpoint->methods.begin(), endpoint->methods.end(), method) ==
      endpoint->methods.end()) {
    Answer answer = TextAnswer(405, "method not allowed\n");
    std::string allow;
    for (const auto& m : endpoint->methods) allow += (allow.empty() ? "" : ", ") + m;
    if (allow.find("GET") != std::string::npos) allow += ", HEAD";
    answer.fields.emplace_back("Allow", allow);
    co_await exchange.Send(std::move(answer));
    co_return;
  }
  const std::string_view which = endpoint->path;
  if (which == "/_clientphp/server_info.php")
    co_await HandleSettings(options, exchange);
  else if (which == "/_clientphp/logout.php")
    co_await HandleStatusReport(reports, exchange);
  else if (which == "/_clientphp/errout.php")
    co_await HandleErrorReport(reports, exchange);
  else if (which == "/ad/" || which == "/ad")
    co_await HandleAdPage(exchange);
  else if (which == "/upload")
    co_await HandleUpload(options, exchange);
  else if (which == "/uploadex")
    co_await HandleUploadEx(options, exchange);
  else if (which == "/files/")
    co_await HandleDownload(options, exchange);
  else
    co_await HandlePalumJs(options, exchange);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options =
      palum::server::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return Fail(error, 2);
  if (options->help) {
    std::fputs(palum::server::UsageText().c_str(), stdout);
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must show as a failed write (EFBIG, answered 507), not end the server.
  ::signal(SIGXFSZ, SIG_IGN);
  RaiseDescriptorLimit();

  std::unique_ptr<asio::ssl::context> tls;
  if (!options->tlsCert.empty() && !(tls = MakeTls(*options, error))) return Fail(error);
  palum::server::RequestLog requestLog;
  if (!options->requestLog.empty() && !requestLog.Open(options->requestLog))
    return Fail("cannot open the request log " + options->requestLog + ": " + std::strerror(errno));

  asio::io_context io;
  palum::server::ReportLog reports(options->root + "/reports.jsonl");
  palum::server::HttpLimits limits;
  limits.maxUpload = options->maxUpload;
  limits.headTimeout = std::chrono::seconds(options->headTimeout);
  limits.idleTimeout = std::chrono::seconds(options->idleTimeout);
  palum::server::HttpServer server(
      io, [&](Exchange& exchange) { return Route(*options, reports, exchange); }, limits, tls.get(),
      options->requestLog.empty() ? nullptr : &requestLog);
  const bool v6 = options->host.find(':') != std::string::npos;
  const std::string address = (v6 ? "[" : "") + options->host + (v6 ? "]" : "");
  if (!server.Listen(options->host, options->port, error))
    return Fail("cannot listen on " + address + ":" + std::to_string(options->port) + ": " + error);

  if (!options->user.empty() && !(error = DropPrivileges(options->user)).empty())
    return Fail(error);
  for (const std::string& problem :
       {CheckRoot(options->root), CheckSettings(*options), CheckPalumJs(*options)})
    if (!problem.empty()) return Fail(problem);

  // SIGHUP reopens the request log, so a rotation may move the file away; it never stops the server.
  asio::signal_set hangups(io, SIGHUP);
  std::function<void(const boost::system::error_code&, int)> onHangup =
      [&](const boost::system::error_code& ec, int) {
        if (ec) return;
        const std::string problem = requestLog.Reopen();
        if (!problem.empty()) std::fprintf(stderr, "palum-server: %s\n", problem.c_str());
        hangups.async_wait(onHangup);
      };
  hangups.async_wait(onHangup);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::atomic<bool> forced{false};
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    hangups.cancel();
    server.Stop();
    // The run ends by itself once every connection has gone (the drain closes what still runs);
    // a connection stuck past that is left to the process's end.
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          asio::steady_timer tick(io);
          const auto giveUp =
              std::chrono::steady_clock::now() + limits.drain + std::chrono::seconds(2);
          while (server.Connections() > 0) {
            if (std::chrono::steady_clock::now() >= giveUp) {
              forced = true;
              io.stop();
              co_return;
            }
            tick.expires_after(std::chrono::milliseconds(20));
            co_await tick.async_wait(asio::use_awaitable);
          }
        },
        asio::detached);
  });
  server.Start();
  // Named only now: a client that stops the server as soon as it reads this line is heard.
  std::printf("listening on %s://%s:%d/\n", tls ? "https" : "http", address.c_str(), server.Port());
  std::fflush(stdout);

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  // Coroutines still suspended cannot be unwound safely once the loop has stopped.
  if (forced) std::_Exit(0);
  return 0;
}
