// Reading FTP directory listings: machine-readable MLSD lines, Unix and DOS style LIST lines, and
// the "*" / "?" name patterns the listing calls filter with. Pure text work, no sockets.
#pragma once

#include <string_view>

#include "platform/inet/internet.h"

namespace plat::inet {

// One MLSD line ("type=file;size=12; name"). False for lines that carry no entry, and for the
// entries of the directory itself and its parent.
bool ParseMlsdLine(std::string_view line, FtpFindData* entry);
// One LIST line in Unix ("-rw-r--r-- 1 u g 12 Dec 12 13:00 name") or DOS ("12-12-26 01:00PM 12
// name") style. False for "total" lines, "." and "..", and lines of any other shape.
bool ParseListLine(std::string_view line, FtpFindData* entry);
// Case-sensitive, as Unix servers name files; "*.*" and "" match every name.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace plat::inet
