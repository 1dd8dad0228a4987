// Transfers as a person sees them on the desktop: an upload's progress dialog whose figures move
// and whose stop button ends the job, and the download's overwrite question, a real message box
// asked from the worker, whose answer decides what the control does.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "engine/status_codes.h"
#include "platform/text/codepage.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/fixtures/site_server.h"
#include "ui/dialog_templates.h"
#include "ui/file_list_view.h"
#include "ui/progress_dialog.h"

namespace palum::test {
namespace {

using namespace std::chrono_literals;

std::u16string Wide(const std::string& utf8) { return plat::text::ToUtf16(utf8); }

// The progress dialog shown now, 0 when none.
plat::Hwnd ProgressDialog() {
  for (plat::Hwnd hwnd : plat::GetAllWindows())
    if (plat::GetDlgCtrlID(hwnd) == kProgressDialogId && plat::GetClassName(hwnd) == "Dialog" &&
        plat::IsWindowVisible(hwnd))
      return hwnd;
  return 0;
}

struct Figures {
  std::string bytes, percent, elapsed, status;
  int bar = -1;
};

class TransferDesktopTest : public DesktopTest {
 protected:
  Figures Read(plat::Hwnd dialog) {
    auto label = [&](int id) {
      auto* widget = WidgetOf<QLabel>(plat::GetDlgItem(dialog, id));
      return widget ? widget->text().toStdString() : std::string("<none>");
    };
    Figures figures{label(kBytesLabelId), label(kPercentLabelId), label(kElapsedLabelId),
                    label(kStatusLabelId)};
    if (auto* bar = WidgetOf<QProgressBar>(plat::GetDlgItem(dialog, kProgressBarId)))
      figures.bar = bar->value();
    return figures;
  }

  palum::testing::SiteServer site;
  palum::testing::ScratchDir folder{"palum-desktop-run"};
};

TEST_F(TransferDesktopTest, TheUploadShowsMovingFiguresAndItsStopButtonEndsTheJob) {
  const std::string path = folder.Write("big.bin", std::string(4 * 1024 * 1024, 'u'));
  Load({{u"nWidth", u"420"}, {u"nHeight", u"160"}, {u"Mode", u"UPLOADEX"},
        {u"Protocol", u"HTTP"}});
  Activate();
  FileListView::Instance().RemoveAll();
  const std::u16string url =
      u"http://127.0.0.1:" + Wide(std::to_string(site.Port())) + u"/uploadex";
  ASSERT_EQ(CallByName(u"SetUploadUrl", {Text(url.c_str())}), S_OK);
  ASSERT_EQ(CallByName(u"SetFile", {Text(Wide(path).c_str()), Text(u""), Int(0)}), S_OK);
  ASSERT_EQ(CallByName(u"SetTraffic", {Int(400), Int(0)}), S_OK);  // about 10 s for the file

  std::vector<Figures> seen;
  QSize size, placed;
  QPoint at, placedAt;
  bool fixed = false, stopped = false;
  std::string shot, bannerText;
  // The person watches the dialog for a while, then presses its stop button.
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    plat::Hwnd dialog = ProgressDialog();
    if (!dialog || stopped) return;
    plat::desktop::Sync();
    Figures now = Read(dialog);
    if (now.bar <= 0 && seen.empty()) return;  // bytes have not started moving yet
    seen.push_back(now);
    if (seen.size() < 6) return;
    QWidget* window = plat::desktop::WidgetOf(dialog);
    size = window->size();
    plat::Rect rect = plat::GetWindowRect(dialog);
    placed = QSize(rect.Width(), rect.Height());
    at = window->pos();
    placedAt = QPoint(rect.left, rect.top);
    fixed = window->minimumSize() == window->maximumSize();
    if (auto* banner = window->findChild<QTextBrowser*>()) bannerText = banner->toPlainText().toStdString();
    shot = Screenshot(window, "progress_dialog");
    auto* stop = WidgetOf<QPushButton>(plat::GetDlgItem(dialog, plat::kIdCancel));
    ASSERT_NE(stop, nullptr);
    stopped = true;
    QTest::mouseClick(stop, Qt::LeftButton);
  });
  person.start(300);
  ASSERT_EQ(CallByName(u"Run"), S_OK);  // returns when the dialog has closed
  person.stop();
  ASSERT_TRUE(stopped) << "the progress dialog never showed moving figures";
  EXPECT_FALSE(ctl->Engine().HoldsThread());
  EXPECT_EQ(ProgressDialog(), 0u);

  // The figures moved while the dialog was watched, and the bar with them.
  ASSERT_GE(seen.size(), 6u);
  EXPECT_NE(seen.front().bytes, seen.back().bytes);
  EXPECT_LT(seen.front().bar, seen.back().bar);
  EXPECT_GT(seen.back().bar, 0);
  EXPECT_LT(seen.back().bar, 100);
  EXPECT_NE(seen.back().bytes.find(" / 4,194,304 Bytes"), std::string::npos) << seen.back().bytes;
  EXPECT_NE(seen.back().percent.find(" %"), std::string::npos) << seen.back().percent;
  // The dialog's own size, which the person cannot change.
  EXPECT_EQ(size, placed);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(at, placedAt);  // where the dialog placed itself (no window manager moves it here)
  // The banner shows the site's /ad/ page itself, not its address.
  EXPECT_NE(bannerText.find("Palum file transfer"), std::string::npos) << bannerText;
  // Less than the whole file reached the server: the stop ended the transfer.
  std::error_code ec;
  EXPECT_LT(std::filesystem::file_size(site.Root() + "/uploads/big.bin", ec), 4u * 1024 * 1024);
}

// The share of (nearly) black pixels of what the screen shows in a widget's place.
double BlackShare(QWidget* widget) {
  const QImage image = QGuiApplication::primaryScreen()
                           ->grabWindow(0, widget->x(), widget->y(), widget->width(), widget->height())
                           .toImage();
  qint64 black = 0, all = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4, ++all) {
      const QRgb p = image.pixel(x, y);
      black += qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16;
    }
  return all ? static_cast<double>(black) / all : 1.0;
}

// A dialog is drawn as soon as it shows: an upload too quick to paint, or a handler that holds
// the UI thread, must not leave a black window on screen.
TEST_F(TransferDesktopTest, ADialogIsDrawnTheMomentItShows) {
  palum::ProgressDialog dialog;
  ASSERT_TRUE(dialog.Create(parent_));
  plat::ShowWindow(dialog.Window(), true);
  plat::desktop::Sync();  // once: no event of the toolkit handled after it
  QWidget* window = plat::desktop::WidgetOf(dialog.Window());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  EXPECT_LT(BlackShare(window), 0.1);
}

TEST_F(TransferDesktopTest, TheOverwriteQuestionIsAskedInAMessageBoxAndItsAnswerDecides) {
  const std::string content(200000, 'n');
  std::filesystem::create_directories(site.Root() + "/files");
  { std::ofstream(site.Root() + "/files/n.bin", std::ios::binary) << content; }
  const std::string local = folder.Write("n.bin", "old copy");
  const std::u16string url =
      u"http://127.0.0.1:" + Wide(std::to_string(site.Port())) + u"/files/n.bin";
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"HTTP"}});
  Activate();
  ASSERT_EQ(Put(u"bRecover", VariantFromBool(false)), S_OK);
  ASSERT_EQ(Put(u"strSavePath", Text(Wide(folder.Dir()).c_str())), S_OK);

  // Runs the download once; the person answers every box with `button`. The last box's text.
  auto runAnswering = [&](QMessageBox::StandardButton button, const std::string& shotName) {
    std::string asked;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
      auto* box = OpenDialog<QMessageBox>("PalumMessageBox");
      if (!box) return;
      if (asked.empty()) Screenshot(box, shotName);
      asked = box->text().toStdString();
      EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
      EXPECT_NE(box->button(QMessageBox::Cancel), nullptr);
      QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
    person.start(50);
    EXPECT_EQ(CallByName(u"SetFile", {Text(url.c_str()), Text(u"n.bin"), Int(0)}), S_OK);
    EXPECT_EQ(CallByName(u"Run"), S_OK);
    EXPECT_TRUE(Until([&] { return !ctl->Engine().HoldsThread(); }, 30s));
    person.stop();
    return asked;
  };

  std::string asked = runAnswering(QMessageBox::Cancel, "overwrite_question");
  EXPECT_NE(asked.find("n.bin"), std::string::npos) << asked;
  using palum::testing::ScratchDir;
  EXPECT_TRUE(ScratchDir::Slurp(local) == "old copy");  // Cancel: the local file stays as it was

  asked = runAnswering(QMessageBox::Ok, "overwrite_question_again");
  EXPECT_FALSE(asked.empty());
  EXPECT_TRUE(ScratchDir::Slurp(local) == content)  // OK: downloaded whole
      << ScratchDir::Slurp(local).size() << " bytes";
}

}  // namespace
}  // namespace palum::test
