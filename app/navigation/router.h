// The router of the program's pages: a location is matched to its chain of routes; full pages
// live in a stack inside the main window (a page shown again keeps its state) and, while the
// desktop shell is active, form routes open as dialogs inside the main window (its dialog host) and wide
// routes (lists, settings, the log) as windows of their own beside it, not modal, each with a
// status bar for its notices and the size and place the user last gave it. Screens
// come from factories registered per route; a route without one shows a plain placeholder page,
// and a location that matches nothing, or a factory that refuses its arguments, an error page.
//
// States of the page stack: each entry is a built page (full or dialog) with the match it was
// built for. `go` replaces the stack by the chain of the location, keeping the entries whose
// route and location prefix are unchanged; `push` adds one entry on top; `pop` removes the top
// entry and completes its push with the result.
// Invariants:
//  1. The stack is never empty after the first navigation.
//  2. The visible full page is the topmost full entry; every dialog entry above it is open.
//  3. Each pushed entry's completion settles exactly once (on pop, or when a go replaces it).
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <vector>

#include "backend/desktop/desktop_dialog_geometry.h"
#include "backend/navigation/routes.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

class QStackedWidget;
class QWidget;

namespace lw {

class DesktopDialogHost;
class DesktopDialogLayer;
class SnackBarHost;
class UnsavedWork;

// What a screen factory is given.
struct RouteState {
  RouteMatch match;
  // The route of the chain this page is for.
  RouteId route;
  // The object that went with the navigation (the composer's draft, a prefill), for the last
  // route of the chain only.
  std::any attached;
};

// A screen factory that cannot build from its arguments throws this; the router shows the text
// on an error page.
class RouteArgumentError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

using ScreenFactory = std::function<QWidget*(const RouteState&)>;

// A page with this property set to true is kept when `go` changes only the query of its location;
// it is told the new location through its invokable applyRouteLocation(QUrl).
inline constexpr const char* kTakesRouteQuery = "lwTakesRouteQuery";

// Where the windows of wide routes keep their geometry, by the route's declared path.
struct WindowGeometryStore {
  std::function<QByteArray(const QString& route)> load;
  std::function<void(const QString& route, const QByteArray& geometry)> save;
};

class Router : public QObject {
  Q_OBJECT

 public:
  // `desktopShellActive` is asked at every redirect and every page build.
  Router(QWidget* window, std::function<bool()> desktopShellActive, QObject* parent = nullptr);
  ~Router() override;

  // The widget that shows the pages, with the window's message area and the dialogs over them;
  // the main window's central widget.
  QWidget* view() const;
  SnackBarHost* messages() const { return _messages; }
  DesktopDialogHost* dialogs() const;

  // The router whose view holds `context`, or none.
  static Router* of(const QWidget* context);

  void registerScreen(RouteId route, ScreenFactory factory);
  // None: every window opens at its default size.
  void setGeometryStore(WindowGeometryStore store) { _geometry = std::move(store); }

  // Makes the location the current one. Pages it replaces that hold unsaved work are asked
  // first (newest first); the location changes once they are settled, never when one is
  // cancelled.
  void go(const QString& location, std::any attached = {});
  // Puts the location's page on top; completes with the page's result when it is popped (an
  // empty result when it is closed otherwise).
  QCoro::Task<std::any> push(const QString& location, std::any attached = {});
  // Puts `child` on top as a dialog; completes with its result when it is popped.
  QCoro::Task<std::any> pushDialog(QWidget* child, DesktopDialogSize size);
  // Closes the topmost page; the page beneath shows again as it was.
  void pop(std::any result = {});
  bool canPop() const;
  // Pops the topmost page unless one of its unsaved-changes guards holds it (that guard asks
  // instead). Nothing to pop: nothing happens.
  void maybePop();

  // Whether a page of the stack holds `context`; whether it is the topmost page; closing the
  // page that holds it (the pages above stay).
  bool holdsPage(const QWidget* context) const;
  bool isTopPage(const QWidget* context) const;
  // Whether the page that holds `context` is a dialog or a window of its own.
  bool isDialogPage(const QWidget* context) const;
  void closePageOf(const QWidget* context);

  // The location of the topmost page (after the redirect).
  QString location() const;
  // For tests and the shell: the routes of the stack, bottom first, and whether each is a
  // dialog.
  QList<RouteId> stackRoutes() const;
  QList<bool> stackDialogs() const;
  QWidget* topPage() const;
  // Brings the main window in front of the router's other windows.
  void raiseWindow();

 signals:
  void locationChanged(const QString& location);

 private:
  struct Entry;

  QString redirected(const QString& location) const;
  std::unique_ptr<Entry> build(const std::optional<RouteMatch>& match, int depth,
                               const QString& location, std::any attached);
  QWidget* buildScreen(const std::optional<RouteMatch>& match, int depth, std::any attached);
  void open(Entry& entry);
  QCoro::Task<std::any> pushEntry(std::unique_ptr<Entry> entry);
  void discard(std::unique_ptr<Entry> entry, bool destroy);
  void keepGeometry(const Entry& entry);
  void onWindowClosed(Entry* closed);
  // The user closes a window: what would go with it (its page and every page above) settles its
  // unsaved work first; a cancel keeps the window and everything above it as they are.
  QCoro::Task<> closeWindow(Entry* closed);
  void goNow(const QString& location, std::any attached);
  // How many entries, from the bottom, a go to `loc` keeps.
  size_t keptBy(const std::optional<RouteMatch>& match, const QString& loc, const QString& query,
                bool attached) const;
  std::set<const UnsavedWork*> unsavedWorkFrom(size_t first) const;
  QCoro::Task<bool> settleFrom(size_t first);
  DesktopDialogHost* dialogHostFor(const Entry& entry);
  int indexOf(const Entry* entry) const;
  void showTop();
  void settle();
  int entryOf(const QWidget* context) const;

  QPointer<QWidget> _window;
  std::function<bool()> _desktopShellActive;
  QWidget* _content;
  QStackedWidget* _stack;
  SnackBarHost* _messages;
  QPointer<DesktopDialogHost> _dialogs;
  QMap<RouteId, ScreenFactory> _factories;
  WindowGeometryStore _geometry;
  std::vector<std::unique_ptr<Entry>> _entries;
  // Pushes whose pages went, completed when the stack is consistent again (invariant 3).
  std::vector<std::pair<Completer<std::any>, std::any>> _unsettled;
  // Windows whose close waits for answers.
  QSet<const Entry*> _closingWindows;
};

}  // namespace lw
