// Element objects over page windows: accessors that go to the window layer on every read and
// write, so text typed into an input is what script reads.
#include "host/page_controls.h"

#include <duktape.h>

#include "host/script_text.h"
#include "platform/text/codepage.h"

namespace palum::host {

namespace {

constexpr const char* kWindowKey = DUK_HIDDEN_SYMBOL("window");
constexpr const char* kButtonKey = DUK_HIDDEN_SYMBOL("button");

// The window of the element the accessor was called on; 0 for any other object.
plat::Hwnd ThisWindow(duk_context* ctx, bool* button) {
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, kWindowKey);
  plat::Hwnd hwnd = duk_is_pointer(ctx, -1) ? reinterpret_cast<uintptr_t>(duk_get_pointer(ctx, -1)) : 0;
  duk_get_prop_string(ctx, -2, kButtonKey);
  *button = duk_to_boolean(ctx, -1) != 0;
  duk_pop_3(ctx);
  return hwnd;
}

duk_ret_t TextGetter(duk_context* ctx) {
  bool button = false;
  PushText(ctx, Cesu8ToUtf16(plat::GetWindowText(ThisWindow(ctx, &button))));
  return 1;
}

duk_ret_t TextSetter(duk_context* ctx) {
  bool button = false;
  plat::Hwnd hwnd = ThisWindow(ctx, &button);
  std::string text = SafeText(ctx, 0);
  if (!button) {  // an input holds one line
    std::erase(text, '\n');
    std::erase(text, '\r');
  }
  text.resize(plat::text::FitLength(text, kMaxControlText, plat::text::kCodePageUtf8));
  plat::SetWindowText(hwnd, text);
  return 0;
}

void DefineTextProperty(duk_context* ctx, const char* name) {
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, TextGetter, 0);
  duk_push_c_function(ctx, TextSetter, 1);
  duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE);
}

}  // namespace

void PushControlElement(ScriptEngine& engine, plat::Hwnd window, const std::string& id, bool button) {
  duk_context* ctx = engine.Context();
  duk_push_object(ctx);
  duk_push_pointer(ctx, reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
  duk_put_prop_string(ctx, -2, kWindowKey);
  duk_push_boolean(ctx, button);
  duk_put_prop_string(ctx, -2, kButtonKey);
  duk_push_lstring(ctx, id.data(), id.size());
  duk_put_prop_string(ctx, -2, "id");
  duk_push_string(ctx, button ? "BUTTON" : "INPUT");
  duk_put_prop_string(ctx, -2, "tagName");
  DefineTextProperty(ctx, "value");
  if (button) {
    DefineTextProperty(ctx, "innerText");
    DefineTextProperty(ctx, "textContent");
  }
}

}  // namespace palum::host
