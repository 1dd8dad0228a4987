#include "platform/desktop/shell_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <chrono>
#include <future>

#include "platform/desktop/desktop.h"
#include "platform/desktop/qt_text.h"

namespace plat::desktop {

namespace {

// Runs fn on the UI thread and hands back its result. A caller on another thread waits until the
// person has answered, or gets `otherwise` when the desktop stops first.
template <typename T, typename Fn>
T OnUiThread(const WindowMirror& windows, Fn fn, T otherwise) {
  if (CurrentThreadId() == windows.UiThread()) return fn();
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  QMetaObject::invokeMethod(qApp, [fn, answer] { answer->set_value(fn()); }, Qt::QueuedConnection);
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (!Running()) return otherwise;
  return future.get();
}

// While a dialog of ours runs its own loop, the UI thread's window-layer messages still go to
// their windows (timers, a worker's progress, events for the page).
class MessagePump {
 public:
  MessagePump() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      Msg msg;
      for (int handled = 0; handled < 64 && PeekMessage(&msg, 0, 0, 0, kPmRemove); ++handled) {
        if (msg.message == kWmQuit) {  // for the loop that runs when the dialog has closed
          PostQuitMessage(static_cast<int>(msg.wParam));
          break;
        }
        if (TranslateAccelerator(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

QMessageBox::StandardButton ButtonOf(int answer) {
  switch (answer) {
    case kIdOk: return QMessageBox::Ok;
    case kIdCancel: return QMessageBox::Cancel;
    case kIdAbort: return QMessageBox::Abort;
    case kIdRetry: return QMessageBox::Retry;
    case kIdIgnore: return QMessageBox::Ignore;
    case kIdYes: return QMessageBox::Yes;
    case kIdNo: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

QMessageBox::Icon IconOf(uint32_t flags) {
  switch (flags & shell::kMbIconMask) {
    case shell::kMbIconError: return QMessageBox::Critical;
    case shell::kMbIconQuestion: return QMessageBox::Question;
    case shell::kMbIconWarning: return QMessageBox::Warning;
    case shell::kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// "전체파일 (*.*)" as Qt writes a filter: patterns separated by spaces, "*.*" meaning every file.
QString FilterText(const shell::FileFilter& filter) {
  QStringList patterns;
  for (const QString& pattern : ToQt(filter.pattern).split(';', Qt::SkipEmptyParts))
    patterns << (pattern.trimmed() == "*.*" ? QStringLiteral("*") : pattern.trimmed());
  return ToQt(filter.name) + " (" + patterns.join(' ') + ")";
}

}  // namespace

int ShellDialogs::MessageBox(const shell::MessageBoxRequest& request) {
  std::vector<int> answers = shell::MessageBoxButtons(request.flags);
  int fallback = answers.empty() ? kIdOk : answers.back();
  return OnUiThread<int>(windows_, [this, request, answers, fallback] {
    QMessageBox box(IconOf(request.flags), ToQt(request.caption), ToQt(request.text),
                    QMessageBox::NoButton, windows_.TopLevelOf(request.owner));
    box.setObjectName("PalumMessageBox");
    for (int answer : answers) box.addButton(ButtonOf(answer));
    box.setDefaultButton(ButtonOf(shell::MessageBoxDefault(request.flags)));
    // Escape or the close box: Cancel where the box has it, else its only button.
    for (int answer : answers)
      if (answer == kIdCancel || answers.size() == 1) box.setEscapeButton(ButtonOf(answer));
    MessagePump pump;
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (int answer : answers)
      if (clicked && clicked == box.button(ButtonOf(answer))) return answer;
    return fallback;
  }, fallback);
}

int ShellDialogs::Choose(const shell::ChoiceRequest& request) {
  return OnUiThread<int>(windows_, [this, request] {
    QMessageBox box(QMessageBox::Question, ToQt(request.caption), ToQt(request.text),
                    QMessageBox::NoButton, windows_.TopLevelOf(request.owner));
    box.setObjectName("PalumChoiceBox");
    std::vector<QPushButton*> buttons;
    for (const std::string& choice : request.choices)
      buttons.push_back(box.addButton(ToQt(choice), QMessageBox::ActionRole));
    if (request.defaultChoice < buttons.size()) box.setDefaultButton(buttons[request.defaultChoice]);
    // None of the words is "cancel": Escape closes the box with no answer, and the close box,
    // which a message box would ignore, is not offered.
    QShortcut escape(QKeySequence::Cancel, &box);
    QObject::connect(&escape, &QShortcut::activated, &box, &QMessageBox::reject);
    box.setWindowFlags(box.windowFlags() & ~Qt::WindowCloseButtonHint);
    MessagePump pump;
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < buttons.size(); ++i)
      if (clicked && clicked == buttons[i]) return static_cast<int>(i);
    return shell::kNoChoice;  // closed with Escape or the close box
  }, shell::kNoChoice);
}

std::optional<std::string> ShellDialogs::BrowseForFolder(Hwnd owner, const std::string& title) {
  using Answer = std::optional<std::string>;
  return OnUiThread<Answer>(windows_, [this, owner, title]() -> Answer {
    QFileDialog dialog(windows_.TopLevelOf(owner), ToQt(title));
    dialog.setObjectName("PalumFolderBrowser");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    MessagePump pump;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FromQt(dialog.selectedFiles().front());
  }, std::nullopt);
}

std::vector<std::string> ShellDialogs::OpenFiles(const shell::OpenFileRequest& request) {
  using Answer = std::vector<std::string>;
  return OnUiThread<Answer>(windows_, [this, request]() -> Answer {
    QFileDialog dialog(windows_.TopLevelOf(request.owner), ToQt(request.title));
    dialog.setObjectName("PalumOpenFileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    QStringList filters;
    for (const auto& filter : request.filters) filters << FilterText(filter);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      int index = request.filterIndex >= 1 && request.filterIndex <= filters.size()
                      ? request.filterIndex - 1 : 0;
      dialog.selectNameFilter(filters[index]);
    }
    if (!request.initialFolder.empty()) dialog.setDirectory(ToQt(request.initialFolder));
    MessagePump pump;
    if (dialog.exec() != QDialog::Accepted) return {};
    // The dialog's choices all lie in one folder.
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    std::vector<std::string> names;
    for (const QString& path : chosen) names.push_back(FromQt(QFileInfo(path).fileName()));
    return shell::OpenFilesAnswer(request, FromQt(QFileInfo(chosen.front()).absolutePath()), names);
  }, Answer{});
}

void ShellDialogs::ShowDesktop() {
  OnUiThread<int>(windows_, [] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible()) window->showMinimized();
    return 0;
  }, 0);
}

uintptr_t ShellDialogs::SmallIconList() {
  return 0x1C1;  // the list draws each row's icon from the icon theme by the file's kind
}

}  // namespace plat::desktop
