// Scripting members called by name, with script-typed arguments: what they store, what they
// answer, and what they report in the wrong mode.
#include "control_fixture.h"
#include "engine/status_codes.h"
#include "platform/files/files.h"
#include "platform/shell/shell.h"
#include "support/string_utils.h"

namespace palum::test {
namespace {

// Checks both the HRESULT and the id. Methods run upward from 0x60020000 in table order, SetRetry
// follows SetErrout at 0x60020011, and the three properties use 1, 2 and 3.
TEST_F(ControlTest, MembersAnswerTheirNamesWithTheirDispids) {
  Load({});
  const std::pair<const char16_t*, DISPID> table[] = {
      {u"Run", 0x60020000},          {u"Cancel", 0x60020001},       {u"SetFile", 0x60020002},
      {u"AddFile", 0x60020003},      {u"DelFile", 0x60020004},      {u"DelAllFile", 0x60020005},
      {u"GetTotalFileSize", 0x60020006}, {u"GetTotalFileCount", 0x60020007},
      {u"SelectFolder", 0x60020008}, {u"IsAlive", 0x60020009},      {u"SetParam", 0x6002000A},
      {u"SetUploadUrl", 0x6002000B}, {u"SetTraffic", 0x6002000C},   {u"SetLimit", 0x6002000D},
      {u"Toggle", 0x6002000E},       {u"SetLogout", 0x6002000F},    {u"SetErrout", 0x60020010},
      {u"strSavePath", 1},           {u"bRecover", 2},              {u"bOpen", 3},
      {u"SetRetry", 0x60020011},
  };
  for (const auto& [name, expected] : table) {
    // Starts at 0, which no table entry uses, so a lookup that leaves it untouched fails the
    // comparison.
    DISPID id = 0;
    const char16_t* names[] = {name};
    EXPECT_EQ(ctl->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, expected);
  }
}

// Retries are on unless the page says otherwise, by the "Retry" parameter ("COUNT,WAIT") or by
// SetRetry; values out of range are brought into it.
TEST_F(ControlTest, RetriesComeFromTheParameterAndSetRetry) {
  struct Case {
    const char16_t* param;  // null: no "Retry" parameter
    uint32_t count;
    uint32_t waitMs;
  };
  // With no parameter, Load gives 5 retries 16000 ms apart. "0" sets only the count, keeping the
  // 16000 ms wait. Negative values become 0. 1000 is brought down to 100, and 99999999 ms to
  // 3600000.
  for (const Case& c : {Case{nullptr, 5, 16000}, Case{u"2,500", 2, 500}, Case{u"0", 0, 16000},
                        Case{u"-3,-1", 0, 0}, Case{u"1000,99999999", 100, 3600000}}) {
    SCOPED_TRACE(::testing::Message() << c.count << "," << c.waitMs);
    if (c.param)
      Load({{u"Mode", u"DOWNLOAD"}, {u"Retry", c.param}});
    else
      Load({{u"Mode", u"DOWNLOAD"}});
    EXPECT_EQ(g_settings.retryCount.load(), c.count);
    EXPECT_EQ(g_settings.retryWaitMs.load(), c.waitMs);
  }
  // Runs on the last loaded control; values already in range are stored as given.
  EXPECT_EQ(CallByName(u"SetRetry", {Int(3), Int(250)}), S_OK);
  EXPECT_EQ(g_settings.retryCount.load(), 3u);
  EXPECT_EQ(g_settings.retryWaitMs.load(), 250u);
}

TEST_F(ControlTest, FlagsBecomeTrueOnlyForTextsBeginningWithTrue) {
  Load({{u"Mode", u"DOWNLOAD"}});
  // Loading DOWNLOAD turns recover on although SetUp stored false.
  EXPECT_TRUE(g_settings.recover.load());  // set by "Mode"
  // Function pointers give each Put a fresh VARIANT, since Put frees the one it is given.
  const std::pair<VARIANT (*)(), bool> cases[] = {
      {[] { return Text(u"True"); }, true},   {[] { return Text(u"Truely"); }, true},
      {[] { return Text(u"true"); }, false},  {[] { return Text(u"TRUE"); }, false},
      {[] { return Text(u"1"); }, false},     {[] { return Text(u""); }, false},
      {[] { return VariantFromBool(true); }, true},  // a script's true arrives as "True"
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Both flags start opposite to the expected value, so an assertion cannot pass by leaving the
    // old value in place.
    g_settings.recover.store(!cases[i].second);
    g_settings.open.store(!cases[i].second);
    EXPECT_EQ(Put(u"bRecover", cases[i].first()), S_OK);
    EXPECT_EQ(Put(u"bOpen", cases[i].first()), S_OK);
    EXPECT_EQ(g_settings.recover.load(), cases[i].second);
    EXPECT_EQ(g_settings.open.load(), cases[i].second);
  }
}

TEST_F(ControlTest, SavePathExpandsOnlyTheExactPlaceholders) {
  Load({{u"Mode", u"DOWNLOAD"}});
  Activate();
  std::u16string documents = ToWide(plat::files::SpecialFolderPath(plat::files::SpecialFolder::Documents));
  // Only uppercase placeholders expand, every occurrence of each: {PROGRAMFILES} appears twice and
  // becomes /opt twice. Lowercase text and trailing slashes pass through.
  const std::pair<const char16_t*, std::u16string> cases[] = {
      {u"{MYDOCUMENTS}/down", documents + u"/down"},
      {u"{mydocuments}/down", u"{mydocuments}/down"},
      {u"{PROGRAMFILES}/Palum/{PROGRAMFILES}", u"/opt/Palum//opt"},
      {u"/tmp/plain/", u"/tmp/plain/"},
  };
  for (const auto& [given, stored] : cases) {
    // Cleared for each case, so every put is seen to fire exactly one Refresh of its own.
    Sink().Clear();
    EXPECT_EQ(Put(u"strSavePath", Text(given)), S_OK);
    EXPECT_EQ(Ids(), std::vector<DISPID>{event::kRefresh});
    EXPECT_EQ(CallForText(u"strSavePath", DISPATCH_PROPERTYGET), stored);
  }

  // A 300-unit path is stored cut to its first 259 units.
  std::u16string tooLong(300, u'p');
  Put(u"strSavePath", Text(tooLong.c_str()));
  EXPECT_EQ(CallForText(u"strSavePath", DISPATCH_PROPERTYGET), tooLong.substr(0, 259));
}

TEST_F(ControlTest, SelectFolderTakesTheChosenFolderAndRefreshesEitherWay) {
  Load({{u"Mode", u"DOWNLOAD"}});
  Activate();
  auto& user = plat::shell::Headless();
  user.Reset();
  // Queued answers for the two dialogs: the first picks a folder, the second is cancelled.
  user.PushFolder("/srv/받기");
  user.PushFolderCancel();

  EXPECT_EQ(CallByName(u"SelectFolder"), S_OK);
  EXPECT_EQ(CallForText(u"strSavePath", DISPATCH_PROPERTYGET), u"/srv/받기");
  EXPECT_EQ(CallByName(u"SelectFolder"), S_OK);  // cancelled: the folder stays
  EXPECT_EQ(CallForText(u"strSavePath", DISPATCH_PROPERTYGET), u"/srv/받기");
  // Refresh fires even when the dialog is cancelled.
  EXPECT_EQ(Ids(), (std::vector<DISPID>{event::kRefresh, event::kRefresh}));

  auto shown = user.FolderBrowsers();
  ASSERT_EQ(shown.size(), 2u);
  // Both the dialog's title and its owner, the control's own window, are checked.
  EXPECT_EQ(shown[0].title, "다운로드할 폴더를 지정해 주세요.");
  plat::Hwnd own = 0;
  ctl->GetWindow(&own);
  EXPECT_EQ(shown[0].owner, own);
  // Leaves the headless shell empty for later tests.
  user.Reset();
}

TEST_F(ControlTest, SaveFolderMembersFailOutsideDownloadMode) {
  Load({{u"Mode", u"UPLOAD"}});
  Activate();
  // Set after Load, so the final check shows whether the refused put changed it.
  g_settings.savePath.Set("/kept");
  ScopedVariant result;
  EXPECT_EQ(Put(u"strSavePath", Text(u"/elsewhere")), E_FAIL);
  EXPECT_EQ(CallByName(u"strSavePath", {}, result.Put(), DISPATCH_PROPERTYGET), E_FAIL);
  EXPECT_EQ(CallByName(u"SelectFolder"), E_FAIL);
  EXPECT_EQ(g_settings.savePath.Get(), "/kept");
  // Each of the three refused calls raises one ERROUT carrying kErrNotDownloadMode.
  ASSERT_EQ(Sink().events.size(), 3u);
  for (const FiredEvent& e : Sink().events) {
    EXPECT_EQ(e.id, event::kErrout);
    EXPECT_EQ(e.argsLastFirst[1].lVal, kErrNotDownloadMode);
  }
}

TEST_F(ControlTest, SettingsMembersStoreTheirValuesUnchanged) {
  Load({{u"Mode", u"UPLOAD"}});
  // -1 is the largest count, as it always was; a size past 4 GiB is kept exactly.
  EXPECT_EQ(CallByName(u"SetLimit", {Int(-1), Int(-1)}), S_OK);
  // Read as unsigned, -1 has every bit set: 0xFFFFFFFF for the count and UINT64_MAX for the size.
  EXPECT_EQ(g_settings.countLimit.load(), 0xFFFFFFFFu);
  EXPECT_EQ(g_settings.sizeLimit.load(), UINT64_MAX);
  // 6442450945 is 6 GiB plus one byte, passed as a double so no bits past 32 are lost.
  EXPECT_EQ(CallByName(u"SetLimit", {Int(0), VariantFromR8(6442450945.0)}), S_OK);
  EXPECT_EQ(g_settings.sizeLimit.load(), 6442450945u);
  // A double is also accepted for a traffic ceiling and stored as the whole number 34.
  EXPECT_EQ(CallByName(u"SetTraffic", {Int(12), VariantFromR8(34.0)}), S_OK);
  EXPECT_EQ(g_settings.upCeiling.load(), 12u);
  EXPECT_EQ(g_settings.downCeiling.load(), 34u);

  std::u16string url = u"http://example.test/" + std::u16string(300, u'u');
  EXPECT_EQ(CallByName(u"SetUploadUrl", {Text(url.c_str())}), S_OK);
  // The URL is cut to 259 UTF-16 units before the narrow text is compared.
  EXPECT_EQ(g_settings.uploadUrl.Get(), ToNarrow(url.substr(0, 259)));

  EXPECT_EQ(CallByName(u"SetParam", {Text(u"_setparam_"), Text(u"file")}), S_OK);
  EXPECT_EQ(CallByName(u"SetParam", {Text(u"이름"), Text(std::u16string(400, u'v').c_str())}), S_OK);
  // Parameters are kept in call order with their names as given; the 400-unit value is cut to 259.
  ASSERT_EQ(ctl->Params().size(), 2u);
  EXPECT_EQ(ctl->Params()[0].name, "_setparam_");
  EXPECT_EQ(ctl->Params()[1].name, ToNarrow(u"이름"));
  EXPECT_EQ(ctl->Params()[1].value.size(), 259u);
}

TEST_F(ControlTest, SetFileInDownloadModeAppendsEveryEntry) {
  Load({{u"Mode", u"DOWNLOAD"}});
  // Sizes: a 32-bit number, an exact double past 4 GiB (2^53 - 1), and a fraction cut.
  for (const VARIANT& size :
       {Int(-2), VariantFromR8(9007199254740991.0), VariantFromR8(5000.75)})
    EXPECT_EQ(CallByName(u"SetFile", {Text(u"http://h/a.bin"), Text(u"a.bin"), size}), S_OK);
  // Three identical path and name pairs stay as three entries.
  ASSERT_EQ(ctl->Engine().Job().size(), 3u);  // no duplicate test
  EXPECT_EQ(ctl->Engine().Job()[1].path, "http://h/a.bin");
  EXPECT_EQ(ctl->Engine().Job()[1].name, "a.bin");
  // -2 is sign-extended to 64 bits, giving UINT64_MAX - 1.
  EXPECT_EQ(ctl->Engine().Job()[0].size, UINT64_MAX - 1);
  EXPECT_EQ(ctl->Engine().Job()[1].size, (1ull << 53) - 1);
  // 5000.75 is truncated to 5000, not rounded.
  EXPECT_EQ(ctl->Engine().Job()[2].size, 5000u);
}

TEST_F(ControlTest, ListTotalsAnswerMinusOneWithoutAListWindow) {
  // Without Activate there is no list window, so both totals answer -1 as VT_I4.
  Load({{u"Mode", u"UPLOADEX"}});
  ScopedVariant size, count;
  EXPECT_EQ(CallByName(u"GetTotalFileSize", {}, size.Put()), S_OK);
  EXPECT_EQ(CallByName(u"GetTotalFileCount", {}, count.Put()), S_OK);
  EXPECT_EQ(size->vt, VT_I4);
  EXPECT_EQ(size->lVal, -1);
  EXPECT_EQ(count->lVal, -1);
}

TEST_F(ControlTest, ObjectSafetyCoversExactlyTheAnsweredInterfaces) {
  Load({});
  auto safety = ctl.As<IObjectSafety>();
  ASSERT_TRUE(safety);
  for (const IID& iid : {kIidIPalumCtl, IID_IDispatch, IID_IPersistPropertyBag, IID_IConnectionPointContainer}) {
    uint32_t supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
    // Each of the four interfaces reports mask 3 as both supported and enabled.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
  }
  uint32_t supported = 0, enabled = 0;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(kIidIPalumCtl, 3, 3), S_OK);
  // A mask outside the supported bits is refused with E_FAIL.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(kIidIPalumCtl, 4, 4), E_FAIL);

  auto info = ctl.As<IProvideClassInfo2>();
  GUID source{};
  // The default source IID is the event interface that the connection point serves.
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, kIidPalumCtlEvents);
}

}  // namespace
}  // namespace palum::test
