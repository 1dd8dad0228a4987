// Byte counts across the scripting boundary. A script number is a double, exact to 2^53: a count
// that fits a signed 32-bit number travels as one (pages written for 32-bit sizes see no change),
// a larger one as an exact double.
#pragma once

#include <cstdint>

#include "platform/com/variant.h"

namespace palum {

// The count as the page receives it: VT_I4 up to 2^31 - 1, else VT_R8.
plat::com::VARIANT ScriptCount(uint64_t count);
// A count the page passes: fractions are cut, NaN is 0, and a negative number is its 64-bit two's
// complement, so -1 is the largest count (as it was 0xFFFFFFFF when counts had 32 bits).
uint64_t CountFromScript(double value);

}  // namespace palum
