// Status and error reports to the maker's web server: one small form POST each, made by the
// control window before it raises LOGOUT or ERROUT. Nothing of a failed report is reported; the
// wait is bounded by the site's time-outs.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/status_codes.h"

namespace palum {

// numid=code and msg=text to the status report path.
void SendStatusReport(int32_t code, std::string_view text);
// errid=code and msg=text to the error report path.
void SendErrorReport(int32_t code, std::string_view text);

}  // namespace palum
