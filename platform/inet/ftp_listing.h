// Reading FTP directory listings: machine-readable MLSD lines, Unix and DOS style LIST lines, and
// the "*" / "?" name patterns the listing calls filter with. Pure text work, no sockets.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/inet/internet.h"

namespace plat::inet {

// Most bytes taken from a server for one listing: far more than any folder needs, and a server
// that streams without end must not grow the client without bound.
constexpr size_t kMaxListingBytes = 8u << 20;

enum class ListingLine {
  Entry,    // *entry holds the line's file or folder
  Skip,     // a line that carries no entry ("total 12", ".", "..", another shape)
  Invalid,  // an entry whose numbers cannot be true (a size past 2^64-1)
};

// One MLSD line ("type=file;size=12; name"). Skip for lines that carry no entry, and for the
// entries of the directory itself and its parent.
ListingLine ParseMlsdLine(std::string_view line, FtpFindData* entry);
// One LIST line in Unix ("-rw-r--r-- 1 u g 12 Dec 12 13:00 name") or DOS ("12-12-26 01:00PM 12
// name") style. Skip for "total" lines, "." and "..", and lines of any other shape.
ListingLine ParseListLine(std::string_view line, FtpFindData* entry);
// A whole listing (lines ended by LF or CRLF) appended to *entries. False when it is larger than
// kMaxListingBytes or holds an invalid line.
bool ParseListing(std::string_view text, bool mlsd, std::vector<FtpFindData>* entries);
// Case-sensitive, as Unix servers name files; "*.*" and "" match every name. A '*' in the
// pattern is any run of characters and a '?' any one character, even where the name holds those
// characters itself.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace plat::inet
