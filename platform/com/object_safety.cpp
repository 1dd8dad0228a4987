// Object safety and class information for objects that state themselves safe for scripting and
// describe their class with a type description.
#include "platform/com/object_safety.h"

namespace plat::com {

namespace {

constexpr uint32_t kSafeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

bool Answers(IUnknown* self, const IID& iid) {
  ComPtr<IUnknown> probe;
  return SUCCEEDED(self->QueryInterface(iid, probe.PutVoid())) && probe;
}

}  // namespace

HRESULT GetSafetyOptionsAlwaysSafe(IUnknown* self, const IID& iid, uint32_t* supported,
                                   uint32_t* enabled) {
  if (!self || !supported || !enabled) return E_POINTER;
  *supported = 0;
  *enabled = 0;
  if (!Answers(self, iid)) return E_NOINTERFACE;
  *supported = kSafeOptions;
  *enabled = kSafeOptions;
  return S_OK;
}

HRESULT SetSafetyOptionsAlwaysSafe(IUnknown* self, const IID& iid, uint32_t mask, uint32_t enabled) {
  if (!self) return E_POINTER;
  if (!Answers(self, iid)) return E_NOINTERFACE;
  // Both options are always on, so any request within them is already met.
  if ((mask & ~kSafeOptions) != 0 || (enabled & ~kSafeOptions) != 0) return E_FAIL;
  return S_OK;
}

HRESULT ProvideClassInfo(const std::shared_ptr<const TypeDesc>& coclass, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (!coclass) return E_UNEXPECTED;
  ComPtr<ITypeInfo> made = MakeTypeInfo(coclass);
  if (!made) return E_OUTOFMEMORY;
  *info = made.Detach();
  return S_OK;
}

HRESULT ProvideDefaultSourceGuid(const TypeDesc& coclass, uint32_t kind, GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = GUID_NULL;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  const TypeDesc* source = coclass.DefaultSource();
  if (!source) return E_UNEXPECTED;
  *guid = source->guid;
  return S_OK;
}

}  // namespace plat::com
