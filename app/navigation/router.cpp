#include "app/navigation/router.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <set>

#include "app/desktop/desktop_dialog.h"
#include "app/desktop/unsaved_changes_guard.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/window_placement.h"
#include "backend/compose/unsaved_work.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

struct Router::Entry {
  // The route and location prefix the page was built for; a page whose key stays in a later
  // `go` is kept with its state.
  QString key;
  // The location shown while this page is on top, and the query it was built for.
  QString location;
  QString query;
  std::optional<RouteMatch> match;
  int depth = 0;
  bool pushed = false;
  QPointer<QWidget> page;
  // Set for a dialog pushed by itself, without a route.
  std::optional<DesktopDialogSize> dialogSize;
  QPointer<DesktopDialogLayer> dialog;
  // The dialog host `dialog` opened in: the main window's, or that of the window beneath.
  QPointer<DesktopDialogHost> host;
  // Set for a wide route, which opens as a window of its own; `windowDialogs` is made for the
  // first form opened from it, which then shows in front of it.
  QPointer<QDialog> window;
  QPointer<DesktopDialogHost> windowDialogs;
  std::optional<Completer<std::any>> completion;
};

namespace router_detail {

QWidget* messagePage(const QString& objectName, const QString& text) {
  auto* page = new QWidget;
  page->setObjectName(objectName);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(text, page);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label);
  return page;
}

QString keyOf(RouteId route, const QString& location) {
  return QString::number(static_cast<int>(route)) + u' ' + location;
}

DesktopDialogSize dialogSizeOf(RoutePage page) {
  return page == RoutePage::form ? DesktopDialogSize::form : DesktopDialogSize::wide;
}

QList<Router*>& routers() {
  static QList<Router*> all;
  return all;
}

// The window of a wide route. The user's close (its title bar, Escape, the window manager) goes
// to `closeAsked`, which settles what would go with the window before it goes. Escape while a
// form is open over the window's page goes to `escapeAsked` instead, which leaves that form alone.
class RouteWindow final : public QDialog {
 public:
  RouteWindow(QWidget* parent, std::function<void()> closeAsked, std::function<bool()> escapeAsked)
      : QDialog(parent), _closeAsked(std::move(closeAsked)), _escapeAsked(std::move(escapeAsked)) {}
  void reject() override {
    if (_closeAsked) {
      _closeAsked();
    } else {
      QDialog::reject();
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _escapeAsked &&
        _escapeAsked()) {
      event->accept();
      return;
    }
    QDialog::keyPressEvent(event);
  }

 private:
  std::function<void()> _closeAsked;
  std::function<bool()> _escapeAsked;
};

// The unsaved-changes guards of a page, itself included.
QList<UnsavedChangesGuard*> guardsOf(QWidget* page) {
  if (!page) return {};
  QList<UnsavedChangesGuard*> guards = page->findChildren<UnsavedChangesGuard*>();
  if (auto* self = qobject_cast<UnsavedChangesGuard*>(page)) guards.prepend(self);
  return guards;
}

}  // namespace router_detail

using namespace router_detail;

Router::Router(QWidget* window, std::function<bool()> desktopShellActive, QObject* parent)
    : QObject(parent),
      _window(window),
      _desktopShellActive(std::move(desktopShellActive)),
      _content(new QWidget(window)),
      _stack(new QStackedWidget(_content)),
      _messages(new SnackBarHost(_content)),
      _dialogs(new DesktopDialogHost(_content)) {
  _content->setObjectName(QStringLiteral("routerView"));
  _stack->setObjectName(QStringLiteral("routerStack"));
  _messages->keepUnder(_dialogs);
  auto* layout = new QVBoxLayout(_content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_stack);
  routers().append(this);
}

Router::~Router() {
  routers().removeAll(this);
  while (!_entries.empty()) {
    auto entry = std::move(_entries.back());
    _entries.pop_back();
    discard(std::move(entry), true);
  }
}

QWidget* Router::view() const {
  return _content;
}

DesktopDialogHost* Router::dialogs() const {
  return _dialogs.data();
}

Router* Router::of(const QWidget* context) {
  if (!context) return nullptr;
  for (Router* router : routers()) {
    if (router->_content == context || router->_content->isAncestorOf(context)) return router;
    // A wide route's page lives in a window of its own.
    if (router->holdsPage(context)) return router;
  }
  return nullptr;
}

void Router::registerScreen(RouteId route, ScreenFactory factory) {
  _factories.insert(route, std::move(factory));
}

QString Router::redirected(const QString& location) const {
  const bool active = _desktopShellActive && _desktopShellActive();
  return routerRedirect(QUrl(location), active).value_or(location);
}

QWidget* Router::buildScreen(const std::optional<RouteMatch>& match, int depth, std::any attached) {
  if (!match) {
    return messagePage(QStringLiteral("routeErrorPage"),
                       QStringLiteral("This page does not exist."));
  }
  const RouteId route = match->chain[depth];
  const auto factory = _factories.find(route);
  if (factory == _factories.end()) {
    return messagePage(QStringLiteral("routePlaceholderPage"), routePath(route));
  }
  try {
    QWidget* page = (*factory)(RouteState{*match, route, std::move(attached)});
    if (page) return page;
    return messagePage(QStringLiteral("routeErrorPage"), QStringLiteral("This page is empty."));
  } catch (const std::exception& e) {
    return messagePage(QStringLiteral("routeErrorPage"),
                       QStringLiteral("This page cannot be shown: ") + QString::fromUtf8(e.what()));
  }
}

std::unique_ptr<Router::Entry> Router::build(const std::optional<RouteMatch>& match, int depth,
                                             const QString& location, std::any attached) {
  auto entry = std::make_unique<Entry>();
  entry->match = match;
  entry->depth = depth;
  entry->location = location;
  entry->key = match ? keyOf(match->chain[depth], match->locationAt(depth)) : location;
  entry->page = buildScreen(match, depth, std::move(attached));
  return entry;
}

void Router::open(Entry& entry) {
  const bool active = _desktopShellActive && _desktopShellActive();
  std::optional<DesktopDialogSize> size = entry.dialogSize;
  if (!size && entry.match && routeOpensAsDialog(entry.match->chain[entry.depth], active)) {
    size = dialogSizeOf(routeInfo(entry.match->chain[entry.depth]).page);
  }
  if (!size) {
    _stack->addWidget(entry.page);
    // A page of the main window opened from a window of its own shows in front of it.
    if (_window && _window->isVisible() && QApplication::activeWindow() != _window) {
      raiseWindow();
    }
    return;
  }
  Entry* raw = &entry;
  if (entry.match && !entry.dialogSize &&
      routeInfo(entry.match->chain[entry.depth]).page == RoutePage::wide) {
    // A wide route is a window of its own: not modal, with the title of its screen (and its
    // later ones), room for notices and the geometry it had when it was last closed.
    const RouteId route = entry.match->chain[entry.depth];
    auto* window = new RouteWindow(
        _window, [this, raw] { detach(closeWindow(raw), QStringLiteral("close window")); },
        [this, raw] {
          // A form over the window's page is the topmost entry: Escape leaves it (its guard asks
          // about unsaved edits), and the window stays.
          if (_entries.empty() || indexOf(raw) < 0) return false;
          const Entry& top = *_entries.back();
          if (&top == raw || !top.dialog || !raw->windowDialogs || top.host != raw->windowDialogs)
            return false;
          maybePop();
          return true;
        });
    window->setObjectName(QStringLiteral("desktopDialogPage"));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    window->setWindowModality(Qt::NonModal);
    window->setWindowTitle(entry.page->windowTitle());
    // A screen whose title follows what it loads renames its window.
    connect(entry.page, &QWidget::windowTitleChanged, window, &QWidget::setWindowTitle);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(entry.page);
    auto* status = new QStatusBar(window);
    status->setObjectName(QStringLiteral("pageStatusBar"));
    layout->addWidget(status);
    window->resize(QSize(960, 720));
    const bool restored =
        _geometry.load && window->restoreGeometry(_geometry.load(routePath(route)));
    // Whole on the screen, title bar included: over the main window, or where it was left.
    placeWindow(window, _window, restored ? WindowPlacement::keepBounds : WindowPlacement::centre);
    entry.window = window;
    connect(window, &QDialog::finished, this, [this, raw] { onWindowClosed(raw); });
    window->show();
    return;
  }
  DesktopDialogPage page{entry.page, *size, entry.key, QString(), entry.location, entry.key};
  if (entry.match) {
    const RouteId route = entry.match->chain[entry.depth];
    page.name = routePath(route);
  }
  entry.host = dialogHostFor(entry);
  entry.dialog = page.createRoute(*entry.host);
  connect(entry.dialog, &DesktopDialogLayer::barrierClicked, this, [this, raw] {
    if (!_entries.empty() && _entries.back().get() == raw) maybePop();
  });
}

void Router::discard(std::unique_ptr<Entry> entry, bool destroy) {
  // Settled once the stack is whole again: the waiting caller may navigate at once.
  if (entry->completion) _unsettled.push_back({*entry->completion, std::any{}});
  if (!destroy) return;
  keepGeometry(*entry);
  if (entry->window) {
    entry->window->disconnect(this);
    entry->window->hide();
    entry->window->deleteLater();
  } else if (entry->dialog) {
    entry->dialog->disconnect(this);
    if (entry->host) entry->host->close(entry->dialog);
  } else if (entry->page) {
    _stack->removeWidget(entry->page);
    entry->page->deleteLater();
  }
}

void Router::keepGeometry(const Entry& entry) {
  if (!entry.window || !entry.match || !_geometry.save) return;
  const RouteId route = entry.match->chain[entry.depth];
  _geometry.save(routePath(route), entry.window->saveGeometry());
}

void Router::showTop() {
  for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
    if (!(*it)->dialog && !(*it)->window && (*it)->page) {
      _stack->setCurrentWidget((*it)->page);
      break;
    }
  }
  emit locationChanged(location());
}

size_t Router::keptBy(const std::optional<RouteMatch>& match, const QString& loc,
                      const QString& query, bool attached) const {
  const int depthCount = match ? int(match->chain.size()) : 1;
  size_t kept = 0;
  for (int depth = 0; depth < depthCount && kept < _entries.size(); ++depth, ++kept) {
    const Entry& e = *_entries[kept];
    const bool last = depth == depthCount - 1;
    const QString key = match ? keyOf(match->chain[depth], match->locationAt(depth)) : loc;
    // The page of the last route is kept only for the same query and no new attached object.
    // A page that takes a new query itself (the desktop shell) is kept for another query too.
    const bool takesQuery = e.page && e.page->property(kTakesRouteQuery).toBool();
    const bool reusable =
        !e.pushed && e.key == key && (!last || ((e.query == query || takesQuery) && !attached));
    if (!reusable) break;
  }
  return kept;
}

std::set<const UnsavedWork*> Router::unsavedWorkFrom(size_t first) const {
  std::set<const UnsavedWork*> works;
  for (size_t i = first; i < _entries.size(); ++i) {
    for (UnsavedChangesGuard* guard : guardsOf(_entries[i]->page)) {
      if (guard->state().hasUnsavedWork()) works.insert(&guard->state());
    }
  }
  return works;
}

QCoro::Task<bool> Router::settleFrom(size_t first) {
  const std::set<const UnsavedWork*> works = unsavedWorkFrom(first);
  if (works.empty()) co_return true;
  // A named value across the wait (GCC 12 and temporaries in a co_await).
  std::function<bool(const UnsavedWork*)> within = [works](const UnsavedWork* w) {
    return works.contains(w);
  };
  auto settling = settleUnsavedWorkForClose(std::move(within));
  co_return co_await std::move(settling);
}

void Router::go(const QString& target, std::any attached) {
  // The pages this location replaces go only once their unsaved work is settled.
  const QString loc = redirected(target);
  const std::optional<RouteMatch> match = matchRoute(QUrl(loc));
  const size_t kept = keptBy(match, loc, QUrl(loc).query(), attached.has_value());
  if (unsavedWorkFrom(kept).empty()) {
    goNow(target, std::move(attached));
    return;
  }
  QPointer<Router> self(this);
  auto settleThenGo = [](QPointer<Router> self, size_t kept, QString target,
                         std::any attached) -> QCoro::Task<> {
    auto settling = self->settleFrom(kept);
    const bool settled = co_await std::move(settling);
    if (self && settled) self->goNow(target, std::move(attached));
  };
  detach(settleThenGo(self, kept, target, std::move(attached)), QStringLiteral("navigation"));
}

void Router::goNow(const QString& target, std::any attached) {
  const QString loc = redirected(target);
  const std::optional<RouteMatch> match = matchRoute(QUrl(loc));
  const int depthCount = match ? int(match->chain.size()) : 1;
  const QString query = QUrl(loc).query();
  std::vector<std::unique_ptr<Entry>> next;
  size_t kept = 0;
  for (int depth = 0; depth < depthCount; ++depth) {
    const bool last = depth == depthCount - 1;
    const QString key = match ? keyOf(match->chain[depth], match->locationAt(depth)) : loc;
    // The page of the last route is kept only for the same query and no new attached object.
    // A page that takes a new query itself (the desktop shell) is kept for another query too.
    const bool takesQuery = kept < _entries.size() && _entries[kept]->page &&
                            _entries[kept]->page->property(kTakesRouteQuery).toBool();
    const bool reusable =
        kept == size_t(depth) && kept < _entries.size() && !_entries[kept]->pushed &&
        _entries[kept]->key == key &&
        (!last || ((_entries[kept]->query == query || takesQuery) && !attached.has_value()));
    if (reusable) {
      if (last && _entries[kept]->query != query)
        QMetaObject::invokeMethod(_entries[kept]->page, "applyRouteLocation", Qt::DirectConnection,
                                  Q_ARG(QUrl, QUrl(loc)));
      next.push_back(std::move(_entries[kept]));
      next.back()->query = last ? query : QString();
      next.back()->location = loc;
      ++kept;
      continue;
    }
    auto entry = build(match, depth, loc, last ? std::move(attached) : std::any{});
    entry->query = last ? query : QString();
    next.push_back(std::move(entry));
  }
  // What the new stack does not keep goes, topmost first.
  for (size_t i = _entries.size(); i-- > kept;) discard(std::move(_entries[i]), true);
  _entries = std::move(next);
  for (size_t i = kept; i < _entries.size(); ++i) open(*_entries[i]);
  showTop();
  settle();
}

QCoro::Task<std::any> Router::push(const QString& target, std::any attached) {
  const QString loc = redirected(target);
  const std::optional<RouteMatch> match = matchRoute(QUrl(loc));
  const int depth = match ? int(match->chain.size()) - 1 : 0;
  auto entry = build(match, depth, loc, std::move(attached));
  entry->key += QStringLiteral(" #pushed");
  return pushEntry(std::move(entry));
}

QCoro::Task<std::any> Router::pushDialog(QWidget* child, DesktopDialogSize size) {
  auto entry = std::make_unique<Entry>();
  entry->location = location();
  entry->key = QStringLiteral("dialog #pushed");
  entry->dialogSize = size;
  entry->page = child;
  return pushEntry(std::move(entry));
}

QCoro::Task<std::any> Router::pushEntry(std::unique_ptr<Entry> entry) {
  entry->pushed = true;
  entry->completion.emplace();
  auto done = entry->completion->task();
  _entries.push_back(std::move(entry));
  open(*_entries.back());
  showTop();
  co_return co_await std::move(done);
}

void Router::maybePop() {
  if (!canPop()) return;
  for (auto* guard : guardsOf(_entries.back()->page)) {
    if (!guard->allowsPop()) return;
  }
  pop();
}

int Router::entryOf(const QWidget* context) const {
  for (int i = int(_entries.size()) - 1; i >= 0; --i) {
    const QWidget* page = _entries[i]->page;
    if (page && context && (page == context || page->isAncestorOf(context))) return i;
  }
  return -1;
}

bool Router::holdsPage(const QWidget* context) const {
  return entryOf(context) >= 0;
}

bool Router::isDialogPage(const QWidget* context) const {
  const int i = entryOf(context);
  return i >= 0 && (_entries[i]->dialog || _entries[i]->window);
}

bool Router::isTopPage(const QWidget* context) const {
  const int i = entryOf(context);
  return i >= 0 && i == int(_entries.size()) - 1;
}

void Router::closePageOf(const QWidget* context) {
  const int i = entryOf(context);
  if (i < 0 || _entries.size() <= 1) return;
  if (i == int(_entries.size()) - 1) {
    pop();
    return;
  }
  auto entry = std::move(_entries[i]);
  _entries.erase(_entries.begin() + i);
  discard(std::move(entry), true);
  showTop();
  settle();
}

bool Router::canPop() const {
  return _entries.size() > 1;
}

void Router::pop(std::any result) {
  if (_entries.size() <= 1) return;
  auto entry = std::move(_entries.back());
  _entries.pop_back();
  if (entry->completion) {
    _unsettled.push_back({*entry->completion, std::move(result)});
    entry->completion.reset();
  }
  discard(std::move(entry), true);
  showTop();
  settle();
}

void Router::settle() {
  auto pending = std::exchange(_unsettled, {});
  for (auto& [completer, result] : pending) completer.complete(std::move(result));
}

int Router::indexOf(const Entry* entry) const {
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].get() == entry) return int(i);
  }
  return -1;
}

QCoro::Task<> Router::closeWindow(Entry* closed) {
  // Asked again while its questions are open: the run under way answers.
  if (_closingWindows.contains(closed)) co_return;
  const int i = indexOf(closed);
  if (i < 0) co_return;
  QPointer<Router> self(this);
  _closingWindows.insert(closed);
  bool settled = false;
  try {
    auto settling = settleFrom(size_t(i));
    settled = co_await std::move(settling);
  } catch (...) {
    // A save that failed keeps the window; it can be closed again.
    reportUncaught(QStringLiteral("close window"), std::current_exception());
  }
  if (!self) co_return;
  _closingWindows.remove(closed);
  // Answering may have closed pages (a saved composer closes itself): looked up again.
  if (settled) onWindowClosed(closed);
}

DesktopDialogHost* Router::dialogHostFor(const Entry& entry) {
  // A dialog opens over what lies beneath it: in a window of its own, inside that window.
  const int i = indexOf(&entry);
  for (int below = (i < 0 ? int(_entries.size()) : i) - 1; below >= 0; --below) {
    Entry& e = *_entries[below];
    if (e.window) {
      if (!e.windowDialogs) e.windowDialogs = new DesktopDialogHost(e.window);
      return e.windowDialogs;
    }
    if (e.dialog && e.host) return e.host;
    if (e.page) break;
  }
  return _dialogs;
}

void Router::raiseWindow() {
  if (!_window) return;
  _window->raise();
  _window->activateWindow();
}

void Router::onWindowClosed(Entry* closed) {
  // The user closed a wide route's window: it and everything opened above it go.
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].get() != closed) continue;
    while (_entries.size() > i) {
      auto entry = std::move(_entries.back());
      _entries.pop_back();
      discard(std::move(entry), true);
    }
    showTop();
    settle();
    return;
  }
}

QString Router::location() const {
  return _entries.empty() ? QString() : _entries.back()->location;
}

QList<RouteId> Router::stackRoutes() const {
  QList<RouteId> out;
  for (const auto& e : _entries) {
    if (e->match) out.append(e->match->chain[e->depth]);
  }
  return out;
}

QList<bool> Router::stackDialogs() const {
  QList<bool> out;
  for (const auto& e : _entries) out.append(!e->dialog.isNull() || !e->window.isNull());
  return out;
}

QWidget* Router::topPage() const {
  return _entries.empty() ? nullptr : _entries.back()->page;
}

}  // namespace lw
