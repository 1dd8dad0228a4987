// The control's windows on the real desktop: an Xvfb display of the test's own (a free display
// number, chosen by the server), the desktop started on it once for the process, screenshots
// into the build folder, and small helpers that wait for widgets while the window layer pumps.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop/desktop.h"
#include "tests/control/control_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/pump.h"

namespace palum::test {

// Xvfb on a display number it picks itself (written to its standard output once it accepts
// clients), so parallel tests never share a screen.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    std::string number;
    if (xvfb_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset"},
                    true) &&
        xvfb_.ReadLine(&number, 20000) && !number.empty())
      display_ = ":" + number;
  }
  const std::string& Name() const { return display_; }

 private:
  palum::testing::ChildProcess xvfb_;
  std::string display_;
};

// One display and one desktop for the whole test program.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>();
    if (display_->Name().empty()) {
      error_ = "Xvfb did not start (is the xvfb package installed?)";
      return;
    }
    setenv("DISPLAY", display_->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    started_ = plat::desktop::Start("test_desktop", &error_);
  }
  void TearDown() override {
    plat::desktop::Stop();
    display_.reset();
  }
  static bool Started() { return started_; }
  static const std::string& Error() { return error_; }

 private:
  std::unique_ptr<VirtualDisplay> display_;
  static inline bool started_ = false;
  static inline std::string error_;
};

// The control inside a visible page window on the desktop.
class DesktopTest : public ControlTest {
 public:
  // The first visible top-level widget of that type and object name, null when none.
  template <class W>
  static W* OpenDialog(const char* objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<W*>(widget);
          dialog && dialog->isVisible() && dialog->objectName() == objectName)
        return dialog;
    return nullptr;
  }
  // Saves the widget's picture as NAME.png in the build folder's screenshots/.
  static std::string Screenshot(QWidget* widget, const std::string& name) {
    const char* binary = std::getenv("PALUM_BINARY_DIR");
    std::filesystem::path dir = std::filesystem::path(binary ? binary : ".") / "screenshots";
    std::filesystem::create_directories(dir);
    std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(widget && widget->grab().save(QString::fromStdString(path), "PNG")) << path;
    return path;
  }

 protected:
  void SetUp() override {
    if (!DesktopEnvironment::Started()) GTEST_SKIP() << DesktopEnvironment::Error();
    ControlTest::SetUp();
    plat::SetWindowText(parent_, "Palum desktop test");
    plat::MoveWindow(parent_, {40, 40, 40 + 440, 40 + 320});
    plat::ShowWindow(parent_, true);
  }

  // Pumps the window layer (and with it Qt) until done() holds or the limit passes.
  template <class Done>
  bool Until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return palum::testing::PumpUntil([&] {
      plat::desktop::Sync();
      return done();
    }, limit);
  }
  // Pumps until neither the window layer's queue nor the toolkit's holds anything: whatever the
  // last step caused has happened before the test looks, so "it did not happen" is a finding.
  void Settle() {
    plat::Msg msg;
    for (int round = 0; round < 100; ++round) {
      ASSERT_TRUE(palum::testing::PumpQueued());
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      plat::desktop::Sync();
      if (!plat::PeekMessage(&msg, 0, 0, 0, false)) return;
    }
    FAIL() << "the queues never ran dry";
  }
  template <class W>
  W* WidgetOf(plat::Hwnd hwnd) {
    return qobject_cast<W*>(plat::desktop::WidgetOf(hwnd));
  }
};

}  // namespace palum::test
