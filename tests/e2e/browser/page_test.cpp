// The control as a page sees it in a browser: the list drawn in the object's place (Korean
// headers, grouped sizes, the columns sized from nWidth), selection and the Delete key as in the
// control, the events through <script for> blocks, attachEvent and addEventListener alike, and
// palum.js as the agent serves it. In Firefox ESR too, with a drop made in the page.
#include "tests/e2e/browser/browser_fixture.h"

namespace palum::testing {
namespace {

std::string Texts(const std::string& selector) {
  return "Array.prototype.map.call(document.querySelectorAll('" + selector +
         "'), function (e) { return e.textContent; }).join('|')";
}

TEST_F(BrowserTest, TheListSelectsAndDeletesAsTheControlDoes) {
  data.Write("a.bin", Pattern(1234567, 'a'));
  data.Write("b.txt", "bb");
  data.Write("c.txt", "ccc");
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--open-files", data.Dir(), "--file", "a.bin", "--file", "b.txt",
                          "--file", "c.txt"}));
  const std::string body =
      "<script for=\"ctl\" event=\"Refresh()\">seen.push('for Refresh ' + ctl.GetTotalFileCount());</script>\n"
      "<script for=\"ctl\" event=\"ERROUT(code, msg)\">seen.push('for ERROUT ' + code);</script>\n"
      "<script>ctl.addEventListener('Refresh', function () { seen.push('listener ' + arguments.length); });\n"
      "ctl.SetLimit(3, 0);</script>";
  ASSERT_TRUE(Open(WritePage("list.html", "UPLOADEX", "HTTP", body,
                             "<param name=\"nWidth\" value=\"400\"><param name=\"nHeight\" value=\"90\">\n")));
  EXPECT_EQ(Eval(Texts("#ctl th")), "파일명|파일크기(Bytes)");
  EXPECT_EQ(Eval("Array.prototype.map.call(document.querySelectorAll('#ctl col'), "
                 "function (c) { return c.style.width; }).join(' ')"),
            "281px 116px");
  EXPECT_EQ(Eval("ctl.style.width + ' ' + ctl.style.height"), "400px 90px");
  EXPECT_EQ(Eval("ctl.AddFile().then(function () { return ctl.GetTotalFileCount(); })"), 3);
  EXPECT_EQ(Eval(Texts("#ctl td")), "a.bin|1,234,567|b.txt|2|c.txt|3");
  EXPECT_EQ(Eval("ctl.GetTotalFileSize()"), 1234572);

  // A fourth file is over the count limit: the limit's message, and Refresh.
  data.Write("d.txt", "d");
  ASSERT_TRUE(Drop({data.Path("d.txt")}));
  ASSERT_TRUE(WaitFor("seen.length >= 8"));

  std::string error;
  browser_->Value({{"cmd", "click"}, {"selector", "#ctl tbody tr"}, {"index", 0}}, &error);
  ASSERT_EQ(error, "");
  browser_->Value({{"cmd", "click"}, {"selector", "#ctl tbody tr"}, {"index", 2}, {"modifiers", {"Control"}}}, &error);
  ASSERT_EQ(error, "");
  Screenshot("list-selected");
  browser_->Value({{"cmd", "press"}, {"key", "Delete"}}, &error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(WaitFor("seen.length >= 11"));
  EXPECT_EQ(Eval("ctl.GetTotalFileCount() + ' ' + ctl.GetTotalFileSize()"), "1 2");
  EXPECT_EQ(Eval(Texts("#ctl td")), "b.txt|2");
  // DelAllFile raises no Refresh.
  Eval("ctl.DelAllFile(); ctl.SetLogout(1, 'after')");
  EXPECT_EQ(Eval("ctl.Run().then(function () { return ctl.GetTotalFileCount(); })"), 0);
  EXPECT_EQ(Eval("seen.join('|')"),
            "for Refresh 3|Refresh |listener 0|"
            "for ERROUT 0|ERROUT 0 3 개 이상 파일을 추가할 수 없습니다.|for Refresh 3|Refresh |listener 0|"
            "for Refresh 1|Refresh |listener 0|for ERROUT 90003|ERROUT 90003 ");
}

// A member the control refuses outside its mode throws in the page, as the control's failure
// does in a browser that hosts it; the control's ERROUT follows.
TEST_F(BrowserTest, AMemberOutsideItsModeThrows) {
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage("mode.html", "DOWNLOAD", "HTTP", "")));
  EXPECT_EQ(Eval("(function () { try { ctl.AddFile(); return 'returned'; } catch (e) { return 'threw'; } })()"),
            "threw");
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Eval("seen.join('|')"), "ERROUT 90007 ");
  EXPECT_EQ(Eval("ctl.GetTotalFileCount()"), nullptr);
}

// palum.js as the agent serves it knows the agent's port; as the page's own server (palum-server)
// serves it, the page names the port with data-agent-port.
TEST_F(BrowserTest, PalumJsFromTheAgentOrFromPalumServerFindsTheAgent) {
  site.Start({"--palum-js", SourceFolder() + "/agent/palum.js"});
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  const std::string port = std::to_string(AgentPort());
  const std::string object =
      "<object id=\"ctl\" classid=\"clsid:5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60\">\n"
      "<param name=\"Mode\" value=\"UPLOAD\"><param name=\"Protocol\" value=\"HTTP\"></object>\n";
  const std::string head = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
  pages_->Write("agent-served.html", head + "<script src=\"http://127.0.0.1:" + port +
                                         "/palum.js\"></script></head><body>\n" + object + "</body></html>\n");
  pages_->Write("site-served.html", head + "<script src=\"" + Site() + "/palum.js\" data-agent-port=\"" + port +
                                        "\"></script></head><body>\n" + object + "</body></html>\n");
  for (const char* page : {"agent-served.html", "site-served.html"}) {
    ASSERT_TRUE(Open(PageUrl(page))) << page;
    EXPECT_EQ(Eval("Palum.connection() + ' ' + Palum.agentPort"), "open " + port) << page;
    EXPECT_EQ(Eval("ctl.GetTotalFileCount()"), 0) << page;
  }
}

// A page may add palum.js once it is parsed: the object (here the document's last node) and the
// <script for> blocks are found all the same.
TEST_F(BrowserTest, PalumJsAddedToAParsedPageFindsTheObjectAndItsHandlers) {
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  pages_->Write("late.html",
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                "<script>var seen = [];</script>"
                "<script for=\"ctl\" event=\"Refresh()\">seen.push('Refresh ' + ctl.GetTotalFileCount());</script>"
                "<object id=\"ctl\" classid=\"clsid:5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60\">"
                "<param name=\"Mode\" value=\"UPLOAD\"><param name=\"Protocol\" value=\"HTTP\"></object></body></html>");
  std::string error;
  browser_->Value({{"cmd", "open"}, {"url", PageUrl("late.html")}}, &error);
  ASSERT_EQ(error, "");
  Eval("var script = document.createElement('script');"
       "script.src = 'palum.js';"
       "script.setAttribute('data-agent-port', '" + std::to_string(AgentPort()) + "');"
       "document.head.appendChild(script); 0");
  ASSERT_TRUE(WaitFor("window.Palum && Palum.connection() == 'open'"));
  Eval("ctl.DelFile(); 0");
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Eval("seen.join('|')"), "Refresh 0");
}

class FirefoxTest : public BrowserTest {
 protected:
  static void SetUpTestSuite() { StartSuite("firefox"); }
};

// Firefox gives no drag events of real files to drive, so the drop is made in the page from the
// files' bytes; the rest is the same example page as in Chromium.
TEST_F(FirefoxTest, TheExamplePagesUploadAndDownload) {
  const std::string a = Pattern(4000, 'a'), b = Pattern(300000, 'b');
  data.Write("a.txt", a);
  const std::string dropped = data.Write("b 한글.bin", b);
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--open-files", data.Dir(), "--file", "a.txt",
                          "--save-folder", PageOrigin() + "=" + save.Dir()}));
  ASSERT_TRUE(Open(Example("upload.html", "UPLOADEX", "HTTP")));
  ASSERT_EQ(Eval("Palum.connection()"), "open");
  Eval("addFiles()");
  ASSERT_TRUE(WaitForAlert("list: 1 files, 4000 bytes"));
  ASSERT_TRUE(Drop({dropped}));
  ASSERT_TRUE(WaitFor("ctl.GetTotalFileCount() == 2"));
  Screenshot("firefox-upload");
  Eval("upload(0)");
  ASSERT_TRUE(WaitForAlert("LOGOUT 70032 b 한글.bin"));
  EXPECT_EQ(Alerts(), (std::vector<std::string>{"list: 1 files, 4000 bytes", "upload ended, 2 files still listed",
                                                "LOGOUT 70031 a.txt", "LOGOUT 70032 a.txt",
                                                "LOGOUT 70031 b 한글.bin", "LOGOUT 70032 b 한글.bin"}));
  EXPECT_TRUE(HoldsBytes(site.Root() + "/uploads/a.txt", a));
  EXPECT_TRUE(HoldsBytes(site.Root() + "/uploads/" + StoredName("b 한글.bin"), b));

  std::filesystem::create_directories(site.Root() + "/files");
  std::filesystem::copy_file(site.Root() + "/uploads/" + StoredName("b 한글.bin"), site.Root() + "/files/b.bin");
  ASSERT_TRUE(Open(Example("download.html", "DOWNLOAD", "HTTP", save.Dir())));
  ASSERT_TRUE(WaitFor("ctl.strSavePath != ''"));
  Eval("download(['b.bin'])");
  ASSERT_TRUE(WaitForAlert("LOGOUT 70003 b.bin"));
  ASSERT_TRUE(WaitFor("ctl.IsAlive() == '0'"));
  EXPECT_TRUE(HoldsBytes(save.Path("b.bin"), b));
}

}  // namespace
}  // namespace palum::testing
