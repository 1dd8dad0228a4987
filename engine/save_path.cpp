// Plain file names only: a name is joined to the save folder, never resolved against it.
#include "engine/save_path.h"

#include <cerrno>

#include "engine/notify.h"
#include "engine/status_codes.h"

namespace palum {

std::optional<std::string> SavePathOf(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::nullopt;
  return folder + "/" + name;
}

void NotifyUnsafeName() { NotifyError(kErrFileOpen, "%d", EINVAL); }

}  // namespace palum
