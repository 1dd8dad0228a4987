// IDispatch, the late-bound call interface of scripts, and its implementation from a type
// description: names to DISPIDs, argument count and type checks, coercion, out arguments and the
// result, each member routed to a C++ callback. No C++ exception leaves Invoke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/type_info.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace plat::com {

using LCID = uint32_t;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// Invoke's kind-of-call flags; a script host may combine METHOD and PROPERTYGET.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments of one call, last argument first; named arguments (only DISPID_PROPERTYPUT here)
// come first in rgvarg.
struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

// Filled when Invoke returns DISP_E_EXCEPTION. The texts belong to the caller afterwards.
struct EXCEPINFO {
  uint16_t wCode = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  HRESULT scode = S_OK;
};
// Frees the texts and resets the record.
void ClearExcepInfo(EXCEPINFO* info);

class IDispatch : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{00020400-0000-0000-C000-000000000046}");

  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) = 0;
  // names[0] is a member, names[1..] its arguments. Unknown names get DISPID_UNKNOWN and
  // the call returns DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count,
                                LCID lcid, DISPID* ids) = 0;
  // result, excepInfo and argErr may be null. argErr receives the rgvarg index of the argument
  // that failed with DISP_E_TYPEMISMATCH.
  virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) = 0;
};
inline constexpr IID IID_IDispatch = IDispatch::kIid;

// The arguments of one call as the member sees them: in declaration order, already coerced to
// the declared types. Out and RetVal arguments start unset; a callback sets them, and only set
// ones are written back to the caller.
class Call {
 public:
  Call(const MemberDesc& member, std::vector<VARIANT> values, std::vector<bool> present);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const MemberDesc& Member() const { return member_; }
  size_t Count() const { return values_.size(); }

  int32_t I4(size_t index) const;
  double R8(size_t index) const;
  bool Bool(size_t index) const;
  BSTR Bstr(size_t index) const;                // the argument's own text; do not free
  std::u16string_view Text(size_t index) const;  // null text reads as empty
  IDispatch* Dispatch(size_t index) const;      // borrowed; may be null
  const VARIANT& Value(size_t index) const;

  // Out and RetVal arguments. The text setters return E_OUTOFMEMORY when the copy fails.
  void SetI4(size_t index, int32_t value);
  HRESULT SetText(size_t index, std::u16string_view text);
  void SetBool(size_t index, bool value);
  // Takes ownership of `value`.
  void SetValue(size_t index, VARIANT value);
  bool IsSet(size_t index) const { return set_.at(index); }

 private:
  friend class DispatchMembers;
  const MemberDesc& member_;
  std::vector<VARIANT> values_;
  std::vector<bool> set_;
};

// A member's implementation. Its HRESULT is Invoke's result; a thrown exception becomes
// DISP_E_EXCEPTION.
using MemberFn = std::function<HRESULT(Call&)>;

// The IDispatch half of an object, driven by a type description. An object implementing a dual
// or dispatch interface keeps one of these, binds each member to a callback (usually calling its
// own virtual operation) and forwards its four IDispatch operations here.
class DispatchMembers {
 public:
  explicit DispatchMembers(std::shared_ptr<const TypeDesc> desc);

  // Binds a member by DISPID and kind, or by name (any case; every member of that name whose
  // kind matches). Returns false when the description has no such member.
  bool Bind(DISPID id, MemberKind kind, MemberFn fn);
  bool Bind(std::string_view name, MemberKind kind, MemberFn fn);
  bool Bind(std::string_view name, MemberFn fn) { return Bind(name, MemberKind::Method, std::move(fn)); }

  const TypeDesc& Desc() const { return *desc_; }
  const std::shared_ptr<const TypeDesc>& DescPtr() const { return desc_; }

  HRESULT GetTypeInfoCount(uint32_t* count);
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info);
  HRESULT GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count, LCID lcid,
                        DISPID* ids);
  // Unbound members answer E_NOTIMPL.
  HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr);

 private:
  struct Binding {
    DISPID id;
    MemberKind kind;
    MemberFn fn;
  };
  std::shared_ptr<const TypeDesc> desc_;
  std::vector<Binding> bindings_;
};

// A stand-alone dispatch object: answers IUnknown, IDispatch and the description's own
// identifier (so it can be advised as an event sink of that interface). Null only when memory
// runs out.
ComPtr<IDispatch> MakeDispatch(DispatchMembers members);

// Calls a member as a script host does: `args` in declaration order (the helper reverses
// them), no named arguments except DISPID_PROPERTYPUT for a put.
HRESULT InvokeHelper(IDispatch* target, DISPID id, uint16_t flags, std::vector<VARIANT>& args,
                     VARIANT* result = nullptr, EXCEPINFO* excepInfo = nullptr,
                     uint32_t* argErr = nullptr);

}  // namespace plat::com
