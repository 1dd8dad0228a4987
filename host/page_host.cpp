// The page container's run: load, lay out the page's windows and create and activate the objects
// in their places, bind the event scripts, run the script blocks and onload, then the message
// loop with the page's timers, the buttons' clicks, the scripted user's actions, the
// progress-dialog stop and the time limit on the page window's timers.
#include "host/page_host.h"

#include <duktape.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/client_site.h"
#include "host/dispatch_object.h"
#include "host/event_explain.h"
#include "host/event_sink.h"
#include "host/page_controls.h"
#include "host/page_layout.h"
#include "host/script_text.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"

namespace palum::host {

using namespace plat::com;

namespace {

// The page window's own timers; the page's timers count up from 1 and never reach them.
constexpr uintptr_t kActionTimer = 0xFFFF0001;
constexpr uintptr_t kStopTimer = 0xFFFF0002;
constexpr uintptr_t kDeadlineTimer = 0xFFFF0003;
constexpr uintptr_t kClickTimer = 0xFFFF0004;
constexpr uint32_t kLastPageTimer = 0xFFFEFFFF;

constexpr uint32_t kTickMs = 10;
constexpr uint32_t kLoopSliceMs = 50;
constexpr size_t kMaxScriptFileBytes = 1024 * 1024;
constexpr int kFirstControlId = 1000;
// Clicks that wait for a running script; more are dropped.
constexpr size_t kMaxQueuedClicks = 16;
// How long a page past its time limit may take to wind down before the process ends.
constexpr auto kGrace = std::chrono::seconds(10);

bool ReadWholeFile(const std::string& path, size_t cap, std::string* out, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = "not a readable file";
    return false;
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > cap) {
    *error = ec ? ec.message() : "larger than " + std::to_string(cap) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be opened";
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), {});
  if (out->size() > cap) {
    *error = "larger than " + std::to_string(cap) + " bytes";
    return false;
  }
  return true;
}

std::u16string Wide(const std::string& utf8) { return Cesu8ToUtf16(utf8); }

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return EqualsIgnoreCase(Wide(a), Wide(b));
}

}  // namespace

PageHost::PageHost(HostOptions options, ObjectFactory factory, std::ostream& out, std::ostream& errors)
    : options_(std::move(options)),
      factory_(std::move(factory)),
      out_(out),
      errors_(errors),
      actions_(options_, *this, errors_, options_.page) {}

PageHost::~PageHost() {
  TearDown();
  {
    std::lock_guard lock(watchdogMutex_);
    finished_ = true;
  }
  watchdogWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

int PageHost::Run() {
  // The scripted user hands over only what is there: a run that cannot play it is not begun.
  const std::vector<std::string> missing = UserActions::MissingFiles(options_);
  for (const std::string& line : missing) errors_ << options_.page << ": " << line << std::endl;
  if (!missing.empty()) return kExitNotLoaded;
  std::string html;
  std::string error;
  if (!ReadWholeFile(options_.page, kMaxPageBytes, &html, &error)) {
    errors_ << options_.page << ": the page cannot be read: " << error << std::endl;
    return kExitNotLoaded;
  }
  page_ = ReadPage(html);
  if (!options_.eventsFile.empty() && !log_.Open(options_.eventsFile)) {
    errors_ << options_.eventsFile << ": the event log cannot be written" << std::endl;
    return kExitNotLoaded;
  }
  const int32_t left = options_.browserLeft;
  const int32_t top = options_.browserTop;
  title_ = page_.title;
  window_ = plat::CreateWindow(this, 0, "PalumHostPage", title_.empty() ? options_.page : title_, 0,
                               plat::kWsVisible, plat::Rect{left, top, left + kPageWidth, top + kPageHeight});
  engine_ = std::make_unique<ScriptEngine>(options_.page, *this, errors_);
  site_ = MakeObject<ClientSite>(left, top);
  if (!window_ || !engine_->Context() || !site_) {
    errors_ << options_.page << ": the page window or its script engine cannot be made" << std::endl;
    TearDown();
    return kExitNotLoaded;
  }
  if (options_.timeoutSeconds > 0) {
    uint64_t ms = uint64_t{options_.timeoutSeconds} * 1000;
    plat::SetTimer(window_, kDeadlineTimer, ms > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(ms));
    if (endProcessWhenStuck_) StartWatchdog();
  }
  actions_.PushAnswers();
  if (!BuildPage()) {
    notLoaded_ = true;
  } else {
    // Armed first: a load script may already open a dialog. Actions wait for the page's
    // scripts, since they run only while no script does.
    if (!options_.actions.empty()) plat::SetTimer(window_, kActionTimer, kTickMs);
    if (!options_.stopAfterMs.empty()) plat::SetTimer(window_, kStopTimer, kTickMs);
    BindEventScripts();
    RunScripts();
    if (!closed_ && !page_.onload.empty()) engine_->RunBlock(page_.onload, page_.onloadLine);
    Loop();
  }
  int errors = engine_ ? engine_->ErrorCount() : 0;
  TearDown();
  if (timedOut_) return kExitTimedOut;
  if (notLoaded_) return kExitNotLoaded;
  return errors > 0 ? kExitScriptError : kExitDone;
}

// The page's windows in the column's places; an object that shows nothing takes no place.
bool PageHost::BuildPage() {
  ColumnLayout column(page_);
  const uint32_t childStyle = plat::kWsChild | plat::kWsVisible;
  objects_.reserve(page_.objects.size());
  for (const PageElement& e : page_.elements) {
    const plat::Rect rect = column.Next(e, page_);
    switch (e.kind) {
      case PageElement::Kind::Object: {
        const PageObject& decl = page_.objects[e.object];
        if (!decl.clsid) {
          // Not a component (a plugin's data, say): the page goes on without it.
          errors_ << options_.page << ':' << decl.line << ": object '" << decl.id
                  << "' names no class identifier (" << decl.classid << "); skipped" << std::endl;
          continue;
        }
        if (!CreateObject(objects_.size(), decl, rect)) return false;
        if (!objects_.back().unknown.As<IOleObject>()) continue;
        break;
      }
      case PageElement::Kind::Text: {
        plat::Hwnd text = AddPageWindow("Static", e.text, 0, childStyle, rect);
        if (!text) return false;
        if (e.heading > 0) plat::SetWindowData(text, plat::kHeadingLevelData, e.heading);
        break;
      }
      case PageElement::Kind::Button: {
        int id = kFirstControlId + static_cast<int>(buttons_.size());
        plat::Hwnd button = AddPageWindow("Button", e.text, id, childStyle | plat::kWsTabStop, rect);
        if (!button) return false;
        buttons_.push_back(PageButton{button, e.onclick, e.line});
        if (!e.id.empty()) {
          PushControlElement(*engine_, button, e.id, true);
          DefineElementOnce(e.id);
        }
        break;
      }
      case PageElement::Kind::Input: {
        plat::Hwnd edit = AddPageWindow("Edit", e.text, 0, childStyle | plat::kWsTabStop | plat::kWsBorder, rect);
        if (!edit) return false;
        if (!e.id.empty()) {
          PushControlElement(*engine_, edit, e.id, false);
          DefineElementOnce(e.id);
        }
        break;
      }
    }
    column.Take(rect);
  }
  // A column longer than the page window makes the window taller.
  if (column.Bottom() > kPageHeight) {
    plat::Rect frame = plat::GetWindowRect(window_);
    frame.bottom = frame.top + column.Bottom();
    plat::MoveWindow(window_, frame);
  }
  return true;
}

plat::Hwnd PageHost::AddPageWindow(const char* className, const std::string& text, int id,
                                   uint32_t style, const plat::Rect& rect) {
  plat::Hwnd hwnd = plat::CreateWindow(nullptr, window_, className, text, id, style, rect);
  if (!hwnd) errors_ << options_.page << ": the page's " << className << " window cannot be made" << std::endl;
  return hwnd;
}

// getElementById answers the first element of an id in document order.
void PageHost::DefineElementOnce(const std::string& id) {
  for (const std::string& known : elementIds_) {
    if (known == id) {
      duk_pop(engine_->Context());
      return;
    }
  }
  elementIds_.push_back(id);
  engine_->DefineElement(id);
}

bool PageHost::CreateObject(size_t index, const PageObject& decl, const plat::Rect& rect) {
  auto fail = [&](const std::string& what, HRESULT hr, const std::string& why = {}) {
    errors_ << options_.page << ':' << decl.line << ": object '" << decl.id << "' "
            << FormatGuid(*decl.clsid) << ": " << what << " (" << Hex(hr) << ")"
            << (why.empty() ? "" : ": " + why) << std::endl;
    return false;
  };
  ComPtr<IUnknown> unknown;
  HRESULT hr = E_FAIL;
  std::string why;
  try {
    hr = factory_(*decl.clsid, unknown.Put(), &why);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr) || !unknown) return fail("cannot be created", FAILED(hr) ? hr : E_POINTER, why);

  objects_.push_back(HostedObject{});
  HostedObject& object = objects_.back();
  object.decl = decl;
  object.unknown = unknown;
  object.dispatch = unknown.As<IDispatch>();

  auto ole = SiteObject(unknown, site_.Get());
  ConnectEvents(object, index);

  if (auto persist = unknown.As<IPersistPropertyBag>()) {
    auto bag = MakeObject<MemoryPropertyBag>();
    if (!bag) return fail("no memory for its parameters", E_OUTOFMEMORY);
    for (const auto& [name, value] : decl.params) bag->Set(Wide(name), Wide(value));
    // The result is the last property's read: a parameter the page leaves out is no failure. A
    // value the object refused is an error of the page.
    auto refused = MakeObject<LoadErrorLog>();
    persist->Load(bag.Get(), refused.Get());
    if (refused) {
      for (const auto& [name, why] : refused->Errors())
        engine_->Report(decl.line, "object '" + decl.id + "': <param name=\"" + name + "\">: " + why);
    }
  }
  if (ole) {
    hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, site_.Get(), window_, rect);
    if (FAILED(hr)) return fail("cannot be activated", hr);
  }
  if (!decl.id.empty() && object.dispatch) {
    duk_context* ctx = engine_->Context();
    PushDispatchObject(*engine_, object.dispatch.Get(), static_cast<int>(index));
    duk_dup(ctx, -1);
    engine_->DefineGlobal(decl.id);
    DefineElementOnce(decl.id);
  }
  return true;
}

void PageHost::ConnectEvents(HostedObject& object, size_t index) {
  auto info = object.unknown.As<IProvideClassInfo2>();
  auto container = object.unknown.As<IConnectionPointContainer>();
  if (!info || !container) return;
  GUID events{};
  if (FAILED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events))) return;
  ComPtr<ITypeInfo> classInfo;
  if (SUCCEEDED(info->GetClassInfo(classInfo.Put())) && classInfo) object.classDesc = classInfo->Describe();
  if (FAILED(container->FindConnectionPoint(events, object.point.Put())) || !object.point) return;
  object.sink = MakeObject<EventSink>(
      events, [this, index](DISPID id, const std::vector<const VARIANT*>& args) { OnEvent(index, id, args); });
  if (!object.sink || FAILED(object.point->Advise(object.sink->Identity(), &object.cookie))) {
    object.point.Reset();
    object.sink.Reset();
  }
}

std::string PageHost::EventName(const HostedObject& object, DISPID id) const {
  if (object.classDesc) {
    if (const TypeDesc* source = object.classDesc->DefaultSource())
      if (const MemberDesc* member = source->Find(id, MemberKind::Method)) return member->name;
  }
  return "#" + std::to_string(id);
}

void PageHost::BindEventScripts() {
  for (const PageScript& script : page_.scripts) {
    if (script.forId.empty() || script.event.empty()) continue;
    size_t index = objects_.size();
    for (size_t i = 0; i < objects_.size() && index == objects_.size(); ++i)
      if (objects_[i].decl.id == script.forId) index = i;
    for (size_t i = 0; i < objects_.size() && index == objects_.size(); ++i)
      if (EqualsNoCase(objects_[i].decl.id, script.forId)) index = i;
    if (index == objects_.size()) continue;  // a browser ignores handlers of objects it lacks
    std::string name;
    std::string params;
    if (!SplitEventSignature(script.event, &name, &params)) {
      engine_->Report(script.line, "malformed event \"" + script.event + "\"");
      continue;
    }
    int ref = engine_->CompileHandler(params, script.code, script.line);
    if (ref > 0) engine_->AddHandler(static_cast<int>(index), name, ref);
  }
}

void PageHost::RunScripts() {
  const std::filesystem::path folder = std::filesystem::path(options_.page).parent_path();
  for (const PageScript& script : page_.scripts) {
    if (closed_) return;
    if (!script.forId.empty() && !script.event.empty()) continue;
    if (script.src.empty()) {
      engine_->RunBlock(script.code, script.line);
      continue;
    }
    std::string path = (folder / script.src).string();
    std::string code;
    std::string error;
    if (!ReadWholeFile(path, kMaxScriptFileBytes, &code, &error)) {
      engine_->Report(script.line, "script " + script.src + ": " + error);
      continue;
    }
    engine_->RunBlock(code, 1, path);
  }
}

void PageHost::Loop() {
  plat::Msg msg;
  for (;;) {
    while (!closed_ && plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove)) {
      if (msg.message == plat::kWmQuit) {
        closed_ = true;
        break;
      }
      if (plat::TranslateAccelerator(&msg)) continue;
      plat::TranslateMessage(&msg);
      plat::DispatchMessage(&msg);
    }
    if (closed_ || !Pending()) return;
    plat::WaitMessage(kLoopSliceMs);
  }
}

bool PageHost::Pending() {
  if (closed_) return false;
  // A page in a window stays until it is closed.
  if (options_.gui) return true;
  if (!clicks_.empty() || !timers_.empty() || actions_.ActionsPending()) return true;
  for (HostedObject& object : objects_)
    if (Busy(object)) return true;
  return false;
}

// A control that runs a job in the background says so through IsAlive ("1" while it runs).
bool PageHost::Busy(HostedObject& object) {
  if (!object.dispatch) return false;
  if (object.isAlive == DISPID_UNKNOWN) {
    const char16_t* names[] = {u"IsAlive"};
    if (FAILED(object.dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &object.isAlive))) {
      object.isAlive = DISPID_UNKNOWN - 1;  // asked once: the object has no such member
      return false;
    }
  }
  if (object.isAlive == DISPID_UNKNOWN - 1) return false;
  ScopedVariant alive;
  VARIANT slot;
  slot.vt = VT_BYREF | VT_VARIANT;
  slot.pvarVal = alive.Get();
  std::vector<VARIANT> args{slot};
  ScopedVariant result;
  if (FAILED(InvokeHelper(object.dispatch.Get(), object.isAlive, DISPATCH_METHOD, args, result.Get())))
    return false;
  const VARIANT& answer = alive->vt != VT_EMPTY ? *alive : *result;
  return answer.vt == VT_BSTR && BstrView(answer.bstrVal) == u"1";
}

void PageHost::OnEvent(size_t index, DISPID id, const std::vector<const VARIANT*>& args) {
  if (index >= objects_.size()) return;
  std::string name = EventName(objects_[index], id);
  log_.Write(name, args);
  if (std::string line = explainer_.Explain(name, args); !line.empty())
    errors_ << options_.page << ": " << line << std::endl;
  if (!engine_ || closed_) return;
  for (int ref : engine_->Handlers(static_cast<int>(index), name)) {
    // A handler that throws is reported; the other handlers and the object go on.
    engine_->CallStored(
        ref,
        [&](duk_context*) {
          for (const VARIANT* arg : args) PushVariant(*engine_, *arg);
          return static_cast<int>(args.size());
        },
        0);
    if (closed_) return;
  }
}

uint32_t PageHost::StartTimer(int ref, uint32_t ms, bool repeat) {
  if (nextTimer_ > kLastPageTimer) return 0;
  uint32_t id = nextTimer_++;
  if (closed_) {  // the page is going: its new timers never fire
    engine_->Release(ref);
    return id;
  }
  if (!plat::SetTimer(window_, id, ms)) return 0;
  timers_[id] = JsTimer{ref, repeat};
  return id;
}

void PageHost::StopTimer(uint32_t id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  plat::KillTimer(window_, id);
  if (engine_) engine_->Release(found->second.ref);
  timers_.erase(found);
}

void PageHost::StopAllTimers() {
  while (!timers_.empty()) StopTimer(timers_.begin()->first);
}

void PageHost::OnJsTimer(uint32_t id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) {
    plat::KillTimer(window_, id);
    return;
  }
  // A timer due while script runs (a call that pumps messages, such as an upload's dialog) waits
  // until that script has returned: scripts do not interleave.
  if (engine_->Depth() > 0) {
    if (!found->second.repeat) plat::SetTimer(window_, id, kTickMs);
    return;
  }
  JsTimer timer = found->second;
  if (!timer.repeat) {
    plat::KillTimer(window_, id);
    timers_.erase(found);
  }
  engine_->CallStored(timer.ref, nullptr, 0);
  if (!timer.repeat) engine_->Release(timer.ref);
}

void PageHost::Alert(const std::string& utf8) {
  out_ << "alert: " << utf8 << std::endl;
  // In a window the person reads it in a box, and the script waits for its OK, as in a browser.
  if (options_.gui)
    plat::shell::MessageBox(window_, utf8, title_.empty() ? options_.page : title_, plat::shell::kMbOk);
}

void PageHost::Log(const std::string& utf8) { out_ << utf8 << std::endl; }

void PageHost::ClosePage() {
  closed_ = true;
  clicks_.clear();
  StopAllTimers();
}

std::string PageHost::Title() { return title_; }

void PageHost::SetTitle(const std::string& utf8) {
  title_ = utf8.substr(0, plat::text::FitLength(utf8, kMaxElementText, plat::text::kCodePageUtf8));
  plat::SetWindowText(window_, title_.empty() ? options_.page : title_);
}

plat::LResult PageHost::Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                               plat::LParam lParam) {
  if (hwnd == window_ && message == plat::kWmClose) {
    // The person closed the page: it ends as by window.close(); the window goes at tear-down.
    ClosePage();
    return 0;
  }
  if (hwnd == window_ && message == plat::kWmDestroy) closed_ = true;
  if (message != plat::kWmTimer && message != plat::kWmCommand)
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
  if (!engine_) return 0;  // torn down: only stale messages can still arrive
  try {
    if (message == plat::kWmCommand) {
      OnCommand(wParam, lParam);
      return 0;
    }
    switch (wParam) {
      case kActionTimer:
        if (!actions_.ActionTick()) plat::KillTimer(window_, kActionTimer);
        break;
      case kStopTimer:
        if (!actions_.StopTick()) plat::KillTimer(window_, kStopTimer);
        break;
      case kDeadlineTimer: OnDeadline(); break;
      case kClickTimer: RunClicks(); break;
      default:
        if (wParam <= kLastPageTimer) OnJsTimer(static_cast<uint32_t>(wParam));
        break;
    }
  } catch (const std::exception& e) {
    errors_ << options_.page << ": " << e.what() << std::endl;
  } catch (...) {
  }
  return 0;
}

void PageHost::OnCommand(plat::WParam wParam, plat::LParam lParam) {
  if (((wParam >> 16) & 0xFFFF) != plat::kBnClicked || closed_) return;
  // The button that sent it, else (no window named) the one of the id.
  const auto from = static_cast<plat::Hwnd>(lParam);
  const int id = static_cast<int>(wParam & 0xFFFF);
  size_t index = buttons_.size();
  for (size_t i = 0; i < buttons_.size() && index == buttons_.size(); ++i)
    if (from ? buttons_[i].hwnd == from : id == kFirstControlId + static_cast<int>(i)) index = i;
  if (index == buttons_.size()) return;
  if (clicks_.size() >= kMaxQueuedClicks) return;
  clicks_.push_back(index);
  // Scripts do not interleave: a click while one runs (one that pumps messages, such as an
  // upload's dialog) waits until it has returned.
  if (engine_->Depth() > 0) {
    plat::SetTimer(window_, kClickTimer, kTickMs);
    return;
  }
  RunClicks();
}

void PageHost::RunClicks() {
  if (engine_->Depth() > 0) return;
  plat::KillTimer(window_, kClickTimer);
  while (!clicks_.empty() && !closed_) {
    const PageButton& button = buttons_[clicks_.front()];
    clicks_.erase(clicks_.begin());
    if (!button.onclick.empty()) engine_->RunBlock(button.onclick, button.line);
  }
}

void PageHost::OnDeadline() {
  plat::KillTimer(window_, kDeadlineTimer);
  timedOut_ = true;
  errors_ << options_.page << ": timed out after " << options_.timeoutSeconds << " s" << std::endl;
  ClosePage();
  // A job in a modal dialog is stopped as a person would: Escape.
  plat::Hwnd active = plat::GetActiveWindow();
  if (active && plat::IsModalRunning(active)) plat::PressKey(active, plat::kVkEscape);
}

void PageHost::StartWatchdog() {
  auto limit = std::chrono::seconds(options_.timeoutSeconds) + kGrace;
  watchdog_ = std::thread([this, limit] {
    std::unique_lock lock(watchdogMutex_);
    if (watchdogWake_.wait_for(lock, limit, [this] { return finished_; })) return;
    std::fprintf(stderr, "%s: still running %lld s after its time limit; ending\n",
                 options_.page.c_str(), static_cast<long long>(kGrace.count()));
    std::_Exit(kExitTimedOut);
  });
}

plat::Hwnd PageHost::ControlWindow() {
  for (const HostedObject& object : objects_) {
    auto window = object.unknown.As<IOleWindow>();
    plat::Hwnd hwnd = 0;
    if (window && SUCCEEDED(window->GetWindow(&hwnd)) && hwnd) return hwnd;
  }
  return 0;
}

void PageHost::RunCode(const std::string& code) { engine_->RunBlock(code, 1, "(--eval)"); }

bool PageHost::Occupied() { return closed_ || !engine_ || engine_->Depth() > 0; }

void PageHost::TearDown() {
  if (window_) {
    plat::KillTimer(window_, kActionTimer);
    plat::KillTimer(window_, kStopTimer);
    plat::KillTimer(window_, kDeadlineTimer);
    plat::KillTimer(window_, kClickTimer);
  }
  StopAllTimers();
  for (HostedObject& object : objects_) {
    if (object.point) object.point->Unadvise(object.cookie);
    if (object.sink) object.sink->Disconnect();
  }
  engine_.reset();
  for (HostedObject& object : objects_) {
    if (auto ole = object.unknown.As<IOleObject>()) {
      ole->Close();
      ole->SetClientSite(nullptr);
    }
  }
  objects_.clear();
  site_.Reset();
  if (window_) plat::DestroyWindow(window_);
  window_ = 0;
}

}  // namespace palum::host
