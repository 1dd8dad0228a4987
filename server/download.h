// Files served from disk: /files/NAME (GET, HEAD or POST) from ROOT/files/, and /palum.js from the
// file named by --palum-js. Bodies stream from disk.
#pragma once

#include "server/exchange.h"
#include "server/options.h"

namespace palum::server {

Task<void> HandleDownload(const ServerOptions& options, Exchange& exchange);
Task<void> HandlePalumJs(const ServerOptions& options, Exchange& exchange);

}  // namespace palum::server
