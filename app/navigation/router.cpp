#include "app/navigation/router.h"

#include <QDialog>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include "core/runtime/async.h"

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
  QPointer<QDialog> dialog;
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

QSize dialogExtent(RoutePage page) {
  return page == RoutePage::form ? QSize(720, 720) : QSize(960, 720);
}

}  // namespace router_detail

using namespace router_detail;

Router::Router(QWidget* window, std::function<bool()> desktopShellActive, QObject* parent)
    : QObject(parent),
      _window(window),
      _desktopShellActive(std::move(desktopShellActive)),
      _stack(new QStackedWidget(window)) {
  _stack->setObjectName(QStringLiteral("routerStack"));
}

Router::~Router() {
  while (!_entries.empty()) {
    auto entry = std::move(_entries.back());
    _entries.pop_back();
    discard(std::move(entry), true);
  }
}

QWidget* Router::view() const {
  return _stack;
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
  const bool asDialog = entry.match && routeOpensAsDialog(entry.match->chain[entry.depth], active);
  if (!asDialog) {
    _stack->addWidget(entry.page);
    return;
  }
  const RouteId route = entry.match->chain[entry.depth];
  const bool wide = routeInfo(route).page == RoutePage::wide;
  auto* dialog = new QDialog(_window);
  dialog->setObjectName(QStringLiteral("desktopDialogPage"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(entry.page);
  // At most the size's largest extent, within the window less a margin of 24 on each side.
  QSize extent = dialogExtent(routeInfo(route).page);
  if (_window) extent = extent.boundedTo(_window->size() - QSize(48, 48));
  dialog->resize(extent.expandedTo(QSize(320, 240)));
  if (wide) {
    // A window of its own: not modal, with the title of its screen and room for notices.
    dialog->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setWindowTitle(entry.page->windowTitle());
    auto* status = new QStatusBar(dialog);
    status->setObjectName(QStringLiteral("pageStatusBar"));
    layout->addWidget(status);
    if (_geometry.load) dialog->restoreGeometry(_geometry.load(routePath(route)));
  } else {
    dialog->setWindowModality(Qt::WindowModal);
  }
  entry.dialog = dialog;
  Entry* raw = &entry;
  connect(dialog, &QDialog::finished, this, [this, raw] { onDialogClosed(raw); });
  dialog->show();
}

void Router::discard(std::unique_ptr<Entry> entry, bool destroy) {
  // Settled once the stack is whole again: the waiting caller may navigate at once.
  if (entry->completion) _unsettled.push_back({*entry->completion, std::any{}});
  if (!destroy) return;
  keepGeometry(*entry);
  if (entry->dialog) {
    entry->dialog->disconnect(this);
    entry->dialog->hide();
    entry->dialog->deleteLater();
  } else if (entry->page) {
    _stack->removeWidget(entry->page);
    entry->page->deleteLater();
  }
}

void Router::keepGeometry(const Entry& entry) {
  if (!entry.dialog || !entry.match || !_geometry.save) return;
  const RouteId route = entry.match->chain[entry.depth];
  if (routeInfo(route).page != RoutePage::wide) return;
  _geometry.save(routePath(route), entry.dialog->saveGeometry());
}

void Router::showTop() {
  for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
    if (!(*it)->dialog && (*it)->page) {
      _stack->setCurrentWidget((*it)->page);
      break;
    }
  }
  emit locationChanged(location());
}

void Router::go(const QString& target, std::any attached) {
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
    const bool reusable = kept == size_t(depth) && kept < _entries.size() &&
                          !_entries[kept]->pushed && _entries[kept]->key == key &&
                          (!last || (_entries[kept]->query == query && !attached.has_value()));
    if (reusable) {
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
  entry->pushed = true;
  entry->completion.emplace();
  auto done = entry->completion->task();
  _entries.push_back(std::move(entry));
  open(*_entries.back());
  showTop();
  co_return co_await std::move(done);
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

void Router::onDialogClosed(Entry* closed) {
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
  for (const auto& e : _entries) out.append(!e->dialog.isNull());
  return out;
}

QWidget* Router::topPage() const {
  return _entries.empty() ? nullptr : _entries.back()->page;
}

}  // namespace lw
