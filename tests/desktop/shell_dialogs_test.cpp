// The shell's dialogs on the desktop: message boxes with their caption, icon, buttons and default,
// the folder browser behind SelectFolder, an open-file choice too long for the caller's buffer,
// and the two ways the control minimises windows.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/shell/shell.h"
#include "platform/text/codepage.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum::test {
namespace {

using plat::shell::MessageBoxRequest;

// Calls ask() while a person waits for the dialog named `name` and then acts on it.
template <class Dialog, class Ask, class Act>
void AnswerWhileAsking(const char* name, Ask ask, Act act) {
  bool acted = false;
  // Only the first time the dialog is seen is it acted on; later ticks that still find it open do
  // nothing, and the flag is checked once ask() returns.
  QTimer person;
  // The timer's slot can run only while ask() spins an event loop, as a modal dialog does, so
  // `person` looks for the dialog while ask() is still blocked.
  QObject::connect(&person, &QTimer::timeout, [&] {
    Dialog* dialog = DesktopTest::OpenDialog<Dialog>(name);
    if (!dialog || acted) return;
    acted = true;
    act(dialog);
  });
  // Polls every 50 ms until the dialog named `name` can be found.
  person.start(50);
  ask();
  // Stopped before the timer and the locals its slot captures go out of scope.
  person.stop();
  EXPECT_TRUE(acted) << name << " never showed";
}

class ShellDesktopTest : public DesktopTest {
 protected:
  // Scratch folder that serves as the folder chosen in the browser and holds the long-named file.
  palum::testing::ScratchDir folder{"palum-desktop-shell"};
};

TEST_F(ShellDesktopTest, AMessageBoxShowsItsCaptionIconButtonsAndDefaultAndEscapeCancels) {
  // One row per flag set: the flags given to MessageBox, then the icon, buttons and default the
  // box must show, and what MessageBox returns when Escape closes it.
  struct Case {
    uint32_t flags;
    QMessageBox::Icon icon;
    std::vector<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton;
    int escapeAnswer;
  };
  // kMbDefButton2 makes the second button, No, the default. Escape answers kIdCancel where there
  // is a Cancel button, but kIdOk where Ok is the only button.
  const Case cases[] = {
      {plat::shell::kMbYesNoCancel | plat::shell::kMbIconWarning | plat::shell::kMbDefButton2,
       QMessageBox::Warning, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel},
       QMessageBox::No, plat::kIdCancel},
      {plat::shell::kMbOk | plat::shell::kMbIconError, QMessageBox::Critical, {QMessageBox::Ok},
       QMessageBox::Ok, plat::kIdOk},
      {plat::shell::kMbOkCancel | plat::shell::kMbIconQuestion, QMessageBox::Question,
       {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Ok, plat::kIdCancel},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Marks each failure with the index of its case.
    SCOPED_TRACE(index);
    int answer = 0;
    AnswerWhileAsking<QMessageBox>(
        "PalumMessageBox",
        [&] { answer = plat::shell::MessageBox(parent_, "전송할 파일을 확인하세요.", "팔룸", c.flags); },
        [&](QMessageBox* box) {
          EXPECT_EQ(box->windowTitle().toStdString(), "팔룸");
          EXPECT_EQ(box->text().toStdString(), "전송할 파일을 확인하세요.");
          EXPECT_EQ(box->icon(), c.icon);
          // Comparing the counts keeps the box from showing buttons beyond those the case lists.
          EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(c.buttons.size()));
          for (auto button : c.buttons) EXPECT_NE(box->button(button), nullptr);
          EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
          // Only the first case is saved as a screenshot.
          if (index == 0) Screenshot(box, "message_box");
          QTest::keyClick(box, Qt::Key_Escape);
        });
    EXPECT_EQ(answer, c.escapeAnswer);
    ++index;
  }
}

// A question answered in the caller's own words (the agent's question about an origin): the
// button pressed is the answer; Escape or the close box give none.
TEST_F(ShellDesktopTest, AChoiceBoxAnswersTheButtonPressedAndNothingOnEscape) {
  plat::shell::ChoiceRequest request;
  request.owner = parent_;
  request.caption = "Palum";
  request.text = "http://a.example 의 웹 페이지를 허용하시겠습니까?";
  request.choices = {"이번만 허용", "항상 허용", "허용 안 함"};
  // A zero-based index into choices, so the default is "허용 안 함"; the check on the default button's
  // text confirms it.
  request.defaultChoice = 2;
  // Starts at a value other than the 1 expected, so an answer that was never written fails the
  // check.
  int answer = -5;
  AnswerWhileAsking<QMessageBox>(
      "PalumChoiceBox", [&] { answer = plat::shell::Choose(request); },
      [&](QMessageBox* box) {
        EXPECT_EQ(box->text().toStdString(), request.text);
        ASSERT_EQ(box->buttons().size(), 3);
        EXPECT_EQ(box->defaultButton()->text().toStdString(), "허용 안 함");
        Screenshot(box, "choice_box");
        // The buttons are found by their text because Choose labels them with the caller's words;
        // "항상 허용" is choices[1], hence the answer 1.
        for (QAbstractButton* button : box->buttons())
          if (button->text().toStdString() == "항상 허용") QTest::mouseClick(button, Qt::LeftButton);
      });
  EXPECT_EQ(answer, 1);
  // The same request is asked again, and this time Escape gives no choice.
  AnswerWhileAsking<QMessageBox>(
      "PalumChoiceBox", [&] { answer = plat::shell::Choose(request); },
      [&](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
  EXPECT_EQ(answer, plat::shell::kNoChoice);
}

TEST_F(ShellDesktopTest, SelectFolderTakesTheFolderChosenInTheBrowserAndKeepsItOnCancel) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"HTTP"}});
  Activate();
  const std::string chosen = folder.Dir();
  // A known path is set first so that a cancelled browser can be shown to keep it.
  ASSERT_EQ(Put(u"strSavePath", Text(u"/tmp")), S_OK);

  AnswerWhileAsking<QFileDialog>(
      "PalumFolderBrowser", [&] { EXPECT_EQ(CallByName(u"SelectFolder"), S_OK); },
      [&](QFileDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  EXPECT_EQ(CallForText(u"strSavePath", DISPATCH_PROPERTYGET), u"/tmp");

  AnswerWhileAsking<QFileDialog>(
      "PalumFolderBrowser", [&] { EXPECT_EQ(CallByName(u"SelectFolder"), S_OK); },
      [&](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The full path of the scratch folder goes into the name field, and Return accepts it.
        name->setText(QString::fromStdString(chosen));
        Screenshot(dialog, "folder_browser");
        QTest::keyClick(name, Qt::Key_Return);
      });
  // The property holds the chosen UTF-8 path as UTF-16.
  EXPECT_EQ(CallForText(u"strSavePath", DISPATCH_PROPERTYGET), plat::text::ToUtf16(chosen));
}

TEST_F(ShellDesktopTest, AChoiceLongerThanTheCallersBufferFailsAsACancel) {
  // A 120-character name gives a path long enough to press on the buffer size.
  const std::string name(120, 'f');
  folder.Write(name, "x");
  // Path length plus 2 holds the path, its terminator and the list's final terminator; plus 1 is
  // one short. With a 140-character path, room 142 returns it and room 141 returns nothing.
  for (size_t room : {folder.Path(name).size() + 2, folder.Path(name).size() + 1}) {
    plat::shell::OpenFileRequest request;
    request.owner = parent_;
    request.bufferChars = room;
    request.initialFolder = folder.Dir();
    std::vector<std::string> answer;
    AnswerWhileAsking<QFileDialog>(
        "PalumOpenFileDialog", [&] { answer = plat::shell::OpenFiles(request); },
        [&](QFileDialog* dialog) {
          auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
          ASSERT_NE(edit, nullptr);
          edit->setText(QString::fromStdString(name));
          QTest::keyClick(edit, Qt::Key_Return);
        });
    // The path, its terminator and the list's final one: one byte less and nothing comes back.
    if (room == folder.Path(name).size() + 2)
      EXPECT_EQ(answer, std::vector<std::string>{folder.Path(name)});
    else
      EXPECT_TRUE(answer.empty());
  }
}

TEST_F(ShellDesktopTest, TheControlsToggleMinimisesThePageWindow) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"HTTP"}});
  Activate();
  QWidget* page = plat::desktop::WidgetOf(parent_);
  // The page must be visible first, or "not minimised" would prove nothing.
  ASSERT_TRUE(Until([&] { return page->isVisible(); }));
  ASSERT_FALSE(page->isMinimized());
  ASSERT_EQ(CallByName(u"Toggle"), S_OK);
  EXPECT_TRUE(Until([&] { return page->isMinimized(); }));
  // Besides the toolkit's own state, the window's style must carry the kWsMinimize bit.
  EXPECT_NE(plat::GetStyle(parent_) & plat::kWsMinimize, 0u);
}

}  // namespace
}  // namespace palum::test
