// palum-agent: pages in a web browser reach the Palum control through this program. Run without
// arguments it listens for pages; the same program serves each page in a process of its own and
// asks the person about an origin. Like palum-host it takes the platform layer from
// libpalum-platform.so, which the Palum.so it loads shares: one window layer for both.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "agent/agent_options.h"
#include "agent/broker.h"
#include "agent/agent_log.h"
#include "agent/page_process.h"
#include "host/registered_objects.h"

int main(int argc, char** argv) {
  using namespace palum::agent;
  std::vector<std::string> args(argv + 1, argv + argc);
  AgentOptions options;
  std::string error;
  if (!ParseAgentOptions(args, &options, &error)) {
    std::cerr << "palum-agent: " << error << "\n(palum-agent --help lists the options)\n";
    return 2;
  }
  if (options.help) {
    std::cout << AgentUsage();
    return 0;
  }
  try {
    if (options.pageSocket >= 0) {
      // Objects are made as a browser makes them: by class identifier, through the registry. Why
      // one could not be made names local paths, so it goes to the log, never to the page.
      return RunPageProcess(options, [](const plat::com::CLSID& clsid, plat::com::IUnknown** out) {
        std::string why;
        const plat::com::HRESULT hr = palum::host::CreateRegisteredObject(clsid, out, &why);
        if (plat::com::FAILED(hr)) AgentLog("the control cannot be created: %s", why.c_str());
        return hr;
      });
    }
    if (!options.askOrigin.empty()) return RunAskProcess(options);
    Broker broker(options, args);
    return broker.Run();
  } catch (const std::exception& e) {
    std::cerr << "palum-agent: " << e.what() << "\n";
    return 1;
  }
}
