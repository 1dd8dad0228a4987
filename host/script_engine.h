// The page's script engine: one Duktape heap whose global object is the page's window (timers,
// alert, close, document.getElementById, document.title), script blocks compiled so that errors name the page's
// own lines, stored functions (handlers, timer callbacks) and the protected calls that keep every
// script error inside the engine: it is printed as "PAGE:LINE: message" and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace palum::host {

// What the page's window object asks of its host.
class PageServices {
 public:
  virtual ~PageServices() = default;
  // Calls the stored callback `ref` after ms (and every ms when repeat); returns the timer's id.
  virtual uint32_t StartTimer(int ref, uint32_t ms, bool repeat) = 0;
  virtual void StopTimer(uint32_t id) = 0;
  virtual void Alert(const std::string& utf8) = 0;
  virtual void Log(const std::string& utf8) = 0;  // console.log
  virtual void ClosePage() = 0;
  // document.title: the page's title (UTF-8); setting it retitles the page window.
  virtual std::string Title() = 0;
  virtual void SetTitle(const std::string& utf8) = 0;
};

class ScriptEngine {
 public:
  ScriptEngine(std::string pageName, PageServices& services, std::ostream& errors);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  static ScriptEngine* From(duk_context* ctx);
  duk_context* Context() const { return ctx_; }
  PageServices& Services() const { return services_; }
  const std::string& PageName() const { return pageName_; }

  // Runs a block whose first character stands on `line` of `fileName` (the page when empty).
  // False when it failed to compile or threw; the error has been reported.
  bool RunBlock(std::string_view code, int line, const std::string& fileName = {});
  // Compiles `function (params) { body }` for an event handler and stores it; -1 on a syntax
  // error (reported).
  int CompileHandler(std::string_view params, std::string_view body, int line);

  // Stored values: handlers and timer callbacks, kept reachable from the heap until released.
  // Pops the value on top of the stack; `line` is named when a call of it throws a value that
  // carries no line of its own (a thrown text, say).
  int StoreTop(int line = 0);
  void PushStored(int ref);
  void Release(int ref);

  // Calls a stored function (or a stored array [function or code text, args...]) with extra
  // arguments pushed by pushArgs (which returns their count). False when it threw (reported).
  bool CallStored(int ref, const std::function<int(duk_context*)>& pushArgs, int fallbackLine);

  // Handlers of an object's event, called in the order added; names compare without case.
  void AddHandler(int objectKey, const std::string& event, int ref);
  bool RemoveHandler(int objectKey, const std::string& event, duk_context* ctx, int fnIndex);
  std::vector<int> Handlers(int objectKey, const std::string& event) const;

  // Defines a global (and window.) name for the value on top of the stack, which is popped.
  void DefineGlobal(const std::string& name);
  // A name document.getElementById answers with the value on top of the stack (popped).
  void DefineElement(const std::string& id);

  // Keeps something alive as long as the heap (objects the heap holds raw pointers to).
  void Keep(std::shared_ptr<void> thing) { kept_.push_back(std::move(thing)); }

  // Reports the error value on top of the stack and pops it.
  void ReportTop(int fallbackLine, const std::string& fileName = {});
  // Reports a message that is not a script value (a file that cannot be read, say).
  void Report(int line, const std::string& message, const std::string& fileName = {});
  int ErrorCount() const { return errors_; }
  // Nesting of script running now: 0 when no script is on the stack.
  int Depth() const { return depth_; }

 private:
  void InstallWindow();
  std::string Padded(std::string_view code, int line) const;

  std::string pageName_;
  PageServices& services_;
  std::ostream& errorOut_;
  duk_context* ctx_ = nullptr;
  int nextRef_ = 1;
  int errors_ = 0;
  int depth_ = 0;
  std::map<std::pair<int, std::string>, std::vector<int>> handlers_;
  std::map<int, int> refLines_;
  std::vector<std::shared_ptr<void>> kept_;
};

// Throws a script error from a native function, blamed on the calling script's line. Call it
// only after every C++ object of the native function has gone: Duktape unwinds with longjmp.
[[noreturn]] void ThrowScriptError(duk_context* ctx, const char* message);

// The line of the script that called the running native function; 0 when unknown.
int CallerLine(duk_context* ctx);

// A Duktape string as UTF-16 / UTF-8; the value at idx must be a string.
std::u16string StringAt(duk_context* ctx, int idx);
void PushText(duk_context* ctx, std::u16string_view text);
// Any value at idx as UTF-8, converted as String(value) converts it.
std::string SafeText(duk_context* ctx, int idx);

}  // namespace palum::host
