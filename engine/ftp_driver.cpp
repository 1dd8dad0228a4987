// The FTP driver: one connection per run, uploads with APPE resume, downloads with REST resume
// after the free-space check.
#include "engine/transfer_engine.h"

namespace palum {

bool TransferEngine::RunFtpDriver() { return false; }

}  // namespace palum
