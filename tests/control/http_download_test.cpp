// A page downloading over HTTP through the control: mode DOWNLOAD, two files named with SetFile,
// Run. Run returns at once; the events reach the page while its thread keeps pumping, each file
// from its start through its progress to its end.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/status_codes.h"
#include "platform/text/codepage.h"
#include "tests/control/control_fixture.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"

namespace palum::test {
namespace {

std::string Content(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 17 + seed + i / 253) & 0xFF);
  return s;
}

// The page's view of the job: "L<code>" for LOGOUT, "E<code>" for ERROUT, "P" for a run of
// Progress events.
std::vector<std::string> Story(const RecordingSink& sink) {
  std::vector<std::string> story;
  for (const FiredEvent& e : sink.events) {
    std::string step;
    if (e.id == event::kLogout || e.id == event::kErrout) {
      const VARIANT& code = e.argsLastFirst.back();
      step = (e.id == event::kLogout ? "L" : "E") + std::to_string(code.lVal);
    } else if (e.id == event::kProgress) {
      step = "P";
    } else {
      continue;
    }
    if (step == "P" && !story.empty() && story.back() == "P") continue;
    story.push_back(step);
  }
  return story;
}

class HttpDownloadControlTest : public ControlTest {
 protected:
  palum::testing::SiteServer site;
  palum::testing::ScratchDir into{"palum-page-into"};
};

TEST_F(HttpDownloadControlTest, PageRunsADownloadInTheBackground) {
  const std::string a = Content(300000, 1), b = Content(200000, 2);
  std::filesystem::create_directories(site.Root() + "/files");
  { std::ofstream(site.Root() + "/files/a.bin", std::ios::binary) << a; }
  { std::ofstream(site.Root() + "/files/b.bin", std::ios::binary) << b; }
  const std::u16string base =
      u"http://127.0.0.1:" + plat::text::ToUtf16(std::to_string(site.Port())) + u"/files/";

  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"HTTP"}});
  Activate();
  ASSERT_EQ(Put(u"strSavePath", Text(plat::text::ToUtf16(into.Dir()).c_str())), S_OK);
  ASSERT_EQ(CallByName(u"SetTraffic", {Int(0), Int(600)}), S_OK);  // about half a second a file
  ASSERT_EQ(CallByName(u"SetFile", {Text((base + u"a.bin").c_str()), Text(u"a.bin"), Int(0)}), S_OK);
  ASSERT_EQ(CallByName(u"SetFile", {Text((base + u"b.bin").c_str()), Text(u"b.bin"), Int(0)}), S_OK);

  PumpPending();
  Sink().Clear();
  ASSERT_EQ(CallByName(u"Run"), S_OK);
  EXPECT_EQ(Ids(), std::vector<DISPID>{});  // nothing fires until the page's thread pumps
  ASSERT_TRUE(palum::testing::PumpUntil([&] { return !ctl->Engine().HoldsThread(); },
                                        std::chrono::seconds(30)));
  PumpPending();

  const std::vector<std::string> story = Story(Sink());
  // Progress may also come right after a file's end; the order of starts and ends may not vary.
  std::vector<std::string> ends;
  for (const std::string& step : story)
    if (step != "P") ends.push_back(step);
  EXPECT_EQ(ends, (std::vector<std::string>{"L70002", "L70003", "L70002", "L70003"}));
  ASSERT_GE(story.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(story.begin(), story.begin() + 3),
            (std::vector<std::string>{"L70002", "P", "L70003"}));
  EXPECT_EQ(palum::testing::ScratchDir::Slurp(into.Path("a.bin")), a);
  EXPECT_EQ(palum::testing::ScratchDir::Slurp(into.Path("b.bin")), b);
}

}  // namespace
}  // namespace palum::test
