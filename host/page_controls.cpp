// Element objects over page windows: accessors that go to the window layer on every read and
// write, so text typed into an input is what script reads.
#include "host/page_controls.h"

#include <duktape.h>

#include "host/script_text.h"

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
  std::string cesu = Utf16ToCesu8(Cesu8ToUtf16(plat::GetWindowText(ThisWindow(ctx, &button))));
  duk_push_lstring(ctx, cesu.data(), cesu.size());
  return 1;
}

duk_ret_t TextSetter(duk_context* ctx) {
  bool button = false;
  plat::Hwnd hwnd = ThisWindow(ctx, &button);
  duk_size_t length = 0;
  const char* value = duk_safe_to_lstring(ctx, 0, &length);
  std::string text = Utf16ToUtf8(Cesu8ToUtf16(std::string_view(value, length)));
  if (!button) {  // an input holds one line
    std::erase(text, '\n');
    std::erase(text, '\r');
  }
  if (text.size() > kMaxControlText) {
    size_t cut = kMaxControlText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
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
