// Tests of the window and message layer: queues, sends across threads, timers, modal loops,
// liveness, keys and the window data that dialogs and lists are made of.
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/fixtures/pump.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

// Records every message a window receives.
struct Recorder : WindowHandler {
  std::vector<Msg> seen;
  std::function<LResult(Hwnd, uint32_t, WParam, LParam)> reply;
  LResult Handle(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) override {
    seen.push_back(Msg{hwnd, message, wParam, lParam});
    return reply ? reply(hwnd, message, wParam, lParam) : 0;
  }
  std::vector<uint32_t> Messages() const {
    std::vector<uint32_t> out;
    for (const Msg& m : seen) out.push_back(m.message);
    return out;
  }
};

using palum::testing::PumpUntil;

// A thread that owns one window and pumps only when told, so a test can hold it idle. At its end
// it destroys the window, or, when told not to, just ends and leaves that to the layer.
class OtherThread {
 public:
  explicit OtherThread(WindowHandler* handler, bool destroyAtEnd = true) {
    thread_ = std::thread([this, handler, destroyAtEnd] {
      hwnd_ = CreateWindow(handler);
      ready_ = true;
      while (!stop_) {
        if (pump_) {
          palum::testing::PumpPending();
          WaitMessage(5);
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
      if (destroyAtEnd) DestroyWindow(hwnd_);
    });
    while (!ready_) std::this_thread::sleep_for(1ms);
  }
  ~OtherThread() {
    stop_ = true;
    thread_.join();
  }
  Hwnd hwnd() const { return hwnd_; }
  void SetPumping(bool on) { pump_ = on; }

 private:
  std::thread thread_;
  std::atomic<Hwnd> hwnd_{0};
  std::atomic<bool> ready_{false}, stop_{false}, pump_{false};
};

struct Record {
  int32_t code;
  char text[64];
};

TEST(Messages, PostedMessagesComeOutInOrderAndHonourFilters) {
  Recorder recorder;
  Hwnd a = CreateWindow(&recorder);
  Hwnd child = CreateWindow(&recorder, a);
  Hwnd b = CreateWindow(&recorder);
  ASSERT_TRUE(PostMessage(a, kWmUser + 1, 1, 0));
  ASSERT_TRUE(PostMessage(b, kWmUser + 2, 2, 0));
  ASSERT_TRUE(PostMessage(child, kWmUser + 3, 3, 0));
  ASSERT_TRUE(PostMessage(0, kWmUser + 4, 4, 0));  // thread message

  Msg msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, false));  // looking does not take it
  EXPECT_EQ(msg.message, kWmUser + 1);
  // A window filter takes the window and its descendants, skipping others without losing them.
  ASSERT_TRUE(PeekMessage(&msg, a, 0, 0, true));
  EXPECT_EQ(msg.message, kWmUser + 1);
  ASSERT_TRUE(PeekMessage(&msg, a, 0, 0, true));
  EXPECT_EQ(msg.message, kWmUser + 3);
  EXPECT_FALSE(PeekMessage(&msg, a, 0, 0, true));
  // A range filter.
  ASSERT_TRUE(PeekMessage(&msg, 0, kWmUser + 4, kWmUser + 4, true));
  EXPECT_EQ(msg.hwnd, 0u);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, kWmUser + 2);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, false));

  PostQuitMessage(7);
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 7u);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(Messages, SameThreadSendIsADirectCall) {
  Recorder recorder;
  recorder.reply = [](Hwnd, uint32_t, WParam w, LParam l) { return static_cast<LResult>(w) + l; };
  Hwnd hwnd = CreateWindow(&recorder);
  EXPECT_EQ(SendMessage(hwnd, kWmUser, 40, 2), 42);
  auto record = std::make_shared<Record>(Record{5, "x"});
  LResult result = 0;
  EXPECT_TRUE(SendMessageTimeout(hwnd, kWmUser, 1, record, 100, &result));
  EXPECT_EQ(recorder.seen.back().lParam, reinterpret_cast<LParam>(record.get()));
  EXPECT_EQ(result, 1 + reinterpret_cast<LParam>(record.get()));
  Msg msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, false));  // nothing went through the queue
  DestroyWindow(hwnd);
}

TEST(Messages, HandlerExceptionsStopAtTheDispatch) {
  FunctionHandler thrower([](Hwnd, uint32_t message, WParam, LParam) -> LResult {
    if (message == kWmUser) throw std::runtime_error("boom");
    return 0;
  });
  Hwnd hwnd = CreateWindow(&thrower);
  EXPECT_EQ(SendMessage(hwnd, kWmUser, 0, 0), 0);
  PostMessage(hwnd, kWmUser, 0, 0);
  Msg msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, true));
  EXPECT_EQ(DispatchMessage(&msg), 0);
  DestroyWindow(hwnd);
}

TEST(CrossThreadSend, ReceiverReadsTheRecordTheSenderGaveUpOn) {
  std::atomic<int32_t> gotCode{0};
  std::string gotText;
  std::atomic<bool> handled{false};
  FunctionHandler receiver([&](Hwnd, uint32_t message, WParam, LParam lParam) -> LResult {
    if (message == kWmUser) {
      auto* record = reinterpret_cast<const Record*>(lParam);
      gotText = record->text;
      gotCode = record->code;
      handled = true;
    }
    return 9;
  });
  OtherThread other(&receiver);
  {
    auto record = std::make_shared<Record>();
    record->code = 70031;
    std::strcpy(record->text, "a.txt");
    LResult result = 1234;
    EXPECT_FALSE(SendMessageTimeout(other.hwnd(), kWmUser, 0, std::move(record), 100, &result));
    EXPECT_EQ(result, 0);
  }  // the sender holds nothing any more
  other.SetPumping(true);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!handled && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(handled);
  EXPECT_EQ(gotCode, 70031);
  EXPECT_EQ(gotText, "a.txt");

  // With the receiver pumping, a send is answered with the handler's result.
  LResult result = 0;
  EXPECT_TRUE(SendMessageTimeout(other.hwnd(), kWmUser + 1, 0, nullptr, 5000, &result));
  EXPECT_EQ(result, 9);
  EXPECT_EQ(SendMessage(other.hwnd(), kWmUser + 1, 0, 0), 9);
}

TEST(CrossThreadSend, ThreadsSendingToEachOtherDoNotDeadlock) {
  // This thread waits in its own send while the other sends back to it: the waiting sender must
  // still handle what is sent to it.
  FunctionHandler mine([](Hwnd, uint32_t message, WParam, LParam) -> LResult {
    return message == kWmUser + 1 ? 5 : 0;
  });
  Hwnd myWindow = CreateWindow(&mine);
  FunctionHandler theirs([&](Hwnd, uint32_t message, WParam, LParam) -> LResult {
    if (message != kWmUser) return 0;
    LResult back = 0;
    SendMessageTimeout(myWindow, kWmUser + 1, 0, nullptr, 5000, &back);
    return back + 1;
  });
  OtherThread other(&theirs);
  other.SetPumping(true);
  LResult result = 0;
  EXPECT_TRUE(SendMessageTimeout(other.hwnd(), kWmUser, 0, nullptr, 5000, &result));
  EXPECT_EQ(result, 6);
  DestroyWindow(myWindow);
}

TEST(CrossThreadSend, ManySendersAndPostersAreAllAnsweredOnce) {
  std::atomic<int> sends{0}, posts{0};
  FunctionHandler receiver([&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
    if (message == kWmUser) ++sends;
    if (message == kWmUser + 1) ++posts;
    return static_cast<LResult>(wParam) * 2;
  });
  OtherThread other(&receiver);
  other.SetPumping(true);
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        LResult result = 0;
        WParam value = static_cast<WParam>(t * kEach + i);
        if (!SendMessageTimeout(other.hwnd(), kWmUser, value, std::make_shared<int>(i), 10000,
                                &result) ||
            result != static_cast<LResult>(value) * 2)
          ++wrong;
        PostMessage(other.hwnd(), kWmUser + 1, 0, 0);
      }
    });
  for (auto& sender : senders) sender.join();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (posts < kThreads * kEach && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(sends, kThreads * kEach);
  EXPECT_EQ(posts, kThreads * kEach);
}

TEST(CrossThreadSend, SendToAThreadThatEndsFailsInsteadOfHanging) {
  FunctionHandler receiver([](Hwnd, uint32_t, WParam, LParam) -> LResult { return 1; });
  Hwnd hwnd;
  std::atomic<bool> sent{false};
  std::thread sender;
  {
    OtherThread other(&receiver, false);  // never pumps, never destroys
    hwnd = other.hwnd();
    sender = std::thread([&] {
      // No time limit: only the receiver's end can release this call.
      EXPECT_EQ(SendMessage(hwnd, kWmUser, 0, 0), 0);
      sent = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sent);
  }  // the receiving thread ends here
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(IsWindow(hwnd));  // its windows died with it

  // The same when the owner destroys the window without having pumped, once the send waits on it.
  std::atomic<Hwnd> target{0};
  std::atomic<bool> done{false}, sendSeen{false};
  std::thread owner([&] {
    target = CreateWindow(&receiver);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!(GetQueueStatus() & kQsSendMessage) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    sendSeen = (GetQueueStatus() & kQsSendMessage) != 0;
    DestroyWindow(target);
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (target == 0) std::this_thread::sleep_for(1ms);
  std::thread waiter([&] {
    EXPECT_FALSE(SendMessageTimeout(target, kWmUser, 0, nullptr, 60000, nullptr));
    done = true;
  });
  waiter.join();
  owner.join();
  EXPECT_TRUE(sendSeen);
}

TEST(Liveness, DestroyedHandlesStayDeadAndTakeTheirMessagesAlong) {
  Recorder parentLog, childLog;
  Hwnd parent = CreateWindow(&parentLog, 0, "Dialog");
  Hwnd child = CreateWindow(&childLog, parent, "Button", "OK", 1);
  ASSERT_NE(parent, 0u);
  EXPECT_EQ(GetChildren(parent), std::vector<Hwnd>{child});
  PostMessage(parent, kWmUser, 0, 0);
  SetTimer(parent, 1, 10);

  // kWmDestroy reaches the parent while its child is still there to be read.
  Hwnd childSeenAtDestroy = 0;
  parentLog.reply = [&](Hwnd h, uint32_t m, WParam, LParam) -> LResult {
    if (m == kWmDestroy) childSeenAtDestroy = GetDlgItem(h, 1);
    return 0;
  };
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_EQ(childSeenAtDestroy, child);
  EXPECT_EQ(childLog.Messages(), (std::vector<uint32_t>{kWmCreate, kWmDestroy}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_FALSE(PostMessage(parent, kWmUser, 0, 0));
  EXPECT_EQ(SendMessage(parent, kWmUser, 0, 0), 0);
  EXPECT_FALSE(SendMessageTimeout(parent, kWmUser, 0, nullptr, 100, nullptr));
  EXPECT_EQ(SetTimer(parent, 2, 10), 0u);
  EXPECT_EQ(CreateWindow(nullptr, parent), 0u);  // no children for a dead parent
  std::this_thread::sleep_for(20ms);
  Msg msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, true));  // neither the post nor the timer survive

  Hwnd next = CreateWindow(nullptr);
  EXPECT_GT(next, child);  // handles are never reused
  EXPECT_TRUE(IsWindow(next));
  DestroyWindow(next);
}

TEST(Liveness, PostedPayloadLivesUntilDispatchedAndNoLonger) {
  std::weak_ptr<void> seenAlive;
  bool aliveAtDispatch = false;
  FunctionHandler handler([&](Hwnd, uint32_t, WParam wParam, LParam) -> LResult {
    aliveAtDispatch = !seenAlive.expired() && std::strcmp(reinterpret_cast<char*>(wParam), "ok") == 0;
    return 0;
  });
  Hwnd hwnd = CreateWindow(&handler);
  auto buffer = std::shared_ptr<char[]>(new char[260]{'o', 'k', 0});
  seenAlive = buffer;
  ASSERT_TRUE(PostMessage(hwnd, kWmUser, reinterpret_cast<WParam>(buffer.get()), 0, buffer));
  buffer.reset();
  {
    Msg msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, true));
    DispatchMessage(&msg);
  }
  EXPECT_TRUE(aliveAtDispatch);
  EXPECT_TRUE(seenAlive.expired());

  // Dropped unread: with its window, or with a thread that ends without pumping.
  auto dropped = std::make_shared<int>(1);
  std::weak_ptr<int> droppedWatch = dropped;
  PostMessage(hwnd, kWmUser, 0, 0, std::move(dropped));
  DestroyWindow(hwnd);
  EXPECT_TRUE(droppedWatch.expired());
  auto orphan = std::make_shared<int>(2);
  std::weak_ptr<int> orphanWatch = orphan;
  {
    OtherThread other(nullptr, false);
    PostMessage(other.hwnd(), kWmUser, 0, 0, std::move(orphan));
  }
  EXPECT_TRUE(orphanWatch.expired());
}

TEST(Liveness, OnlyTheOwningThreadDestroysAWindow) {
  Hwnd hwnd = CreateWindow(nullptr);
  bool destroyedElsewhere = true;
  std::thread([&] { destroyedElsewhere = DestroyWindow(hwnd); }).join();
  EXPECT_FALSE(destroyedElsewhere);
  EXPECT_TRUE(IsWindow(hwnd));
  bool alive = false;
  std::thread([&] { alive = IsWindow(hwnd) && !IsWindowOnCurrentThread(hwnd); }).join();
  EXPECT_TRUE(alive);
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(Timers, FireOnThePumpingThreadUntilKilled) {
  Recorder recorder;
  Hwnd hwnd = CreateWindow(&recorder);
  EXPECT_EQ(SetTimer(hwnd, 7777, 10), 7777u);
  int ticks = 0;
  recorder.reply = [&](Hwnd, uint32_t m, WParam w, LParam) -> LResult {
    if (m == kWmTimer && w == 7777) ++ticks;
    return 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));

  // A late timer fires once, not once per missed period. (Setting the id again restarts it, here
  // with a period long enough that the second look cannot meet the next tick.)
  SetTimer(hwnd, 7777, 100);
  std::this_thread::sleep_for(350ms);
  Msg msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, true));
  EXPECT_EQ(msg.message, kWmTimer);
  EXPECT_EQ(msg.wParam, 7777u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, true));

  // Killing a due timer takes back its pending tick.
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(KillTimer(hwnd, 7777));
  EXPECT_FALSE(KillTimer(hwnd, 7777));
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, true));
  DestroyWindow(hwnd);
}

TEST(Timers, DieWithAChildDestroyedByItsParentsThread) {
  Hwnd parent = CreateWindow(nullptr);
  std::atomic<Hwnd> child{0};
  std::atomic<bool> parentGone{false};
  std::atomic<int> ticksAfter{0};
  std::thread owner([&] {
    child = CreateWindow(nullptr, parent);
    SetTimer(child, 1, 10);
    while (!parentGone) std::this_thread::sleep_for(1ms);
    auto until = std::chrono::steady_clock::now() + 100ms;
    Msg msg;
    while (std::chrono::steady_clock::now() < until) {
      while (PeekMessage(&msg, 0, 0, 0, true))
        if (msg.message == kWmTimer) ++ticksAfter;
      WaitMessage(5);
    }
  });
  while (child == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  parentGone = true;
  owner.join();
  EXPECT_EQ(ticksAfter, 0);
}

TEST(Timers, WakeALoopThatIsAlreadyWaiting) {
  // A thread blocked in GetMessage with nothing queued must notice a timer set from elsewhere.
  std::atomic<Hwnd> hwnd{0};
  std::atomic<uint64_t> ownerThread{0};
  std::atomic<bool> gotTimer{false};
  std::thread owner([&] {
    ownerThread = CurrentThreadId();
    hwnd = CreateWindow(nullptr);
    Msg msg;
    while (GetMessage(&msg, 0, 0, 0))
      if (msg.message == kWmTimer) {
        gotTimer = true;
        PostQuitMessage(0);
      }
    DestroyWindow(hwnd);
  });
  while (hwnd == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(WaitForInputIdle(ownerThread, 10000));
  SetTimer(hwnd, 1, 10);
  owner.join();
  EXPECT_TRUE(gotTimer);
}

TEST(Keys, HooksSeeKeyDownsAndTranslationMakesCharacters) {
  Recorder recorder;
  Hwnd hwnd = CreateWindow(&recorder);
  std::vector<WParam> hooked;
  int id = AddKeyHook([&](const Msg& m) {
    hooked.push_back(m.wParam);
    return m.wParam == kVkDelete;  // the list's Delete key is taken by the hook
  });
  PressKey(hwnd, kVkDelete);
  PressKey(hwnd, 'A');
  PostMessage(hwnd, kWmUser, 0, 0);
  PostQuitMessage(0);
  EXPECT_EQ(RunMessageLoop(), 0);
  RemoveKeyHook(id);

  EXPECT_EQ(hooked, (std::vector<WParam>{kVkDelete, 'A'}));
  EXPECT_EQ(recorder.Messages(), (std::vector<uint32_t>{kWmCreate, kWmKeyUp, kWmKeyDown, kWmChar,
                                                         kWmKeyUp, kWmUser}));
  EXPECT_EQ(recorder.seen[3].wParam, static_cast<WParam>('a'));
  DestroyWindow(hwnd);
}

TEST(Keys, FocusBelongsToOneLiveWindowOfTheCallingThread) {
  Recorder first, second;
  Hwnd a = CreateWindow(&first);
  Hwnd b = CreateWindow(&second, a);
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_EQ(SetFocus(a), 0u);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(first.seen.back().message, kWmKillFocus);
  EXPECT_EQ(first.seen.back().wParam, b);
  EXPECT_EQ(second.seen.back().message, kWmSetFocus);
  EXPECT_EQ(second.seen.back().wParam, a);
  EXPECT_TRUE(IsSelfOrDescendant(b, a));
  EXPECT_FALSE(IsSelfOrDescendant(a, b));

  // Another thread's window cannot take this thread's focus, nor a dead one; neither changes it.
  Hwnd foreign = 0;
  std::thread([&] {
    foreign = CreateWindow(nullptr);
    EXPECT_EQ(GetFocus(), 0u);  // the focus is per thread
  }).join();
  EXPECT_EQ(SetFocus(foreign), 0u);
  EXPECT_EQ(GetFocus(), b);
  Hwnd gone = CreateWindow(nullptr);
  DestroyWindow(gone);
  EXPECT_EQ(SetFocus(gone), 0u);
  EXPECT_EQ(GetFocus(), b);

  DestroyWindow(b);
  EXPECT_EQ(GetFocus(), 0u);  // the focus goes with its window
  SetFocus(a);
  EXPECT_EQ(SetFocus(0), a);
  EXPECT_EQ(GetFocus(), 0u);
  DestroyWindow(a);
}

// A dialog that ends itself from a timer, as a progress dialog does when its job is done.
struct TimedDialog : WindowHandler {
  intptr_t endWith = 0;
  std::vector<uint32_t> commands;
  bool ownerDisabledWhileModal = false;  // and the dialog shown and active
  Hwnd owner = 0;
  LResult Handle(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) override {
    switch (message) {
      case kWmInitDialog:
        if (lParam == 1) SetTimer(hwnd, 7777, 10);
        return 1;
      case kWmTimer:
        KillTimer(hwnd, wParam);
        ownerDisabledWhileModal = owner != 0 && !IsWindowEnabled(owner) && IsWindowVisible(hwnd) &&
                                  GetActiveWindow() == hwnd;
        EndDialog(hwnd, endWith);
        return 0;
      case kWmCommand:
        commands.push_back(static_cast<uint32_t>(wParam & 0xFFFF));
        EndDialog(hwnd, static_cast<intptr_t>(wParam & 0xFFFF));
        return 0;
      default:
        return DefDialogProc(hwnd, message, wParam, lParam);
    }
  }
};

TEST(ModalLoop, ReturnsTheEndResultAndRestoresTheOwner) {
  Hwnd owner = CreateWindow(nullptr, 0, "Control");
  TimedDialog handler;
  handler.owner = owner;
  handler.endWith = 42;
  Hwnd dialog = CreateDialog(&handler, owner, WindowSpec{"", "파일 업로드", 0, kWsPopup, {}},
                             {WindowSpec{"Button", "전송중지", kIdCancel, kWsChild | kWsVisible, {}}},
                             1);
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(GetClassName(dialog), "Dialog");
  EXPECT_FALSE(IsWindowVisible(dialog));
  SetActiveWindow(owner);
  EXPECT_EQ(RunModal(dialog), 42);
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_TRUE(handler.ownerDisabledWhileModal);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_TRUE(IsWindow(dialog));  // ending the loop does not destroy the dialog
  DestroyWindow(dialog);
  DestroyWindow(owner);
}

TEST(ModalLoop, KeysButtonsAndTheCloseBoxBecomeCommands) {
  struct Case {
    const char* what;
    std::function<void(Hwnd)> act;
    intptr_t expected;
  };
  const Case cases[] = {
      {"escape", [](Hwnd d) { PressKey(GetDlgItem(d, kIdCancel), kVkEscape); }, kIdCancel},
      {"enter", [](Hwnd d) { PressKey(d, kVkReturn); }, kIdOk},
      {"close box", [](Hwnd d) { PostMessage(d, kWmClose, 0, 0); }, kIdCancel},
      // A click ends the dialog before its loop runs: the loop must return at once.
      {"button", [](Hwnd d) { ClickButton(GetDlgItem(d, kIdCancel)); }, kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimedDialog handler;
    Hwnd dialog = CreateDialog(&handler, 0, WindowSpec{}, {WindowSpec{"Button", "", kIdCancel}});
    c.act(dialog);
    EXPECT_EQ(RunModal(dialog), c.expected);
    EXPECT_EQ(handler.commands, std::vector<uint32_t>{static_cast<uint32_t>(c.expected)});
    DestroyWindow(dialog);
  }
}

// An in-place control's key handling works while a modal dialog runs, as it does in the outer
// loop; the dialog holds the focus while it runs and gives it back.
TEST(ModalLoop, RunsTheKeyHooksAndHoldsTheFocus) {
  Hwnd page = CreateWindow(nullptr);
  SetFocus(page);
  TimedDialog handler;
  Hwnd dialog = CreateDialog(&handler, 0, WindowSpec{}, {WindowSpec{"Button", "", kIdCancel}});
  Hwnd focusInLoop = 0;
  std::vector<WParam> hooked;
  int id = AddKeyHook([&](const Msg& m) {
    hooked.push_back(m.wParam);
    focusInLoop = GetFocus();
    return m.wParam == kVkEscape && hooked.size() == 1;  // the first Escape is swallowed
  });
  PressKey(dialog, kVkEscape);
  PressKey(dialog, kVkDelete);
  PressKey(GetDlgItem(dialog, kIdCancel), kVkEscape);
  EXPECT_EQ(RunModal(dialog), kIdCancel);
  RemoveKeyHook(id);
  EXPECT_EQ(hooked, (std::vector<WParam>{kVkEscape, kVkDelete, kVkEscape}));
  EXPECT_EQ(handler.commands, std::vector<uint32_t>{kIdCancel});
  EXPECT_EQ(focusInLoop, dialog);
  EXPECT_EQ(GetFocus(), page);
  DestroyWindow(dialog);
  DestroyWindow(page);
}

TEST(ModalLoop, QuitAndDestructionEndTheLoopWithoutAResult) {
  TimedDialog handler;
  Hwnd dialog = CreateDialog(&handler, 0, WindowSpec{}, {});
  PostQuitMessage(3);
  EXPECT_EQ(RunModal(dialog), -1);
  Msg msg;
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));  // the quit is passed on to the outer loop
  EXPECT_EQ(msg.wParam, 3u);

  FunctionHandler destroyer([](Hwnd hwnd, uint32_t message, WParam, LParam) -> LResult {
    if (message == kWmUser) DestroyWindow(hwnd);
    return 0;
  });
  Hwnd doomed = CreateDialog(&destroyer, 0, WindowSpec{}, {});
  PostMessage(doomed, kWmUser, 0, 0);
  EXPECT_EQ(RunModal(doomed), -1);
  EXPECT_FALSE(IsWindow(doomed));
  EXPECT_EQ(RunModal(doomed), -1);

  // Destroyed by a message another thread sends while the loop waits: nothing is posted after
  // it, so the loop must notice the destruction by itself.
  Hwnd target = CreateDialog(&destroyer, 0, WindowSpec{}, {});
  const uint64_t loopThread = CurrentThreadId();
  std::atomic<bool> returned{false}, neededNudge{false};
  std::thread sender([&] {
    while (!IsModalRunning(target)) std::this_thread::sleep_for(1ms);
    SendMessageTimeout(target, kWmUser, 0, nullptr, 5000, nullptr);
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!returned) {
      neededNudge = true;  // wake the stuck loop so the test fails instead of hanging
      PostThreadMessage(loopThread, kWmNull, 0, 0);
    }
  });
  EXPECT_EQ(RunModal(target), -1);
  returned = true;
  sender.join();
  EXPECT_FALSE(neededNudge);
  EXPECT_FALSE(IsWindow(target));
  Msg leftover;
  while (PeekMessage(&leftover, 0, 0, 0, true)) {
  }
}

TEST(ModalLoop, EndDialogFromAnotherThreadWakesTheLoop) {
  TimedDialog handler;
  Hwnd dialog = CreateDialog(&handler, 0, WindowSpec{}, {});
  std::thread ender([&] {
    while (!IsModalRunning(dialog)) std::this_thread::sleep_for(1ms);
    EndDialog(dialog, 5);
  });
  EXPECT_EQ(RunModal(dialog), 5);
  ender.join();
  DestroyWindow(dialog);
}

// Rectangles may be made of any numbers (a page's sizes among them): their extents stop at the
// 32-bit bounds instead of overflowing.
TEST(WindowData, RectExtentsNeverOverflow) {
  const struct {
    Rect rect;
    int32_t width, height;
  } cases[] = {
      {{-1, -1, 400, 91}, 401, 92},
      {{-1, -1, INT32_MAX, INT32_MAX}, INT32_MAX, INT32_MAX},
      {{INT32_MAX, INT32_MAX, INT32_MIN, -1}, INT32_MIN, INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rect.Width(), c.width);
    EXPECT_EQ(c.rect.Height(), c.height);
  }
  Hwnd hwnd = CreateWindow(nullptr);
  EXPECT_TRUE(MoveWindow(hwnd, cases[1].rect));
  DestroyWindow(hwnd);
}

TEST(WindowData, DialogsAndListsAreReadableData) {
  Recorder recorder;
  Hwnd dialog = CreateWindow(&recorder, 0, "Dialog", "", 201, kWsChild);
  Hwnd list = CreateWindow(nullptr, dialog, "ListView", "", 201, kWsChild | kWsVisible | kWsBorder);
  EXPECT_EQ(GetDlgItem(dialog, 201), list);
  EXPECT_EQ(GetParent(list), dialog);
  EXPECT_EQ(FindWindow("ListView"), list);

  MoveWindow(dialog, Rect{0, 0, 400, 300});
  EXPECT_EQ(recorder.seen.back().message, kWmSize);
  EXPECT_EQ(recorder.seen.back().lParam, 400 | (300 << 16));
  EXPECT_EQ(GetWindowRect(dialog), (Rect{0, 0, 400, 300}));

  EXPECT_EQ(ListInsertColumn(list, 0, {"파일명", 281}), 0);
  EXPECT_EQ(ListInsertColumn(list, 1, {"파일크기(Bytes)", 116}), 1);
  EXPECT_EQ(ListInsertColumn(list, 9, {"", 0}), 2);  // clamped to the end
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    int row = ListInsertRow(list, ListRowCount(list), name, 2);
    ListSetText(list, row, 2, std::string("/tmp/") + name);
  }
  EXPECT_EQ(ListGetText(list, 3, 2), "/tmp/d.txt");
  EXPECT_EQ(ListGetText(list, 3, 1), "");  // never set
  ListSetSelected(list, 1, true);
  ListSetSelected(list, 3, true);
  for (int row; (row = ListNextSelected(list)) >= 0;) ListDeleteRow(list, row);
  ASSERT_EQ(ListRowCount(list), 2);
  EXPECT_EQ(ListGetText(list, 0, 0), "a.txt");
  EXPECT_EQ(ListGetText(list, 1, 0), "c.txt");

  // A window without a handler acts by default: minimised by the system command, as show-desktop
  // does to top-level windows, and destroyed by a close.
  Hwnd frame = CreateWindow(nullptr, 0, "Frame", "", 0, kWsVisible);
  PostMessage(frame, kWmSysCommand, kScMinimize, 0);
  PostMessage(frame, kWmClose, 0, 0);
  Msg msg;
  ASSERT_TRUE(PeekMessage(&msg, frame, 0, 0, true));
  DispatchMessage(&msg);
  EXPECT_TRUE(GetStyle(frame) & kWsMinimize);
  ASSERT_TRUE(PeekMessage(&msg, frame, 0, 0, true));
  DispatchMessage(&msg);
  EXPECT_FALSE(IsWindow(frame));

  DestroyWindow(dialog);
  EXPECT_EQ(ListRowCount(list), -1);
  EXPECT_EQ(ListInsertRow(list, 0, "x", 0), -1);
  EXPECT_EQ(ListNextSelected(list), -1);
  EXPECT_FALSE(ListDeleteAll(list));
}

// The banner strip records where it was sent; other windows and dead ones take no address.
TEST(WindowData, BrowserStripsRecordTheirAddress) {
  Hwnd dialog = CreateWindow(nullptr, 0, "Dialog");
  Hwnd strip = CreateWindow(nullptr, dialog, kBrowserClass, "", 202, kWsChild | kWsVisible);
  Hwnd label = CreateWindow(nullptr, dialog, "Static", "", 204, kWsChild | kWsVisible);
  EXPECT_EQ(BrowserLocation(strip), "");
  EXPECT_TRUE(BrowserNavigate(strip, "http://localhost/ad/"));
  EXPECT_EQ(BrowserLocation(strip), "http://localhost/ad/");
  EXPECT_FALSE(BrowserNavigate(label, "http://localhost/ad/"));
  EXPECT_EQ(BrowserLocation(label), "");
  DestroyWindow(dialog);
  EXPECT_FALSE(BrowserNavigate(strip, "http://elsewhere/"));
  EXPECT_EQ(BrowserLocation(strip), "");
}

// A backend that records idles and wakes, standing in for a toolkit's event loop.
struct FakeBackend : UiBackend {
  std::atomic<int> idles{0}, wakes{0};
  void Idle(uint64_t, uint32_t timeoutMs) override {
    ++idles;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 2)));
  }
  void Wake(uint64_t) override { ++wakes; }
  const char* Name() const override { return "fake"; }
};

TEST(Backend, DrivesTheWaitsOfTheLoop) {
  EXPECT_STREQ(UiBackendName(), "headless");
  FakeBackend backend;
  EXPECT_EQ(SetUiBackend(&backend), nullptr);
  Hwnd hwnd = CreateWindow(nullptr);
  const uint64_t me = CurrentThreadId();
  std::thread poster([&] {
    EXPECT_TRUE(WaitForInputIdle(me, 10000));  // the loop idles in the backend
    PostMessage(hwnd, kWmUser, 0, 0);
  });
  Msg msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  poster.join();
  EXPECT_EQ(msg.message, kWmUser);
  EXPECT_GT(backend.idles, 0);
  EXPECT_GT(backend.wakes, 0);
  EXPECT_STREQ(UiBackendName(), "fake");
  DestroyWindow(hwnd);
  EXPECT_EQ(SetUiBackend(nullptr), &backend);
}

}  // namespace
}  // namespace plat
