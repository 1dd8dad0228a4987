// A page in a browser is untrusted: an origin nobody allowed is refused at the handshake, a page
// whose name was rebound to loopback gets nowhere, a page cannot name a local file or a folder to
// write into, learns no local path, and cannot send the agent more than a message's worth. Each
// case checks that nothing was read or written.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "tests/e2e/browser/browser_fixture.h"

namespace palum::testing {
namespace {

const std::string kTextNoLocalPaths =
    "이 사이트는 로컬 파일 경로를 지정할 수 없습니다. 파일 추가 대화상자나 끌어놓기로 파일을 추가해 주세요.";
const std::string kTextFolderNotAllowed = "허용되지 않은 저장 폴더입니다: ";
const std::string kTextNoSaveFolder = "다운로드할 폴더를 먼저 지정해 주세요.";

// What the page's handlers saw (the test page keeps every event in `seen`).
std::vector<std::string> Seen(nlohmann::json value) {
  std::vector<std::string> out;
  if (value.is_array())
    for (const auto& text : value) out.push_back(text.get<std::string>());
  return out;
}

// Opens a WebSocket of the page's own to url and tells how it ended: "open" when the agent
// greeted it, else "closed CODE" (after `send` was sent on the greeting, when given).
std::string RawSocket(const std::string& url, const std::string& send = "") {
  return "new Promise(function (resolve) {"
         "  var greeted = false;"
         "  var ws = new WebSocket('" + url + "');"
         "  ws.onmessage = function () {"
         "    greeted = true;"
         "    " + (send.empty() ? "resolve('open'); ws.close();" : "ws.send(" + send + ");") +
         "  };"
         "  ws.onclose = function (e) { resolve((greeted ? 'greeted, ' : '') + 'closed ' + e.code); };"
         "})";
}

TEST_F(BrowserTest, AnOriginNobodyAllowedIsRefusedAndTheAnswerIsRemembered) {
  const std::string page = "origin.html";
  // Headless and no answer given: nobody to ask, so the page is refused this time only.
  ASSERT_TRUE(StartAgent({}));
  ASSERT_TRUE(Open(WritePage(page, "UPLOADEX", "HTTP", "")));
  EXPECT_EQ(Eval("Palum.connection()"), "failed");
  EXPECT_EQ(Eval("ctl.getAttribute('data-palum-failure')"), kTextRefused);
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Seen(Eval("seen")), std::vector<std::string>{"ERROUT 0 " + kTextRefused});
  Screenshot("origin-refused");
  EXPECT_TRUE(AgentEvents().empty());
  EXPECT_EQ(ConfigText(), "");
  StopAgent();

  // "Never" is remembered: the next visit is refused without a question (the second answer
  // would have let it in).
  ASSERT_TRUE(StartAgent({"--answer-origin", "never", "--answer-origin", "always"}));
  ASSERT_TRUE(Open(WritePage(page, "UPLOADEX", "HTTP", "")));
  EXPECT_EQ(Eval("Palum.connection()"), "failed");
  EXPECT_NE(ConfigText().find("[" + PageOrigin() + "]\nallow = never\n"), std::string::npos) << ConfigText();
  ASSERT_TRUE(Open(WritePage(page, "UPLOADEX", "HTTP", "")));
  EXPECT_EQ(Eval("Palum.connection()"), "failed");
  EXPECT_TRUE(AgentEvents().empty());
  StopAgent();

  // The operator's word is stronger than the remembered answer.
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage(page, "UPLOADEX", "HTTP", "")));
  EXPECT_EQ(Eval("Palum.connection()"), "open");
}

TEST_F(BrowserTest, AnOriginAllowedAlwaysComesBackWithoutAQuestion) {
  ASSERT_TRUE(StartAgent({"--answer-origin", "always"}));
  const std::string url = WritePage("always.html", "UPLOADEX", "HTTP", "");
  ASSERT_TRUE(Open(url));
  EXPECT_EQ(Eval("Palum.connection()"), "open");
  EXPECT_NE(ConfigText().find("[" + PageOrigin() + "]\nallow = always\n"), std::string::npos) << ConfigText();
  ASSERT_TRUE(Open(url));  // no answer is left: only the remembered one lets it in
  EXPECT_EQ(Eval("Palum.connection()"), "open");
}

// A name an attacker controls, rebound to 127.0.0.1, reaches the agent's port with its own name
// in the Host header: the handshake is refused even for an allowed origin.
TEST_F(BrowserTest, AHostReboundToLoopbackIsRefused) {
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(kRebindHost)}));
  const std::string port = std::to_string(AgentPort());
  WritePage("rebind.html", "UPLOADEX", "HTTP", "");
  ASSERT_TRUE(Open(PageUrl("rebind.html", kRebindHost)));
  EXPECT_EQ(Eval(RawSocket(std::string("ws://") + kRebindHost + ":" + port + "/palum")), "closed 1006");
  // The same page through the loopback literal is let in: the Host alone was refused.
  EXPECT_EQ(Eval(RawSocket("ws://127.0.0.1:" + port + "/palum")), "open");
  EXPECT_EQ(Eval("Palum.connection()"), "open");
}

// In the upload modes a file joins the list only by the person's act; SetFile naming a local
// file is refused unless the operator trusts the origin with paths.
TEST_F(BrowserTest, SetFileOfALocalPathIsRefusedUnlessTheOriginIsTrusted) {
  const std::string secret = data.Write("secret.txt", "not for the page");
  const std::string body = "<script>ctl.SetUploadUrl('" + Site() + "/uploadex');\nctl.SetFile('" + secret +
                           "', 'secret.txt', 0);\n</script>";
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage("setfile.html", "UPLOADEX", "HTTP", body)));
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Seen(Eval("seen")), std::vector<std::string>{"ERROUT 0 " + kTextNoLocalPaths});
  EXPECT_EQ(Eval("ctl.Run().then(function () { return ctl.GetTotalFileCount(); })"), 0);
  EXPECT_FALSE(std::filesystem::exists(site.Root() + "/uploads/secret.txt"));
  StopAgent();

  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--trust-paths", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage("setfile.html", "UPLOADEX", "HTTP", body)));
  ASSERT_TRUE(WaitFor("ctl.GetTotalFileCount() == 1"));
  EXPECT_EQ(Eval("ctl.Run().then(function () { return seen.join('|'); })"),
            "LOGOUT 70031 secret.txt|LOGOUT 70032 secret.txt");
  EXPECT_EQ(ScratchDir::Slurp(site.Root() + "/uploads/secret.txt"), "not for the page");
}

// The agent takes the control's mode as the control takes it: a parameter's name in any case, the
// last one winning. A page that names the mode twice cannot have the agent think it downloads
// while the control lists files.
TEST_F(BrowserTest, SetFileIsJudgedByTheModeTheControlTook) {
  const std::string secret = data.Write("secret.txt", "not for the page");
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage("twice.html", "DOWNLOAD", "FTP",
                             "<script>ctl.SetFile('" + secret + "', 'secret.txt', 0);</script>",
                             "<param name=\"MODE\" value=\"UPLOAD\">\n")));
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Seen(Eval("seen")), std::vector<std::string>{"ERROUT 0 " + kTextNoLocalPaths});
  EXPECT_EQ(Eval("ctl.GetTotalFileCount()"), 0);
}

// Downloads go only into a folder the operator gave the origin or the person picked; the page
// names one by its name and never learns a path.
TEST_F(BrowserTest, ADownloadGoesOnlyIntoAnAllowedFolder) {
  std::filesystem::create_directories(site.Root() + "/files");
  const std::string content = Pattern(5000, 'f');
  std::ofstream(site.Root() + "/files/f.bin", std::ios::binary) << content;
  ScratchDir outside("palum-browser-outside");
  const std::string allowedName = std::filesystem::path(save.Dir()).filename().string();
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--save-folder", PageOrigin() + "=" + save.Dir()}));
  ASSERT_TRUE(Open(WritePage("save.html", "DOWNLOAD", "HTTP",
                             "<script>ctl.strSavePath = '" + outside.Dir() + "';\n"
                             "ctl.SetFile('" + Site() + "/files/f.bin', 'f.bin', 0);\n</script>")));
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Eval("ctl.strSavePath"), "");
  EXPECT_EQ(Eval("ctl.Run().then(function () { return 'ran'; }, function () { return 'refused'; })"), "refused");
  EXPECT_EQ(Seen(Eval("seen")), (std::vector<std::string>{"ERROUT 0 " + kTextFolderNotAllowed + outside.Dir(),
                                                          "ERROUT 0 " + kTextNoSaveFolder}));
  EXPECT_TRUE(std::filesystem::is_empty(outside.Dir()));
  EXPECT_TRUE(std::filesystem::is_empty(save.Dir()));

  // By its name the page selects the allowed folder, and the download goes there.
  Eval("seen = []; ctl.strSavePath = '" + allowedName + "'");
  ASSERT_TRUE(WaitFor("ctl.strSavePath == '" + allowedName + "'"));
  Eval("ctl.Run()");
  ASSERT_TRUE(WaitFor("seen.indexOf('LOGOUT 70003 f.bin') >= 0 && ctl.IsAlive() == '0'"));
  EXPECT_TRUE(HoldsBytes(save.Path("f.bin"), content));
  EXPECT_TRUE(std::filesystem::is_empty(outside.Dir()));
  // The page never learns the folder's path, in any event.
  for (const std::string& line : AgentEvents()) EXPECT_EQ(line.find(save.Dir()), std::string::npos) << line;
}

// The folder browser answers the page with the folder's name; the folder is remembered for the
// origin, and a download goes into it.
TEST_F(BrowserTest, SelectFolderAnswersTheFoldersNameOnly) {
  std::filesystem::create_directories(site.Root() + "/files");
  std::ofstream(site.Root() + "/files/g.bin", std::ios::binary) << "gg";
  const std::string name = std::filesystem::path(save.Dir()).filename().string();
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--folder", save.Dir()}));
  ASSERT_TRUE(Open(WritePage("folder.html", "DOWNLOAD", "HTTP", "")));
  EXPECT_EQ(Eval("ctl.SelectFolder()"), name);
  EXPECT_EQ(Eval("ctl.strSavePath"), name);
  EXPECT_NE(ConfigText().find("save-folder = " + save.Dir() + "\n"), std::string::npos) << ConfigText();
  Eval("ctl.SetFile('" + Site() + "/files/g.bin', 'g.bin', 0); ctl.Run()");
  ASSERT_TRUE(WaitFor("seen.indexOf('LOGOUT 70003 g.bin') >= 0 && ctl.IsAlive() == '0'"));
  EXPECT_EQ(ScratchDir::Slurp(save.Path("g.bin")), "gg");
  EXPECT_EQ(Seen(Eval("seen")), (std::vector<std::string>{"Refresh ", "LOGOUT 70002 ", "LOGOUT 70003 g.bin"}));
}

// A download names web addresses only: a file: address would copy a local file.
TEST_F(BrowserTest, ADownloadOfALocalFileAddressIsRefused) {
  const std::string secret = data.Write("secret.txt", "not for the page");
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin(), "--save-folder", PageOrigin() + "=" + save.Dir()}));
  ASSERT_TRUE(Open(WritePage("file.html", "DOWNLOAD", "HTTP",
                             "<script>ctl.strSavePath = '" + save.Dir() + "';\n"
                             "ctl.SetFile('file://" + secret + "', 'copy.txt', 0);\nctl.Run();\n</script>")));
  const std::string refusal = "ERROUT 0 http 또는 https 주소만 쓸 수 있습니다: file://" + secret;
  ASSERT_TRUE(WaitFor("seen.indexOf(" + nlohmann::json(refusal).dump() + ") >= 0 && ctl.IsAlive() == '0'"));
  EXPECT_FALSE(std::filesystem::exists(save.Path("copy.txt")));
}

// A message over the agent's cap is refused before it is read; so are messages nested too deep
// and objects other than the control.
TEST_F(BrowserTest, AnOversizedOrMalformedMessageIsRefused) {
  ASSERT_TRUE(StartAgent({"--allow", PageOrigin()}));
  ASSERT_TRUE(Open(WritePage("big.html", "UPLOADEX", "HTTP", "")));
  const std::string socket = "ws://127.0.0.1:" + std::to_string(AgentPort()) + "/palum";
  EXPECT_EQ(Eval(RawSocket(socket, "JSON.stringify({op: 'call', obj: 1, seq: 1, name: 'SetUploadUrl', "
                                   "args: ['http://x/' + 'a'.repeat(2 * 1024 * 1024)]})")),
            "greeted, closed 1009");
  EXPECT_EQ(Eval(RawSocket(socket, "'['.repeat(100) + ']'.repeat(100)")), "greeted, closed 1008");
  EXPECT_EQ(Eval("new Promise(function (resolve) {"
                 "  var ws = new WebSocket('" + socket + "');"
                 "  ws.onmessage = function (e) {"
                 "    var m = JSON.parse(e.data);"
                 "    if (m.op == 'hello') ws.send(JSON.stringify({op: 'create', obj: 1, seq: 1,"
                 "        clsid: '{0002DF01-0000-0000-C000-000000000046}', params: []}));"
                 "    else { resolve(m.ok + ' ' + m.error); ws.close(); }"
                 "  };"
                 "})"),
            "false only the Palum control can be created");
  // The page's own connection is unharmed.
  EXPECT_EQ(Eval("Palum.connection()"), "open");
}

TEST_F(BrowserTest, WithoutAnAgentThePageSaysSo) {
  // A port nothing listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  agentPort_ = ntohs(address.sin_port);
  ::close(fd);
  ASSERT_TRUE(Open(WritePage("none.html", "UPLOADEX", "HTTP", "")));
  EXPECT_EQ(Eval("Palum.connection()"), "failed");
  EXPECT_EQ(Eval("ctl.getAttribute('data-palum-failure')"), kTextNotRunning);
  ASSERT_TRUE(WaitFor("seen.length > 0"));
  EXPECT_EQ(Seen(Eval("seen")), std::vector<std::string>{"ERROUT 0 " + kTextNotRunning});
  Screenshot("no-agent");
}

}  // namespace
}  // namespace palum::testing
