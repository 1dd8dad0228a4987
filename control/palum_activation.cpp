// PalumCtl's activation by its container: the client site, the control window (the process's
// control window for the first control, with the upload list and its drop target), the Delete
// key through the thread's key hooks, and the hosting browser's position.
// Leans on the object model and window layers, the list view and the drop target.
#include <algorithm>
#include <memory>

#include "control/palum_ctl.h"
#include "engine/control_window.h"
#include "engine/shared_settings.h"

namespace palum {

using namespace plat::com;

HRESULT PalumCtl::SetClientSite(IOleClientSite* site) {
  site_ = ComPtr<IOleClientSite>(site);
  return S_OK;
}

HRESULT PalumCtl::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  return site_.CopyTo(site);
}

HRESULT PalumCtl::DoVerb(int32_t verb, IOleClientSite* site, plat::Hwnd parent,
                         const plat::Rect& rect) {
  if (verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  if (site && !site_) site_ = ComPtr<IOleClientSite>(site);
  return CreateControlWindow(parent, rect);
}

HRESULT PalumCtl::Close() {
  ReleaseWindowTies();
  if (plat::IsWindow(window_)) plat::DestroyWindow(window_);
  window_ = 0;
  return S_OK;
}

HRESULT PalumCtl::GetWindow(plat::Hwnd* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return plat::IsWindow(window_) ? S_OK : E_FAIL;
}

HRESULT PalumCtl::CreateControlWindow(plat::Hwnd parent, const plat::Rect& rect) {
  if (plat::IsWindow(window_)) return S_OK;
  ReleaseWindowTies();  // of a window that went without Close
  uint32_t style = plat::kWsVisible | (parent ? plat::kWsChild : 0);
  window_ = plat::CreateWindow(this, parent, "PalumCtl", "", 0, style, rect);
  if (!window_) return E_FAIL;
  if (ControlWindow() == 0) {
    SetControlWindow(window_);
    if (InUploadMode()) {
      plat::Rect hostClientRect = plat::GetClientRect(plat::IsWindow(parent) ? parent : window_);
      // A page that gives no nWidth or nHeight gets a list the size of its <object>, not one
      // pixel high or wide.
      const int32_t width = width_ > 0 ? width_ : std::max(rect.Width(), 0);
      const int32_t height = height_ > 0 ? height_ : std::max(rect.Height(), 0);
      if (FileListView::Instance().Create(window_, hostClientRect, width, height))
        drop_ = std::make_unique<FileDropRegistration>(window_, static_cast<FileDropOwner*>(this));
    }
  }
  // While the control is active it sees the thread's key-downs before they are dispatched.
  keyTarget_ = std::make_shared<PalumCtl*>(this);
  keyHook_ = plat::AddKeyHook([target = keyTarget_](const plat::Msg& msg) {
    PalumCtl* ctl = *target;
    return ctl ? ctl->TranslateKey(msg) : false;
  });
  return S_OK;
}

bool PalumCtl::TranslateKey(const plat::Msg& msg) {
  // A sink may release the control while the Delete key's Refresh is raised.
  ComPtr<IPalumCtl> keepAlive(this);
  return list_.TranslateKey(msg, window_);
}

bool PalumCtl::AddDroppedFile(const char* path) {
  // A sink may release the control on a limit's ERROUT or Refresh in the middle of a drop; the
  // registration then goes with it and the drop ends.
  ComPtr<IPalumCtl> keepAlive(this);
  return list_.AddDroppedFile(path);
}

// The drop registration and the key hook go before the window: both call into this control.
void PalumCtl::ReleaseWindowTies() {
  drop_.reset();
  if (keyTarget_) {
    *keyTarget_ = nullptr;
    keyTarget_.reset();
    plat::RemoveKeyHook(keyHook_);
    keyHook_ = 0;
  }
}

void PalumCtl::RecordBrowserPosition() {
  // A host that shows no browser leaves the recorded position as it was.
  if (!site_) return;
  ComPtr<IUnknown> container;
  if (FAILED(site_->GetContainer(container.Put())) || !container) return;
  ComPtr<IServiceProvider> services = container.As<IServiceProvider>();
  if (!services) return;
  ComPtr<IWebBrowserApp> browser;
  if (FAILED(services->QueryService(kServiceWebBrowserApp, IWebBrowserApp::kIid, browser.PutVoid())) ||
      !browser)
    return;
  int32_t top = 0;
  int32_t left = 0;
  if (SUCCEEDED(browser->get_Top(&top))) g_settings.browserTop.store(top);
  if (SUCCEEDED(browser->get_Left(&left))) g_settings.browserLeft.store(left);
}

}  // namespace palum
