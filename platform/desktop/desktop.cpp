// Placeholder until the Qt backend lands: the desktop is never available.
#include "platform/desktop/desktop.h"

#include <cstdlib>
#include <cstring>

namespace plat::desktop {

bool Requested() {
  const char* ui = std::getenv("PALUM_UI");
  return ui && std::strcmp(ui, "qt") == 0;
}
bool Start(const std::string&, std::string* error) {
  if (error) *error = "the desktop is not built";
  return false;
}
void Stop() {}
bool Running() { return false; }
void Sync() {}
bool SaveScreenshot(Hwnd, const std::string&) { return false; }

}  // namespace plat::desktop
