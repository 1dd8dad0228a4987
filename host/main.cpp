// palum-host PAGE.html: runs a control page. Objects are created by class identifier through the
// registry, as a browser creates them. With --gui (or PALUM_UI=qt) the page shows on the desktop.
#include <iostream>
#include <string>
#include <vector>

#include "host/event_explain.h"
#include "host/host_options.h"
#include "host/page_host.h"
#include "host/registered_objects.h"
#include "platform/desktop/desktop.h"

int main(int argc, char** argv) {
  using namespace palum::host;
  std::vector<std::string> args(argv + 1, argv + argc);
  HostOptions options;
  std::string error;
  bool help = false;
  if (!ParseHostOptions(args, &options, &error, &help)) {
    std::cerr << "palum-host: " << error << "\n" << HostUsage();
    return kExitNotLoaded;
  }
  if (help) {
    std::cout << HostUsage();
    return kExitDone;
  }
  if (options.printCodes) {
    std::cout << CodeTableMarkdown();
    return kExitDone;
  }
  // Started before the page makes its first window, stopped after its last has gone.
  const bool desktop = options.gui || plat::desktop::Requested();
  if (desktop && !plat::desktop::Start("palum-host", &error)) {
    std::cerr << "palum-host: the page cannot be shown in a window: " << error << "\n";
    return kExitNotLoaded;
  }
  int status = kExitNotLoaded;
  try {
    PageHost host(
        std::move(options),
        CreateRegisteredObject,
        std::cout, std::cerr);
    host.EndProcessWhenStuck();
    status = host.Run();
  } catch (const std::exception& e) {
    std::cerr << "palum-host: " << e.what() << "\n";
    status = kExitNotLoaded;
  }
  if (desktop) plat::desktop::Stop();
  return status;
}
