// The shell services as real dialogs: message boxes, the folder browser and the open-file dialog
// (Qt's own dialogs, the same on every desktop), show-desktop by minimising our windows. A caller
// on another thread waits while the UI thread shows the dialog. While a dialog is open the UI
// thread's window-layer messages keep being handled, as they are in a message loop.
#pragma once

#include "platform/desktop/window_mirror.h"
#include "platform/shell/shell.h"

namespace plat::desktop {

class ShellDialogs final : public shell::ShellBackend {
 public:
  explicit ShellDialogs(WindowMirror& windows) : windows_(windows) {}

  int MessageBox(const shell::MessageBoxRequest& request) override;
  int Choose(const shell::ChoiceRequest& request) override;
  std::optional<std::string> BrowseForFolder(Hwnd owner, const std::string& title) override;
  std::vector<std::string> OpenFiles(const shell::OpenFileRequest& request) override;
  void ShowDesktop() override;
  uintptr_t SmallIconList() override;

 private:
  WindowMirror& windows_;
};

}  // namespace plat::desktop
