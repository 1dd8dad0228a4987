// The upload list on the desktop: files chosen in the real file dialog, files dropped from a file
// manager (a drag carrying text/uri-list), and the Delete key, which removes the selected rows
// only while the list has the focus.
#include <algorithm>

#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "platform/text/codepage.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/fixtures/scratch_dir.h"
#include "ui/file_list_view.h"

namespace palum::test {
namespace {

class FileListDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    Load({{u"nWidth", u"420"}, {u"nHeight", u"160"}, {u"Mode", u"UPLOADEX"},
          {u"Protocol", u"HTTP"}});
    Activate();
    FileListView::Instance().RemoveAll();
    ASSERT_TRUE(Until([&] { return List() != nullptr && List()->isVisible(); }));
  }

  plat::Hwnd ListWindow() { return FileListView::Instance().ListWindow(); }
  QTreeWidget* List() { return WidgetOf<QTreeWidget>(ListWindow()); }
  std::string File(const std::string& name, size_t size) {
    std::string path = folder.Path(name);
    folder.Write(name, std::string(size, 'x'));
    return path;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int row = 0; row < List()->topLevelItemCount(); ++row)
      names.push_back(List()->topLevelItem(row)->text(0).toStdString());
    return names;
  }
  // A drag from a file manager over the list, then the drop; the action the list took.
  Qt::DropAction Drop(const QList<QUrl>& urls, const QString& text = {}) {
    QWidget* target = List()->viewport();
    auto* mime = new QMimeData;  // owned by the test: Qt's drop events do not take it
    if (!urls.isEmpty()) mime->setUrls(urls);
    if (!text.isEmpty()) mime->setText(text);
    QPoint at = target->rect().center();
    Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    Qt::DropAction taken = Qt::IgnoreAction;
    if (enter.isAccepted()) {
      QDragMoveEvent move(at, offered, mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &move);
      QDropEvent drop(at, offered, mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &drop);
      if (drop.isAccepted()) taken = drop.dropAction();
    }
    delete mime;
    Settle();
    return taken;
  }

  palum::testing::ScratchDir folder{"palum-desktop-list"};
};

TEST_F(FileListDesktopTest, FilesChosenInTheFileDialogShowWithNameSizeAndIcon) {
  File("report.txt", 1234);
  File("photo.jpg", 2048000);
  File("left-out.bin", 10);
  std::string dialogShot;
  bool answered = false;
  // The person picks two files in the dialog: their names typed in its name field, then Enter.
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* dialog = OpenDialog<QFileDialog>("PalumOpenFileDialog");
    if (!dialog || answered) return;
    answered = true;
    dialog->setDirectory(QString::fromStdString(folder.Dir()));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("\"report.txt\" \"photo.jpg\"");
    QTest::qWait(200);  // the folder's listing fills in
    dialogShot = Screenshot(dialog, "open_file_dialog");
    QTest::keyClick(name, Qt::Key_Return);
  });
  person.start(50);
  ASSERT_EQ(CallByName(u"AddFile"), S_OK);
  person.stop();
  ASSERT_TRUE(answered) << "the file dialog never showed";
  ASSERT_TRUE(Until([&] { return List()->topLevelItemCount() == 2; }));

  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "report.txt"}));
  for (int row = 0; row < 2; ++row) {
    QTreeWidgetItem* item = List()->topLevelItem(row);
    // What the widget shows is what the list holds: the size text and the path column.
    EXPECT_EQ(item->text(1).toStdString(), plat::ListGetText(ListWindow(), row, 1));
    EXPECT_FALSE(item->text(1).isEmpty());
    EXPECT_EQ(item->text(2).toStdString(), folder.Path(Names()[row]));
    EXPECT_FALSE(item->icon(0).isNull()) << Names()[row];
  }
  EXPECT_EQ(List()->columnCount(), 3);
  EXPECT_EQ(List()->headerItem()->text(0).toStdString(), plat::ListColumns(ListWindow())[0].header);
  Screenshot(List()->window(), "file_list_after_dialog");
}

TEST_F(FileListDesktopTest, ADropAddsFilesInOrderAndStopsAtTheFirstRefused) {
  const QString a = QString::fromStdString(File("a.txt", 100));
  // A Korean name reaches the list whole, whatever the system's code page.
  const QString b = QString::fromStdString(File("보고서.txt", 200));
  const QString empty = QString::fromStdString(File("empty.txt", 0));
  const QString c = QString::fromStdString(File("c.txt", 300));

  EXPECT_EQ(Drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}), Qt::CopyAction);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "보고서.txt"}));

  // The empty file is refused: the drop ends there and c.txt behind it is not taken.
  EXPECT_EQ(Drop({QUrl::fromLocalFile(empty), QUrl::fromLocalFile(c)}), Qt::CopyAction);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "보고서.txt"}));

  // Text or a web address is no file: the list does not take it.
  EXPECT_EQ(Drop({}, "just some text"), Qt::IgnoreAction);
  EXPECT_EQ(Drop({QUrl("https://example.com/x.txt")}), Qt::IgnoreAction);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "보고서.txt"}));
  Screenshot(List()->window(), "file_list_after_drop");
}

TEST_F(FileListDesktopTest, DeleteRemovesTheSelectedRowsOnlyWhileTheListHasTheFocus) {
  const QString a = QString::fromStdString(File("a.txt", 100));
  const QString b = QString::fromStdString(File("b.txt", 200));
  const QString c = QString::fromStdString(File("c.txt", 300));
  ASSERT_EQ(Drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}),
            Qt::CopyAction);
  // A button of the page beside the control.
  plat::Hwnd other = plat::CreateWindow(nullptr, parent_, "Button", "Other", 77,
                                        plat::kWsChild | plat::kWsVisible, {8, 300, 108, 316});
  ASSERT_TRUE(Until([&] { return WidgetOf<QPushButton>(other) != nullptr; }));
  QWidget* window = List()->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));

  // The person clicks the second row, then presses Delete on the focused button: nothing goes.
  QRect second = List()->visualItemRect(List()->topLevelItem(1));
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  Settle();
  ASSERT_EQ(plat::ListNextSelected(ListWindow()), 1);
  WidgetOf<QPushButton>(other)->setFocus();
  ASSERT_TRUE(Until([&] { return plat::GetFocus() == other; }));
  QTest::keyClick(WidgetOf<QPushButton>(other), Qt::Key_Delete);
  Settle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  // With the list focused the same key removes the selected row.
  List()->setFocus();
  ASSERT_TRUE(Until([&] { return plat::GetFocus() == ListWindow(); }));
  QTest::keyClick(List(), Qt::Key_Delete);
  ASSERT_TRUE(Until([&] { return List()->topLevelItemCount() == 2; }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "c.txt"}));
  EXPECT_EQ(plat::ListRowCount(ListWindow()), 2);
  Screenshot(window, "file_list_after_delete");
  plat::DestroyWindow(other);
}

}  // namespace
}  // namespace palum::test
