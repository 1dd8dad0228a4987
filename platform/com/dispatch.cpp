// Late-bound calls driven by a type description. Invoke checks the call against the member's
// declaration before any member code runs, so a member sees only well-formed, coerced values;
// whatever a member throws stops here.
#include "platform/com/dispatch.h"

#include <exception>
#include <string>

namespace plat::com {

// A null record is ignored; both texts are freed before the reset, so a record reused across calls
// keeps no text from an earlier failure.
void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  BstrFree(info->bstrSource);
  BstrFree(info->bstrDescription);
  *info = EXCEPINFO{};
}

// ---- Call -------------------------------------------------------------------------------

Call::Call(const MemberDesc& member, std::vector<VARIANT> values, std::vector<bool> present)
    : member_(member), values_(std::move(values)), set_(std::move(present)) {}

// Whatever the call still owns is released here. This covers coerced inputs, out values that
// Invoke did not move back, and every value when a callback throws.
Call::~Call() {
  for (VARIANT& v : values_) VariantClear(&v);
}

// values_.at throws std::out_of_range for an index past the declared parameters; inside a
// callback, Invoke turns that into DISP_E_EXCEPTION.
int32_t Call::I4(size_t index) const {
  int32_t out = 0;
  VariantToI4(values_.at(index), &out);
  return out;
}

double Call::R8(size_t index) const {
  double out = 0;
  VariantToR8(values_.at(index), &out);
  return out;
}

bool Call::Bool(size_t index) const {
  bool out = false;
  VariantToBool(values_.at(index), &out);
  return out;
}

// Yields a text only when the slot already holds VT_BSTR. In-arguments declared as text were
// coerced by Invoke, so this is null for an unset out slot or a null text.
BSTR Call::Bstr(size_t index) const {
  const VARIANT& v = values_.at(index);
  return v.vt == VT_BSTR ? v.bstrVal : nullptr;
}

std::u16string_view Call::Text(size_t index) const { return BstrView(Bstr(index)); }

IDispatch* Call::Dispatch(size_t index) const {
  const VARIANT& v = values_.at(index);
  return v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
}

const VARIANT& Call::Value(size_t index) const { return values_.at(index); }

// The old content is cleared first, so setting an out value twice frees the first one. Marking the
// slot set is what makes Invoke copy it back to the caller.
void Call::SetValue(size_t index, VARIANT value) {
  VARIANT& slot = values_.at(index);
  VariantClear(&slot);
  slot = value;
  set_.at(index) = true;
}

void Call::SetI4(size_t index, int32_t value) { SetValue(index, VariantFromI4(value)); }

void Call::SetBool(size_t index, bool value) { SetValue(index, VariantFromBool(value)); }

// When the copy fails, VariantFromText gives something other than VT_BSTR. That is reported
// instead of stored, so the slot keeps its earlier value and its set flag.
HRESULT Call::SetText(size_t index, std::u16string_view text) {
  VARIANT v = VariantFromText(text);
  if (v.vt != VT_BSTR) return E_OUTOFMEMORY;
  SetValue(index, v);
  return S_OK;
}

// ---- DispatchMembers ----------------------------------------------------------------------

namespace {

// Out and RetVal both count as out: the member fills them rather than reading them.
bool IsOut(const ParamDesc& p) { return p.dir != ParamDir::In; }

// Writes an out value (owned by `value`, consumed here) to the caller's by-reference slot.
void WriteOut(VARIANT& value, const VARIANT& target) {
  // The switch is chosen by the caller's slot type, not the declared type. IsOutSlot admits only
  // VT_VARIANT, VT_I4 and VT_BSTR, so the default case just clears the value.
  switch (target.vt & VT_TYPEMASK) {
    case VT_VARIANT:
      // The whole value is moved, not copied. Emptying `value` hands ownership to the caller.
      VariantClear(target.pvarVal);
      *target.pvarVal = value;
      value = VARIANT{};
      return;
    case VT_I4:
      VariantToI4(value, target.plVal);
      break;
    case VT_BSTR: {
      BSTR text = nullptr;
      // If the conversion fails, the caller's existing text stays as it was.
      if (SUCCEEDED(VariantToBstr(value, &text))) {
        // By-reference texts are in-out: what the caller left there is replaced, not leaked.
        BstrFree(*target.pbstrVal);
        *target.pbstrVal = text;
      }
      break;
    }
    default:
      break;
  }
  VariantClear(&value);
}

// A by-reference slot the member may fill: VT_BYREF with the declared type, or with VT_VARIANT.
bool IsOutSlot(const VARIANT& arg, VARTYPE declared) {
  // plVal is read only as the union's pointer, non-null for any by-reference slot. Declared VT_I4
  // with VT_BYREF|VT_BSTR gives false; declared VT_VARIANT with VT_BYREF|VT_I4 gives true.
  if (!(arg.vt & VT_BYREF) || !arg.plVal) return false;
  VARTYPE base = arg.vt & VT_TYPEMASK;
  if (base == VT_VARIANT) return true;
  if (declared == VT_VARIANT) return base == VT_I4 || base == VT_BSTR;
  return base == declared && (base == VT_I4 || base == VT_BSTR);
}

// The source stays null and scode is E_FAIL. If allocation fails, the description is null too.
void FillException(EXCEPINFO* info, const char* what) {
  if (!info) return;
  ClearExcepInfo(info);
  std::u16string text;
  // Exception texts are ours and ASCII; anything else is shown as '?'.
  for (const char* p = what; p && *p; ++p) {
    text.push_back(static_cast<unsigned char>(*p) < 0x80 ? static_cast<char16_t>(*p) : u'?');
  }
  info->scode = E_FAIL;
  info->bstrDescription = BstrAlloc(text);
}

}  // namespace

DispatchMembers::DispatchMembers(std::shared_ptr<const TypeDesc> desc) : desc_(std::move(desc)) {}

// Ids absent from the description are refused. A repeated bind replaces the callback, so each id
// and kind keeps one binding.
bool DispatchMembers::Bind(DISPID id, MemberKind kind, MemberFn fn) {
  if (!desc_ || !desc_->Find(id, kind)) return false;
  for (Binding& b : bindings_) {
    if (b.id == id && b.kind == kind) {
      b.fn = std::move(fn);
      return true;
    }
  }
  bindings_.push_back(Binding{id, kind, std::move(fn)});
  return true;
}

// Each byte of `name` is widened to one char16_t. Only the first member in description order with
// a matching kind and name is bound.
bool DispatchMembers::Bind(std::string_view name, MemberKind kind, MemberFn fn) {
  if (!desc_) return false;
  std::u16string wide(name.begin(), name.end());
  for (const MemberDesc& m : desc_->members) {
    if (m.kind == kind && NameEquals(m.name, wide)) return Bind(m.id, kind, std::move(fn));
  }
  return false;
}

HRESULT DispatchMembers::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = desc_ ? 1 : 0;
  return S_OK;
}

// Each call builds a fresh ITypeInfo over the shared description.
HRESULT DispatchMembers::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0 || !desc_) return DISP_E_BADINDEX;
  ComPtr<ITypeInfo> made = MakeTypeInfo(desc_);
  if (!made) return E_OUTOFMEMORY;
  *info = made.Detach();
  return S_OK;
}

// A count of 0 succeeds before the pointers are checked. Argument names map to their zero-based
// declaration position: {"Move", "y"} with parameters x, y gives {Move's id, 1}. Unnamed
// parameters never match.
HRESULT DispatchMembers::GetIDsOfNames(const IID&, const char16_t* const* names, uint32_t count,
                                       LCID, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const MemberDesc* member = (desc_ && names[0]) ? desc_->FindByName(std::u16string_view(names[0])) : nullptr;
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  HRESULT hr = S_OK;
  for (uint32_t i = 1; i < count; ++i) {
    std::u16string_view wanted = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
    for (size_t p = 0; p < member->params.size(); ++p) {
      const std::string& pname = member->params[p].name;
      if (!pname.empty() && NameEquals(pname, wanted)) ids[i] = static_cast<DISPID>(p);
    }
    // An unknown argument name keeps DISPID_UNKNOWN while the remaining names are still resolved.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchMembers::Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) {
  DISPPARAMS none;
  if (!params) params = &none;
  // The shape of the parameter block is checked before any lookup, so a malformed call never
  // reaches member code.
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && !params->rgdispidNamedArgs) return E_INVALIDARG;
  if (!desc_) return DISP_E_MEMBERNOTFOUND;

  // A put looks only at PropertyPut members. Otherwise a method is preferred when both METHOD and
  // PROPERTYGET are given. Flags naming neither, such as 0, are E_INVALIDARG.
  const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const MemberDesc* member = nullptr;
  if (isPut) {
    member = desc_->Find(id, MemberKind::PropertyPut);
  } else {
    if (flags & DISPATCH_METHOD) member = desc_->Find(id, MemberKind::Method);
    if (!member && (flags & DISPATCH_PROPERTYGET)) member = desc_->Find(id, MemberKind::PropertyGet);
    if (!member && !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return E_INVALIDARG;
  }
  if (!member) return DISP_E_MEMBERNOTFOUND;

  // The only named argument understood is the value of a property put.
  if (params->cNamedArgs > 0) {
    if (!isPut) return DISP_E_NONAMEDARGS;
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  }

  // With parameters (In x, RetVal r), declared is 2 and required is 1. One argument is accepted,
  // or two when the caller supplies a by-reference slot for r.
  const size_t declared = member->params.size();
  const bool hasRetVal = declared > 0 && member->params.back().dir == ParamDir::RetVal;
  const size_t required = hasRetVal ? declared - 1 : declared;
  const size_t given = params->cArgs;
  if (given != required && given != declared) return DISP_E_BADPARAMCOUNT;

  // Sized to every declared parameter, so an unpassed RetVal still has a slot the member can set.
  std::vector<VARIANT> values(declared);
  std::vector<bool> set(declared, false);
  std::vector<const VARIANT*> outTargets(declared, nullptr);
  auto release = [&values] {
    for (VARIANT& v : values) VariantClear(&v);
  };

  for (size_t i = 0; i < given; ++i) {
    // With three arguments, declaration index 0 reads rgvarg[2] and index 2 reads rgvarg[0].
    const size_t slot = given - 1 - i;  // rgvarg holds the last argument first
    const VARIANT& arg = params->rgvarg[slot];
    const ParamDesc& param = member->params[i];
    // Out arguments are not coerced. The caller's slot is remembered, and the member's value
    // starts empty and unset.
    if (IsOut(param)) {
      if (!IsOutSlot(arg, param.type)) {
        release();
        if (argErr) *argErr = static_cast<uint32_t>(slot);
        return DISP_E_TYPEMISMATCH;
      }
      outTargets[i] = &arg;
      continue;
    }
    // A script leaves out an argument by passing this marker.
    if (arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND) {
      release();
      if (argErr) *argErr = static_cast<uint32_t>(slot);
      return DISP_E_PARAMNOTOPTIONAL;
    }
    // The coerced copy belongs to `values`, so the caller's argument is never modified. argErr
    // reports the rgvarg index, not the declaration index.
    HRESULT hr = VariantChangeType(&values[i], arg, param.type);
    if (FAILED(hr)) {
      release();
      if (argErr) *argErr = static_cast<uint32_t>(slot);
      return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : DISP_E_TYPEMISMATCH;
    }
  }

  const MemberFn* fn = nullptr;
  for (const Binding& b : bindings_) {
    if (b.id == member->id && b.kind == member->kind) fn = &b.fn;
  }
  if (!fn || !*fn) {
    release();
    return E_NOTIMPL;
  }

  // From here the Call owns the values, and its destructor clears them on every path.
  Call call(*member, std::move(values), std::move(set));
  HRESULT hr;
  try {
    hr = (*fn)(call);
  } catch (const std::exception& e) {
    // After a throw nothing is written back to out slots or the result.
    FillException(excepInfo, e.what());
    return DISP_E_EXCEPTION;
  } catch (...) {
    FillException(excepInfo, "unexpected failure");
    return DISP_E_EXCEPTION;
  }

  // Set out values go to the caller's by-reference slot. A RetVal the caller did not pass goes to
  // result when it is non-null. Both happen even when the callback returned a failure.
  for (size_t i = 0; i < declared; ++i) {
    if (!IsOut(member->params[i]) || !call.set_[i]) continue;
    VARIANT& value = call.values_[i];
    if (outTargets[i]) {
      WriteOut(value, *outTargets[i]);
    } else if (result) {
      VariantClear(result);
      *result = value;
      value = VARIANT{};
    }
  }
  return hr;
}

// ---- stand-alone dispatch objects ---------------------------------------------------------

namespace {

class DispatchObject final : public ComObject<IDispatch> {
 public:
  explicit DispatchObject(DispatchMembers members) : members_(std::move(members)) {}

  HRESULT GetTypeInfoCount(uint32_t* count) override { return members_.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override {
    return members_.GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count, LCID lcid,
                        DISPID* ids) override {
    return members_.GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) override {
    return members_.Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
  }

 protected:
  // Answering the description's own identifier lets this object pass ConnectionPoint::Advise's
  // check for the event interface.
  void* FindExtraInterface(const IID& iid) override {
    const GUID& own = members_.Desc().guid;
    if (own != GUID_NULL && iid == own) return static_cast<IDispatch*>(this);
    return nullptr;
  }

 private:
  DispatchMembers members_;
};

}  // namespace

// A null description yields an empty pointer instead of an object.
ComPtr<IDispatch> MakeDispatch(DispatchMembers members) {
  if (!members.DescPtr()) return {};
  return MakeObject<DispatchObject>(std::move(members));
}

HRESULT InvokeHelper(IDispatch* target, DISPID id, uint16_t flags, std::vector<VARIANT>& args,
                     VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) {
  if (!target) return E_POINTER;
  // Shallow copies: the caller keeps owning the values, and by-reference slots still point at
  // the caller's storage.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID putName = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<uint32_t>(reversed.size());
  // The value of a put is the last argument in `args`, so after the reversal it is rgvarg[0], the
  // slot this named DISPID labels.
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !reversed.empty()) {
    params.rgdispidNamedArgs = &putName;
    params.cNamedArgs = 1;
  }
  return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo, argErr);
}

}  // namespace plat::com
