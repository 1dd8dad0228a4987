// The client site is its own container and browser: the page has one window.
#include "host/client_site.h"

#include "host/script_text.h"
#include "platform/com/object_safety.h"
#include "platform/text/codepage.h"

namespace palum::host {

using namespace plat::com;

// The site answers as its own container: whoever asks for the container gets the site's own
// IUnknown through its QueryInterface.
HRESULT ClientSite::GetContainer(IUnknown** container) {
  if (!container) return E_POINTER;
  return QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(container));
}

HRESULT ClientSite::QueryService(const GUID& service, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the web browser application service is answered, and the site itself serves it, so the
  // object reaches get_Top and get_Left through here; any other service gets E_NOINTERFACE with
  // *out already null.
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

HRESULT LoadErrorLog::AddError(const char16_t* name, const EXCEPINFO* info) {
  // An object's words are kept within reason: it may tell of every parameter of a page.
  constexpr size_t kMaxErrors = 64;
  constexpr size_t kMaxText = 1024;
  if (!name) return E_POINTER;
  // Past 64 entries further errors are dropped, yet S_OK still goes back so the object keeps
  // loading.
  if (errors_.size() >= kMaxErrors) return S_OK;
  std::string why = info && info->bstrDescription ? Utf16ToUtf8(BstrView(info->bstrDescription))
                                                  : "refused";
  std::string property = Utf16ToUtf8(std::u16string_view(name));  // a plain text, not a BSTR
  auto cut = [](std::string text) {
    // The cut keeps at most kMaxText bytes and ends where a UTF-8 character ends.
    text.resize(plat::text::FitLength(text, kMaxText, plat::text::kCodePageUtf8));
    return text;
  };
  errors_.emplace_back(cut(std::move(property)), cut(std::move(why)));
  return S_OK;
}

ComPtr<IOleObject> SiteObject(const ComPtr<IUnknown>& object, IOleClientSite* site) {
  // Objects without IObjectSafety are still given the site; the two results are not checked.
  if (auto safety = object.As<IObjectSafety>()) {
    constexpr uint32_t kSafe = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    safety->SetInterfaceSafetyOptions(IID_IDispatch, kSafe, kSafe);
    safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, kSafe, kSafe);
  }
  auto ole = object.As<IOleObject>();
  if (ole) ole->SetClientSite(site);
  return ole;
}

}  // namespace palum::host
