// The modal dialog of one upload job. It owns the job's engine and starts its worker once it is on
// screen, redraws the job's figures whenever the worker reports progress, shows the site's
// advertisement page in its banner strip, stops the job on the stop button (also Escape and the
// close box) and closes when the job has ended. Without a toolkit it draws itself as one line of
// text through the shell (file, bytes, rate, elapsed / remaining, percentage, status).
// Leans on platform/window (modal loop, timer, labels, browser strip), platform/shell and the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_entry.h"
#include "engine/transfer_engine.h"
#include "platform/shell/terminal_line.h"
#include "platform/window/window.h"

namespace palum {

class ProgressDialog : public plat::WindowHandler {
 public:
  static constexpr uintptr_t kStartTimerId = 7777;
  static constexpr uint32_t kStartDelayMs = 100;  // the worker starts once the dialog shows
  static constexpr int32_t kWidth = 474;
  static constexpr int32_t kHeight = 282;
  static constexpr int32_t kDropBelowCentre = 50;

  ProgressDialog();
  explicit ProgressDialog(TransferEngine::Stages stages);
  // Stops the engine (waiting for its worker) before the window goes.
  ~ProgressDialog() override;
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  // The job's entries; copied into the engine when the worker starts.
  std::vector<FileEntry>& Files() { return files_; }
  TransferEngine& Engine() { return engine_; }
  plat::Hwnd Window() const { return dialog_; }

  // Creates the dialog owned by owner (0 for none), hidden and initialised; false when it cannot
  // be made or already exists.
  bool Create(plat::Hwnd owner);
  // Creates the dialog and runs it modally; returns its result: 0 the job ended, 1 Enter, 2
  // stopped by the user, -1 when it could not be shown.
  intptr_t DoModal(plat::Hwnd owner);

  plat::LResult Handle(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                       plat::LParam lParam) override;

  void OnInitDialog();
  void OnStartTimer(uintptr_t id);
  // Redraws the figures from the progress block of the job's protocol.
  void ShowProgress();

 private:
  std::string Label(int id) const;  // UTF-8
  void SetLabel(int id, const std::string& utf8);
  void Place();
  void DrawLine(plat::shell::LineKind kind);
  void End(intptr_t result);

  plat::Hwnd dialog_ = 0;
  std::vector<FileEntry> files_;
  TransferEngine engine_;
  plat::Hwnd bar_ = 0;
  plat::Hwnd browser_ = 0;
  // The file whose end the dialog line told last (its start tick and name).
  uint32_t endedStart_ = 0;
  std::string endedName_;
};

}  // namespace palum
