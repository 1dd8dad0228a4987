// The control window: notifications become events on every sink, a download Run runs the worker
// until MSG_DONE is handled, Cancel and the notification members reach the right window.
#include <thread>

#include "control_fixture.h"
#include "engine/notify.h"
#include "engine/notify_record.h"
#include "engine/status_codes.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "platform/text/korean_texts.h"
#include "support/string_utils.h"
#include "tests/ui/list_fixture.h"

namespace palum::test {
namespace {

TEST_F(ControlTest, EverySinkGetsEveryEventOnceInConnectionOrder) {
  ctl = CreatePalumCtl();
  ConnectSinks(3, /*firstFails=*/true);
  ctl.As<IPersistPropertyBag>()->Load(MakeObject<MemoryPropertyBag>().Get());
  Activate();

  NotifyLog(kLogUploadBegins, "%s", "a.txt");
  NotifyErrorText("%s", plat::text::FromUtf8("실패").c_str());  // in the system code page
  ASSERT_TRUE(PostSuccess("reply"));
  PumpPending();

  EXPECT_EQ(order, "s0:1 s1:1 s2:1 s0:2 s1:2 s2:2 s0:4 s1:4 s2:4 ");
  for (size_t s = 0; s < 3; ++s) {
    const auto& events = Sink(s).events;
    ASSERT_EQ(events.size(), 3u);
    // Arguments arrive last first: the text, then the code.
    EXPECT_EQ(TextOf(events[0].argsLastFirst[0]), u"a.txt");
    EXPECT_EQ(events[0].argsLastFirst[1].vt, VT_I4);
    EXPECT_EQ(events[0].argsLastFirst[1].lVal, kLogUploadBegins);
    EXPECT_EQ(TextOf(events[1].argsLastFirst[0]), u"실패");
    EXPECT_EQ(events[1].argsLastFirst[1].lVal, 0);
    EXPECT_EQ(TextOf(events[2].argsLastFirst[0]), u"reply");
  }
}

TEST_F(ControlTest, AWorkersLogThatTimedOutStillReachesThePageIntact) {
  Load({});
  Activate();
  std::string text = plat::text::FromUtf8("긴 메시지 ") + std::string(700, 'x');
  std::thread worker([&] { NotifyLog(kLogDownloadEnded, "%s", text.c_str()); });
  worker.join();  // returns after its time-out: nobody pumped
  EXPECT_TRUE(Sink().events.empty());

  ASSERT_TRUE(PumpUntil([&] { return !Sink().events.empty(); }));
  EXPECT_EQ(Sink().events[0].id, event::kLogout);
  EXPECT_EQ(Sink().events[0].argsLastFirst[1].lVal, kLogDownloadEnded);
  EXPECT_EQ(TextOf(Sink().events[0].argsLastFirst[0]), ToWide(text));
}

// A page may drop the control from inside an event handler; the handler that raised the event
// must not touch the control after that.
class DroppingSink final : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    held.Reset();
    return S_OK;
  }
  ComPtr<PalumCtl> held;

 protected:
  void* FindExtraInterface(const IID& iid) override {
    return iid == kIidPalumCtlEvents ? static_cast<IDispatch*>(this) : nullptr;
  }
};

TEST_F(ControlTest, ASinkMayReleaseTheControlDuringAnEvent) {
  Load({{u"Mode", u"DOWNLOAD"}}, 0);
  Activate();
  auto sink = MakeObject<DroppingSink>();
  ComPtr<IConnectionPoint> point;
  ctl->FindConnectionPoint(kIidPalumCtlEvents, point.Put());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
  point.Reset();
  plat::Hwnd window = ControlWindow();
  sink->held = std::move(ctl);

  NotifyError(kErrNoFiles);  // raised inside the control window's handler
  EXPECT_FALSE(sink->held);
  EXPECT_FALSE(plat::IsWindow(window));

  // The same inside a scripting call: the put raises Refresh while the page holds no reference.
  Load({{u"Mode", u"DOWNLOAD"}}, 0);
  ctl->FindConnectionPoint(kIidPalumCtlEvents, point.Put());
  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
  point.Reset();
  PalumCtl* raw = ctl.Get();
  sink->held = std::move(ctl);
  std::vector<VARIANT> args{Text(u"/tmp")};
  EXPECT_EQ(InvokeHelper(raw, dispid::kStrSavePath, DISPATCH_PROPERTYPUT, args), S_OK);
  VariantClear(&args[0]);
  EXPECT_FALSE(sink->held);

  // The same in the middle of a drop: the first limit refusal's ERROUT lets the control go, and
  // the drop ends there.
  palum::testing::ScratchFolder files;
  Load({{u"Mode", u"UPLOAD"}}, 0);
  Activate();
  window = ControlWindow();
  g_settings.countLimit.store(1);
  ASSERT_EQ(CallByName(u"SetFile", {Text(ToWide(files.File("a", 1)).c_str()), Text(u""), Int(0)}), S_OK);
  ctl->FindConnectionPoint(kIidPalumCtlEvents, point.Put());
  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
  point.Reset();
  sink->held = std::move(ctl);
  uint32_t effect = 0;
  plat::shell::DropFiles(window, plat::shell::DropData({files.File("b", 1), files.File("c", 1)}), &effect);
  g_settings.countLimit.store(0);
  EXPECT_FALSE(sink->held);
  EXPECT_FALSE(plat::IsWindow(window));

  // And on the Refresh of the Delete key, taken by the control's key handling.
  Load({{u"Mode", u"DOWNLOAD"}}, 0);
  Activate();
  ctl->FindConnectionPoint(kIidPalumCtlEvents, point.Put());
  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
  point.Reset();
  window = ControlWindow();
  sink->held = std::move(ctl);
  plat::SetFocus(window);
  plat::PressKey(window, plat::kVkDelete);
  PumpPending();
  EXPECT_FALSE(sink->held);
}

// The reply buffer belongs to the message: a window that goes before handling it frees it too.
TEST_F(ControlTest, ASuccessReplyIsFreedWhenTheWindowGoesFirst) {
  Load({});
  Activate();
  ASSERT_TRUE(PostSuccess(std::string(300, 'r')));
  ctl->Close();
  PumpPending();
  EXPECT_TRUE(Sink().events.empty());
}

// Counts that fit a signed 32-bit number arrive as one; larger ones as exact doubles.
TEST_F(ControlTest, ProgressEventReadsTheDownloadEnginesBlock) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"FTP"}});
  Activate();
  ProgressBlock& block = ctl->Engine().Ftp().progress;
  block.SetName("big.iso");
  block.fileSize.store(0xFFFFFFF0u);
  block.fileDone.store(20);
  block.runTotal.store((1ull << 53) - 1);
  block.runDone.store(0x7FFFFFFF);
  block.rate.store(5);
  ctl->Engine().Http().progress.SetName("not this one");
  NotifyProgress();
  ASSERT_TRUE(PumpUntil([&] { return !Sink().events.empty(); }));

  const FiredEvent& e = Sink().events[0];
  EXPECT_EQ(e.id, event::kProgress);
  ASSERT_EQ(e.argsLastFirst.size(), 6u);
  EXPECT_EQ(e.argsLastFirst[0].lVal, 5);
  ASSERT_EQ(e.argsLastFirst[1].vt, VT_I4);
  EXPECT_EQ(e.argsLastFirst[1].lVal, 0x7FFFFFFF);
  ASSERT_EQ(e.argsLastFirst[2].vt, VT_R8);
  EXPECT_EQ(e.argsLastFirst[2].dblVal, 9007199254740991.0);
  ASSERT_EQ(e.argsLastFirst[3].vt, VT_I4);
  EXPECT_EQ(e.argsLastFirst[3].lVal, 20);
  ASSERT_EQ(e.argsLastFirst[4].vt, VT_R8);
  EXPECT_EQ(e.argsLastFirst[4].dblVal, 4294967280.0);
  EXPECT_EQ(TextOf(e.argsLastFirst[5]), u"big.iso");
}

TEST_F(ControlTest, DownloadRunHoldsTheWorkerUntilTheControlWindowHandlesDone) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"SOCKET"}});
  Activate();
  CallByName(u"SetFile", {Text(u"http://h/a"), Text(u"a"), Int(3)});
  EXPECT_EQ(CallForText(u"IsAlive"), u"0");
  EXPECT_EQ(CallByName(u"Run"), S_OK);
  EXPECT_FALSE(g_settings.osName.Get().empty());

  // The worker has finished and posted MSG_DONE, which nobody has handled yet.
  plat::Hwnd window = ControlWindow();
  plat::Msg msg;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!plat::PeekMessage(&msg, window, MSG_DONE, MSG_DONE, plat::kPmNoRemove) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(CallForText(u"IsAlive"), u"1");

  PumpPending();  // both MSG_DONE: the second finds no thread
  EXPECT_EQ(CallForText(u"IsAlive"), u"0");
  EXPECT_TRUE(Sink().events.empty());  // SOCKET transfers nothing and reports nothing
}

// Two download controls on a page: the second one's end goes to its own window (the control
// window belongs to the first) and releases its own worker.
TEST_F(ControlTest, ASecondDownloadControlIsReleasedByItsOwnEnd) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"SOCKET"}});
  Activate();
  plat::Hwnd first = ControlWindow();
  auto second = CreatePalumCtl();
  SetControlWindow(first);
  ASSERT_EQ(second->DoVerb(OLEIVERB_SHOW, nullptr, parent_, {}), S_OK);
  CallOn(second.Get(), u"SetFile", {Text(u"http://h/a"), Text(u"a"), Int(3)});
  EXPECT_EQ(CallOn(second.Get(), u"Run"), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return !second->Engine().HoldsThread(); }));
  second->Close();
}

TEST_F(ControlTest, DownloadRunWithoutProtocolReportsItsValue) {
  Load({{u"Mode", u"DOWNLOAD"}});
  Activate();
  CallByName(u"SetFile", {Text(u"http://h/a"), Text(u"a"), Int(3)});
  CallByName(u"Run");
  ASSERT_TRUE(PumpUntil([&] { return !ctl->Engine().HoldsThread(); }));
  ASSERT_EQ(Sink().events.size(), 1u);
  EXPECT_EQ(Sink().events[0].id, event::kErrout);
  EXPECT_EQ(Sink().events[0].argsLastFirst[1].lVal, kErrProtocol);
  EXPECT_EQ(TextOf(Sink().events[0].argsLastFirst[0]), u"0");
}

TEST_F(ControlTest, CancelWithoutAJobReturnsAtOnce) {
  Load({{u"Mode", u"DOWNLOAD"}});
  EXPECT_EQ(CallByName(u"Cancel"), S_OK);
  EXPECT_FALSE(ctl->Engine().HoldsThread());
}

TEST_F(ControlTest, SetLogoutReachesThePageOnlyOnceADownloadHasStarted) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"SOCKET"}});
  Activate();
  EXPECT_EQ(CallByName(u"SetLogout", {Int(kLogUploadComplete), Text(u"early")}), S_OK);
  EXPECT_EQ(CallByName(u"SetErrout", {Int(1), Text(u"early")}), S_OK);
  EXPECT_TRUE(Sink().events.empty());

  CallByName(u"Run");  // no files: the worker reports 90003 and ends
  ASSERT_TRUE(PumpUntil([&] { return !ctl->Engine().HoldsThread(); }));
  Sink().Clear();

  std::u16string message(300, u'm');
  EXPECT_EQ(CallByName(u"SetLogout", {Int(kLogUploadComplete), Text(u"late")}), S_OK);
  EXPECT_EQ(CallByName(u"SetErrout", {Int(12), Text(message.c_str())}), S_OK);
  ASSERT_EQ(Ids(), (std::vector<DISPID>{event::kLogout, event::kErrout}));
  EXPECT_EQ(TextOf(Sink().events[0].argsLastFirst[0]), u"late");
  EXPECT_EQ(Sink().events[0].argsLastFirst[1].lVal, kLogUploadComplete);
  EXPECT_EQ(TextOf(Sink().events[1].argsLastFirst[0]), message.substr(0, 259));
}

// Only the first control window of the process turns notifications into events.
TEST_F(ControlTest, ASecondControlWindowRecordsNothing) {
  Load({{u"Mode", u"DOWNLOAD"}});
  Activate();
  plat::Hwnd first = ControlWindow();
  ASSERT_NE(first, 0u);
  plat::Hwnd own = 0;
  auto second = CreatePalumCtl();
  EXPECT_EQ(ControlWindow(), 0u);  // a new control clears the record
  SetControlWindow(first);
  ASSERT_EQ(second->DoVerb(OLEIVERB_SHOW, nullptr, parent_, {}), S_OK);
  ASSERT_EQ(second->GetWindow(&own), S_OK);
  EXPECT_NE(own, first);
  EXPECT_EQ(ControlWindow(), first);
  second->Close();
}

class FakeBrowser final : public ComObject<IOleClientSite, IServiceProvider, IWebBrowserApp> {
 public:
  explicit FakeBrowser(bool hasBrowser) : hasBrowser_(hasBrowser) {}
  HRESULT GetContainer(IUnknown** container) override {
    AddRef();
    *container = Identity();
    return S_OK;
  }
  HRESULT QueryService(const GUID& service, const IID& iid, void** out) override {
    *out = nullptr;
    if (!hasBrowser_ || service != kServiceWebBrowserApp) return E_NOINTERFACE;
    return QueryInterface(iid, out);
  }
  HRESULT get_Top(int32_t* top) override {
    *top = 120;
    return S_OK;
  }
  HRESULT get_Left(int32_t* left) override {
    *left = -8;
    return S_OK;
  }

 private:
  bool hasBrowser_;
};

TEST_F(ControlTest, RunRecordsTheBrowserPositionWhenTheHostHasABrowser) {
  for (bool hasBrowser : {false, true}) {
    SCOPED_TRACE(hasBrowser);
    g_settings.browserTop.store(1);
    g_settings.browserLeft.store(2);
    Load({{u"Mode", u"UPLOAD"}});
    auto site = MakeObject<FakeBrowser>(hasBrowser);
    ctl->SetClientSite(site.Get());
    CallByName(u"Run");
    EXPECT_EQ(g_settings.browserTop.load(), hasBrowser ? 120 : 1);
    EXPECT_EQ(g_settings.browserLeft.load(), hasBrowser ? -8 : 2);
    ctl->SetClientSite(nullptr);
  }
}

TEST_F(ControlTest, ToggleMinimisesVisibleTopLevelWindowsThatAreNotPopups) {
  Load({});
  std::vector<plat::Hwnd> minimised;
  plat::FunctionHandler handler([&](plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam) {
    if (message == plat::kWmSysCommand && wParam == 0xF020) minimised.push_back(hwnd);
    return plat::LResult{0};
  });
  plat::Hwnd shown = plat::CreateWindow(&handler, 0, "Frame", "", 0, plat::kWsVisible);
  plat::Hwnd popup = plat::CreateWindow(&handler, 0, "Frame", "", 0, plat::kWsVisible | plat::kWsPopup);
  plat::Hwnd hidden = plat::CreateWindow(&handler, 0, "Frame", "", 0, 0);
  plat::Hwnd child = plat::CreateWindow(&handler, shown, "Frame", "", 0, plat::kWsVisible | plat::kWsChild);
  EXPECT_EQ(CallByName(u"Toggle"), S_OK);
  PumpPending();
  EXPECT_EQ(minimised, std::vector<plat::Hwnd>{shown});

  // Where the shell can show the desktop itself, it does so instead.
  plat::shell::Headless().Reset();
  g_settings.osName.Set("Windows XP");
  minimised.clear();
  EXPECT_EQ(CallByName(u"Toggle"), S_OK);
  PumpPending();
  EXPECT_TRUE(minimised.empty());
  EXPECT_EQ(plat::shell::Headless().ShowDesktopCalls(), 1);
  for (plat::Hwnd w : {child, shown, popup, hidden}) plat::DestroyWindow(w);
}

}  // namespace
}  // namespace palum::test
