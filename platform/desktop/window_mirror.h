// The window layer's windows as Qt widgets. Every window of the UI thread gets a widget of its
// class (a label, a button, a line edit, a list, a progress bar, a plain area); the widgets follow
// the windows' data and turn what a person does into the messages the window layer knows. Waits
// of the UI thread run Qt's event loop; waits of other threads stay on their own queues.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/window/window.h"

namespace plat::desktop {

class WindowMirror final : public QObject, public UiBackend {
 public:
  explicit WindowMirror(uint64_t uiThread);
  ~WindowMirror() override;

  void WindowCreated(Hwnd hwnd) override { MarkDirty(hwnd); }
  void WindowDestroyed(Hwnd hwnd) override { MarkDirty(hwnd); }
  void WindowChanged(Hwnd hwnd) override { MarkDirty(hwnd); }
  void Idle(uint64_t threadId, uint32_t timeoutMs) override;
  void Wake(uint64_t threadId) override;
  const char* Name() const override { return "qt"; }

  uint64_t UiThread() const { return uiThread_; }
  // UI thread, when the desktop stops: takes the widgets down and lets every waiting thread go.
  // A retired mirror stays allocated, since a thread may still be on its way into Idle.
  void Retire();
  // UI thread: brings the widgets up to date with the windows.
  void Sync();
  // UI thread: the widget of a window (null when it has none), and the window of a widget.
  QWidget* WidgetOf(Hwnd hwnd) const;
  Hwnd WindowOf(const QObject* object) const;
  // UI thread: the top-level widget a dialog owned by this window should stand over.
  QWidget* TopLevelOf(Hwnd hwnd) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable woken;
    bool pending = false;
  };
  struct Mirror {
    QPointer<QWidget> widget;
    std::string className;
    bool topLevel = false;
  };

  void MarkDirty(Hwnd hwnd);
  std::shared_ptr<Sleeper> SleeperOf(uint64_t threadId);
  void IdleUi(uint32_t timeoutMs);
  QWidget* Make(Hwnd hwnd, Mirror* mirror);
  void Update(Hwnd hwnd, Mirror& mirror);
  void UpdateList(Hwnd hwnd, QWidget* widget);
  void Watch(QWidget* widget, Hwnd hwnd);
  bool OnDrag(Hwnd hwnd, QEvent* event);
  void PaintFirstFrames();

  const uint64_t uiThread_;
  std::mutex mutex_;  // guards dirty_, sleepers_
  std::set<Hwnd> dirty_;
  std::map<uint64_t, std::shared_ptr<Sleeper>> sleepers_;
  std::atomic<bool> uiWoken_{false};
  std::atomic<bool> anyDirty_{true};
  std::atomic<bool> retired_{false};
  // UI thread only.
  std::map<Hwnd, Mirror> mirrors_;
  std::map<const QObject*, Hwnd> owners_;
  bool idling_ = false;
  bool syncing_ = false;
  Hwnd dragWindow_ = 0;  // the window whose drop target takes the drag in progress
  std::vector<QPointer<QWidget>> shownNow_;  // top-level widgets shown by this Sync
};

}  // namespace plat::desktop
