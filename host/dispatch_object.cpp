// The proxy behind a page's object. Every trap does its C++ work (lookups, the Invoke, the
// values) in a function that returns an error text, and throws only after it returned: Duktape
// unwinds with longjmp, which must not cross live C++ objects.
#include "host/dispatch_object.h"

#include <duktape.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/script_text.h"

namespace palum::host {

using namespace plat::com;

namespace {

constexpr const char* kObjectKey = DUK_HIDDEN_SYMBOL("object");
constexpr const char* kNameKey = DUK_HIDDEN_SYMBOL("name");
constexpr size_t kErrorRoom = 512;

struct Member {
  bool known = false;
  DISPID id = DISPID_UNKNOWN;
  const MemberDesc* method = nullptr;
  const MemberDesc* get = nullptr;
  const MemberDesc* put = nullptr;
};

struct ScriptObject {
  ComPtr<IDispatch> dispatch;
  std::shared_ptr<const TypeDesc> desc;  // null when the object describes no type
  int eventKey = -1;
  std::map<std::string, Member> members;

  const Member& Lookup(const std::string& name) {
    auto found = members.find(name);
    if (found != members.end()) return found->second;
    Member m;
    std::u16string wide = Cesu8ToUtf16(name);
    const char16_t* names[] = {wide.c_str()};
    if (SUCCEEDED(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &m.id))) {
      m.known = true;
      if (desc) {
        m.method = desc->Find(m.id, MemberKind::Method);
        m.get = desc->Find(m.id, MemberKind::PropertyGet);
        m.put = desc->Find(m.id, MemberKind::PropertyPut);
      }
    }
    return members.emplace(name, m).first->second;
  }
  // Without a description a name may be anything: it is offered as a method.
  bool IsMethod(const Member& m) const { return !desc || m.method; }
};

ScriptObject* ObjectAt(duk_context* ctx, duk_idx_t idx) {
  duk_get_prop_string(ctx, idx, kObjectKey);
  auto* object = static_cast<ScriptObject*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return object;
}

std::string Describe(HRESULT hr) {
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

void CopyError(char* room, const std::string& text) {
  std::snprintf(room, kErrorRoom, "%s", text.c_str());
}

// Calls the member with the script's arguments [first, first + count) and pushes the value.
// Returns false with the error text in `error`.
bool CallFromScript(duk_context* ctx, ScriptObject& object, const std::string& name,
                    const Member& member, uint16_t flags, duk_idx_t first, duk_idx_t count,
                    char* error) {
  ScriptEngine& engine = *ScriptEngine::From(ctx);
  const bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
  const MemberDesc* desc = isPut ? member.put : (flags & DISPATCH_METHOD) && member.method ? member.method : member.get;
  const size_t given = static_cast<size_t>(count);
  const size_t declared = desc ? desc->params.size() : given;
  const size_t span = std::max(given, declared);

  std::vector<VARIANT> outs(span);
  std::vector<duk_idx_t> holders(span, -1);
  std::vector<bool> isOut(span, false);
  std::vector<VARIANT> args;
  args.reserve(span);
  for (size_t i = 0; i < span; ++i) {
    const duk_idx_t at = first + static_cast<duk_idx_t>(i);
    const bool out = desc && i < declared && desc->params[i].dir != ParamDir::In && !isPut;
    if (out) {
      if (desc->params[i].dir == ParamDir::RetVal && i >= given) break;
      isOut[i] = true;
      if (i < given && duk_is_object(ctx, at) && !duk_is_function(ctx, at)) holders[i] = at;
      VARIANT slot;
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = &outs[i];
      args.push_back(slot);
    } else if (i < given) {
      args.push_back(VariantFromScript(ctx, at));
    } else {
      break;
    }
  }

  ScopedVariant result;
  EXCEPINFO info;
  HRESULT hr = E_FAIL;
  try {
    hr = InvokeHelper(object.dispatch.Get(), member.id, flags, args, result.Get(), &info);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  for (size_t i = 0; i < args.size(); ++i)
    if (!(args[i].vt & VT_BYREF)) VariantClear(&args[i]);

  bool ok = SUCCEEDED(hr);
  if (!ok) {
    std::string text = name + ": ";
    if (hr == DISP_E_EXCEPTION && info.bstrDescription)
      text += Utf16ToUtf8(BstrView(info.bstrDescription));
    else
      text += Describe(hr);
    CopyError(error, text);
  } else {
    const VARIANT* value = result->vt != VT_EMPTY ? result.Get() : nullptr;
    for (size_t i = 0; !value && i < span; ++i)
      if (isOut[i] && holders[i] < 0 && outs[i].vt != VT_EMPTY) value = &outs[i];
    if (value) {
      PushVariant(engine, *value);
    } else {
      duk_push_undefined(ctx);
    }
    for (size_t i = 0; i < span; ++i) {
      if (holders[i] < 0) continue;
      PushVariant(engine, outs[i]);
      duk_put_prop_string(ctx, holders[i], "value");
    }
  }
  ClearExcepInfo(&info);
  for (VARIANT& v : outs) VariantClear(&v);
  return ok;
}

duk_ret_t MethodNative(duk_context* ctx) {
  char error[kErrorRoom] = "";
  bool ok = false;
  {
    duk_idx_t count = duk_get_top(ctx);
    duk_push_current_function(ctx);
    ScriptObject* object = ObjectAt(ctx, -1);
    duk_get_prop_string(ctx, -1, kNameKey);
    std::string name = duk_get_string_default(ctx, -1, "");
    duk_pop_2(ctx);
    if (object) {
      const Member& member = object->Lookup(name);
      ok = CallFromScript(ctx, *object, name, member,
                          object->desc ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0,
                          count, error);
    } else {
      CopyError(error, name + ": the object has gone");
    }
  }
  if (!ok) ThrowScriptError(ctx, error);
  return 1;
}

duk_ret_t AttachNative(duk_context* ctx, bool attach) {
  duk_push_current_function(ctx);
  ScriptObject* object = ObjectAt(ctx, -1);
  duk_pop(ctx);
  bool done = false;
  if (object && object->eventKey >= 0 && duk_is_string(ctx, 0) && duk_is_function(ctx, 1)) {
    ScriptEngine& engine = *ScriptEngine::From(ctx);
    std::string event = Utf16ToUtf8(StringAt(ctx, 0));
    if (event.size() > 2 && (event[0] == 'o' || event[0] == 'O') && (event[1] == 'n' || event[1] == 'N'))
      event = event.substr(2);  // attachEvent("onLOGOUT", fn) as well as attachEvent("LOGOUT", fn)
    if (attach) {
      duk_dup(ctx, 1);
      engine.AddHandler(object->eventKey, event, engine.StoreTop(CallerLine(ctx)));
      done = true;
    } else {
      done = engine.RemoveHandler(object->eventKey, event, ctx, 1);
    }
  }
  duk_push_boolean(ctx, done);
  return 1;
}
duk_ret_t AttachEventNative(duk_context* ctx) { return AttachNative(ctx, true); }
duk_ret_t DetachEventNative(duk_context* ctx) { return AttachNative(ctx, false); }

void PushBoundFunction(duk_context* ctx, duk_c_function fn, duk_idx_t args, ScriptObject* object,
                       const std::string& name) {
  duk_push_c_function(ctx, fn, args);
  duk_push_pointer(ctx, object);
  duk_put_prop_string(ctx, -2, kObjectKey);
  duk_push_lstring(ctx, name.data(), name.size());
  duk_put_prop_string(ctx, -2, kNameKey);
}

// get(target, key, receiver)
duk_ret_t GetTrap(duk_context* ctx) {
  char error[kErrorRoom] = "";
  bool ok = true;
  {
    if (duk_is_symbol(ctx, 1) || !duk_is_string(ctx, 1)) {
      duk_push_undefined(ctx);
      return 1;
    }
    ScriptObject* object = ObjectAt(ctx, 0);
    std::string name = duk_get_string(ctx, 1);
    if (!object) {
      duk_push_undefined(ctx);
    } else if (name == "attachEvent") {
      PushBoundFunction(ctx, AttachEventNative, 2, object, name);
    } else if (name == "detachEvent") {
      PushBoundFunction(ctx, DetachEventNative, 2, object, name);
    } else {
      const Member& member = object->Lookup(name);
      if (!member.known) {
        duk_push_undefined(ctx);
      } else if (object->IsMethod(member)) {
        PushBoundFunction(ctx, MethodNative, DUK_VARARGS, object, name);
      } else if (member.get) {
        ok = CallFromScript(ctx, *object, name, member, DISPATCH_PROPERTYGET, 0, 0, error);
      } else {
        duk_push_undefined(ctx);  // a property that can only be written
      }
    }
  }
  if (!ok) ThrowScriptError(ctx, error);
  return 1;
}

// set(target, key, value, receiver)
duk_ret_t SetTrap(duk_context* ctx) {
  char error[kErrorRoom] = "";
  bool ok = true;
  {
    ScriptObject* object = ObjectAt(ctx, 0);
    if (object && duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1)) {
      std::string name = duk_get_string(ctx, 1);
      const Member& member = object->Lookup(name);
      if (!member.known || (object->desc && !member.put)) {
        ok = false;
        CopyError(error, name + ": Object doesn't support this property or method");
      } else {
        ok = CallFromScript(ctx, *object, name, member, DISPATCH_PROPERTYPUT, 2, 1, error);
        if (ok) duk_pop(ctx);
      }
    }
  }
  if (!ok) ThrowScriptError(ctx, error);
  duk_push_true(ctx);
  return 1;
}

// has(target, key)
duk_ret_t HasTrap(duk_context* ctx) {
  bool known = false;
  {
    ScriptObject* object = ObjectAt(ctx, 0);
    if (object && duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1)) {
      std::string name = duk_get_string(ctx, 1);
      known = name == "attachEvent" || name == "detachEvent" || object->Lookup(name).known;
    }
  }
  duk_push_boolean(ctx, known);
  return 1;
}

}  // namespace

void PushDispatchObject(ScriptEngine& engine, IDispatch* dispatch, int eventKey) {
  duk_context* ctx = engine.Context();
  if (!dispatch) {
    duk_push_null(ctx);
    return;
  }
  auto object = std::make_shared<ScriptObject>();
  object->dispatch = ComPtr<IDispatch>(dispatch);
  object->eventKey = eventKey;
  uint32_t count = 0;
  ComPtr<ITypeInfo> info;
  if (SUCCEEDED(dispatch->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())) && info)
    object->desc = info->Describe();
  ScriptObject* raw = object.get();
  engine.Keep(std::move(object));

  duk_push_object(ctx);  // target
  duk_push_pointer(ctx, raw);
  duk_put_prop_string(ctx, -2, kObjectKey);
  duk_push_object(ctx);  // handler
  duk_push_c_function(ctx, GetTrap, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, SetTrap, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_c_function(ctx, HasTrap, 2);
  duk_put_prop_string(ctx, -2, "has");
  duk_push_proxy(ctx, 0);
}

void PushVariant(ScriptEngine& engine, const VARIANT& in) {
  duk_context* ctx = engine.Context();
  VARIANT value{};
  if (FAILED(VariantDeref(in, &value))) {
    duk_push_undefined(ctx);
    return;
  }
  switch (value.vt) {
    case VT_NULL: duk_push_null(ctx); break;
    case VT_I4: duk_push_int(ctx, value.lVal); break;
    case VT_R8: duk_push_number(ctx, value.dblVal); break;
    case VT_BOOL: duk_push_boolean(ctx, value.boolVal != VARIANT_FALSE); break;
    case VT_BSTR: PushText(ctx, BstrView(value.bstrVal)); break;
    case VT_DISPATCH: PushDispatchObject(engine, value.pdispVal, -1); break;
    default: duk_push_undefined(ctx); break;
  }
}

VARIANT VariantFromScript(duk_context* ctx, int idx) {
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
      return VARIANT{};
    case DUK_TYPE_NULL: {
      VARIANT v;
      v.vt = VT_NULL;
      return v;
    }
    case DUK_TYPE_BOOLEAN:
      return VariantFromBool(duk_get_boolean(ctx, idx));
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, idx);
      if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
        return VariantFromI4(static_cast<int32_t>(d));
      return VariantFromR8(d);
    }
    case DUK_TYPE_STRING:
      return VariantFromText(StringAt(ctx, idx));
    default: {
      duk_size_t length = 0;
      const char* text = duk_safe_to_lstring(ctx, idx, &length);
      return VariantFromText(Cesu8ToUtf16(std::string_view(text, length)));
    }
  }
}

}  // namespace palum::host
