// Member calls through IDispatch: the arguments in the order the member's description declares,
// out arguments as by-reference slots, and the values handed back.
#include "host/member_calls.h"

#include <algorithm>
#include <cstdio>

#include "host/script_text.h"

namespace palum::host {

using namespace plat::com;

// Only the first type info is described. With a null dispatch, no type info or a failed call,
// desc_ stays empty and every member is offered as a method.
ObjectMembers::ObjectMembers(IDispatch* dispatch) : dispatch_(dispatch) {
  uint32_t count = 0;
  ComPtr<ITypeInfo> info;
  if (dispatch && SUCCEEDED(dispatch->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())) && info)
    desc_ = info->Describe();
}

// Names that fail to resolve are cached too, so GetIDsOfNames is asked once per name. The returned
// reference stays valid because std::map nodes never move.
const Member& ObjectMembers::Lookup(const std::string& name) {
  auto found = members_.find(name);
  if (found != members_.end()) return found->second;
  Member m;
  std::u16string wide = Cesu8ToUtf16(name);
  const char16_t* names[] = {wide.c_str()};
  if (dispatch_ && SUCCEEDED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &m.id))) {
    m.known = true;
    if (desc_) {
      m.method = desc_->Find(m.id, MemberKind::Method);
      m.get = desc_->Find(m.id, MemberKind::PropertyGet);
      m.put = desc_->Find(m.id, MemberKind::PropertyPut);
    }
  }
  return members_.emplace(name, m).first->second;
}

CallResult::~CallResult() {
  VariantClear(&value);
  for (auto& [position, v] : held) VariantClear(&v);
}

std::string DescribeFailure(HRESULT hr) {
  const char* text = "Failure";
  switch (hr) {
    case E_FAIL: text = "Unspecified error"; break;
    case E_NOTIMPL: text = "Not implemented"; break;
    case E_OUTOFMEMORY: text = "Out of memory"; break;
    case E_INVALIDARG: text = "Invalid argument"; break;
    case DISP_E_BADPARAMCOUNT: text = "Wrong number of arguments or invalid property assignment"; break;
    case DISP_E_TYPEMISMATCH: text = "Type mismatch"; break;
    case DISP_E_PARAMNOTOPTIONAL: text = "Argument not optional"; break;
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: text = "Object doesn't support this property or method"; break;
    default: break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<uint32_t>(hr));
  return std::string(text) + " (0x" + code + ")";
}

void CallMember(ObjectMembers& object, const std::string& name, const Member& member, uint16_t flags,
                std::vector<CallArgument> given, CallResult* out) {
  const bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
  // A put uses the put description. A call with DISPATCH_METHOD uses the method description when
  // there is one, and otherwise falls back to the property-get description.
  const MemberDesc* desc =
      isPut ? member.put : (flags & DISPATCH_METHOD) && member.method ? member.method : member.get;
  const size_t count = given.size();
  const size_t declared = desc ? desc->params.size() : count;
  // Example: the member declares (in, out, retval) and the caller gives one argument. Span is 3:
  // position 0 passes the given value, position 1 passes a by-reference slot into outs[1], and
  // position 2 is a retval not given, so the loop stops there.
  const size_t span = std::max(count, declared);

  // outs is sized before any slot points into it and is never resized, so the pointers stored in
  // args stay valid through the call.
  std::vector<VARIANT> outs(span);
  std::vector<bool> isOut(span, false);
  std::vector<VARIANT> args;
  args.reserve(span);
  for (size_t i = 0; i < span; ++i) {
    // A put never has out arguments.
    const bool outArg = desc && i < declared && desc->params[i].dir != ParamDir::In && !isPut;
    if (outArg) {
      if (desc->params[i].dir == ParamDir::RetVal && i >= count) break;
      isOut[i] = true;
      VARIANT slot;
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = &outs[i];
      args.push_back(slot);
    } else if (i < count) {
      // The given value is zeroed after the move, so the clear below frees only values never
      // passed: those given for out positions and any beyond the point where the loop stopped.
      args.push_back(given[i].value);
      given[i].value = VARIANT{};  // the call owns it now
    } else {
      // The first in position beyond the given arguments ends the list, so trailing declared
      // parameters are left out.
      break;
    }
  }
  for (CallArgument& g : given) VariantClear(&g.value);

  ScopedVariant result;
  EXCEPINFO info;
  HRESULT hr = E_FAIL;
  try {
    // A C++ exception from the call becomes E_UNEXPECTED instead of escaping.
    hr = InvokeHelper(object.Dispatch(), member.id, flags, args, result.Get(), &info);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  // Only by-value arguments are cleared here; the by-reference slots point into outs, which is
  // cleared at the end.
  for (VARIANT& a : args)
    if (!(a.vt & VT_BYREF)) VariantClear(&a);

  out->ok = SUCCEEDED(hr);
  if (!out->ok) {
    out->error = name + ": ";
    // For DISP_E_EXCEPTION, the object's own description is used when it gave one.
    if (hr == DISP_E_EXCEPTION && info.bstrDescription)
      out->error += Utf16ToUtf8(BstrView(info.bstrDescription));
    else
      out->error += DescribeFailure(hr);
  } else {
    if (result->vt != VT_EMPTY) out->value = result.Detach();
    for (size_t i = 0; i < span; ++i) {
      if (!isOut[i]) continue;
      // A holder receives the out value of its position. Otherwise the first non-empty out value
      // becomes the result, but only when the call itself returned nothing.
      const bool held = i < count && given[i].holder;
      if (held) {
        out->held.emplace_back(i, outs[i]);
        outs[i] = VARIANT{};
      } else if (out->value.vt == VT_EMPTY && outs[i].vt != VT_EMPTY) {
        out->value = outs[i];
        outs[i] = VARIANT{};
      }
    }
  }
  ClearExcepInfo(&info);
  for (VARIANT& v : outs) VariantClear(&v);
}

}  // namespace palum::host
