// The event sink: a boundary, so every exception stops here.
#include "host/event_sink.h"

namespace palum::host {

using namespace plat::com;

HRESULT EventSink::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(uint32_t, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) {
  return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO*, uint32_t*) {
  if (result) VariantClear(result);
  if (!handler_) return S_OK;
  // The host may disconnect while a handler runs (window.close() in it); the copy stays valid.
  Handler handler = handler_;
  try {
    std::vector<const VARIANT*> args;
    if (params && params->rgvarg) {
      for (uint32_t i = params->cArgs; i > params->cNamedArgs; --i) args.push_back(&params->rgvarg[i - 1]);
    }
    handler(id, args);
  } catch (...) {
    // The page's trouble is the page's: the object raising the event goes on.
  }
  return S_OK;
}

void* EventSink::FindExtraInterface(const IID& iid) {
  return iid == eventIid_ ? static_cast<IDispatch*>(this) : nullptr;
}

}  // namespace palum::host
