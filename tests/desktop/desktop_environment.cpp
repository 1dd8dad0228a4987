// Starts the test program's display and desktop once, before the first test.
#include "tests/desktop/desktop_fixture.h"

namespace palum::test {
namespace {
const ::testing::Environment* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
}  // namespace
}  // namespace palum::test
