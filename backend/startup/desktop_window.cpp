/*
 * Passes window events to listeners, applies the saved bounds and writes changed ones back. A move
 * or resize notes the rectangle at once and saves it after a delay, while maximizing and
 * unmaximizing write without delay. Rectangle and flag share one stored text, so each kind of save
 * reads that text first and carries over the half it does not change.
 */
#include "backend/startup/desktop_window.h"

#include "backend/diagnostics/diagnostics_log.h"
#include "backend/startup/window_bounds.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace desktop_window_detail {

// Runs a write of the settings; its failure is recorded as `failure` followed by the error.
QCoro::Task<> writeRecorded(QCoro::Task<> writing, QString failure) {
  try {
    co_await writing;
  } catch (...) {
    DiagnosticsLog::record(failure + exceptionText(std::current_exception()));
  }
}

}  // namespace desktop_window_detail
}  // namespace

void WindowFacade::addListener(WindowListener* listener) {
  if (!_listeners.contains(listener)) _listeners.append(listener);
}

void WindowFacade::removeListener(WindowListener* listener) {
  _listeners.removeAll(listener);
}

void WindowFacade::notify(void (WindowListener::*event)()) {
  // Walks a copy, because a callback may change the list. The check below skips a listener removed
  // by an earlier callback; one added meanwhile hears only the next event.
  const QList<WindowListener*> listeners = _listeners;
  for (WindowListener* listener : listeners) {
    if (_listeners.contains(listener)) (listener->*event)();
  }
}

void applySavedWindowBounds(WindowFacade& window,
                            const std::function<std::optional<QString>()>& read) {
  try {
    // Comes before the read, so that the minimum holds even when nothing is stored.
    window.setMinimumSize(QSizeF(minimumWindowWidth, minimumWindowHeight));
    const std::optional<WindowBounds> saved = WindowBounds::decode(read());
    if (!saved) return;
    const QRectF rect = restoreRect(*saved, window.displayWorkAreas(), window.primaryWorkArea());
    window.setBounds(rect);
    if (saved->maximized) window.maximize();
  } catch (...) {
    DiagnosticsLog::record(QStringLiteral("window: bounds not applied — ") +
                           exceptionText(std::current_exception()));
  }
}

WindowBoundsPersister::WindowBoundsPersister(WindowFacade& window, TimerService& timers,
                                             ReadBounds readBounds, WriteBounds writeBounds)
    : _window(window),
      _timers(timers),
      _readBounds(std::move(readBounds)),
      _writeBounds(std::move(writeBounds)) {}

WindowBoundsPersister::~WindowBoundsPersister() {
  // The window and the pending timer both refer to this object by bare pointer, so both must let
  // go of it here.
  detach();
}

void WindowBoundsPersister::attach() {
  if (_attached) return;
  _attached = true;
  _window.addListener(this);
  // Notes the rectangle now, so that maximizing before any move still has one to store.
  captureNormal();
}

void WindowBoundsPersister::detach() {
  if (!_attached) return;
  _attached = false;
  _timers.cancel(_pending);  // I2
  _pending = 0;
  _window.removeListener(this);
}

void WindowBoundsPersister::onWindowMoved() {
  captureNormal();
  scheduleNormal();
}

void WindowBoundsPersister::onWindowResized() {
  onWindowMoved();
}

void WindowBoundsPersister::onWindowMaximize() {
  setMaximized(true);
}

void WindowBoundsPersister::onWindowUnmaximize() {
  setMaximized(false);
}

void WindowBoundsPersister::captureNormal() {
  try {
    if (_window.isMaximized()) return;  // I1
    _lastNormal = _window.bounds();
  } catch (...) {
    // A window that cannot say its bounds just now keeps the last ones seen.
  }
}

void WindowBoundsPersister::scheduleNormal() {
  // Each event restarts the wait: moves at 0 and 300 ms give one save at 800 ms.
  _timers.cancel(_pending);
  _pending = _timers.startSingleShot(windowBoundsSaveDelay, [this] {
    _pending = 0;
    saveNormal();
  });
}

void WindowBoundsPersister::saveNormal() {
  const QString failure = QStringLiteral("window: bounds not saved — ");
  try {
    // Asked again because the window may have been maximized during the delay.
    if (_window.isMaximized()) return;  // I1
    const QRectF current = _window.bounds();
    _lastNormal = current;
    const std::optional<WindowBounds> stored = WindowBounds::decode(_readBounds());
    // Keeps the stored flag; with nothing stored it counts as not maximized.
    write(WindowBounds{current, stored && stored->maximized}.encode(), failure);
  } catch (...) {
    DiagnosticsLog::record(failure + exceptionText(std::current_exception()));
  }
}

void WindowBoundsPersister::setMaximized(bool maximized) {
  const QString failure = QStringLiteral("window: maximized flag not saved — ");
  try {
    const std::optional<WindowBounds> stored = WindowBounds::decode(_readBounds());
    // The stored rectangle wins; the last one seen only fills in when none can be decoded. With
    // neither, the flag is not saved.
    const std::optional<QRectF> rect = stored ? std::optional<QRectF>(stored->rect) : _lastNormal;
    if (!rect) return;
    write(WindowBounds{*rect, maximized}.encode(), failure);
  } catch (...) {
    DiagnosticsLog::record(failure + exceptionText(std::current_exception()));
  }
}

void WindowBoundsPersister::write(QString text, QString failure) {
  // Qualified because the member detach() would hide the free function. An exception from calling
  // _writeBounds itself reaches the caller's catch; one raised while the write is awaited is
  // recorded by writeRecorded.
  lw::detach(
      desktop_window_detail::writeRecorded(_writeBounds(std::move(text)), std::move(failure)),
      QStringLiteral("window bounds"));
}

}  // namespace lw
