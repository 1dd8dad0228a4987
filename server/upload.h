// The upload endpoints: /upload (a whole job in one multipart body) and /uploadex (one file
// appended to its partial copy, and the size query that tells how much of it is held).
#pragma once

#include "server/exchange.h"
#include "server/options.h"

namespace palum::server {

Task<void> HandleUpload(const ServerOptions& options, Exchange& exchange);
Task<void> HandleUploadEx(const ServerOptions& options, Exchange& exchange);

}  // namespace palum::server
