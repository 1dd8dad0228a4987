// The scripted user: what a person would do to a page, played from the command line. Its answers
// go to the shell's dialogs and message boxes; its actions (drops, row selections, key presses,
// code run as a click would run it, waits) are played one per tick while no script runs; and each
// progress dialog that opens is stopped with Escape after its delay. A container drives the ticks
// from timers of its own, so any program that hosts controls can play the same user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "platform/window/window.h"

namespace palum::host {

// What the scripted user acts on.
class UserTarget {
 public:
  virtual ~UserTarget() = default;
  // The window of the control that takes dropped files and holds the list; 0 when none.
  virtual plat::Hwnd ControlWindow() = 0;
  // Runs code in the page, as a button's click would.
  virtual void RunCode(const std::string& code) = 0;
  // True while the page cannot take an action: a script runs (one that pumps messages, such as
  // an upload's dialog), or the page is closing.
  virtual bool Occupied() = 0;
};

class UserActions {
 public:
  // errors: where a failed action is told; source: the name it is told under (the page).
  UserActions(const HostOptions& options, UserTarget& target, std::ostream& errors, std::string source);

  // Hands the answers to the shell's scripted user, in order.
  void PushAnswers() const;

  // Plays the next action unless the page is occupied or a wait runs; false once none is left.
  bool ActionTick();
  // True while an action is left or running (a Run from --eval keeps it so until it returns).
  bool ActionsPending() const { return next_ < options_.actions.size() || waiting_; }
  // Presses Escape in a modal dialog that has stood long enough; false once no stop is left.
  bool StopTick();

  // The list inside the control window; 0 when it shows none.
  static plat::Hwnd ListWindow(plat::Hwnd control);

  // The files and folders the scripted user would hand over that are not there, one line each
  // ("--drop /x/nosuch.bin: no such file or folder"): a person cannot drop or choose them.
  static std::vector<std::string> MissingFiles(const HostOptions& options);

 private:
  void Play(const UserAction& action);

  const HostOptions& options_;
  UserTarget& target_;
  std::ostream& errors_;
  std::string source_;
  size_t next_ = 0;
  bool inAction_ = false;
  bool waiting_ = false;
  uint32_t waitUntil_ = 0;
  size_t nextStop_ = 0;
  plat::Hwnd modalSeen_ = 0;
  uint32_t modalSince_ = 0;
  plat::Hwnd stoppedDialog_ = 0;
};

}  // namespace palum::host
