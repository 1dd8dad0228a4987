// Windows and messages: window handles with a liveness test, one message queue per thread, post,
// send (direct on the owning thread, with a time-out across threads), timers, modal dialog loops,
// and window data (class, id, text, rect, style, children) that tests and the UI backend can read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// 0 = no window. Handles are never reused, so a destroyed one never becomes live again.
using Hwnd = uint64_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

struct Msg {
  Hwnd hwnd = 0;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  uint32_t time = 0;  // TickCount() when the message was queued
  // What a posted message keeps alive until it has been dispatched or dropped (see PostMessage).
  std::shared_ptr<void> payload = nullptr;
};

// The largest width or height a window can have; sizes from a page are clamped to it.
constexpr int32_t kMaxWindowExtent = 32767;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // Computed wide and clamped to 32 bits: the corners may come from anywhere.
  int32_t Width() const { return Span(left, right); }
  int32_t Height() const { return Span(top, bottom); }
  bool operator==(const Rect&) const = default;

 private:
  static int32_t Span(int32_t from, int32_t to) {
    int64_t span = int64_t{to} - from;
    return span > INT32_MAX ? INT32_MAX : span < INT32_MIN ? INT32_MIN : static_cast<int32_t>(span);
  }
};

// Message numbers, with the meaning the message carries.
constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kWmCreate = 0x0001;         // sent once from CreateWindow, lParam = 0
constexpr uint32_t kWmDestroy = 0x0002;        // sent while the window is being destroyed
constexpr uint32_t kWmMove = 0x0003;
constexpr uint32_t kWmSize = 0x0005;           // lParam = width | height << 16
constexpr uint32_t kWmSetFocus = 0x0007;
constexpr uint32_t kWmKillFocus = 0x0008;
constexpr uint32_t kWmEnable = 0x000A;
constexpr uint32_t kWmSetText = 0x000C;
constexpr uint32_t kWmGetText = 0x000D;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmShowWindow = 0x0018;
constexpr uint32_t kWmSetCursor = 0x0020;
constexpr uint32_t kWmNotify = 0x004E;         // lParam points at a NotifyHeader (or larger record)
constexpr uint32_t kWmContextMenu = 0x007B;
constexpr uint32_t kWmKeyDown = 0x0100;        // wParam = virtual key
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uint32_t kWmChar = 0x0102;           // wParam = character (made by TranslateMessage)
constexpr uint32_t kWmSysKeyDown = 0x0104;
constexpr uint32_t kWmSysKeyUp = 0x0105;
constexpr uint32_t kWmSysChar = 0x0106;
constexpr uint32_t kWmInitDialog = 0x0110;     // sent to a dialog before it is shown
constexpr uint32_t kWmCommand = 0x0111;        // wParam = id | code << 16, lParam = control hwnd
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uint32_t kWmTimer = 0x0113;          // wParam = timer id
constexpr uint32_t kWmHScroll = 0x0114;
constexpr uint32_t kWmVScroll = 0x0115;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmLButtonDblClk = 0x0203;
constexpr uint32_t kWmRButtonDown = 0x0204;
constexpr uint32_t kWmRButtonUp = 0x0205;
constexpr uint32_t kWmDropFiles = 0x0233;
constexpr uint32_t kWmUser = 0x0400;
constexpr uint32_t kWmApp = 0x8000;

// System commands (wParam of kWmSysCommand).
constexpr WParam kScMinimize = 0xF020;
constexpr WParam kScClose = 0xF060;

// Command codes and ids.
constexpr uint32_t kBnClicked = 0;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Virtual keys that the system reacts to.
constexpr uint32_t kVkBack = 0x08;
constexpr uint32_t kVkTab = 0x09;
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkShift = 0x10;
constexpr uint32_t kVkControl = 0x11;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkSpace = 0x20;
constexpr uint32_t kVkEnd = 0x23;
constexpr uint32_t kVkHome = 0x24;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkRight = 0x27;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkDelete = 0x2E;
constexpr uint32_t kVkF5 = 0x74;

// Window styles (bits of Window::style).
constexpr uint32_t kWsChild = 0x40000000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsDisabled = 0x08000000;
constexpr uint32_t kWsPopup = 0x80000000;
constexpr uint32_t kWsMinimize = 0x20000000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsBorder = 0x00800000;
constexpr uint32_t kWsTabStop = 0x00010000;

// Peek options.
constexpr uint32_t kPmNoRemove = 0;
constexpr uint32_t kPmRemove = 1;

// Header of the record a kWmNotify message points at.
struct NotifyHeader {
  Hwnd hwndFrom = 0;
  uintptr_t idFrom = 0;
  uint32_t code = 0;
};

// A window's behaviour. Handle runs on the window's owning thread; it must not throw (an exception
// that escapes is caught at the dispatch and the message answers 0).
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual LResult Handle(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) = 0;
};

// A handler made of a function, for small windows and tests.
class FunctionHandler : public WindowHandler {
 public:
  using Function = std::function<LResult(Hwnd, uint32_t, WParam, LParam)>;
  explicit FunctionHandler(Function function) : function_(std::move(function)) {}
  LResult Handle(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) override {
    return function_ ? function_(hwnd, message, wParam, lParam) : 0;
  }

 private:
  Function function_;
};

// What a window is made of. The handler is not owned: it must outlive the window (or the window
// is destroyed first).
struct WindowSpec {
  WindowSpec() = default;
  WindowSpec(std::string className, std::string text = "", int id = 0, uint32_t style = 0,
             Rect rect = {})
      : className(std::move(className)), text(std::move(text)), id(id), style(style), rect(rect) {}
  std::string className;  // "Dialog", "Button", "Static", "Edit", "ListView", "ProgressBar", ...
  std::string text;       // UTF-8
  int id = 0;             // control id within its parent
  uint32_t style = 0;
  Rect rect;
};

// Creates a window owned by the calling thread (its messages go to that thread's queue). The
// handler, when given, receives kWmCreate before CreateWindow returns. Returns 0 when the parent is
// given but not alive.
Hwnd CreateWindow(WindowHandler* handler, Hwnd parent, const WindowSpec& shape);
Hwnd CreateWindow(WindowHandler* handler, Hwnd parent = 0, const std::string& className = "",
                  const std::string& text = "", int id = 0, uint32_t style = 0, Rect rect = {});
// Destroys the window and its children: kWmDestroy goes to the window first (its children still
// alive, so it can read them), then to each child; then its timers and queued messages go. Only
// the owning thread may destroy a window. False if the handle is not alive or not the caller's.
bool DestroyWindow(Hwnd hwnd);
bool IsWindow(Hwnd hwnd);
// True when the calling thread owns the window.
bool IsWindowOnCurrentThread(Hwnd hwnd);

// Queues a message on the owning thread's queue; false if the window is not alive. hwnd 0 posts
// to the calling thread's queue (a thread message).
bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// The same with a payload the message owns: it stays alive until the message has been dispatched,
// or is released when the message is dropped (its window destroyed first, or its thread ended),
// so a buffer handed across in wParam or lParam can neither dangle nor leak.
bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam,
                 std::shared_ptr<void> payload);
bool PostThreadMessage(uint64_t threadId, uint32_t message, WParam wParam, LParam lParam);
uint64_t CurrentThreadId();
// What waits in the calling thread's queue.
constexpr uint32_t kQsPostMessage = 0x0008;
constexpr uint32_t kQsTimer = 0x0010;
constexpr uint32_t kQsSendMessage = 0x0040;
uint32_t GetQueueStatus();
// Waits until the thread sits in a wait for messages (GetMessage, WaitMessage, a modal loop): the
// moment a post, a send or a timer from elsewhere is sure to find it waiting. False when it did not
// within timeoutMs, or the thread has ended.
bool WaitForInputIdle(uint64_t threadId, uint32_t timeoutMs);

// Same thread: calls the handler directly. Across threads: waits without limit until the owner has
// handled it (the caller keeps pumping sent messages meanwhile). 0 if the window is not alive.
LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);

// Send with time-out across threads. The payload is owned by the message, so it stays valid for
// the receiver even after the sender has given up; the receiver sees payload.get() as lParam.
// A message that timed out stays queued and is handled when the receiver next pumps. Returns
// false (and *result 0) on time-out, when the window is not alive, or when it is destroyed or its
// thread ends before answering. While it waits, the caller still handles messages sent to its own
// windows, so two threads sending to each other do not deadlock.
bool SendMessageTimeout(Hwnd hwnd, uint32_t message, WParam wParam, std::shared_ptr<void> payload,
                        uint32_t timeoutMs, LResult* result);

// Pumping. Messages sent from other threads are handled first, inside Peek/Get, and do not come
// out as a Msg. filter 0 = every window of the thread plus thread messages, else that window and
// its descendants; min = max = 0 = every message. Order: posted messages in post order, then
// kWmQuit, then due timers as kWmTimer.
bool PeekMessage(Msg* msg, Hwnd filter, uint32_t min, uint32_t max, bool remove);
// Waits for a message; false on kWmQuit (msg->wParam then holds the exit code).
bool GetMessage(Msg* msg, Hwnd filter, uint32_t min, uint32_t max);
// Turns a key-down into a character message (kWmChar, queued next) for keys that type one.
// True if a character message was made.
bool TranslateMessage(const Msg* msg);
LResult DispatchMessage(const Msg* msg);
void PostQuitMessage(int exitCode);
// Waits until something new reaches the calling thread's queue, a timer is due, or timeoutMs has
// passed (0xFFFFFFFF = no limit).
void WaitMessage(uint32_t timeoutMs = 0xFFFFFFFF);
// GetMessage / TranslateAccelerator / TranslateMessage / DispatchMessage until kWmQuit; returns
// the exit code.
int RunMessageLoop();

// Accelerator hooks of the calling thread (an in-place control's key handling): each key-down
// (and system key-down) that a loop of this layer takes from the queue is shown to the hooks, last
// added first, before it is translated and dispatched. A hook returning true swallows the key.
using KeyHook = std::function<bool(const Msg&)>;
int AddKeyHook(KeyHook hook);  // returns an id for RemoveKeyHook
void RemoveKeyHook(int id);
// Runs the calling thread's hooks on a key-down; true when one swallowed it.
bool TranslateAccelerator(const Msg* msg);
// A key press as a user makes it: posts kWmKeyDown then kWmKeyUp with the virtual key.
bool PressKey(Hwnd hwnd, uint32_t virtualKey);

// Default handling a window handler can fall back on (and that windows without a handler get).
// Window: kWmClose destroys the window; kWmSysCommand kScMinimize sets kWsMinimize, kScClose sends
// kWmClose.
// Dialog: kWmClose (the close box) becomes the cancel command, kWmCommand(kIdCancel) sent to it.
LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
LResult DefDialogProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);

// Timers: kWmTimer with wParam = id on the owning thread, every ms milliseconds while it pumps.
// Setting an existing id again restarts it; periods below 10 ms count as 10 ms. A timer that is
// late fires once, not once per missed period. Returns id, or 0 if the window is not alive.
uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t ms);
bool KillTimer(Hwnd hwnd, uintptr_t id);

// Milliseconds since an arbitrary start, 32-bit, wrapping.
uint32_t TickCount();

// A dialog: the dialog window, then its controls as children (handler-less data windows), then
// kWmInitDialog sent to it with initParam (no kWmCreate). The dialog starts hidden (a modeless one
// is shown with ShowWindow, a modal one by RunModal). An empty class name becomes "Dialog".
Hwnd CreateDialog(WindowHandler* handler, Hwnd owner, const WindowSpec& dialog,
                  const std::vector<WindowSpec>& controls, LParam initParam = 0);
// Modal dialog loop: shows the dialog, disables its owner, pumps the calling thread's messages
// until EndDialog, then re-enables the owner, hides the dialog and returns the result. In the
// loop key-downs go to the key hooks first, as in RunMessageLoop; those not swallowed, Escape and
// Enter pressed in the dialog, become the commands kIdCancel and kIdOk. A kWmQuit
// seen while modal is put back on the queue and the loop returns -1; so does the dialog being
// destroyed without EndDialog. Returns -1 at once if the dialog is not alive or not the caller's.
intptr_t RunModal(Hwnd dialog);
// Ends the modal loop of the dialog (the dialog stays alive; the caller destroys it). Any thread.
bool EndDialog(Hwnd dialog, intptr_t result);
bool IsModalRunning(Hwnd dialog);

// Window data.
std::string GetWindowText(Hwnd hwnd);
bool SetWindowText(Hwnd hwnd, const std::string& text);
std::string GetClassName(Hwnd hwnd);
int GetDlgCtrlID(Hwnd hwnd);
Hwnd GetDlgItem(Hwnd parent, int id);
Hwnd GetParent(Hwnd hwnd);
std::vector<Hwnd> GetChildren(Hwnd hwnd);  // in creation order
uint32_t GetStyle(Hwnd hwnd);
bool SetStyle(Hwnd hwnd, uint32_t style);
Rect GetWindowRect(Hwnd hwnd);
Rect GetClientRect(Hwnd hwnd);  // {0, 0, width, height}: headless windows have no frame
bool MoveWindow(Hwnd hwnd, const Rect& rect);  // then sends kWmSize (width | height << 16)
bool ShowWindow(Hwnd hwnd, bool show);
bool IsWindowVisible(Hwnd hwnd);
bool EnableWindow(Hwnd hwnd, bool enable);
bool IsWindowEnabled(Hwnd hwnd);
// Tells the backend to redraw now; headless: nothing to draw.
bool UpdateWindow(Hwnd hwnd);
// The calling thread's active window (the one a modal dialog takes as owner); RunModal makes the
// dialog active while it runs and gives activity back afterwards. 0 when none or destroyed.
Hwnd SetActiveWindow(Hwnd hwnd);  // returns the previous one
Hwnd GetActiveWindow();
// The calling thread's focus: the window its key presses are meant for. SetFocus takes a live
// window of the calling thread, or 0 for none; it sends kWmKillFocus (wParam = the new focus) to
// the window that loses it, then kWmSetFocus (wParam = the old focus) to the one that gains it,
// and returns the old focus. A dead window or another thread's is refused: 0, nothing changes.
// RunModal gives the focus to the dialog while it runs and back afterwards.
Hwnd SetFocus(Hwnd hwnd);
Hwnd GetFocus();  // 0 when none, or when the focus window has gone
// True when hwnd is ancestor itself or one of its descendants (both alive).
bool IsSelfOrDescendant(Hwnd hwnd, Hwnd ancestor);
// Free per-window values (like a window's extra bytes) for the code that owns the window.
bool SetWindowData(Hwnd hwnd, const std::string& key, intptr_t value);
// The window data of a text window that is a heading: its level, 1 (largest) to 6. A toolkit draws
// it larger and bold.
inline constexpr const char* kHeadingLevelData = "heading";
intptr_t GetWindowData(Hwnd hwnd, const std::string& key);
// Every live window in creation order (for tests and the backend to find dialogs); top-level
// ones only (no parent) for the second.
std::vector<Hwnd> GetAllWindows();
std::vector<Hwnd> GetTopLevelWindows();
// A click on a button: sends kWmCommand(id | kBnClicked << 16, button) to its parent.
bool ClickButton(Hwnd button);
// The first live window of the class (and text, when given), 0 if none.
Hwnd FindWindow(const std::string& className, const std::string& text = "");
// List control (report view) as data: columns, then rows of column texts with an image index and
// a selection state. Row operations answer -1 / false / empty when the window is not alive.
struct ListColumn {
  std::string header;
  int width = 0;
};
struct ListRow {
  std::vector<std::string> texts;  // one per column; missing ones read as ""
  int image = -1;
  bool selected = false;
};
int ListInsertColumn(Hwnd list, int index, const ListColumn& column);  // index clamped; -1 on failure
std::vector<ListColumn> ListColumns(Hwnd list);
int ListInsertRow(Hwnd list, int index, const std::string& text, int image);  // returns the row index
bool ListSetText(Hwnd list, int row, int column, const std::string& text);
std::string ListGetText(Hwnd list, int row, int column);
int ListRowCount(Hwnd list);
bool ListDeleteRow(Hwnd list, int row);
bool ListDeleteAll(Hwnd list);
bool ListSetSelected(Hwnd list, int row, bool selected);
int ListNextSelected(Hwnd list, int after = -1);  // first selected row after 'after', -1 if none
ListRow ListGetRow(Hwnd list, int row);
bool ListSetImageList(Hwnd list, uintptr_t imageList);
uintptr_t ListGetImageList(Hwnd list);
bool ListSetExtendedStyle(Hwnd list, uint32_t style);
uint32_t ListGetExtendedStyle(Hwnd list);

// Progress bar as data: range and position (position is not clamped; callers decide).
bool ProgressSetRange(Hwnd bar, int32_t low, int32_t high);
bool ProgressSetPos(Hwnd bar, int32_t pos);
int32_t ProgressGetPos(Hwnd bar);
std::pair<int32_t, int32_t> ProgressGetRange(Hwnd bar);

// Embedded browser strip (a window of class kBrowserClass, such as a dialog's banner) as data:
// the address it was last told to show. A toolkit backend shows the page when it hears of the
// change; headless, the address is only recorded.
inline constexpr const char* kBrowserClass = "WebBrowser";
// False (nothing recorded) when the window is not alive or is not a browser strip.
bool BrowserNavigate(Hwnd browser, const std::string& url);  // url in UTF-8
std::string BrowserLocation(Hwnd browser);  // "" when it never navigated or is gone

// A UI toolkit drives the loop through a backend. With none installed the layer is headless:
// windows are data, waits are on the queues. Calls come from any thread.
class UiBackend {
 public:
  virtual ~UiBackend() = default;
  virtual void WindowCreated(Hwnd) {}
  virtual void WindowDestroyed(Hwnd) {}
  virtual void WindowChanged(Hwnd) {}  // text, style, geometry, visibility or rows changed
  // A pumping thread has nothing to do: the backend handles its own events (posting or sending
  // what they mean) and returns by timeoutMs, or earlier once Wake(threadId) was called. A Wake
  // that comes before the Idle it is meant for must make that Idle return at once.
  virtual void Idle(uint64_t threadId, uint32_t timeoutMs) = 0;
  // Something was queued for the thread (called after the queue is updated).
  virtual void Wake(uint64_t threadId) = 0;
  virtual const char* Name() const = 0;
};
// Installs the backend (not owned; null = headless). Returns the previous one.
UiBackend* SetUiBackend(UiBackend* backend);
UiBackend* GetUiBackend();
const char* UiBackendName();  // "headless" when none is installed

}  // namespace plat
