// The scripted user's answers, actions and stops, on the window layer and the shell.
#include "host/user_actions.h"

#include <filesystem>

#include "platform/shell/drag_drop.h"
#include "platform/shell/shell.h"

namespace palum::host {

UserActions::UserActions(const HostOptions& options, UserTarget& target, std::ostream& errors,
                         std::string source)
    : options_(options), target_(target), errors_(errors), source_(std::move(source)) {}

void UserActions::PushAnswers() const {
  plat::shell::ScriptedUser& user = plat::shell::Headless();
  for (const UserAnswer& a : options_.answers) {
    switch (a.kind) {
      case UserAnswer::Kind::MessageBox: user.PushMessageBoxAnswer(a.button); break;
      case UserAnswer::Kind::Folder: user.PushFolder(a.path); break;
      case UserAnswer::Kind::FolderCancel: user.PushFolderCancel(); break;
      case UserAnswer::Kind::OpenFiles: user.PushOpenFiles(a.path, a.names); break;
      case UserAnswer::Kind::OpenCancel: user.PushOpenFileCancel(); break;
    }
  }
}

// Returns true without playing while inAction_ is set, so a tick that arrives while an action is
// still running (a RunCode that pumps messages) cannot start the next action. It also returns true
// without playing while the target is occupied. A finished wait clears waiting_ and lets the same
// tick play the next action.
bool UserActions::ActionTick() {
  if (inAction_ || target_.Occupied()) return true;
  if (waiting_) {
    // The signed difference survives the tick counter wrapping. For example, with waitUntil_ = 5
    // and TickCount() = 0xFFFFFFFB, the difference is 0xFFFFFFF6, which is -10 as int32_t, so the
    // wait goes on.
    if (static_cast<int32_t>(plat::TickCount() - waitUntil_) < 0) return true;
    waiting_ = false;
  }
  if (next_ >= options_.actions.size()) return false;
  inAction_ = true;
  Play(options_.actions[next_]);
  inAction_ = false;
  // Counted only now: a running action (a Run from --eval) keeps the page pending.
  ++next_;
  return ActionsPending();
}

// Each kind of action is played in one call. A Wait only records its deadline, and ActionTick
// checks that deadline on later ticks.
void UserActions::Play(const UserAction& action) {
  switch (action.kind) {
    case UserAction::Kind::Wait:
      waiting_ = true;
      // This may wrap modulo 2^32; the signed test in ActionTick handles that.
      waitUntil_ = plat::TickCount() + action.ms;
      break;
    case UserAction::Kind::Eval:
      target_.RunCode(action.text);
      break;
    case UserAction::Kind::Drop: {
      plat::Hwnd control = target_.ControlWindow();
      uint32_t effect = 0;
      // With no control window, the not-registered result is used, so the same error line is
      // written as when the control refuses the drop.
      auto hr = control ? plat::shell::DropFiles(control, plat::shell::DropData(action.paths), &effect)
                        : plat::shell::DRAGDROP_E_NOTREGISTERED;
      if (plat::com::FAILED(hr)) errors_ << source_ << ": --drop: the control takes no files" << std::endl;
      break;
    }
    case UserAction::Kind::Select: {
      plat::Hwnd list = ListWindow(target_.ControlWindow());
      bool found = false;
      // Every row whose first column equals the text is selected, not only the first one. A null
      // list skips the loop, so the error below is reported.
      for (int row = 0; list && row < plat::ListRowCount(list); ++row) {
        if (plat::ListGetText(list, row, 0) != action.text) continue;
        plat::ListSetSelected(list, row, true);
        found = true;
      }
      if (!found) errors_ << source_ << ": --select: no row named " << action.text << std::endl;
      break;
    }
    case UserAction::Kind::PressDelete: {
      plat::Hwnd list = ListWindow(target_.ControlWindow());
      if (!list) {
        errors_ << source_ << ": --press-delete: the control shows no list" << std::endl;
        break;
      }
      plat::SetFocus(list);
      plat::PressKey(list, plat::kVkDelete);
      break;
    }
  }
}

// Each entry of stopAfterMs is used up by one stop, in order. The delay is measured from the first
// tick on which a given modal window was seen active. Any tick with no modal window, or with the
// dialog already stopped, restarts the measurement.
bool UserActions::StopTick() {
  if (nextStop_ >= options_.stopAfterMs.size()) return false;
  plat::Hwnd active = plat::GetActiveWindow();
  // Excluding stoppedDialog_ keeps a dialog that stays active briefly after its Escape from using
  // up the next stop.
  if (!active || !plat::IsModalRunning(active) || active == stoppedDialog_) {
    modalSeen_ = 0;
    return true;
  }
  if (active != modalSeen_) {
    modalSeen_ = active;
    modalSince_ = plat::TickCount();
  }
  // The subtraction is unsigned, so it survives wrap. For example, with stopAfterMs[0] = 3000 and
  // modalSince_ = 1000, Escape is pressed on the first tick at 4000 or later.
  if (plat::TickCount() - modalSince_ < options_.stopAfterMs[nextStop_]) return true;
  plat::PressKey(active, plat::kVkEscape);
  stoppedDialog_ = active;
  modalSeen_ = 0;
  ++nextStop_;
  return nextStop_ < options_.stopAfterMs.size();
}

// Walks the window tree depth first with an explicit stack and returns the first window of class
// "ListView". A null control or child is skipped, so a null control gives 0.
plat::Hwnd UserActions::ListWindow(plat::Hwnd control) {
  std::vector<plat::Hwnd> pending{control};
  while (!pending.empty()) {
    plat::Hwnd hwnd = pending.back();
    pending.pop_back();
    if (!hwnd) continue;
    if (plat::GetClassName(hwnd) == "ListView") return hwnd;
    for (plat::Hwnd child : plat::GetChildren(hwnd)) pending.push_back(child);
  }
  return 0;
}

// Checks only folder answers, open-files answers and drop paths; message-box answers and cancels
// need no file. Passing the error_code makes a failing check count as missing instead of throwing.
std::vector<std::string> UserActions::MissingFiles(const HostOptions& options) {
  namespace fs = std::filesystem;
  std::vector<std::string> missing;
  std::error_code ec;
  for (const UserAnswer& a : options.answers) {
    if (a.kind == UserAnswer::Kind::Folder && !fs::is_directory(a.path, ec)) {
      missing.push_back("--folder " + a.path + ": no such folder");
    } else if (a.kind == UserAnswer::Kind::OpenFiles) {
      // When the folder is missing, its names are not checked, so the folder gives one line rather
      // than one line per file.
      if (!fs::is_directory(a.path, ec)) {
        missing.push_back("--open-files " + a.path + ": no such folder");
        continue;
      }
      for (const std::string& name : a.names)
        if (!fs::exists(fs::path(a.path) / name, ec))
          missing.push_back("--file " + name + ": no such file in " + a.path);
    }
  }
  for (const UserAction& a : options.actions) {
    if (a.kind != UserAction::Kind::Drop) continue;
    for (const std::string& path : a.paths)
      if (!fs::exists(path, ec)) missing.push_back("--drop " + path + ": no such file or folder");
  }
  return missing;
}

}  // namespace palum::host
