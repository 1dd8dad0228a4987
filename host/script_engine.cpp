// The Duktape heap of a page and the window object's natives. Natives keep their C++ work in an
// inner function and throw script errors only after it returned, since Duktape unwinds with
// longjmp; every call into script goes through a protected call.
#include "host/script_engine.h"

#include <duktape.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/script_text.h"

namespace palum::host {

namespace {

// Hidden-symbol keys in the global stash, which scripts cannot list or read.
constexpr const char* kEngineKey = DUK_HIDDEN_SYMBOL("engine");
constexpr const char* kRefsKey = DUK_HIDDEN_SYMBOL("refs");
constexpr const char* kElementsKey = DUK_HIDDEN_SYMBOL("elements");

void Fatal(void*, const char* message) {
  // Only reached when an error escapes every protected call, which the host never lets happen.
  std::fprintf(stderr, "palum-host: script engine failure: %s\n", message ? message : "");
  std::abort();
}

// ASCII-only upper-casing for the case-blind event keys; bytes outside a to z, UTF-8 included,
// pass through unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// [error] -> [error, line, fileName, text]; runs protected, as the error's accessors are script.
duk_ret_t DescribeError(duk_context* ctx, void*) {
  if (duk_is_error(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    duk_get_prop_string(ctx, -2, "fileName");
  } else {
    duk_push_undefined(ctx);
    duk_push_undefined(ctx);
  }
  // The error is copied to the top and turned to text there, so the three returned values are
  // line, file name and text; the safe call drops the original error beneath them.
  duk_dup(ctx, -3);
  duk_safe_to_string(ctx, -1);
  return 3;
}

uint32_t Delay(duk_context* ctx, duk_idx_t idx) {
  double ms = duk_get_number_default(ctx, idx, 0);
  // NaN, zero and negative delays all become 0; the test is written negated so that NaN takes this
  // branch. Delays above 2^31-1 ms are clamped, so 3e9 becomes 2147483647.
  if (!(ms > 0)) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(ms);
}

// setTimeout / setInterval: [fn or code, ms, args...] stored as [fn, args...].
duk_ret_t StartTimer(duk_context* ctx, bool repeat) {
  ScriptEngine* engine = ScriptEngine::From(ctx);
  duk_idx_t count = duk_get_top(ctx);
  if (count < 1 || (!duk_is_function(ctx, 0) && !duk_is_string(ctx, 0)))
    ThrowScriptError(ctx, "setTimeout: a function or code text is expected");
  uint32_t ms = Delay(ctx, 1);
  duk_push_array(ctx);
  // Code text is compiled here with the page as file name, so element 0 of the stored array is a
  // function in both cases.
  if (duk_is_string(ctx, 0)) {
    duk_dup(ctx, 0);
    duk_push_string(ctx, engine->PageName().c_str());
    // A syntax error in the code text is thrown on to the calling script.
    if (duk_pcompile(ctx, DUK_COMPILE_SAFE) != 0) (void)duk_throw(ctx);
  } else {
    duk_dup(ctx, 0);
  }
  duk_put_prop_index(ctx, -2, 0);
  // Arguments after the delay are stored from index 1, so setTimeout(f, 10, 'a') stores [f, 'a'].
  for (duk_idx_t i = 2; i < count; ++i) {
    duk_dup(ctx, i);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i - 1));
  }
  // StoreTop pops the array and records the caller's line, named later when the callback throws
  // something without a line of its own.
  int ref = engine->StoreTop(CallerLine(ctx));
  uint32_t id = 0;
  // An exception from the host must not cross Duktape's frames, so any exception counts as a
  // failed start, the same as an id of 0.
  try {
    id = engine->Services().StartTimer(ref, ms, repeat);
  } catch (...) {
    id = 0;
  }
  // The stored array is released before throwing, so a failed start leaves nothing in the refs
  // table.
  if (id == 0) {
    engine->Release(ref);
    ThrowScriptError(ctx, "setTimeout: the timer could not be started");
  }
  duk_push_uint(ctx, id);
  return 1;
}

duk_ret_t SetTimeoutNative(duk_context* ctx) { return StartTimer(ctx, false); }
duk_ret_t SetIntervalNative(duk_context* ctx) { return StartTimer(ctx, true); }

duk_ret_t ClearTimerNative(duk_context* ctx) {
  double id = duk_get_number_default(ctx, 0, 0);
  // Ids below 1, above the 32-bit range, NaN and non-numbers, which read as 0, are ignored; a
  // started timer never has id 0.
  if (id >= 1 && id <= 0xFFFFFFFF) {
    try {
      ScriptEngine::From(ctx)->Services().StopTimer(static_cast<uint32_t>(id));
    } catch (...) {
    }
  }
  return 0;
}

duk_ret_t AlertNative(duk_context* ctx) {
  // With no argument the alert shows empty text; otherwise the first argument is converted as
  // String() converts it.
  std::string text = duk_get_top(ctx) > 0 ? SafeText(ctx, 0) : std::string();
  try {
    ScriptEngine::From(ctx)->Services().Alert(text);
  } catch (...) {
  }
  return 0;
}

duk_ret_t ConsoleLogNative(duk_context* ctx) {
  std::string line;
  // Each argument is converted as String() would and joined with single spaces.
  for (duk_idx_t i = 0; i < duk_get_top(ctx); ++i) {
    if (i > 0) line += ' ';
    line += SafeText(ctx, i);
  }
  try {
    ScriptEngine::From(ctx)->Services().Log(line);
  } catch (...) {
  }
  return 0;
}

duk_ret_t CloseNative(duk_context* ctx) {
  try {
    ScriptEngine::From(ctx)->Services().ClosePage();
  } catch (...) {
  }
  return 0;
}

duk_ret_t TitleGetterNative(duk_context* ctx) {
  std::u16string title;
  try {
    // The service gives UTF-8; Cesu8ToUtf16 also decodes 4-byte sequences, so characters above
    // U+FFFF become surrogate pairs before PushText encodes them for Duktape. A service failure
    // leaves the title empty.
    title = Cesu8ToUtf16(ScriptEngine::From(ctx)->Services().Title());
  } catch (...) {
  }
  PushText(ctx, title);
  return 1;
}

duk_ret_t TitleSetterNative(duk_context* ctx) {
  std::string text = SafeText(ctx, 0);
  try {
    ScriptEngine::From(ctx)->Services().SetTitle(text);
  } catch (...) {
  }
  return 0;
}

duk_ret_t GetElementByIdNative(duk_context* ctx) {
  duk_push_global_stash(ctx);
  // The elements table is filled by DefineElement; a non-string argument or an unknown id gives
  // null.
  duk_get_prop_string(ctx, -1, kElementsKey);
  if (duk_is_string(ctx, 0)) {
    duk_dup(ctx, 0);
    duk_get_prop(ctx, -2);
  } else {
    duk_push_undefined(ctx);
  }
  if (duk_is_undefined(ctx, -1)) duk_push_null(ctx);
  return 1;
}

}  // namespace

[[noreturn]] void ThrowScriptError(duk_context* ctx, const char* message) {
  // No file name: the error is blamed on the script that called the native.
  duk_error_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", message);
  std::abort();  // not reached: the call above unwinds into the engine
}

int CallerLine(duk_context* ctx) {
  // Entry -1 of the call stack is this native itself and -2 the script that called it. Thanks to
  // Padded, its lineNumber is a line of the page. With no such entry, undefined is pushed and the
  // result is 0.
  duk_inspect_callstack_entry(ctx, -2);
  int line = 0;
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    line = duk_is_number(ctx, -1) ? static_cast<int>(duk_get_number(ctx, -1)) : 0;
    duk_pop(ctx);
  }
  duk_pop(ctx);
  return line;
}

std::string SafeText(duk_context* ctx, int idx) {
  duk_size_t length = 0;
  // duk_safe_to_lstring replaces the value at idx with its string form. Decoding and re-encoding
  // makes paired surrogates proper 4-byte UTF-8 and lone ones U+FFFD.
  const char* text = duk_safe_to_lstring(ctx, idx, &length);
  return Utf16ToUtf8(Cesu8ToUtf16(std::string_view(text, length)));
}

std::u16string StringAt(duk_context* ctx, int idx) {
  duk_size_t length = 0;
  // A value that is not a string gives a null pointer here, and the result is empty.
  const char* text = duk_get_lstring(ctx, idx, &length);
  return Cesu8ToUtf16(std::string_view(text ? text : "", text ? length : 0));
}

void PushText(duk_context* ctx, std::u16string_view text) {
  std::string cesu = Utf16ToCesu8(text);
  duk_push_lstring(ctx, cesu.data(), cesu.size());
}

ScriptEngine::ScriptEngine(std::string pageName, PageServices& services, std::ostream& errors)
    : pageName_(std::move(pageName)), services_(services), errorOut_(errors) {
  // Fatal handles uncaught errors. When creation fails, ctx_ stays null; RunBlock, CompileHandler,
  // CallStored and Release check for this and do nothing.
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, nullptr, Fatal);
  if (!ctx_) return;
  // The stash holds the back pointer read by From, the refs table of stored values and the
  // elements table of getElementById.
  duk_push_global_stash(ctx_);
  duk_push_pointer(ctx_, this);
  duk_put_prop_string(ctx_, -2, kEngineKey);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kRefsKey);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kElementsKey);
  duk_pop(ctx_);
  InstallWindow();
}

ScriptEngine::~ScriptEngine() {
  // The heap is destroyed before kept_ is cleared, so objects the heap holds raw pointers to stay
  // alive while it is torn down.
  if (ctx_) duk_destroy_heap(ctx_);
  kept_.clear();
}

ScriptEngine* ScriptEngine::From(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEngineKey);
  auto* engine = static_cast<ScriptEngine*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return engine;
}

void ScriptEngine::InstallWindow() {
  duk_push_global_object(ctx_);
  // window and self are the global object itself, so window.alert and alert are the same function.
  duk_dup(ctx_, -1);
  duk_put_prop_string(ctx_, -2, "window");
  duk_dup(ctx_, -1);
  duk_put_prop_string(ctx_, -2, "self");
  struct Native {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
  };
  // clearTimeout and clearInterval both pass the id to StopTimer, so either one stops a timeout or
  // an interval.
  static constexpr Native kNatives[] = {
      {"setTimeout", SetTimeoutNative, DUK_VARARGS},   {"setInterval", SetIntervalNative, DUK_VARARGS},
      {"clearTimeout", ClearTimerNative, 1},           {"clearInterval", ClearTimerNative, 1},
      {"alert", AlertNative, DUK_VARARGS},             {"close", CloseNative, 0},
  };
  for (const Native& n : kNatives) {
    duk_push_c_function(ctx_, n.fn, n.args);
    duk_put_prop_string(ctx_, -2, n.name);
  }
  duk_push_object(ctx_);
  duk_push_c_function(ctx_, ConsoleLogNative, DUK_VARARGS);
  duk_put_prop_string(ctx_, -2, "log");
  duk_put_prop_string(ctx_, -2, "console");
  duk_push_object(ctx_);
  duk_push_c_function(ctx_, GetElementByIdNative, 1);
  duk_put_prop_string(ctx_, -2, "getElementById");
  duk_push_string(ctx_, "title");
  duk_push_c_function(ctx_, TitleGetterNative, 0);
  duk_push_c_function(ctx_, TitleSetterNative, 1);
  // The stack is [global, document, "title", getter, setter], so -4 is document; title becomes an
  // accessor pair, not a plain value.
  duk_def_prop(ctx_, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE);
  duk_put_prop_string(ctx_, -2, "document");
  duk_pop(ctx_);
}

std::string ScriptEngine::Padded(std::string_view code, int line) const {
  std::string source(line > 1 ? static_cast<size_t>(line - 1) : 0, '\n');
  source += code;
  return source;
}

bool ScriptEngine::RunBlock(std::string_view code, int line, const std::string& fileName) {
  if (!ctx_) return false;
  const std::string& name = fileName.empty() ? pageName_ : fileName;
  std::string source = Padded(code, line);
  duk_push_string(ctx_, name.c_str());
  // The file name on top of the stack is replaced by the compiled function, or by the error, which
  // ReportTop reports and pops.
  if (duk_pcompile_lstring_filename(ctx_, 0, source.data(), source.size()) != 0) {
    ReportTop(line, name);
    return false;
  }
  // depth_ is lowered again on failure too, since duk_pcall always returns.
  ++depth_;
  duk_int_t rc = duk_pcall(ctx_, 0);
  --depth_;
  if (rc != DUK_EXEC_SUCCESS) {
    ReportTop(line, name);
    return false;
  }
  duk_pop(ctx_);
  return true;
}

int ScriptEngine::CompileHandler(std::string_view params, std::string_view body, int line) {
  if (!ctx_) return -1;
  // Wrapping the body in parentheses makes evaluating it yield the function. The newline keeps a
  // trailing // comment in the body from swallowing the closing brace: params "a, b" and body
  // "x()" give (function (a, b) {x()\n}).
  std::string code = "(function (" + std::string(params) + ") {" + std::string(body) + "\n})";
  std::string source = Padded(code, line);
  duk_push_string(ctx_, pageName_.c_str());
  // Eval code yields its completion value, so the call below leaves the function itself on the
  // stack for StoreTop.
  if (duk_pcompile_lstring_filename(ctx_, DUK_COMPILE_EVAL, source.data(), source.size()) != 0) {
    ReportTop(line);
    return -1;
  }
  ++depth_;
  duk_int_t rc = duk_pcall(ctx_, 0);
  --depth_;
  if (rc != DUK_EXEC_SUCCESS) {
    ReportTop(line);
    return -1;
  }
  return StoreTop(line);
}

int ScriptEngine::StoreTop(int line) {
  // Refs start at 1 and only grow, so 0 and negatives never name a stored value; Release relies on
  // this. A line of 0 records nothing, and CallStored then uses its fallback.
  int ref = nextRef_++;
  if (line > 0) refLines_[ref] = line;
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kRefsKey);
  // The stack is [value, stash, refs]; -3 is the value, copied into refs[ref] before all three are
  // popped.
  duk_dup(ctx_, -3);
  duk_put_prop_index(ctx_, -2, static_cast<duk_uarridx_t>(ref));
  duk_pop_3(ctx_);
  return ref;
}

void ScriptEngine::PushStored(int ref) {
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kRefsKey);
  // A released or unknown ref pushes undefined; the two removals leave only the value on the
  // stack.
  duk_get_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(ref));
  duk_remove(ctx_, -2);
  duk_remove(ctx_, -2);
}

void ScriptEngine::Release(int ref) {
  if (!ctx_ || ref <= 0) return;
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kRefsKey);
  // Deleting the entry lets the heap collect the value.
  duk_del_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(ref));
  duk_pop_2(ctx_);
  refLines_.erase(ref);
}

bool ScriptEngine::CallStored(int ref, const std::function<int(duk_context*)>& pushArgs,
                              int fallbackLine) {
  if (!ctx_) return false;
  PushStored(ref);
  duk_idx_t args = 0;
  // A stored array is a timer callback: element 0 is the function, the rest its arguments. [f, 1,
  // 2] pushes f, 1 and 2 beneath nothing, removes the array beneath them and leaves args at 2.
  if (duk_is_array(ctx_, -1)) {
    duk_size_t length = duk_get_length(ctx_, -1);
    duk_get_prop_index(ctx_, -1, 0);
    for (duk_size_t i = 1; i < length; ++i) duk_get_prop_index(ctx_, -1 - static_cast<duk_idx_t>(i), static_cast<duk_uarridx_t>(i));
    args = static_cast<duk_idx_t>(length > 0 ? length - 1 : 0);
    duk_remove(ctx_, -2 - args);  // the array
  }
  if (pushArgs) args += pushArgs(ctx_);
  ++depth_;
  duk_int_t rc = duk_pcall(ctx_, args);
  --depth_;
  if (rc != DUK_EXEC_SUCCESS) {
    auto line = refLines_.find(ref);
    // A non-zero fallbackLine wins over the line stored with the ref. ReportTop still prefers a
    // line the error carries itself.
    ReportTop(fallbackLine > 0 || line == refLines_.end() ? fallbackLine : line->second);
    return false;
  }
  duk_pop(ctx_);
  return true;
}

void ScriptEngine::AddHandler(int objectKey, const std::string& event, int ref) {
  // Upper-casing the key makes onClick and ONCLICK reach the same list.
  handlers_[{objectKey, Upper(event)}].push_back(ref);
}

bool ScriptEngine::RemoveHandler(int objectKey, const std::string& event, duk_context* ctx,
                                 int fnIndex) {
  auto found = handlers_.find({objectKey, Upper(event)});
  if (found == handlers_.end()) return false;
  std::vector<int>& refs = found->second;
  for (auto it = refs.begin(); it != refs.end(); ++it) {
    PushStored(*it);
    // fnIndex refers to the stack before PushStored added one value, so a negative index moves one
    // further down (-1 becomes -2); absolute indexes are unchanged.
    bool same = duk_strict_equals(ctx, -1, fnIndex < 0 ? fnIndex - 1 : fnIndex);
    duk_pop(ctx);
    if (same) {
      // Only the first strictly equal handler is released and erased; returning at once avoids
      // using the erased iterator.
      Release(*it);
      refs.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<int> ScriptEngine::Handlers(int objectKey, const std::string& event) const {
  auto found = handlers_.find({objectKey, Upper(event)});
  // A copy is returned, so handlers added or removed while the caller walks it do not disturb the
  // walk.
  return found == handlers_.end() ? std::vector<int>{} : found->second;
}

void ScriptEngine::DefineGlobal(const std::string& name) {
  duk_push_global_object(ctx_);
  // global[name] receives a copy of the value; pop_2 then removes the global object and the
  // original.
  duk_dup(ctx_, -2);
  duk_put_prop_lstring(ctx_, -2, name.data(), name.size());
  duk_pop_2(ctx_);
}

void ScriptEngine::DefineElement(const std::string& id) {
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kElementsKey);
  // The value lies under the stash and the table, at -3.
  duk_dup(ctx_, -3);
  duk_put_prop_lstring(ctx_, -2, id.data(), id.size());
  duk_pop_3(ctx_);
}

void ScriptEngine::ReportTop(int fallbackLine, const std::string& fileName) {
  int line = fallbackLine;
  std::string file = fileName.empty() ? pageName_ : fileName;
  std::string message = "script error";
  // Reading error properties and converting to text can run script that throws, hence the safe
  // call; on failure the caller's line, the file and "script error" stand.
  if (duk_safe_call(ctx_, DescribeError, nullptr, 1, 3) == DUK_EXEC_SUCCESS) {
    // Only a numeric lineNumber, a non-empty fileName and the text replace the defaults.
    if (duk_is_number(ctx_, -3)) line = static_cast<int>(duk_get_number(ctx_, -3));
    if (duk_is_string(ctx_, -2)) {
      std::string named = duk_get_string(ctx_, -2);
      if (!named.empty()) file = named;
    }
    if (duk_is_string(ctx_, -1)) message = SafeText(ctx_, -1);
  }
  // Either way the safe call leaves exactly three values in place of the error, so this pop
  // consumes it.
  duk_pop_3(ctx_);
  Report(line, message, file);
}

void ScriptEngine::Report(int line, const std::string& message, const std::string& fileName) {
  // Every report counts toward ErrorCount; a line of 0 or less is left out, giving "PAGE:
  // message".
  ++errors_;
  errorOut_ << (fileName.empty() ? pageName_ : fileName);
  if (line > 0) errorOut_ << ':' << line;
  errorOut_ << ": " << message << std::endl;
}

}  // namespace palum::host
