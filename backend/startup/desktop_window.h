// The main window as the desktop shell sees it, without widgets: a facade over the platform's
// window (bounds, maximize, minimum size, the displays, close), the restore of the saved bounds at
// start-up, and the persister that writes them back while the shell is shown.
//
//   WindowFacade             the window operations; app/ supplies the one over the main window,
//                            tests a fake
//   applySavedWindowBounds   minimum size, then the saved bounds fitted to the displays, then
//                            maximize; a failure is recorded as "window: bounds not applied — "
//   WindowBoundsPersister    saves the normal (not maximized) bounds 500 ms after the last move
//                            or resize; maximize and restore rewrite only the flag
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/clock.h"

namespace lw {

// The window events a listener hears of; every callback does nothing unless overridden.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void onWindowMoved() {}
  virtual void onWindowResized() {}
  virtual void onWindowMaximize() {}
  virtual void onWindowUnmaximize() {}
  // A close request while prevent-close is on: the window stays open.
  virtual void onWindowClose() {}
};

class WindowFacade {
 public:
  virtual ~WindowFacade() = default;

  // The window rectangle in screen coordinates.
  virtual QRectF bounds() const = 0;
  virtual void setBounds(const QRectF& rect) = 0;
  virtual bool isMaximized() const = 0;
  virtual void maximize() = 0;
  virtual bool isMinimized() const = 0;
  // Back from minimized to the state before.
  virtual void restore() = 0;
  virtual void setMinimumSize(const QSizeF& size) = 0;
  // The visible rectangles of all displays and of the primary one.
  virtual QList<QRectF> displayWorkAreas() const = 0;
  virtual QRectF primaryWorkArea() const = 0;
  // While on, a close request of the user or the system reaches the listeners' onWindowClose
  // instead of closing the window.
  virtual void setPreventClose(bool prevent) = 0;
  // Asks the window to close, as the close button does; false when it could not be asked.
  virtual bool requestClose() = 0;
  // Closes the window for good, past prevent-close.
  virtual void destroy() = 0;

  void addListener(WindowListener* listener);
  void removeListener(WindowListener* listener);
  const QList<WindowListener*>& listeners() const { return _listeners; }

  // The close guard of this window, held for the window's life.
  const std::shared_ptr<WindowListener>& closeGuard() const { return _closeGuard; }
  void setCloseGuard(std::shared_ptr<WindowListener> guard) { _closeGuard = std::move(guard); }

 protected:
  // Tells every listener, in the order they came; a listener may leave meanwhile.
  void notify(void (WindowListener::*event)());

 private:
  QList<WindowListener*> _listeners;
  std::shared_ptr<WindowListener> _closeGuard;
};

// Sets the minimum window size and gives the window the saved bounds `read()` returns, fitted to
// the displays present now, maximized again when it was. Nothing stored leaves the window as it
// is. Never fails: a failure is recorded as "window: bounds not applied — <error>".
void applySavedWindowBounds(WindowFacade& window,
                            const std::function<std::optional<QString>()>& read);

// State: lastNormal, the last bounds seen while not maximized (absent until one is seen);
// attached; the pending save (one timer at most).
// Invariants:
//   1. The stored rectangle is always a normal one: nothing is saved while maximized.
//   2. At most one save is pending, 500 ms after the last move or resize; detach drops it.
class WindowBoundsPersister final : public WindowListener {
 public:
  using ReadBounds = std::function<std::optional<QString>()>;
  using WriteBounds = std::function<QCoro::Task<>(QString text)>;

  WindowBoundsPersister(WindowFacade& window, TimerService& timers, ReadBounds readBounds,
                        WriteBounds writeBounds);
  ~WindowBoundsPersister() override;

  void attach();
  void detach();
  bool attached() const { return _attached; }

  void onWindowMoved() override;
  void onWindowResized() override;
  void onWindowMaximize() override;
  void onWindowUnmaximize() override;

 private:
  void captureNormal();
  void scheduleNormal();
  void saveNormal();
  void setMaximized(bool maximized);
  void write(QString text, QString failure);

  WindowFacade& _window;
  TimerService& _timers;
  ReadBounds _readBounds;
  WriteBounds _writeBounds;
  std::optional<QRectF> _lastNormal;
  bool _attached = false;
  TimerId _pending = 0;
};

}  // namespace lw
