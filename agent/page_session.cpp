// The page's messages, handled on the UI thread: the control hosted as a container hosts it, the
// page's requests judged before they reach it, its events and state sent back.
#include "agent/page_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "agent/agent_log.h"
#include "agent/websocket.h"
#include "host/client_site.h"
#include "host/event_sink.h"
#include "host/member_calls.h"
#include "host/script_text.h"
#include "host/user_actions.h"
#include "platform/com/property_bag.h"
#include "platform/shell/drag_drop.h"

namespace palum::agent {

using namespace plat::com;
using nlohmann::json;

namespace {

// Private window messages above the application range. The reader thread posts them so that all
// handling of the page runs on the UI thread, which owns the window and the controls.
constexpr uint32_t kQueuedMessage = plat::kWmApp + 1;
constexpr uint32_t kDropDoneMessage = plat::kWmApp + 2;
constexpr uint32_t kClosedMessage = plat::kWmApp + 3;
// Timer ids on the session window. kAliveTimer re-sends states while a download runs; kStallTimer
// rechecks an upload Run that is waiting for dropped files.
constexpr uintptr_t kAliveTimer = 1;
constexpr uintptr_t kStallTimer = 2;
// States are re-sent every 100 ms while a job is alive, and a waiting run is checked for stalled
// drops once a second.
constexpr uint32_t kAliveMs = 100;
constexpr uint32_t kStallCheckMs = 1000;

// The queue between the reader and the UI thread: past either bound the reader waits.
constexpr size_t kMaxQueuedMessages = 256;
// With 256 messages or 8 MiB queued, Post blocks the reader until Drain frees room. An empty queue
// always takes the next message, so a single message larger than the byte bound still goes through
// on its own.
constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// These bound what one page request may carry: the arguments of a call, the parameters of a create
// and the files of a drop.
constexpr size_t kMaxArgs = 8;
constexpr size_t kMaxParams = 64;
constexpr size_t kMaxDroppedFiles = 256;
// The largest size a page may claim for a dropped file: what a script number holds exactly.
constexpr double kMaxFileSize = 9007199254740992.0;

// The control's modes and protocols, as its "Mode" and "Protocol" parameters name them.
constexpr int32_t kModeUpload = 529;
// UPLOADEX counts as an upload too (see IsUploadMode), so its Run also waits for its dropped
// files.
constexpr int32_t kModeUploadEx = 545;
// Download mode is the only mode in which a save folder is read, checked and reported to the page.
constexpr int32_t kModeDownload = 531;
// Under this protocol, a SetFile that lists no local file must be given an http or https address.
constexpr int32_t kProtocolHttp = 256;

// What the page is told when the agent refuses it something (ERROUT, code 0).
constexpr const char* kTextNoLocalPaths =
    "이 사이트는 로컬 파일 경로를 지정할 수 없습니다. 파일 추가 대화상자나 끌어놓기로 파일을 추가해 주세요.";
// Refuse sends each of these both as an ERROUT event and as the failed reply's error. The texts
// ending in ": " get the offending text or file name appended.
constexpr const char* kTextFolderNotAllowed = "허용되지 않은 저장 폴더입니다: ";
constexpr const char* kTextNoSaveFolder = "다운로드할 폴더를 먼저 지정해 주세요.";
constexpr const char* kTextAddressNotAllowed = "http 또는 https 주소만 쓸 수 있습니다: ";
constexpr const char* kTextDropNotKept = "끌어놓은 파일을 보관할 수 없습니다: ";
constexpr const char* kTextDropMissing = "끌어놓은 파일을 모두 받지 못했습니다: ";
// The answer to a member the control failed (it has raised its own ERROUT where it says why).
constexpr const char* kTextControlFailed = "the control answered an error";

bool IsUploadMode(int32_t mode) { return mode == kModeUpload || mode == kModeUploadEx; }

bool IsWebAddress(std::string_view text) {
  auto starts = [&](std::string_view prefix) {
    // Requiring more than the prefix rejects an address that is nothing but the scheme.
    if (text.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

// "scheme:" at the start, as an address has it.
bool HasScheme(std::string_view text) {
  // The first character must be a letter and the rest letters, digits, '+', '-' or '.'. So
  // "file:x" and a drive path "c:\x" both count as having a scheme, while ":x" and "1a:x" do not.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// Any text other than these three exact uppercase names gives 0, which Create reads as "keep the
// previous mode".
int32_t ModeOf(const std::string& text) {
  if (text == "UPLOAD") return kModeUpload;
  if (text == "UPLOADEX") return kModeUploadEx;
  if (text == "DOWNLOAD") return kModeDownload;
  return 0;
}

// As with modes, 0 means the parameter was absent or unknown, and the session's previous protocol
// stays.
int32_t ProtocolOf(const std::string& text) {
  if (text == "HTTP") return 256;
  if (text == "FTP") return 257;
  if (text == "SOCKET") return 258;
  return 0;
}

// A whole number a page sent, within [low, high]; nullopt for anything else.
std::optional<int64_t> WholeNumber(const json& value, int64_t low, int64_t high) {
  // An unsigned value above INT64_MAX is clamped to INT64_MAX before the range check, so it fails
  // any lower high bound instead of wrapping to a negative number.
  if (value.is_number_integer()) {
    const int64_t n = value.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                                                 : value.get<int64_t>();
    if (n >= low && n <= high) return n;
    return std::nullopt;
  }
  // A float counts only if it is finite and whole: 3.0 gives 3, while 3.5, NaN and infinity give
  // nullopt. JSON texts and booleans never count as numbers.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(low) && d <= static_cast<double>(high))
      return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// A page's value as the control receives it: whole numbers that fit 32 bits as VT_I4, other
// numbers as VT_R8, texts, booleans, null; nullopt for arrays and objects.
std::optional<VARIANT> VariantOf(const json& value) {
  // CallMember treats these variants as its own and clears them when a later argument cannot be
  // converted.
  if (value.is_string()) return VariantFromText(host::Cesu8ToUtf16(value.get<std::string>()));
  if (value.is_boolean()) return VariantFromBool(value.get<bool>());
  if (value.is_null()) {
    VARIANT v{};
    v.vt = VT_NULL;
    return v;
  }
  if (value.is_number()) {
    // 7 goes as VT_I4 7. 3000000000 does not fit 32 bits and 2.5 is not whole, so both go as VT_R8
    // doubles.
    if (auto n = WholeNumber(value, INT32_MIN, INT32_MAX)) return VariantFromI4(static_cast<int32_t>(*n));
    return VariantFromR8(value.get<double>());
  }
  return std::nullopt;
}

// A by-reference variant is followed to its value first. Any other type, or a failed dereference,
// becomes JSON null, which the callers read as "no answer".
json JsonOf(const VARIANT& value) {
  VARIANT v{};
  if (FAILED(VariantDeref(value, &v))) return nullptr;
  switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_R8: return v.dblVal;
    case VT_BOOL: return v.boolVal != VARIANT_FALSE;
    case VT_BSTR: return host::Utf16ToUtf8(BstrView(v.bstrVal));
    default: return nullptr;
  }
}

// Each search resumes after the inserted text, so a replacement that contains its own pattern is
// not scanned again. An empty pattern could never advance the search, hence the early return.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// One hosted control: its COM pointers; the event connection (point, cookie and sink) that
// TearDown undoes; the class description used to name events; and the last state sent, so that an
// unchanged state is not sent again.
struct PageSession::Control {
  // This is the page's id for the control. It is unique within the session, because usedIds_ keeps
  // every id a create has spent.
  int obj = 0;
  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> dispatch;
  ComPtr<IConnectionPoint> point;
  // Advise returns this cookie, and Unadvise needs it to end the connection.
  uint32_t cookie = 0;
  ComPtr<host::EventSink> sink;
  std::shared_ptr<const TypeDesc> classDesc;
  std::unique_ptr<host::ObjectMembers> members;
  json lastState;
};

PageSession::PageSession(SessionSetup setup) : setup_(std::move(setup)) {}

// TearDown releases the controls before the window they were activated in is destroyed. It does
// nothing if BeginClosing has already torn down.
PageSession::~PageSession() {
  TearDown();
  if (window_) plat::DestroyWindow(window_);
}

// Returns false if either the window or the client site could not be made. Every control is later
// sited on site_ and activated in place inside window_.
bool PageSession::Start() {
  // The controls' container: a window of this process that is never shown, since the page
  // draws the list itself; the control's dialogs are top-level windows and show as usual.
  window_ = plat::CreateWindow(this, 0, "PalumAgentPage", "palum-agent: " + setup_.origin, 0, 0,
                               plat::Rect{0, 0, 800, 600});
  site_ = MakeObject<host::ClientSite>(0, 0);
  return window_ != 0 && site_;
}

// Runs on the reader thread. It queues a parsed message together with its size in bytes, then
// wakes the UI thread with a window message that makes Drain run.
void PageSession::Post(json message, size_t bytes) {
  {
    std::unique_lock lock(queueMutex_);
    // The wait is made in 200 ms slices, rechecking closed_ and both bounds each time.
    while (!closed_.load() && (queue_.size() >= kMaxQueuedMessages || queuedBytes_ + bytes > kMaxQueuedBytes) &&
           !queue_.empty())
      queueSpace_.wait_for(lock, std::chrono::milliseconds(200));
    // After PostClosed nothing more is queued, and no wake-up is posted.
    if (closed_.load()) return;
    queue_.emplace_back(std::move(message), bytes);
    queuedBytes_ += bytes;
  }
  plat::PostMessage(window_, kQueuedMessage, 0, 0);
}

// Reports the end of a dropped file's stream. The token travels in wParam and the failure flag in
// lParam.
void PageSession::PostDropDone(uint32_t token, bool failed) {
  plat::PostMessage(window_, kDropDoneMessage, token, failed ? 1 : 0);
}

// closed_ is set before the notify, so a Post blocked on space sees it and returns. The close
// itself is handled on the UI thread.
void PageSession::PostClosed() {
  closed_ = true;
  queueSpace_.notify_all();
  plat::PostMessage(window_, kClosedMessage, 0, 0);
}

plat::LResult PageSession::Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  try {
    switch (message) {
      case kQueuedMessage:
        Drain();
        return 0;
      case kDropDoneMessage:
        // A failure is recorded only for a token the spool still knows, so a stream that was
        // already forgotten cannot mark a later run. In either case a waiting run is rechecked.
        if (lParam && setup_.spool->PathOf(static_cast<uint32_t>(wParam)))
          failedDrops_.insert(static_cast<uint32_t>(wParam));
        CheckWaitingRun();
        return 0;
      case kClosedMessage:
        BeginClosing();
        return 0;
      case plat::kWmTimer:
        if (wParam == kAliveTimer) SendAllStates();
        if (wParam == kStallTimer) CheckWaitingRun();
        return 0;
      default:
        break;
    }
  } catch (...) {
    // A failure handling one message of the page must not take the others down.
  }
  // Handled messages return early. Only unhandled messages, and ones whose handling threw, reach
  // the default procedure.
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

// Handles queued messages one at a time on the UI thread. depth_ guards against reentry: a control
// call can pump messages (a modal dialog), and a nested kQueuedMessage must not start a second
// drain. Its messages stay queued for the outer loop or for FinishWaitingRun.
void PageSession::Drain() {
  if (depth_ > 0 || tornDown_) return;
  ++depth_;
  // Stops while closing, or while an upload Run waits for dropped files. Later messages stay
  // queued and are handled in order once the run is finished.
  while (!closing_ && !waitingRun_) {
    json message;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) break;
      // The byte count is released together with the pop, under the lock. The reader is then woken
      // so that a blocked Post can continue.
      message = std::move(queue_.front().first);
      queuedBytes_ -= queue_.front().second;
      queue_.pop_front();
    }
    queueSpace_.notify_all();
    try {
      HandleMessage(message);
    } catch (const std::exception& e) {
      if (message.is_object() && message.contains("seq") && message["seq"].is_number_integer())
        Reply(message["seq"].get<int64_t>(), false, nullptr, e.what());
    }
    // After every message, each control's state is compared with the last one sent, and any change
    // is sent.
    SendAllStates();
  }
  --depth_;
  // A close that arrived during a nested call is finished here, once the outermost drain has
  // returned.
  if (closing_ && depth_ == 0) TearDown();
}

// Dispatches one page message by its "op". Anything that is not an object with a string op is
// dropped silently. For an unknown object or an unknown op, a missing or invalid seq (0) means no
// reply is sent.
void PageSession::HandleMessage(const json& message) {
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) return;
  const std::string op = message["op"].get<std::string>();
  const json name = message.value("name", json(""));
  AgentLog("%s %s", op.c_str(), name.is_string() ? name.get_ref<const std::string&>().c_str() : "");
  int64_t seq = 0;
  if (message.contains("seq")) {
    // seq is accepted from 0 up to 2 to the 53rd, within what a script number holds exactly.
    if (auto n = WholeNumber(message["seq"], 0, int64_t{1} << 53)) seq = *n;
  }
  if (op == "create") {
    Create(message);
    return;
  }
  std::optional<int64_t> obj;
  // Object ids run from 1 to INT32_MAX. Zero, negative or non-numeric ids find no control.
  if (message.contains("obj")) obj = WholeNumber(message["obj"], 1, INT32_MAX);
  auto found = obj ? controls_.find(static_cast<int>(*obj)) : controls_.end();
  if (found == controls_.end()) {
    if (seq) Reply(seq, false, nullptr, "no such object");
    return;
  }
  Control& control = *found->second;
  if (op == "call") CallMember(control, message, false);
  else if (op == "put") CallMember(control, message, true);
  else if (op == "select") Select(control, message);
  else if (op == "key") PressKey(control, message);
  else if (op == "drop") Drop(control, message);
  else if (seq) Reply(seq, false, nullptr, "unknown request " + op);
}

// Makes one control for the page. It checks the id, the count, the class id and the parameters
// before spending the id, then creates the control, connects its events, loads its parameters and
// activates it. The reply carries the mode and protocol, which decide the checks later calls get.
void PageSession::Create(const json& message) {
  const int64_t seq = WholeNumber(message.value("seq", json()), 0, int64_t{1} << 53).value_or(0);
  const auto obj = WholeNumber(message.value("obj", json()), 1, INT32_MAX);
  // An id that was used once is never accepted again, even if creating that control failed.
  if (!obj || usedIds_.count(static_cast<int>(*obj))) {
    Reply(seq, false, nullptr, "an object needs a new id");
    return;
  }
  if (controls_.size() >= kMaxControls) {
    Reply(seq, false, nullptr, "a page may have " + std::to_string(kMaxControls) + " controls");
    return;
  }
  const json clsidText = message.value("clsid", json());
  const auto wanted = ParseGuid(kControlClsid);
  std::optional<GUID> clsid;
  if (clsidText.is_string()) {
    std::string text = clsidText.get<std::string>();
    // Braces are added when missing, so a bare GUID and a braced GUID parse alike. If ParseGuid
    // fails, the request is refused.
    if (!text.empty() && text.front() != '{') text = "{" + text + "}";
    clsid = ParseGuid(text);
  }
  // Only the class that kControlClsid names can be created, whatever else the factory could make.
  if (!clsid || !wanted || *clsid != *wanted) {
    Reply(seq, false, nullptr, "only the Palum control can be created");
    return;
  }
  std::vector<std::pair<std::string, std::string>> params;
  const json list = message.value("params", json::array());
  if (!list.is_array() || list.size() > kMaxParams) {
    Reply(seq, false, nullptr, "malformed parameters");
    return;
  }
  for (const json& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      Reply(seq, false, nullptr, "malformed parameters");
      return;
    }
    params.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  // The id is spent only once the request is well formed, so a malformed create can be retried
  // with the same id.
  usedIds_.insert(static_cast<int>(*obj));

  ComPtr<IUnknown> unknown;
  HRESULT hr = E_FAIL;
  try {
    // A throwing factory is turned into E_UNEXPECTED and reported like any other creation failure.
    hr = setup_.factory(*clsid, unknown.Put());
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr) || !unknown) {
    Reply(seq, false, nullptr, "the control cannot be created (" + host::DescribeFailure(hr) + ")");
    return;
  }
  auto control = std::make_unique<Control>();
  control->obj = static_cast<int>(*obj);
  control->unknown = unknown;
  control->dispatch = unknown.As<IDispatch>();
  // Invoke uses this to resolve member names on the control's IDispatch.
  control->members = std::make_unique<host::ObjectMembers>(control->dispatch.Get());
  // This is the OLE object used for in-place activation below. A null result skips activation.
  auto ole = host::SiteObject(unknown, site_.Get());
  // Events: the class's default source, through its connection point.
  auto info = unknown.As<IProvideClassInfo2>();
  auto container = unknown.As<IConnectionPointContainer>();
  GUID events{};
  // Without class info, a connection point container or a default source interface, the control
  // still works but sends no events.
  if (info && container && SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events))) {
    ComPtr<ITypeInfo> classInfo;
    // The class description lets OnEvent turn dispatch ids into event names.
    if (SUCCEEDED(info->GetClassInfo(classInfo.Put())) && classInfo) control->classDesc = classInfo->Describe();
    if (SUCCEEDED(container->FindConnectionPoint(events, control->point.Put())) && control->point) {
      const int id = control->obj;
      // The sink captures the control's id rather than a pointer, so OnEvent looks the control up
      // and ignores events from one that is gone.
      control->sink = MakeObject<host::EventSink>(
          events, [this, id](DISPID dispid, const std::vector<const VARIANT*>& args) { OnEvent(id, dispid, args); });
      // A failed Advise drops both the point and the sink, so TearDown never calls Unadvise with a
      // cookie that was never given.
      if (!control->sink || FAILED(control->point->Advise(control->sink->Identity(), &control->cookie))) {
        control->point.Reset();
        control->sink.Reset();
      }
    }
  }
  // The parameters as the control reads them: from a bag that finds a name in any case, the
  // last one given winning. The mode and protocol it keeps are read back from the same bag, so the
  // agent's idea of them cannot differ from the control's.
  int32_t width = 400, height = 100;
  // Without a bag, the control is activated at the default 400 by 100, and the mode and protocol
  // stay unchanged.
  auto bag = MakeObject<MemoryPropertyBag>();
  if (bag) {
    for (const auto& [name, value] : params) bag->Set(host::Cesu8ToUtf16(name), host::Cesu8ToUtf16(value));
    auto read = [&](const char16_t* name) -> std::string {
      VARIANT value{};
      value.vt = VT_BSTR;
      if (FAILED(bag->Read(name, &value)) || value.vt != VT_BSTR) return {};
      // Read values are cut to 259 UTF-16 units before conversion.
      std::string text = host::Utf16ToUtf8(BstrView(value.bstrVal).substr(0, 259));
      VariantClear(&value);
      return text;
    };
    // Mode and protocol are session-wide, shared by every control on the page; a later create can
    // change them.
    if (const int32_t mode = ModeOf(read(u"Mode"))) mode_ = mode;
    if (const int32_t protocol = ProtocolOf(read(u"Protocol"))) protocol_ = protocol;
    // atoi gives 0 for a missing or non-numeric size, which the clamp raises to 1. Sizes above
    // plat::kMaxWindowExtent are capped to it.
    width = std::clamp(std::atoi(read(u"nWidth").c_str()), 1, plat::kMaxWindowExtent);
    height = std::clamp(std::atoi(read(u"nHeight").c_str()), 1, plat::kMaxWindowExtent);
    // The control loads the same bag the agent has just read, so both see the same values.
    if (auto persist = unknown.As<IPersistPropertyBag>()) persist->Load(bag.Get());
  }
  if (ole) ole->DoVerb(OLEIVERB_INPLACEACTIVATE, site_.Get(), window_, plat::Rect{0, 0, width, height});
  // The reference is taken before the unique_ptr moves into the map; it stays valid for SendState.
  Control& made = *control;
  controls_[made.obj] = std::move(control);
  // The reply goes before the first state, so the page knows the object exists when its state
  // arrives.
  Reply(seq, true, json{{"mode", mode_}, {"protocol", protocol_}});
  SendState(made);
}

// A member called by name as a script container calls it (the host's member calls): an out
// argument left out comes back as the value. The answer tells whether the call succeeded; a
// failure's words stay here.
bool PageSession::Invoke(Control& control, const std::string& name, uint16_t flags, std::vector<VARIANT> args,
                         json* value) {
  // The VARIANTs pass into the call arguments. On an unknown member they are cleared here;
  // otherwise host::CallMember receives them.
  std::vector<host::CallArgument> given;
  for (VARIANT& arg : args) given.push_back(host::CallArgument{arg, false});
  const host::Member& member = control.members->Lookup(name);
  if (!member.known) {
    for (host::CallArgument& arg : given) VariantClear(&arg.value);
    return false;
  }
  host::CallResult result;
  host::CallMember(*control.members, name, member, flags, std::move(given), &result);
  // The result is converted even when the call failed; an empty result becomes null.
  if (value) *value = JsonOf(result.value);
  // The control's error words are logged, not returned. Callers reply with kTextControlFailed.
  if (!result.ok) AgentLog("%s", result.error.c_str());
  return result.ok;
}

// Calls a method with no arguments for its out value. A failed call, or an answer of an
// unsupported type, gives null.
json PageSession::ReadOut(Control& control, const char* name) {
  json value;
  Invoke(control, name, DISPATCH_METHOD, {}, &value);
  return value;
}

// Returns empty outside download mode and whenever the property cannot be read as text. Callers
// take empty as "no folder".
std::string PageSession::SaveFolderPath(Control& control) {
  if (mode_ != kModeDownload) return {};
  json value;
  if (!Invoke(control, "strSavePath", DISPATCH_PROPERTYGET, {}, &value) || !value.is_string()) return {};
  return value.get<std::string>();
}

// Gives the origin's folders from the policy first, then the folders chosen in this session
// through SelectFolder, skipping duplicates.
std::vector<std::string> PageSession::AllowedFolders() const {
  std::vector<std::string> folders = setup_.policy->SaveFolders(setup_.origin);
  for (const std::string& folder : pickedFolders_)
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  return folders;
}

// Handles both "call" and "put". Only the listed members can be reached: methods for calls, three
// properties for puts. Requests that could touch local files or addresses are checked first, and
// may be refused with an ERROUT before any argument is converted.
void PageSession::CallMember(Control& control, const json& message, bool put) {
  const int64_t seq = WholeNumber(message.value("seq", json()), 0, int64_t{1} << 53).value_or(0);
  const json nameValue = message.value("name", json());
  if (!nameValue.is_string()) {
    Reply(seq, false, nullptr, "a call names a member");
    return;
  }
  const std::string name = nameValue.get<std::string>();
  static const std::set<std::string> kMethods = {
      "Run", "Cancel", "SetFile", "AddFile", "DelFile", "DelAllFile", "GetTotalFileSize",
      "GetTotalFileCount", "SelectFolder", "IsAlive", "SetParam", "SetUploadUrl", "SetTraffic",
      "SetRetry", "SetLimit", "Toggle", "SetLogout", "SetErrout"};
  static const std::set<std::string> kProperties = {"strSavePath", "bRecover", "bOpen"};
  // A put of a method name, or a call of a property name, is refused as no such member.
  if (!(put ? kProperties : kMethods).count(name)) {
    Reply(seq, false, nullptr, "the control has no member " + name);
    return;
  }
  std::vector<json> given;
  if (put) {
    // A put carries exactly one value; a missing "value" becomes null.
    given.push_back(message.value("value", json()));
  } else {
    const json args = message.value("args", json::array());
    if (!args.is_array() || args.size() > kMaxArgs) {
      Reply(seq, false, nullptr, "malformed arguments");
      return;
    }
    for (const json& arg : args) given.push_back(arg);
  }
  // Gives an argument as text for the checks. Strings stay as they are, numbers and booleans
  // become their JSON text (12 gives "12", true gives "true"), and anything else, or a missing
  // argument, gives an empty text.
  auto text = [&](size_t index) -> std::string {
    if (index >= given.size()) return {};
    if (given[index].is_string()) return given[index].get<std::string>();
    if (given[index].is_number() || given[index].is_boolean()) return given[index].dump();
    return {};
  };

  // The page's requests that could reach a local file or folder are judged first.
  if (name == "SetFile") {
    // Whether SetFile lists a local file is the control's to say: it counts its list only then.
    const bool listsFiles = !ReadOut(control, "GetTotalFileCount").is_null();
    if (listsFiles && !setup_.policy->TrustsPaths(setup_.origin)) {
      Refuse(&control, seq, kTextNoLocalPaths);
      return;
    }
    // When SetFile takes an address, that address must be http or https if the protocol is HTTP or
    // the text looks like "scheme:". So "file:x" and "c:\x" are refused, while a plain name under
    // another protocol passes.
    if (!listsFiles && (protocol_ == kProtocolHttp || HasScheme(text(0))) && !IsWebAddress(text(0))) {
      Refuse(&control, seq, kTextAddressNotAllowed + text(0));
      return;
    }
  } else if (name == "SetUploadUrl") {
    if (!IsWebAddress(text(0))) {
      Refuse(&control, seq, kTextAddressNotAllowed + text(0));
      return;
    }
  } else if (name == "strSavePath" && mode_ != kModeDownload) {
    // Outside download mode the control refuses the folder by its mode, as its reading does;
    // the page's text is never handed to it.
    const bool ok = Invoke(control, "strSavePath", DISPATCH_PROPERTYGET, {}, nullptr);
    Reply(seq, ok, nullptr, ok ? std::string() : kTextControlFailed);
    return;
  } else if (name == "strSavePath") {
    // Only a folder that SelectSaveFolder picks from the allowed ones can be passed on; the page's
    // own text never is.
    const auto folder = SelectSaveFolder(AllowedFolders(), text(0));
    // The control expands its place-holders in what it is given; a folder that holds one is not
    // the folder it names.
    if (!folder || folder->find('{') != std::string::npos) {
      Refuse(&control, seq, kTextFolderNotAllowed + text(0));
      return;
    }
    given = {json(*folder)};
  } else if (name == "Run") {
    // A download runs only into the folder currently set on the control, and only if that folder
    // is an allowed one. The path is read back from the control, not taken from the page.
    if (mode_ == kModeDownload) {
      const std::string folder = SaveFolderPath(control);
      const auto allowed = AllowedFolders();
      if (folder.empty() || std::find(allowed.begin(), allowed.end(), folder) == allowed.end()) {
        Refuse(&control, seq, kTextNoSaveFolder);
        return;
      }
    }
    // An upload Run is deferred through StartRun until its dropped files have arrived;
    // FinishWaitingRun answers it later.
    if (IsUploadMode(mode_)) {
      StartRun(control, seq);
      return;
    }
  }

  std::vector<VARIANT> args;
  for (const json& value : given) {
    auto v = VariantOf(value);
    // An array or object ends the request. The variants already made are cleared, since Invoke
    // never received them.
    if (!v) {
      for (VARIANT& made : args) VariantClear(&made);
      Reply(seq, false, nullptr, "an argument must be a number, a text, a boolean or null");
      return;
    }
    args.push_back(*v);
  }
  // Only these three return a value to the page; every other method, and every put, answers null.
  const bool outArgument = name == "GetTotalFileSize" || name == "GetTotalFileCount" || name == "IsAlive";
  // The folder before SelectFolder is kept, to tell whether the person picked a new one.
  const std::string before = name == "SelectFolder" ? SaveFolderPath(control) : std::string();
  json value;
  const bool ok = Invoke(control, name, put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD, std::move(args), &value);
  if (name == "SelectFolder") {
    // The folder the person chose becomes one the page may save into, under its name only.
    const std::string after = SaveFolderPath(control);
    // Only a changed, non-empty folder is remembered, both for this session and through the policy
    // for the origin. An error from the policy is ignored; the folder stays allowed here anyway.
    if (!after.empty() && after != before) {
      pickedFolders_.push_back(after);
      std::string error;
      setup_.policy->RememberSaveFolder(setup_.origin, after, &error);
    }
    // The page learns only the folder's name, or "" when there is none.
    value = after.empty() ? json("") : json(FolderName(after));
  } else if (!outArgument) {
    value = nullptr;
  }
  // A started download is watched: states are re-sent every kAliveMs until no control reports
  // alive as "1", and then SendAllStates stops the timer.
  if (name == "Run" && mode_ == kModeDownload && !pollingAlive_) {
    pollingAlive_ = true;
    plat::SetTimer(window_, kAliveTimer, kAliveMs);
  }
  Reply(seq, ok, value, ok ? std::string() : kTextControlFailed);
}

// Reads the list's third column (index 2) as each listed file's path. Returns an empty vector when
// the control has no list window.
std::vector<std::string> PageSession::ListedPaths(Control& control) const {
  std::vector<std::string> paths;
  const plat::Hwnd list = ListWindow(control);
  for (int row = 0; list && row < plat::ListRowCount(list); ++row) paths.push_back(plat::ListGetText(list, row, 2));
  return paths;
}

// Records the run and checks it at once. If files are still arriving, the stall timer keeps
// checking, and Drain holds back other messages until the run finishes.
bool PageSession::StartRun(Control& control, int64_t seq) {
  WaitingRun waiting;
  waiting.obj = control.obj;
  waiting.seq = seq;
  waiting.lastProgress = plat::TickCount();
  waitingRun_ = waiting;
  CheckWaitingRun();
  if (waitingRun_) plat::SetTimer(window_, kStallTimer, kStallCheckMs);
  return true;
}

// A job of the upload modes starts once every dropped file it lists has arrived whole; a file
// that could not be kept, or that stopped arriving, is refused as a file the page could not give.
void PageSession::CheckWaitingRun() {
  if (!waitingRun_ || closing_) return;
  auto found = controls_.find(waitingRun_->obj);
  if (found == controls_.end()) {
    waitingRun_.reset();
    return;
  }
  Control& control = *found->second;
  std::string missing;
  bool failed = false;
  bool progress = false;
  bool waiting = false;
  // Only listed files that the spool knows by path are waited for; every other row counts as
  // ready.
  for (const std::string& path : ListedPaths(control)) {
    const auto token = setup_.spool->TokenOf(path);
    if (!token) continue;
    // One failed drop refuses the whole run, naming that file.
    if (failedDrops_.count(*token)) {
      failed = true;
      missing = FolderName(path);
      break;
    }
    if (setup_.spool->IsComplete(*token)) continue;
    waiting = true;
    missing = FolderName(path);
    const uint64_t now = setup_.spool->Received(*token);
    // seen holds each token's byte count from the previous check, and any change restarts the
    // stall clock. A file at 1000 bytes and then 1500 is progress; 1500 twice is not. A token seen
    // for the first time starts at 0, so any received bytes count.
    if (waitingRun_->seen[*token] != now) progress = true;
    waitingRun_->seen[*token] = now;
  }
  if (progress) waitingRun_->lastProgress = plat::TickCount();
  if (failed) {
    FinishWaitingRun(true, kTextDropMissing + missing);
  } else if (!waiting) {
    FinishWaitingRun(false, {});
  } else if (plat::TickCount() - waitingRun_->lastProgress > kDropStallMs) {
    FinishWaitingRun(true, kTextDropMissing + missing);
  }
}

// The run is copied and cleared before any call out, so a nested CheckWaitingRun from a timer or a
// drop message finds nothing to finish. Raising depth_ keeps Drain from running inside the modal
// Run.
void PageSession::FinishWaitingRun(bool refuse, const std::string& why) {
  WaitingRun run = *waitingRun_;
  waitingRun_.reset();
  plat::KillTimer(window_, kStallTimer);
  auto found = controls_.find(run.obj);
  if (found == controls_.end()) return;
  Control& control = *found->second;
  ++depth_;
  if (refuse) {
    Refuse(&control, run.seq, why);
  } else {
    // Returns when the progress dialog has closed; meanwhile the page's messages wait.
    const bool ok = Invoke(control, "Run", DISPATCH_METHOD, {}, nullptr);
    Reply(run.seq, ok, nullptr, ok ? std::string() : kTextControlFailed);
  }
  SendAllStates();
  --depth_;
  // A close that arrived during the modal Run is completed here instead of draining.
  if (closing_ && depth_ == 0) {
    TearDown();
    return;
  }
  // The messages held back while the run waited are handled now.
  Drain();
}

// Sets the selection to exactly the rows given. Indexes that are out of range or not whole are
// ignored, every other row is unselected, and an empty array clears the selection. No reply is
// sent.
void PageSession::Select(Control& control, const json& message) {
  const plat::Hwnd list = ListWindow(control);
  const json rows = message.value("rows", json::array());
  if (!list || !rows.is_array()) return;
  const int count = plat::ListRowCount(list);
  std::set<int> wanted;
  for (const json& row : rows)
    if (auto n = WholeNumber(row, 0, count - 1)) wanted.insert(static_cast<int>(*n));
  for (int row = 0; row < count; ++row) plat::ListSetSelected(list, row, wanted.count(row) > 0);
}

// Only the "Delete" key is passed on; any other key is ignored without a reply.
void PageSession::PressKey(Control& control, const json& message) {
  const plat::Hwnd list = ListWindow(control);
  if (!list || message.value("key", json()) != json("Delete")) return;
  // As a person's key press: it reaches the list through the loop and the control's key handling.
  plat::SetFocus(list);
  plat::PressKey(list, plat::kVkDelete);
}

// Delivers the page's files to the control as a shell drop of spool files. The reply gives, for
// each file, its spool token if the control listed it, or null if it did not.
void PageSession::Drop(Control& control, const json& message) {
  const int64_t seq = WholeNumber(message.value("seq", json()), 0, int64_t{1} << 53).value_or(0);
  const json files = message.value("files", json());
  if (!files.is_array() || files.empty() || files.size() > kMaxDroppedFiles) {
    Reply(seq, false, nullptr, "malformed drop");
    return;
  }
  std::vector<DropSpool::Request> requests;
  for (const json& file : files) {
    // size must be a whole number from 0 to kMaxFileSize, and name must be a string. One bad entry
    // refuses the whole drop.
    const auto size = file.is_object() ? WholeNumber(file.value("size", json()), 0, static_cast<int64_t>(kMaxFileSize))
                                       : std::nullopt;
    const json name = file.is_object() ? file.value("name", json()) : json();
    if (!size || !name.is_string()) {
      Reply(seq, false, nullptr, "malformed drop");
      return;
    }
    requests.push_back({name.get<std::string>(), static_cast<uint64_t>(*size)});
  }
  const plat::Hwnd target = ControlWindow(control);
  if (!target || !plat::shell::RegisteredDropTarget(target)) {
    Reply(seq, true, json(std::vector<json>(files.size(), nullptr)));  // as a drop on no list: nothing joins
    return;
  }
  std::vector<DropSpool::File> spooled;
  std::string error;
  if (!setup_.spool->Prepare(requests, &spooled, &error)) {
    Refuse(&control, seq, kTextDropNotKept + error);
    return;
  }
  std::vector<std::string> paths;
  for (const auto& file : spooled) {
    paths.push_back(file.path);
    // preparing_ stops StopStreamsNotListed, if it runs during the drop, from stopping these files
    // before the control has listed them.
    preparing_.insert(file.token);
  }
  uint32_t effect = 0;
  // The effect is not consulted. Whether a file was accepted is judged by whether its path now
  // appears in the list.
  plat::shell::DropFiles(target, plat::shell::DropData(paths), &effect);
  preparing_.clear();
  const std::vector<std::string> listed = ListedPaths(control);
  json accepted = json::array();
  for (const auto& file : spooled) {
    if (std::find(listed.begin(), listed.end(), file.path) != listed.end()) {
      accepted.push_back(file.token);
    } else {
      // The spool forgets at once any file the control did not list.
      setup_.spool->Forget(file.token);
      accepted.push_back(nullptr);
    }
  }
  Reply(seq, true, accepted);
}

// Passes a control's event to the page. The name comes from the class's default source interface,
// or "#" plus the dispid when it is unknown. Text arguments are scrubbed of local paths.
void PageSession::OnEvent(int obj, DISPID id, const std::vector<const VARIANT*>& args) {
  auto found = controls_.find(obj);
  if (found == controls_.end() || tornDown_) return;
  Control& control = *found->second;
  std::string name = "#" + std::to_string(id);
  if (control.classDesc) {
    if (const TypeDesc* source = control.classDesc->DefaultSource())
      if (const MemberDesc* member = source->Find(id, MemberKind::Method)) name = member->name;
  }
  // The page's handlers read the control's members: they answer from the state, so it goes first.
  if (!readingState_) SendAllStates();
  json values = json::array();
  for (const VARIANT* arg : args) {
    json value = arg ? JsonOf(*arg) : json();
    if (value.is_string()) value = Scrub(value.get<std::string>());
    values.push_back(std::move(value));
  }
  WriteEventLine(name, values);
  Send(json{{"op", "event"}, {"obj", obj}, {"name", name}, {"args", std::move(values)}});
}

// Builds the state the page mirrors: the count, the size, the alive flag, the save folder's name
// in download mode (null otherwise), and each row's first two columns with its selection. The path
// column never leaves the agent.
json PageSession::StateOf(Control& control) {
  readingState_ = true;
  json state{{"op", "state"}, {"obj", control.obj}};
  state["count"] = ReadOut(control, "GetTotalFileCount");
  state["size"] = ReadOut(control, "GetTotalFileSize");
  state["alive"] = ReadOut(control, "IsAlive");
  state["savePath"] = mode_ == kModeDownload ? json(FolderName(SaveFolderPath(control))) : json();
  if (state["savePath"] == json("")) state["savePath"] = "";
  json rows = json::array();
  const plat::Hwnd list = ListWindow(control);
  for (int row = 0; list && row < plat::ListRowCount(list); ++row) {
    const plat::ListRow data = plat::ListGetRow(list, row);
    rows.push_back(json::array({data.texts.size() > 0 ? data.texts[0] : "", data.texts.size() > 1 ? data.texts[1] : "",
                                data.selected}));
  }
  state["rows"] = std::move(rows);
  readingState_ = false;
  return state;
}

void PageSession::SendState(Control& control) {
  json state = StateOf(control);
  if (state == control.lastState) return;
  control.lastState = state;
  Send(state);
}

void PageSession::SendAllStates() {
  if (tornDown_) return;
  bool alive = false;
  for (auto& [obj, control] : controls_) {
    SendState(*control);
    // alive is compared with the text "1"; JsonOf gives text only for a VT_BSTR answer.
    alive = alive || control->lastState.value("alive", json()) == json("1");
  }
  if (pollingAlive_ && !alive) {
    pollingAlive_ = false;
    plat::KillTimer(window_, kAliveTimer);
  }
  // This runs after the states, so files whose rows the last request removed stop streaming.
  StopStreamsNotListed();
}

// A dropped file whose row is gone needs no more bytes: the page is told to stop sending it.
void PageSession::StopStreamsNotListed() {
  std::vector<std::string> listed;
  for (auto& [obj, control] : controls_) {
    auto paths = ListedPaths(*control);
    listed.insert(listed.end(), paths.begin(), paths.end());
  }
  // For each token still arriving: it is kept while it is being prepared for a drop or while some
  // control lists its path. Otherwise it is forgotten and the page is told to stop sending it.
  for (uint32_t token : setup_.spool->Incomplete()) {
    if (preparing_.count(token)) continue;
    const auto path = setup_.spool->PathOf(token);
    if (path && std::find(listed.begin(), listed.end(), *path) != listed.end()) continue;
    setup_.spool->Forget(token);
    Send(json{{"op", "stop"}, {"token", token}});
  }
}

// Returns 0 when the control has no IOleWindow or no window yet. Callers then skip the list work.
plat::Hwnd PageSession::ControlWindow(Control& control) const {
  auto window = control.unknown.As<IOleWindow>();
  plat::Hwnd hwnd = 0;
  if (window && SUCCEEDED(window->GetWindow(&hwnd))) return hwnd;
  return 0;
}

plat::Hwnd PageSession::ListWindow(Control& control) const {
  return host::UserActions::ListWindow(ControlWindow(control));
}

// Answers a request; seq 0 is sent as given. The value goes only with success, the error only with
// failure.
void PageSession::Reply(int64_t seq, bool ok, json value, const std::string& error) {
  json reply{{"op", "return"}, {"seq", seq}, {"ok", ok}};
  if (ok) reply["value"] = std::move(value);
  else reply["error"] = error;
  Send(reply);
}

// With a control, the refusal also goes out as an ERROUT event with code 0 and the same text, and
// is written to the events file, so the page's ERROUT handling sees it as it would the control's
// own.
void PageSession::Refuse(Control* control, int64_t seq, const std::string& why) {
  if (control) {
    const json args = json::array({0, why});
    WriteEventLine("ERROUT", args);
    Send(json{{"op", "event"}, {"obj", control->obj}, {"name", "ERROUT"}, {"args", args}});
  }
  Reply(seq, false, nullptr, why);
}

// Invalid UTF-8 is replaced rather than thrown on, so text from the control with bad bytes still
// goes out.
void PageSession::Send(const json& message) {
  setup_.socket->SendText(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Local paths never reach the page: a listed file's path becomes its name, a save folder its
// name, the spool folder nothing and the home folder "~".
std::string PageSession::Scrub(std::string text) const {
  std::vector<std::pair<std::string, std::string>> replacements;
  for (const auto& [obj, control] : controls_)
    for (const std::string& path : ListedPaths(*control)) replacements.emplace_back(path, FolderName(path));
  for (const std::string& folder : AllowedFolders()) replacements.emplace_back(folder, FolderName(folder));
  // The spool folder with its trailing slash is removed, leaving a dropped file's own name.
  replacements.emplace_back(setup_.spool->Folder() + "/", "");
  // HOME is used only when it is longer than one character, so a home of "/" does not replace
  // every slash.
  if (const char* home = std::getenv("HOME"); home && std::string_view(home).size() > 1)
    replacements.emplace_back(home, "~");
  // Longest first, so a file's path goes before its folder's.
  std::sort(replacements.begin(), replacements.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [from, to] : replacements) ReplaceAll(text, from, to);
  return text;
}

// The line palum-host writes for the same event: {"event":"LOGOUT","args":[70031,"a.txt"]}.
void PageSession::WriteEventLine(const std::string& name, const json& args) {
  // Without a configured events file, no line is written.
  if (setup_.eventsFile.empty()) return;
  nlohmann::ordered_json entry;
  entry["event"] = name;
  entry["args"] = args;
  const std::string line = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // The file is opened for each line with O_APPEND, and created with mode 0600 if absent. A
  // failure to open drops the line.
  const int fd = ::open(setup_.eventsFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, appended: the lines of several pages never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// Stops what the page started, only once. The waiting run is dropped without a reply, an active
// modal dialog is sent Escape, and every control whose last state said alive is cancelled.
// Tear-down waits until no drain or run is on the stack.
void PageSession::BeginClosing() {
  if (closing_) return;
  closing_ = true;
  waitingRun_.reset();
  plat::KillTimer(window_, kStallTimer);
  // A job the page started goes with the page: an upload's dialog is stopped as a person stops
  // it, a download is cancelled.
  const plat::Hwnd active = plat::GetActiveWindow();
  if (active && plat::IsModalRunning(active)) plat::PressKey(active, plat::kVkEscape);
  for (auto& [obj, control] : controls_)
    if (control->lastState.value("alive", json()) == json("1")) Invoke(*control, "Cancel", DISPATCH_METHOD, {}, nullptr);
  if (depth_ == 0) TearDown();
}

// Runs once. The timers stop and the event connections are cut before the controls are closed, so
// no event reaches a session that is going away. Then the controls and the site are released and
// the UI thread's message loop is asked to quit.
void PageSession::TearDown() {
  if (tornDown_) return;
  tornDown_ = true;
  if (window_) {
    plat::KillTimer(window_, kAliveTimer);
    plat::KillTimer(window_, kStallTimer);
  }
  for (auto& [obj, control] : controls_) {
    if (control->point) control->point->Unadvise(control->cookie);
    if (control->sink) control->sink->Disconnect();
  }
  for (auto& [obj, control] : controls_) {
    if (auto ole = control->unknown.As<IOleObject>()) {
      ole->Close();
      // Clearing the client site after Close drops the control's reference to the shared site
      // before site_ itself is released.
      ole->SetClientSite(nullptr);
    }
  }
  controls_.clear();
  site_.Reset();
  plat::PostQuitMessage(0);
}

}  // namespace palum::agent
