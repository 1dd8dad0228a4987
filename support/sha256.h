// SHA-256 of a byte string as lower-case hex (OpenSSL's digest): the client and palum-server
// both name the tail of a partial copy by it.
#pragma once

#include <string>
#include <string_view>

namespace palum {

std::string Sha256Hex(std::string_view bytes);

}  // namespace palum
