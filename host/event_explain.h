// What an event of the control means, as one line for the person who reads the host's output:
// the event with its code and text, then its meaning and what to do, from the system's table of
// codes. An event of a request that could not be sent also names the connections of the process
// that failed since the last such event: where, and the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/variant.h"

namespace palum::host {

class EventExplainer {
 public:
  // Empty for the events that need no words (Progress, Refresh, CLOSE).
  std::string Explain(const std::string& event, const std::vector<const plat::com::VARIANT*>& args);

 private:
  uint64_t failuresTold_ = 0;  // serial of the last connection failure named
};

// The table of codes as a Markdown table (code, event, the text the page receives, meaning, what
// to do), for a page author's reference.
std::string CodeTableMarkdown();

}  // namespace palum::host
