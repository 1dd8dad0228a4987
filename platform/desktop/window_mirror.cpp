/*
 * Mirrors the window layer's windows as Qt widgets on the UI thread and feeds the widgets' input
 * back into that layer. Any thread marks a window dirty and wakes the UI thread. Sync then deletes
 * widgets of windows that have gone, builds widgets for new ones with Make, refreshes dirty ones
 * with Update, and paints freshly shown top-level windows. mirrors_ maps windows to widgets, and
 * owners_ maps widgets back to windows, so eventFilter can turn focus, keys, close requests and
 * drags into window-layer calls. Idle and Wake also park other threads on per-thread Sleepers.
 * After Retire, the waking, idling and syncing calls return at once.
 */
#include "platform/desktop/window_mirror.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <climits>

#include "platform/desktop/banner_view.h"
#include "platform/desktop/qt_text.h"
#include "platform/shell/drag_drop.h"

namespace plat::desktop {

namespace {

// Style bits of the controls the widgets draw differently.
constexpr uint32_t kButtonKindMask = 0x000F;
// kGroupBox is a value of the masked low four bits, not a bit of its own; kListSingleSelection is
// tested as a single bit.
constexpr uint32_t kGroupBox = 0x0007;
constexpr uint32_t kListSingleSelection = 0x0004;

// The icon of a file's kind from the desktop's icon theme, by its name; the style's file icon
// when the theme has none.
QIcon FileKindIcon(const QString& name) {
  // Built once and reused. MatchExtension goes by the name alone, so the file need not exist.
  static QMimeDatabase types;
  QMimeType type = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // The type's own icon first, then its generic one, then the style's plain file icon.
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
  return icon;
}

// The virtual key of a Qt key that the window layer reacts to; 0 for keys a widget keeps.
uint32_t VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Escape: return kVkEscape;
    // Return and Enter both become kVkReturn.
    case Qt::Key_Return:
    case Qt::Key_Enter: return kVkReturn;
    case Qt::Key_Delete: return kVkDelete;
    case Qt::Key_F5: return kVkF5;
    default: return 0;
  }
}

// Every drop effect a Qt drag allows, in the window layer's terms.
uint32_t AllowedEffects(Qt::DropActions actions) {
  uint32_t effects = 0;
  if (actions & Qt::CopyAction) effects |= shell::kDropEffectCopy;
  if (actions & Qt::MoveAction) effects |= shell::kDropEffectMove;
  if (actions & Qt::LinkAction) effects |= shell::kDropEffectLink;
  return effects;
}

// When a target leaves several effects set, Copy wins over Move and Move over Link. With none set
// the result is IgnoreAction, which refuses the drop.
Qt::DropAction ChosenAction(uint32_t effect) {
  if (effect & shell::kDropEffectCopy) return Qt::CopyAction;
  if (effect & shell::kDropEffectMove) return Qt::MoveAction;
  if (effect & shell::kDropEffectLink) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

// What a drag carries: the local files of a text/uri-list, or nothing a drop target takes as
// files when anything else is dragged.
shell::DropData DragData(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return shell::DropData();
  std::vector<std::string> paths;
  for (const QUrl& url : mime->urls()) {
    // All or nothing: two local files dragged with one web link give no files at all.
    if (!url.isLocalFile()) return shell::DropData();
    paths.push_back(FromQt(url.toLocalFile()));
  }
  if (paths.empty()) return shell::DropData();
  return shell::DropData(std::move(paths));
}

shell::DropPoint PointOf(const QPoint& point) { return {point.x(), point.y()}; }

}  // namespace

WindowMirror::WindowMirror(uint64_t uiThread) : uiThread_(uiThread) {}

WindowMirror::~WindowMirror() { Retire(); }

void WindowMirror::Retire() {
  // exchange lets Retire run once; the destructor's later call returns here.
  if (retired_.exchange(true)) return;
  // Only top-level widgets are deleted; each child goes with its Qt parent.
  for (auto& [hwnd, mirror] : mirrors_)
    if (mirror.topLevel && mirror.widget) delete mirror.widget.data();
  mirrors_.clear();
  owners_.clear();
  std::lock_guard lock(mutex_);
  // Every parked thread is released, and its wait predicate also sees retired_.
  for (auto& [thread, sleeper] : sleepers_) {
    std::lock_guard wake(sleeper->mutex);
    sleeper->pending = true;
    sleeper->woken.notify_all();
  }
}

void WindowMirror::MarkDirty(Hwnd hwnd) {
  if (retired_) return;
  {
    std::lock_guard lock(mutex_);
    // Under the mutex because any thread may mark. anyDirty_ lets Sync skip the lock when nothing
    // changed.
    dirty_.insert(hwnd);
  }
  anyDirty_ = true;
  // The UI thread syncs itself in IdleUi, so only other threads need to wake it.
  if (CurrentThreadId() != uiThread_) Wake(uiThread_);
}

std::shared_ptr<WindowMirror::Sleeper> WindowMirror::SleeperOf(uint64_t threadId) {
  std::lock_guard lock(mutex_);
  auto& sleeper = sleepers_[threadId];
  if (!sleeper) sleeper = std::make_shared<Sleeper>();
  return sleeper;
}

void WindowMirror::Wake(uint64_t threadId) {
  if (retired_) return;
  if (threadId == uiThread_) {
    uiWoken_ = true;
    // Wakes a processEvents that is blocked waiting for events, so IdleUi returns and syncs.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(qApp->thread()))
      dispatcher->wakeUp();
    return;
  }
  std::shared_ptr<Sleeper> sleeper = SleeperOf(threadId);
  {
    std::lock_guard lock(sleeper->mutex);
    // pending is set under the sleeper's mutex, so a wake sent before the thread starts waiting is
    // not lost: its next Idle returns at once.
    sleeper->pending = true;
  }
  sleeper->woken.notify_all();
}

void WindowMirror::Idle(uint64_t threadId, uint32_t timeoutMs) {
  if (retired_) return;
  if (threadId == uiThread_) {
    IdleUi(timeoutMs);
    return;
  }
  // A zero timeout returns without clearing pending, so a waiting wake still ends the next real
  // wait.
  if (timeoutMs == 0) return;
  std::shared_ptr<Sleeper> sleeper = SleeperOf(threadId);
  std::unique_lock lock(sleeper->mutex);
  auto woken = [&] { return sleeper->pending || retired_; };
  // 0xFFFFFFFF waits with no limit; any other value waits at most that many milliseconds. Clearing
  // pending afterwards makes one wake end one wait.
  if (timeoutMs == 0xFFFFFFFF)
    sleeper->woken.wait(lock, woken);
  else
    sleeper->woken.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
  sleeper->pending = false;
}

void WindowMirror::IdleUi(uint32_t timeoutMs) {
  // A widget's handler that waits on the window layer gets here inside Qt's loop: it returns at
  // once rather than run the loop inside itself.
  if (idling_) return;
  idling_ = true;
  // The first Sync shows changes from other threads before waiting. The second shows what handlers
  // changed while events ran.
  Sync();
  // A wake that already arrived, or a zero timeout, gets one pass over pending events without
  // blocking.
  if (uiWoken_.exchange(false) || timeoutMs == 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } else {
    // The single-shot timer's timeout is an event, so it ends the blocking wait after timeoutMs at
    // the latest. For no limit it is never started. QTimer takes an int: 3000000000 becomes
    // INT_MAX.
    QTimer limit;
    if (timeoutMs != 0xFFFFFFFF) {
      limit.setSingleShot(true);
      limit.start(static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX)));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    uiWoken_ = false;
  }
  Sync();
  idling_ = false;
}

// Null both for an unknown window and for one whose widget pointer has gone empty.
QWidget* WindowMirror::WidgetOf(Hwnd hwnd) const {
  auto it = mirrors_.find(hwnd);
  return it == mirrors_.end() ? nullptr : it->second.widget.data();
}

Hwnd WindowMirror::WindowOf(const QObject* object) const {
  auto it = owners_.find(object);
  return it == owners_.end() ? 0 : it->second;
}

QWidget* WindowMirror::TopLevelOf(Hwnd hwnd) const {
  QWidget* widget = WidgetOf(hwnd);
  return widget ? widget->window() : nullptr;
}

void WindowMirror::Sync() {
  // The flag is cleared before the set is taken, so a window marked while this runs raises it
  // again for the next Sync. syncing_ stops a nested Sync.
  if (retired_ || syncing_ || !anyDirty_.exchange(false)) return;
  syncing_ = true;
  std::set<Hwnd> dirty;
  {
    std::lock_guard lock(mutex_);
    dirty.swap(dirty_);
  }
  // Widgets of windows that have gone go first, children before their parents.
  for (auto it = mirrors_.rbegin(); it != mirrors_.rend();) {
    // std::next(it).base() is the element it points to. Erase returns the next element forward,
    // whose reverse iterator refers to the one before the erased entry, so the walk goes on
    // downward.
    auto current = std::next(it).base();
    if (IsWindow(current->first)) {
      ++it;
      continue;
    }
    if (QWidget* widget = current->second.widget.data()) {
      owners_.erase(widget);
      if (auto* tree = qobject_cast<QTreeWidget*>(widget)) owners_.erase(tree->viewport());
      widget->hide();
      // Hidden now and deleted later by the event loop. owners_ loses it at once, so its pending
      // events no longer reach a window.
      widget->deleteLater();
    }
    it = std::make_reverse_iterator(mirrors_.erase(current));
  }
  // Creation order puts parents before their children.
  for (Hwnd hwnd : GetAllWindows()) {
    // Only windows of the calling thread, the UI thread, are mirrored.
    if (!IsWindowOnCurrentThread(hwnd)) continue;
    auto it = mirrors_.find(hwnd);
    // Fresh also covers a mirror whose widget pointer has gone empty, for example a child deleted
    // with its parent.
    bool fresh = it == mirrors_.end() || !it->second.widget;
    if (fresh) {
      Mirror mirror;
      if (!Make(hwnd, &mirror)) continue;
      it = mirrors_.insert_or_assign(hwnd, std::move(mirror)).first;
    }
    // New widgets get a full update; existing ones only when marked dirty.
    if (fresh || dirty.count(hwnd)) Update(hwnd, it->second);
  }
  PaintFirstFrames();
  syncing_ = false;
}

void WindowMirror::PaintFirstFrames() {
  // A window that just appeared is drawn, children and all, before the UI thread goes on: a job
  // that ends quickly, or a handler that holds the thread, would otherwise leave it black.
  constexpr qint64 kExposeWaitMs = 250;
  std::vector<QPointer<QWidget>> shown;
  // Swapped out first, so widgets shown while this loop runs events start a new list.
  shown.swap(shownNow_);
  for (const QPointer<QWidget>& widget : shown) {
    if (!widget || !widget->isVisible()) continue;
    QElapsedTimer waited;
    waited.start();
    while (widget && widget->windowHandle() && !widget->windowHandle()->isExposed() &&
           waited.elapsed() < kExposeWaitMs) {
      // Events run, with 2 ms sleeps between passes, until the window is exposed or 250 ms have
      // gone. The pointer is checked again each pass because events may delete the widget.
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (widget && widget->windowHandle() && !widget->windowHandle()->isExposed())
        QThread::msleep(2);
    }
    // repaint draws at once instead of waiting for the loop.
    if (widget) widget->repaint();
  }
}

QWidget* WindowMirror::Make(Hwnd hwnd, Mirror* mirror) {
  std::string className = GetClassName(hwnd);
  uint32_t style = GetStyle(hwnd);
  Hwnd parent = GetParent(hwnd);
  QWidget* parentWidget = parent ? WidgetOf(parent) : nullptr;
  // Top-level when the parent has no widget, when the window is a popup, or when it lacks the
  // child style.
  bool topLevel = !parentWidget || (style & kWsPopup) || !(style & kWsChild);
  QWidget* widget = nullptr;
  if (className == "Button") {
    if ((style & kButtonKindMask) == kGroupBox) {
      widget = new QGroupBox;
    } else {
      auto* button = new QPushButton;
      // Without auto-default, Qt does not press the button on Enter; Enter goes to the window
      // layer through eventFilter.
      button->setAutoDefault(false);
      QObject::connect(button, &QPushButton::clicked, [hwnd] {
        uint32_t id = static_cast<uint32_t>(GetDlgCtrlID(hwnd));
        // As a command to the current parent: the id in the low 16 bits, kBnClicked in the high 16
        // bits, and the button's handle in lParam. Id 1001 gives 1001 | (kBnClicked << 16).
        PostMessage(GetParent(hwnd), kWmCommand, static_cast<WParam>(id | (kBnClicked << 16)),
                    static_cast<LParam>(hwnd));
      });
      widget = button;
    }
  } else if (className == kBrowserClass) {
    widget = new BannerView;
  } else if (className == "Static") {
    auto* label = new QLabel;
    // Plain text, so markup in a window's text shows literally.
    label->setTextFormat(Qt::PlainText);
    // A heading's size relative to the text, as browsers draw h1 to h6.
    static constexpr double kHeadingScale[] = {1.0, 2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
    // Levels outside 1 to 6 keep the normal font; entry 0 of the table is unused. Level 2 at 10 pt
    // becomes 15 pt bold.
    if (const intptr_t level = GetWindowData(hwnd, kHeadingLevelData); level >= 1 && level <= 6) {
      QFont font = label->font();
      // A font sized in pixels has no point size, so its pixel size is scaled instead.
      if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * kHeadingScale[level]);
      else
        font.setPixelSize(static_cast<int>(font.pixelSize() * kHeadingScale[level]));
      font.setBold(true);
      label->setFont(font);
    }
    widget = label;
  } else if (className == "Edit") {
    auto* edit = new QLineEdit;
    // textEdited fires only for the user's typing, not for Update's setText, so refreshed text is
    // not written back.
    QObject::connect(edit, &QLineEdit::textEdited,
                     [hwnd](const QString& text) { SetWindowText(hwnd, FromQt(text)); });
    widget = edit;
  } else if (className == "ListView") {
    auto* tree = new QTreeWidget;
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode((style & kListSingleSelection) ? QAbstractItemView::SingleSelection
                                                          : QAbstractItemView::ExtendedSelection);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [this, hwnd, tree] {
      // Update's setSelected fires this signal too; syncing_ keeps it from writing back the state
      // it just read.
      if (syncing_) return;
      for (int row = 0; row < tree->topLevelItemCount(); ++row)
        ListSetSelected(hwnd, row, tree->topLevelItem(row)->isSelected());
    });
    widget = tree;
  } else if (className == "ProgressBar") {
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    widget = bar;
  } else {
    widget = new QWidget;
  }
  if (topLevel) {
    QWidget* owner = parentWidget ? parentWidget->window() : nullptr;
    // Popups and Dialog-class windows get Qt::Dialog flags and others Qt::Window. Both are
    // parented to the owner's top-level widget, or to none.
    widget->setParent(owner, (style & kWsPopup) || className == "Dialog" ? Qt::Dialog : Qt::Window);
  } else {
    widget->setParent(parentWidget);
  }
  widget->setAcceptDrops(true);
  Watch(widget, hwnd);
  if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
    // A tree takes mouse and drag events on its viewport, so the viewport is watched under the
    // same window.
    tree->viewport()->setAcceptDrops(true);
    Watch(tree->viewport(), hwnd);
  }
  mirror->widget = widget;
  mirror->className = className;
  mirror->topLevel = topLevel;
  return widget;
}

void WindowMirror::Watch(QWidget* widget, Hwnd hwnd) {
  owners_[widget] = hwnd;
  widget->installEventFilter(this);
  // Deleted widgets leave owners_; the mirror as context object ends the connection when the
  // mirror goes.
  QObject::connect(widget, &QObject::destroyed, this,
                   [this](QObject* gone) { owners_.erase(gone); });
}

void WindowMirror::Update(Hwnd hwnd, Mirror& mirror) {
  QWidget* widget = mirror.widget.data();
  if (!widget) return;
  bool wasSyncing = syncing_;
  // Saved and restored, so the signals fired by the setters below are ignored whether Update runs
  // inside Sync or alone.
  syncing_ = true;
  QString text = ToQt(GetWindowText(hwnd));
  uint32_t style = GetStyle(hwnd);
  Rect rect = GetWindowRect(hwnd);
  // Negative sizes are clamped to zero.
  int width = std::max(rect.Width(), 0), height = std::max(rect.Height(), 0);
  if (mirror.topLevel) {
    widget->setWindowTitle(text);
    widget->move(rect.left, rect.top);
    // A Dialog-class window is fixed at its size; other top-levels may be resized.
    if (mirror.className == "Dialog")
      widget->setFixedSize(width, height);
    else
      widget->resize(width, height);
  } else {
    widget->setGeometry(rect.left, rect.top, width, height);
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
    // The desktop's font may be wider than the one the layout was made for: a short label
    // grows to its text rather than cut it.
    if (!mirror.topLevel && label->sizeHint().width() > width)
      label->resize(label->sizeHint().width(), height);
  } else if (auto* banner = dynamic_cast<BannerView*>(widget)) {
    banner->Navigate(BrowserLocation(hwnd));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Only differing text is set, which leaves the cursor alone while the user types.
    if (edit->text() != text) edit->setText(text);
  } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
    auto [low, high] = ProgressGetRange(hwnd);
    // An inverted range is swapped (100..0 becomes 0..100), and the position is clamped into it
    // (150 shows as 100).
    if (high < low) std::swap(low, high);
    bar->setRange(low, high);
    bar->setValue(std::clamp(ProgressGetPos(hwnd), low, high));
  } else if (mirror.className == "ListView") {
    UpdateList(hwnd, widget);
  }
  widget->setEnabled(!(style & kWsDisabled));
  bool visible = style & kWsVisible;
  if (!visible) {
    widget->hide();
  } else if (mirror.topLevel && (style & kWsMinimize)) {
    widget->showMinimized();
  } else if (!widget->isVisible()) {
    widget->show();
    // Only top-level windows wait for their first frame; a child is drawn with its window.
    if (mirror.topLevel) shownNow_.push_back(widget);
  }
  syncing_ = wasSyncing;
}

void WindowMirror::UpdateList(Hwnd hwnd, QWidget* widget) {
  auto* tree = static_cast<QTreeWidget*>(widget);
  std::vector<ListColumn> columns = ListColumns(hwnd);
  if (tree->columnCount() != static_cast<int>(columns.size()))
    tree->setColumnCount(static_cast<int>(columns.size()));
  QStringList headers;
  for (size_t column = 0; column < columns.size(); ++column) {
    headers << ToQt(columns[column].header);
    tree->setColumnWidth(static_cast<int>(column), columns[column].width);
  }
  tree->setHeaderLabels(headers);
  int rows = ListRowCount(hwnd);
  // Rows are dropped from the end or appended empty until the counts match.
  while (tree->topLevelItemCount() > rows)
    delete tree->takeTopLevelItem(tree->topLevelItemCount() - 1);
  while (tree->topLevelItemCount() < rows) tree->addTopLevelItem(new QTreeWidgetItem);
  for (int row = 0; row < rows; ++row) {
    ListRow data = ListGetRow(hwnd, row);
    QTreeWidgetItem* item = tree->topLevelItem(row);
    bool renamed = false;
    for (int column = 0; column < tree->columnCount(); ++column) {
      QString text =
          column < static_cast<int>(data.texts.size()) ? ToQt(data.texts[column]) : QString();
      // Only changed cells are written. renamed records a change in the first column.
      if (item->text(column) != text) {
        item->setText(column, text);
        renamed |= column == 0;
      }
    }
    // The icon follows the name in the first column, so it is looked up again only when that text
    // changes. A negative image means no icon.
    if (renamed) item->setIcon(0, data.image < 0 ? QIcon() : FileKindIcon(item->text(0)));
    if (item->isSelected() != data.selected) item->setSelected(data.selected);
  }
}

bool WindowMirror::eventFilter(QObject* watched, QEvent* event) {
  Hwnd hwnd = WindowOf(watched);
  // Objects that are not watched, and windows already destroyed, pass through untouched.
  if (hwnd == 0 || !IsWindow(hwnd)) return false;
  switch (event->type()) {
    case QEvent::FocusIn:
      // Forwarded only when focus differs, so the layer's own SetFocus is not repeated.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return false;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      uint32_t vk = VirtualKey(key->key());
      // Only the first press of a held key counts. Other keys go to the widget.
      if (vk == 0 || key->isAutoRepeat()) return false;
      // A line edit keeps its Delete; the other keys go to the window layer, whose loops hand
      // them to the key hooks and turn Escape and Enter in a dialog into its commands.
      if (vk == kVkDelete && qobject_cast<QLineEdit*>(watched)) return false;
      PressKey(hwnd, vk);
      // Consumed, so the widget does not act on the key too.
      return true;
    }
    case QEvent::Close: {
      auto* close = static_cast<QCloseEvent*>(event);
      auto it = mirrors_.find(hwnd);
      // Only top-level mirrors are redirected; closes that happen during a sync pass to Qt.
      if (it == mirrors_.end() || !it->second.topLevel || syncing_) return false;
      // The window decides: its handler may refuse or turn the close box into a command.
      close->ignore();
      PostMessage(hwnd, kWmClose, 0, 0);
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      return OnDrag(hwnd, event);
    default:
      return false;
  }
}

bool WindowMirror::OnDrag(Hwnd hwnd, QEvent* event) {
  // The drop target of the nearest window upwards that has one takes the drag.
  Hwnd target = hwnd;
  while (target != 0 && !shell::RegisteredDropTarget(target)) target = GetParent(target);
  if (event->type() == QEvent::DragLeave) {
    // Leave goes to the target remembered at enter; the cursor is no longer over a window to look
    // up.
    if (dragWindow_ != 0) {
      if (auto held = shell::HeldDropTarget(dragWindow_)) held->DragLeave();
      dragWindow_ = 0;
    }
    return true;
  }
  auto held = target ? shell::HeldDropTarget(target) : plat::com::ComPtr<shell::IDropTarget>();
  auto* drop = static_cast<QDropEvent*>(event);
  // With no target the drag is refused, but the event is still consumed, so the widget does not
  // handle it itself.
  if (!held) {
    drop->ignore();
    return true;
  }
  // effect goes in as what the source allows and comes back as what the target chose.
  uint32_t effect = AllowedEffects(drop->possibleActions());
  shell::DropPoint point = PointOf(drop->position().toPoint());
  plat::com::HRESULT hr = plat::com::S_OK;
  if (event->type() == QEvent::DragEnter) {
    dragWindow_ = target;
    // Only enter and drop carry the data; the key state passed is 0.
    hr = held->DragEnter(DragData(drop->mimeData()), 0, point, &effect);
  } else if (event->type() == QEvent::DragMove) {
    hr = held->DragOver(0, point, &effect);
  } else {
    dragWindow_ = 0;
    hr = held->Drop(DragData(drop->mimeData()), 0, point, &effect);
  }
  // A failed call, or a target that chose no effect, refuses the drag.
  Qt::DropAction action = plat::com::SUCCEEDED(hr) ? ChosenAction(effect) : Qt::IgnoreAction;
  if (action == Qt::IgnoreAction) {
    drop->ignore();
  } else {
    drop->setDropAction(action);
    drop->accept();
  }
  return true;
}

}  // namespace plat::desktop
