// Counted texts and tagged values: ownership, copies and the coercions script calls rely on.
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/bstr.h"

namespace plat::com {
namespace {

// Length is counted, not found by scanning for zero. The embedded zero at index 1 still gives a
// length of 4, and a terminator follows at index 4.
TEST(Bstr, KeepsLengthIncludingZerosAndNullIsEmpty) {
  const char16_t raw[] = {u'a', 0, u'\uD55C', u'b'};
  Bstr text(std::u16string_view(raw, 4));
  ASSERT_NE(text.Get(), nullptr);
  EXPECT_EQ(text.Length(), 4u);
  EXPECT_EQ(text.View(), std::u16string_view(raw, 4));
  EXPECT_EQ(text.Get()[4], u'\0');
  // A null text counts as empty: length 0 and an empty view. The test expects BstrFree(nullptr) to
  // return without effect.
  EXPECT_EQ(BstrLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  BstrFree(nullptr);
  // An empty text is still allocated, so Get() is non-null, unlike a null text.
  Bstr empty(u"");
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_EQ(empty.Length(), 0u);
}

// The copy must own its own text: a different pointer with the same characters.
TEST(Variant, CopyIsDeepAndClearFreesIt) {
  ScopedVariant original(VariantFromText(u"abc"));
  ScopedVariant copy;
  ASSERT_EQ(VariantCopy(copy.Get(), original.Get()), S_OK);
  ASSERT_EQ(copy->vt, VT_BSTR);
  EXPECT_NE(copy->bstrVal, original->bstrVal);
  EXPECT_EQ(BstrView(copy->bstrVal), u"abc");
  // Copying over a value that owns a text frees the old text (ASan reports a leak otherwise).
  ASSERT_EQ(VariantCopy(copy.Get(), original.Get()), S_OK);
  // Clearing the original frees its text and sets it to VT_EMPTY. The copy keeps "abc" because it
  // never shared the buffer.
  VariantClear(original.Get());
  EXPECT_EQ(original->vt, VT_EMPTY);
  EXPECT_EQ(BstrView(copy->bstrVal), u"abc");
}

// The VARIANT is held by value, so by-reference cases point at locals of the test and must not
// outlive them.
struct ToI4Case {
  const char* label;
  VARIANT in;
  HRESULT hr;
  int32_t value;
};

TEST(Variant, CoercesToI4AsScriptsPassNumbers) {
  // The by-reference cases point at locals: plVal at 77, and pvarVal at a VARIANT holding R8 9.9.
  // The second must come back as 9, so the double is followed through the reference and truncated.
  int32_t ref = 77;
  VARIANT byRef;
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &ref;
  VARIANT inner = VariantFromR8(9.9);
  VARIANT byVariant;
  byVariant.vt = VT_BYREF | VT_VARIANT;
  byVariant.pvarVal = &inner;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // R8 truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. Exactly -2147483648.0 through
  // 2147483647.0 fit, while 2147483648.0, NaN and infinity are mismatches. BOOL true gives -1, and
  // EMPTY gives 0.
  const ToI4Case cases[] = {
      {"I4", VariantFromI4(-5), S_OK, -5},
      {"R8 1.0", VariantFromR8(1.0), S_OK, 1},
      {"R8 truncates", VariantFromR8(2.9), S_OK, 2},
      {"R8 toward zero", VariantFromR8(-2.9), S_OK, -2},
      {"R8 max", VariantFromR8(2147483647.0), S_OK, 2147483647},
      {"R8 min", VariantFromR8(-2147483648.0), S_OK, -2147483647 - 1},
      {"R8 too big", VariantFromR8(2147483648.0), DISP_E_TYPEMISMATCH, 0},
      {"R8 NaN", VariantFromR8(nan), DISP_E_TYPEMISMATCH, 0},
      {"R8 infinite", VariantFromR8(INFINITY), DISP_E_TYPEMISMATCH, 0},
      {"BOOL true", VariantFromBool(true), S_OK, -1},
      {"BOOL false", VariantFromBool(false), S_OK, 0},
      {"EMPTY", VARIANT{}, S_OK, 0},
      {"by reference", byRef, S_OK, 77},
      {"variant by reference", byVariant, S_OK, 9},
  };
  for (const ToI4Case& c : cases) {
    // out starts at 12345 and is only checked on success, so failing cases say nothing about what
    // is left in it.
    int32_t out = 12345;
    EXPECT_EQ(VariantToI4(c.in, &out), c.hr) << c.label;
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.value) << c.label;
    }
  }
}

TEST(Variant, CoercesDecimalTextToI4AndRefusesTheRest) {
  struct Case {
    std::u16string_view text;
    HRESULT hr;
    int32_t value;
  };
  // Surrounding spaces, one sign and leading zeros are accepted. An empty or all-space text,
  // trailing letters, a fraction, two signs, a lone sign, a full-width digit and a hex prefix are
  // all refused. 2147483648 is refused as out of range.
  const Case cases[] = {
      {u"42", S_OK, 42},          {u" -7 ", S_OK, -7},          {u"+8", S_OK, 8},
      {u"0012", S_OK, 12},        {u"2147483647", S_OK, 2147483647},
      {u"2147483648", DISP_E_TYPEMISMATCH, 0},                  {u"", DISP_E_TYPEMISMATCH, 0},
      {u"  ", DISP_E_TYPEMISMATCH, 0}, {u"12abc", DISP_E_TYPEMISMATCH, 0},
      {u"1.5", DISP_E_TYPEMISMATCH, 0}, {u"+-5", DISP_E_TYPEMISMATCH, 0},
      {u"-", DISP_E_TYPEMISMATCH, 0}, {u"\uFF11", DISP_E_TYPEMISMATCH, 0},
      {u"0x10", DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    ScopedVariant v(VariantFromText(c.text));
    int32_t out = 0;
    EXPECT_EQ(VariantToI4(*v, &out), c.hr) << std::string(c.text.begin(), c.text.end());
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.value);
    }
  }
}

TEST(Variant, CoercesToText) {
  struct Case {
    VARIANT in;
    std::u16string_view text;
  };
  // Numbers print in plain decimal, and R8 3.0 prints as "3" without a fraction. BOOL true prints
  // "True", and EMPTY gives an empty text.
  const Case cases[] = {
      {VariantFromI4(-2147483647 - 1), u"-2147483648"},
      {VariantFromI4(70031), u"70031"},
      {VariantFromR8(1.5), u"1.5"},
      {VariantFromR8(3.0), u"3"},
      {VariantFromBool(true), u"True"},
      {VARIANT{}, u""},
  };
  for (const Case& c : cases) {
    BSTR out = nullptr;
    ASSERT_EQ(VariantToBstr(c.in, &out), S_OK);
    EXPECT_EQ(BstrView(out), c.text);
    BstrFree(out);
  }
  // VT_ERROR has no text form, so the call fails with DISP_E_TYPEMISMATCH and leaves out at
  // nullptr.
  VARIANT error;
  error.vt = VT_ERROR;
  error.scode = E_FAIL;
  BSTR out = nullptr;
  EXPECT_EQ(VariantToBstr(error, &out), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace plat::com
