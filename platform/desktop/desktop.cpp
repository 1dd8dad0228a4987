#include "platform/desktop/desktop.h"

#include <QApplication>
#include <QIcon>
#include <QGuiApplication>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/desktop/shell_dialogs.h"
#include "platform/desktop/window_mirror.h"

namespace plat::desktop {

namespace {

struct Desktop {
  int argc = 1;
  char* argv[2] = {nullptr, nullptr};
  std::string name;
  std::unique_ptr<QApplication> application;
  std::unique_ptr<WindowMirror> windows;
  std::unique_ptr<ShellDialogs> shell;
};

Desktop*& Current() {
  static Desktop* desktop = nullptr;
  return desktop;
}

std::atomic<bool> gRunning{false};

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return (x11 && *x11) || (wayland && *wayland) || (platform && *platform);
}

}  // namespace

bool Requested() {
  const char* ui = std::getenv("PALUM_UI");
  return ui && std::strcmp(ui, "qt") == 0;
}

bool Start(const std::string& applicationName, std::string* error) {
  if (Current()) return true;
  if (!HasDisplay()) {
    if (error) *error = "no display to show windows on (DISPLAY is not set)";
    return false;
  }
  auto desktop = std::make_unique<Desktop>();
  desktop->name = applicationName;
  desktop->argv[0] = desktop->name.data();
  // Qt would end the process when it cannot reach the display; ask it first.
  desktop->application = std::make_unique<QApplication>(desktop->argc, desktop->argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QString::fromStdString(applicationName));
  // Without a desktop session (a bare X server) Qt knows no icon theme; the common one still
  // gives the files' kinds their icons.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor")
    QIcon::setThemeName("Adwaita");
  desktop->windows = std::make_unique<WindowMirror>(CurrentThreadId());
  desktop->shell = std::make_unique<ShellDialogs>(*desktop->windows);
  Current() = desktop.release();
  gRunning = true;
  SetUiBackend(Current()->windows.get());
  shell::SetShellBackend(Current()->shell.get());
  return true;
}

void Stop() {
  Desktop* desktop = Current();
  if (!desktop) return;
  shell::SetShellBackend(nullptr);
  SetUiBackend(nullptr);
  gRunning = false;
  // Threads waiting in the backend go back to their queues' own waits. The mirror and the
  // dialogs stay allocated: a thread may still be on its way into them.
  desktop->windows->Retire();
  Current() = nullptr;
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  desktop->application.reset();
  static auto* retired = new std::vector<Desktop*>;  // stays reachable, never freed
  retired->push_back(desktop);
}

bool Running() { return gRunning.load(); }

void Sync() {
  if (Desktop* desktop = Current()) desktop->windows->Sync();
}

QWidget* WidgetOf(Hwnd window) {
  Desktop* desktop = Current();
  if (!desktop) return nullptr;
  desktop->windows->Sync();
  return desktop->windows->WidgetOf(window);
}

bool SaveScreenshot(Hwnd window, const std::string& path) {
  Desktop* desktop = Current();
  if (!desktop) return false;
  desktop->windows->Sync();
  QWidget* widget = desktop->windows->WidgetOf(window);
  if (!widget) return false;
  QApplication::processEvents();
  return widget->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace plat::desktop
