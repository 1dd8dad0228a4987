// The client site is its own container and browser: the page has one window.
#include "host/client_site.h"

namespace palum::host {

using namespace plat::com;

HRESULT ClientSite::GetContainer(IUnknown** container) {
  if (!container) return E_POINTER;
  return QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(container));
}

HRESULT ClientSite::QueryService(const GUID& service, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (service != kServiceWebBrowserApp) return E_NOINTERFACE;
  return QueryInterface(iid, out);
}

HRESULT ClientSite::get_Top(int32_t* top) {
  if (!top) return E_POINTER;
  *top = top_;
  return S_OK;
}

HRESULT ClientSite::get_Left(int32_t* left) {
  if (!left) return E_POINTER;
  *left = left_;
  return S_OK;
}

}  // namespace palum::host
