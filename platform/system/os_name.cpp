// The operating system's name from uname.
#include "platform/system/os_name.h"

#include <sys/utsname.h>

namespace plat::system {

std::optional<std::string> OsNameAndRelease() {
  utsname names;
  if (uname(&names) != 0) return std::nullopt;
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace plat::system
