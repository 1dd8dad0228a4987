// An in-memory property bag: the host fills it from a page's parameter tags, and tests use it to
// load objects.
#include "platform/com/property_bag.h"

#include <new>

#include "platform/com/type_info.h"

namespace plat::com {

// Each stored VARIANT is a copy the bag owns, and it is freed here.
MemoryPropertyBag::~MemoryPropertyBag() {
  for (auto& entry : entries_) VariantClear(&entry.second);
}

HRESULT MemoryPropertyBag::Read(const char16_t* name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  // The wanted type is read first because *value is cleared and replaced once a name matches. Only
  // the first matching entry is used.
  const VARTYPE wanted = value->vt;
  for (const auto& [key, stored] : entries_) {
    if (!EqualsIgnoreCase(key, name)) continue;
    VARIANT out;
    HRESULT hr = wanted == VT_EMPTY ? VariantCopy(&out, &stored) : VariantChangeType(&out, stored, wanted);
    // On a failed copy or coercion, *value is left as the caller passed it.
    if (FAILED(hr)) return hr;
    VariantClear(value);
    *value = out;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT MemoryPropertyBag::Write(const char16_t* name, const VARIANT* value) {
  if (!name || !value) return E_POINTER;
  VARIANT copy;
  VARIANT source;
  // A by-reference argument is followed to its target, so the bag stores the value rather than the
  // caller's reference.
  if (HRESULT hr = VariantDeref(*value, &source); FAILED(hr)) return hr;
  if (HRESULT hr = VariantCopy(&copy, &source); FAILED(hr)) return hr;
  for (auto& [key, stored] : entries_) {
    // Uses the same case-blind match as Read. Writing "Width" after "width" replaces the value and
    // keeps the first key's spelling and position.
    if (EqualsIgnoreCase(key, name)) {
      VariantClear(&stored);
      stored = copy;
      return S_OK;
    }
  }
  // Only allocation failure is caught. The copy is freed so that nothing leaks.
  try {
    entries_.emplace_back(std::u16string(name), copy);
  } catch (const std::bad_alloc&) {
    VariantClear(&copy);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MemoryPropertyBag::Set(std::u16string_view name, std::u16string_view text) {
  VARIANT v = VariantFromText(text);
  // Any result other than a text VARIANT is taken as failed allocation. Write stores its own copy,
  // so v is freed either way.
  if (v.vt != VT_BSTR) return E_OUTOFMEMORY;
  std::u16string key(name);
  HRESULT hr = Write(key.c_str(), &v);
  VariantClear(&v);
  return hr;
}

}  // namespace plat::com
