// Byte counts to and from script numbers.
#include "control/script_number.h"

#include <cmath>

namespace palum {

plat::com::VARIANT ScriptCount(uint64_t count) {
  if (count <= INT32_MAX) return plat::com::VariantFromI4(static_cast<int32_t>(count));
  return plat::com::VariantFromR8(static_cast<double>(count));
}

uint64_t CountFromScript(double value) {
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  // 2^64 and -2^63: the ends of what the two readings hold.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  if (value >= 0) return static_cast<uint64_t>(value);
  if (value < -9223372036854775808.0) return static_cast<uint64_t>(INT64_MIN);
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

}  // namespace palum
