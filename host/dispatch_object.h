// Objects of the object model as script sees them: a proxy whose properties and methods go
// through GetIDsOfNames and Invoke, with the member descriptions of the object's type (when it
// has one) deciding between a method and a property and which arguments are out arguments.
// An out argument the script leaves out comes back as the call's value; one the script passes as
// an object ({}) gets the value in its "value" property. attachEvent/detachEvent add and remove
// handlers of the object's events. A failed call throws a script error naming the member.
#pragma once

#include "host/script_engine.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace palum::host {

// eventKey: the key under which the object's event handlers are kept; -1 for objects whose
// events the host does not receive (attachEvent then answers false).
void PushDispatchObject(ScriptEngine& engine, plat::com::IDispatch* object, int eventKey);

// The value as script sees it (texts as strings, numbers, booleans, objects as proxies).
void PushVariant(ScriptEngine& engine, const plat::com::VARIANT& value);

// The script value at idx as an owned value: integral numbers as VT_I4, other numbers as VT_R8,
// strings as VT_BSTR, booleans, undefined as VT_EMPTY, null as VT_NULL, anything else as its text.
plat::com::VARIANT VariantFromScript(duk_context* ctx, int idx);

}  // namespace palum::host
