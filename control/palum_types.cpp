// The member tables of IPalumCtl and _IPalumCtlEvents as data, built once per process.
#include "control/palum_types.h"

namespace palum {

using namespace plat::com;

namespace {

ParamDesc In(VARTYPE type, const char* name) { return ParamDesc{type, ParamDir::In, name}; }
ParamDesc Out(VARTYPE type, const char* name) { return ParamDesc{type, ParamDir::RetVal, name}; }

// Dual kind, so the same members are reached both through IPalumCtl's slots and through IDispatch
// by DISPID.
std::shared_ptr<const TypeDesc> BuildInterface() {
  auto desc = std::make_shared<TypeDesc>();
  desc->kind = TypeKind::Dual;
  desc->name = "IPalumCtl";
  desc->guid = kIidIPalumCtl;
  using K = MemberKind;
  // Entries follow IPalumCtl's declaration order, so SetRetry comes last even though its DISPID
  // follows SetErrout's. strSavePath appears twice under one DISPID, once as put and once as get,
  // so a script reads and writes it as one property.
  desc->members = {
      {"Run", dispid::kRun, K::Method, {}},
      {"Cancel", dispid::kCancel, K::Method, {}},
      {"SetFile", dispid::kSetFile, K::Method,
       {In(VT_BSTR, "bsPath"), In(VT_BSTR, "bsName"), In(VT_R8, "lSize")}},
      {"AddFile", dispid::kAddFile, K::Method, {}},
      {"DelFile", dispid::kDelFile, K::Method, {}},
      {"DelAllFile", dispid::kDelAllFile, K::Method, {}},
      {"GetTotalFileSize", dispid::kGetTotalFileSize, K::Method, {Out(VT_VARIANT, "lSize")}},
      {"GetTotalFileCount", dispid::kGetTotalFileCount, K::Method, {Out(VT_I4, "lCount")}},
      {"SelectFolder", dispid::kSelectFolder, K::Method, {}},
      {"IsAlive", dispid::kIsAlive, K::Method, {Out(VT_BSTR, "bsAlive")}},
      {"SetParam", dispid::kSetParam, K::Method, {In(VT_BSTR, "bsName"), In(VT_BSTR, "bsValue")}},
      {"SetUploadUrl", dispid::kSetUploadUrl, K::Method, {In(VT_BSTR, "bsVal")}},
      {"SetTraffic", dispid::kSetTraffic, K::Method,
       {In(VT_I4, "lupload"), In(VT_I4, "ldownload")}},
      {"SetLimit", dispid::kSetLimit, K::Method, {In(VT_I4, "lCount"), In(VT_R8, "lSize")}},
      {"Toggle", dispid::kToggle, K::Method, {}},
      {"SetLogout", dispid::kSetLogout, K::Method, {In(VT_I4, "num"), In(VT_BSTR, "msg")}},
      {"SetErrout", dispid::kSetErrout, K::Method, {In(VT_I4, "num"), In(VT_BSTR, "msg")}},
      {"strSavePath", dispid::kStrSavePath, K::PropertyPut, {In(VT_BSTR, "bsPath")}},
      {"strSavePath", dispid::kStrSavePath, K::PropertyGet, {Out(VT_BSTR, "bsPath")}},
      {"bRecover", dispid::kBRecover, K::PropertyPut, {In(VT_BSTR, "bsVal")}},
      {"bOpen", dispid::kBOpen, K::PropertyPut, {In(VT_BSTR, "bsVal")}},
      {"SetRetry", dispid::kSetRetry, K::Method, {In(VT_I4, "lCount"), In(VT_I4, "lWait")}},
  };
  return desc;
}

std::shared_ptr<const TypeDesc> BuildEvents() {
  auto desc = std::make_shared<TypeDesc>();
  // As a dispinterface, the events have no slots of their own: sinks get them only by DISPID
  // through IDispatch, which is how RaiseEvent hands them to the connection point.
  desc->kind = TypeKind::Dispinterface;
  desc->name = "_IPalumCtlEvents";
  desc->guid = kIidPalumCtlEvents;
  using K = MemberKind;
  // The four byte counts are VARIANTs, matching the values OnProgress adds with AddValue. The name
  // and the rate keep fixed types.
  desc->members = {
      {"LOGOUT", event::kLogout, K::Method, {In(VT_I4, "lStatus"), In(VT_BSTR, "bsMsg")}},
      {"ERROUT", event::kErrout, K::Method, {In(VT_I4, "lStatus"), In(VT_BSTR, "bsMsg")}},
      {"Progress", event::kProgress, K::Method,
       {In(VT_BSTR, "bsFileName"), In(VT_VARIANT, "dwCurrBytes"),
        In(VT_VARIANT, "dwCurrRecvBytes"), In(VT_VARIANT, "dwTotalBytes"),
        In(VT_VARIANT, "dwTotalRecvBytes"), In(VT_I4, "lBytePerSec")}},
      {"SUCCESS", event::kSuccess, K::Method, {In(VT_BSTR, "bsVal")}},
      {"CLOSE", event::kClose, K::Method, {}},
      {"Refresh", event::kRefresh, K::Method, {}},
  };
  return desc;
}

std::shared_ptr<const TypeDesc> BuildClass() {
  auto desc = std::make_shared<TypeDesc>();
  desc->kind = TypeKind::Coclass;
  desc->name = "PalumCtl";
  desc->guid = kClsidPalumCtl;
  // Both entries come from the cached accessors below, so asking for the class description first
  // also builds the other two. Only the event entry sets the last flag.
  desc->implemented = {
      ImplementedType{PalumCtlInterfaceDesc(), true, false},
      ImplementedType{PalumCtlEventsDesc(), true, true},
  };
  return desc;
}

}  // namespace

std::shared_ptr<const TypeDesc> PalumCtlInterfaceDesc() {
  // A function-local static is built on the first call, which the language makes thread-safe. Each
  // later call returns a copy of the same pointer, so every caller shares one unchanging
  // description.
  static const std::shared_ptr<const TypeDesc> desc = BuildInterface();
  return desc;
}

std::shared_ptr<const TypeDesc> PalumCtlEventsDesc() {
  static const std::shared_ptr<const TypeDesc> desc = BuildEvents();
  return desc;
}

// Through BuildClass this accessor depends on the other two, so the three may be called in any
// order.
std::shared_ptr<const TypeDesc> PalumCtlClassDesc() {
  static const std::shared_ptr<const TypeDesc> desc = BuildClass();
  return desc;
}

}  // namespace palum
