// PalumCtl: scripting members, creation properties, activation (with the upload list, its drop
// target and the Delete key) and the control window's handling of the worker's notifications.
// Leans on the object model and window layers, the transfer list and the engine.
#include "control/palum_ctl.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "engine/control_window.h"
#include "engine/notify.h"
#include "engine/notify_record.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "platform/files/files.h"
#include "platform/shell/shell.h"
#include "platform/text/korean_texts.h"
#include "support/string_utils.h"

namespace palum {

using namespace plat::com;

namespace {

constexpr size_t kFlagCap = 128;      // "True" flags read at most 127 characters
constexpr size_t kRecordCap = 1024;   // handlers keep at most 1023 characters of a record's text

// Text cut to cap - 1 bytes, never inside a character.
std::string Cut(std::string_view text, size_t cap) {
  std::string out(cap, '\0');
  out.resize(CopyCut(text, out.data(), cap));
  return out;
}

// A scripting text in the system code page, up to its first zero.
std::string NarrowWhole(const char16_t* text) {
  std::u16string_view wide = BstrView(text);
  return ToNarrow(wide.substr(0, wide.find(u'\0')));
}

// The same, cut to cap - 1 bytes.
std::string Narrow(const char16_t* text, size_t cap = kTextCap) { return Cut(NarrowWhole(text), cap); }

// Leading blanks, an optional sign, then digits up to the first other character; no digits
// read as 0. Values beyond 32 bits stop at the nearest bound.
int32_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// A page's size clamped to what a window can have: the list's geometry adds to it.
int32_t WindowExtent(int32_t size) { return std::clamp(size, 0, plat::kMaxWindowExtent); }

bool BeginsWithTrue(const char16_t* text) { return Narrow(text, kFlagCap).starts_with("True"); }

std::optional<int32_t> ModeFromText(std::string_view text) {
  if (text == "UPLOAD") return UPLOAD;
  if (text == "UPLOADEX") return UPLOADEX;
  if (text == "DOWNLOAD") return DOWNLOAD;
  return std::nullopt;
}

std::optional<int32_t> ProtocolFromText(std::string_view text) {
  if (text == "HTTP") return HTTP;
  if (text == "FTP") return FTP;
  if (text == "SOCKET") return SOCKET;
  return std::nullopt;
}

bool InDownloadMode() { return g_settings.mode.load() == DOWNLOAD; }
bool InUploadMode() { return IsUploadMode(g_settings.mode.load()); }

// The creation properties, in the order they are read.
constexpr const char16_t* kPropertyNames[] = {u"nWidth", u"nHeight", u"Mode", u"Protocol", u"UTF8"};

}  // namespace

PalumCtl::PalumCtl()
    : members_(PalumCtlInterfaceDesc()),
      events_(static_cast<IConnectionPointContainer*>(this), kIidPalumCtlEvents) {
  SetControlWindow(0);

  using K = MemberKind;
  members_.Bind(dispid::kRun, K::Method, [this](Call&) { return Run(); });
  members_.Bind(dispid::kCancel, K::Method, [this](Call&) { return Cancel(); });
  members_.Bind(dispid::kSetFile, K::Method,
                [this](Call& c) { return SetFile(c.Bstr(0), c.Bstr(1), c.I4(2)); });
  members_.Bind(dispid::kAddFile, K::Method, [this](Call&) { return AddFile(); });
  members_.Bind(dispid::kDelFile, K::Method, [this](Call&) { return DelFile(); });
  members_.Bind(dispid::kDelAllFile, K::Method, [this](Call&) { return DelAllFile(); });
  members_.Bind(dispid::kGetTotalFileSize, K::Method, [this](Call& c) {
    int32_t value = 0;
    bool writes = InUploadMode();
    HRESULT hr = GetTotalFileSize(&value);
    if (writes) c.SetI4(0, value);
    return hr;
  });
  members_.Bind(dispid::kGetTotalFileCount, K::Method, [this](Call& c) {
    int32_t value = 0;
    bool writes = InUploadMode();
    HRESULT hr = GetTotalFileCount(&value);
    if (writes) c.SetI4(0, value);
    return hr;
  });
  members_.Bind(dispid::kSelectFolder, K::Method, [this](Call&) { return SelectFolder(); });
  members_.Bind(dispid::kIsAlive, K::Method, [this](Call& c) {
    Bstr alive;
    HRESULT hr = IsAlive(alive.Put());
    if (SUCCEEDED(hr)) c.SetValue(0, VARIANT{.vt = VT_BSTR, .bstrVal = alive.Detach()});
    return hr;
  });
  members_.Bind(dispid::kSetParam, K::Method,
                [this](Call& c) { return SetParam(c.Bstr(0), c.Bstr(1)); });
  members_.Bind(dispid::kSetUploadUrl, K::Method, [this](Call& c) { return SetUploadUrl(c.Bstr(0)); });
  members_.Bind(dispid::kSetTraffic, K::Method,
                [this](Call& c) { return SetTraffic(c.I4(0), c.I4(1)); });
  members_.Bind(dispid::kSetLimit, K::Method, [this](Call& c) { return SetLimit(c.I4(0), c.I4(1)); });
  members_.Bind(dispid::kToggle, K::Method, [this](Call&) { return Toggle(); });
  members_.Bind(dispid::kSetLogout, K::Method,
                [this](Call& c) { return SetLogout(c.I4(0), c.Bstr(1)); });
  members_.Bind(dispid::kSetErrout, K::Method,
                [this](Call& c) { return SetErrout(c.I4(0), c.Bstr(1)); });
  members_.Bind(dispid::kStrSavePath, K::PropertyPut,
                [this](Call& c) { return put_strSavePath(c.Bstr(0)); });
  members_.Bind(dispid::kStrSavePath, K::PropertyGet, [this](Call& c) {
    Bstr path;
    HRESULT hr = get_strSavePath(path.Put());
    if (SUCCEEDED(hr)) c.SetValue(0, VARIANT{.vt = VT_BSTR, .bstrVal = path.Detach()});
    return hr;
  });
  members_.Bind(dispid::kBRecover, K::PropertyPut, [this](Call& c) { return put_bRecover(c.Bstr(0)); });
  members_.Bind(dispid::kBOpen, K::PropertyPut, [this](Call& c) { return put_bOpen(c.Bstr(0)); });
}

PalumCtl::~PalumCtl() {
  params_.clear();
  engine_.Stop();
  ReleaseWindowTies();
  if (plat::IsWindow(window_)) plat::DestroyWindow(window_);
  events_.UnadviseAll();
}

ComPtr<PalumCtl> CreatePalumCtl() { return MakeObject<PalumCtl>(); }

// ---- IDispatch ----

HRESULT PalumCtl::GetTypeInfoCount(uint32_t* count) { return members_.GetTypeInfoCount(count); }

HRESULT PalumCtl::GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) {
  return members_.GetTypeInfo(index, lcid, info);
}

HRESULT PalumCtl::GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count,
                                LCID lcid, DISPID* ids) {
  return members_.GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT PalumCtl::Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) {
  // A sink may release the last reference to the control inside an event raised by a member.
  ComPtr<IPalumCtl> keepAlive(this);
  return members_.Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
}

// ---- IPalumCtl ----

HRESULT PalumCtl::Run() {
  if (std::string name; OsVersionName(name)) g_settings.osName.Set(name);
  RecordBrowserPosition();
  int32_t mode = g_settings.mode.load();
  if (IsUploadMode(mode)) {
    StartUpload();
  } else if (mode == DOWNLOAD) {
    // The control's own window takes the job's progress and end: it is the control window for
    // the page's first control, and another control's job must end at that control.
    engine_.AttachWindow(plat::IsWindow(window_) ? window_ : ControlWindow());
    engine_.Start();
  }
  return S_OK;
}

HRESULT PalumCtl::Cancel() {
  engine_.Stop();
  return S_OK;
}

HRESULT PalumCtl::SetFile(BSTR bsPath, BSTR bsName, int32_t lSize) {
  if (InUploadMode()) {
    // Handed over whole: a local path cut short would name another file, or none; the list
    // refuses a path longer than it keeps.
    list_.AddLocalFile(NarrowWhole(bsPath).c_str());
    return S_OK;
  }
  engine_.Job().push_back(FileEntry{Narrow(bsPath), Narrow(bsName), static_cast<uint32_t>(lSize)});
  return S_OK;
}

HRESULT PalumCtl::AddFile() {
  if (!InUploadMode()) {
    NotifyError(kErrNotUploadMode);
    return E_FAIL;
  }
  list_.AddFromDialog(window_);
  return S_OK;
}

HRESULT PalumCtl::DelFile() {
  if (!InUploadMode()) {
    NotifyError(kErrNotUploadMode);
    return E_FAIL;
  }
  list_.DeleteSelected();
  return S_OK;
}

HRESULT PalumCtl::DelAllFile() {
  if (!InUploadMode()) {
    NotifyError(kErrNotUploadMode);
    return E_FAIL;
  }
  list_.DeleteAll();
  return S_OK;
}

HRESULT PalumCtl::GetTotalFileSize(int32_t* lSize) {
  if (!lSize) return E_POINTER;
  if (InUploadMode()) *lSize = list_.TotalFileSize();
  return S_OK;
}

HRESULT PalumCtl::GetTotalFileCount(int32_t* lCount) {
  if (!lCount) return E_POINTER;
  if (InUploadMode()) *lCount = list_.TotalFileCount();
  return S_OK;
}

HRESULT PalumCtl::SelectFolder() {
  if (!InDownloadMode()) {
    NotifyError(kErrNotDownloadMode);
    return E_FAIL;
  }
  std::optional<std::string> chosen = plat::shell::BrowseForFolder(
      window_, plat::text::KoreanUtf8(plat::text::KoreanText::ChooseDownloadFolder));
  if (chosen) g_settings.savePath.Set(plat::files::FromSystemPath(*chosen));
  RaiseRefresh();
  return S_OK;
}

HRESULT PalumCtl::IsAlive(BSTR* bsAlive) {
  if (!bsAlive) return E_POINTER;
  *bsAlive = BstrAlloc(engine_.HoldsThread() ? u"1" : u"0");
  return *bsAlive ? S_OK : E_OUTOFMEMORY;
}

HRESULT PalumCtl::SetParam(BSTR bsName, BSTR bsValue) {
  params_.push_back(FormParam{Narrow(bsName), Narrow(bsValue)});
  return S_OK;
}

HRESULT PalumCtl::SetUploadUrl(BSTR bsVal) {
  g_settings.uploadUrl.Set(Narrow(bsVal));
  return S_OK;
}

HRESULT PalumCtl::SetTraffic(int32_t lupload, int32_t ldownload) {
  g_settings.upCeiling.store(static_cast<uint32_t>(lupload));
  g_settings.downCeiling.store(static_cast<uint32_t>(ldownload));
  return S_OK;
}

HRESULT PalumCtl::SetLimit(int32_t lCount, int32_t lSize) {
  g_settings.countLimit.store(static_cast<uint32_t>(lCount));
  g_settings.sizeLimit.store(static_cast<uint32_t>(lSize));
  return S_OK;
}

HRESULT PalumCtl::Toggle() {
  if (g_settings.osName.Get() == "Windows XP") {
    plat::shell::ShowDesktop();
    return S_OK;
  }
  for (plat::Hwnd window : plat::GetAllWindows()) {
    if (plat::GetParent(window) != 0 || !plat::IsWindowVisible(window)) continue;
    if (plat::GetStyle(window) & plat::kWsPopup) continue;
    plat::PostMessage(window, plat::kWmSysCommand, plat::kScMinimize, 0);
  }
  return S_OK;
}

HRESULT PalumCtl::SendToNotifyWindow(uint32_t message, int32_t num, BSTR msg) {
  // Before any job there is no notification window, and nothing happens.
  SendNotifyRecord(g_settings.notifyWindow.load(), message, num, Narrow(msg));
  return S_OK;
}

HRESULT PalumCtl::SetLogout(int32_t num, BSTR msg) { return SendToNotifyWindow(MSG_LOG, num, msg); }

HRESULT PalumCtl::SetErrout(int32_t num, BSTR msg) { return SendToNotifyWindow(MSG_ERROR, num, msg); }

HRESULT PalumCtl::put_strSavePath(BSTR bsPath) {
  if (!InDownloadMode()) {
    NotifyError(kErrNotDownloadMode);
    return E_FAIL;
  }
  std::string path = Narrow(bsPath);
  ReplaceAll(path, "{MYDOCUMENTS}",
             plat::files::SpecialFolderPath(plat::files::SpecialFolder::Documents));
  ReplaceAll(path, "{PROGRAMFILES}",
             plat::files::SpecialFolderPath(plat::files::SpecialFolder::ProgramFiles));
  // The expanded path may outgrow the folder's room; it is cut, never split in a character.
  g_settings.savePath.Set(path);
  RaiseRefresh();
  return S_OK;
}

HRESULT PalumCtl::get_strSavePath(BSTR* bsPath) {
  if (!bsPath) return E_POINTER;
  if (!InDownloadMode()) {
    NotifyError(kErrNotDownloadMode);
    return E_FAIL;
  }
  *bsPath = BstrAlloc(ToWide(g_settings.savePath.Get()));
  return *bsPath ? S_OK : E_OUTOFMEMORY;
}

HRESULT PalumCtl::put_bRecover(BSTR bsVal) {
  g_settings.recover.store(BeginsWithTrue(bsVal));
  return S_OK;
}

HRESULT PalumCtl::put_bOpen(BSTR bsVal) {
  g_settings.open.store(BeginsWithTrue(bsVal));
  return S_OK;
}

// ---- Upload ----

void PalumCtl::StartUpload() {
  int32_t count = list_.TotalFileCount();
  if (count < 0) {
    NotifyErrorText("%s", plat::text::Korean(plat::text::KoreanText::FileListFetchFailed));
    return;
  }
  if (count == 0) {
    NotifyError(kErrNoFiles);
    return;
  }
  // The rows are copied now: the worker never reads the list, and the page may change it while
  // the job runs.
  UploadJob job;
  job.files = list_.View().JobEntries();
  job.params = params_;
  lastUpload_ = job;
  RunProgressDialog(job);
}

// The modal progress dialog that runs an upload job opens here, owned by the active window, and
// Run returns once it has closed. Until the dialog exists an upload Run ends with the job built.
void PalumCtl::RunProgressDialog(const UploadJob&) {}

// ---- Connection points, safety, class information, persistence ----

HRESULT PalumCtl::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != kIidPalumCtlEvents) return CONNECT_E_NOCONNECTION;
  events_.AddRef();
  *point = &events_;
  return S_OK;
}

HRESULT PalumCtl::GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported, uint32_t* enabled) {
  return GetSafetyOptionsAlwaysSafe(Identity(), iid, supported, enabled);
}

HRESULT PalumCtl::SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) {
  return SetSafetyOptionsAlwaysSafe(Identity(), iid, mask, enabled);
}

HRESULT PalumCtl::GetClassInfo(ITypeInfo** info) { return ProvideClassInfo(PalumCtlClassDesc(), info); }

HRESULT PalumCtl::GetGUID(uint32_t kind, GUID* guid) {
  return ProvideDefaultSourceGuid(*PalumCtlClassDesc(), kind, guid);
}

HRESULT PalumCtl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kClsidPalumCtl;
  return S_OK;
}

HRESULT PalumCtl::InitNew() { return S_OK; }

HRESULT PalumCtl::Load(IPropertyBag* bag) {
  if (!bag) return E_POINTER;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < std::size(kPropertyNames); ++i) {
    ScopedVariant value;
    hr = bag->Read(kPropertyNames[i], value.Put());
    if (SUCCEEDED(hr) && value->vt == VT_BSTR) ApplyProperty(i, Narrow(value->bstrVal));
  }
  return hr;
}

HRESULT PalumCtl::Save(IPropertyBag*, bool, bool) { return E_NOTIMPL; }

void PalumCtl::ApplyProperty(size_t index, const std::string& value) {
  switch (index) {
    case 0:
      width_ = WindowExtent(ParseDecimal(value));
      break;
    case 1:
      height_ = WindowExtent(ParseDecimal(value));
      break;
    case 2: {
      g_settings.utf8.store(false);
      g_settings.open.store(false);
      g_settings.recover.store(true);
      if (auto mode = ModeFromText(value)) {
        g_settings.mode.store(*mode);
      } else {
        NotifyError(kErrMode);
      }
      break;
    }
    case 3:
      if (auto protocol = ProtocolFromText(value)) {
        g_settings.protocol.store(*protocol);
      } else {
        NotifyError(kErrProtocol);
      }
      break;
    case 4:
      g_settings.utf8.store(ParseDecimal(value) == 1);
      break;
  }
}

// ---- Activation ----

HRESULT PalumCtl::SetClientSite(IOleClientSite* site) {
  site_ = ComPtr<IOleClientSite>(site);
  return S_OK;
}

HRESULT PalumCtl::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  return site_.CopyTo(site);
}

HRESULT PalumCtl::DoVerb(int32_t verb, IOleClientSite* site, plat::Hwnd parent,
                         const plat::Rect& rect) {
  if (verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  if (site && !site_) site_ = ComPtr<IOleClientSite>(site);
  return CreateControlWindow(parent, rect);
}

HRESULT PalumCtl::Close() {
  ReleaseWindowTies();
  if (plat::IsWindow(window_)) plat::DestroyWindow(window_);
  window_ = 0;
  return S_OK;
}

HRESULT PalumCtl::GetWindow(plat::Hwnd* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return plat::IsWindow(window_) ? S_OK : E_FAIL;
}

HRESULT PalumCtl::CreateControlWindow(plat::Hwnd parent, const plat::Rect& rect) {
  if (plat::IsWindow(window_)) return S_OK;
  ReleaseWindowTies();  // of a window that went without Close
  uint32_t style = plat::kWsVisible | (parent ? plat::kWsChild : 0);
  window_ = plat::CreateWindow(this, parent, "PalumCtl", "", 0, style, rect);
  if (!window_) return E_FAIL;
  if (ControlWindow() == 0) {
    SetControlWindow(window_);
    if (InUploadMode()) {
      plat::Rect hostClientRect = plat::GetClientRect(plat::IsWindow(parent) ? parent : window_);
      if (FileListView::Instance().Create(window_, hostClientRect, width_, height_))
        drop_ = std::make_unique<FileDropRegistration>(window_, static_cast<FileDropOwner*>(this));
    }
  }
  // While the control is active it sees the thread's key-downs before they are dispatched.
  keyTarget_ = std::make_shared<PalumCtl*>(this);
  keyHook_ = plat::AddKeyHook([target = keyTarget_](const plat::Msg& msg) {
    PalumCtl* ctl = *target;
    return ctl ? ctl->TranslateKey(msg) : false;
  });
  return S_OK;
}

bool PalumCtl::TranslateKey(const plat::Msg& msg) {
  // A sink may release the control while the Delete key's Refresh is raised.
  ComPtr<IPalumCtl> keepAlive(this);
  return list_.TranslateKey(msg, window_);
}

bool PalumCtl::AddDroppedFile(const char* path) {
  // A sink may release the control on a limit's ERROUT or Refresh in the middle of a drop; the
  // registration then goes with it and the drop ends.
  ComPtr<IPalumCtl> keepAlive(this);
  return list_.AddDroppedFile(path);
}

// The drop registration and the key hook go before the window: both call into this control.
void PalumCtl::ReleaseWindowTies() {
  drop_.reset();
  if (keyTarget_) {
    *keyTarget_ = nullptr;
    keyTarget_.reset();
    plat::RemoveKeyHook(keyHook_);
    keyHook_ = 0;
  }
}

void PalumCtl::RecordBrowserPosition() {
  // A host that shows no browser leaves the recorded position as it was.
  if (!site_) return;
  ComPtr<IUnknown> container;
  if (FAILED(site_->GetContainer(container.Put())) || !container) return;
  ComPtr<IServiceProvider> services = container.As<IServiceProvider>();
  if (!services) return;
  ComPtr<IWebBrowserApp> browser;
  if (FAILED(services->QueryService(kServiceWebBrowserApp, IWebBrowserApp::kIid, browser.PutVoid())) ||
      !browser)
    return;
  int32_t top = 0;
  int32_t left = 0;
  if (SUCCEEDED(browser->get_Top(&top))) g_settings.browserTop.store(top);
  if (SUCCEEDED(browser->get_Left(&left))) g_settings.browserLeft.store(left);
}

// ---- Events and the control window ----

void PalumCtl::RaiseEvent(DISPID id, EventArgs& args) { events_.Raise(id, args.Params()); }

void PalumCtl::RaiseRefresh() {
  EventArgs none;
  RaiseEvent(event::kRefresh, none);
}

plat::LResult PalumCtl::Handle(plat::Hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  // A sink may drop the last reference to the control while an event is raised: nothing here
  // touches the control after raising one.
  switch (message) {
    case MSG_LOG:
    case MSG_ERROR:
      if (lParam) OnRecord(message, *reinterpret_cast<const NotifyRecord*>(lParam));
      return 0;
    case MSG_DONE:
      engine_.StopOnDone(wParam, lParam);
      return 0;
    case MSG_PROGRESS:
      OnProgress();
      return 0;
    case MSG_SUCCESS:
      OnSuccess(wParam);
      return 0;
    default:
      return 0;
  }
}

void PalumCtl::OnRecord(uint32_t message, const NotifyRecord& record) {
  std::string text = Cut(record.text, kRecordCap);
  EventArgs args;
  args.Add(record.code).Add(ToWide(text));
  RaiseEvent(message == MSG_LOG ? event::kLogout : event::kErrout, args);
}

void PalumCtl::OnProgress() {
  const ProgressBlock& progress = engine_.ProgressOf(g_settings.protocol.load());
  EventArgs args;
  args.Add(ToWide(progress.Name()))
      .Add(static_cast<int32_t>(progress.fileSize.load()))
      .Add(static_cast<int32_t>(progress.fileDone.load()))
      .Add(static_cast<int32_t>(progress.runTotal.load()))
      .Add(static_cast<int32_t>(progress.runDone.load()))
      .Add(static_cast<int32_t>(progress.rate.load()));
  RaiseEvent(event::kProgress, args);
}

void PalumCtl::OnSuccess(plat::WParam wParam) {
  // The message owns the reply and frees it after this handler.
  const auto* reply = reinterpret_cast<const SuccessText*>(wParam);
  if (!reply) return;
  EventArgs args;
  args.Add(ToWide(reply->text));
  RaiseEvent(event::kSuccess, args);
}

}  // namespace palum
