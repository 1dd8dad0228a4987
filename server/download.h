// The download endpoint: /files/NAME (GET or POST) serves ROOT/files/NAME, streamed from disk.
#pragma once

#include <httplib.h>

#include "server/options.h"

namespace palum::server {

void AddDownloadEndpoint(httplib::Server& server, const ServerOptions& options);

}  // namespace palum::server
