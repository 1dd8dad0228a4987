// Internals shared by the window layer's files: the window table, the per-thread queues and the
// helpers that reach them. Lock order: a queue's mutex may be held while taking the registry's,
// never the reverse. Only platform/window includes this.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/window.h"

namespace plat::internal {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// A message sent across threads. The receiver's queue holds it until handled, so its payload lives
// on after the sender has timed out. done/failed/result are guarded by the sender's queue mutex.
struct SentMessage {
  Hwnd hwnd = 0;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::shared_ptr<void> payload;
  std::shared_ptr<ThreadQueue> sender;
  bool done = false;
  bool failed = false;
  LResult result = 0;
};

struct Timer {
  Hwnd hwnd = 0;
  uintptr_t id = 0;
  uint32_t period = 0;
  Clock::time_point due;
};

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
  bool closed = false;
  int waiting = 0;                   // the thread sits in a wait for messages
  std::condition_variable waitSeen;  // told whenever waiting goes up
};

struct Window {
  Hwnd hwnd = 0;
  WindowHandler* handler = nullptr;
  Hwnd parent = 0;
  std::vector<Hwnd> children;
  std::shared_ptr<ThreadQueue> queue;
  std::string className;
  std::string text;
  int id = 0;
  uint32_t style = 0;
  Rect rect;
  std::map<std::string, intptr_t> data;
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
  uintptr_t imageList = 0;
  uint32_t extendedStyle = 0;
  int32_t rangeLow = 0, rangeHigh = 100, position = 0;
  std::string location;  // browser strips: the address shown
  bool destroying = false;
  bool modal = false;
  bool modalEnded = false;
  intptr_t modalResult = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<Hwnd, std::shared_ptr<Window>> windows;  // handle order is creation order
  std::map<uint64_t, std::weak_ptr<ThreadQueue>> queues;
  Hwnd nextHandle = 1;
};

Registry& Reg();
extern std::atomic<UiBackend*> gBackend;

// The calling thread's queue, made on first use.
const std::shared_ptr<ThreadQueue>& MyQueue();
std::shared_ptr<Window> Find(Hwnd hwnd);
// Caller holds the registry mutex.
bool IsSelfOrDescendantLocked(Hwnd hwnd, Hwnd ancestor);
// Caller holds the queue's mutex: wakes the threads waiting on it.
void Notify(ThreadQueue& queue);
void WakeBackend(uint64_t threadId);
// Tells the backend that a window's data changed.
void Changed(Hwnd hwnd);
// Calls the window's handler, or the default handling; no exception leaves it.
LResult CallHandler(const std::shared_ptr<Window>& window, uint32_t message, WParam wParam,
                    LParam lParam);
// Answers a message sent across threads and wakes its sender.
void Complete(const std::shared_ptr<SentMessage>& sent, LResult result, bool failed);
// The calling thread's change counter, and a wait until it moves on from seen, a timer that the
// filter lets through is due, or timeoutMs has passed.
uint64_t Sequence();
void WaitForChange(Hwnd filter, uint32_t min, uint32_t max, uint64_t seen, uint32_t timeoutMs);
Hwnd CreateWindowImpl(WindowHandler* handler, Hwnd parent, const WindowSpec& shape, bool sendCreate);

// fn run on the live window under the registry mutex; otherwise when the handle is dead.
template <typename Fn>
auto WithWindow(Hwnd hwnd, Fn fn, decltype(fn(std::declval<Window&>())) otherwise) {
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().windows.find(hwnd);
  if (it == Reg().windows.end()) return otherwise;
  return fn(*it->second);
}

}  // namespace plat::internal
