// The embedded browser strip as data: the address it shows, kept in the window table and announced
// to the backend, which draws the page where it can.
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace plat {

using namespace internal;

bool BrowserNavigate(Hwnd browser, const std::string& url) {
  bool ok = WithWindow(browser, [&](Window& w) {
    if (w.className != kBrowserClass) return false;
    w.location = url;
    return true;
  }, false);
  if (ok) Changed(browser);
  return ok;
}

std::string BrowserLocation(Hwnd browser) {
  return WithWindow(browser, [](Window& w) { return w.location; }, std::string());
}

}  // namespace plat
