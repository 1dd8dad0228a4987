// Shell services: message boxes, the folder browser, the open-file dialog, file icons, dropped-file
// lists and show-desktop. They go to a shell backend; the default one, the scripted user, answers
// from a queue of answers that tests or the host push, and records everything it was shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/shell/terminal_line.h"
#include "platform/window/window.h"

namespace plat::shell {

// Message box flags: buttons (low nibble), icon (second nibble), default button (third nibble).
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbAbortRetryIgnore = 0x2;
constexpr uint32_t kMbYesNoCancel = 0x3;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbRetryCancel = 0x5;
constexpr uint32_t kMbButtonsMask = 0xF;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbIconMask = 0xF0;
constexpr uint32_t kMbDefButton2 = 0x100;
constexpr uint32_t kMbDefButton3 = 0x200;
constexpr uint32_t kMbDefButtonMask = 0xF00;

// The answers (kIdOk, kIdCancel, ...) a box with these flags can give, in button order.
std::vector<int> MessageBoxButtons(uint32_t flags);
// The answer of the box's default button (the first one when the flags name none it has).
int MessageBoxDefault(uint32_t flags);

struct MessageBoxRequest {
  Hwnd owner = 0;
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  uint32_t flags = 0;
};

// A question answered by one of the caller's own words, each a button in the given order.
struct ChoiceRequest {
  Hwnd owner = 0;
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  std::vector<std::string> choices;
  size_t defaultChoice = 0;  // the button Enter presses
};
// What Choose answers when the box was closed without a choice.
constexpr int kNoChoice = -1;

struct FileFilter {
  std::string name;     // "전체파일"
  std::string pattern;  // "*.*", or several joined by ';'
};

struct OpenFileRequest {
  Hwnd owner = 0;
  std::vector<FileFilter> filters;
  int filterIndex = 1;  // 1-based, the preselected filter
  bool multiSelect = false;
  // Room for the answer, as the platform's result buffer: the parts each with a terminator plus a
  // final one, in bytes of UTF-8. An answer that does not fit fails the dialog, as a cancel does.
  size_t bufferChars = 260;
  std::string initialFolder;
  std::string title;
};

// What an open-file dialog in which `names` were chosen in `folder` hands back, as the platform
// does: one name (or a single-choice dialog) gives its full path, several the folder then the
// names. Empty when that does not fit the request's buffer: a choice is failed, never cut.
std::vector<std::string> OpenFilesAnswer(const OpenFileRequest& request, const std::string& folder,
                                         const std::vector<std::string>& names);

// A drop data object carrying a list of paths (UTF-8). One without files answers
// OffersFiles() false, as data dragged from elsewhere (text, links) does.
class DropData {
 public:
  DropData() = default;
  explicit DropData(std::vector<std::string> paths) : paths_(std::move(paths)), offersFiles_(true) {}
  bool OffersFiles() const { return offersFiles_; }
  size_t FileCount() const { return paths_.size(); }
  std::optional<std::string> FilePath(size_t index) const {
    if (index >= paths_.size()) return std::nullopt;
    return paths_[index];
  }

 private:
  std::vector<std::string> paths_;
  bool offersFiles_ = false;
};

// What a UI toolkit (or the scripted user) does for the shell services. Calls come from any thread.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  virtual int MessageBox(const MessageBoxRequest& request) = 0;
  // The index of the chosen answer, or kNoChoice.
  virtual int Choose(const ChoiceRequest& /*request*/) { return kNoChoice; }
  virtual std::optional<std::string> BrowseForFolder(Hwnd owner, const std::string& title) = 0;
  // Empty when cancelled or failed; one part = the chosen file's path; several = the folder, then
  // the names chosen in it.
  virtual std::vector<std::string> OpenFiles(const OpenFileRequest& request) = 0;
  virtual void ShowDesktop() = 0;
  // Handle of the small system icon list; 0 when there is none.
  virtual uintptr_t SmallIconList() = 0;
  // A dialog made from the template dialogId has just been shown, on the calling thread.
  virtual void DialogShown(Hwnd /*dialog*/, int /*dialogId*/) {}
  // A dialog without a window of its own to draw in (headless) shows itself as this one line of
  // text (UTF-8). A toolkit that draws the dialog ignores it.
  virtual void DialogLine(const std::string& /*line*/, LineKind /*kind*/) {}
};

// The headless backend: answers in the order the answers were pushed. An answer of another kind
// than the dialog shown stays queued and the dialog gets its default (the box's default button, a
// cancelled browser or open-file dialog), as does a dialog shown with no answer queued.
class ScriptedUser : public ShellBackend {
 public:
  struct ShownMessageBox {
    MessageBoxRequest request;
    int answer = 0;
    uint32_t Icon() const { return request.flags & kMbIconMask; }
  };
  struct ShownFolderBrowser {
    Hwnd owner = 0;
    std::string title;
  };
  struct ShownLine {
    std::string line;
    LineKind kind;
  };

  // A button of the next message box; one the box lacks is not pressable, so it gets its default.
  void PushMessageBoxAnswer(int answer);
  // The index of the next choice box's answer; one the box lacks closes it without a choice.
  void PushChoice(int index);
  void PushFolder(const std::string& path);
  void PushFolderCancel();
  // The next open-file dialog chooses these names in the folder (one name gives its full path).
  void PushOpenFiles(const std::string& folder, const std::vector<std::string>& names);
  void PushOpenFileCancel();
  // The next dialog shown from template dialogId gets, afterMs after it appeared, a key press
  // (PushDialogKey: key-down and key-up posted to it, as Escape stops a transfer) or a click on its
  // button buttonId (PushDialogClick). Each dialog takes the first one queued for its template.
  void PushDialogKey(int dialogId, uint32_t afterMs, uint32_t virtualKey);
  void PushDialogClick(int dialogId, uint32_t afterMs, int buttonId);
  size_t PendingAnswers() const;  // dialog presses not counted
  size_t PendingPresses() const;
  // Where dialog lines go: a file descriptor (standard error unless changed), -1 for nowhere.
  // On a terminal a line is rewritten in place; elsewhere one line is printed per ended step.
  void SetLineOutput(int fd);
  // Forgets queued answers and everything recorded.
  void Reset();

  std::vector<ShownMessageBox> MessageBoxes() const;
  std::vector<ChoiceRequest> ChoiceBoxes() const;
  std::vector<ShownFolderBrowser> FolderBrowsers() const;
  std::vector<OpenFileRequest> OpenFileDialogs() const;
  int ShowDesktopCalls() const;
  std::vector<ShownLine> DialogLines() const;

  int MessageBox(const MessageBoxRequest& request) override;
  int Choose(const ChoiceRequest& request) override;
  std::optional<std::string> BrowseForFolder(Hwnd owner, const std::string& title) override;
  std::vector<std::string> OpenFiles(const OpenFileRequest& request) override;
  void ShowDesktop() override;
  uintptr_t SmallIconList() override;
  void DialogShown(Hwnd dialog, int dialogId) override;
  void DialogLine(const std::string& line, LineKind kind) override;

 private:
  struct BoxAnswer {
    int answer;
  };
  struct ChoiceAnswer {
    int index;
  };
  struct FolderAnswer {
    std::optional<std::string> path;
  };
  struct OpenAnswer {
    std::string folder;
    std::vector<std::string> names;  // empty = cancel
  };
  using Answer = std::variant<BoxAnswer, ChoiceAnswer, FolderAnswer, OpenAnswer>;
  struct Press {
    int dialogId;
    uint32_t afterMs;
    uint32_t key;  // 0 = a click on button
    int button;
  };

  template <typename T>
  std::optional<T> TakeLocked();

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<ShownMessageBox> boxes_;
  std::vector<ChoiceRequest> choices_;
  std::vector<ShownFolderBrowser> folders_;
  std::vector<OpenFileRequest> openDialogs_;
  int showDesktopCalls_ = 0;
  std::deque<Press> presses_;
  std::vector<ShownLine> lines_;
  TerminalLine terminal_{2};
};

// The process's scripted user, the backend in use unless a toolkit installed another.
ScriptedUser& Headless();
// Installs a backend (not owned; null restores the scripted user). Returns the previous one.
ShellBackend* SetShellBackend(ShellBackend* backend);

// The shell services, through the backend in use.
int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t flags);
int Choose(const ChoiceRequest& request);
std::optional<std::string> BrowseForFolder(Hwnd owner, const std::string& title);
std::vector<std::string> OpenFiles(const OpenFileRequest& request);
void ShowDesktop();
uintptr_t SmallIconList();
void DialogShown(Hwnd dialog, int dialogId);
void DialogLine(const std::string& line, LineKind kind);

// Index of a file's small icon in the system icon list: 1 for a folder, 0 for a file without an
// extension, and for each extension (compared without case) a number from 2 up that stays the
// same for the life of the process.
int FileIconIndex(const std::string& path);
constexpr int kIconFile = 0;
constexpr int kIconFolder = 1;

}  // namespace plat::shell
