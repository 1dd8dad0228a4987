// The media type of some bytes, sniffed from their content by libmagic ("image/png",
// "text/plain", ...), for the Content-Type of an uploaded file.
#pragma once

#include <cstddef>
#include <string>

namespace plat::system {

// Empty when the bytes say nothing or the sniffing database cannot be loaded.
std::string SniffContentType(const void* data, size_t size);

}  // namespace plat::system
