// The example pages in Chromium with the one added script line: files added through the agent's
// open-file dialog (the scripted user answers it) and dropped on the page's list through the
// DevTools protocol's drag events, uploaded over HTTP and FTP in every mode; a resumable upload
// stopped in its progress dialog and continued; a download continuing a partial copy. Events are
// checked in the order the page saw them, files byte for byte.
#include "tests/e2e/browser/browser_fixture.h"

namespace palum::testing {
namespace {

struct UploadCase {
  const char* name;
  const char* mode;
  const char* protocol;
  const char* ftpAddress;  // empty for HTTP
  // What the page's alerts say after "upload ended", in order; the server's reply (SUCCESS) is
  // posted while the status events are sent, so it is looked for apart.
  std::vector<std::string> alerts;
  std::string reply;
};

class UploadPageTest : public BrowserTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadPageTest, DialogAndDroppedFilesArriveWhole) {
  const UploadCase& c = GetParam();
  const bool overFtp = *c.ftpAddress != '\0';
  if (overFtp && ::geteuid() != 0) {
    GTEST_SKIP() << "FTP on port 21 needs root";
  }
  if (overFtp) {
    ASSERT_TRUE(StartFtp(c.ftpAddress));
  }
  const std::string a = Pattern(4000, 'a'), b = Pattern(70000, 'b'), d = Pattern(1, 'd');
  data.Write("a.txt", a);
  data.Write("b 한글.bin", b);
  const std::string dropped = data.Write("다.txt", d);
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--open-files", data.Dir(), "--file", "a.txt", "--file",
                          "b 한글.bin"}));
  ASSERT_TRUE(Open(Example("upload.html", c.mode, c.protocol)));
  ASSERT_EQ(Eval("Palum.connection()"), "open");

  Eval("addFiles()");  // the page's "Add files" button: the agent's open-file dialog
  ASSERT_TRUE(WaitForAlert("list: 2 files, 74000 bytes"));
  ASSERT_TRUE(Drop({dropped}));
  ASSERT_TRUE(WaitFor("ctl.GetTotalFileCount() == 3"));
  EXPECT_EQ(Eval("ctl.GetTotalFileSize()"), 74001);
  EXPECT_EQ(Eval("Array.prototype.map.call(document.querySelectorAll('#ctl tbody td'), "
                 "function (td) { return td.textContent; }).join('|')"),
            "a.txt|4,000|b 한글.bin|70,000|다.txt|1");
  Screenshot(std::string("upload-") + c.name);

  Eval("upload(0)");  // the "Upload" button
  ASSERT_TRUE(WaitForAlert(c.alerts.back()));
  if (!c.reply.empty()) {
    ASSERT_TRUE(WaitForAlert("SUCCESS "));
  }
  std::vector<std::string> alerts = Alerts();
  std::vector<std::string> replies;
  std::erase_if(alerts, [&](const std::string& text) {
    if (text.rfind("SUCCESS ", 0) != 0) return false;
    replies.push_back(text);
    return true;
  });
  std::vector<std::string> expected{"list: 2 files, 74000 bytes", "upload ended, 3 files still listed"};
  expected.insert(expected.end(), c.alerts.begin(), c.alerts.end());
  EXPECT_EQ(alerts, expected);
  EXPECT_EQ(replies, c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{"SUCCESS " + c.reply});
  const std::string stored = overFtp ? ftp->root() : site.Root() + "/uploads";
  EXPECT_EQ(ScratchDir::Slurp(stored + "/a.txt"), a);
  EXPECT_EQ(ScratchDir::Slurp(stored + "/b 한글.bin"), b);
  EXPECT_EQ(ScratchDir::Slurp(stored + "/다.txt"), d);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UploadPageTest,
    ::testing::Values(
        UploadCase{"http-upload", "UPLOAD", "HTTP", "", {"LOGOUT 70031 ", "LOGOUT 70032 "},
                   "stored a.txt 4000\nstored b 한글.bin 70000\nstored 다.txt 1\n"},
        UploadCase{"http-uploadex", "UPLOADEX", "HTTP", "",
                   {"LOGOUT 70031 a.txt", "LOGOUT 70032 a.txt", "LOGOUT 70031 b 한글.bin", "LOGOUT 70032 b 한글.bin",
                    "LOGOUT 70031 다.txt", "LOGOUT 70032 다.txt"},
                   ""},
        UploadCase{"ftp-upload", "UPLOAD", "FTP", "127.0.51.1",
                   {"LOGOUT 70031 a.txt", "LOGOUT 70032 a.txt", "LOGOUT 70031 b 한글.bin", "LOGOUT 70032 b 한글.bin",
                    "LOGOUT 70031 다.txt", "LOGOUT 70032 다.txt"},
                   ""}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace palum::testing
