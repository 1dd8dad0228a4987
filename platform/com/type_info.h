// Type descriptions: the members of an interface (name, DISPID, kind, argument types, which
// argument is an out argument) and the interfaces of a class. IDispatch objects are driven by
// them, and hosts read them to learn the names of a class's events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace plat::com {

using DISPID = int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;  // names the value argument of a property put

enum class MemberKind : uint8_t { Method, PropertyPut, PropertyGet };

enum class ParamDir : uint8_t {
  In,
  // Passed by the caller as a by-reference VARIANT (VT_BYREF | type, or VT_BYREF | VT_VARIANT)
  // that the member fills. A text or value already in that slot is freed and replaced, so the
  // slot must hold null, empty or something the caller owns.
  Out,
  // The member's result: the caller may leave it out (the value then goes to Invoke's result
  // VARIANT, as script hosts expect) or pass it by reference like Out. Only the last argument.
  RetVal,
};

struct ParamDesc {
  ParamDesc() = default;
  ParamDesc(VARTYPE type, ParamDir dir = ParamDir::In, std::string name = {})
      : type(type), dir(dir), name(std::move(name)) {}

  VARTYPE type = VT_I4;  // VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_DISPATCH or VT_VARIANT (any)
  ParamDir dir = ParamDir::In;
  std::string name;      // optional; answers GetIDsOfNames for argument names
};

// A table row: {"SetFile", 0x60020002, MemberKind::Method, {{VT_BSTR}, {VT_BSTR}, {VT_I4}}}.
struct MemberDesc {
  MemberDesc() = default;
  MemberDesc(std::string name, DISPID id, MemberKind kind, std::vector<ParamDesc> params = {})
      : name(std::move(name)), id(id), kind(kind), params(std::move(params)) {}

  std::string name;  // ASCII; looked up without regard to case
  DISPID id = 0;
  MemberKind kind = MemberKind::Method;
  std::vector<ParamDesc> params;  // in declaration order
};

enum class TypeKind : uint8_t {
  Dispinterface,  // reached only through IDispatch (event interfaces)
  Dual,           // virtual operations and IDispatch
  Coclass,
};

struct TypeDesc;

// One interface of a class.
struct ImplementedType {
  std::shared_ptr<const TypeDesc> type;
  bool isDefault = false;
  bool isSource = false;  // an event interface the class calls on its sinks
};

struct TypeDesc {
  TypeKind kind = TypeKind::Dual;
  std::string name;
  GUID guid{};
  std::vector<MemberDesc> members;          // interfaces
  std::vector<ImplementedType> implemented;  // classes

  // By name (any case; a property get and put share one name and DISPID); null if none.
  const MemberDesc* FindByName(std::string_view name) const;
  const MemberDesc* FindByName(std::u16string_view name) const;
  const MemberDesc* Find(DISPID id, MemberKind kind) const;
  // Classes: the default interface, or the default source interface; null if none.
  const TypeDesc* DefaultInterface() const;
  const TypeDesc* DefaultSource() const;
};

// A type description handed out through the object model (IDispatch::GetTypeInfo,
// IProvideClassInfo::GetClassInfo).
class ITypeInfo : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{CF04C7D7-4E2D-4E3B-9D69-10F63881BA2F}");

  virtual std::shared_ptr<const TypeDesc> Describe() = 0;
};
inline constexpr IID IID_ITypeInfo = ITypeInfo::kIid;

// Null only when memory runs out.
ComPtr<ITypeInfo> MakeTypeInfo(std::shared_ptr<const TypeDesc> desc);

// ASCII case-insensitive comparison of a member name with a UTF-16 name from a caller.
bool NameEquals(std::string_view ours, std::u16string_view theirs);

}  // namespace plat::com
