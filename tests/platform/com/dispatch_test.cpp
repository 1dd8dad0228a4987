// A small object described by a member table, called the way a script host calls it: names to
// DISPIDs, arguments last-first, out arguments by reference, property put and get, and each way
// a call can be wrong.
#include "platform/com/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plat::com {
namespace {

constexpr DISPID kSubtract = 0x60020000;
constexpr DISPID kJoin = 0x60020001;
constexpr DISPID kTotal = 0x60020002;
constexpr DISPID kExplode = 0x60020003;
constexpr DISPID kUnbound = 0x60020004;
constexpr DISPID kTitle = 1;

std::shared_ptr<const TypeDesc> CalculatorType() {
  auto t = std::make_shared<TypeDesc>();
  t->kind = TypeKind::Dual;
  t->name = "ICalculator";
  t->guid = GuidLiteral("{0B1B7E0C-4C58-4E0D-9B2C-2A4A9C6D7E11}");
  // Title has two entries that share one DISPID and are told apart by MemberKind; Subtract's third
  // parameter is a RetVal and Join's third is an Out, which the calls below fill through
  // references.
  t->members = {
      {"Subtract", kSubtract, MemberKind::Method,
       {{VT_I4, ParamDir::In, "a"}, {VT_I4, ParamDir::In, "b"}, {VT_I4, ParamDir::RetVal, "diff"}}},
      {"Join", kJoin, MemberKind::Method,
       {{VT_BSTR, ParamDir::In}, {VT_BSTR, ParamDir::In}, {VT_BSTR, ParamDir::Out}}},
      {"Total", kTotal, MemberKind::Method, {{VT_I4, ParamDir::RetVal}}},
      {"Explode", kExplode, MemberKind::Method, {}},
      {"Unbound", kUnbound, MemberKind::Method, {}},
      {"Title", kTitle, MemberKind::PropertyPut, {{VT_BSTR, ParamDir::In}}},
      {"Title", kTitle, MemberKind::PropertyGet, {{VT_BSTR, ParamDir::RetVal}}},
  };
  return t;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DispatchMembers members(CalculatorType());
    // Binding by name ignores case, so "subtract" binds the "Subtract" entry.
    ASSERT_TRUE(members.Bind("subtract", [](Call& c) {
      // Parameters are indexed in declaration order, so the RetVal is slot 2: for arguments 10 and
      // 3 it stores 10 - 3 = 7.
      c.SetI4(2, c.I4(0) - c.I4(1));
      return S_OK;
    }));
    ASSERT_TRUE(members.Bind("Join", [](Call& c) {
      std::u16string joined(c.Text(0));
      joined += c.Text(1);
      // SetText's HRESULT is passed back, so a failed text store fails the call.
      return c.SetText(2, joined);
    }));
    // Bind also accepts a DISPID and a kind in place of a name.
    ASSERT_TRUE(members.Bind(kTotal, MemberKind::Method, [this](Call& c) {
      // When haveTotal_ is false nothing is stored, which the result test uses to show that an
      // untouched result VARIANT is left alone.
      if (haveTotal_) c.SetI4(0, 1234);
      return S_OK;
    }));
    // The thrown exception becomes DISP_E_EXCEPTION carrying its text, as the exception test
    // shows.
    ASSERT_TRUE(members.Bind("Explode", [](Call&) -> HRESULT { throw std::runtime_error("boom"); }));
    // With two "Title" entries, the kind chooses which one is bound.
    ASSERT_TRUE(members.Bind("Title", MemberKind::PropertyPut, [this](Call& c) {
      title_ = c.Text(0);
      return S_OK;
    }));
    ASSERT_TRUE(members.Bind("Title", MemberKind::PropertyGet, [this](Call& c) {
      return c.SetText(0, title_);
    }));
    // Bind reports false for a name the type does not declare; "Unbound" is declared but never
    // bound, so it answers E_NOTIMPL.
    EXPECT_FALSE(members.Bind("NoSuchMember", [](Call&) { return S_OK; }));
    object_ = MakeDispatch(std::move(members));
    ASSERT_TRUE(object_);
  }

  // Calls with arguments in declaration order, as a script writes them.
  HRESULT Run(DISPID id, uint16_t flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
               uint32_t* argErr = nullptr, EXCEPINFO* info = nullptr) {
    // InvokeHelper takes result, info and argErr in a different order from Run's own parameters.
    HRESULT hr = InvokeHelper(object_.Get(), id, flags, args, result, info, argErr);
    // The vector is Run's own copy, so the texts the Variant helpers allocated are freed here
    // after the call.
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  ComPtr<IDispatch> object_;
  std::u16string title_;
  bool haveTotal_ = true;
};

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
  struct Case {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  };
  const Case cases[] = {{u"Subtract", S_OK, kSubtract},   {u"SUBTRACT", S_OK, kSubtract},
                        {u"title", S_OK, kTitle},          {u"Subtrac", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                        {u"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}, {u"Subtracts", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const Case& c : cases) {
    // id starts at 42, so each case shows that it is overwritten, with DISPID_UNKNOWN on failure.
    DISPID id = 42;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, &c.name, 1, LOCALE_USER_DEFAULT, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }
  // The first name is the member and the rest are its parameter names.
  const char16_t* withArgs[] = {u"subtract", u"B", u"c"};
  DISPID ids[3] = {};
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, withArgs, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kSubtract);
  // "B" matches parameter "b" without regard to case and gets its zero-based position 1; "c" is
  // unknown, so the call fails yet still fills in the names it did resolve.
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
}

TEST_F(DispatchTest, MethodTakesArgumentsLastFirstAndCoercesScriptNumbers) {
  ScopedVariant result;
  ASSERT_EQ(Run(kSubtract, DISPATCH_METHOD, {VariantFromI4(10), VariantFromI4(3)}, result.Get()), S_OK);
  ASSERT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, 7);
  // Scripts pass 10.0 for 10, texts of digits, and booleans.
  ASSERT_EQ(Run(kSubtract, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {VariantFromR8(10.0), VariantFromText(u"4")},
                 result.Put()),
            S_OK);
  // 10.0 is coerced to 10 and the text "4" to 4, giving 6; the combined METHOD and PROPERTYGET
  // flags are accepted for a method.
  EXPECT_EQ(result->lVal, 6);
}

TEST_F(DispatchTest, OutArgumentsAreWrittenThroughTheCallersReferences) {
  // An out text given as VT_BYREF|VT_BSTR; what was there is freed and replaced.
  BSTR joined = BstrAlloc(u"old");
  VARIANT outText;
  outText.vt = VT_BYREF | VT_BSTR;
  outText.pbstrVal = &joined;
  // The callee frees the BSTR "old" and stores a new one through pbstrVal; the caller owns the
  // replacement and frees it.
  ASSERT_EQ(Run(kJoin, DISPATCH_METHOD, {VariantFromText(u"ab"), VariantFromText(u"\uD55C"), outText}), S_OK);
  EXPECT_EQ(BstrView(joined), u"ab\uD55C");
  BstrFree(joined);

  // The same slot as VT_BYREF|VT_VARIANT, as a script engine passes it.
  ScopedVariant holder;
  VARIANT outVariant;
  outVariant.vt = VT_BYREF | VT_VARIANT;
  outVariant.pvarVal = holder.Get();
  // The number 5 given for a BSTR parameter is coerced to the text "5", so the join is "x5".
  ASSERT_EQ(Run(kJoin, DISPATCH_METHOD, {VariantFromText(u"x"), VariantFromI4(5), outVariant}), S_OK);
  ASSERT_EQ(holder->vt, VT_BSTR);
  EXPECT_EQ(BstrView(holder->bstrVal), u"x5");

  // A result may also be asked for by reference instead of through the result VARIANT.
  int32_t diff = 0;
  VARIANT outNumber;
  outNumber.vt = VT_BYREF | VT_I4;
  outNumber.plVal = &diff;
  ScopedVariant untouched;
  // Supplying the RetVal as a by-reference third argument routes the result there: 1 - 5 = -4.
  ASSERT_EQ(Run(kSubtract, DISPATCH_METHOD, {VariantFromI4(1), VariantFromI4(5), outNumber}, untouched.Get()), S_OK);
  EXPECT_EQ(diff, -4);
  // The result VARIANT stays VT_EMPTY because the value already went through the reference.
  EXPECT_EQ(untouched->vt, VT_EMPTY);
}

TEST_F(DispatchTest, ResultIsLeftAloneWhenTheMemberSetsNone) {
  haveTotal_ = false;
  ScopedVariant result(VariantFromI4(-99));
  // The member stored nothing, so the caller's -99 survives.
  ASSERT_EQ(Run(kTotal, DISPATCH_METHOD, {}, result.Get()), S_OK);
  ASSERT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, -99);
  haveTotal_ = true;
  ASSERT_EQ(Run(kTotal, DISPATCH_METHOD, {}, result.Get()), S_OK);
  EXPECT_EQ(result->lVal, 1234);
  // A null result pointer is accepted even when the member stores a result.
  EXPECT_EQ(Run(kTotal, DISPATCH_METHOD, {}, nullptr), S_OK);
}

TEST_F(DispatchTest, PropertyPutTakesTheNamedValueAndGetReturnsIt) {
  // The put's single argument reaches the member as Text(0).
  ASSERT_EQ(Run(kTitle, DISPATCH_PROPERTYPUT, {VariantFromText(u"{MYDOCUMENTS}\\down")}), S_OK);
  EXPECT_EQ(title_, u"{MYDOCUMENTS}\\down");
  ASSERT_EQ(Run(kTitle, DISPATCH_PROPERTYPUT, {VariantFromI4(12)}), S_OK);
  // The number 12 is coerced to the text "12" for the BSTR parameter.
  EXPECT_EQ(title_, u"12");
  ScopedVariant got;
  ASSERT_EQ(Run(kTitle, DISPATCH_PROPERTYGET, {}, got.Get()), S_OK);
  ASSERT_EQ(got->vt, VT_BSTR);
  EXPECT_EQ(BstrView(got->bstrVal), u"12");
  // A put may not come as a method call, nor a method as a put.
  EXPECT_EQ(Run(kTitle, DISPATCH_METHOD, {VariantFromText(u"x")}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Run(kSubtract, DISPATCH_PROPERTYPUT, {VariantFromI4(1)}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, RejectsMalformedCallsBeforeTheMemberRuns) {
  struct Case {
    const char* label;
    DISPID id;
    uint16_t flags;
    std::vector<VARIANT> args;
    HRESULT hr;
  };
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  std::vector<Case> cases;
  // Subtract declares three parameters, and its RetVal may be supplied or left out, so counts of 2
  // and 3 pass while 1 and 4 fail.
  cases.push_back({"too few", kSubtract, DISPATCH_METHOD, {VariantFromI4(1)}, DISP_E_BADPARAMCOUNT});
  cases.push_back({"too many", kSubtract, DISPATCH_METHOD,
                   {VariantFromI4(1), VariantFromI4(2), VariantFromI4(3), VariantFromI4(4)}, DISP_E_BADPARAMCOUNT});
  cases.push_back({"argument to none", kExplode, DISPATCH_METHOD, {VariantFromI4(1)}, DISP_E_BADPARAMCOUNT});
  cases.push_back({"unknown member", 0x60029999, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND});
  // A VT_ERROR holding DISP_E_PARAMNOTFOUND is how a caller marks a left-out argument; Subtract
  // has no optional parameters.
  cases.push_back({"left-out argument", kSubtract, DISPATCH_METHOD, {VariantFromI4(1), missing}, DISP_E_PARAMNOTOPTIONAL});
  // A third argument passed by value cannot receive the result, so it is refused as a type
  // mismatch.
  cases.push_back({"result given by value", kSubtract, DISPATCH_METHOD,
                   {VariantFromI4(1), VariantFromI4(2), VariantFromI4(3)}, DISP_E_TYPEMISMATCH});
  // Declared in the type but never bound.
  cases.push_back({"no bound code", kUnbound, DISPATCH_METHOD, {}, E_NOTIMPL});
  for (Case& c : cases) {
    // The arguments are moved into Run, which frees them.
    EXPECT_EQ(Run(c.id, c.flags, std::move(c.args)), c.hr) << c.label;
  }
}

TEST_F(DispatchTest, TypeMismatchNamesTheArgumentInCallOrder) {
  // rgvarg is last-first, so the first declared argument sits at the highest index.
  uint32_t argErr = 99;
  // With two arguments, "ten" is declared first, so it sits at rgvarg index 1 and argErr reports
  // 1.
  EXPECT_EQ(Run(kSubtract, DISPATCH_METHOD, {VariantFromText(u"ten"), VariantFromI4(1)}, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  // 1e12 does not fit a 32-bit integer; it is the second declared argument, so it sits at index 0.
  EXPECT_EQ(Run(kSubtract, DISPATCH_METHOD, {VariantFromI4(1), VariantFromR8(1e12)}, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  int32_t wrongKind = 0;
  VARIANT outAsNumber;
  outAsNumber.vt = VT_BYREF | VT_I4;
  outAsNumber.plVal = &wrongKind;
  // The Out slot is a reference to an integer where a BSTR is declared; as the last of three
  // arguments it sits at index 0.
  EXPECT_EQ(Run(kJoin, DISPATCH_METHOD, {VariantFromText(u"a"), VariantFromText(u"b"), outAsNumber}, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
}

TEST_F(DispatchTest, PutAcceptsOnlyThePropertyPutName) {
  VARIANT value = VariantFromText(u"v");
  DISPID other = 7;
  // The fields are rgvarg, rgdispidNamedArgs, cArgs and cNamedArgs: one argument, named with
  // DISPID 7 instead of DISPID_PROPERTYPUT.
  DISPPARAMS params{&value, &other, 1, 1};
  EXPECT_EQ(object_->Invoke(kTitle, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr),
            DISP_E_PARAMNOTFOUND);
  DISPID put = DISPID_PROPERTYPUT;
  params.rgdispidNamedArgs = &put;
  // A method call refuses named arguments, even when the name is DISPID_PROPERTYPUT.
  EXPECT_EQ(object_->Invoke(kSubtract, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                            nullptr),
            DISP_E_NONAMEDARGS);
  // Neither call reached the Title put code.
  EXPECT_EQ(title_, u"");
  // This value did not pass through Run, so it is freed here.
  VariantClear(&value);
}

TEST_F(DispatchTest, ThrowingMemberGivesExceptionResult) {
  EXCEPINFO info;
  EXPECT_EQ(Run(kExplode, DISPATCH_METHOD, {}, nullptr, nullptr, &info), DISP_E_EXCEPTION);
  // The description carries the exception's what() text, and scode holds a failure code.
  EXPECT_EQ(BstrView(info.bstrDescription), u"boom");
  EXPECT_TRUE(FAILED(info.scode));
  // ClearExcepInfo frees the BSTRs that the failed call allocated.
  ClearExcepInfo(&info);
  // A null EXCEPINFO still yields DISP_E_EXCEPTION.
  EXPECT_EQ(Run(kExplode, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
}

TEST_F(DispatchTest, AnswersItsInterfacesAndDescribesItself) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(object_->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  ComPtr<IDispatch> asOwn;
  // Asking for the type's own identifier returns the same pointer as IDispatch.
  ASSERT_EQ(object_->QueryInterface(GuidLiteral("{0B1B7E0C-4C58-4E0D-9B2C-2A4A9C6D7E11}"), asOwn.PutVoid()), S_OK);
  EXPECT_EQ(asOwn.Get(), object_.Get());
  // none starts non-null, so the refusal is seen to clear it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object_->QueryInterface(GuidLiteral("{11111111-2222-3333-4444-555555555555}"), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  uint32_t count = 0;
  ASSERT_EQ(object_->GetTypeInfoCount(&count), S_OK);
  // There is one type description, at index 0; index 1 is out of range.
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()), S_OK);
  EXPECT_EQ(info->Describe()->name, "ICalculator");
  EXPECT_EQ(object_->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.Put()), DISP_E_BADINDEX);
}

// Reference counts decide lifetime: the last Release destroys, and not before.
class Counted final : public ComObject<IDispatch> {
 public:
  // Each IDispatch member answers E_NOTIMPL; only the reference count and the destructor flag are
  // used.
  explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { *destroyed_ = true; }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }

 private:
  bool* destroyed_;
};

TEST(ComObjectLifetime, LastReleaseDestroysAndVariantsHoldReferences) {
  bool destroyed = false;
  {
    ComPtr<Counted> object = MakeObject<Counted>(&destroyed);
    // The VARIANT takes its own reference on the object.
    ScopedVariant held(VariantFromDispatch(object.Get()));
    ScopedVariant copy;
    // VariantCopy adds another reference for the copy.
    ASSERT_EQ(VariantCopy(copy.Get(), held.Get()), S_OK);
    object.Reset();
    EXPECT_FALSE(destroyed);
    VariantClear(held.Get());
    // copy still holds the object after the pointer and held are gone; the object is destroyed
    // when copy leaves the scope.
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace plat::com

namespace plat::com {
namespace {

// An outer object that hands out its inner object's IDispatch as its own.
class Outer final : public ComObject<IClassFactory> {
 public:
  explicit Outer(bool* destroyed) : destroyed_(destroyed) {}
  ~Outer() override { *destroyed_ = true; }
  HRESULT CreateInstance(IUnknown*, const IID&, void**) override { return E_NOTIMPL; }
  HRESULT LockServer(bool) override { return S_OK; }
  // Holds the inner object's IUnknown, which the test sets after the aggregated creation.
  ComPtr<IUnknown> inner;

 protected:
  // Only IDispatch is forwarded, and only once an inner object exists.
  void* FindExtraInterface(const IID& iid) override {
    if (iid != IID_IDispatch || !inner) return nullptr;
    void* p = nullptr;
    if (FAILED(inner->QueryInterface(iid, &p))) return nullptr;
    // The reference that the inner QueryInterface added is dropped at once, so the pointer
    // returned here carries none of its own; the test shows that references taken through it count
    // on the outer object.
    static_cast<IUnknown*>(p)->Release();
    return p;
  }

 private:
  bool* destroyed_;
};

TEST(ClassFactoryCreation, CreatesPlainOrAggregatedObjects) {
  bool innerGone = false, outerGone = false;
  void* out = reinterpret_cast<void*>(1);
  ComPtr<Outer> outer = MakeObject<Outer>(&outerGone);

  // Aggregation is refused unless IID_IUnknown is asked for, and out is set to null.
  EXPECT_EQ(CreateInstanceOf<Counted>(outer.Get(), IID_IDispatch, &out, &innerGone), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // The object is built but cannot answer IClassFactory, so it is destroyed before the call
  // returns.
  EXPECT_EQ(CreateInstanceOf<Counted>(nullptr, IID_IClassFactory, &out, &innerGone), E_NOINTERFACE);
  EXPECT_TRUE(innerGone);  // refused objects do not linger
  innerGone = false;
  ASSERT_EQ(CreateInstanceOf<Counted>(nullptr, IID_IDispatch, &out, &innerGone), S_OK);
  // Adopt takes over the reference the creation returned without adding one, so Reset destroys the
  // object.
  ComPtr<IDispatch> plain = ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(out));
  plain.Reset();
  EXPECT_TRUE(innerGone);

  // Aggregated: the inner object's interfaces answer for the outer object and count on it.
  innerGone = false;
  ASSERT_EQ(CreateInstanceOf<Counted>(outer.Get(), IID_IUnknown, &out, &innerGone), S_OK);
  // The outer object takes the inner IUnknown that the creation returned.
  outer->inner = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out));
  ComPtr<IDispatch> viaOuter = outer.As<IDispatch>();
  ASSERT_TRUE(viaOuter);
  // Going back from the inner IDispatch reaches the outer object's interfaces.
  EXPECT_EQ(viaOuter.As<IClassFactory>().Get(), static_cast<IClassFactory*>(outer.Get()));
  // The identity IUnknown is the outer object's, as aggregation requires.
  EXPECT_EQ(viaOuter.As<IUnknown>().Get(), outer->Identity());
  outer.Reset();
  EXPECT_FALSE(outerGone);  // viaOuter keeps the whole object alive
  viaOuter.Reset();
  EXPECT_TRUE(outerGone);
  EXPECT_TRUE(innerGone);
}

}  // namespace
}  // namespace plat::com
