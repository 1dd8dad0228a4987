// Drives PalumCtl the way a script host does: creation properties through a property bag,
// activation inside a parent window, members by name through IDispatch, events received by
// sinks connected through the connection point, and the user-interface thread's message pump.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "control/palum_ctl.h"
#include "engine/control_window.h"
#include "engine/shared_settings.h"
#include "platform/com/com.h"
#include "platform/window/window.h"
#include "tests/fixtures/pump.h"

namespace palum::test {

using namespace plat::com;

// One recorded Invoke call: the DISPID fired and a copy of each argument in DISPPARAMS order,
// which puts the last parameter at index 0.
struct FiredEvent {
  DISPID id;
  std::vector<VARIANT> argsLastFirst;  // deep copies, as the sink received them
};

// An event sink that records every call; a failing one answers E_FAIL after recording.
class RecordingSink final : public ComObject<IDispatch> {
 public:
  // A failing sink still records the call and logs it before it answers E_FAIL. This lets a test
  // check that one refusing sink does not stop the sinks connected after it.
  explicit RecordingSink(bool fails = false) : fails_(fails) {}
  ~RecordingSink() override { Clear(); }
  // Frees each copied VARIANT before dropping the records. Tests call it between phases so that
  // later assertions count from an empty list.
  void Clear() {
    for (FiredEvent& e : events)
      for (VARIANT& v : e.argsLastFirst) VariantClear(&v);
    events.clear();
  }
  // Reports no type information, since the control reaches sinks only by DISPID.
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Checks that events arrive as plain method calls with positional arguments only. It then
  // records them and appends "s<tag>:<id> " to the shared log, so sink 1 receiving DISPID 2
  // appends "s1:2 ". The log must be set before any event fires.
  HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT*,
                 EXCEPINFO*, uint32_t*) override {
    EXPECT_EQ(iid, IID_NULL);
    EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(params->cNamedArgs, 0u);
    FiredEvent e{id, {}};
    for (uint32_t i = 0; i < params->cArgs; ++i) {
      // Zero-initialised, so the copy starts from an empty destination.
      VARIANT copy{};
      VariantCopy(&copy, &params->rgvarg[i]);
      e.argsLastFirst.push_back(copy);
    }
    events.push_back(std::move(e));
    *log += "s" + std::to_string(tag) + ":" + std::to_string(id) + " ";
    return fails_ ? E_FAIL : S_OK;
  }

  std::vector<FiredEvent> events;
  std::string* log = nullptr;  // shared by every sink: the order across sinks
  // The sink's index in the fixture's sinks vector at connection time, written into the log.
  int tag = 0;

 protected:
  // Answers the control's event IID with this same dispatch, so a query for the event interface on
  // this sink succeeds.
  void* FindExtraInterface(const IID& iid) override {
    return iid == kIidPalumCtlEvents ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  bool fails_;
};

// A non-text variant yields a marker rather than reading the wrong union member, so a wrong type
// shows up in the failure message.
inline std::u16string TextOf(const VARIANT& v) {
  return v.vt == VT_BSTR ? std::u16string(BstrView(v.bstrVal)) : u"<not text>";
}

class ControlTest : public ::testing::Test {
 protected:
  // The settings are process-wide and outlive a test, so SetUp resets each one the tests rely on.
  // It also creates the page window that Activate uses as the host.
  void SetUp() override {
    g_settings.mode.store(0);
    g_settings.protocol.store(0);
    g_settings.utf8.store(false);
    g_settings.recover.store(false);
    g_settings.open.store(false);
    g_settings.notifyWindow.store(0);
    g_settings.savePath.Set("");
    g_settings.osName.Set("");
    parent_ = plat::CreateWindow(nullptr, 0, "Page");
  }
  // Closes the control before dropping the last reference, destroys the page only after the
  // control's window, and clears the process-wide control window record so the next test starts
  // with none.
  void TearDown() override {
    if (ctl) ctl->Close();
    ctl.Reset();
    sinks.clear();
    plat::DestroyWindow(parent_);
    SetControlWindow(0);
  }

  // Creates the control, connects `sinkCount` sinks, loads the properties (name, text).
  void Load(std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties,
            int sinkCount = 1, HRESULT* loadResult = nullptr) {
    // Sinks are connected before Load, so any event raised while the properties are read reaches
    // them.
    ctl = CreatePalumCtl();
    ASSERT_TRUE(ctl);
    ConnectSinks(sinkCount);
    auto bag = MakeObject<MemoryPropertyBag>();
    for (const auto& [name, text] : properties) bag->Set(name, text);
    auto persist = ctl.As<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    HRESULT hr = persist->Load(bag.Get());
    // Load does not assert on the result; a test that needs it passes loadResult.
    if (loadResult) *loadResult = hr;
  }

  // Every sink shares the order log. The cookie is not kept, so sinks stay connected until the
  // control goes. Only the sink at index 0 can be the failing one.
  void ConnectSinks(int count, bool firstFails = false) {
    auto container = ctl.As<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(kIidPalumCtlEvents, point.Put()), S_OK);
    for (int i = 0; i < count; ++i) {
      auto sink = MakeObject<RecordingSink>(firstFails && i == 0);
      sink->log = &order;
      sink->tag = static_cast<int>(sinks.size());
      uint32_t cookie = 0;
      ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
      sinks.push_back(sink);
    }
  }

  // In-place activation by the host: the control's window is created inside the page.
  void Activate() {
    auto ole = ctl.As<IOleObject>();
    ASSERT_TRUE(ole);
    // Activates in place inside the page window over a 400 by 300 rectangle.
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, parent_, plat::Rect{0, 0, 400, 300}),
              S_OK);
  }

  HRESULT CallByName(const char16_t* name, std::vector<VARIANT> args = {},
                     VARIANT* result = nullptr, uint16_t flags = DISPATCH_METHOD) {
    return CallOn(ctl.Get(), name, std::move(args), result, flags);
  }
  // The same on another control of the page.
  static HRESULT CallOn(PalumCtl* control, const char16_t* name, std::vector<VARIANT> args = {},
                        VARIANT* result = nullptr, uint16_t flags = DISPATCH_METHOD) {
    // On a failed name lookup, the lookup's HRESULT is returned without invoking. The arguments
    // are owned by this call and cleared in either case, so callers pass fresh variants such as
    // Text(...) and never clear them themselves.
    DISPID id = DISPID_UNKNOWN;
    const char16_t* names[] = {name};
    HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) hr = InvokeHelper(control, id, flags, args, result);
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }
  // The value's ownership passes to the call, which frees it.
  HRESULT Put(const char16_t* name, VARIANT value) {
    return CallByName(name, {value}, nullptr, DISPATCH_PROPERTYPUT);
  }
  // Expects S_OK and answers the text, or the marker when the result is not a string.
  std::u16string CallForText(const char16_t* name, uint16_t flags = DISPATCH_METHOD) {
    ScopedVariant result;
    EXPECT_EQ(CallByName(name, {}, result.Put(), flags), S_OK);
    return TextOf(*result);
  }

  template <class Pred>
  bool PumpUntil(Pred done) {
    return palum::testing::PumpUntil(done);
  }
  void PumpPending() { palum::testing::PumpPending(); }

  // at() throws for an index past the connected sinks.
  RecordingSink& Sink(size_t i = 0) { return *sinks.at(i).Get(); }
  // The DISPIDs sink i received, in firing order, for comparing whole sequences.
  std::vector<DISPID> Ids(size_t i = 0) {
    std::vector<DISPID> ids;
    for (const FiredEvent& e : Sink(i).events) ids.push_back(e.id);
    return ids;
  }

  ComPtr<PalumCtl> ctl;
  std::vector<ComPtr<RecordingSink>> sinks;
  // Written by every sink in call order, which shows the order across sinks.
  std::string order;
  plat::Hwnd parent_ = 0;
};

// Each returns a variant the caller owns; passed to CallByName or Put, it is freed there.
inline VARIANT Text(const char16_t* text) { return VariantFromText(text); }
inline VARIANT Int(int32_t value) { return VariantFromI4(value); }

}  // namespace palum::test
