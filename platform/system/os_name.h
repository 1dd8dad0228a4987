// The name and release of the running operating system, as uname reports them.
#pragma once

#include <optional>
#include <string>

namespace plat::system {

// "Linux 6.1.0-18-amd64"; nullopt when the system does not say.
std::optional<std::string> OsNameAndRelease();

}  // namespace plat::system
