/*
 * Adapts a top-level widget to the window facade, partly by direct calls and partly by filtering
 * the widget's events into listener notifications. With prevent-close on, a close event is held
 * back while the listeners decide; destroy() then lets the window go, either through the event
 * still being handled or through a new close. The private flags tell the event filter which of
 * these cases it is in. The binding applies the saved bounds first, then installs the close guard,
 * and has a session logout ask that same guard.
 */
#include "app/window_facade.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "backend/settings/prefs_store.h"
#include "backend/startup/window_bounds.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

QtWindowFacade::QtWindowFacade(QWidget* window) : _window(window) {
  if (window) window->installEventFilter(this);
}

QtWindowFacade::~QtWindowFacade() {
  if (_window) _window->removeEventFilter(this);
}

// The QPointer turns null when the widget is deleted, so methods that go through here throw a
// StateError instead of touching a dead widget. The destructor and requestClose() test the pointer
// themselves, because a missing window is no error for them.
QWidget& QtWindowFacade::window() const {
  if (!_window) throw StateError(QStringLiteral("the window is gone"));
  return *_window;
}

QRectF QtWindowFacade::bounds() const {
  return QRectF(window().geometry());
}

void QtWindowFacade::setBounds(const QRectF& rect) {
  window().setGeometry(rect.toRect());
}

bool QtWindowFacade::isMaximized() const {
  return window().isMaximized();
}

void QtWindowFacade::maximize() {
  QWidget& w = window();
  w.setWindowState(w.windowState() | Qt::WindowMaximized);
}

bool QtWindowFacade::isMinimized() const {
  return window().isMinimized();
}

void QtWindowFacade::restore() {
  QWidget& w = window();
  // Clears the minimized bit alone: a window that was maximized and then minimized comes back
  // maximized.
  w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  w.raise();
  w.activateWindow();
}

void QtWindowFacade::setMinimumSize(const QSizeF& size) {
  window().setMinimumSize(size.toSize());
}

QList<QRectF> QtWindowFacade::displayWorkAreas() const {
  QList<QRectF> areas;
  for (const QScreen* screen : QGuiApplication::screens())
    areas << QRectF(screen->availableGeometry());
  return areas;
}

QRectF QtWindowFacade::primaryWorkArea() const {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) throw StateError(QStringLiteral("no primary display"));
  return QRectF(primary->availableGeometry());
}

void QtWindowFacade::setPreventClose(bool prevent) {
  // Called for its check only: with the widget gone it throws before the flag changes.
  window();
  _preventClose = prevent;
}

// True means that a close was posted, not that the window has closed; the listeners may still hold
// it back.
bool QtWindowFacade::requestClose() {
  if (!_window) return false;
  // Posted: the guard's questions open from the event loop, not inside the caller.
  QTimer::singleShot(0, _window.data(), [w = _window] {
    if (w) w->close();
  });
  return true;
}

void QtWindowFacade::destroy() {
  QWidget& w = window();
  // Called from a listener inside the close event: only leave a mark, and the event filter accepts
  // the event once the listeners return.
  if (_inCloseEvent) {
    _closeTheEvent = true;
    return;
  }
  // Lets the close event sent by close() pass the filter without asking the listeners again.
  _destroying = true;
  const bool closed = w.close();
  _destroying = false;
  if (!closed) throw StateError(QStringLiteral("the window refused to close"));
}

bool QtWindowFacade::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _window) return false;
  switch (event->type()) {
    case QEvent::Move:
      notify(&WindowListener::onWindowMoved);
      break;
    case QEvent::Resize:
      notify(&WindowListener::onWindowResized);
      break;
    case QEvent::WindowStateChange: {
      // The event carries only the old state, so the new one is read from the widget. A change
      // that leaves the maximized bit alone, such as minimizing, notifies neither way.
      const bool was =
          static_cast<QWindowStateChangeEvent*>(event)->oldState().testFlag(Qt::WindowMaximized);
      const bool is = _window->windowState().testFlag(Qt::WindowMaximized);
      if (!was && is) notify(&WindowListener::onWindowMaximize);
      if (was && !is) notify(&WindowListener::onWindowUnmaximize);
      break;
    }
    case QEvent::Close:
      if (_preventClose && !_destroying && !_inCloseEvent) {
        _inCloseEvent = true;
        _closeTheEvent = false;
        notify(&WindowListener::onWindowClose);
        _inCloseEvent = false;
        if (_closeTheEvent) {
          _closeTheEvent = false;
          event->accept();
          return false;  // the widget closes as for any accepted close
        }
        // Ignoring the event makes close() report false and the window stay; returning true keeps
        // the event from the widget's own handler.
        event->ignore();
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

MainWindowBinding::MainWindowBinding(QWidget* window, std::shared_ptr<PrefsStore> prefs,
                                     UnsavedWorkHooks work,
                                     std::function<void(const QString& error)> showError)
    : _facade(std::make_unique<QtWindowFacade>(window)) {
  applySavedWindowBounds(*_facade, [prefs] { return prefs->desktopWindow(); });
  _guard = installWindowCloseGuard(*_facade, std::move(work), std::move(showError));
  // A logout asks the session manager's question first: the logout goes on only when nothing
  // is left to settle at once; otherwise it is cancelled while the questions are answered.
  if (_guard) {
    // Held weakly, so the connection on the application does not keep the guard alive.
    std::weak_ptr<WindowListener> held = _facade->closeGuard();
    _commitData = QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, [held](QSessionManager& manager) {
          const std::shared_ptr<WindowListener> listener = held.lock();
          auto* guard = dynamic_cast<WindowCloseGuard*>(listener.get());
          if (!guard) return;
          // Shared, because the coroutine may write its answer long after this handler has
          // returned. Its parameters also keep the listener alive until then.
          auto answer = std::make_shared<std::optional<bool>>();
          lw::detach(
              [](std::shared_ptr<WindowListener> keep, WindowCloseGuard* g,
                 std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
                *out = co_await g->exitAnswer();
              }(listener, guard, answer),
              QStringLiteral("session exit"));
          // Still empty when the coroutine is waiting for the user, which counts as false and
          // cancels the logout; only a true given without waiting lets it go on.
          if (!answer->value_or(false)) manager.cancel();
        });
  }
}

MainWindowBinding::~MainWindowBinding() {
  // The handler hangs on the application object, so it would stay connected after this binding is
  // gone.
  QObject::disconnect(_commitData);
}

}  // namespace lw
