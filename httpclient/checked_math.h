// Overflow-checked unsigned arithmetic, 32- and 64-bit: 112 on overflow, 113 on division by zero.
#pragma once

#include <cstdint>

namespace Dovik {

uint32_t CheckedAdd(uint32_t a, uint32_t b);
uint32_t CheckedSub(uint32_t a, uint32_t b);
uint32_t CheckedMul(uint32_t a, uint32_t b);
uint32_t CheckedDiv(uint32_t a, uint32_t b);
uint64_t CheckedAdd(uint64_t a, uint64_t b);
uint64_t CheckedSub(uint64_t a, uint64_t b);

}  // namespace Dovik
