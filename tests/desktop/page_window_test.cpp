// A page in a window, as `palum-host --gui` shows it: its title, text, input, buttons and the
// control's list on the desktop; a person types an address, presses a button whose onclick reads
// it, and closes the window, which ends the page.
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sstream>

#include "host/host_options.h"
#include "host/page_host.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/fixtures/scratch_dir.h"
#include "ui/file_list_view.h"

namespace palum::test {
namespace {

HRESULT CreateControl(const CLSID& clsid, IUnknown** out, std::string*) {
  if (clsid != kClsidPalumCtl) return CLASS_E_CLASSNOTAVAILABLE;
  auto ctl = CreatePalumCtl();
  return ctl ? ctl->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out)) : E_OUTOFMEMORY;
}

class PageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DesktopEnvironment::Started()) GTEST_SKIP() << DesktopEnvironment::Error();
  }
  palum::testing::ScratchDir folder{"palum-desktop-page"};
};

TEST_F(PageWindowTest, APageShowsInAWindowRunsItsButtonsAndEndsWhenClosed) {
  const std::string page = folder.Write("page.html",
      "<html><head><title>보내기 Upload</title></head><body>\n"
      "<h1>Upload files</h1>\n"
      "<p>Drop files on the list, then send.</p>\n"
      "<object id=ctl classid=\"clsid:5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60\"\n"
      " width=420 height=120>\n"
      "<param name=nWidth value=420><param name=nHeight value=120>\n"
      "<param name=Mode value=UPLOADEX><param name=Protocol value=HTTP></object>\n"
      "<input id=addr size=40 value='http://a/up'>\n"
      "<button id=send onclick=\"document.title = 'to ' + document.getElementById('addr').value;"
      " alert(document.title)\">Send</button>\n"
      "</body></html>\n");
  host::HostOptions options;
  options.page = page;
  options.gui = true;
  options.timeoutSeconds = 30;
  std::ostringstream out, err;

  QWidget* window = nullptr;
  QString titleBefore, titleAfter;
  bool listShown = false;
  std::string alertText, alertTitle;
  int step = 0;
  std::vector<std::string> labels;
  QFont headingFont, textFont;
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    plat::Hwnd pageWindow = plat::FindWindow("PalumHostPage");
    window = pageWindow ? plat::desktop::WidgetOf(pageWindow) : nullptr;
    auto* edit = window ? window->findChild<QLineEdit*>() : nullptr;
    auto* send = window ? window->findChild<QPushButton*>() : nullptr;
    auto* list = plat::desktop::WidgetOf(FileListView::Instance().ListWindow());
    if (!edit || !send || !list || !window->isVisible()) return;
    if (step == 0) {  // look at the page, type the address, press the button
      step = 1;
      titleBefore = window->windowTitle();
      listShown = list->isVisible() && list->width() > 400;
      for (QLabel* label : window->findChildren<QLabel*>()) {
        labels.push_back(label->text().toStdString());
        (labels.size() == 1 ? headingFont : textFont) = label->font();
      }
      edit->selectAll();
      QTest::keyClicks(edit, "http://typed/up");
      QTest::mouseClick(send, Qt::LeftButton);
    } else if (step == 1) {  // the onclick's alert is a message box; the person reads it
      auto* box = DesktopTest::OpenDialog<QMessageBox>("PalumMessageBox");
      if (!box) return;
      step = 2;
      alertText = box->text().toStdString();
      alertTitle = box->windowTitle().toStdString();
      DesktopTest::Screenshot(box, "page_alert");
      QTest::keyClick(box, Qt::Key_Return);
    } else if (step == 2) {  // the page's loop has run the rest of the onclick since
      step = 3;
      titleAfter = window->windowTitle();
      DesktopTest::Screenshot(window, "page_window");
      window->close();  // the close box: the page ends
    }
  });
  person.start(100);
  host::PageHost host(options, CreateControl, out, err);
  const int status = host.Run();
  person.stop();

  EXPECT_EQ(status, host::kExitDone) << err.str();
  ASSERT_EQ(step, 3) << "the page window never showed its input, button, list and alert";
  EXPECT_EQ(titleBefore.toStdString(), "보내기 Upload");
  EXPECT_EQ(titleAfter.toStdString(), "to http://typed/up");
  EXPECT_EQ(out.str(), "alert: to http://typed/up\n");
  EXPECT_EQ(alertText, "to http://typed/up");
  EXPECT_EQ(alertTitle, "to http://typed/up");  // the page's title as it stood
  EXPECT_TRUE(listShown);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Upload files", "Drop files on the list, then send."}));
  // The <h1> stands out from the text as in a browser: larger and bold.
  EXPECT_GT(QFontInfo(headingFont).pixelSize(), QFontInfo(textFont).pixelSize() * 3 / 2);
  EXPECT_TRUE(headingFont.bold());
}

}  // namespace
}  // namespace palum::test
