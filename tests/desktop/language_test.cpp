// What a person reads follows the locale: the list's headers and the progress dialog in Korean
// (the system's own texts) and in English, each kept as a screenshot.
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/fixtures/site_server.h"
#include "ui/dialog_templates.h"
#include "ui/file_list_view.h"
#include "ui/progress_dialog.h"

namespace palum::test {
namespace {

// The texts one locale should show: the list's first two column headers, then the progress
// dialog's title, its stop button's text and one label that must appear among the dialog's labels.
struct Language {
  const char* name;      // of the screenshots
  const char* locale;    // LC_ALL
  std::vector<std::string> headers;
  std::string caption, stop, fileLabel;
};

// Each Language value given in the instantiation below runs the test once.
class LanguageDesktopTest : public DesktopTest, public ::testing::WithParamInterface<Language> {};

TEST_P(LanguageDesktopTest, TheListAndTheProgressDialogSpeakTheLocalesLanguage) {
  const Language& language = GetParam();
  // LC_ALL is set before Load and Activate so that the control is created under this locale.
  palum::testing::EnvScope locale("LC_ALL", language.locale);
  Load({{u"nWidth", u"420"}, {u"nHeight", u"160"}, {u"Mode", u"UPLOADEX"}, {u"Protocol", u"HTTP"}});
  Activate();
  auto* list = WidgetOf<QTreeWidget>(FileListView::Instance().ListWindow());
  // The list is looked up again on each pump, because the earlier lookup can still be null before
  // the window layer has made the widget.
  ASSERT_TRUE(Until([&] {
    list = WidgetOf<QTreeWidget>(FileListView::Instance().ListWindow());
    return list && list->isVisible();
  }));
  std::vector<std::string> headers;
  // Only the first two headers are compared, which matches the two entries each Language holds.
  for (int column = 0; column < 2; ++column)
    headers.push_back(list->headerItem()->text(column).toStdString());
  EXPECT_EQ(headers, language.headers);
  Screenshot(list->window(), std::string("language_list_") + language.name);

  // The progress dialog is created and shown on its own, without an upload running, so its texts
  // can be checked in its idle state.
  ProgressDialog dialog;
  ASSERT_TRUE(dialog.Create(parent_));
  plat::ShowWindow(dialog.Window(), true);
  QWidget* window = nullptr;
  ASSERT_TRUE(Until([&] {
    window = plat::desktop::WidgetOf(dialog.Window());
    return window && window->isVisible();
  }));
  std::vector<std::string> labels;
  // Every label's text is collected, so the file label and the zero byte figure only need to
  // appear somewhere in the dialog.
  for (QLabel* label : window->findChildren<QLabel*>()) labels.push_back(label->text().toStdString());
  EXPECT_EQ(window->windowTitle().toStdString(), language.caption);
  auto* stop = WidgetOf<QPushButton>(plat::GetDlgItem(dialog.Window(), plat::kIdCancel));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->text().toStdString(), language.stop);
  EXPECT_NE(std::find(labels.begin(), labels.end(), language.fileLabel), labels.end());
  // Figures and units are the same in every language.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "0 / 0 Bytes"), labels.end());
  Screenshot(window, std::string("language_progress_") + language.name);
}

// The Korean case runs under C.UTF-8 rather than a Korean locale, and the name lambda makes each
// test name end in ko or en.
INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageDesktopTest,
    ::testing::Values(Language{"ko", "C.UTF-8", {"파일명", "파일크기(Bytes)"}, "파일 업로드",
                               "전송중지", "파일이름 :"},
                      Language{"en", "en_US.UTF-8", {"File name", "Size (bytes)"}, "File upload",
                               "Stop", "File:"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace palum::test
