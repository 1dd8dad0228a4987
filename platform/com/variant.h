// Tagged values passed through IDispatch: the types scripts exchange with the control, by value
// or by reference (out arguments), with clearing, copying and the coercions a script host needs.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

namespace plat::com {

class IDispatch;
class IUnknown;

using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;   // only with VT_BYREF, or as "any type" in a member table
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_BYREF = 0x4000;  // the value is a pointer to the caller's storage
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    int32_t lVal;              // VT_I4
    double dblVal;             // VT_R8
    BSTR bstrVal;              // VT_BSTR (owned)
    IDispatch* pdispVal;       // VT_DISPATCH (one reference owned)
    IUnknown* punkVal;         // VT_UNKNOWN (one reference owned)
    HRESULT scode;             // VT_ERROR
    VARIANT_BOOL boolVal;      // VT_BOOL
    int32_t* plVal;            // VT_BYREF | VT_I4
    BSTR* pbstrVal;            // VT_BYREF | VT_BSTR
    VARIANT* pvarVal;          // VT_BYREF | VT_VARIANT
    int64_t storage_ = 0;      // zero-initialises the whole union
  };
};

// Frees what the value owns (text, object reference; never what a by-reference value points
// to) and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// dst := deep copy of src; dst is cleared first. E_OUTOFMEMORY leaves dst empty.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);

// Builders of owned values.
VARIANT VariantFromI4(int32_t value);
VARIANT VariantFromBool(bool value);
VARIANT VariantFromR8(double value);
// VT_BSTR with a copy of `text`, or VT_ERROR E_OUTOFMEMORY when the copy cannot be made.
VARIANT VariantFromText(std::u16string_view text);
// VT_DISPATCH holding an added reference (null is allowed).
VARIANT VariantFromDispatch(IDispatch* object);

// Follows VT_BYREF (one level, including VT_BYREF|VT_VARIANT) to the value it points to and
// writes it to *out as a non-owning view. E_POINTER for a null reference.
HRESULT VariantDeref(const VARIANT& v, VARIANT* out);

// Coercions, each reading through references. Failures give DISP_E_TYPEMISMATCH.
//  I4 <- I4; R8 (truncated toward zero, since scripts pass 1.0 for 1; NaN or out of range fails);
//        BOOL (-1 / 0); EMPTY (0); decimal text (blanks around it allowed, optional sign, must
//        fit in 32 bits).
HRESULT VariantToI4(const VARIANT& v, int32_t* out);
//  BSTR <- BSTR (copy); I4 (decimal); R8 (shortest text that reads back the same);
//        BOOL ("True" / "False"); EMPTY (empty text). *out is a new text owned by the caller.
HRESULT VariantToBstr(const VARIANT& v, BSTR* out);
//  bool <- BOOL; I4 / R8 (non-zero); text "True"/"False" (either case) or a decimal number.
HRESULT VariantToBool(const VARIANT& v, bool* out);
//  double <- R8; I4; BOOL; EMPTY; decimal text.
HRESULT VariantToR8(const VARIANT& v, double* out);
// Coerces to `type` (VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_DISPATCH, or VT_VARIANT for a plain
// copy) as a new owned value in *out.
HRESULT VariantChangeType(VARIANT* out, const VARIANT& in, VARTYPE type);

// Owns one VARIANT and clears it on destruction.
class ScopedVariant {
 public:
  ScopedVariant() = default;
  explicit ScopedVariant(VARIANT v) : v_(v) {}
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { VariantClear(&v_); }

  VARIANT* Get() { return &v_; }
  const VARIANT* Get() const { return &v_; }
  // Clears what is held and gives the slot to a call that fills an out argument.
  VARIANT* Put() {
    VariantClear(&v_);
    return &v_;
  }
  VARIANT& operator*() { return v_; }
  const VARIANT& operator*() const { return v_; }
  VARIANT* operator->() { return &v_; }
  const VARIANT* operator->() const { return &v_; }
  VARIANT Detach() {
    VARIANT out = v_;
    v_ = VARIANT{};
    return out;
  }

 private:
  VARIANT v_{};
};

}  // namespace plat::com
