// Overflow-checked arithmetic: the library's counts and sizes must never wrap.
#include "httpclient/checked_math.h"

#include "httpclient/http_tool.h"

namespace Dovik {

namespace {

// The result of op (a __builtin_*_overflow), or 112 when it wrapped.
template <class T, class Op>
T Checked(T a, T b, Op op) {
  T r;
  if (op(a, b, &r)) CHttpToolA::ThrowException(kHttpErrorOverflow);
  return r;
}

constexpr auto kAdd = [](auto a, auto b, auto* r) { return __builtin_add_overflow(a, b, r); };
constexpr auto kSub = [](auto a, auto b, auto* r) { return __builtin_sub_overflow(a, b, r); };
constexpr auto kMul = [](auto a, auto b, auto* r) { return __builtin_mul_overflow(a, b, r); };

}  // namespace

uint32_t CheckedAdd(uint32_t a, uint32_t b) { return Checked(a, b, kAdd); }
uint32_t CheckedSub(uint32_t a, uint32_t b) { return Checked(a, b, kSub); }
uint32_t CheckedMul(uint32_t a, uint32_t b) { return Checked(a, b, kMul); }
uint32_t CheckedDiv(uint32_t a, uint32_t b) {
  if (b == 0) CHttpToolA::ThrowException(kHttpErrorDivideByZero);
  return a / b;
}
uint64_t CheckedAdd(uint64_t a, uint64_t b) { return Checked(a, b, kAdd); }
uint64_t CheckedSub(uint64_t a, uint64_t b) { return Checked(a, b, kSub); }

}  // namespace Dovik
