// What an object states about being driven by untrusted scripts and data, and how a host learns
// the object's class description and its default event interface.
#pragma once

#include <cstdint>

#include "platform/com/type_info.h"
#include "platform/com/unknown.h"

namespace plat::com {

inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;  // scripts may call it
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;    // it may load any data

class IObjectSafety : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{F9142C7D-8255-43A2-8BEB-0D6487BD90A1}");

  virtual HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported,
                                            uint32_t* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) = 0;
};
inline constexpr IID IID_IObjectSafety = IObjectSafety::kIid;

// Object safety of an object that is safe for both untrusted callers and data on every interface
// it answers: both options supported and enabled; setting any other option is E_FAIL; an
// interface the object does not answer is E_NOINTERFACE. `self` is the object.
HRESULT GetSafetyOptionsAlwaysSafe(IUnknown* self, const IID& iid, uint32_t* supported,
                                   uint32_t* enabled);
HRESULT SetSafetyOptionsAlwaysSafe(IUnknown* self, const IID& iid, uint32_t mask, uint32_t enabled);

class IProvideClassInfo : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{41D0A005-06A7-46F7-A980-52D225DDD615}");

  // The description of the object's class (TypeKind::Coclass).
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};
inline constexpr IID IID_IProvideClassInfo = IProvideClassInfo::kIid;

inline constexpr uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  using Parent = IProvideClassInfo;
  static constexpr IID kIid = GuidLiteral("{6BCC9FC9-67FC-48B6-9C2B-BEF8B70B76D7}");

  // kind GUIDKIND_DEFAULT_SOURCE_DISP_IID: the default event interface; any other kind is
  // E_INVALIDARG.
  virtual HRESULT GetGUID(uint32_t kind, GUID* guid) = 0;
};
inline constexpr IID IID_IProvideClassInfo2 = IProvideClassInfo2::kIid;

// Both operations for a class described by `coclass` (TypeKind::Coclass).
HRESULT ProvideClassInfo(const std::shared_ptr<const TypeDesc>& coclass, ITypeInfo** info);
HRESULT ProvideDefaultSourceGuid(const TypeDesc& coclass, uint32_t kind, GUID* guid);

}  // namespace plat::com
