// VARIANT coercions, and the control driven as a page's script drives it. Rules: a coercion
// gives what a plain reading of the value says (a text is a number only when it is one, blanks
// around, that fits) or fails with a type mismatch; I4, R8 and BOOL survive a trip through text;
// copies are deep. The control loads any property bag and answers any Invoke (member, kind and
// argument array from the input) without touching the caller's by-value arguments, naming a
// real argument when one mismatches; nothing leaks.
// Input: byte 0 even: values for the coercions; odd: a property bag, then calls.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "control/palum_ctl.h"
#include "engine/control_window.h"
#include "engine/shared_settings.h"
#include "fuzz/rules.h"
#include "platform/com/com.h"
#include "platform/window/window.h"

using namespace plat::com;

namespace {

// Reads values from the input; by-reference values point into storage it owns.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ~Reader() {
    for (BSTR& b : texts_) BstrFree(b);
    for (VARIANT& v : variants_) VariantClear(&v);
  }
  bool More() const { return pos_ < size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <typename T>
  T Raw() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = Byte();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::u16string Text() {
    std::u16string text;
    for (size_t n = Byte() % 24; n > 0 && More(); --n) {
      uint8_t c = Byte();
      // Mostly ASCII, so that numbers and names come up; a high byte starts a wide character.
      text += c < 0x80 ? static_cast<char16_t>(c) : static_cast<char16_t>((c << 8) | Byte());
    }
    return text;
  }
  // A by-reference VARIANT holds a value, not another reference.
  VARIANT Value(bool byValue = false) {
    switch (Byte() % (byValue ? 6 : 9)) {
      case 0: return VARIANT{};
      case 1: { VARIANT v; v.vt = VT_NULL; return v; }
      case 2: return VariantFromI4(Raw<int32_t>());
      case 3: return VariantFromR8(Raw<double>());
      case 4: { VARIANT v; v.vt = VT_BOOL; v.boolVal = Raw<int16_t>(); return v; }
      case 5: return VariantFromText(Text());
      case 6: {
        ints_.push_back(Raw<int32_t>());
        VARIANT v; v.vt = VT_BYREF | VT_I4; v.plVal = &ints_.back(); return v;
      }
      case 7: {
        texts_.push_back(BstrAlloc(Text()));
        VARIANT v; v.vt = VT_BYREF | VT_BSTR; v.pbstrVal = &texts_.back(); return v;
      }
      default: {
        variants_.push_back(Value(true));
        VARIANT v; v.vt = VT_BYREF | VT_VARIANT; v.pvarVal = &variants_.back(); return v;
      }
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::deque<int32_t> ints_;
  std::deque<BSTR> texts_;
  std::deque<VARIANT> variants_;
};

bool Same(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_BSTR: return BstrView(a.bstrVal) == BstrView(b.bstrVal);
    case VT_R8: return std::memcmp(&a.dblVal, &b.dblVal, sizeof(double)) == 0;
    case VT_I4: return a.lVal == b.lVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    default: return a.storage_ == b.storage_;
  }
}

// The plain reading of a text as a 32-bit number: blanks around, an optional sign, digits.
bool ReferenceI4(std::u16string_view t, int32_t* out) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  bool negative = !t.empty() && t[0] == u'-';
  if (!t.empty() && (t[0] == u'-' || t[0] == u'+')) t.remove_prefix(1);
  if (t.empty()) return false;
  int64_t value = 0;
  for (char16_t c : t) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    if (value > 2147483648LL) return false;
  }
  value = negative ? -value : value;
  if (value > 2147483647LL) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

void CheckCoercions(Reader& in) {
  while (in.More()) {
    VARIANT held = in.Value();
    VARIANT v{};
    FUZZ_REQUIRE(VariantDeref(held, &v) == S_OK);
    int32_t i = 0;
    HRESULT hr = VariantToI4(held, &i);
    if (v.vt == VT_BSTR) {
      int32_t want = 0;
      bool number = ReferenceI4(BstrView(v.bstrVal), &want);
      FUZZ_REQUIRE(number == (hr == S_OK) && (!number || i == want), "text to I4");
    } else if (v.vt == VT_R8) {
      double t = std::trunc(v.dblVal);
      bool fits = t >= -2147483648.0 && t <= 2147483647.0;
      FUZZ_REQUIRE(fits == (hr == S_OK) && (!fits || i == static_cast<int32_t>(t)), "R8 to I4");
    }
    if (hr != S_OK) FUZZ_REQUIRE(hr == DISP_E_TYPEMISMATCH);
    // Through text and back.
    BSTR text = nullptr;
    if (VariantToBstr(held, &text) == S_OK) {
      VARIANT t{};
      t.vt = VT_BSTR;
      t.bstrVal = text;
      if (v.vt == VT_I4) FUZZ_REQUIRE(VariantToI4(t, &i) == S_OK && i == v.lVal, "I4 via text");
      double d = 0;
      if (v.vt == VT_R8)
        FUZZ_REQUIRE(VariantToR8(t, &d) == S_OK && d == v.dblVal, "R8 via text");
      bool b = false;
      if (v.vt == VT_BOOL)
        FUZZ_REQUIRE(VariantToBool(t, &b) == S_OK && b == (v.boolVal != 0), "BOOL via text");
      VariantClear(&t);
    }
    for (VARTYPE type : {VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_DISPATCH, VT_VARIANT}) {
      VARIANT out{};
      hr = VariantChangeType(&out, held, type);
      if (hr == S_OK) {
        FUZZ_REQUIRE(type == VT_VARIANT ? out.vt == v.vt : out.vt == type, "changed type");
        if (type == VT_VARIANT) FUZZ_REQUIRE(Same(out, v), "copy");
        if (out.vt == VT_BSTR && v.vt == VT_BSTR) FUZZ_REQUIRE(out.bstrVal != v.bstrVal, "shallow copy");
      }
      VariantClear(&out);
    }
    VARIANT copy{};
    FUZZ_REQUIRE(VariantCopy(&copy, &held) == S_OK && Same(copy, held));
    VariantClear(&copy);
    VariantClear(&held);
    FUZZ_REQUIRE(held.vt == VT_EMPTY);
  }
}

constexpr const char16_t* kPropertyNames[] = {u"nWidth", u"nHeight", u"Mode", u"Protocol", u"UTF8"};
// Members that start transfers or open dialogs stay out: a script call is what is fuzzed here,
// not the network or a modal loop.
constexpr const char16_t* kLeftOut[] = {u"Run", u"AddFile", u"SelectFolder", u"Toggle"};
constexpr const char16_t* kMembers[] = {
    u"Cancel", u"SetFile", u"DelFile", u"DelAllFile", u"GetTotalFileSize", u"GetTotalFileCount",
    u"IsAlive", u"SetParam", u"SetUploadUrl", u"SetTraffic", u"SetLimit", u"SetLogout",
    u"SetErrout", u"strSavePath", u"bRecover", u"bOpen"};

DISPID IdOf(palum::PalumCtl* ctl, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  const char16_t* names[] = {name};
  ctl->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

void Pump() {
  plat::Msg msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove)) plat::DispatchMessage(&msg);
}

void CheckControl(Reader& in) {
  palum::g_settings.mode.store(0);
  palum::g_settings.protocol.store(0);
  palum::g_settings.notifyWindow.store(0);
  palum::g_settings.savePath.Set("");
  plat::Hwnd parent = plat::CreateWindow(nullptr, 0, "Page");
  {
    ComPtr<palum::PalumCtl> ctl = palum::CreatePalumCtl();
    FUZZ_REQUIRE(ctl);
    auto bag = MakeObject<MemoryPropertyBag>();
    for (int n = in.Byte() % 7; n > 0; --n) {
      uint8_t pick = in.Byte();
      std::u16string name = pick < 200 ? kPropertyNames[pick % 5] : in.Text();
      VARIANT value = in.Value();
      bag->Write(name.c_str(), &value);
      VariantClear(&value);
    }
    ctl.As<IPersistPropertyBag>()->Load(bag.Get());
    if (in.Byte() & 1)
      ctl.As<IOleObject>()->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, parent, plat::Rect{0, 0, 400, 300});
    std::vector<DISPID> leftOut;
    for (const char16_t* name : kLeftOut) leftOut.push_back(IdOf(ctl.Get(), name));
    while (in.More()) {
      uint8_t pick = in.Byte();
      DISPID id = pick < 240 ? IdOf(ctl.Get(), kMembers[pick % std::size(kMembers)]) : in.Raw<int32_t>();
      if (std::find(leftOut.begin(), leftOut.end(), id) != leftOut.end()) continue;
      uint16_t flags = in.Byte() & 0x0F;
      std::vector<VARIANT> args(in.Byte() % 5);
      for (VARIANT& a : args) a = in.Value();
      std::vector<VARIANT> before(args.size());
      for (size_t k = 0; k < args.size(); ++k) VariantCopy(&before[k], &args[k]);
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS params{args.data(), nullptr, static_cast<uint32_t>(args.size()), 0};
      if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !args.empty()) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
      }
      VARIANT result{};
      EXCEPINFO info;
      uint32_t argErr = 0xFFFFFFFF;
      HRESULT hr = ctl->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &info, &argErr);
      if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
        FUZZ_REQUIRE(argErr < args.size(), "argErr names no argument");
      for (size_t k = 0; k < args.size(); ++k) {
        if (!(args[k].vt & VT_BYREF)) FUZZ_REQUIRE(Same(args[k], before[k]), "a by-value argument changed");
        VariantClear(&args[k]);
        VariantClear(&before[k]);
      }
      VariantClear(&result);
      ClearExcepInfo(&info);
      Pump();
    }
    ctl->Close();
  }
  Pump();
  plat::DestroyWindow(parent);
  palum::SetControlWindow(0);
  Pump();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As root, a network namespace of its own with no way out, whatever a member might try.
  if (::geteuid() == 0) ::unshare(CLONE_NEWNET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Reader in(data + 1, size - 1);
  if ((data[0] & 1) == 0) CheckCoercions(in);
  else CheckControl(in);
  return 0;
}
