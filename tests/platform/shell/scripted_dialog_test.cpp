// The scripted user's hand on a shown dialog (a key or a button pressed some time after it
// appeared), and a dialog's line on a terminal and in a log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/shell/shell.h"
#include "platform/shell/terminal_line.h"
#include "platform/window/window.h"

namespace plat::shell {
namespace {

constexpr int kTemplate = 104;
constexpr uintptr_t kGuardTimer = 99;

// A modal dialog with a stop button (id 2) that ends on any command with the command's id, or
// after a few seconds with -2 when nobody pressed anything.
struct StopDialog {
  FunctionHandler handler{[this](Hwnd hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
    if (message == kWmCommand) {
      commands.push_back(static_cast<int>(wParam & 0xFFFF));
      EndDialog(hwnd, static_cast<intptr_t>(wParam & 0xFFFF));
    } else if (message == kWmTimer && wParam == kGuardTimer) {
      EndDialog(hwnd, -2);
    }
    return 0;
  }};
  Hwnd hwnd = CreateDialog(&handler, 0, WindowSpec("Dialog"),
                           {WindowSpec("Button", "stop", kIdCancel, kWsChild | kWsVisible)});
  std::vector<int> commands;

  intptr_t Run() {
    SetTimer(hwnd, kGuardTimer, 5000);
    DialogShown(hwnd, kTemplate);
    return RunModal(hwnd);
  }
  ~StopDialog() { DestroyWindow(hwnd); }
};

class ScriptedDialog : public ::testing::Test {
 protected:
  void SetUp() override { Headless().Reset(); }
  void TearDown() override { Headless().Reset(); }
};

TEST_F(ScriptedDialog, TheUserPressesAKeyOrAButtonOfTheShownDialog) {
  struct Case {
    const char* what;
    uint32_t key;  // 0: click the button
    int button;
    intptr_t result;
  };
  const Case cases[] = {
      {"Escape", kVkEscape, 0, kIdCancel},
      {"Enter", kVkReturn, 0, kIdOk},
      {"stop button", 0, kIdCancel, kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headless().Reset();
    Headless().PushDialogKey(kTemplate + 1, 1, kVkEscape);  // another dialog's: stays queued
    if (c.key)
      Headless().PushDialogKey(kTemplate, 30, c.key);
    else
      Headless().PushDialogClick(kTemplate, 30, c.button);
    StopDialog dialog;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog.Run(), c.result);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(30));
    EXPECT_EQ(dialog.commands, std::vector<int>{static_cast<int>(c.result)});
    EXPECT_EQ(Headless().PendingPresses(), 1u);
  }
}

TEST_F(ScriptedDialog, APressForADialogThatClosedFirstGoesWithIt) {
  Headless().PushDialogKey(kTemplate, 10, kVkEscape);
  Hwnd dialog;
  {
    StopDialog shown;
    dialog = shown.hwnd;
    DialogShown(dialog, kTemplate);
    EXPECT_EQ(Headless().PendingPresses(), 0u);
  }
  // Nothing is left to press a dead dialog.
  for (Hwnd window : GetAllWindows()) EXPECT_NE(GetClassName(window), "ScriptedPress");
  Msg msg;
  while (PeekMessage(&msg, 0, 0, 0, true)) DispatchMessage(&msg);
}

// A file that is not a terminal gets one line per ended step; the closing line only when it says
// something new.
TEST(DialogLine, ALogGetsOneLinePerEndedStep) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  TerminalLine line(pipeFds[1]);
  line.Show("a.txt  10 / 30", LineKind::Update);
  line.Show("a.txt  10 / 10", LineKind::StepEnd);
  line.Show("b.txt  20 / 30", LineKind::Update);
  line.Show("b.txt  30 / 30", LineKind::StepEnd);
  line.Show("b.txt  30 / 30", LineKind::Closed);
  line.Show("c.txt  5 / 9", LineKind::Closed);  // a second dialog stopped early
  close(pipeFds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipeFds[0]);
  EXPECT_EQ(out, "a.txt  10 / 10\nb.txt  30 / 30\nc.txt  5 / 9\n");
}

TEST(DialogLine, ATerminalLineIsRewrittenInPlaceWithinTheWidth) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  winsize size{};
  size.ws_col = 12;
  ioctl(terminal, TIOCSWINSZ, &size);

  TerminalLine line(terminal);
  line.Show("a.txt 1 %", LineKind::Update);
  line.Show("파일 업로드 100 %", LineKind::StepEnd);  // 11 columns room: five wide characters
  line.Show("done", LineKind::Closed);
  std::string out;
  char buffer[256];
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(terminal);
  close(master);
  EXPECT_EQ(out, "\ra.txt 1 %\x1b[K\r파일 업로드\x1b[K\rdone\x1b[K\n");
}

TEST(DialogLine, FittingCountsWideCharactersTwice) {
  struct Case {
    const char* line;
    int columns;
    const char* fitted;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},       {"가나다", 5, "가나"}, {"a가b", 2, "a"},
      {"a가b", 3, "a가"},          {"", 3, ""},           {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FitColumns(c.line, c.columns), c.fitted) << c.line;
}

}  // namespace
}  // namespace plat::shell
