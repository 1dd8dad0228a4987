// Windows and messages on Linux: a process-wide table of windows (handles never reused) and one
// message queue per thread, with sent records owned by the message so a sender may give up early.
// Leans only on the C++ standard library (threads, mutexes, condition variables, steady clock).
#include "platform/window/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// Declared ahead because SentMessage points back at its sender's queue.
struct ThreadQueue;

// A message sent across threads. The receiver's queue holds it until handled, so its payload lives
// on after the sender has timed out. done/failed/result are guarded by the sender's queue mutex.
struct SentMessage {
  Hwnd hwnd = 0;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::shared_ptr<void> payload;
  // The sender's queue; Complete uses its mutex and condition variable to report back.
  std::shared_ptr<ThreadQueue> sender;
  // Set by Complete once the record has left the receiver's queue. failed tells a missing answer
  // apart from a handler's result.
  bool done = false;
  bool failed = false;
  LResult result = 0;
};

// A repeating timer keyed by window and id. due is the next firing time, and it moves on by period
// each time PeekMessage removes the timer.
struct Timer {
  Hwnd hwnd = 0;
  uintptr_t id = 0;
  uint32_t period = 0;
  Clock::time_point due;
};

// One per thread, guarded by its own mutex. posted holds PostMessage traffic in order, incoming
// holds records sent by other threads, and quit is a flag rather than a queued entry.
struct ThreadQueue {
  uint64_t threadId = 0;
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t sequence = 0;  // bumped on every change a waiting thread must notice
  std::deque<Msg> posted;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  // Set when the thread exits. From then on, posts and sends to this queue fail.
  bool closed = false;
};

// A window's state, kept in the registry and read and written under the registry mutex. The
// handler is called without that lock held.
struct Window {
  Hwnd hwnd = 0;
  WindowHandler* handler = nullptr;
  // Handle 0 for a top-level window. Otherwise the window is also listed in its parent's children.
  Hwnd parent = 0;
  std::vector<Hwnd> children;
  // The queue of the creating thread. Only that thread may destroy the window or dispatch its
  // messages.
  std::shared_ptr<ThreadQueue> queue;
  std::string className;
  std::string text;
  int id = 0;
  uint32_t style = 0;
  Rect rect;
  // Named integer values set by SetWindowData.
  std::map<std::string, intptr_t> data;
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
  uintptr_t imageList = 0;
  uint32_t extendedStyle = 0;
  // Progress-bar state. rangeHigh starts at 100, and nothing checks the low bound against the high
  // one.
  int32_t rangeLow = 0, rangeHigh = 100, position = 0;
  // Set when destruction starts, so a second DestroyWindow and any new children are refused.
  bool destroying = false;
  // modal is true while RunModal runs. modalEnded and modalResult carry an EndDialog request to
  // it.
  bool modal = false;
  bool modalEnded = false;
  intptr_t modalResult = 0;
};

// Lock order: a queue's mutex may be held while taking the registry's, never the reverse.
struct Registry {
  std::mutex mutex;
  std::map<Hwnd, std::shared_ptr<Window>> windows;  // handle order is creation order
  // Held weakly: the owning thread's QueueHolder keeps the queue alive, and a lookup after that
  // thread exits yields null.
  std::map<uint64_t, std::weak_ptr<ThreadQueue>> queues;
  // The counter only grows, so no handle is ever reused and a stale handle cannot reach a newer
  // window.
  Hwnd nextHandle = 1;
};

// Every access to windows, queues or nextHandle takes this registry's mutex.
Registry& Reg() {
  static Registry* registry = new Registry;  // never destroyed: threads may outlive static teardown
  return *registry;
}

std::atomic<UiBackend*> gBackend{nullptr};
std::atomic<uint64_t> gNextThreadId{1};
// Zero means the thread has not been given an id yet.
thread_local uint64_t tThreadId = 0;

void CloseQueue(const std::shared_ptr<ThreadQueue>& queue);

// Per-thread state whose destructor, run at thread exit, closes the thread's queue. Key hooks live
// here too, so they are visible only to the thread that added them.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  std::vector<std::pair<int, KeyHook>> hooks;
  int nextHookId = 1;
  ~QueueHolder() {
    if (queue) CloseQueue(queue);
  }
};
thread_local QueueHolder tHolder;
// Active window and focus are per thread. The getters re-check them with IsWindow, so a handle
// whose window is gone reads as 0.
thread_local Hwnd tActiveWindow = 0;
thread_local Hwnd tFocus = 0;

// Creates and registers the calling thread's queue on first use. The reference points into
// thread-local storage and stays valid for the thread's life.
const std::shared_ptr<ThreadQueue>& MyQueue() {
  if (!tHolder.queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->threadId = CurrentThreadId();
    std::lock_guard lock(Reg().mutex);
    Reg().queues[queue->threadId] = queue;
    tHolder.queue = queue;
  }
  return tHolder.queue;
}

// Handle 0 returns null without taking the lock. The returned pointer keeps the Window alive after
// it leaves the registry, so callers can still read its queue.
std::shared_ptr<Window> Find(Hwnd hwnd) {
  if (hwnd == 0) return nullptr;
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().windows.find(hwnd);
  return it == Reg().windows.end() ? nullptr : it->second;
}

// Caller holds the registry mutex.
bool IsSelfOrDescendantLocked(Hwnd hwnd, Hwnd ancestor) {
  // Walks parent links upward from hwnd; a link to a handle no longer registered ends the walk
  // with false. With control 7 under parent 5 and ancestor 5, the second step returns true.
  while (hwnd != 0) {
    if (hwnd == ancestor) return true;
    auto it = Reg().windows.find(hwnd);
    if (it == Reg().windows.end()) return false;
    hwnd = it->second->parent;
  }
  return false;
}

// The caller holds the queue mutex. WaitForChange compares the sequence against a value read
// before peeking, so a change in between is never lost.
void Notify(ThreadQueue& queue) {
  ++queue.sequence;
  queue.changed.notify_all();
}

void WakeBackend(uint64_t threadId) {
  if (UiBackend* backend = gBackend.load()) backend->Wake(threadId);
}

// Tells the backend that a window's state changed. Callers invoke it after releasing the registry
// lock.
void Changed(Hwnd hwnd) {
  if (UiBackend* backend = gBackend.load()) backend->WindowChanged(hwnd);
}

// Fails once the queue is closed. The time stamp is set here, and the backend is woken outside the
// lock.
bool PostToQueue(const std::shared_ptr<ThreadQueue>& queue, Msg msg) {
  {
    std::lock_guard lock(queue->mutex);
    if (queue->closed) return false;
    queue->posted.push_back(std::move(msg));
    queue->posted.back().time = TickCount();
    Notify(*queue);
  }
  WakeBackend(queue->threadId);
  return true;
}

// The handler pointer is read under the registry lock but called without it, so the handler may
// itself call functions that take that lock. With no handler, the default processing applies.
LResult CallHandler(const std::shared_ptr<Window>& window, uint32_t message, WParam wParam,
                    LParam lParam) {
  WindowHandler* handler;
  {
    std::lock_guard lock(Reg().mutex);
    handler = window->handler;
  }
  if (!handler) return DefWindowProc(window->hwnd, message, wParam, lParam);
  try {
    return handler->Handle(window->hwnd, message, wParam, lParam);
  } catch (...) {
    return 0;  // no exception leaves a window procedure
  }
}

// The result fields are guarded by the sender's mutex, because the sender waits on its own queue's
// condition variable.
void Complete(const std::shared_ptr<SentMessage>& sent, LResult result, bool failed) {
  std::lock_guard lock(sent->sender->mutex);
  sent->done = true;
  sent->failed = failed;
  sent->result = result;
  Notify(*sent->sender);
}

// Handles every message other threads have sent to the calling thread's windows.
void ProcessIncoming() {
  const auto& me = MyQueue();
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      // The handler runs only after this lock is released, so it may post or send to its own
      // thread.
      std::lock_guard lock(me->mutex);
      if (me->incoming.empty()) return;
      sent = std::move(me->incoming.front());
      me->incoming.pop_front();
    }
    auto window = Find(sent->hwnd);
    // A window destroyed meanwhile, or found on another queue, is answered as a failure so that
    // the sender stops waiting.
    if (window && window->queue == me) {
      LResult result = CallHandler(window, sent->message, sent->wParam, sent->lParam);
      Complete(sent, result, false);
    } else {
      Complete(sent, 0, true);
    }
  }
}

// Sends to a window of another thread and waits, handling messages sent to this thread meanwhile.
bool SendAcross(const std::shared_ptr<Window>& window, uint32_t message, WParam wParam,
                LParam lParam, std::shared_ptr<void> payload, bool timed, uint32_t timeoutMs,
                LResult* result) {
  const auto& me = MyQueue();
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window->hwnd;
  sent->message = message;
  sent->wParam = wParam;
  // With a payload, the handler gets the payload's address as lParam, and the record keeps the
  // payload alive past a timeout.
  sent->lParam = payload ? reinterpret_cast<LParam>(payload.get()) : lParam;
  sent->payload = std::move(payload);
  sent->sender = me;
  {
    std::lock_guard lock(window->queue->mutex);
    if (window->queue->closed) return false;
    window->queue->incoming.push_back(sent);
    Notify(*window->queue);
  }
  WakeBackend(window->queue->threadId);

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::unique_lock lock(me->mutex);
    // The wait also ends when another thread sends here, so two threads sending to each other
    // answer each other instead of both blocking.
    auto ready = [&] { return sent->done || !me->incoming.empty(); };
    if (timed) {
      // On timeout the record stays queued at the receiver and may still be handled later.
      if (!me->changed.wait_until(lock, deadline, ready)) return false;
    } else {
      me->changed.wait(lock, ready);
    }
    if (sent->done) {
      if (result) *result = sent->result;
      return !sent->failed;
    }
    lock.unlock();
    ProcessIncoming();
  }
}

// Both bounds zero means no filter; otherwise the bounds are inclusive.
bool InRange(uint32_t message, uint32_t min, uint32_t max) {
  return (min == 0 && max == 0) || (message >= min && message <= max);
}

// Caller holds the queue mutex.
bool MatchesWindow(Hwnd hwnd, Hwnd filter) {
  // Taking the registry lock inside the queue lock follows the lock order. A window-less message
  // matches only when no filter is set.
  return filter == 0 || (hwnd != 0 && IsSelfOrDescendant(hwnd, filter));
}

// Time until the earliest due timer that the filter lets through; caller holds the queue mutex.
std::optional<Clock::duration> NextTimerLocked(ThreadQueue& queue, Hwnd filter, uint32_t min,
                                               uint32_t max) {
  std::optional<Clock::duration> next;
  if (!InRange(kWmTimer, min, max)) return next;
  const auto now = Clock::now();
  for (const Timer& timer : queue.timers) {
    if (!MatchesWindow(timer.hwnd, filter)) continue;
    // An overdue timer clamps to zero, so the caller does not sleep past it.
    auto left = std::max(Clock::duration::zero(), timer.due - now);
    if (!next || left < *next) next = left;
  }
  return next;
}

// Sleeps until the sequence leaves seen, the timeout ends, or the earliest matching timer is due;
// 0xFFFFFFFF means no timeout. A 500 ms timeout with a timer due in 40 ms waits 40 ms.
void WaitForChange(Hwnd filter, uint32_t min, uint32_t max, uint64_t seen, uint32_t timeoutMs) {
  const auto& me = MyQueue();
  std::unique_lock lock(me->mutex);
  if (me->sequence != seen) return;
  std::optional<Clock::duration> wait;
  if (timeoutMs != 0xFFFFFFFF) wait = std::chrono::milliseconds(timeoutMs);
  if (auto timer = NextTimerLocked(*me, filter, min, max); timer && (!wait || *timer < *wait))
    wait = *timer;
  if (UiBackend* backend = gBackend.load()) {
    lock.unlock();
    uint32_t ms = 0xFFFFFFFF;
    // Rounding up, for example 2.3 ms to 3 ms, keeps the backend from waking just before the timer
    // is due and finding nothing.
    if (wait)
      ms = static_cast<uint32_t>(
          std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
    backend->Idle(me->threadId, ms);
    return;
  }
  auto changed = [&] { return me->sequence != seen; };
  if (wait)
    me->changed.wait_for(lock, *wait, changed);
  else
    me->changed.wait(lock, changed);
}

uint64_t Sequence() {
  const auto& me = MyQueue();
  std::lock_guard lock(me->mutex);
  return me->sequence;
}

// Runs on the exiting thread from its holder's destructor. Windows are unlinked from parents that
// may live on other threads, and blocked senders are released with failure.
void CloseQueue(const std::shared_ptr<ThreadQueue>& queue) {
  // The thread is ending: its windows die with it, without messages (their handlers may be gone).
  std::vector<Hwnd> dead;
  {
    std::lock_guard lock(Reg().mutex);
    for (auto it = Reg().windows.begin(); it != Reg().windows.end();) {
      if (it->second->queue == queue) {
        dead.push_back(it->first);
        if (auto parent = Reg().windows.find(it->second->parent); parent != Reg().windows.end()) {
          auto& siblings = parent->second->children;
          siblings.erase(std::remove(siblings.begin(), siblings.end(), it->first), siblings.end());
        }
        it = Reg().windows.erase(it);
      } else {
        ++it;
      }
    }
    Reg().queues.erase(queue->threadId);
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  std::deque<Msg> dropped;  // payloads are released outside the lock
  {
    std::lock_guard lock(queue->mutex);
    // After this, PostToQueue and SendAcross refuse the queue, so the drained lists stay empty.
    queue->closed = true;
    pending.swap(queue->incoming);
    dropped.swap(queue->posted);
    queue->timers.clear();
  }
  for (auto& sent : pending) Complete(sent, 0, true);
  if (UiBackend* backend = gBackend.load())
    for (Hwnd hwnd : dead) backend->WindowDestroyed(hwnd);
}

// Builds the window on the calling thread's queue, registers it and, when sendCreate is set, sends
// kWmCreate. A handler returning -1 destroys the window, and the call returns 0.
Hwnd CreateWindowImpl(WindowHandler* handler, Hwnd parent, const WindowSpec& shape, bool sendCreate) {
  auto window = std::make_shared<Window>();
  window->handler = handler;
  window->parent = parent;
  window->queue = MyQueue();
  window->className = shape.className;
  window->text = shape.text;
  window->id = shape.id;
  window->style = shape.style;
  window->rect = shape.rect;
  {
    std::lock_guard lock(Reg().mutex);
    if (parent != 0) {
      auto it = Reg().windows.find(parent);
      // A missing parent, or one being destroyed, refuses the child, so nothing is added to a list
      // being torn down.
      if (it == Reg().windows.end() || it->second->destroying) return 0;
      // nextHandle is read under the same lock as the increment below, so the handle added to the
      // parent's list is the one this window gets.
      it->second->children.push_back(Reg().nextHandle);
    }
    window->hwnd = Reg().nextHandle++;
    Reg().windows[window->hwnd] = window;
  }
  // The backend hears of the window before kWmCreate reaches the handler.
  if (UiBackend* backend = gBackend.load()) backend->WindowCreated(window->hwnd);
  if (sendCreate && handler && CallHandler(window, kWmCreate, 0, 0) == -1) {
    DestroyWindow(window->hwnd);
    return 0;
  }
  return window->hwnd;
}

// Runs fn on the window under the registry lock and returns its result, or otherwise for an
// unknown handle. fn must not call anything that takes the registry lock, since the mutex is not
// recursive; it may use Reg() directly.
template <typename Fn>
auto WithWindow(Hwnd hwnd, Fn fn, decltype(fn(std::declval<Window&>())) otherwise) {
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().windows.find(hwnd);
  if (it == Reg().windows.end()) return otherwise;
  return fn(*it->second);
}

}  // namespace

// Returns false when the ancestor is not registered, even if hwnd equals ancestor.
bool IsSelfOrDescendant(Hwnd hwnd, Hwnd ancestor) {
  std::lock_guard lock(Reg().mutex);
  return Reg().windows.contains(ancestor) && IsSelfOrDescendantLocked(hwnd, ancestor);
}

uint64_t CurrentThreadId() {
  if (tThreadId == 0) tThreadId = gNextThreadId.fetch_add(1);
  return tThreadId;
}

uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms);
}

// Sends kWmCreate, unlike the path that CreateDialog takes.
Hwnd CreateWindow(WindowHandler* handler, Hwnd parent, const WindowSpec& shape) {
  return CreateWindowImpl(handler, parent, shape, true);
}

Hwnd CreateWindow(WindowHandler* handler, Hwnd parent, const std::string& className,
                  const std::string& text, int id, uint32_t style, Rect rect) {
  return CreateWindowImpl(handler, parent, WindowSpec{className, text, id, style, rect}, true);
}

// Only the owning thread may destroy a window; other threads get false. The order is: kWmDestroy,
// then children depth first, then removal from the registry and the parent's list, then purging of
// the window's queued traffic.
bool DestroyWindow(Hwnd hwnd) {
  auto window = Find(hwnd);
  if (!window || window->queue != MyQueue()) return false;
  {
    std::lock_guard lock(Reg().mutex);
    // A handler that calls DestroyWindow on its own window during kWmDestroy is refused here
    // instead of recursing.
    if (window->destroying) return false;
    window->destroying = true;
  }
  // The handler runs while the window and its children are still registered, so it can still read
  // them.
  CallHandler(window, kWmDestroy, 0, 0);
  std::vector<Hwnd> children;
  {
    std::lock_guard lock(Reg().mutex);
    // The list is copied because destroying each child edits this window's children.
    children = window->children;
  }
  for (Hwnd child : children) {
    // A child on another thread fails the ownership check and is simply dropped from the registry.
    if (!DestroyWindow(child)) {
      // A child owned by another thread cannot get its message here; it goes without one.
      std::lock_guard lock(Reg().mutex);
      Reg().windows.erase(child);
    }
  }
  {
    std::lock_guard lock(Reg().mutex);
    Reg().windows.erase(hwnd);
    // The parent may be any thread's window. Its list is pruned so that it no longer names this
    // handle.
    if (auto parent = Reg().windows.find(window->parent); parent != Reg().windows.end()) {
      auto& siblings = parent->second->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    }
  }
  std::vector<std::shared_ptr<SentMessage>> unanswered;
  std::deque<Msg> dropped;  // payloads are released outside the lock
  {
    auto& queue = *window->queue;
    std::lock_guard lock(queue.mutex);
    // Only this handle's posted messages, timers and pending sends are purged. Each child's were
    // handled in its own call.
    for (auto it = queue.posted.begin(); it != queue.posted.end();) {
      if (it->hwnd == hwnd) {
        dropped.push_back(std::move(*it));
        it = queue.posted.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(queue.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    for (auto it = queue.incoming.begin(); it != queue.incoming.end();) {
      if ((*it)->hwnd == hwnd) {
        unanswered.push_back(std::move(*it));
        it = queue.incoming.erase(it);
      } else {
        ++it;
      }
    }
    Notify(queue);  // a modal loop on this dialog must notice
  }
  // Senders waiting on this window learn now that no answer will come.
  for (auto& sent : unanswered) Complete(sent, 0, true);
  // Only this thread's active and focus handles are cleared.
  if (tActiveWindow == hwnd) tActiveWindow = 0;
  if (tFocus == hwnd) tFocus = 0;
  if (UiBackend* backend = gBackend.load()) backend->WindowDestroyed(hwnd);
  return true;
}

bool IsWindow(Hwnd hwnd) { return Find(hwnd) != nullptr; }

// Returns false for unknown handles as well as for windows of other threads.
bool IsWindowOnCurrentThread(Hwnd hwnd) {
  auto window = Find(hwnd);
  return window && window->queue == MyQueue();
}

bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
  // A zero handle posts a window-less message to the caller's own queue. An unknown window gives
  // false.
  if (hwnd == 0) return PostToQueue(MyQueue(), Msg{0, message, wParam, lParam});
  auto window = Find(hwnd);
  return window && PostToQueue(window->queue, Msg{hwnd, message, wParam, lParam});
}

bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam,
                 std::shared_ptr<void> payload) {
  Msg msg{hwnd, message, wParam, lParam};
  msg.payload = std::move(payload);
  if (hwnd == 0) return PostToQueue(MyQueue(), std::move(msg));
  auto window = Find(hwnd);
  return window && PostToQueue(window->queue, std::move(msg));
}

// Fails for an unknown id or an exited thread, since the registry holds queues weakly.
bool PostThreadMessage(uint64_t threadId, uint32_t message, WParam wParam, LParam lParam) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(Reg().mutex);
    auto it = Reg().queues.find(threadId);
    if (it != Reg().queues.end()) queue = it->second.lock();
  }
  return queue && PostToQueue(queue, Msg{0, message, wParam, lParam});
}

// On the same thread the handler is called directly. Across threads the call blocks without a
// timeout, and a failed delivery returns 0 like a handler that returned 0.
LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
  auto window = Find(hwnd);
  if (!window) return 0;
  if (window->queue == MyQueue()) return CallHandler(window, message, wParam, lParam);
  LResult result = 0;
  SendAcross(window, message, wParam, lParam, nullptr, false, 0, &result);
  return result;
}

bool SendMessageTimeout(Hwnd hwnd, uint32_t message, WParam wParam, std::shared_ptr<void> payload,
                        uint32_t timeoutMs, LResult* result) {
  if (result) *result = 0;
  auto window = Find(hwnd);
  if (!window) return false;
  // On the same thread, the payload is only borrowed for the call, which always reports success.
  if (window->queue == MyQueue()) {
    LResult r = CallHandler(window, message, wParam, reinterpret_cast<LParam>(payload.get()));
    if (result) *result = r;
    return true;
  }
  return SendAcross(window, message, wParam, 0, std::move(payload), true, timeoutMs, result);
}

// Order: sent messages, then posted ones, then the quit flag, then due timers. Dead windows' posts
// and timers are dropped as they are met.
bool PeekMessage(Msg* msg, Hwnd filter, uint32_t min, uint32_t max, bool remove) {
  ProcessIncoming();
  const auto& me = MyQueue();
  std::vector<Msg> dropped;  // declared first: payloads are released after the lock
  // IsWindow and MatchesWindow below take the registry lock inside this one, as the lock order
  // permits.
  std::lock_guard lock(me->mutex);
  for (auto it = me->posted.begin(); it != me->posted.end();) {
    if (it->hwnd != 0 && !IsWindow(it->hwnd)) {  // posted just as its window went
      dropped.push_back(std::move(*it));
      it = me->posted.erase(it);
      continue;
    }
    if (MatchesWindow(it->hwnd, filter) && InRange(it->message, min, max)) {
      *msg = *it;
      // Without remove the message stays, and the next peek returns it again.
      if (remove) me->posted.erase(it);
      return true;
    }
    ++it;
  }
  if (me->quit && InRange(kWmQuit, min, max)) {
    *msg = Msg{0, kWmQuit, static_cast<WParam>(me->quitCode), 0, TickCount()};
    // Quit is a flag, so repeated PostQuitMessage calls give one quit carrying the last code.
    if (remove) me->quit = false;
    return true;
  }
  if (InRange(kWmTimer, min, max)) {
    // A child owned by this thread goes without a word when another thread destroys its parent;
    // its timers must go too, or they would tick for a dead window for the life of the thread.
    std::erase_if(me->timers, [](const Timer& t) { return !IsWindow(t.hwnd); });
    const auto now = Clock::now();
    Timer* due = nullptr;
    // The most overdue matching timer wins. Without remove its due time stays, so it is returned
    // again.
    for (Timer& timer : me->timers)
      if (timer.due <= now && MatchesWindow(timer.hwnd, filter) && (!due || timer.due < due->due))
        due = &timer;
    if (due) {
      *msg = Msg{due->hwnd, kWmTimer, due->id, 0, TickCount()};
      // Like a real timer, a late one fires once, not once per missed period.
      if (remove) due->due = now + std::chrono::milliseconds(due->period);
      return true;
    }
  }
  return false;
}

bool GetMessage(Msg* msg, Hwnd filter, uint32_t min, uint32_t max) {
  for (;;) {
    uint64_t seen = Sequence();
    // Returns false only for the quit message, whose wParam carries the exit code.
    if (PeekMessage(msg, filter, min, max, true)) return msg->message != kWmQuit;
    WaitForChange(filter, min, max, seen, 0xFFFFFFFF);
  }
}

void WaitMessage(uint32_t timeoutMs) {
  uint64_t seen = Sequence();
  Msg msg;
  // Peeks without removing, leaving the message for the caller.
  if (PeekMessage(&msg, 0, 0, 0, false)) return;
  WaitForChange(0, 0, 0, seen, timeoutMs);
}

// Only key-down messages map to characters: 'Q' gives 'q', digits and the listed keys pass
// through, and anything else yields nothing.
bool TranslateMessage(const Msg* msg) {
  if (msg->message != kWmKeyDown && msg->message != kWmSysKeyDown) return false;
  uint32_t key = static_cast<uint32_t>(msg->wParam);
  uint32_t character = 0;
  if (key >= 'A' && key <= 'Z')
    character = key - 'A' + 'a';  // no shift state is tracked
  else if ((key >= '0' && key <= '9') || key == kVkSpace || key == kVkReturn || key == kVkEscape ||
           key == kVkBack || key == kVkTab)
    character = key;
  if (character == 0) return false;
  uint32_t message = msg->message == kWmKeyDown ? kWmChar : kWmSysChar;
  const auto& me = MyQueue();
  {
    std::lock_guard lock(me->mutex);
    // The character goes to the front, so it is fetched next, before earlier posts. It is the
    // caller's own queue, so the backend is not woken.
    me->posted.push_front(Msg{msg->hwnd, message, character, msg->lParam, TickCount()});
    Notify(*me);
  }
  return true;
}

LResult DispatchMessage(const Msg* msg) {
  auto window = Find(msg->hwnd);
  // Windows of other threads, or no window at all, give 0 without dispatch.
  if (!window || window->queue != MyQueue()) return 0;
  return CallHandler(window, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  const auto& me = MyQueue();
  {
    std::lock_guard lock(me->mutex);
    me->quit = true;
    me->quitCode = exitCode;
    Notify(*me);
  }
  WakeBackend(me->threadId);
}

// Hooks see each message first and may swallow it. The exit code is the quit message's wParam.
int RunMessageLoop() {
  Msg msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    if (TranslateAccelerator(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// Ids start at 1 per thread, and hooks run only on the adding thread.
int AddKeyHook(KeyHook hook) {
  int id = tHolder.nextHookId++;
  tHolder.hooks.emplace_back(id, std::move(hook));
  return id;
}

void RemoveKeyHook(int id) {
  std::erase_if(tHolder.hooks, [id](const auto& entry) { return entry.first == id; });
}

// Hooks run newest first, and the first returning true wins. A throwing hook is skipped and the
// next one is tried.
bool TranslateAccelerator(const Msg* msg) {
  if (msg->message != kWmKeyDown && msg->message != kWmSysKeyDown) return false;
  auto hooks = tHolder.hooks;  // a hook may add or remove hooks
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    try {
      if (it->second && it->second(*msg)) return true;
    } catch (...) {
    }
  }
  return false;
}

// The key-up is posted only if the key-down was.
bool PressKey(Hwnd hwnd, uint32_t virtualKey) {
  // lParam: repeat count 1; key-up also carries the previous-state and transition bits.
  return PostMessage(hwnd, kWmKeyDown, virtualKey, 1) &&
         PostMessage(hwnd, kWmKeyUp, virtualKey, static_cast<LParam>(0xC0000001u));
}

// Close destroys the window, a system-command minimize sets kWsMinimize, and a system-command
// close becomes kWmClose, which this default turns into DestroyWindow. Every case returns 0.
LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam) {
  if (message == kWmClose) {
    DestroyWindow(hwnd);
  } else if (message == kWmSysCommand && (wParam & 0xFFF0) == kScMinimize) {
    SetStyle(hwnd, GetStyle(hwnd) | kWsMinimize);
  } else if (message == kWmSysCommand && (wParam & 0xFFF0) == kScClose) {
    SendMessage(hwnd, kWmClose, 0, 0);
  }
  return 0;
}

// A dialog's close becomes a cancel command instead of destruction, leaving the decision to the
// handler.
LResult DefDialogProc(Hwnd hwnd, uint32_t message, WParam, LParam) {
  if (message == kWmClose) SendMessage(hwnd, kWmCommand, kIdCancel, 0);
  return 0;
}

// The timer goes on the window's queue, which may belong to another thread. The same window and id
// replaces an existing timer and restarts its period; 0 ms becomes 10 ms.
uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t ms) {
  auto window = Find(hwnd);
  if (!window) return 0;
  uint32_t period = std::max<uint32_t>(ms, 10);  // shorter periods would only spin the loop
  {
    auto& queue = *window->queue;
    std::lock_guard lock(queue.mutex);
    Timer timer{hwnd, id, period, Clock::now() + std::chrono::milliseconds(period)};
    auto it = std::find_if(queue.timers.begin(), queue.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != queue.timers.end())
      *it = timer;
    else
      queue.timers.push_back(timer);
    Notify(queue);  // a waiting loop must shorten its wait
  }
  WakeBackend(window->queue->threadId);
  return id;
}

// Returns true when a timer was removed. No Notify is sent, so a waiter may wake at the old due
// time, find nothing and wait again.
bool KillTimer(Hwnd hwnd, uintptr_t id) {
  auto window = Find(hwnd);
  if (!window) return false;
  auto& queue = *window->queue;
  std::lock_guard lock(queue.mutex);
  return std::erase_if(queue.timers,
                       [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

// Builds a hidden dialog and its controls without kWmCreate. kWmInitDialog goes out after the
// controls exist, so the handler can find them with GetDlgItem. A control that fails to build is
// skipped.
Hwnd CreateDialog(WindowHandler* handler, Hwnd owner, const WindowSpec& dialog,
                  const std::vector<WindowSpec>& controls, LParam initParam) {
  WindowSpec shape = dialog;
  if (shape.className.empty()) shape.className = "Dialog";
  // Visibility is left to RunModal, which shows the dialog.
  shape.style &= ~kWsVisible;
  Hwnd hwnd = CreateWindowImpl(handler, owner, shape, false);
  if (hwnd == 0) return 0;
  // Controls get no handler, so their messages go to DefWindowProc.
  for (const WindowSpec& control : controls) CreateWindowImpl(nullptr, hwnd, control, false);
  SendMessage(hwnd, kWmInitDialog, 0, initParam);
  return hwnd;
}

// Pumps the calling thread until EndDialog or destruction. Returns -1 for an unknown dialog, one
// on another thread, one already modal, one destroyed without EndDialog, or a loop ended by quit.
intptr_t RunModal(Hwnd dialog) {
  auto window = Find(dialog);
  if (!window || window->queue != MyQueue()) return -1;
  Hwnd owner;
  {
    std::lock_guard lock(Reg().mutex);
    if (window->modal) return -1;
    window->modal = true;
    owner = window->parent;
  }
  // The owner is re-enabled afterwards only if this call disabled it.
  bool reenableOwner = owner != 0 && IsWindowEnabled(owner);
  if (reenableOwner) EnableWindow(owner, false);
  ShowWindow(dialog, true);
  Hwnd previousActive = SetActiveWindow(dialog);
  Hwnd previousFocus = SetFocus(dialog);

  // Read under the registry lock because EndDialog may set modalEnded from another thread.
  auto ended = [&] {
    std::lock_guard lock(Reg().mutex);
    return window->modalEnded || !Reg().windows.contains(dialog);
  };
  bool quit = false;
  Msg msg;
  while (!ended()) {
    // Not GetMessage: a message sent from another thread may destroy the dialog while the loop
    // waits, and then nothing new is queued; the loop must look at the dialog after every wake.
    uint64_t seen = Sequence();
    if (!PeekMessage(&msg, 0, 0, 0, true)) {
      WaitForChange(0, 0, 0, seen, 0xFFFFFFFF);
      continue;
    }
    if (msg.message == kWmQuit) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop must see it too
      quit = true;
      break;
    }
    if (TranslateAccelerator(&msg)) continue;
    // Escape and Return aimed at the dialog or its controls become cancel and OK commands and are
    // neither translated nor dispatched. Key hooks still see them first.
    if (msg.message == kWmKeyDown && IsSelfOrDescendant(msg.hwnd, dialog)) {
      if (msg.wParam == kVkEscape) {
        SendMessage(dialog, kWmCommand, kIdCancel, 0);
        continue;
      }
      if (msg.wParam == kVkReturn) {
        SendMessage(dialog, kWmCommand, kIdOk, 0);
        continue;
      }
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }

  intptr_t result = -1;
  bool alive;
  {
    std::lock_guard lock(Reg().mutex);
    alive = Reg().windows.contains(dialog);
    // A quit overrides any result that EndDialog set.
    if (window->modalEnded && !quit) result = window->modalResult;
    window->modal = false;
    // Both flags are reset so the dialog can run modally again.
    window->modalEnded = false;
  }
  if (alive) ShowWindow(dialog, false);
  if (reenableOwner) EnableWindow(owner, true);
  // Active window and focus are restored only while they still rest on the dialog or nowhere, so a
  // change made during the loop is kept.
  if (GetActiveWindow() == dialog || GetActiveWindow() == 0) SetActiveWindow(previousActive);
  if (GetFocus() == 0 || IsSelfOrDescendant(GetFocus(), dialog))
    SetFocus(IsWindow(previousFocus) ? previousFocus : 0);
  return result;
}

// Works from any thread. Called before RunModal, the flag stays set, and the next RunModal ends at
// once with this result.
bool EndDialog(Hwnd dialog, intptr_t result) {
  if (!WithWindow(dialog, [&](Window& w) {
        w.modalEnded = true;
        w.modalResult = result;
        return true;
      }, false))
    return false;
  PostMessage(dialog, kWmNull, 0, 0);  // wakes the loop when called from another thread
  return true;
}

bool IsModalRunning(Hwnd dialog) {
  return WithWindow(dialog, [](Window& w) { return w.modal; }, false);
}

// Returns a copy, or an empty string for an unknown handle.
std::string GetWindowText(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.text; }, std::string());
}

// The backend hears of the change only after the registry lock is released.
bool SetWindowText(Hwnd hwnd, const std::string& text) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.text = text;
    return true;
  }, false);
  if (ok) Changed(hwnd);
  return ok;
}

std::string GetClassName(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.className; }, std::string());
}

int GetDlgCtrlID(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.id; }, 0);
}

// Returns the first direct child with that id, in creation order; grandchildren are not searched,
// and 0 means none was found.
Hwnd GetDlgItem(Hwnd parent, int id) {
  return WithWindow(parent, [&](Window& w) -> Hwnd {
    for (Hwnd child : w.children) {
      auto it = Reg().windows.find(child);
      if (it != Reg().windows.end() && it->second->id == id) return child;
    }
    return 0;
  }, Hwnd{0});
}

Hwnd GetParent(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.parent; }, Hwnd{0});
}

std::vector<Hwnd> GetChildren(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.children; }, std::vector<Hwnd>());
}

uint32_t GetStyle(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.style; }, 0u);
}

bool SetStyle(Hwnd hwnd, uint32_t style) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.style = style;
    return true;
  }, false);
  if (ok) Changed(hwnd);
  return ok;
}

Rect GetWindowRect(Hwnd hwnd) {
  return WithWindow(hwnd, [](Window& w) { return w.rect; }, Rect{});
}

// The origin is moved to 0,0 while the window's width and height are kept.
Rect GetClientRect(Hwnd hwnd) {
  Rect rect = GetWindowRect(hwnd);
  return Rect{0, 0, rect.Width(), rect.Height()};
}

// Only notifies the backend; no paint message is sent.
bool UpdateWindow(Hwnd hwnd) {
  if (!IsWindow(hwnd)) return false;
  Changed(hwnd);
  return true;
}

// Per thread. An unknown handle clears the active window. The previous active window is returned.
Hwnd SetActiveWindow(Hwnd hwnd) {
  Hwnd previous = GetActiveWindow();
  tActiveWindow = IsWindow(hwnd) ? hwnd : 0;
  return previous;
}

Hwnd GetActiveWindow() { return IsWindow(tActiveWindow) ? tActiveWindow : 0; }

// Returns 0 for a window of another thread. Setting the current focus again sends nothing.
Hwnd SetFocus(Hwnd hwnd) {
  if (hwnd != 0 && !IsWindowOnCurrentThread(hwnd)) return 0;
  Hwnd previous = GetFocus();
  if (previous == hwnd) return previous;
  // The new focus is stored before kWmKillFocus goes out, so the losing window's handler sees it
  // and may move it elsewhere.
  tFocus = hwnd;
  if (previous != 0) SendMessage(previous, kWmKillFocus, hwnd, 0);
  // The losing window may have moved the focus on already.
  if (hwnd != 0 && tFocus == hwnd) SendMessage(hwnd, kWmSetFocus, previous, 0);
  return previous;
}

Hwnd GetFocus() { return IsWindow(tFocus) ? tFocus : 0; }

bool MoveWindow(Hwnd hwnd, const Rect& rect) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.rect = rect;
    return true;
  }, false);
  if (!ok) return false;
  Changed(hwnd);
  // Width goes in the low 16 bits and height in the next 16, each truncated; 640 by 480 gives
  // 0x01E00280.
  LParam size = (static_cast<LParam>(rect.Width()) & 0xFFFF) |
                ((static_cast<LParam>(rect.Height()) & 0xFFFF) << 16);
  SendMessage(hwnd, kWmSize, 0, size);
  return true;
}

namespace {
// Sets or clears one style bit under the registry lock and leaves the others as they were.
bool SetStyleBit(Hwnd hwnd, uint32_t bit, bool on) {
  bool ok = WithWindow(hwnd, [&](Window& w) {
    w.style = on ? (w.style | bit) : (w.style & ~bit);
    return true;
  }, false);
  if (ok) Changed(hwnd);
  return ok;
}
}  // namespace

bool ShowWindow(Hwnd hwnd, bool show) { return SetStyleBit(hwnd, kWsVisible, show); }
bool IsWindowVisible(Hwnd hwnd) { return IsWindow(hwnd) && (GetStyle(hwnd) & kWsVisible) != 0; }
// Enabling clears kWsDisabled, and disabling sets it.
bool EnableWindow(Hwnd hwnd, bool enable) { return SetStyleBit(hwnd, kWsDisabled, !enable); }
bool IsWindowEnabled(Hwnd hwnd) { return IsWindow(hwnd) && (GetStyle(hwnd) & kWsDisabled) == 0; }

// Overwrites any value stored under the same key.
bool SetWindowData(Hwnd hwnd, const std::string& key, intptr_t value) {
  return WithWindow(hwnd, [&](Window& w) {
    w.data[key] = value;
    return true;
  }, false);
}

// A missing key or window reads as 0, the same as a stored 0.
intptr_t GetWindowData(Hwnd hwnd, const std::string& key) {
  return WithWindow(hwnd, [&](Window& w) -> intptr_t {
    auto it = w.data.find(key);
    return it == w.data.end() ? 0 : it->second;
  }, intptr_t{0});
}

// Handles come out in creation order, because the map is ordered by handle and handles only grow.
std::vector<Hwnd> GetAllWindows() {
  std::lock_guard lock(Reg().mutex);
  std::vector<Hwnd> all;
  for (const auto& [hwnd, window] : Reg().windows) all.push_back(hwnd);
  return all;
}

std::vector<Hwnd> GetTopLevelWindows() {
  std::lock_guard lock(Reg().mutex);
  std::vector<Hwnd> top;
  for (const auto& [hwnd, window] : Reg().windows)
    if (window->parent == 0) top.push_back(hwnd);
  return top;
}

// Returns the oldest match, or 0 for none. Empty text matches any text.
Hwnd FindWindow(const std::string& className, const std::string& text) {
  std::lock_guard lock(Reg().mutex);
  for (const auto& [hwnd, window] : Reg().windows)
    if (window->className == className && (text.empty() || window->text == text)) return hwnd;
  return 0;
}

// Returns true once the command is sent, whatever the parent does with it. The parent may be on
// another thread, in which case SendMessage waits for its answer.
bool ClickButton(Hwnd button) {
  if (!IsWindowEnabled(button)) return false;  // a disabled button takes no click
  Hwnd parent = GetParent(button);
  if (parent == 0) return false;
  // The control id goes in the low 16 bits and kBnClicked in the high 16, so id 1001 puts 0x3E9 in
  // the low half.
  WParam wParam = (static_cast<WParam>(GetDlgCtrlID(button)) & 0xFFFF) |
                  (static_cast<WParam>(kBnClicked) << 16);
  SendMessage(parent, kWmCommand, wParam, static_cast<LParam>(button));
  return true;
}

// The index is clamped: -5 inserts at 0, and 99 on a list of 3 columns appends at 3. Returns the
// position used, or -1 for an unknown list.
int ListInsertColumn(Hwnd list, int index, const ListColumn& column) {
  int at = WithWindow(list, [&](Window& w) {
    int i = std::clamp(index, 0, static_cast<int>(w.columns.size()));
    w.columns.insert(w.columns.begin() + i, column);
    return i;
  }, -1);
  if (at >= 0) Changed(list);
  return at;
}

std::vector<ListColumn> ListColumns(Hwnd list) {
  return WithWindow(list, [](Window& w) { return w.columns; }, std::vector<ListColumn>());
}

// The same clamping applies, and the new row starts with its text in column 0.
int ListInsertRow(Hwnd list, int index, const std::string& text, int image) {
  int at = WithWindow(list, [&](Window& w) {
    int i = std::clamp(index, 0, static_cast<int>(w.rows.size()));
    w.rows.insert(w.rows.begin() + i, ListRow{{text}, image, false});
    return i;
  }, -1);
  if (at >= 0) Changed(list);
  return at;
}

// Setting column 3 on a row with one text grows it to four texts, with empty ones in between.
bool ListSetText(Hwnd list, int row, int column, const std::string& text) {
  bool ok = WithWindow(list, [&](Window& w) {
    if (row < 0 || row >= static_cast<int>(w.rows.size()) || column < 0) return false;
    auto& texts = w.rows[row].texts;
    if (static_cast<int>(texts.size()) <= column) texts.resize(column + 1);
    texts[column] = text;
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

std::string ListGetText(Hwnd list, int row, int column) {
  return WithWindow(list, [&](Window& w) -> std::string {
    // An out-of-range row or column reads as an empty string.
    if (row < 0 || row >= static_cast<int>(w.rows.size()) || column < 0) return "";
    const auto& texts = w.rows[row].texts;
    return column < static_cast<int>(texts.size()) ? texts[column] : "";
  }, std::string());
}

int ListRowCount(Hwnd list) {
  // Returns -1 for an unknown list, so it can be told apart from an empty list's 0.
  return WithWindow(list, [](Window& w) { return static_cast<int>(w.rows.size()); }, -1);
}

bool ListDeleteRow(Hwnd list, int row) {
  bool ok = WithWindow(list, [&](Window& w) {
    if (row < 0 || row >= static_cast<int>(w.rows.size())) return false;
    w.rows.erase(w.rows.begin() + row);
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

bool ListDeleteAll(Hwnd list) {
  bool ok = WithWindow(list, [](Window& w) {
    w.rows.clear();
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

bool ListSetSelected(Hwnd list, int row, bool selected) {
  bool ok = WithWindow(list, [&](Window& w) {
    if (row < 0 || row >= static_cast<int>(w.rows.size())) return false;
    w.rows[row].selected = selected;
    return true;
  }, false);
  if (ok) Changed(list);
  return ok;
}

int ListNextSelected(Hwnd list, int after) {
  return WithWindow(list, [&](Window& w) {
    // The search starts at after + 1, so any negative after starts at row 0. Returns -1 when no
    // later row is selected.
    for (int i = std::max(after + 1, 0); i < static_cast<int>(w.rows.size()); ++i)
      if (w.rows[i].selected) return i;
    return -1;
  }, -1);
}

ListRow ListGetRow(Hwnd list, int row) {
  return WithWindow(list, [&](Window& w) {
    // Returns a copy. An out-of-range row gives a default ListRow.
    if (row < 0 || row >= static_cast<int>(w.rows.size())) return ListRow{};
    return w.rows[row];
  }, ListRow{});
}

// Changes to the image list and the extended style do not notify the backend.
bool ListSetImageList(Hwnd list, uintptr_t imageList) {
  return WithWindow(list, [&](Window& w) {
    w.imageList = imageList;
    return true;
  }, false);
}

uintptr_t ListGetImageList(Hwnd list) {
  return WithWindow(list, [](Window& w) { return w.imageList; }, uintptr_t{0});
}

bool ListSetExtendedStyle(Hwnd list, uint32_t style) {
  return WithWindow(list, [&](Window& w) {
    w.extendedStyle = style;
    return true;
  }, false);
}

uint32_t ListGetExtendedStyle(Hwnd list) {
  return WithWindow(list, [](Window& w) { return w.extendedStyle; }, 0u);
}

// Nothing checks that low is below high or that the position lies inside the range.
bool ProgressSetRange(Hwnd bar, int32_t low, int32_t high) {
  bool ok = WithWindow(bar, [&](Window& w) {
    w.rangeLow = low;
    w.rangeHigh = high;
    return true;
  }, false);
  if (ok) Changed(bar);
  return ok;
}

bool ProgressSetPos(Hwnd bar, int32_t pos) {
  bool ok = WithWindow(bar, [&](Window& w) {
    w.position = pos;
    return true;
  }, false);
  if (ok) Changed(bar);
  return ok;
}

int32_t ProgressGetPos(Hwnd bar) {
  return WithWindow(bar, [](Window& w) { return w.position; }, 0);
}

std::pair<int32_t, int32_t> ProgressGetRange(Hwnd bar) {
  return WithWindow(bar, [](Window& w) { return std::pair{w.rangeLow, w.rangeHigh}; },
                    std::pair<int32_t, int32_t>{0, 0});
}

// Swapped atomically. Returns the previous backend, which is not owned here.
UiBackend* SetUiBackend(UiBackend* backend) { return gBackend.exchange(backend); }
UiBackend* GetUiBackend() { return gBackend.load(); }
// Returns "headless" when no backend is set.
const char* UiBackendName() {
  UiBackend* backend = gBackend.load();
  return backend ? backend->Name() : "headless";
}

}  // namespace plat
