// palum-agent's command line: where it listens, the operator's word on origins, the files it
// uses, and the scripted user that answers its dialogs when there is no person (tests, a
// terminal). The same line reaches every page process the agent starts, with the page's own
// options in front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/origin_policy.h"
#include "host/host_options.h"

namespace palum::agent {

inline constexpr uint16_t kDefaultPort = 27014;

enum class ConsentAnswer { Once, Always, Never };

struct AgentOptions {
  bool help = false;
  int port = kDefaultPort;  // 0: a free port
  bool portGiven = false;
  OperatorRules rules;
  std::string configFile;  // empty: $XDG_CONFIG_HOME/palum/agent.conf
  std::string scriptFile;  // empty: palum.js beside the program
  std::string eventsFile;
  bool headless = false;
  std::vector<ConsentAnswer> consent;
  // The scripted user's answers and stops, as palum-host takes them.
  host::HostOptions user;

  // A page process: the socket it inherited and the page's origin.
  int pageSocket = -1;
  std::string pageOrigin;
  // A consent question on the desktop, answered through the exit status.
  std::string askOrigin;
};

// False with one line naming the bad option.
bool ParseAgentOptions(const std::vector<std::string>& args, AgentOptions* options, std::string* error);
const char* AgentUsage();

// Where the agent keeps things (the XDG base directories, the user's own when unset).
std::string DefaultConfigFile();
// The runtime folder for the port file: $XDG_RUNTIME_DIR/palum, else /tmp/palum-agent-UID.
std::string RuntimeFolder();
// Dropped files wait here for their upload: $XDG_CACHE_HOME/palum/drops.
std::string DropsFolder();

}  // namespace palum::agent
