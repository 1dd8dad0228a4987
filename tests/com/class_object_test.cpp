// The class object of the built Palum.so: which classes it serves, the module lock that live
// controls and LockServer hold, the aggregation rules of CreateInstance, and one factory per
// process however many threads ask at once.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "tests/com/com_fixture.h"

namespace palum::testing {
namespace {

TEST(ClassObject, OnlyTheControlsClassIsServed) {
  Component so(SoPath());
  const CLSID other = GuidLiteral("{00000000-1111-2222-3333-444444444444}");
  void* sentinel = &so;
  void* out = sentinel;
  EXPECT_EQ(so.getClassObject(&other, &IClassFactory::kIid, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = sentinel;
  EXPECT_EQ(so.getClassObject(&GUID_NULL, &IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(so.getClassObject(&kClsid, &IClassFactory::kIid, nullptr), E_POINTER);
  for (auto [clsid, iid] : {std::pair<const CLSID*, const IID*>{nullptr, &IClassFactory::kIid},
                            {&kClsid, nullptr}}) {
    out = sentinel;
    EXPECT_EQ(so.getClassObject(clsid, iid, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
  }
  out = sentinel;
  EXPECT_EQ(so.getClassObject(&kClsid, &kIidIPalumCtl, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  ComPtr<IClassFactory> first = so.Factory();
  ComPtr<IClassFactory> second = so.Factory();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
}

TEST(ClassObject, LiveControlsAndServerLocksKeepTheModule) {
  Component so(SoPath());
  ComPtr<IClassFactory> factory = so.Factory();
  ASSERT_TRUE(factory);
  // Holding the class object alone does not lock the module.
  EXPECT_EQ(so.canUnloadNow(), S_OK);

  ComPtr<IUnknown> a, b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, a.PutVoid()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, b.PutVoid()), S_OK);
  EXPECT_EQ(so.canUnloadNow(), S_FALSE);
  a.Reset();
  EXPECT_EQ(so.canUnloadNow(), S_FALSE);
  b.Reset();
  EXPECT_EQ(so.canUnloadNow(), S_OK);

  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(so.canUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(so.canUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(so.canUnloadNow(), S_OK);

  // A stray unlock must not cancel the lock of a control created afterwards.
  EXPECT_EQ(factory->LockServer(false), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, a.PutVoid()), S_OK);
  EXPECT_EQ(so.canUnloadNow(), S_FALSE);
  a.Reset();
  EXPECT_EQ(so.canUnloadNow(), S_OK);

  // A control that does not answer the interface asked for is gone again at once.
  void* out = &so;
  EXPECT_EQ(factory->CreateInstance(nullptr, GuidLiteral("{12345678-1234-1234-1234-123456789012}"), &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(so.canUnloadNow(), S_OK);
}

// An outer object that counts the references its inner control hands to it.
class Outer final : public ComObject<IUnknown> {
 public:
  int outerRefs = 0;
  uint32_t AddRef() override {
    ++outerRefs;
    return ComObject::AddRef();
  }
  uint32_t Release() override {
    --outerRefs;
    return ComObject::Release();
  }
};

TEST(ClassObject, AggregationRules) {
  Component so(SoPath());
  ComPtr<IClassFactory> factory = so.Factory();
  ASSERT_TRUE(factory);
  ComPtr<Outer> outer = MakeObject<Outer>();
  ASSERT_TRUE(outer);

  struct Case {
    const char* what;
    bool withOuter;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"outer asking for IDispatch", true, IID_IDispatch, CLASS_E_NOAGGREGATION},
      {"outer asking for the scripting interface", true, kIidIPalumCtl, CLASS_E_NOAGGREGATION},
      {"no outer, scripting interface", false, kIidIPalumCtl, S_OK},
      {"outer asking for IUnknown", true, IID_IUnknown, S_OK},
  };
  for (const Case& c : cases) {
    void* out = &so;
    HRESULT hr = factory->CreateInstance(c.withOuter ? outer.Get() : nullptr, c.iid, &out);
    EXPECT_EQ(hr, c.expected) << c.what;
    if (FAILED(hr)) {
      EXPECT_EQ(out, nullptr) << c.what;
      EXPECT_EQ(so.canUnloadNow(), S_OK) << c.what;
    } else {
      EXPECT_EQ(so.canUnloadNow(), S_FALSE) << c.what;
      static_cast<IUnknown*>(out)->Release();
      EXPECT_EQ(so.canUnloadNow(), S_OK) << c.what;
    }
  }
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

  // Aggregated, the control's interfaces count their references on the outer object.
  ComPtr<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, inner.PutVoid()), S_OK);
  const int base = outer->outerRefs;
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
  EXPECT_EQ(outer->outerRefs, base + 1);
  // The control's interfaces answer for the outer object's identity.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer.Get()));
  identity.Reset();
  dispatch.Reset();
  EXPECT_EQ(outer->outerRefs, base);
  EXPECT_EQ(so.canUnloadNow(), S_FALSE);
  inner.Reset();
  EXPECT_EQ(so.canUnloadNow(), S_OK);
}

// A fresh copy of the library, so that the factory is created while the threads race for it.
TEST(ClassObject, ThreadsAskingAtOnceShareOneFactory) {
  ScratchDir dir("palum-com");
  std::filesystem::copy_file(SoPath(), dir.Path("Palum.so"));
  Component so(dir.Path("Palum.so"));
  constexpr int kThreads = 8;
  std::vector<IClassFactory*> seen(kThreads, nullptr);
  std::barrier start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        void* out = nullptr;
        if (so.getClassObject(&kClsid, &IClassFactory::kIid, &out) == S_OK) {
          seen[i] = static_cast<IClassFactory*>(out);
        }
      });
    }
  }
  ASSERT_NE(seen[0], nullptr);
  for (IClassFactory* f : seen) EXPECT_EQ(f, seen[0]);
  for (IClassFactory* f : seen) {
    if (f) f->Release();
  }
  EXPECT_EQ(so.canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace palum::testing
