// Where a downloaded file goes: the save folder and the entry's name. The page names the files,
// and a name such as "../x" or "a/b" would write outside the folder, so only plain names pass.
#pragma once

#include <optional>
#include <string>

namespace palum {

// folder + "/" + name, or nullopt when name is empty, "." or "..", or holds a '/'.
std::optional<std::string> SavePathOf(const std::string& folder, const std::string& name);

// Reports a name that SavePathOf refused (90027 with the invalid-argument error), so the page
// learns why the file was skipped.
void NotifyUnsafeName();

}  // namespace palum
