// Clearing, copying and coercing tagged values. Coercions read through one level of reference
// and never trust a value's range: a script number that does not fit 32 bits is refused rather
// than converted with undefined results.
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/com/dispatch.h"

namespace plat::com {

namespace {

// Only these four blanks are trimmed around numbers and around the text "true"/"false"; other
// whitespace makes the text fail to parse.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only; anything else cannot be a number.
bool ToAscii(std::u16string_view s, std::string* out) {
  out->clear();
  for (char16_t c : s) {
    if (c > 0x7F) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

// Accepts an optional single '+' or '-' and decimal digits only, for example "  +42 " becomes
// "+42", then 42 after the '+' is skipped. "2147483648" fails because from_chars reports
// result_out_of_range, and "+-5" or a lone "+" fails before parsing.
bool ParseDecimalI4(std::u16string_view text, int32_t* out) {
  std::string ascii;
  if (!ToAscii(Trim(text), &ascii) || ascii.empty()) return false;
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  // std::from_chars rejects a leading '+', so it is stepped over here. A '-' right after it is
  // refused so that "+-1" does not parse as -1.
  bool plus = *first == '+';  // from_chars takes '-' only
  if (plus) ++first;
  if (first == last || (plus && *first == '-')) return false;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value, 10);
  // Trailing characters such as "12abc" leave end short of last and fail rather than yielding 12.
  if (ec != std::errc() || end != last) return false;
  *out = value;
  return true;
}

// Works like ParseDecimalI4, but with general floating format, so "1.5e3" gives 1500. Text that
// from_chars reads as "inf" or "nan" is refused by the finiteness test.
bool ParseDecimalR8(std::u16string_view text, double* out) {
  std::string ascii;
  if (!ToAscii(Trim(text), &ascii) || ascii.empty()) return false;
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  bool plus = *first == '+';
  if (plus) ++first;
  if (first == last || (plus && *first == '-')) return false;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

HRESULT NewText(std::u16string_view text, BSTR* out) {
  BSTR b = BstrAlloc(text);
  if (!b) return E_OUTOFMEMORY;
  *out = b;
  return S_OK;
}

}  // namespace

// By-reference values point at the caller's storage and own nothing, so for them only the tag is
// reset. The whole value is zeroed either way.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR:
        BstrFree(v->bstrVal);
        break;
      case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        break;
    }
  }
  *v = VARIANT{};
  return S_OK;
}

// Builds the deep copy first, with its own text or added reference, and only then releases dst's
// old content. By-reference values copy just the pointer.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_POINTER;
  if (dst == src) return S_OK;
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    switch (src->vt) {
      case VT_BSTR:
        if (src->bstrVal) {
          copy.bstrVal = BstrAlloc(BstrView(src->bstrVal));
          if (!copy.bstrVal) {
            // The copy failed, so dst is still cleared, as the header promises.
            VariantClear(dst);
            return E_OUTOFMEMORY;
          }
        }
        break;
      case VT_DISPATCH:
        if (copy.pdispVal) copy.pdispVal->AddRef();
        break;
      case VT_UNKNOWN:
        if (copy.punkVal) copy.punkVal->AddRef();
        break;
      default:
        break;
    }
  }
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}

VARIANT VariantFromI4(int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT VariantFromBool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT VariantFromR8(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT VariantFromText(std::u16string_view text) {
  VARIANT v;
  // When allocation fails, the value becomes VT_ERROR carrying E_OUTOFMEMORY, so the caller sees
  // why there is no text.
  v.bstrVal = BstrAlloc(text);
  if (v.bstrVal) {
    v.vt = VT_BSTR;
  } else {
    v.vt = VT_ERROR;
    v.scode = E_OUTOFMEMORY;
  }
  return v;
}

VARIANT VariantFromDispatch(IDispatch* object) {
  VARIANT v;
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  if (object) object->AddRef();
  return v;
}

// The result shares text and object pointers with the referenced storage and holds no reference of
// its own, so callers read it and never clear it.
HRESULT VariantDeref(const VARIANT& v, VARIANT* out) {
  if (!(v.vt & VT_BYREF)) {
    *out = v;
    return S_OK;
  }
  // The reference members overlap in the union, so checking plVal checks whichever one is in use.
  if (!v.plVal) return E_POINTER;  // every reference member shares the same storage
  VARIANT value;
  switch (v.vt & VT_TYPEMASK) {
    case VT_I4:
      value.vt = VT_I4;
      value.lVal = *v.plVal;
      break;
    case VT_BSTR:
      value.vt = VT_BSTR;
      value.bstrVal = *v.pbstrVal;
      break;
    case VT_VARIANT:
      // Only one level is followed: a VARIANT that is itself by reference is refused.
      if (v.pvarVal->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
      value = *v.pvarVal;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  *out = value;
  return S_OK;
}

HRESULT VariantToI4(const VARIANT& in, int32_t* out) {
  if (!out) return E_POINTER;
  VARIANT v;
  if (HRESULT hr = VariantDeref(in, &v); FAILED(hr)) return hr;
  switch (v.vt) {
    case VT_I4:
      *out = v.lVal;
      return S_OK;
    case VT_EMPTY:
      *out = 0;
      return S_OK;
    case VT_BOOL:
      *out = v.boolVal ? -1 : 0;
      return S_OK;
    case VT_R8: {
      // Values are truncated before the range test. For example, 2147483647.9 gives 2147483647 and
      // -2147483648.7 gives -2147483648, while 2147483648.0 fails.
      double t = std::trunc(v.dblVal);
      // NaN fails both comparisons.
      if (!(t >= -2147483648.0 && t <= 2147483647.0)) return DISP_E_TYPEMISMATCH;
      *out = static_cast<int32_t>(t);
      return S_OK;
    }
    case VT_BSTR:
      // A null BSTR is passed to BstrView like any other text, and the parse decides the outcome.
      return ParseDecimalI4(BstrView(v.bstrVal), out) ? S_OK : DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT VariantToBstr(const VARIANT& in, BSTR* out) {
  if (!out) return E_POINTER;
  VARIANT v;
  if (HRESULT hr = VariantDeref(in, &v); FAILED(hr)) return hr;
  switch (v.vt) {
    case VT_BSTR:
      return NewText(BstrView(v.bstrVal), out);
    case VT_EMPTY:
      return NewText(u"", out);
    case VT_BOOL:
      // Any non-zero boolVal prints "True", matching the non-zero test in VariantToBool.
      return NewText(v.boolVal ? u"True" : u"False", out);
    case VT_I4: {
      std::u16string text;
      std::string digits = std::to_string(v.lVal);
      text.assign(digits.begin(), digits.end());
      return NewText(text, out);
    }
    case VT_R8: {
      if (!std::isfinite(v.dblVal)) return DISP_E_TYPEMISMATCH;
      char buf[32];
      // std::to_chars without a format gives the shortest text that reads back to the same double,
      // so 0.1 prints as "0.1". The 32-byte buffer covers that form for any finite double.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.dblVal);
      if (ec != std::errc()) return DISP_E_TYPEMISMATCH;
      return NewText(std::u16string(buf, end), out);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT VariantToBool(const VARIANT& in, bool* out) {
  if (!out) return E_POINTER;
  VARIANT v;
  if (HRESULT hr = VariantDeref(in, &v); FAILED(hr)) return hr;
  switch (v.vt) {
    case VT_BOOL:
      *out = v.boolVal != VARIANT_FALSE;
      return S_OK;
    case VT_I4:
      *out = v.lVal != 0;
      return S_OK;
    case VT_R8:
      if (std::isnan(v.dblVal)) return DISP_E_TYPEMISMATCH;
      *out = v.dblVal != 0.0;
      return S_OK;
    case VT_EMPTY:
      *out = false;
      return S_OK;
    case VT_BSTR: {
      // The word forms are tried before the number, so " TRUE " gives true, " 0.0 " gives false
      // and "yes" fails.
      std::u16string_view text = Trim(BstrView(v.bstrVal));
      double number = 0;
      if (EqualsIgnoreCase(text, u"true")) {
        *out = true;
      } else if (EqualsIgnoreCase(text, u"false")) {
        *out = false;
      } else if (ParseDecimalR8(text, &number)) {
        *out = number != 0.0;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT VariantToR8(const VARIANT& in, double* out) {
  if (!out) return E_POINTER;
  VARIANT v;
  if (HRESULT hr = VariantDeref(in, &v); FAILED(hr)) return hr;
  switch (v.vt) {
    case VT_R8:
      *out = v.dblVal;
      return S_OK;
    case VT_I4:
      *out = v.lVal;
      return S_OK;
    case VT_BOOL:
      *out = v.boolVal ? -1.0 : 0.0;
      return S_OK;
    case VT_EMPTY:
      *out = 0.0;
      return S_OK;
    case VT_BSTR:
      return ParseDecimalR8(BstrView(v.bstrVal), out) ? S_OK : DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// The result is built in a local and assigned to *out only at the end; *out is not cleared first.
// On any failure it receives VT_EMPTY.
HRESULT VariantChangeType(VARIANT* out, const VARIANT& in, VARTYPE type) {
  if (!out) return E_POINTER;
  VARIANT result;
  HRESULT hr = S_OK;
  switch (type) {
    case VT_I4:
      result.vt = VT_I4;
      hr = VariantToI4(in, &result.lVal);
      break;
    case VT_R8:
      result.vt = VT_R8;
      hr = VariantToR8(in, &result.dblVal);
      break;
    case VT_BOOL: {
      bool b = false;
      hr = VariantToBool(in, &b);
      // This is assigned even when the coercion failed, but on failure the result is discarded
      // below.
      result = VariantFromBool(b);
      break;
    }
    case VT_BSTR:
      // On failure the text is never assigned, and the VT_BSTR tag set next is thrown away with
      // the rest of the result.
      hr = VariantToBstr(in, &result.bstrVal);
      result.vt = VT_BSTR;
      break;
    // A VT_DISPATCH input keeps the same object with an added reference, and an unknown is asked
    // for IDispatch. Empty, null and a null VT_UNKNOWN succeed with a null VT_DISPATCH; every
    // other type fails.
    case VT_DISPATCH: {
      VARIANT v;
      hr = VariantDeref(in, &v);
      if (FAILED(hr)) break;
      result.vt = VT_DISPATCH;
      if (v.vt == VT_DISPATCH) {
        result.pdispVal = v.pdispVal;
        if (result.pdispVal) result.pdispVal->AddRef();
      } else if (v.vt == VT_UNKNOWN && v.punkVal) {
        void* p = nullptr;
        // A successful QueryInterface already added the reference that the result owns.
        hr = v.punkVal->QueryInterface(IDispatch::kIid, &p);
        if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
        result.pdispVal = static_cast<IDispatch*>(p);
      } else if (v.vt != VT_EMPTY && v.vt != VT_NULL && v.vt != VT_UNKNOWN) {
        hr = DISP_E_TYPEMISMATCH;
      }
      break;
    }
    case VT_VARIANT: {
      VARIANT v;
      hr = VariantDeref(in, &v);
      // VariantCopy turns the non-owning view into an owned value with its own text or reference.
      if (SUCCEEDED(hr)) hr = VariantCopy(&result, &v);
      break;
    }
    default:
      hr = DISP_E_TYPEMISMATCH;
      break;
  }
  if (FAILED(hr)) {
    *out = VARIANT{};
    return hr;
  }
  *out = result;
  return S_OK;
}

}  // namespace plat::com
