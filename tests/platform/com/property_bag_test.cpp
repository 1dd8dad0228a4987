// The property bag a host loads an object from, object-safety answers, and class information.
#include "platform/com/property_bag.h"

#include <gtest/gtest.h>

#include "platform/com/dispatch.h"
#include "platform/com/object_safety.h"

namespace plat::com {
namespace {

// Case is ignored in both directions here. "mode" overwrites the entry made as "Mode", so three
// Sets leave two entries, and "MODE" reads it back. What Read returns depends on the vt the caller
// leaves in the out value before the call.
TEST(MemoryPropertyBag, ReadsByNameInAnyCaseAndCoercesToTheWantedType) {
  ComPtr<MemoryPropertyBag> bag = MakeObject<MemoryPropertyBag>();
  ASSERT_EQ(bag->Set(u"Mode", u"DOWNLOAD"), S_OK);
  ASSERT_EQ(bag->Set(u"nWidth", u"300"), S_OK);
  ASSERT_EQ(bag->Set(u"mode", u"UPLOAD"), S_OK);  // replaces: names ignore case
  EXPECT_EQ(bag->Size(), 2u);

  // A fresh ScopedVariant is VT_EMPTY, and the assertions below expect an empty target to receive
  // the stored value unchanged, as a VT_BSTR text.
  ScopedVariant v;
  ASSERT_EQ(bag->Read(u"MODE", v.Get()), S_OK);
  ASSERT_EQ(v->vt, VT_BSTR);
  EXPECT_EQ(BstrView(v->bstrVal), u"UPLOAD");

  // Reading into a value that already owns a text replaces it without leaking.
  ASSERT_EQ(bag->Read(u"nWidth", v.Get()), S_OK);
  EXPECT_EQ(BstrView(v->bstrVal), u"300");
  // Setting vt to VT_I4 before Read asks for the stored text "300" as a 32-bit integer, and the
  // expected result is lVal 300.
  v.Put()->vt = VT_I4;
  ASSERT_EQ(bag->Read(u"nWidth", v.Get()), S_OK);
  ASSERT_EQ(v->vt, VT_I4);
  EXPECT_EQ(v->lVal, 300);
  v.Put()->vt = VT_I4;
  // "Mode" finds the entry now holding "UPLOAD". That text is no number, so coercing it to the
  // VT_I4 requested here fails with DISP_E_TYPEMISMATCH.
  EXPECT_EQ(bag->Read(u"Mode", v.Get()), DISP_E_TYPEMISMATCH);

  ScopedVariant missing;
  // A name that was never Set is refused with E_INVALIDARG rather than giving an empty value. The
  // out value is left VT_EMPTY.
  EXPECT_EQ(bag->Read(u"UTF8", missing.Get()), E_INVALIDARG);
  EXPECT_EQ(missing->vt, VT_EMPTY);
}

// An object that does not answer IDispatch, to check safety answers per interface.
class SafeObject final : public ComObject<IObjectSafety, IProvideClassInfo2> {
 public:
  // Both class-information methods read the coclass_ kept here. GetGUID dereferences it, so the
  // object must be given a non-null description.
  explicit SafeObject(std::shared_ptr<const TypeDesc> coclass) : coclass_(std::move(coclass)) {}
  HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported, uint32_t* enabled) override {
    // Identity() is passed so the helper can tell which IIDs this object answers. The test expects
    // 3 in both outputs for IObjectSafety, IUnknown and IProvideClassInfo, and E_NOINTERFACE with
    // both outputs 0 for IDispatch.
    return GetSafetyOptionsAlwaysSafe(Identity(), iid, supported, enabled);
  }
  HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) override {
    // This goes through the same per-interface check. The test expects options inside 3 to be
    // accepted and 4 to fail with E_FAIL.
    return SetSafetyOptionsAlwaysSafe(Identity(), iid, mask, enabled);
  }
  HRESULT GetClassInfo(ITypeInfo** info) override { return ProvideClassInfo(coclass_, info); }
  // Only the default-source kind is answered, with the GUID of the coclass's default event
  // interface. Another kind, 2 in the test, gives E_INVALIDARG.
  HRESULT GetGUID(uint32_t kind, GUID* guid) override { return ProvideDefaultSourceGuid(*coclass_, kind, guid); }

 private:
  std::shared_ptr<const TypeDesc> coclass_;
};

// Builds a coclass named "Control" from two entries. One is a dual interface. The other is the
// _IEvents dispinterface, whose one method LOGOUT has id 1 and takes an I4 and a BSTR.
std::shared_ptr<const TypeDesc> Coclass() {
  auto dual = std::make_shared<TypeDesc>();
  dual->kind = TypeKind::Dual;
  dual->guid = GuidLiteral("{C81E4B72-0D5A-46F3-B9C7-5A2E13F08D64}");
  auto events = std::make_shared<TypeDesc>();
  events->kind = TypeKind::Dispinterface;
  events->name = "_IEvents";
  events->guid = GuidLiteral("{7D094E31-E2C8-4B1F-A5D3-96F02B7C18E5}");
  events->members = {{"LOGOUT", 1, MemberKind::Method, {{VT_I4}, {VT_BSTR}}}};
  auto coclass = std::make_shared<TypeDesc>();
  coclass->kind = TypeKind::Coclass;
  coclass->name = "Control";
  // The two entries differ only in their last flag. The ClassInfo test expects DefaultInterface to
  // resolve to dual and DefaultSource to resolve to events.
  coclass->implemented = {{dual, true, false}, {events, true, true}};
  return coclass;
}

// Each query must write both outputs.
TEST(ObjectSafety, SafeForBothOptionsOnAnsweredInterfacesOnly) {
  ComPtr<SafeObject> object = MakeObject<SafeObject>(Coclass());
  struct Case {
    IID iid;
    HRESULT hr;
    uint32_t options;
  };
  // The value 3 is expected in both supported and enabled for every interface the object answers.
  // IID_IDispatch is not answered, so it must fail with zeros.
  const Case gets[] = {{IID_IObjectSafety, S_OK, 3},
                       {IID_IUnknown, S_OK, 3},
                       {IID_IProvideClassInfo, S_OK, 3},
                       {IID_IDispatch, E_NOINTERFACE, 0}};
  for (const Case& c : gets) {
    // The outputs start at 99, so a function that skipped writing them, even on failure, would not
    // pass the equality checks.
    uint32_t supported = 99, enabled = 99;
    EXPECT_EQ(object->GetInterfaceSafetyOptions(c.iid, &supported, &enabled), c.hr);
    EXPECT_EQ(supported, c.options);
    EXPECT_EQ(enabled, c.options);
  }
  // Enabling both options, or clearing option 1 under mask 1, is accepted for an answered
  // interface.
  EXPECT_EQ(object->SetInterfaceSafetyOptions(IID_IUnknown, 3, 3), S_OK);
  EXPECT_EQ(object->SetInterfaceSafetyOptions(IID_IUnknown, 1, 0), S_OK);
  // Mask 4 lies outside the supported value 3, so the request fails with E_FAIL.
  EXPECT_EQ(object->SetInterfaceSafetyOptions(IID_IUnknown, 4, 4), E_FAIL);
  // The interface check comes first here as well: IDispatch gives E_NOINTERFACE whatever the mask.
  EXPECT_EQ(object->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), E_NOINTERFACE);
}

TEST(ClassInfo, DescribesTheClassAndNamesItsDefaultEventInterface) {
  ComPtr<SafeObject> object = MakeObject<SafeObject>(Coclass());
  // The query goes through the object's IUnknown to the second class-information interface that
  // SafeObject lists.
  ComPtr<IProvideClassInfo2> info2 = object.As<IProvideClassInfo2>();
  ASSERT_TRUE(info2);
  GUID source{};
  // The default source GUID must be the events dispinterface GUID set in Coclass().
  ASSERT_EQ(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, GuidLiteral("{7D094E31-E2C8-4B1F-A5D3-96F02B7C18E5}"));
  // This reuses source as the out value; only the return code is checked.
  EXPECT_EQ(info2->GetGUID(2, &source), E_INVALIDARG);

  ComPtr<ITypeInfo> info;
  ASSERT_EQ(info2->GetClassInfo(info.Put()), S_OK);
  auto desc = info->Describe();
  ASSERT_EQ(desc->kind, TypeKind::Coclass);
  ASSERT_NE(desc->DefaultSource(), nullptr);
  // "logout" finds the member declared as "LOGOUT", so lookup by name ignores case.
  const MemberDesc* logout = desc->DefaultSource()->FindByName(std::string_view("logout"));
  ASSERT_NE(logout, nullptr);
  EXPECT_EQ(logout->id, 1);
  // DefaultInterface must be the dual entry, which is distinct from the default source checked
  // above.
  EXPECT_EQ(desc->DefaultInterface()->guid, GuidLiteral("{C81E4B72-0D5A-46F3-B9C7-5A2E13F08D64}"));
}

}  // namespace
}  // namespace plat::com
