// Upload endpoints: the whole-job multipart POST (/upload) and the resumable single-file upload
// (/uploadex: the size query and the appended part). Bodies stream to disk as they arrive.
#pragma once

#include <httplib.h>

#include "server/options.h"

namespace palum::server {

void AddUploadEndpoints(httplib::Server& server, const ServerOptions& options);

}  // namespace palum::server
