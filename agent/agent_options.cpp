// Command-line parsing. Every bad option is named in one line; the scripted user's answers keep
// their order.
#include "agent/agent_options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "agent/websocket.h"
#include "host/user_actions.h"

namespace palum::agent {

namespace {

// Parses the whole of text as a number: an empty text, trailing characters such as "80x", a
// leading '+' or a value that does not fit T all fail. For a signed T a leading '-' parses, so
// "-1" for a port reaches the range check in ParseAgentOptions and is refused there.
template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// An unset or empty HOME gives "/", so the XDG fallbacks below then land under the root folder.
std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

// Only an absolute value of the variable is taken; an unset, empty or relative one falls back
// under the home folder, e.g. XDG_CONFIG_HOME unset and HOME=/home/u gives /home/u/.config.
std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return Home() + "/" + fallbackUnderHome;
}

}  // namespace

const char* AgentUsage() {
  return "usage: palum-agent [options]\n"
         "Lets pages in a web browser use the Palum control: pages that include palum.js reach it\n"
         "over WebSocket on loopback (127.0.0.1 and ::1) once the person allowed their origin.\n"
         "  --port N                 port to listen on (default 27014; 0 picks a free port); the\n"
         "                           port is written to $XDG_RUNTIME_DIR/palum/agent.port\n"
         "  --allow ORIGIN           allow pages of ORIGIN (http://host[:port]) without asking\n"
         "  --trust-paths ORIGIN     let pages of ORIGIN name local files to upload (SetFile)\n"
         "  --save-folder ORIGIN=DIR let downloads of ORIGIN go into DIR\n"
         "  --config FILE            the origins' remembered answers (default\n"
         "                           $XDG_CONFIG_HOME/palum/agent.conf)\n"
         "  --palum-js FILE          the script served at /palum.js (default: beside the program,\n"
         "                           else ../share/palum/palum.js)\n"
         "  --events FILE            append every event a page receives to FILE, one JSON line each\n"
         "  --headless               show no windows even on a desktop: the answers below (or the\n"
         "                           dialogs' defaults) answer the dialogs\n"
         "  --help                   this text\n"
         "The scripted user, for tests and terminals (answers taken in the order given):\n"
         "  --answer-origin A        answer the next origin question: once, always or never\n"
         "  --box B[,B...]           press B in the next message box: ok, cancel, yes, no, abort,\n"
         "                           retry, ignore\n"
         "  --folder DIR             choose DIR in the next folder browser; --folder-cancel cancels\n"
         "  --open-files DIR         choose in DIR, in the next open-file dialog, the names given by\n"
         "                           --file NAME; --open-cancel cancels the next one\n"
         "  --stop-after MS          press the stop of the next progress dialog MS ms after it opened\n"
         "PALUM_DEBUG set: every connection, refusal and call is logged on standard error.\n";
}

// Reads args in a single pass and stops at the first bad option, leaving one line in *error. Agent
// options are stored at once; the scripted user's options are gathered in their given order and
// parsed by host::ParseHostOptions after the loop. Page socket and page origin are then checked as
// a pair.
bool ParseAgentOptions(const std::vector<std::string>& args, AgentOptions* options, std::string* error) {
  // The scripted user's options are palum-host's: they are read by its parser (given a page it
  // never opens), so both programs take them alike.
  static const std::vector<std::string> kUserOptions = {"--box", "--folder", "--open-files", "--file",
                                                        "--stop-after"};
  static const std::vector<std::string> kUserFlags = {"--folder-cancel", "--open-cancel"};
  std::vector<std::string> user;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value by advancing i, so the outer loop skips it; a
    // missing value at the end of args is an error.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Stores the canonical form of the origin, so later lookups in the rules compare equal however
    // the operator spelled it.
    auto origin = [&](std::string* out) {
      std::string text;
      if (!value(&text)) return false;
      auto canonical = CanonicalOrigin(text);
      if (!canonical) {
        *error = arg + ": '" + text + "' is not an origin such as http://host:port";
        return false;
      }
      *out = *canonical;
      return true;
    };
    std::string text;
    if (std::find(kUserOptions.begin(), kUserOptions.end(), arg) != kUserOptions.end()) {
      if (!value(&text)) return false;
      // The option and its value are appended together, keeping the order in which the answers are
      // used.
      user.insert(user.end(), {arg, text});
    } else if (std::find(kUserFlags.begin(), kUserFlags.end(), arg) != kUserFlags.end()) {
      user.push_back(arg);
    } else if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--port") {
      if (!value(&text)) return false;
      int port = -1;
      if (!ParseNumber(text, &port) || port < 0 || port > 65535) {
        *error = "--port: '" + text + "' is not a port number (0 to 65535)";
        return false;
      }
      options->port = port;
      options->portGiven = true;
    } else if (arg == "--allow") {
      if (!origin(&text)) return false;
      options->rules.allow.insert(text);
    } else if (arg == "--trust-paths") {
      if (!origin(&text)) return false;
      options->rules.trustPaths.insert(text);
    } else if (arg == "--save-folder") {
      if (!value(&text)) return false;
      const size_t equals = text.find('=', text.find("://") == std::string::npos ? 0 : text.find("://") + 3);
      const auto canonical = equals == std::string::npos ? std::nullopt : CanonicalOrigin(text.substr(0, equals));
      const auto folder = equals == std::string::npos ? std::nullopt : CleanFolder(text.substr(equals + 1));
      if (!canonical || !folder) {
        *error = "--save-folder: '" + text + "' is not ORIGIN=/absolute/folder";
        return false;
      }
      // Several folders may be given for one origin; each --save-folder appends another and
      // nothing removes repeats.
      options->rules.saveFolders[*canonical].push_back(*folder);
    } else if (arg == "--config") {
      if (!value(&options->configFile)) return false;
    } else if (arg == "--palum-js") {
      if (!value(&options->scriptFile)) return false;
    } else if (arg == "--events") {
      if (!value(&options->eventsFile)) return false;
    } else if (arg == "--headless") {
      options->headless = true;
    } else if (arg == "--answer-origin") {
      if (!value(&text)) return false;
      if (text == "once") options->consent.push_back(ConsentAnswer::Once);
      else if (text == "always") options->consent.push_back(ConsentAnswer::Always);
      else if (text == "never") options->consent.push_back(ConsentAnswer::Never);
      else {
        *error = "--answer-origin: '" + text + "' is not once, always or never";
        return false;
      }
    } else if (arg == "--page-socket") {
      if (!value(&text)) return false;
      // Descriptors 0 to 2 are the standard streams, so only 3 or above can name the inherited
      // socket.
      if (!ParseNumber(text, &options->pageSocket) || options->pageSocket < 3) {
        *error = "--page-socket: '" + text + "' is not an inherited descriptor";
        return false;
      }
    } else if (arg == "--page-origin") {
      if (!origin(&options->pageOrigin)) return false;
    } else if (arg == "--ask-origin") {
      if (!origin(&options->askOrigin)) return false;
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  // Appended after all the scripted options so that the host parser finds the page argument it
  // requires last.
  user.push_back("(page)");
  bool help = false;
  // The host parser's help flag is discarded here; --help is handled by the agent's own branch
  // above.
  if (!host::ParseHostOptions(user, &options->user, error, &help)) return false;
  // Only the first missing file is reported, since the loop returns on its first element.
  for (const std::string& missing : host::UserActions::MissingFiles(options->user)) {
    *error = missing;
    return false;
  }
  // Compares two booleans: the check fails when exactly one of --page-socket and --page-origin was
  // given.
  if ((options->pageSocket >= 0) != !options->pageOrigin.empty()) {
    *error = "--page-socket and --page-origin go together";
    return false;
  }
  return true;
}

std::string DefaultConfigFile() { return XdgFolder("XDG_CONFIG_HOME", ".config") + "/palum/agent.conf"; }

// A relative or empty XDG_RUNTIME_DIR is ignored; the fallback is per user id, e.g. uid 1000 gives
// /tmp/palum-agent-1000.
std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::string(runtime) + "/palum";
  return "/tmp/palum-agent-" + std::to_string(::getuid());
}

// E.g. XDG_CACHE_HOME unset and HOME=/home/u gives /home/u/.cache/palum/drops.
std::string DropsFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache") + "/palum/drops"; }

}  // namespace palum::agent
