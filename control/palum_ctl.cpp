// PalumCtl: construction with the scripting member table, destruction, IDispatch, the connection
// point of its events, safety and class information. The members themselves, the creation
// properties, activation and the control window's events each have a file of their own.
#include "control/palum_ctl.h"

#include "engine/control_window.h"
#include "engine/shared_settings.h"

namespace palum {

using namespace plat::com;

// The member table is built from the same interface description that the type library uses, and
// each Bind below maps a dispatch id to a lambda that reads the call's arguments by position and
// forwards them to the typed member. kStrSavePath is bound twice, once as a property put and once
// as a property get.
PalumCtl::PalumCtl()
    : members_(PalumCtlInterfaceDesc()),
      events_(static_cast<IConnectionPointContainer*>(this), kIidPalumCtlEvents) {
  // Clears the process's control window, so that this control's first CreateControlWindow, which
  // checks ControlWindow() == 0, makes its window the control window.
  SetControlWindow(0);

  using K = MemberKind;
  members_.Bind(dispid::kRun, K::Method, [this](Call&) { return Run(); });
  members_.Bind(dispid::kCancel, K::Method, [this](Call&) { return Cancel(); });
  members_.Bind(dispid::kSetFile, K::Method,
                [this](Call& c) { return SetFile(c.Bstr(0), c.Bstr(1), c.R8(2)); });
  members_.Bind(dispid::kAddFile, K::Method, [this](Call&) { return AddFile(); });
  members_.Bind(dispid::kDelFile, K::Method, [this](Call&) { return DelFile(); });
  members_.Bind(dispid::kDelAllFile, K::Method, [this](Call&) { return DelAllFile(); });
  // InUploadMode is read before the call, so the output argument is written only when the control
  // was in upload mode as the call began. The result code is returned either way.
  members_.Bind(dispid::kGetTotalFileSize, K::Method, [this](Call& c) {
    VARIANT value{};
    bool writes = InUploadMode();
    HRESULT hr = GetTotalFileSize(&value);
    if (writes) c.SetValue(0, value);
    return hr;
  });
  // Works the same way as GetTotalFileSize: the count goes to argument 0 only when the control was
  // in upload mode.
  members_.Bind(dispid::kGetTotalFileCount, K::Method, [this](Call& c) {
    int32_t value = 0;
    bool writes = InUploadMode();
    HRESULT hr = GetTotalFileCount(&value);
    if (writes) c.SetI4(0, value);
    return hr;
  });
  members_.Bind(dispid::kSelectFolder, K::Method, [this](Call&) { return SelectFolder(); });
  // Detach passes the string into the output VARIANT, so the Bstr wrapper does not free it; on
  // failure argument 0 is left alone.
  members_.Bind(dispid::kIsAlive, K::Method, [this](Call& c) {
    Bstr alive;
    HRESULT hr = IsAlive(alive.Put());
    if (SUCCEEDED(hr)) c.SetValue(0, VARIANT{.vt = VT_BSTR, .bstrVal = alive.Detach()});
    return hr;
  });
  members_.Bind(dispid::kSetParam, K::Method,
                [this](Call& c) { return SetParam(c.Bstr(0), c.Bstr(1)); });
  members_.Bind(dispid::kSetUploadUrl, K::Method, [this](Call& c) { return SetUploadUrl(c.Bstr(0)); });
  members_.Bind(dispid::kSetTraffic, K::Method,
                [this](Call& c) { return SetTraffic(c.I4(0), c.I4(1)); });
  members_.Bind(dispid::kSetLimit, K::Method, [this](Call& c) { return SetLimit(c.I4(0), c.R8(1)); });
  members_.Bind(dispid::kSetRetry, K::Method, [this](Call& c) { return SetRetry(c.I4(0), c.I4(1)); });
  members_.Bind(dispid::kToggle, K::Method, [this](Call&) { return Toggle(); });
  members_.Bind(dispid::kSetLogout, K::Method,
                [this](Call& c) { return SetLogout(c.I4(0), c.Bstr(1)); });
  members_.Bind(dispid::kSetErrout, K::Method,
                [this](Call& c) { return SetErrout(c.I4(0), c.Bstr(1)); });
  members_.Bind(dispid::kStrSavePath, K::PropertyPut,
                [this](Call& c) { return put_strSavePath(c.Bstr(0)); });
  // The same hand-over as IsAlive: the path's ownership moves into argument 0 only on success.
  members_.Bind(dispid::kStrSavePath, K::PropertyGet, [this](Call& c) {
    Bstr path;
    HRESULT hr = get_strSavePath(path.Put());
    if (SUCCEEDED(hr)) c.SetValue(0, VARIANT{.vt = VT_BSTR, .bstrVal = path.Detach()});
    return hr;
  });
  members_.Bind(dispid::kBRecover, K::PropertyPut, [this](Call& c) { return put_bRecover(c.Bstr(0)); });
  members_.Bind(dispid::kBOpen, K::PropertyPut, [this](Call& c) { return put_bOpen(c.Bstr(0)); });
}

// The parameters are cleared and the engine is stopped before the window ties and the window go,
// and the event sinks are unadvised last.
PalumCtl::~PalumCtl() {
  params_.clear();
  engine_.Stop();
  ReleaseWindowTies();
  if (plat::IsWindow(window_)) plat::DestroyWindow(window_);
  events_.UnadviseAll();
}

ComPtr<PalumCtl> CreatePalumCtl() { return MakeObject<PalumCtl>(); }

// ---- IDispatch ----

HRESULT PalumCtl::GetTypeInfoCount(uint32_t* count) { return members_.GetTypeInfoCount(count); }

HRESULT PalumCtl::GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) {
  return members_.GetTypeInfo(index, lcid, info);
}

// Names resolve through the same member table, so the ids returned match the ones bound in the
// constructor.
HRESULT PalumCtl::GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count,
                                LCID lcid, DISPID* ids) {
  return members_.GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT PalumCtl::Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) {
  // A sink may release the last reference to the control inside an event raised by a member.
  ComPtr<IPalumCtl> keepAlive(this);
  return members_.Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
}


// ---- Connection points, safety, class information ----

HRESULT PalumCtl::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  // Only the events interface has a connection point. The point handed out is the embedded events_
  // object, given one reference for the caller.
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != kIidPalumCtlEvents) return CONNECT_E_NOCONNECTION;
  events_.AddRef();
  *point = &events_;
  return S_OK;
}

// Both safety calls go to the always-safe helpers, keyed on the object's identity.
HRESULT PalumCtl::GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported, uint32_t* enabled) {
  return GetSafetyOptionsAlwaysSafe(Identity(), iid, supported, enabled);
}

HRESULT PalumCtl::SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) {
  return SetSafetyOptionsAlwaysSafe(Identity(), iid, mask, enabled);
}

// Class information and the default source GUID both come from the one class description,
// PalumCtlClassDesc.
HRESULT PalumCtl::GetClassInfo(ITypeInfo** info) { return ProvideClassInfo(PalumCtlClassDesc(), info); }

HRESULT PalumCtl::GetGUID(uint32_t kind, GUID* guid) {
  return ProvideDefaultSourceGuid(*PalumCtlClassDesc(), kind, guid);
}

}  // namespace palum
