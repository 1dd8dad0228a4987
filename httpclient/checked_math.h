// Overflow-checked unsigned 32-bit arithmetic: 112 on overflow, 113 on division by zero.
#pragma once

#include <cstdint>

namespace Dovik {

uint32_t CheckedAdd(uint32_t a, uint32_t b);
uint32_t CheckedSub(uint32_t a, uint32_t b);
uint32_t CheckedMul(uint32_t a, uint32_t b);
uint32_t CheckedDiv(uint32_t a, uint32_t b);

}  // namespace Dovik
