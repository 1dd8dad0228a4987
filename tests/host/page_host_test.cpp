// The page container driven end to end with the real control created directly: pages written
// into a scratch folder, run by PageHost with the scripted user's options, judged by what the page
// printed, the event log's JSON lines, the errors and the exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "control/palum_ctl.h"
#include "engine/control_window.h"
#include "engine/shared_settings.h"
#include "host/host_options.h"
#include "host/page_host.h"
#include "platform/com/com.h"
#include "platform/shell/shell.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum::host {
namespace {

using namespace plat::com;

// The class id here must match kClsidPalumCtl, because CreateForTest only makes the control for
// that id; the width and height attributes set the 400 by 90 size that the window-page test
// checks.
const std::string kObjectTag =
    "<object id=\"ctl\" classid=\"clsid:5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60\" width=\"400\" height=\"90\">";

// A class of the test's own: one method that shows a modal dialog and answers the command that
// ended it, so the scripted stop and the time limit can be watched on a real modal loop.
constexpr CLSID kModalClsid = GuidLiteral("{0B7A3C59-1E2D-4F60-9A8B-7C6D5E4F3A21}");

// Ends the dialog with the low 16 bits of the command's wParam, so the value RunModal returns is
// the id of the command that closed it; the scripted stop, the time limit and Escape all show up
// as plat::kIdCancel in the tests below.
class ModalDialogHandler : public plat::WindowHandler {
 public:
  // Only commands end the dialog; every other message goes to the default dialog procedure, so it
  // stays up until some command arrives.
  plat::LResult Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) override {
    if (message == plat::kWmCommand) {
      plat::EndDialog(hwnd, static_cast<intptr_t>(wParam & 0xFFFF));
      return 0;
    }
    return plat::DefDialogProc(hwnd, message, wParam, lParam);
  }
};

// The object's type has one method, ShowDialog, with dispatch id 1, whose only parameter is an I4
// return value; script sees that value as the call's result.
ComPtr<IDispatch> MakeModalObject() {
  auto desc = std::make_shared<TypeDesc>();
  desc->name = "IModal";
  desc->members = {{"ShowDialog", 1, MemberKind::Method, {ParamDesc(VT_I4, ParamDir::RetVal)}}};
  DispatchMembers members(desc);
  // Each call makes its own handler and dialog, blocks in RunModal until a command ends it,
  // destroys the dialog, and writes the command id into parameter slot 0, the return value.
  members.Bind("ShowDialog", [](Call& call) {
    ModalDialogHandler handler;
    plat::Hwnd dialog = plat::CreateDialog(&handler, 0, plat::WindowSpec("Dialog", "modal"), {});
    intptr_t result = plat::RunModal(dialog);
    plat::DestroyWindow(dialog);
    call.SetI4(0, static_cast<int32_t>(result));
    return S_OK;
  });
  return MakeDispatch(std::move(members));
}

// The factory PageHost calls for each object tag: the real control for kClsidPalumCtl, the modal
// test object for kModalClsid, and CLASS_E_CLASSNOTAVAILABLE for any other id, which the host
// reports as 0x80040111 in the unknown-object test.
HRESULT CreateForTest(const CLSID& clsid, IUnknown** out, std::string*) {
  if (clsid == kClsidPalumCtl) {
    auto ctl = CreatePalumCtl();
    // A null object from the maker is reported as E_OUTOFMEMORY; otherwise the IUnknown that
    // QueryInterface puts in out goes back to the host.
    return ctl ? ctl->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out)) : E_OUTOFMEMORY;
  }
  if (clsid == kModalClsid) {
    auto modal = MakeModalObject();
    return modal ? modal->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out)) : E_OUTOFMEMORY;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// A loopback port where nothing listens: the control's site reports fail at once.
int ClosedPort() {
  // Binds to port 0 so the system picks a free loopback port, reads that port back with
  // getsockname, then closes the socket so nothing listens there.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(s);
  return ntohs(a.sin_port);
}

// What one page run left behind; status stays -1 unless PageHost::Run returns.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> events;
  std::chrono::milliseconds took{0};
};

// g_settings, the control window and the headless shell are shared process-wide, so each test
// starts and ends with them reset, and the site host points at a closed port so site reports fail
// at once.
class PageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings.mode.store(0);
    g_settings.protocol.store(0);
    g_settings.countLimit.store(0);
    g_settings.sizeLimit.store(0);
    g_settings.notifyWindow.store(0);
    g_settings.savePath.Set("");
    g_settings.browserLeft.store(0);
    g_settings.browserTop.store(0);
    SetControlWindow(0);
    // Clears the recorded message boxes, dialogs and queued answers left by an earlier test.
    plat::shell::Headless().Reset();
    ::setenv("PALUM_SITE_HOST", ("127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);
  }
  void TearDown() override {
    g_settings.countLimit.store(0);
    g_settings.sizeLimit.store(0);
    SetControlWindow(0);
    plat::shell::Headless().Reset();
    ::unsetenv("PALUM_SITE_HOST");
  }

  // Writes a scratch file of size bytes of 'x' and returns its path; the byte counts give the
  // sizes that GetTotalFileSize sums.
  std::string File(const std::string& name, size_t size) { return scratch.Write(name, std::string(size, 'x')); }

  // The events file and a 30 s time limit come first, the test's own options next, and the page
  // path last.
  Outcome RunPage(const std::string& html, std::vector<std::string> args = {}) {
    std::string page = scratch.Write("page.html", html);
    std::vector<std::string> all{"--events", scratch.Path("events.jsonl"), "--timeout", "30"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(page);
    HostOptions options;
    std::string error;
    bool help = false;
    // A parse failure fails the test but the run still goes ahead, so its error text shows in the
    // report.
    EXPECT_TRUE(ParseHostOptions(all, &options, &error, &help)) << error;
    std::ostringstream out, err;
    Outcome outcome;
    auto start = std::chrono::steady_clock::now();
    {
      // The host lives only in this block, so it is destroyed before the clock stops and before
      // the events file is read.
      PageHost host(std::move(options), CreateForTest, out, err);
      outcome.status = host.Run();
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.out = out.str();
    outcome.err = err.str();
    // Each line of the events file is one JSON record, kept in order.
    std::istringstream lines(palum::testing::ScratchDir::Slurp(scratch.Path("events.jsonl")));
    for (std::string line; std::getline(lines, line);) outcome.events.push_back(line);
    return outcome;
  }

  static std::string Page(const std::string& mode, const std::string& body) {
    return "<html><body>\n" + kObjectTag + "<param name=Mode value=" + mode +
           "><param name=Protocol value=HTTP></object>\n" + body + "\n</body></html>\n";
  }

  palum::testing::ScratchDir scratch{"palum-host-test"};
};

// Uppercase PARAM tags and an unknown nWidth param are accepted alongside Mode, Protocol and UTF8.
TEST_F(PageHostTest, ParamsReachTheActivatedControlAndItsMembersAnswerThePage) {
  std::string a = File("a.txt", 10), b = File("b.txt", 32);
  std::string html = "<html><body>\n" + kObjectTag +
                     "<param name=nWidth value=400><PARAM NAME=Mode VALUE=UPLOADEX>"
                     "<param name=Protocol value=FTP><param name=UTF8 value=1></object>\n"
                     "<script>\n"
                     "ctl.SetFile('" + a + "', 'a.txt', 10);\n"
                     "ctl.SetFile('" + b + "', 'b.txt', 32);\n"
                     "alert(ctl.GetTotalFileCount() + ' ' + ctl.GetTotalFileSize());\n"
                     "var held = {};\n"
                     "var back = ctl.GetTotalFileSize(held);\n"
                     "alert(held.value + ' ' + back + ' ' + ctl.IsAlive() + ' ' + typeof ctl.IsAlive());\n"
                     "alert(document.getElementById('ctl') === ctl);\n"
                     "</script></body></html>";
  Outcome o = RunPage(html);
  EXPECT_EQ(o.status, kExitDone) << o.err;
  // 10 + 32 gives 42 bytes for two files; passed an object, GetTotalFileSize writes 42 into its
  // value and returns undefined, and IsAlive answers with the string "0".
  EXPECT_EQ(o.out, "alert: 2 42\nalert: 42 undefined 0 string\nalert: true\n");
  EXPECT_TRUE(plat::shell::Headless().MessageBoxes().empty());  // without a window, only printed
  // The exact numbers stored for UPLOADEX and FTP are what the control itself writes into the
  // shared settings.
  EXPECT_EQ(g_settings.mode.load(), 545u);
  EXPECT_EQ(g_settings.protocol.load(), 257u);
  EXPECT_TRUE(g_settings.utf8.load());
  // The list exists only when the control window was made, so the counts prove activation.
}

// In DOWNLOAD mode AddFile fails; the script error ends only its own block, and the next script
// block still runs.
TEST_F(PageHostTest, APropertyGoesRoundTripAndAMemberInTheWrongModeIsAScriptError) {
  Outcome o = RunPage(Page("DOWNLOAD",
                           "<script>\n"
                           "ctl.strSavePath = '{MYDOCUMENTS}/down';\n"
                           "alert(ctl.strSavePath.slice(-5));\n"
                           "ctl.bRecover = 'False';\n"
                           "ctl.AddFile();\n"
                           "alert('not reached');\n"
                           "</script>\n<script>alert('next block')</script>"));
  EXPECT_EQ(o.status, kExitScriptError);
  EXPECT_EQ(o.out, "alert: /down\nalert: next block\n");
  EXPECT_NE(o.err.find("page.html:7: Error: AddFile: Unspecified error (0x80004005)"), std::string::npos) << o.err;
  // The string 'False' given to bRecover stores false.
  EXPECT_FALSE(g_settings.recover.load());
  // The control told the page through ERROUT before the call failed; Refresh came from the path.
  EXPECT_EQ(o.events, (std::vector<std::string>{"{\"event\":\"Refresh\",\"args\":[]}",
                                                "{\"event\":\"ERROUT\",\"args\":[90007,\"\"]}"}));
}

// SetLimit(1, 0) allows one file, so the second SetFile is refused with ERROUT code 0 and the
// limit text; the for-handler runs first, then attached handlers in the order they were attached,
// then Refresh.
TEST_F(PageHostTest, AnEventReachesScriptForHandlersThenAttachedOnesAndTheLog) {
  std::string a = File("a.txt", 1), b = File("b.txt", 1);
  Outcome o = RunPage(Page("UPLOAD",
                           "<script for=\"ctl\" event=\"ERROUT(code, msg)\">alert('for ' + code + ' ' + msg)</script>\n"
                           "<SCRIPT FOR=ctl EVENT=Refresh() LANGUAGE=JavaScript>alert('refresh')</SCRIPT>\n"
                           "<script>\n"
                           "function seen(code) { alert('attached ' + code); }\n"
                           "alert(ctl.attachEvent('ERROUT', seen) + ' ' + ctl.attachEvent('onERROUT', function (c, m) { alert('second ' + m.length); }));\n"
                           "ctl.SetLimit(1, 0);\n"
                           "ctl.SetFile('" + a + "', 'a.txt', 1);\n"
                           "ctl.SetFile('" + b + "', 'b.txt', 1);\n"
                           "ctl.detachEvent('ERROUT', seen);\n"
                           "ctl.SetFile('" + b + "', 'b.txt', 1);\n"
                           "</script>"));
  EXPECT_EQ(o.status, kExitDone) << o.err;
  const std::string limit = "1 개 이상 파일을 추가할 수 없습니다.";
  // attachEvent accepts the name with or without "on"; after detachEvent only the second attached
  // handler answers the second refusal, and 22 is the length of the limit text.
  EXPECT_EQ(o.out, "alert: true true\n"
                   "alert: for 0 " + limit + "\nalert: attached 0\nalert: second 22\nalert: refresh\n"
                   "alert: for 0 " + limit + "\nalert: second 22\nalert: refresh\n");
  const std::string errout = "{\"event\":\"ERROUT\",\"args\":[0,\"" + limit + "\"]}";
  const std::string refresh = "{\"event\":\"Refresh\",\"args\":[]}";
  // Each refused SetFile puts one ERROUT record and then one Refresh record in the log.
  EXPECT_EQ(o.events, (std::vector<std::string>{errout, refresh, errout, refresh}));
}

// Both throws are reported, but the second SetFile is still refused, the other ERROUT handler
// still runs and the later timer still fires.
TEST_F(PageHostTest, AThrowingHandlerNeitherStopsTheControlNorTheOtherHandlers) {
  std::string a = File("a.txt", 1), b = File("b.txt", 1);
  Outcome o = RunPage(Page("UPLOAD",
                           "<script for=ctl event=\"ERROUT(code, msg)\">\n"
                           "  throw new Error('handler broke');\n"
                           "</script>\n"
                           "<script>\n"
                           "ctl.attachEvent('ERROUT', function () { alert('still called'); });\n"
                           "ctl.attachEvent('Refresh', function () { null.boom(); });\n"
                           "ctl.SetLimit(1, 0);\n"
                           "ctl.SetFile('" + a + "', 'a.txt', 1);\n"
                           "ctl.SetFile('" + b + "', 'b.txt', 1);\n"
                           "alert('count ' + ctl.GetTotalFileCount());\n"
                           "ctl.DelAllFile();\n"
                           "ctl.SetFile('" + b + "', 'b.txt', 1);\n"
                           "setTimeout(function () { alert('timer ' + ctl.GetTotalFileCount()); }, 10);\n"
                           "</script>"));
  // A handler that throws makes the exit status a script error even though the page ran to its
  // end.
  EXPECT_EQ(o.status, kExitScriptError);
  EXPECT_EQ(o.out, "alert: still called\nalert: count 1\nalert: timer 1\n");
  EXPECT_NE(o.err.find("page.html:4: Error: handler broke"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("page.html:8: TypeError"), std::string::npos) << o.err;
  // The refusal logs one ERROUT and one Refresh; the SetFile calls that are accepted add nothing
  // to the log.
  EXPECT_EQ(o.events.size(), 2u);  // ERROUT, Refresh
}

// The cleared 20 ms timer never fires, the extra setTimeout arguments reach the callback, the 50
// ms interval runs three times before it is cleared, and a string timer is run as script.
TEST_F(PageHostTest, TimersRunInOrderAndWindowCloseEndsThePage) {
  Outcome o = RunPage(Page("UPLOAD",
                           "<script>\n"
                           "var ticks = 0;\n"
                           "setTimeout(function () { alert('never'); }, 60000);\n"
                           "var dropped = setTimeout(function () { alert('cleared'); }, 20);\n"
                           "clearTimeout(dropped);\n"
                           "setTimeout(function (x, y) { alert('once ' + x + y); }, 30, 'a', 'b');\n"
                           "var every = setInterval(function () {\n"
                           "  alert('tick ' + (++ticks));\n"
                           "  if (ticks == 3) { clearInterval(every); setTimeout('alert(\"text\"); window.close(); alert(\"after close\")', 10); }\n"
                           "}, 50);\n"
                           "alert('loaded');\n"
                           "</script>"));
  EXPECT_EQ(o.status, kExitDone) << o.err;
  // window.close does not cut short the script that calls it: "after close" is still printed, then
  // the page ends.
  EXPECT_EQ(o.out, "alert: loaded\nalert: once ab\nalert: tick 1\nalert: tick 2\nalert: tick 3\n"
                   "alert: text\nalert: after close\n");
  // The run also ended well before the 30 s limit that RunPage sets.
  EXPECT_LT(o.took, std::chrono::seconds(20));  // the 60 s timer did not hold the page
}

// With no timer, job or window left, Run returns right after the scripts.
TEST_F(PageHostTest, APageWithNothingPendingEndsAtOnce) {
  Outcome o = RunPage(Page("UPLOAD", "<script>alert(typeof ctl.Run)</script>"));
  EXPECT_EQ(o.status, kExitDone) << o.err;
  EXPECT_EQ(o.out, "alert: function\n");
  EXPECT_LT(o.took, std::chrono::seconds(5));
}

TEST_F(PageHostTest, ScriptErrorsNameThePageLineAndMessage) {
  struct Case {
    const char* script;
    const char* expected;
  };
  // The malformed-event case leaves out the closing parenthesis of the event's parameter list, and
  // the src case names a file that is not in the scratch folder.
  const Case cases[] = {
      {"<script>\nvar x = 1;\nnotDefined();\n</script>", "page.html:5: ReferenceError: identifier 'notDefined' undefined"},
      {"<script>\n\nvar = ;\n</script>", "page.html:5: SyntaxError"},
      {"<script>setTimeout(function () {\n  throw 'plain text';\n}, 10);</script>", "page.html:5: plain text"},
      {"<script>\nctl.NoSuchMember = 1;\n</script>", "page.html:4: Error: NoSuchMember: Object doesn't support this property or method"},
      {"<script>\nctl.SetFile('only one');\n</script>", "page.html:4: Error: SetFile: Wrong number of arguments"},
      {"<script for=ctl event=\"LOGOUT(a\">x</script>", "page.html:3: malformed event"},
      {"<script src=missing.js></script>", "page.html:3: script missing.js"},
  };
  for (const Case& c : cases) {
    Outcome o = RunPage(Page("UPLOAD", c.script));
    EXPECT_EQ(o.status, kExitScriptError) << c.script;
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.script << "\n" << o.err;
  }
}

// Only c.txt keeps its full path; a.txt and b.txt are taken from the --open-files folder.
TEST_F(PageHostTest, TheScriptedUserAddsDropsSelectsAndDeletes) {
  File("a.txt", 3);
  File("b.txt", 4);
  std::string c = File("c.txt", 5);
  // Options act in order: AddFile's open dialog gets a.txt and b.txt, c.txt is dropped, a.txt is
  // selected and deleted, and after a 50 ms wait the counts are printed.
  Outcome o = RunPage(Page("UPLOAD", "<script>ctl.attachEvent('Refresh', function () { alert('refresh ' + ctl.GetTotalFileCount()); });</script>"),
                      {"--open-files", scratch.Dir(), "--file", "a.txt", "--file", "b.txt",
                       "--eval", "ctl.AddFile()", "--drop", c, "--select", "a.txt", "--press-delete",
                       "--wait", "50", "--eval", "alert(ctl.GetTotalFileCount() + ' ' + ctl.GetTotalFileSize())"});
  EXPECT_EQ(o.status, kExitDone) << o.err;
  // After the delete, b (4 bytes) and c (5 bytes) remain: 2 files, 9 bytes, and one open dialog
  // was shown.
  EXPECT_EQ(o.out, "alert: refresh 2\nalert: refresh 2\nalert: 2 9\n");
  EXPECT_EQ(plat::shell::Headless().OpenFileDialogs().size(), 1u);
}

// The scripted user cannot hand over what is not there: the page is not run and the host says
// which file or folder is missing.
TEST_F(PageHostTest, MissingFilesOfTheScriptedUserStopTheRunBeforeThePage) {
  File("here.txt", 1);
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--open-files", scratch.Dir(), "--file", "here.txt", "--file", "nosuch.bin"},
       "--file nosuch.bin: no such file in " + scratch.Dir()},
      {{"--drop", scratch.Path("here.txt"), "--file", scratch.Path("gone.bin")},
       "--drop " + scratch.Path("gone.bin") + ": no such file or folder"},
      {{"--open-files", scratch.Path("nofolder"), "--file", "here.txt"},
       "--open-files " + scratch.Path("nofolder") + ": no such folder"},
      {{"--folder", scratch.Path("nofolder")}, "--folder " + scratch.Path("nofolder") + ": no such folder"},
  };
  // Each case is checked before the page runs, so nothing is printed and the status says not
  // loaded.
  for (const Case& c : cases) {
    Outcome o = RunPage(Page("UPLOAD", "<script>alert('ran')</script>"), c.args);
    EXPECT_EQ(o.status, kExitNotLoaded) << c.said;
    EXPECT_EQ(o.out, "") << c.said;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
  }
}

// The first SelectFolder takes the --folder answer; the second is cancelled and leaves strSavePath
// as it was.
TEST_F(PageHostTest, TheFolderBrowserAndMessageBoxesTakeTheirAnswers) {
  Outcome o = RunPage(Page("DOWNLOAD", "<script>ctl.SelectFolder(); alert(ctl.strSavePath); ctl.SelectFolder(); alert(ctl.strSavePath);</script>"),
                      {"--folder", scratch.Dir(), "--folder-cancel", "--box", "cancel"});
  EXPECT_EQ(o.status, kExitDone) << o.err;
  EXPECT_EQ(o.out, "alert: " + scratch.Dir() + "\nalert: " + scratch.Dir() + "\n");
  // No message box was shown, so the "cancel" answer given with --box is still queued.
  EXPECT_EQ(plat::shell::Headless().PendingAnswers(), 1u);  // the box answer waits for a box
}

// The object tag uses kModalClsid, so ShowDialog opens a real modal dialog that only the host can
// end.
TEST_F(PageHostTest, TheStopAfterOptionAndTheTimeLimitEndAModalDialog) {
  const std::string modal =
      "<html><body><object id=m classid=\"clsid:0B7A3C59-1E2D-4F60-9A8B-7C6D5E4F3A21\"></object>\n"
      "<script>alert('ended with ' + m.ShowDialog());</script></body></html>";
  // After 100 ms the scripted stop ends the dialog with the cancel id, and the page still finishes
  // normally.
  Outcome stopped = RunPage(modal, {"--stop-after", "100"});
  EXPECT_EQ(stopped.status, kExitDone) << stopped.err;
  EXPECT_EQ(stopped.out, "alert: ended with " + std::to_string(plat::kIdCancel) + "\n");

  // Options are built by hand here: no events file and a 1 s limit, which runs out while the
  // dialog is up.
  std::string page = scratch.Write("page.html", modal);
  HostOptions options;
  options.page = page;
  options.timeoutSeconds = 1;
  std::ostringstream out, err;
  PageHost host(options, CreateForTest, out, err);
  EXPECT_EQ(host.Run(), kExitTimedOut);
  // Even on time-out the dialog is ended with the cancel id and the alert after it still runs.
  EXPECT_EQ(out.str(), "alert: ended with " + std::to_string(plat::kIdCancel) + "\n");
  EXPECT_NE(err.str().find("timed out after 1 s"), std::string::npos);
}

// A --gui page laid out as windows, driven as a person would through a timer window of the test's
// own that the page's loop pumps: type into the input, click the buttons (one while another's
// onclick sits in a modal dialog), then close the page window, the only thing that ends it.
TEST_F(PageHostTest, AWindowPageRunsItsButtonsOnclickUntilThePersonClosesIt) {
  const std::string html =
      "<html><head><title>Send files</title></head><body>\n"
      "<h1>Upload</h1>\n"
      "<p>Address:</p><input id=addr size=30 value='http://a/up'>\n" + kObjectTag +
      "<param name=Mode value=UPLOAD></object>\n"
      "<object id=m classid=\"clsid:0B7A3C59-1E2D-4F60-9A8B-7C6D5E4F3A21\"></object>\n"
      "<button id=send onclick=\"document.title = 'to ' + document.getElementById('addr').value; alert(document.title)\">Send</button>\n"
      "<input type=button value=Broken onclick=\"null.boom()\">\n"
      "<input type=button value=Wait onclick=\"alert('ended ' + m.ShowDialog())\">\n"
      "<script>alert(document.title + ' ' + document.getElementById('addr').value + ' ' + document.getElementById('send').value);\n"
      "document.getElementById('addr').value = 'http://b/up';\n"
      "alert(document.getElementById('ctl') === ctl);</script>\n"
      "</body></html>\n";
  // Class, text and screen rectangle of each child window of the page, captured at the first timer
  // tick.
  struct Seen {
    std::string className, text;
    plat::Rect rect;
  };
  std::vector<Seen> seen;
  std::vector<std::string> titles;
  int step = 0;
  // The timer fires every 50 ms while the page's loop pumps, including during the modal dialog;
  // step 0 does the first round of clicks, step 1 runs inside the dialog, and step 3 marks that
  // the close was posted.
  plat::FunctionHandler person([&](plat::Hwnd, uint32_t message, plat::WParam, plat::LParam) -> plat::LResult {
    if (message != plat::kWmTimer) return 0;
    plat::Hwnd page = plat::FindWindow("PalumHostPage");
    std::vector<plat::Hwnd> children = plat::GetChildren(page);
    // step is set to 1 before the Wait click, because the next tick arrives while that click is
    // still inside the modal dialog.
    if (step == 0) {
      step = 1;
      titles.push_back(plat::GetWindowText(page));
      for (plat::Hwnd child : children)
        seen.push_back({plat::GetClassName(child), plat::GetWindowText(child), plat::GetWindowRect(child)});
      // The children are indexed by their order in the page, so any other count stops the driving
      // here and the checks below report what was seen.
      if (children.size() != 7) return 0;
      plat::SetWindowText(children[2], "http://typed/up");
      // The Send click runs its onclick at once, so the title read right after already shows the
      // typed address.
      plat::ClickButton(children[4]);
      titles.push_back(plat::GetWindowText(page));
      // Clicking Broken raises the TypeError that makes the exit status a script error.
      plat::ClickButton(children[5]);
      plat::ClickButton(children[6]);  // returns once the dialog has ended
      step = 3;
      plat::PostMessage(page, plat::kWmClose, 0, 0);
    } else if (step == 1) {  // the dialog is up: this click waits for its onclick to return
      step = 2;
      plat::ClickButton(children[4]);
      // The Send click made while the dialog is up must wait until the Wait onclick returns;
      // Escape then cancels the dialog, so "ended" is printed before the second "to" alert.
      plat::PressKey(plat::GetActiveWindow(), plat::kVkEscape);
    }
    return 0;
  });
  plat::Hwnd timerWindow = plat::CreateWindow(&person, 0, "Person");
  plat::SetTimer(timerWindow, 1, 50);
  Outcome o = RunPage(html, {"--gui"});
  plat::DestroyWindow(timerWindow);

  // Closing the page window is what ends this run; its status is a script error because of the
  // Broken button.
  EXPECT_EQ(o.status, kExitScriptError);
  EXPECT_EQ(step, 3);
  EXPECT_EQ(o.out, "alert: Send files http://a/up Send\nalert: true\nalert: to http://typed/up\n"
                   "alert: ended " + std::to_string(plat::kIdCancel) + "\nalert: to http://typed/up\n");
  EXPECT_NE(o.err.find("page.html:7: TypeError"), std::string::npos) << o.err;
  EXPECT_LT(o.took, std::chrono::seconds(20));
  // In a window each alert is also a message box captioned with the page's title.
  const auto boxes = plat::shell::Headless().MessageBoxes();
  // Five alerts in all, each also shown as a message box; the third one's caption is the title its
  // own onclick had just set.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].request.text, "Send files http://a/up Send");
  EXPECT_EQ(boxes[0].request.caption, "Send files");
  EXPECT_EQ(boxes[2].request.caption, "to http://typed/up");
  EXPECT_EQ(titles, (std::vector<std::string>{"Send files", "to http://typed/up"}));
  // The script's value change shows in the Edit text, and the modal object adds no child window,
  // so there are seven.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Static", "Upload"}, {"Static", "Address:"}, {"Edit", "http://b/up"}, {"PalumCtl", ""},
      {"Button", "Send"},   {"Button", "Broken"},   {"Button", "Wait"}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].className, expected[i].first) << i;
    EXPECT_EQ(seen[i].text, expected[i].second) << i;
    // Children sit in one column with left edge 8, each starting below the bottom of the one
    // before.
    EXPECT_EQ(seen[i].rect.left, 8) << i;
    if (i > 0) {
      EXPECT_GT(seen[i].rect.top, seen[i - 1].rect.bottom) << i;  // a column, no overlap
    }
  }
  // The control sits at its place with its own size (the modal object shows nothing).
  EXPECT_EQ(seen[3].rect.Width(), 400);
  // The control keeps the 400 by 90 size from its object tag, and the next child starts 8 below
  // it.
  EXPECT_EQ(seen[3].rect.Height(), 90);
  EXPECT_EQ(seen[4].rect.top, seen[3].rect.bottom + 8);
}

// A parameter the control refuses is an error of the page, named with the values it takes; every
// event reaches standard error with its meaning from the table of codes.
TEST_F(PageHostTest, RefusedParametersAndEventsAreToldInWords) {
  // Both values are lowercase, and the control takes them only in capitals, so neither Mode nor
  // Protocol is set.
  Outcome o = RunPage("<html><body>\n" + kObjectTag +
                      "<param name=Mode value=uploadx><param name=Protocol value=http></object>\n"
                      "<script>ctl.AddFile();</script></body></html>\n");
  EXPECT_EQ(o.status, kExitScriptError);
  EXPECT_NE(o.err.find("page.html:2: object 'ctl': <param name=\"Mode\">: \"uploadx\" is not a value "
                       "the control knows; it takes UPLOAD, UPLOADEX or DOWNLOAD, written in capitals"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("<param name=\"Protocol\">: \"http\" is not a value the control knows; it takes "
                       "HTTP, FTP or SOCKET"),
            std::string::npos)
      << o.err;
  // With no valid Mode, AddFile fails and its ERROUT is told with its code and the text from the
  // table of codes.
  EXPECT_NE(o.err.find("page.html: ERROUT 90007 \"\": AddFile, DelFile or DelAllFile was called outside "
                       "the upload modes; the call fails. What to do: Give the control Mode UPLOAD or "
                       "UPLOADEX"),
            std::string::npos)
      << o.err;
}

// A download from an address where nothing listens: the error names the address and the system's
// reason, beside the site's own refused connections. No retries: the first refusal ends the job.
TEST_F(PageHostTest, ARefusedConnectionIsNamedWithItsAddressAndReason) {
  // A second closed port, separate from the site port SetUp points at, used as the download
  // address.
  const int port = ClosedPort();
  Outcome o = RunPage(Page("DOWNLOAD", "<script>ctl.SetRetry(0, 0); ctl.strSavePath = '" + scratch.Dir() +
                                           "'; ctl.SetFile('http://127.0.0.1:" + std::to_string(port) +
                                           "/a.bin', 'a.bin', 10); ctl.Run();</script>"));
  // A refused connection ends the job but is no script error, so the page still exits as done.
  EXPECT_EQ(o.status, kExitDone) << o.err;
  EXPECT_NE(o.err.find("http://127.0.0.1 port " + std::to_string(port) + " (Connection refused)"),
            std::string::npos)
      << o.err;
}

TEST_F(PageHostTest, APageWhoseObjectCannotBeMadeIsNotLoaded) {
  // The class id matches neither id in CreateForTest, so creating the object fails and the script
  // never runs.
  Outcome unknown = RunPage("<object id=x classid=\"clsid:00000000-0000-0000-0000-0000000000AA\"></object>"
                            "<script>alert('ran')</script>");
  EXPECT_EQ(unknown.status, kExitNotLoaded);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("cannot be created (0x80040111)"), std::string::npos) << unknown.err;

  // A page file that does not exist is also reported as not loaded.
  HostOptions options;
  options.page = scratch.Path("absent.html");
  std::ostringstream out, err;
  EXPECT_EQ(PageHost(options, CreateForTest, out, err).Run(), kExitNotLoaded);
}

}  // namespace
}  // namespace palum::host

namespace palum::host {
namespace {

// A download runs in the background: the page stays open until the job has ended (here at
// once: the site does not answer), and a handler that throws leaves the job and the other
// handlers alone.
TEST_F(PageHostTest, ABackgroundJobKeepsThePageOpenThroughThrowingHandlers) {
  // The job fails as the site does not answer; the for-handler throws after its alert, yet the
  // attached handler still runs and polling sees IsAlive fall to '0'.
  Outcome o = RunPage(Page("DOWNLOAD",
                           "<script for=ctl event=\"ERROUT(code, msg)\">\n"
                           "  alert('errout ' + code);\n"
                           "  throw new Error('first handler broke');\n"
                           "</script>\n"
                           "<script>\n"
                           "ctl.attachEvent('ERROUT', function () { alert('second handler'); });\n"
                           "ctl.strSavePath = '" + scratch.Dir() + "';\n"
                           "ctl.Run();\n"
                           "alert('running ' + ctl.IsAlive());\n"
                           "var poll = setInterval(function () {\n"
                           "  if (ctl.IsAlive() == '0') { alert('ended'); clearInterval(poll); }\n"
                           "}, 20);\n"
                           "</script>"),
                      {"--position", "120,45"});
  // The status is a script error only because of the handler's throw; the job itself ended on its
  // own.
  EXPECT_EQ(o.status, kExitScriptError);
  // Run asked the client site for the browser's position.
  EXPECT_EQ(g_settings.browserLeft.load(), 120);
  EXPECT_EQ(g_settings.browserTop.load(), 45);
  // IsAlive is "1" right after Run, because the job has not yet ended.
  EXPECT_EQ(o.out, "alert: running 1\nalert: errout 90003\nalert: second handler\nalert: ended\n");
  EXPECT_NE(o.err.find("page.html:5: Error: first handler broke"), std::string::npos) << o.err;
  EXPECT_EQ(o.events, (std::vector<std::string>{"{\"event\":\"Refresh\",\"args\":[]}",
                                                "{\"event\":\"ERROUT\",\"args\":[90003,\"\"]}"}));
}

}  // namespace
}  // namespace palum::host
