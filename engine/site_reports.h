// Status and error reports to the maker's web server: one small form POST each, queued by the
// control window as it raises LOGOUT or ERROUT and sent in order by a sender thread of the
// process, so the event never waits for the site. Nothing of a failed report is reported.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/status_codes.h"

namespace palum {

// Queue numid=code and msg=text for the status report path.
void SendStatusReport(int32_t code, std::string_view text);
// Queue errid=code and msg=text for the error report path.
void SendErrorReport(int32_t code, std::string_view text);

}  // namespace palum
