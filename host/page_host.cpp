// The page container's run: load, create and activate the objects, bind the event scripts, run
// the script blocks and onload, then the message loop with the page's timers, the scripted user's
// actions, the progress-dialog stop and the time limit on the page window's timers.
#include "host/page_host.h"

#include <duktape.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/client_site.h"
#include "host/dispatch_object.h"
#include "host/event_sink.h"
#include "host/script_text.h"
#include "platform/com/object_safety.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/shell.h"

namespace palum::host {

using namespace plat::com;

namespace {

// The page window's own timers; the page's timers count up from 1 and never reach them.
constexpr uintptr_t kActionTimer = 0xFFFF0001;
constexpr uintptr_t kStopTimer = 0xFFFF0002;
constexpr uintptr_t kDeadlineTimer = 0xFFFF0003;
constexpr uint32_t kLastPageTimer = 0xFFFEFFFF;

constexpr uint32_t kTickMs = 10;
constexpr uint32_t kLoopSliceMs = 50;
constexpr int32_t kPageWidth = 800;
constexpr int32_t kPageHeight = 600;
constexpr size_t kMaxScriptFileBytes = 1024 * 1024;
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

int32_t Clamp(int value) {
  return value < 0 ? 0 : value > plat::kMaxWindowExtent ? plat::kMaxWindowExtent : value;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return EqualsIgnoreCase(Wide(a), Wide(b));
}

}  // namespace

PageHost::PageHost(HostOptions options, ObjectFactory factory, std::ostream& out, std::ostream& errors)
    : options_(std::move(options)), factory_(std::move(factory)), out_(out), errors_(errors) {}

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
  window_ = plat::CreateWindow(this, 0, "PalumHostPage", options_.page, 0, plat::kWsVisible,
                               plat::Rect{left, top, left + kPageWidth, top + kPageHeight});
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
  PushAnswers();
  if (!CreateObjects()) {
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

void PageHost::PushAnswers() {
  plat::shell::ScriptedUser& user = plat::shell::Headless();
  for (const UserAnswer& a : options_.answers) {
    switch (a.kind) {
      case UserAnswer::Kind::MessageBox: user.PushMessageBoxAnswer(a.button); break;
      case UserAnswer::Kind::Folder: user.PushFolder(a.path); break;
      case UserAnswer::Kind::FolderCancel: user.PushFolderCancel(); break;
      case UserAnswer::Kind::OpenFiles: user.PushOpenFiles(a.path, a.names); break;
      case UserAnswer::Kind::OpenCancel: user.PushOpenFileCancel(); break;
    }
  }
}

bool PageHost::CreateObjects() {
  objects_.reserve(page_.objects.size());
  for (const PageObject& decl : page_.objects) {
    if (!decl.clsid) {
      // Not a component (a plugin's data, say): the page goes on without it.
      errors_ << options_.page << ':' << decl.line << ": object '" << decl.id
              << "' names no class identifier (" << decl.classid << "); skipped" << std::endl;
      continue;
    }
    if (!CreateObject(objects_.size(), decl)) return false;
  }
  return true;
}

bool PageHost::CreateObject(size_t index, const PageObject& decl) {
  auto fail = [&](const std::string& what, HRESULT hr) {
    errors_ << options_.page << ':' << decl.line << ": object '" << decl.id << "' "
            << FormatGuid(*decl.clsid) << ": " << what << " (" << Hex(hr) << ")" << std::endl;
    return false;
  };
  ComPtr<IUnknown> unknown;
  HRESULT hr = E_FAIL;
  try {
    hr = factory_(*decl.clsid, unknown.Put());
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr) || !unknown) return fail("cannot be created", FAILED(hr) ? hr : E_POINTER);

  objects_.push_back(HostedObject{});
  HostedObject& object = objects_.back();
  object.decl = decl;
  object.unknown = unknown;
  object.dispatch = unknown.As<IDispatch>();

  // A browser asks before it scripts the object or hands it page data.
  if (auto safety = unknown.As<IObjectSafety>()) {
    constexpr uint32_t kSafe = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    safety->SetInterfaceSafetyOptions(IID_IDispatch, kSafe, kSafe);
    safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, kSafe, kSafe);
  }
  auto ole = unknown.As<IOleObject>();
  if (ole) ole->SetClientSite(site_.Get());
  ConnectEvents(object, index);

  if (auto persist = unknown.As<IPersistPropertyBag>()) {
    auto bag = MakeObject<MemoryPropertyBag>();
    if (!bag) return fail("no memory for its parameters", E_OUTOFMEMORY);
    for (const auto& [name, value] : decl.params) bag->Set(Wide(name), Wide(value));
    // The result is the last property's read: a parameter the page leaves out is no failure.
    persist->Load(bag.Get());
  }
  if (ole) {
    plat::Rect rect{0, 0, Clamp(ParseExtent(decl.width, kPageWidth, 300)),
                    Clamp(ParseExtent(decl.height, kPageHeight, 150))};
    hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, site_.Get(), window_, rect);
    if (FAILED(hr)) return fail("cannot be activated", hr);
  }
  if (!decl.id.empty() && object.dispatch) {
    duk_context* ctx = engine_->Context();
    PushDispatchObject(*engine_, object.dispatch.Get(), static_cast<int>(index));
    duk_dup(ctx, -1);
    engine_->DefineGlobal(decl.id);
    engine_->DefineElement(decl.id);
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
  if (!timers_.empty() || nextAction_ < options_.actions.size() || waiting_) return true;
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

void PageHost::Alert(const std::string& utf8) { out_ << "alert: " << utf8 << std::endl; }

void PageHost::Log(const std::string& utf8) { out_ << utf8 << std::endl; }

void PageHost::ClosePage() {
  closed_ = true;
  StopAllTimers();
}

plat::LResult PageHost::Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                               plat::LParam lParam) {
  if (message != plat::kWmTimer) return plat::DefWindowProc(hwnd, message, wParam, lParam);
  if (!engine_) return 0;  // torn down: only stale timer messages can still arrive
  try {
    switch (wParam) {
      case kActionTimer: OnActionTick(); break;
      case kStopTimer: OnStopTick(); break;
      case kDeadlineTimer: OnDeadline(); break;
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

void PageHost::OnActionTick() {
  if (inAction_ || engine_->Depth() > 0 || closed_) return;
  if (waiting_) {
    if (static_cast<int32_t>(plat::TickCount() - waitUntil_) < 0) return;
    waiting_ = false;
  }
  if (nextAction_ >= options_.actions.size()) {
    plat::KillTimer(window_, kActionTimer);
    return;
  }
  const UserAction& action = options_.actions[nextAction_];
  inAction_ = true;
  DoAction(action);
  inAction_ = false;
  // Counted only now: a running action (a Run from --eval) keeps the page pending.
  ++nextAction_;
  if (nextAction_ >= options_.actions.size() && !waiting_) plat::KillTimer(window_, kActionTimer);
}

void PageHost::DoAction(const UserAction& action) {
  switch (action.kind) {
    case UserAction::Kind::Wait:
      waiting_ = true;
      waitUntil_ = plat::TickCount() + action.ms;
      break;
    case UserAction::Kind::Eval:
      engine_->RunBlock(action.text, 1, "(--eval)");
      break;
    case UserAction::Kind::Drop: {
      plat::Hwnd target = ControlWindow();
      uint32_t effect = 0;
      HRESULT hr = target ? plat::shell::DropFiles(target, plat::shell::DropData(action.paths), &effect)
                          : plat::shell::DRAGDROP_E_NOTREGISTERED;
      if (FAILED(hr)) errors_ << options_.page << ": --drop: the control takes no files" << std::endl;
      break;
    }
    case UserAction::Kind::Select: {
      plat::Hwnd list = ListWindow();
      bool found = false;
      for (int row = 0; list && row < plat::ListRowCount(list); ++row) {
        if (plat::ListGetText(list, row, 0) != action.text) continue;
        plat::ListSetSelected(list, row, true);
        found = true;
      }
      if (!found) errors_ << options_.page << ": --select: no row named " << action.text << std::endl;
      break;
    }
    case UserAction::Kind::PressDelete: {
      plat::Hwnd list = ListWindow();
      if (!list) {
        errors_ << options_.page << ": --press-delete: the control shows no list" << std::endl;
        break;
      }
      plat::SetFocus(list);
      plat::PressKey(list, plat::kVkDelete);
      break;
    }
  }
}

void PageHost::OnStopTick() {
  if (nextStop_ >= options_.stopAfterMs.size()) {
    plat::KillTimer(window_, kStopTimer);
    return;
  }
  plat::Hwnd active = plat::GetActiveWindow();
  if (!active || !plat::IsModalRunning(active) || active == stoppedDialog_) {
    modalSeen_ = 0;
    return;
  }
  if (active != modalSeen_) {
    modalSeen_ = active;
    modalSince_ = plat::TickCount();
  }
  if (plat::TickCount() - modalSince_ < options_.stopAfterMs[nextStop_]) return;
  plat::PressKey(active, plat::kVkEscape);
  stoppedDialog_ = active;
  modalSeen_ = 0;
  ++nextStop_;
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

plat::Hwnd PageHost::ControlWindow() const {
  for (const HostedObject& object : objects_) {
    auto window = object.unknown.As<IOleWindow>();
    plat::Hwnd hwnd = 0;
    if (window && SUCCEEDED(window->GetWindow(&hwnd)) && hwnd) return hwnd;
  }
  return 0;
}

plat::Hwnd PageHost::ListWindow() const {
  std::vector<plat::Hwnd> pending{ControlWindow()};
  while (!pending.empty()) {
    plat::Hwnd hwnd = pending.back();
    pending.pop_back();
    if (!hwnd) continue;
    if (plat::GetClassName(hwnd) == "ListView") return hwnd;
    for (plat::Hwnd child : plat::GetChildren(hwnd)) pending.push_back(child);
  }
  return 0;
}

void PageHost::TearDown() {
  if (window_) {
    plat::KillTimer(window_, kActionTimer);
    plat::KillTimer(window_, kStopTimer);
    plat::KillTimer(window_, kDeadlineTimer);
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
