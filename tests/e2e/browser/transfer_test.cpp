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
  // The second file picked and the file dropped (the first picked is a.txt). An FTP server takes
  // a name in the control's code page as it sees fit when that is not UTF-8: FTP's are plain.
  const char* picked;
  const char* dropped;
  // What the page's alerts say after "upload ended", in order; the server's reply (SUCCESS) is
  // posted while the status events are sent, so it is looked for apart.
  std::vector<std::string> alerts;
  std::string reply;
};

void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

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
  data.Write(c.picked, b);
  const std::string dropped = data.Write(c.dropped, d);
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--open-files", data.Dir(), "--file", "a.txt", "--file",
                          c.picked}));
  ASSERT_TRUE(Open(Example("upload.html", c.mode, c.protocol)));
  ASSERT_EQ(Eval("Palum.connection()"), "open");

  Eval("addFiles()");  // the page's "Add files" button: the agent's open-file dialog
  ASSERT_TRUE(WaitForAlert("list: 2 files, 74000 bytes"));
  ASSERT_TRUE(Drop({dropped}));
  ASSERT_TRUE(WaitFor("ctl.GetTotalFileCount() == 3"));
  EXPECT_EQ(Eval("ctl.GetTotalFileSize()"), 74001);
  EXPECT_EQ(Eval("Array.prototype.map.call(document.querySelectorAll('#ctl tbody td'), "
                 "function (td) { return td.textContent; }).join('|')"),
            std::string("a.txt|4,000|") + c.picked + "|70,000|" + c.dropped + "|1");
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
  EXPECT_TRUE(HoldsBytes(stored + "/a.txt", a));
  EXPECT_TRUE(HoldsBytes(stored + "/" + StoredName(c.picked), b));
  EXPECT_TRUE(HoldsBytes(stored + "/" + StoredName(c.dropped), d));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UploadPageTest,
    ::testing::Values(
        UploadCase{"http-upload", "UPLOAD", "HTTP", "", "b 한글.bin", "다.txt", {"LOGOUT 70031 ", "LOGOUT 70032 다.txt"},
                   "stored a.txt 4000\nstored b 한글.bin 70000\nstored 다.txt 1\n"},
        UploadCase{"http-uploadex", "UPLOADEX", "HTTP", "", "b 한글.bin", "다.txt",
                   {"LOGOUT 70031 a.txt", "LOGOUT 70032 a.txt", "LOGOUT 70031 b 한글.bin", "LOGOUT 70032 b 한글.bin",
                    "LOGOUT 70031 다.txt", "LOGOUT 70032 다.txt"},
                   ""},
        UploadCase{"ftp-upload", "UPLOAD", "FTP", "127.0.51.1", "b two.bin", "d.txt",
                   {"LOGOUT 70031 a.txt", "LOGOUT 70032 a.txt", "LOGOUT 70031 b two.bin", "LOGOUT 70032 b two.bin",
                    "LOGOUT 70031 d.txt", "LOGOUT 70032 d.txt"},
                   ""}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The person stops a resumable upload of a dropped file in its progress dialog; the page's next
// upload sends only what the server lacks (the dropped file's copy stays with the page).
TEST_F(BrowserTest, AStoppedResumableUploadOfADroppedFileIsContinued) {
  const std::string content = Pattern(3 * 1024 * 1024 + 17, 'r');
  const std::string path = data.Write("big.bin", content);
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--stop-after", "700"}));
  ASSERT_TRUE(Open(Example("upload.html", "UPLOADEX", "HTTP")));
  ASSERT_TRUE(Drop({path}));
  ASSERT_TRUE(WaitFor("ctl.GetTotalFileCount() == 1"));
  Eval("upload(100)");  // 100 bytes a millisecond: the stop comes long before the end
  ASSERT_TRUE(WaitForAlert("LOGOUT 70033 big.bin"));
  const std::string stored = site.Root() + "/uploads/big.bin";
  // What the server holds when the stop came: nothing at all when the job had not begun sending
  // (a slow machine), never the whole file.
  const std::string cut = ScratchDir::Slurp(stored);
  ASSERT_LT(cut.size(), content.size());
  EXPECT_TRUE(cut == content.substr(0, cut.size())) << "the cut copy is no prefix of the file";

  Eval("upload(0)");
  ASSERT_TRUE(WaitForAlert("LOGOUT 70032 big.bin"));
  EXPECT_EQ(Alerts(), (std::vector<std::string>{"upload ended, 1 files still listed", "LOGOUT 70031 big.bin",
                                                "LOGOUT 70033 big.bin", "upload ended, 1 files still listed",
                                                "LOGOUT 70031 big.bin", "LOGOUT 70032 big.bin"}));
  EXPECT_TRUE(HoldsBytes(stored, content));
  // The dropped file's copy goes with the page.
  ASSERT_TRUE(std::filesystem::exists(DropsFolder()));
  LeavePage();
  EXPECT_TRUE(Eventually([&] { return std::filesystem::is_empty(DropsFolder()); }));
}

// What palum.js would never send, sent by a page of its own: a dropped file named to leave the
// spool, one the page gives up on (it could no longer read it), and a piece out of order.
TEST_F(BrowserTest, DroppedFilesThePageCannotGiveAreRefused) {
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage("raw.html", "UPLOADEX", "HTTP", "")));
  const std::string script =
      "new Promise(function (resolve) {"
      "  var ws = new WebSocket('ws://127.0.0.1:" + std::to_string(AgentPort()) + "/palum');"
      "  var log = [];"
      "  function call(seq, op, more) { more.op = op; more.obj = 1; more.seq = seq; ws.send(JSON.stringify(more)); }"
      "  ws.onclose = function (e) { log.push('closed ' + e.code); resolve(log.join('|')); };"
      "  ws.onmessage = function (e) {"
      "    var m = JSON.parse(e.data);"
      "    if (m.op == 'hello') {"
      "      call(1, 'create', {clsid: '{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}',"
      "                         params: [['Mode', 'UPLOADEX'], ['Protocol', 'HTTP']]});"
      "      call(2, 'drop', {files: [{name: '../evil', size: 3}]});"
      "      call(3, 'drop', {files: [{name: 'gone.bin', size: 10}, {name: 'late.bin', size: 4}]});"
      "    } else if (m.op == 'event') {"
      "      log.push(m.name + ' ' + m.args.join(' '));"
      "    } else if (m.op == 'return' && m.seq == 2) {"
      "      log.push('drop ' + m.ok);"
      "    } else if (m.op == 'return' && m.seq == 3) {"
      // The job waits for both files; the page gives the first up, and its bytes arriving after
      // all do not bring it back.
      "      call(4, 'call', {name: 'Run', args: []});"
      "      ws.send(JSON.stringify({op: 'abandon', token: m.value[0]}));"
      "      var whole = new Uint8Array(23);"
      "      whole[0] = 1; whole[4] = m.value[0];"
      "      ws.send(whole.buffer);"
      "      var piece = new Uint8Array(14);"
      "      piece[0] = 1; piece[4] = m.value[1]; piece[12] = 2;"  // offset 2 before 0 and 1
      "      ws.pendingPiece = piece;"
      "    } else if (m.op == 'return' && m.seq == 4) {"
      "      log.push('run ' + m.ok);"
      "      ws.send(ws.pendingPiece.buffer);"
      "    }"
      "  };"
      "})";
  EXPECT_EQ(Eval(script),
            "ERROUT 0 끌어놓은 파일을 보관할 수 없습니다: a dropped file's name is not a plain file name|drop false|"
            "ERROUT 0 끌어놓은 파일을 모두 받지 못했습니다: gone.bin|run false|closed 1008");
  EXPECT_FALSE(std::filesystem::exists(cache_.Path("palum/evil")));
  EXPECT_FALSE(std::filesystem::exists(cache_.Path("palum/drops/evil")));
}

// A download into the folder the operator gave the page's origin continues a partial local copy
// from its end.
struct DownloadCase {
  const char* protocol;
  const char* ftpAddress;
  std::vector<std::string> alerts;
};

void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.protocol; }

class DownloadPageTest : public BrowserTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadPageTest, ContinuesAPartialCopy) {
  const DownloadCase& c = GetParam();
  const bool overFtp = *c.ftpAddress != '\0';
  if (overFtp && ::geteuid() != 0) {
    GTEST_SKIP() << "FTP on port 21 needs root";
  }
  if (overFtp) {
    ASSERT_TRUE(StartFtp(c.ftpAddress));
  }
  const PartialCopy copy;
  copy.Place(overFtp ? ftp->root() : site.Root() + "/files", save);
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--save-folder", PageOrigin() + "=" + save.Dir()}));
  ASSERT_TRUE(Open(Example("download.html", "DOWNLOAD", c.protocol, save.Dir())));
  // The page named the folder by its path; it reads back only its name.
  const std::string folderName = std::filesystem::path(save.Dir()).filename().string();
  ASSERT_TRUE(WaitFor("ctl.strSavePath == '" + folderName + "'"));
  Eval("download(['part.bin', 'whole.bin'])");
  // The page learns the job's end from IsAlive, which the agent keeps current.
  ASSERT_TRUE(WaitForAlert("download ended"));
  Screenshot(std::string("download-") + c.protocol);
  std::vector<std::string> expected{"download started; is the job alive? 1"};
  expected.insert(expected.end(), c.alerts.begin(), c.alerts.end());
  expected.push_back("download ended");
  EXPECT_EQ(Alerts(), expected);
  EXPECT_TRUE(HoldsBytes(save.Path("part.bin"), copy.PartAfter()));
  EXPECT_TRUE(HoldsBytes(save.Path("whole.bin"), copy.whole));
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, DownloadPageTest,
    ::testing::Values(DownloadCase{"HTTP", "",
                                   {"LOGOUT 70002 ", "LOGOUT 70003 part.bin", "LOGOUT 70002 ", "LOGOUT 70003 whole.bin"}},
                      DownloadCase{"FTP", "127.0.51.2",
                                   {"LOGOUT 70002 ", "LOGOUT 70003 ", "LOGOUT 70002 ", "LOGOUT 70003 "}}),
    [](const auto& info) { return std::string(info.param.protocol); });

}  // namespace
}  // namespace palum::testing
