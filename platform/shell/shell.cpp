// Shell services and their headless backend, the scripted user. Leans on the window layer for
// handles and answer ids, and on std::filesystem to tell folders from files for icons.
#include "platform/shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

namespace plat::shell {
namespace {

// Null means no toolkit backend is installed, so calls go to the scripted user.
std::atomic<ShellBackend*> gBackend{nullptr};

ShellBackend& Backend() {
  // The backend is loaded on every call, so a SetShellBackend takes effect from the next service
  // call on.
  ShellBackend* backend = gBackend.load();
  return backend ? *backend : Headless();
}

// The scripted user's hand on a dialog: a hidden child of the dialog whose one-shot timer makes
// the press, so the press comes through the dialog's own thread and loop, as a person's would,
// and goes with the dialog if that closes first.
constexpr const char* kPressClass = "ScriptedPress";
constexpr uintptr_t kPressTimer = 1;

LResult PressOnTimer(Hwnd hand, uint32_t message, WParam wParam, LParam) {
  // Any other message, or another timer, is ignored; killing the timer first makes the press
  // happen once.
  if (message != kWmTimer || wParam != kPressTimer) return 0;
  KillTimer(hand, kPressTimer);
  Hwnd dialog = GetParent(hand);
  // A nonzero "key" value means a key press; zero means a click on the control whose id is stored
  // under "button".
  if (auto key = static_cast<uint32_t>(GetWindowData(hand, "key")))
    PressKey(dialog, key);
  else
    ClickButton(GetDlgItem(dialog, static_cast<int>(GetWindowData(hand, "button"))));
  return 0;
}

FunctionHandler& PressHandler() {
  static FunctionHandler* handler = new FunctionHandler(PressOnTimer);  // windows may outlive statics
  return *handler;
}

}  // namespace

std::vector<int> MessageBoxButtons(uint32_t flags) {
  // Only the low nibble counts; the values 6 to 15 and kMbOk all give the single OK button.
  switch (flags & kMbButtonsMask) {
    case kMbOkCancel: return {kIdOk, kIdCancel};
    case kMbAbortRetryIgnore: return {kIdAbort, kIdRetry, kIdIgnore};
    case kMbYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case kMbYesNo: return {kIdYes, kIdNo};
    case kMbRetryCancel: return {kIdRetry, kIdCancel};
    default: return {kIdOk};
  }
}

int MessageBoxDefault(uint32_t flags) {
  auto buttons = MessageBoxButtons(flags);
  // The third nibble gives the button index, e.g. 0x203 (kMbYesNoCancel | kMbDefButton3) gives
  // index 2, kIdCancel; 0x204 (kMbYesNo with a third default) gives index 2 ≥ 2 buttons, so it
  // falls back to kIdYes.
  size_t index = (flags & kMbDefButtonMask) >> 8;
  return buttons[index < buttons.size() ? index : 0];
}

std::vector<std::string> OpenFilesAnswer(const OpenFileRequest& request, const std::string& folder,
                                         const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::vector<std::string> parts;
  // A single-choice dialog given several names keeps only the first; a '/' is added unless the
  // folder is empty or already ends in one.
  if (names.size() == 1 || !request.multiSelect) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    parts.push_back(path + names.front());
  } else {
    parts.push_back(folder);
    parts.insert(parts.end(), names.begin(), names.end());
  }
  // The platform fails a choice that overflows the result buffer rather than hand back a cut one.
  size_t needed = 1;
  // For example, folder "/a" with names "b.txt" and "c" needs 1 + 3 + 6 + 2 = 12; with bufferChars
  // 11 the answer is empty, as a cancel.
  for (const auto& part : parts) needed += part.size() + 1;
  if (needed > request.bufferChars) return {};
  return parts;
}

template <typename T>
std::optional<T> ScriptedUser::TakeLocked() {
  // The caller must hold mutex_; only the front answer is checked, so an answer of another kind
  // blocks later ones until a dialog of its kind takes it.
  if (answers_.empty() || !std::holds_alternative<T>(answers_.front())) return std::nullopt;
  T answer = std::get<T>(std::move(answers_.front()));
  answers_.pop_front();
  return answer;
}

void ScriptedUser::PushMessageBoxAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(BoxAnswer{answer});
}

void ScriptedUser::PushChoice(int index) {
  std::lock_guard lock(mutex_);
  answers_.push_back(ChoiceAnswer{index});
}

void ScriptedUser::PushFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(FolderAnswer{path});
}

void ScriptedUser::PushFolderCancel() {
  std::lock_guard lock(mutex_);
  answers_.push_back(FolderAnswer{std::nullopt});
}

void ScriptedUser::PushOpenFiles(const std::string& folder, const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  answers_.push_back(OpenAnswer{folder, names});
}

void ScriptedUser::PushOpenFileCancel() {
  std::lock_guard lock(mutex_);
  answers_.push_back(OpenAnswer{});
}

void ScriptedUser::PushDialogKey(int dialogId, uint32_t afterMs, uint32_t virtualKey) {
  std::lock_guard lock(mutex_);
  // The key press is stored with button 0; PressOnTimer tells the two apart by a nonzero key, so a
  // virtualKey of 0 turns into a click on button 0.
  presses_.push_back(Press{dialogId, afterMs, virtualKey, 0});
}

void ScriptedUser::PushDialogClick(int dialogId, uint32_t afterMs, int buttonId) {
  std::lock_guard lock(mutex_);
  presses_.push_back(Press{dialogId, afterMs, 0, buttonId});
}

size_t ScriptedUser::PendingPresses() const {
  std::lock_guard lock(mutex_);
  return presses_.size();
}

void ScriptedUser::SetLineOutput(int fd) {
  std::lock_guard lock(mutex_);
  terminal_.SetOutput(fd);
}

std::vector<ScriptedUser::ShownLine> ScriptedUser::DialogLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t ScriptedUser::PendingAnswers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

void ScriptedUser::Reset() {
  std::lock_guard lock(mutex_);
  // The line output set by SetLineOutput is kept; only the queues and the records are cleared.
  answers_.clear();
  boxes_.clear();
  choices_.clear();
  folders_.clear();
  openDialogs_.clear();
  showDesktopCalls_ = 0;
  presses_.clear();
  lines_.clear();
}

std::vector<ScriptedUser::ShownMessageBox> ScriptedUser::MessageBoxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<ChoiceRequest> ScriptedUser::ChoiceBoxes() const {
  std::lock_guard lock(mutex_);
  return choices_;
}

std::vector<ScriptedUser::ShownFolderBrowser> ScriptedUser::FolderBrowsers() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

std::vector<OpenFileRequest> ScriptedUser::OpenFileDialogs() const {
  std::lock_guard lock(mutex_);
  return openDialogs_;
}

int ScriptedUser::ShowDesktopCalls() const {
  std::lock_guard lock(mutex_);
  return showDesktopCalls_;
}

int ScriptedUser::MessageBox(const MessageBoxRequest& request) {
  std::lock_guard lock(mutex_);
  int answer = MessageBoxDefault(request.flags);
  // A scripted answer is taken off the queue even when the box lacks that button; in that case the
  // default button is recorded and returned.
  if (auto scripted = TakeLocked<BoxAnswer>()) {
    auto buttons = MessageBoxButtons(request.flags);
    if (std::find(buttons.begin(), buttons.end(), scripted->answer) != buttons.end())
      answer = scripted->answer;
  }
  boxes_.push_back(ShownMessageBox{request, answer});
  return answer;
}

int ScriptedUser::Choose(const ChoiceRequest& request) {
  std::lock_guard lock(mutex_);
  // The request is recorded before answering; a missing answer, a negative index or one past the
  // last choice all give kNoChoice.
  choices_.push_back(request);
  auto scripted = TakeLocked<ChoiceAnswer>();
  if (!scripted || scripted->index < 0 || static_cast<size_t>(scripted->index) >= request.choices.size())
    return kNoChoice;
  return scripted->index;
}

std::optional<std::string> ScriptedUser::BrowseForFolder(Hwnd owner, const std::string& title) {
  std::lock_guard lock(mutex_);
  folders_.push_back(ShownFolderBrowser{owner, title});
  auto scripted = TakeLocked<FolderAnswer>();
  // A queued cancel and a missing answer both give nullopt.
  return scripted ? scripted->path : std::nullopt;
}

std::vector<std::string> ScriptedUser::OpenFiles(const OpenFileRequest& request) {
  std::lock_guard lock(mutex_);
  openDialogs_.push_back(request);
  auto scripted = TakeLocked<OpenAnswer>();
  if (!scripted) return {};
  // An answer that was taken can still come back empty when it does not fit the request's buffer.
  return OpenFilesAnswer(request, scripted->folder, scripted->names);
}

void ScriptedUser::ShowDesktop() {
  std::lock_guard lock(mutex_);
  ++showDesktopCalls_;
}

uintptr_t ScriptedUser::SmallIconList() {
  return 0x1C0;  // any nonzero value: the headless icon list exists but draws nothing
}

void ScriptedUser::DialogShown(Hwnd dialog, int dialogId) {
  Press press;
  {
    std::lock_guard lock(mutex_);
    // Only the first press queued for this template is used; presses for other templates stay
    // queued.
    auto it = std::find_if(presses_.begin(), presses_.end(),
                           [&](const Press& p) { return p.dialogId == dialogId; });
    if (it == presses_.end()) return;
    press = *it;
    presses_.erase(it);
  }
  // The mutex is released before the window is made; as a child of the dialog, the hand goes when
  // the dialog closes. If creation fails, the press has already been dequeued and is dropped.
  Hwnd hand = CreateWindow(&PressHandler(), dialog, WindowSpec(kPressClass, "", 0, kWsChild));
  if (hand == 0) return;
  // These values are what PressOnTimer reads when the timer fires afterMs later.
  SetWindowData(hand, "key", press.key);
  SetWindowData(hand, "button", press.button);
  SetTimer(hand, kPressTimer, press.afterMs);
}

void ScriptedUser::DialogLine(const std::string& line, LineKind kind) {
  std::lock_guard lock(mutex_);
  // Recording and showing happen under the same lock, so the recorded order matches the order the
  // lines were shown in.
  lines_.push_back(ShownLine{line, kind});
  terminal_.Show(line, kind);
}

ScriptedUser& Headless() {
  static ScriptedUser* user = new ScriptedUser;  // lives as long as any thread may ask it
  return *user;
}

// Swapping atomically returns the previous backend, so a caller can put it back later.
ShellBackend* SetShellBackend(ShellBackend* backend) { return gBackend.exchange(backend); }

int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t flags) {
  return Backend().MessageBox(MessageBoxRequest{owner, text, caption, flags});
}

int Choose(const ChoiceRequest& request) { return Backend().Choose(request); }

std::optional<std::string> BrowseForFolder(Hwnd owner, const std::string& title) {
  return Backend().BrowseForFolder(owner, title);
}

std::vector<std::string> OpenFiles(const OpenFileRequest& request) {
  return Backend().OpenFiles(request);
}

void ShowDesktop() { Backend().ShowDesktop(); }

uintptr_t SmallIconList() { return Backend().SmallIconList(); }

void DialogShown(Hwnd dialog, int dialogId) { Backend().DialogShown(dialog, dialogId); }

void DialogLine(const std::string& line, LineKind kind) { Backend().DialogLine(line, kind); }

int FileIconIndex(const std::string& path) {
  std::error_code error;
  // The error_code form does not throw; a path that cannot be checked counts as not a folder.
  if (std::filesystem::is_directory(std::filesystem::u8path(path), error)) return kIconFolder;
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  // "/a.b/c" (the dot lies before the last slash), "x." (trailing dot) and "readme" (no dot) all
  // count as files without an extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == path.size())
    return kIconFile;
  std::string extension = path.substr(dot + 1);
  // ASCII lowercasing makes "TXT" and "txt" share one index.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  static std::mutex mutex;
  // Allocated once and never freed, like the other function-local singletons here.
  static std::map<std::string, int>* indexes = new std::map<std::string, int>;
  std::lock_guard lock(mutex);
  // The size is read before the insert, so the first extension gets 2 and the next one gets 3;
  // try_emplace keeps an index that already exists, so asking again returns the same number.
  auto [it, added] = indexes->try_emplace(extension, static_cast<int>(indexes->size()) + 2);
  return it->second;
}

}  // namespace plat::shell
