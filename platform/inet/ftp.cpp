// Ftp connections: not built yet.
#include "platform/inet/handle_object.h"

namespace plat::inet {

std::unique_ptr<HandleObject> MakeFtpConnection(HandleObject*, const char*, uint16_t, const char*,
                                                 const char*, uint32_t) {
  SetLastError(kErrorInvalidParameter);
  return nullptr;
}

}  // namespace plat::inet
