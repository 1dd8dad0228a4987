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

#include "host/member_calls.h"
#include "host/script_text.h"

namespace palum::host {

using namespace plat::com;

namespace {

constexpr const char* kObjectKey = DUK_HIDDEN_SYMBOL("object");
constexpr const char* kNameKey = DUK_HIDDEN_SYMBOL("name");
// Error texts are copied into char arrays of this size on the C stack, so they outlive the C++
// strings destroyed before a throw; snprintf truncates longer texts.
constexpr size_t kErrorRoom = 512;

// The engine holds each of these through Keep; the proxy and its bound functions carry only the
// raw pointer.
struct ScriptObject {
  explicit ScriptObject(IDispatch* dispatch) : members(dispatch) {}
  ObjectMembers members;
  // -1 makes attachEvent and detachEvent answer false.
  int eventKey = -1;
};

// Reads the hidden pointer from the value at idx and leaves the stack as it was; null when the
// property is missing.
ScriptObject* ObjectAt(duk_context* ctx, duk_idx_t idx) {
  duk_get_prop_string(ctx, idx, kObjectKey);
  auto* object = static_cast<ScriptObject*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return object;
}

void CopyError(char* room, const std::string& text) {
  std::snprintf(room, kErrorRoom, "%s", text.c_str());
}

// Calls the member with the script's arguments [first, first + count) and pushes the value. An
// object (not a function) given where the member has an out argument gets the value in "value".
// Returns false with the error text in `error`.
bool CallFromScript(duk_context* ctx, ScriptObject& object, const std::string& name,
                    const Member& member, uint16_t flags, duk_idx_t first, duk_idx_t count,
                    char* error) {
  ScriptEngine& engine = *ScriptEngine::From(ctx);
  std::vector<CallArgument> given(static_cast<size_t>(count));
  for (duk_idx_t i = 0; i < count; ++i) {
    const duk_idx_t at = first + i;
    // Only a plain object can receive an out value; functions and other values are passed as
    // values.
    given[i].holder = duk_is_object(ctx, at) && !duk_is_function(ctx, at);
    // Taken from a copy: turning a value into text replaces it on the stack, and a holder must
    // stay an object to receive its value.
    duk_dup(ctx, at);
    given[i].value = VariantFromScript(ctx, -1);
    duk_pop(ctx);
  }
  CallResult result;
  CallMember(object.members, name, member, flags, std::move(given), &result);
  if (!result.ok) {
    CopyError(error, result.error);
    return false;
  }
  // Exactly one value is pushed either way, the one the caller returns.
  if (result.value.vt != VT_EMPTY)
    PushVariant(engine, result.value);
  else
    duk_push_undefined(ctx);
  // position counts from the first script argument, so with first 0 and position 1 the object
  // passed second gets "value"; first + position is an absolute index, which the pushed value does
  // not shift.
  for (const auto& [position, value] : result.held) {
    PushVariant(engine, value);
    duk_put_prop_string(ctx, first + static_cast<duk_idx_t>(position), "value");
  }
  return true;
}

duk_ret_t MethodNative(duk_context* ctx) {
  char error[kErrorRoom] = "";
  bool ok = false;
  {
    // Taken before the function is pushed, so it counts only the script's arguments.
    duk_idx_t count = duk_get_top(ctx);
    duk_push_current_function(ctx);
    ScriptObject* object = ObjectAt(ctx, -1);
    duk_get_prop_string(ctx, -1, kNameKey);
    std::string name = duk_get_string_default(ctx, -1, "");
    duk_pop_2(ctx);
    if (object) {
      const Member& member = object->members.Lookup(name);
      ok = CallFromScript(ctx, *object, name, member,
                          object->members.Described() ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0,
                          count, error);
    } else {
      CopyError(error, name + ": the object has gone");
    }
  }
  // The scope above has ended, so no C++ object is alive when Duktape unwinds.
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
    // The prefix is stripped in any case only when text follows it, so "onLogout" gives "Logout"
    // and "on" stays "on".
    if (event.size() > 2 && (event[0] == 'o' || event[0] == 'O') && (event[1] == 'n' || event[1] == 'N'))
      event = event.substr(2);  // attachEvent("onLOGOUT", fn) as well as attachEvent("LOGOUT", fn)
    if (attach) {
      // The handler is copied to the top so StoreTop stores it along with the script line that
      // attached it.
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

// Leaves the new function on top, carrying the object pointer and the member name as hidden
// properties.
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
    // Checked before any C++ object exists, so this early return needs no error room.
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
      const Member& member = object->members.Lookup(name);
      if (!member.known) {
        duk_push_undefined(ctx);
      } else if (object->members.IsMethod(member)) {
        // The function carries only the name, so every call looks the member up again.
        PushBoundFunction(ctx, MethodNative, DUK_VARARGS, object, name);
      } else if (member.get) {
        // A property is read at the moment it is reached, through Invoke with no arguments.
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
      const Member& member = object->members.Lookup(name);
      // Unknown names always fail; a known member without put fails only when the type describes
      // it.
      if (!member.known || (object->members.Described() && !member.put)) {
        ok = false;
        CopyError(error, name + ": Object doesn't support this property or method");
      } else {
        // Index 2 is the assigned value, passed as the only argument; on success the pushed call
        // value is popped again.
        ok = CallFromScript(ctx, *object, name, member, DISPATCH_PROPERTYPUT, 2, 1, error);
        if (ok) duk_pop(ctx);
      }
    }
  }
  if (!ok) ThrowScriptError(ctx, error);
  // Keys that are not strings, or a lost object, are ignored yet still reported as assigned.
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
      known = name == "attachEvent" || name == "detachEvent" || object->members.Lookup(name).known;
    }
  }
  duk_push_boolean(ctx, known);
  return 1;
}

}  // namespace

void PushDispatchObject(ScriptEngine& engine, IDispatch* dispatch, int eventKey) {
  duk_context* ctx = engine.Context();
  // A null object reaches script as null, not as a proxy.
  if (!dispatch) {
    duk_push_null(ctx);
    return;
  }
  auto object = std::make_shared<ScriptObject>(dispatch);
  object->eventKey = eventKey;
  ScriptObject* raw = object.get();
  engine.Keep(std::move(object));

  // The target carries the pointer, so every trap finds it at index 0.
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
  // The target and handler are consumed, leaving the proxy on top.
  duk_push_proxy(ctx, 0);
}

void PushVariant(ScriptEngine& engine, const VARIANT& in) {
  duk_context* ctx = engine.Context();
  VARIANT value{};
  // By-reference values are followed first; a failure gives undefined.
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
    // Objects reached through values get -1, so their events are never delivered.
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
      // Whole numbers in the 32-bit range become VT_I4: 3.0 gives 3, while 1.5 and 2147483648.0
      // stay VT_R8.
      if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
        return VariantFromI4(static_cast<int32_t>(d));
      return VariantFromR8(d);
    }
    case DUK_TYPE_STRING:
      return VariantFromText(StringAt(ctx, idx));
    default: {
      duk_size_t length = 0;
      // This replaces the value at idx with its text, which is why CallFromScript passes a copy;
      // Duktape's text is CESU-8, hence the conversion.
      const char* text = duk_safe_to_lstring(ctx, idx, &length);
      return VariantFromText(Cesu8ToUtf16(std::string_view(text, length)));
    }
  }
}

}  // namespace palum::host
