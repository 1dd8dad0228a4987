// Command-line options of palum-server: parsed into one record, every mistake named in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palum::server {

struct ServerOptions {
  std::string root;  // folder everything is served from and stored under
  std::string host = "127.0.0.1";
  int port = 8080;           // 0: the kernel picks a free port
  std::string settingsFile;  // plain INI of the settings reply; empty: ROOT/settings.ini
  int rangeStatus = 200;     // status of a ranged download: 200 (bytes from the offset) or 206
  std::string tlsCert;       // both set: HTTPS
  std::string tlsKey;
  uint64_t maxUpload = 0;      // largest request body accepted; 0: no limit
  std::string requestLog;      // appended one line per request (Common Log Format); empty: none
  std::string user;            // run as this user after binding; empty: stay who started it
  std::string palumJs;         // served as /palum.js; empty: 404
  int headTimeout = 10;        // seconds for a request's head to arrive
  int idleTimeout = 60;        // seconds a body or an answer may move nothing
  bool settingsGiven = false;  // --settings named the file: it must exist
  bool help = false;
};

// Parses argv[1..]. On a mistake returns nothing and sets error to one line saying what is wrong.
std::optional<ServerOptions> ParseOptions(const std::vector<std::string>& args, std::string& error);

// The --help text.
std::string UsageText();

}  // namespace palum::server
