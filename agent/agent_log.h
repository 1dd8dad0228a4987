// The agent's log: one line per connection, refusal and request on standard error, only while
// PALUM_DEBUG is set (the user's service manager keeps standard error as the service's log).
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace palum::agent {

inline bool Logging() {
  static const bool on = std::getenv("PALUM_DEBUG") != nullptr;
  return on;
}

__attribute__((format(printf, 1, 2))) inline void AgentLog(const char* format, ...) {
  if (!Logging()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "palum-agent[%d]: %s\n", static_cast<int>(::getpid()), line);
}

}  // namespace palum::agent
