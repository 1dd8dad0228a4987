// The processes the agent starts. Each page gets a process of its own, as each page gets
// palum-host: the control keeps its settings, its list and its windows once per process, so two
// pages never share them, and a page that goes takes nothing else with it.
#pragma once

#include "agent/agent_options.h"
#include "agent/page_session.h"

namespace palum::agent {

// A page's connection, on the socket the agent handed over after the handshake: the controls on
// this (UI) thread, the page's messages read on a thread of their own; objects are made by
// `factory`. Returns when the page has gone and its controls are released.
int RunPageProcess(const AgentOptions& options, ObjectFactory factory);

// The question whether an origin may use the control, in a window on the person's desktop. The
// answer is the exit status.
enum AskStatus : int {
  kAskOnce = 10,
  kAskAlways = 11,
  kAskNever = 12,
  kAskNoChoice = 13,
  kAskNoDisplay = 14,
};
int RunAskProcess(const AgentOptions& options);

// The question's words, shown by RunAskProcess.
const char* ConsentQuestion();

}  // namespace palum::agent
