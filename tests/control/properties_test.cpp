// Creation properties as a page's parameter tags give them, and what scripts then see.
#include "control_fixture.h"
#include "engine/status_codes.h"
#include "ui/file_list_view.h"

namespace palum::test {
namespace {

TEST_F(ControlTest, LowerCaseModeIsRefusedUnseenAndListMembersThenFail) {
  Load({{u"Mode", u"upload"}, {u"Protocol", u"HTTP"}});
  Activate();
  EXPECT_TRUE(Sink().events.empty());  // the 90002 had no control window to reach
  EXPECT_EQ(g_settings.mode.load(), 0);

  // The trace is the member name's first three characters, narrowed one by one: "Add", "Del" and
  // "Del", so DelFile and DelAllFile share a label.
  for (const char16_t* member : {u"AddFile", u"DelFile", u"DelAllFile"}) {
    SCOPED_TRACE(std::string(member, member + 3));
    // Cleared for each member, so exactly one event is checked per call.
    Sink().Clear();
    EXPECT_EQ(CallByName(member), E_FAIL);
    ASSERT_EQ(Sink().events.size(), 1u);
    const FiredEvent& e = Sink().events[0];
    EXPECT_EQ(e.id, event::kErrout);
    ASSERT_EQ(e.argsLastFirst.size(), 2u);
    // The arguments come last first: index 0 is the text, here empty, and index 1 the code.
    EXPECT_EQ(TextOf(e.argsLastFirst[0]), u"");
    EXPECT_EQ(e.argsLastFirst[1].lVal, kErrNotUploadMode);
  }

  // Outside the upload modes the totals report nothing and write nothing.
  Sink().Clear();
  ScopedVariant count;
  // The result variant stays VT_EMPTY: outside the upload modes no count is written.
  EXPECT_EQ(CallByName(u"GetTotalFileCount", {}, count.Put()), S_OK);
  EXPECT_EQ(count->vt, VT_EMPTY);
  // Run succeeds, yet the engine keeps no thread and nothing fires even after pending messages are
  // pumped.
  EXPECT_EQ(CallByName(u"Run"), S_OK);
  EXPECT_FALSE(ctl->Engine().HoldsThread());
  PumpPending();
  EXPECT_TRUE(Sink().events.empty());
}

// Properties are written into the bag in the listed order; the rest are the settings and nominal
// sizes expected after Load.
struct PropertyCase {
  std::vector<std::pair<const char16_t*, const char16_t*>> properties;
  int32_t mode;
  int32_t protocol;
  bool utf8;
  int32_t width;
  int32_t height;
};

TEST_F(ControlTest, PropertiesParseAsThePageWroteThem) {
  // Traces: UTF8 is on for "1" and "01" but off for "2" and "yes". Mode and Protocol match case by
  // case, so "Download" and "http" leave 0. "  -12px" and "wide" give width 0, "+340" gives 340,
  // and "99999999999" and "32768" both clamp to 32767.
  const PropertyCase cases[] = {
      {{{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"FTP"}, {u"UTF8", u"1"}}, DOWNLOAD, FTP, true, 0, 0},
      {{{u"Mode", u"UPLOAD"}, {u"UTF8", u"01"}}, UPLOAD, 0, true, 0, 0},
      {{{u"Mode", u"UPLOADEX"}, {u"UTF8", u"2"}}, UPLOADEX, 0, false, 0, 0},
      {{{u"Mode", u"UPLOAD"}, {u"UTF8", u"yes"}}, UPLOAD, 0, false, 0, 0},
      {{{u"Mode", u"UPLOAD"}}, UPLOAD, 0, false, 0, 0},
      {{{u"Protocol", u"http"}, {u"Mode", u"Download"}}, 0, 0, false, 0, 0},
      {{{u"Protocol", u"SOCKET"}, {u"nWidth", u"  -12px"}, {u"nHeight", u"+340"}}, 0, SOCKET, false,
       0, 340},
      {{{u"nWidth", u"wide"}, {u"nHeight", u"99999999999"}}, 0, 0, false, 0, 32767},
      {{{u"nWidth", u"32767"}, {u"nHeight", u"32768"}}, 0, 0, false, 32767, 32767},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Settings are process globals, so each case runs between its own SetUp and TearDown.
    SetUp();
    const PropertyCase& c = cases[i];
    ctl = CreatePalumCtl();
    auto bag = MakeObject<MemoryPropertyBag>();
    for (const auto& [name, text] : c.properties) bag->Set(name, text);
    ctl.As<IPersistPropertyBag>()->Load(bag.Get());
    EXPECT_EQ(g_settings.mode.load(), c.mode);
    EXPECT_EQ(g_settings.protocol.load(), c.protocol);
    EXPECT_EQ(g_settings.utf8.load(), c.utf8);
    EXPECT_EQ(ctl->NominalWidth(), c.width);
    EXPECT_EQ(ctl->NominalHeight(), c.height);
    TearDown();
  }
}

// A page's sizes are untrusted: the list built from the largest ones still has sizes a window
// can have (built under the sanitizers, a size that overflowed would stop the test).
TEST_F(ControlTest, HugeSizesAreClampedBeforeTheListIsBuilt) {
  Load({{u"nWidth", u"2147483647"}, {u"nHeight", u"2147483647"}, {u"Mode", u"UPLOAD"}});
  Activate();
  plat::Hwnd list = FileListView::Instance().ListWindow();
  ASSERT_NE(list, 0u);
  // Sizes of 2147483647 come back as a rectangle ending at 32767, the same ceiling the parse cases
  // show.
  EXPECT_EQ(plat::GetWindowRect(list), (plat::Rect{-1, -1, 32767, 32767}));
  std::vector<int> widths;
  for (const plat::ListColumn& column : plat::ListColumns(list)) widths.push_back(column.width);
  EXPECT_EQ(widths, (std::vector<int>{22938, 9503, 0}));
}

TEST_F(ControlTest, ModeResetsTheFlagsEvenWhenItIsNotRecognised) {
  // Flags are set beforehand so their reset by an unrecognised Mode is visible.
  g_settings.utf8.store(true);
  g_settings.open.store(true);
  g_settings.mode.store(DOWNLOAD);
  Load({{u"Mode", u"nonsense"}});
  EXPECT_EQ(g_settings.mode.load(), DOWNLOAD);  // kept
  EXPECT_FALSE(g_settings.utf8.load());
  EXPECT_FALSE(g_settings.open.load());
  // recover is raised even though the mode text matched nothing.
  EXPECT_TRUE(g_settings.recover.load());
}

TEST_F(ControlTest, LoadAnswersTheLastReadAndSkipsValuesThatAreNotText) {
  ctl = CreatePalumCtl();
  auto bag = MakeObject<MemoryPropertyBag>();
  bag->Set(u"UTF8", u"1");
  VARIANT number = VariantFromI4(UPLOAD);
  // Mode is written as a VT_I4 number, not text, so Load skips it and still applies UTF8.
  bag->Write(u"Mode", &number);
  EXPECT_EQ(ctl.As<IPersistPropertyBag>()->Load(bag.Get()), S_OK);
  EXPECT_EQ(g_settings.mode.load(), 0);  // a number is not a "Mode" text
  EXPECT_TRUE(g_settings.utf8.load());

  auto empty = MakeObject<MemoryPropertyBag>();
  // An empty bag has nothing to read, and Load reports failure.
  EXPECT_TRUE(FAILED(ctl.As<IPersistPropertyBag>()->Load(empty.Get())));
}

TEST_F(ControlTest, ValuesAreCutTo259CharactersBeforeParsing) {
  // 8 + 251 blanks is 259 characters; the cut drops the final X. The trailing blanks still keep
  // the text from matching.
  std::u16string longMode = u"DOWNLOAD" + std::u16string(251, u' ') + u"X";  // 260 characters
  Load({{u"Mode", longMode.c_str()}});
  EXPECT_EQ(g_settings.mode.load(), 0);  // "DOWNLOAD" and 251 blanks is still not "DOWNLOAD"

  std::u16string width = std::u16string(258, u' ') + u"78";  // the cut leaves " ...7"
  // The width parse skips leading blanks, as "  -12px" does above, so the kept "7" gives 7.
  Load({{u"nWidth", width.c_str()}});
  EXPECT_EQ(ctl->NominalWidth(), 7);
}

}  // namespace
}  // namespace palum::test
