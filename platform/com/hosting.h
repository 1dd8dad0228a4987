// How a container embeds the control: it hands the control a client site, activates it inside one
// of its windows, and answers, through the site's container, the position of the browser window
// that shows the page. Written in the object model's terms so any container can implement them.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/window/window.h"

namespace plat::com {

// Asks a container for a service by its identifier, in the interface wanted.
class IServiceProvider : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{53A242C1-A270-4DA7-8CB2-82968335CFC7}");
  // E_NOINTERFACE when the service is unknown or does not answer iid.
  virtual HRESULT QueryService(const GUID& service, const IID& iid, void** out) = 0;
};

// The service that names the browser showing the page.
inline constexpr GUID kServiceWebBrowserApp =
    GuidLiteral("{C1A44176-E26E-4CCB-855C-3D542FD47C89}");

// The browser window's screen position.
class IWebBrowserApp : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{9D231367-7E6F-4F7C-B5D6-80647B5D8EB6}");
  virtual HRESULT get_Top(int32_t* top) = 0;
  virtual HRESULT get_Left(int32_t* left) = 0;
};

// The container's side of one embedded control.
class IOleClientSite : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{EA76F688-B149-4A94-903C-F565E901F3E6}");
  // The container object; it may answer IServiceProvider.
  virtual HRESULT GetContainer(IUnknown** container) = 0;
};

// The window an object shows itself in.
class IOleWindow : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{942872D4-04F5-42CD-96F0-A3252B025F10}");
  // E_FAIL while the object has no window.
  virtual HRESULT GetWindow(Hwnd* window) = 0;
};

// Activation verbs.
inline constexpr int32_t OLEIVERB_SHOW = -1;
inline constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;

// The object's side: the container gives it its site, activates it and closes it.
class IOleObject : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{8284BDB4-1922-422E-91ED-5BDBFFBD1B82}");
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // Showing or in-place activating creates the object's window inside parent at rect.
  virtual HRESULT DoVerb(int32_t verb, IOleClientSite* site, Hwnd parent,
                         const Rect& rect) = 0;
  // Deactivates the object: its window goes.
  virtual HRESULT Close() = 0;
};

}  // namespace plat::com
