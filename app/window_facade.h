// The main window's platform layer: the window facade over a top-level widget, and the binding
// that gives the running program's main window its saved bounds, its close guard and the answer
// to the session manager's logout. The bounds are saved by the desktop shell while it is shown
// (its own WindowBoundsPersister over a facade of the same window).
//
//   QtWindowFacade     geometry, maximize state, minimum size and the screens' available
//                      geometry; while prevent-close is on, a close event of the widget is
//                      ignored and handed to the listeners instead
//   MainWindowBinding  applySavedWindowBounds over the "desktop_window" setting and
//                      installWindowCloseGuard
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "backend/startup/close_guard.h"
#include "backend/startup/desktop_window.h"

namespace lw {

class PrefsStore;

class QtWindowFacade final : public QObject, public WindowFacade {
  Q_OBJECT

 public:
  explicit QtWindowFacade(QWidget* window);
  ~QtWindowFacade() override;

  QRectF bounds() const override;
  void setBounds(const QRectF& rect) override;
  bool isMaximized() const override;
  void maximize() override;
  bool isMinimized() const override;
  void restore() override;
  void setMinimumSize(const QSizeF& size) override;
  QList<QRectF> displayWorkAreas() const override;
  QRectF primaryWorkArea() const override;
  void setPreventClose(bool prevent) override;
  bool requestClose() override;
  void destroy() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window() const;

  QPointer<QWidget> _window;
  bool _preventClose = false;
  bool _destroying = false;
  // While the listeners handle a close event: a destroy() asked meanwhile (the guard settled at
  // once) lets that event close the window, since Qt takes no second close of a widget from
  // inside its own close.
  bool _inCloseEvent = false;
  bool _closeTheEvent = false;
};

class MainWindowBinding {
 public:
  // `showError` shows the error of a failed settling (as "Error: …").
  MainWindowBinding(QWidget* window, std::shared_ptr<PrefsStore> prefs, UnsavedWorkHooks work,
                    std::function<void(const QString& error)> showError);
  ~MainWindowBinding();

  QtWindowFacade& facade() { return *_facade; }
  // None when the guard could not be installed.
  WindowCloseGuard* closeGuard() const { return _guard; }

 private:
  std::unique_ptr<QtWindowFacade> _facade;
  WindowCloseGuard* _guard = nullptr;
  QMetaObject::Connection _commitData;
};

}  // namespace lw
