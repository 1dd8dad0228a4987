// The message queues: one per thread, posting, sending across threads (the record owned by the
// message, so a sender may give up early), pumping, the key hooks, the timers and the backend.
// Leans only on the C++ standard library (threads, mutexes, condition variables, steady clock).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace plat {
namespace internal {

// The backend pointer is read without a lock from any thread. While it is null, waits fall back to
// the queue's condition variable and every wake-up call is skipped.
std::atomic<UiBackend*> gBackend{nullptr};

// Declared ahead so that the thread-exit destructor of QueueHolder can reach it.
void CloseQueue(const std::shared_ptr<ThreadQueue>& queue);

namespace {

// Ids are handed out from 1 upward, so a zero thread id means none has been assigned yet. No id is
// ever handed out twice.
std::atomic<uint64_t> gNextThreadId{1};
thread_local uint64_t tThreadId = 0;

// Holds per-thread state. Its destructor runs when the thread exits and closes that thread's
// queue, so the thread's windows and pending sends do not outlive it. Key hooks live here too,
// which makes them visible only to the thread that added them.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  std::vector<std::pair<int, KeyHook>> hooks;
  // Hook ids start at 1 and only grow within a thread, so a removed id is never handed out again
  // on that thread.
  int nextHookId = 1;
  ~QueueHolder() {
    if (queue) CloseQueue(queue);
  }
};

thread_local QueueHolder tHolder;

}  // namespace

// Creates the calling thread's queue on first use and registers it under the thread id. The
// returned reference points into thread-local storage and stays valid until the thread exits.
const std::shared_ptr<ThreadQueue>& MyQueue() {
  if (!tHolder.queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->threadId = CurrentThreadId();
    // Only the registry lock is taken here, and the new queue's mutex is not held, so the lock
    // order is kept.
    std::lock_guard lock(Reg().mutex);
    Reg().queues[queue->threadId] = queue;
    tHolder.queue = queue;
  }
  return tHolder.queue;
}

// The caller holds the queue mutex. WaitForChange compares against the bumped sequence, so a
// change that lands between a caller's peek and its wait is not lost.
void Notify(ThreadQueue& queue) {
  ++queue.sequence;
  queue.changed.notify_all();
}

void WakeBackend(uint64_t threadId) {
  if (UiBackend* backend = gBackend.load()) backend->Wake(threadId);
}

// Returns false once the queue is closed because its thread has exited. The message is then not
// delivered.
bool PostToQueue(const std::shared_ptr<ThreadQueue>& queue, Msg msg) {
  {
    std::lock_guard lock(queue->mutex);
    if (queue->closed) return false;
    queue->posted.push_back(std::move(msg));
    // The time is stamped on enqueue and overwrites whatever the caller put in the message.
    queue->posted.back().time = TickCount();
    Notify(*queue);
  }
  // The backend is woken after the lock is released, so its callback never runs under the queue
  // mutex.
  WakeBackend(queue->threadId);
  return true;
}

void Complete(const std::shared_ptr<SentMessage>& sent, LResult result, bool failed) {
  // The result fields are guarded by the sender's mutex rather than the receiver's, because the
  // sender waits on its own queue's condition variable. Notify wakes it.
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
      std::lock_guard lock(me->mutex);
      // Each record is popped under the lock, and the handler runs after the lock is released.
      // This lets the handler post or send to this same thread.
      if (me->incoming.empty()) return;
      sent = std::move(me->incoming.front());
      me->incoming.pop_front();
    }
    auto window = Find(sent->hwnd);
    // A window destroyed in the meantime, or one found on another queue, is answered as a failure
    // so that the sender stops waiting.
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
  // With a payload, the handler receives the payload's address as lParam. The record keeps the
  // payload alive even if the sender gives up.
  sent->lParam = payload ? reinterpret_cast<LParam>(payload.get()) : lParam;
  sent->payload = std::move(payload);
  sent->sender = me;
  {
    std::lock_guard lock(window->queue->mutex);
    // A closed receiver would never answer, so the record is dropped here and the call fails.
    if (window->queue->closed) return false;
    window->queue->incoming.push_back(sent);
    Notify(*window->queue);
  }
  WakeBackend(window->queue->threadId);

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::unique_lock lock(me->mutex);
    // The wait also ends when something was sent to this thread. Two threads that send to each
    // other therefore do not both block forever, since each answers the other's message while
    // waiting.
    auto ready = [&] { return sent->done || !me->incoming.empty(); };
    if (timed) {
      // On timeout the record stays in the receiver's queue and may still be handled later; only
      // the sender stops waiting.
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

// Zero for both bounds means no filter. Otherwise the bounds are inclusive, so min == max ==
// kWmTimer lets only timers through.
bool InRange(uint32_t message, uint32_t min, uint32_t max) {
  return (min == 0 && max == 0) || (message >= min && message <= max);
}

// Caller holds the queue mutex.
bool MatchesWindow(Hwnd hwnd, Hwnd filter) {
  // The queue mutex may be held while IsSelfOrDescendant takes the registry mutex, which matches
  // the lock order. A window-less message (hwnd 0) matches only when no filter is set.
  return filter == 0 || (hwnd != 0 && IsSelfOrDescendant(hwnd, filter));
}

// Time until the earliest due timer that the filter lets through; caller holds the queue mutex.
std::optional<Clock::duration> NextTimerLocked(ThreadQueue& queue, Hwnd filter, uint32_t min,
                                               uint32_t max) {
  std::optional<Clock::duration> next;
  // When the filter excludes timer messages, no timer can end the wait, so none shortens it.
  if (!InRange(kWmTimer, min, max)) return next;
  const auto now = Clock::now();
  for (const Timer& timer : queue.timers) {
    if (!MatchesWindow(timer.hwnd, filter)) continue;
    // An overdue timer clamps to zero. A timer due 30 ms ago gives a wait of 0, and the caller
    // returns at once.
    auto left = std::max(Clock::duration::zero(), timer.due - now);
    if (!next || left < *next) next = left;
  }
  return next;
}

// Sleeps until the queue's sequence moves past seen or the wait runs out; 0xFFFFFFFF means no
// timeout. The earliest matching timer cuts the wait short, so a 500 ms timeout with a timer due
// in 40 ms waits only 40 ms.
void WaitForChange(Hwnd filter, uint32_t min, uint32_t max, uint64_t seen, uint32_t timeoutMs) {
  const auto& me = MyQueue();
  std::unique_lock lock(me->mutex);
  // The caller read seen before it peeked. A change since then means there may be work, so the
  // thread does not sleep at all.
  if (me->sequence != seen) return;
  std::optional<Clock::duration> wait;
  if (timeoutMs != 0xFFFFFFFF) wait = std::chrono::milliseconds(timeoutMs);
  if (auto timer = NextTimerLocked(*me, filter, min, max); timer && (!wait || *timer < *wait))
    wait = *timer;
  // Raises the count that WaitForInputIdle watches, marking this thread as idle in its message
  // wait.
  ++me->waiting;
  me->waitSeen.notify_all();
  if (UiBackend* backend = gBackend.load()) {
    lock.unlock();
    uint32_t ms = 0xFFFFFFFF;
    // Rounding up keeps the backend from returning just before the timer is due. A wait of 2.3 ms
    // becomes 3 ms; 2 ms would wake early, find nothing and wait again.
    if (wait)
      ms = static_cast<uint32_t>(
          std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
    backend->Idle(me->threadId, ms);
    lock.lock();
    --me->waiting;
    return;
  }
  // With no backend, the condition variable waits until Notify moves the sequence. A timer expiry
  // ends the timed wait without any change to the sequence.
  auto changed = [&] { return me->sequence != seen; };
  if (wait)
    me->changed.wait_for(lock, *wait, changed);
  else
    me->changed.wait(lock, changed);
  --me->waiting;
}

uint64_t Sequence() {
  const auto& me = MyQueue();
  std::lock_guard lock(me->mutex);
  return me->sequence;
}

// Runs from the thread-exit destructor, on the exiting thread, after its handlers have stopped
// running.
void CloseQueue(const std::shared_ptr<ThreadQueue>& queue) {
  // The thread is ending: its windows die with it, without messages (their handlers may be gone).
  std::vector<Hwnd> dead;
  {
    std::lock_guard lock(Reg().mutex);
    for (auto it = Reg().windows.begin(); it != Reg().windows.end();) {
      if (it->second->queue == queue) {
        dead.push_back(it->first);
        // The parent may belong to another thread and live on. Its children list is pruned so that
        // it no longer names the dead handle.
        if (auto parent = Reg().windows.find(it->second->parent); parent != Reg().windows.end()) {
          auto& siblings = parent->second->children;
          siblings.erase(std::remove(siblings.begin(), siblings.end(), it->first), siblings.end());
        }
        it = Reg().windows.erase(it);
      } else {
        ++it;
      }
    }
    // The registry lock is released before the queue lock is taken, so the two are not held
    // together here.
    Reg().queues.erase(queue->threadId);
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  std::deque<Msg> dropped;  // payloads are released outside the lock
  {
    std::lock_guard lock(queue->mutex);
    // Once the queue is closed, PostToQueue and SendAcross refuse it, so nothing new can arrive
    // after the drain below.
    queue->closed = true;
    pending.swap(queue->incoming);
    dropped.swap(queue->posted);
    queue->timers.clear();
  }
  // Senders blocked on this thread are released with a failed result instead of waiting forever.
  for (auto& sent : pending) Complete(sent, 0, true);
  if (UiBackend* backend = gBackend.load())
    for (Hwnd hwnd : dead) backend->WindowDestroyed(hwnd);
}

}  // namespace internal

using namespace internal;

// The id is not an operating-system thread id but a process-local counter, assigned on the
// thread's first call.
uint64_t CurrentThreadId() {
  if (tThreadId == 0) tThreadId = gNextThreadId.fetch_add(1);
  return tThreadId;
}

// Returns milliseconds of the steady clock truncated to 32 bits, so the value wraps roughly every
// 49.7 days.
uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms);
}

bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
  // A zero handle posts a window-less message to the calling thread's own queue.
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

// Fails when the id has no queue or its thread has exited, because the registry holds queues only
// weakly.
bool PostThreadMessage(uint64_t threadId, uint32_t message, WParam wParam, LParam lParam) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(Reg().mutex);
    auto it = Reg().queues.find(threadId);
    if (it != Reg().queues.end()) queue = it->second.lock();
  }
  return queue && PostToQueue(queue, Msg{0, message, wParam, lParam});
}

// On the same thread, the handler runs at once without the queue. For another thread, the call
// blocks with no timeout, and a failed delivery returns 0, which cannot be told apart from a
// handler returning 0.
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
  if (window->queue == MyQueue()) {
    // On the same thread, the payload is only borrowed for the duration of the call, and the call
    // always reports success.
    LResult r = CallHandler(window, message, wParam, reinterpret_cast<LParam>(payload.get()));
    if (result) *result = r;
    return true;
  }
  return SendAcross(window, message, wParam, 0, std::move(payload), true, timeoutMs, result);
}

namespace {
// A thread whose queue never runs dry still lets the toolkit handle its own events (input,
// painting) every so often, as it would between messages.
void LetBackendRun() {
  UiBackend* backend = gBackend.load();
  if (!backend) return;
  // The time point starts at the clock's epoch, so the first call on each thread always runs the
  // backend.
  thread_local Clock::time_point last;
  Clock::time_point now = Clock::now();
  // The backend gets at most one turn per 20 ms on each thread. A call 5 ms after the last turn
  // returns without running it.
  if (now - last < std::chrono::milliseconds(20)) return;
  last = now;
  backend->Idle(MyQueue()->threadId, 0);
}
}  // namespace

// Looks in a fixed order: posted messages, then the quit flag, then due timers. A quit is seen
// only after the matching posted messages are gone, and timers come last.
bool PeekMessage(Msg* msg, Hwnd filter, uint32_t min, uint32_t max, bool remove) {
  LetBackendRun();
  // Sent messages are handled before any posted message is examined, and outside the queue lock.
  ProcessIncoming();
  const auto& me = MyQueue();
  std::vector<Msg> dropped;  // declared first: payloads are released after the lock
  // IsWindow and MatchesWindow below take the registry lock nested inside this one, as the lock
  // order allows.
  std::lock_guard lock(me->mutex);
  for (auto it = me->posted.begin(); it != me->posted.end();) {
    if (it->hwnd != 0 && !IsWindow(it->hwnd)) {  // posted just as its window went
      dropped.push_back(std::move(*it));
      it = me->posted.erase(it);
      continue;
    }
    if (MatchesWindow(it->hwnd, filter) && InRange(it->message, min, max)) {
      *msg = *it;
      // With remove false the message stays in the queue, so the next peek returns it again.
      if (remove) me->posted.erase(it);
      return true;
    }
    ++it;
  }
  if (me->quit && InRange(kWmQuit, min, max)) {
    *msg = Msg{0, kWmQuit, static_cast<WParam>(me->quitCode), 0, TickCount()};
    // The quit is a flag rather than a queued message. Several PostQuitMessage calls before a peek
    // yield one quit carrying the last code.
    if (remove) me->quit = false;
    return true;
  }
  if (InRange(kWmTimer, min, max)) {
    // A child owned by this thread goes without a word when another thread destroys its parent;
    // its timers must go too, or they would tick for a dead window for the life of the thread.
    std::erase_if(me->timers, [](const Timer& t) { return !IsWindow(t.hwnd); });
    const auto now = Clock::now();
    Timer* due = nullptr;
    // Among the due timers, the most overdue one wins. With remove false its due time is left
    // unchanged, so the same timer is returned again.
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
  // Peeks without removing, so the message stays for the caller to fetch.
  if (PeekMessage(&msg, 0, 0, 0, false)) return;
  WaitForChange(0, 0, 0, seen, timeoutMs);
}

// Only key-down messages produce characters. 'Q' (0x51) gives 'q', digits and the listed control
// keys pass through unchanged, and any other key gives no character.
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
    // The character goes to the front, so it is the next message fetched, ahead of anything posted
    // earlier. Only the calling thread's queue is touched, so the backend is not woken.
    me->posted.push_front(Msg{msg->hwnd, message, character, msg->lParam, TickCount()});
    Notify(*me);
  }
  return true;
}

LResult DispatchMessage(const Msg* msg) {
  auto window = Find(msg->hwnd);
  // Messages for windows of other threads, or with no window, are not dispatched and yield 0.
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

// Key hooks see each message first and may swallow it before translation and dispatch. The
// returned exit code is the quit message's wParam.
int RunMessageLoop() {
  Msg msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    if (TranslateAccelerator(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// The hook runs only on the thread that added it, and only from TranslateAccelerator.
int AddKeyHook(KeyHook hook) {
  int id = tHolder.nextHookId++;
  tHolder.hooks.emplace_back(id, std::move(hook));
  return id;
}

// Removing an unknown id changes nothing.
void RemoveKeyHook(int id) {
  std::erase_if(tHolder.hooks, [id](const auto& entry) { return entry.first == id; });
}

// Hooks run newest first, and the first one that returns true swallows the message. A hook that
// throws is skipped and the next one is tried.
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

// The timer lives on the window's queue, which may belong to another thread. Calling again with
// the same window and id replaces the timer and restarts its period. Returns 0 when the window is
// unknown.
uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t ms) {
  auto window = Find(hwnd);
  if (!window) return 0;
  // A request for 0 ms becomes 10 ms.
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

// Returns true when a timer was removed. There is no Notify here, so a thread waiting on this
// timer may wake at the old due time, find nothing and wait again.
bool KillTimer(Hwnd hwnd, uintptr_t id) {
  auto window = Find(hwnd);
  if (!window) return false;
  auto& queue = *window->queue;
  std::lock_guard lock(queue.mutex);
  return std::erase_if(queue.timers,
                       [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

// Returns the previous backend. The pointer is not owned here.
UiBackend* SetUiBackend(UiBackend* backend) { return gBackend.exchange(backend); }

UiBackend* GetUiBackend() { return gBackend.load(); }

const char* UiBackendName() {
  UiBackend* backend = gBackend.load();
  return backend ? backend->Name() : "headless";
}

// Overdue timers set kQsTimer even when their windows are gone, because dead timers are purged
// only in PeekMessage.
uint32_t GetQueueStatus() {
  using namespace internal;
  const auto& me = MyQueue();
  std::lock_guard lock(me->mutex);
  uint32_t status = 0;
  if (!me->posted.empty()) status |= kQsPostMessage;
  if (!me->incoming.empty()) status |= kQsSendMessage;
  const auto now = Clock::now();
  for (const Timer& timer : me->timers)
    if (timer.due <= now) status |= kQsTimer;
  return status;
}

// Returns true once the target thread is inside WaitForChange within the timeout, meaning it has
// gone idle waiting for messages. Returns false on timeout, for an unknown or exited thread, or
// when the queue is found closed.
bool WaitForInputIdle(uint64_t threadId, uint32_t timeoutMs) {
  using namespace internal;
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(Reg().mutex);
    auto it = Reg().queues.find(threadId);
    if (it != Reg().queues.end()) queue = it->second.lock();
  }
  if (!queue) return false;
  std::unique_lock lock(queue->mutex);
  return queue->waitSeen.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return queue->waiting > 0 || queue->closed; }) &&
         !queue->closed;
}

}  // namespace plat
