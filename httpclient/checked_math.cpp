// Overflow-checked arithmetic: the library's counts and sizes must never wrap.
#include "httpclient/checked_math.h"

#include "httpclient/http_tool.h"

namespace Dovik {

// Each function uses the compiler's overflow builtin and, when the result would wrap, reports
// kHttpErrorOverflow through CHttpToolA::ThrowException. For example, CheckedAdd(0xFFFFFFFFu, 1u)
// reports the error instead of giving 0.
uint32_t CheckedAdd(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_add_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
// Underflow counts as overflow: CheckedSub(2u, 3u) reports kHttpErrorOverflow.
uint32_t CheckedSub(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_sub_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
uint32_t CheckedMul(uint32_t a, uint32_t b) {
  uint32_t r;
  if (__builtin_mul_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
// Unsigned division cannot overflow, so a zero divisor is the only case reported.
uint32_t CheckedDiv(uint32_t a, uint32_t b) {
  if (b == 0) CHttpToolA::ThrowException(kHttpErrorDivideByZero);
  return a / b;
}
// The 64-bit forms are used for upload bodies, whose lengths include file sizes.
uint64_t CheckedAdd(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}
uint64_t CheckedSub(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_sub_overflow(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}

}  // namespace Dovik
