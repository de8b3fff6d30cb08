/*
 * Builds the pane's widgets from provider state and then keeps them in step with it. Changes of
 * selection, preferences, servers and language go to refresh(), which stores the selection in _sid
 * and _gid and composes a text key of what the layout depends on. Only a different key leads to
 * rebuild(), which replaces _content through buildSingle() or buildAll(); these register their
 * lists and headers in _bodies and _headers. applySelection() and applyCollapsed() then work on
 * those maps in place, so marking a group or folding a section creates no widgets. Toggling a
 * section only writes to the provider, and the display follows when its watcher fires.
 */
#include "app/desktop/shell_sidebar.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/deferred_clear.h"
#include "app/desktop/elided_spans_label.h"
#include "app/desktop/server_selector.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/group_list_body.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/sync_button.h"
#include "backend/desktop/shell_selection.h"
#include "backend/desktop/sidebar_servers.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"

namespace lw {
namespace {
namespace shell_sidebar_detail {

constexpr int kHeaderHeight = 44;

// The icon is made on the first call and shared from then on, so the style passed by later callers
// has no effect.
QIcon subscriptionsIcon(const QStyle* style) {
  static const QIcon icon = themeIcon(QStringLiteral("view-media-playlist"),
                                      style->standardIcon(QStyle::SP_FileDialogListView));
  return icon;
}

// The header of one server's section: a tap (click, Space or Enter) toggles the section.
class ServerSectionHeader : public QWidget {
 public:
  // `onToggle` must hold a callable: the chevron, the mouse and the keys all call it without a
  // check.
  ServerSectionHeader(qint64 serverId, std::function<void()> onToggle, QWidget* parent)
      : QWidget(parent), _onToggle(std::move(onToggle)) {
    setObjectName(QStringLiteral("server-section-") + QString::number(serverId));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 4, 6);
    row->setSpacing(0);
    _chevron = new QToolButton(this);
    _chevron->setObjectName(QStringLiteral("server-section-chevron"));
    _chevron->setAutoRaise(true);
    // The chevron takes no focus, so Tab stops at the header itself, which handles the keys and
    // draws the focus frame.
    _chevron->setFocusPolicy(Qt::NoFocus);
    _chevron->setFixedSize(18, 18);
    connect(_chevron, &QToolButton::clicked, this, [this] { _onToggle(); });
    _name = new ElidedSpansLabel(this);
    _name->setObjectName(QStringLiteral("server-section-name"));
    row->addWidget(_chevron);
    row->addSpacing(4);
    row->addWidget(_name, 1);
    // The name takes the spare width of this row, so buttons that buildAll() adds later through
    // tools() end up to the right of it.
    _tools = row;
  }

  QHBoxLayout* tools() const { return _tools; }
  ElidedSpansLabel* name() const { return _name; }

  // Called again for each change of selection, folding or theme, so it sets every part of the look
  // anew. A selected header gets the row colour tinted with 8% of the text colour; the others get
  // the plain row colour.
  void setLook(bool collapsed, bool selected, const WendrickTheme& theme) {
    _chevron->setArrowType(collapsed ? Qt::RightArrow : Qt::DownArrow);
    const Argb even = theme.fields().rowEven;
    _background = toQColor(
        selected ? compositeOver(withAlpha(theme.fields().rowForeground, 0.08), even) : even);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, toQColor(theme.fields().rowForeground));
    _name->setPalette(p);
    _chevron->setPalette(p);
    // Both states are also readable as dynamic properties, since sectionHeader() hands the header
    // out as a plain QWidget.
    setProperty("collapsed", collapsed);
    setProperty("selected", selected);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), _background);
    if (hasFocus()) {
      QColor focus = palette().color(QPalette::Highlight);
      painter.setPen(focus);
      // A one-pixel outline reaches one pixel past the rectangle's width and height. For a 200 by
      // 30 header the adjusted 199 by 29 rectangle covers pixels 0 to 199 and 0 to 29; unadjusted,
      // the right and bottom edges would be cut off.
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release must still be over the header, so pressing, dragging away and letting go cancels
    // the toggle.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      _onToggle();
  }
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
      _onToggle();
      return;
    }
    // Other keys go to the base class, which ignores them, so that they travel on to the parent
    // widgets.
    QWidget::keyPressEvent(event);
  }

 private:
  std::function<void()> _onToggle;
  QToolButton* _chevron;
  ElidedSpansLabel* _name;
  QHBoxLayout* _tools;
  QColor _background;
};

QList<ElidedSpansLabel::Span> nameSpans(const ServerNameLook& look, const WendrickTheme& theme) {
  QList<ElidedSpansLabel::Span> spans{{look.name, {}, look.weight}};
  if (!look.freshBadge.isEmpty())
    spans.append({look.freshBadge, toQColor(theme.fields().scoreNegative), 400});
  return spans;
}

// Without a value at hand the result is an empty list, so the pane is still built, just without
// servers.
QList<ServerConfig> serversOf(const AsyncValue<QList<ServerConfig>>& value) {
  const QList<ServerConfig>* servers = value.valueOrNull();
  return servers ? *servers : QList<ServerConfig>{};
}

}  // namespace shell_sidebar_detail
}  // namespace

ShellSidebar::ShellSidebar(ProviderContainer& scope, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _callbacks(std::move(callbacks)),
      _watch(new WidgetWatch(this, scope)),
      _countsWatch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("shell-sidebar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The new value is ignored here because refresh() reads all its inputs again; one handler can
  // therefore serve providers of different types.
  auto again = [this](const auto&) { refresh(); };
  _watch->watch<ShellSelection>(shellSelectionProvider, again);
  _watch->watch<DesktopShellPrefs>(desktopShellPrefsProvider, again);
  _watch->watch<AsyncValue<QList<ServerConfig>>>(serversProvider, again);
  _watch->watch<QSet<qint64>>(sidebarCollapsedServersProvider,
                              [this](const QSet<qint64>&) { applyCollapsed(); });
  _watch->watch<WendrickTheme>(wendrickThemeProvider, [this](const auto&) { applySelection(); });
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) {
    // Texts are set only while widgets are built, and the key does not contain the language.
    // Emptying it forces the rebuild, as a composed key holds at least the slash and so never
    // equals an empty one.
    _builtFor.clear();
    refresh();
  });
  refresh();
}

// Reaches the widgets that exist now; those built later get the stored function in makeBody() and
// buildSingle().
void ShellSidebar::setPush(std::function<void(const QString&)> push) {
  _push = std::move(push);
  for (const auto& body : _bodies)
    if (body) body->setPush(_push);
  if (_selector) _selector->setPush(_push);
}

GroupListBody* ShellSidebar::groupList(qint64 serverId) const {
  const QPointer<GroupListBody> body = _bodies.value(serverId);
  // isHidden() asks about the list itself, unlike isVisible(), which is also false while the pane
  // or window around it is hidden. An unknown server gives a null pointer from the map.
  return body && !body->isHidden() ? body.data() : nullptr;
}

QWidget* ShellSidebar::sectionHeader(qint64 serverId) const {
  return _headers.value(serverId).data();
}

void ShellSidebar::push(const QString& location) {
  // A function given with setPush() wins over the router; with neither of them the request is
  // dropped.
  if (_push) return _push(location);
  if (Router* router = Router::of(this)) detach(router->push(location), QStringLiteral("push"));
}

void ShellSidebar::refresh() {
  const DesktopShellPrefs prefs = _watch->read(desktopShellPrefsProvider);
  const ShellSelection selection = _watch->read(shellSelectionProvider);
  const QList<ServerConfig> servers =
      shell_sidebar_detail::serversOf(_watch->read(serversProvider));
  // Set before rebuild(), because buildSingle() takes the server for its buttons and group list
  // from _sid.
  _sid = selection.sid;
  _gid = selection.gid;
  // With scope 0, mode 1, selected server 7 and one server 7 of kind 2 named News, the key is
  // "0/1/7|7:2:News". The selected server counts only in the one-server form, where header and
  // list belong to it; in the other form choosing another server just moves the mark. The group is
  // left out, so selecting one never rebuilds.
  QString key =
      QString::number(int(prefs.sidebarScope())) + u'/' + QString::number(int(prefs.sidebarMode()));
  if (prefs.sidebarScope() == SidebarScope::singleServer)
    key += u'/' + (_sid ? QString::number(*_sid) : QStringLiteral("-"));
  for (const ServerConfig& s : servers)
    key += u'|' + QString::number(s.id()) + u':' + QString::number(int(s.kind())) + u':' + s.name();
  if (key != _builtFor) {
    _builtFor = key;
    rebuild();
  } else if (_selector) {
    // The key covers only id, kind and name of a server; changes in its other data reach the
    // selector this way.
    _selector->setServers(servers, _sid);
  }
  applySelection();
  applyCollapsed();
}

void ShellSidebar::rebuild() {
  // A chosen server entry or a pressed button may be running inside the old content.
  if (_content) {
    layout()->removeWidget(_content);
    QList<QWidget*> old{_content};
    deleteWidgetsLater(old);
  }
  // The old widgets may outlive this call, so they are dropped from the maps here; otherwise the
  // apply methods would go on updating them.
  _bodies.clear();
  _headers.clear();
  // The counter callbacks hold plain pointers to the old section headers and must end before those
  // are deleted. They have a watcher of their own so that this leaves the constructor's
  // subscriptions in _watch alone.
  _countsWatch->unwatchAll();
  _content = new QWidget(this);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  layout()->addWidget(_content);
  _shownScope = _watch->read(desktopShellPrefsProvider).sidebarScope();
  if (_shownScope == SidebarScope::singleServer)
    buildSingle(column);
  else
    buildAll(column);
}

QToolButton* ShellSidebar::subscriptionsButton(qint64 serverId, int iconSize, QWidget* parent) {
  const AppLocalizations& t = uiTexts(_scope);
  auto* b = new QToolButton(parent);
  b->setObjectName(QStringLiteral("sidebar-subscriptions"));
  b->setIcon(shell_sidebar_detail::subscriptionsIcon(style()));
  b->setIconSize(QSize(iconSize, iconSize));
  b->setToolTip(t.subscriptionsTitle());
  b->setAccessibleName(t.subscriptionsTitle());
  b->setAutoRaise(true);
  connect(b, &QToolButton::clicked, this, [this, serverId] {
    // For server 5 the route is "/server/5/subscriptions".
    push(QStringLiteral("/server/") + QString::number(serverId) + QStringLiteral("/subscriptions"));
  });
  return b;
}

GroupListBody* ShellSidebar::makeBody(qint64 serverId, bool embedded, QWidget* parent) {
  GroupListBody::Options o;
  o.style = GroupRowStyle::desktop;
  // Read once, when the list is made; a switch of the mode takes effect because the mode is part
  // of the key in refresh().
  o.tree = _watch->read(desktopShellPrefsProvider).sidebarMode() == SidebarMode::tree;
  // True only in the all-servers form, where the list sits inside that form's scroll area.
  o.embedded = embedded;
  o.onGroupTap = [this](const Group& group) {
    if (_callbacks.onSelectGroup) _callbacks.onSelectGroup(group);
  };
  auto* body = new GroupListBody(_scope, serverId, o, parent);
  if (_push) body->setPush(_push);
  _bodies.insert(serverId, body);
  return body;
}

// Call it after the row's other widgets are added, since the hide button goes to the end, and
// after _content is set, since the divider is its child.
void ShellSidebar::finishHeader(QWidget* header, QHBoxLayout* row, QVBoxLayout* column) {
  const AppLocalizations& t = uiTexts(_scope);
  _hide = new QToolButton(header);
  _hide->setObjectName(QStringLiteral("sidebar-hide"));
  _hide->setIcon(themeIcon(QStringLiteral("sidebar-collapse"),
                           style()->standardIcon(QStyle::SP_MediaSeekBackward)));
  _hide->setToolTip(t.desktopSidebarHide());
  _hide->setAccessibleName(t.desktopSidebarHide());
  _hide->setAutoRaise(true);
  connect(_hide, &QToolButton::clicked, this, [this] {
    if (_callbacks.onHide) _callbacks.onHide();
  });
  row->addWidget(_hide);
  column->addWidget(header);
  auto* divider = new QFrame(_content);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  column->addWidget(divider);
}

void ShellSidebar::buildSingle(QVBoxLayout* column) {
  auto* header = new QWidget(_content);
  header->setObjectName(QStringLiteral("sidebar-header"));
  header->setFixedHeight(shell_sidebar_detail::kHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(0);
  _selector = new ServerSelector(
      _scope,
      [this](qint64 id) {
        if (_callbacks.onSelectServer) _callbacks.onSelectServer(id);
      },
      header);
  if (_push) _selector->setPush(_push);
  _selector->setServers(shell_sidebar_detail::serversOf(_watch->read(serversProvider)), _sid);
  row->addWidget(_selector, 1);
  if (_sid) {
    row->addWidget(subscriptionsButton(*_sid, 20, header));
    row->addWidget(new SyncButton(_scope, *_sid, header));
  }
  finishHeader(header, row, column);
  if (_sid)
    column->addWidget(makeBody(*_sid, false, _content), 1);
  else
    column->addStretch(1);
}

void ShellSidebar::buildAll(QVBoxLayout* column) {
  const AppLocalizations& t = uiTexts(_scope);
  // The old selector may not be deleted yet, and until then the QPointer would still return it;
  // serverSelector() must give none in this form.
  _selector = nullptr;
  auto* header = new QWidget(_content);
  header->setObjectName(QStringLiteral("sidebar-header"));
  header->setFixedHeight(shell_sidebar_detail::kHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 0, 0);
  row->setSpacing(0);
  auto* title = new QLabel(t.desktopAllServers(), header);
  title->setObjectName(QStringLiteral("sidebar-all-servers"));
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::Medium);
  title->setFont(titleFont);
  row->addWidget(title, 1);
  row->addWidget(new SyncButton(_scope, std::nullopt, header));
  finishHeader(header, row, column);

  auto* scroll = new QScrollArea(_content);
  scroll->setObjectName(QStringLiteral("sidebar-all-list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  auto* sections = new QVBoxLayout(list);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(0);
  const QList<ServerConfig> servers =
      shell_sidebar_detail::serversOf(_watch->read(serversProvider));
  for (const ServerConfig& s : servers) {
    // Copied out of `s` because the callbacks below run long after the loop and its server list
    // are gone.
    const qint64 id = s.id();
    auto* sectionHeader = new shell_sidebar_detail::ServerSectionHeader(
        id,
        [this, id] {
          _watch->notifier<CollapsedServersNotifier>(sidebarCollapsedServersProvider).toggle(id);
        },
        list);
    sectionHeader->setAccessibleName(s.name());
    sectionHeader->tools()->addWidget(subscriptionsButton(id, 18, sectionHeader));
    sectionHeader->tools()->addWidget(new SyncButton(_scope, id, sectionHeader));
    const QString name = s.name();
    // The captured name cannot go stale: a rename changes the key, and the rebuild makes a new
    // header and callback.
    auto showCounts = [this, sectionHeader, name](const ServerCounts& counts) {
      sectionHeader->name()->setSpans(shell_sidebar_detail::nameSpans(
          serverNameLook(uiTexts(_scope), name, counts), _watch->read(wendrickThemeProvider)));
    };
    // watch() returns the current counters, which are shown at once; the callback handles later
    // changes.
    showCounts(_countsWatch->watch<ServerCounts>(serverCountsProvider(id), showCounts));
    _headers.insert(id, sectionHeader);
    sections->addWidget(sectionHeader);
    sections->addWidget(makeBody(id, true, list));
  }
  // Keeps the sections at the top when they are shorter than the pane, for instance when all are
  // folded.
  sections->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
}

void ShellSidebar::applySelection() {
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  const QSet<qint64> collapsed = _watch->read(sidebarCollapsedServersProvider);
  for (auto it = _bodies.begin(); it != _bodies.end(); ++it) {
    if (!*it) continue;
    // False for every list while no server is selected. With server 7 and group 3 selected, list 7
    // marks group 3, while list 9 is given none and so clears an earlier mark.
    const bool selectedServer = _sid == it.key();
    (*it)->setSelectedGroup(selectedServer ? _gid : std::nullopt);
  }
  for (auto it = _headers.begin(); it != _headers.end(); ++it) {
    // The cast holds because buildAll() alone fills _headers, and only with this type.
    if (auto* header = static_cast<shell_sidebar_detail::ServerSectionHeader*>(it->data()))
      header->setLook(collapsed.contains(it.key()), _sid == it.key(), theme);
  }
}

void ShellSidebar::applyCollapsed() {
  // Folding belongs to the sections. Without this return, a server folded in the all-servers form
  // would have its only list hidden in the one-server form, with no header to unfold it.
  if (_shownScope != SidebarScope::allServers) return;
  const QSet<qint64> collapsed = _watch->read(sidebarCollapsedServersProvider);
  for (auto it = _bodies.begin(); it != _bodies.end(); ++it)
    if (*it) (*it)->setVisible(!collapsed.contains(it.key()));
  // The chevrons are set through setLook(), so folding needs this pass too. refresh() still calls
  // applySelection() itself, as the one-server form returns before reaching this line.
  applySelection();
}

}  // namespace lw
