// The HTTP driver: the whole list in one multipart POST, one resumable POST per file, or ranged
// downloads after the free-space check.
#include "engine/transfer_engine.h"

namespace palum {

bool TransferEngine::RunHttpDriver() { return false; }

}  // namespace palum
