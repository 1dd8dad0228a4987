// Storage of the process-wide job settings.
#include "engine/shared_settings.h"

namespace palum {

SharedSettings g_settings;

}  // namespace palum
