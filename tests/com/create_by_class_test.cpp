// A control created the way a container creates it: by class identifier through the registry and
// the library's class object. It answers IDispatch, raises events to an advised sink, and once it
// is released the library can be unloaded. Failures name the class, registry or library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/instance.h"
#include "tests/com/com_fixture.h"

namespace palum::testing {
namespace {

// Records the DISPIDs of the events it receives.
class Sink final : public ComObject<IDispatch> {
 public:
  // Invoke appends in arrival order, so a test can compare the whole sequence of raised events at
  // once.
  std::vector<DISPID> events;

  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    events.push_back(id);
    return S_OK;
  }

 protected:
  // A lookup for kIidEvents yields this object's IDispatch and any other interface yields null,
  // which lets the sink be advised on the event interface.
  void* FindExtraInterface(const IID& iid) override {
    return iid == kIidEvents ? static_cast<IDispatch*>(this) : nullptr;
  }
};

// On failure the expectation is recorded and DISPID_UNKNOWN is returned, so the Invoke that
// follows still runs and reports its own error.
DISPID IdOf(IDispatch* object, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK) << "a name";
  return id;
}

// Arguments come last first, as DISPPARAMS orders them: {5, 3} means SetLimit(3, 5). A property
// put marks its single value with the named DISPID_PROPERTYPUT. The vector is taken by value, so
// its VARIANTs are cleared here once Invoke returns, whatever it returned.
HRESULT Call(IDispatch* object, const char16_t* name, uint16_t flags, std::vector<VARIANT> argsLastFirst,
             VARIANT* result) {
  DISPPARAMS params;
  params.rgvarg = argsLastFirst.data();
  params.cArgs = static_cast<uint32_t>(argsLastFirst.size());
  // named must outlive the Invoke call because params points at it.
  DISPID named = DISPID_PROPERTYPUT;
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  HRESULT hr = object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                              nullptr, nullptr);
  for (VARIANT& v : argsLastFirst) VariantClear(&v);
  return hr;
}

// Anything other than a non-null BSTR maps to a marker text, so a wrong result type fails the
// comparison instead of reading a bad pointer.
std::u16string TextOf(const VARIANT& v) {
  return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"<not a text>";
}

using CreateByClassTest = RegistryFixture;

TEST_F(CreateByClassTest, ScriptsAndEventsWorkAndTheLibraryUnloadsAfterwards) {
  {
    Component so(SoPath());
    ASSERT_EQ(so.registerServer(), S_OK);
  }
  // RTLD_NOLOAD returns a handle only for a library already mapped. A null here needs the
  // registering copy to be unloaded when its scope ended, and shows that the creation below really
  // loads the library through the registry.
  ASSERT_EQ(dlopen(SoPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
  {
    ComPtr<IDispatch> control;
    // Creation by class follows the InprocServer32 entry written above, then the library's class
    // object; on failure LastInstanceError holds the reason.
    ASSERT_EQ(CreateInstance(kClsid, nullptr, IID_IDispatch, control.PutVoid()), S_OK) << LastInstanceError();
    ASSERT_TRUE(control);

    ComPtr<MemoryPropertyBag> bag = MakeObject<MemoryPropertyBag>();
    ASSERT_EQ(bag->Set(u"Mode", u"DOWNLOAD"), S_OK);
    ComPtr<IPersistPropertyBag> persist = control.As<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    // Mode is set before any scripting; the result of Load is not checked.
    persist->Load(bag.Get());

    ComPtr<Sink> sink = MakeObject<Sink>();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(control.As<IConnectionPointContainer>()->FindConnectionPoint(kIidEvents, point.Put()), S_OK);
    uint32_t cookie = 0;
    // The cookie names this connection for the Unadvise below.
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);

    // A property round trip; the put raises Refresh.
    VARIANT result{};
    // The Hangul in the path checks that non-ASCII text survives the put and the get below
    // unchanged.
    EXPECT_EQ(Call(control.Get(), u"strSavePath", DISPATCH_PROPERTYPUT, {VariantFromText(u"/tmp/받기")}, nullptr), S_OK);
    EXPECT_EQ(sink->events, std::vector<DISPID>{6});
    EXPECT_EQ(Call(control.Get(), u"strSavePath", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(TextOf(result), u"/tmp/받기");
    VariantClear(&result);

    // Methods: one with arguments, one with a result.
    EXPECT_EQ(Call(control.Get(), u"SetLimit", DISPATCH_METHOD, {VariantFromI4(5), VariantFromI4(3)}, nullptr), S_OK);
    EXPECT_EQ(Call(control.Get(), u"IsAlive", DISPATCH_METHOD, {}, &result), S_OK);
    // The result is compared as text, so IsAlive must answer with a BSTR.
    EXPECT_EQ(TextOf(result), u"0");
    VariantClear(&result);

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // FreeUnusedLibraries returns how many libraries it unloaded; while control is still held,
    // nothing may go.
    EXPECT_EQ(FreeUnusedLibraries(), 0) << "unloaded under a live control";
  }
  // Leaving the scope releases control, persist, point and the sink, so exactly this one library
  // is unloaded, and the NOLOAD check confirms it is no longer mapped.
  EXPECT_EQ(FreeUnusedLibraries(), 1);
  void* still = dlopen(SoPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the library stayed mapped";
  if (still) dlclose(still);
}

TEST_F(CreateByClassTest, FailuresSayWhatWasMissing) {
  struct Case {
    const char* what;
    std::string server;   // InprocServer32; empty: the class is not registered
    std::string registryText;  // when not empty, the registry file's whole content
    HRESULT expected;
    std::string named;    // the message names this
  };
  const std::string missing = scratch_.Path("gone/Palum.so");
  // Each case names what the message must contain: the registry file when the class lookup itself
  // fails, the library path when loading it fails.
  const Case cases[] = {
      {"class not registered", "", "", REGDB_E_CLASSNOTREG, Registry()},
      {"library missing", missing, "", HRESULT_MOD_NOT_FOUND, missing},
      {"library without the exports", PALUM_NO_EXPORTS_SO, "", HRESULT_PROC_NOT_FOUND, PALUM_NO_EXPORTS_SO},
      {"damaged registry", "", "; Palum registry 1\n[CLSID\n", REGDB_E_READREGDB, Registry()},
  };
  for (const Case& c : cases) {
    // Every case starts with no registry file, so no entry from an earlier case reaches the next
    // one.
    std::filesystem::remove(Registry());
    if (!c.registryText.empty()) scratch_.Write("registry", c.registryText);
    if (!c.server.empty()) {
      ASSERT_TRUE(plat::registry::Store(Registry())
                      .Update([&](plat::registry::Tree& t) { return t.SetValue(kClassKey + "\\InprocServer32", "", c.server); })
                      .Ok());
    }
    // out starts out pointing at itself so the check below can tell that CreateInstance cleared it
    // on failure.
    void* out = &out;
    EXPECT_EQ(CreateInstance(kClsid, nullptr, IID_IDispatch, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_NE(LastInstanceError().find(c.named), std::string::npos) << c.what << ": " << LastInstanceError();
  }
}

}  // namespace
}  // namespace palum::testing
