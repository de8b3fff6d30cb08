/*
 * Fills the desktop window by turning provider state, chiefly the selection, the preferences and
 * the docked compose, into panes, chrome and menus. Watchers and events mostly end in
 * scheduleRebuild, which gathers them into one rebuild, and that applies the state in a fixed
 * order from dock to chrome. Commands go the other way through run, to the reader controller, the
 * providers, the sync engine or the router. _shown keeps the last selection seen and
 * _composerInFront tells which layer should be on top. Work put off to a later turn or awaited
 * must allow for the shell being gone when it resumes.
 */
#include "app/desktop/desktop_shell.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/desktop/dock_original_message.h"
#include "app/desktop/docked_compose_scope.h"
#include "app/desktop/main_window_commands.h"
#include "app/desktop/shell_chrome_parts.h"
#include "app/desktop/shell_density_scope.h"
#include "app/desktop/shell_edit.h"
#include "app/desktop/shell_shortcut_manager.h"
#include "app/desktop/shell_stand_ins.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/compose/compose_screen.h"
#include "app/screens/groups/add_area_dialog.h"
#include "app/screens/groups/groups_menu.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_pane_commands.h"
#include "app/theme/theme_metrics.h"
#include "app/widgets/app_icons.h"
#include "app/window_facade.h"
#include "backend/app_backend.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/compose/unsaved_work.h"
#include "backend/desktop/desktop_selection_seed.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/reader_commands.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/startup/desktop_window.h"
#include "core/runtime/async.h"
#include "sync/sync_engine.h"
#include "sync/transport_capabilities.h"

namespace lw {

namespace {
namespace desktop_shell_detail {

// Dynamic property that updateLayout writes on the reader and dock layers and paneVisible looks
// for on a widget's ancestors.
const char* const kPaneVisible = "lwPaneVisible";

// The shell whose reader guards the selection's leaving (a newer shell may have taken over).
QPointer<QObject> leaveGuardOwner;

QIcon themed(const char* name) {
  return themeIcon(QString::fromLatin1(name));
}

MessagesLayout messagesLayoutOf(DesktopReaderLayout layout) {
  switch (layout) {
    case DesktopReaderLayout::classic:
      return MessagesLayout::verticalSplit;
    case DesktopReaderLayout::wide:
      return MessagesLayout::horizontalSplit;
    case DesktopReaderLayout::listOnly:
      return MessagesLayout::listOnly;
  }
  // Reached by a value outside the enumerators, which gets the same split as classic.
  return MessagesLayout::verticalSplit;
}

// The text selection of an editable text widget, as (anchor, position).
std::optional<std::pair<int, int>> textSelectionOf(const QWidget* w) {
  if (auto* line = qobject_cast<const QLineEdit*>(w)) {
    if (line->hasSelectedText()) {
      // QLineEdit gives the start of a selection but not its direction; a cursor at the start
      // means it was made backwards. With characters 2 to 5 selected, a cursor at 2 gives (5, 2)
      // and a cursor at 5 gives (2, 5).
      const int start = line->selectionStart();
      const int end = start + int(line->selectedText().size());
      return line->cursorPosition() == start ? std::pair{end, start} : std::pair{start, end};
    }
    // With nothing selected both ends are the cursor, so restoring the pair just puts the caret
    // back.
    return std::pair{line->cursorPosition(), line->cursorPosition()};
  }
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
    const QTextCursor c = plain->textCursor();
    return std::pair{c.anchor(), c.position()};
  }
  if (auto* rich = qobject_cast<const QTextEdit*>(w)) {
    const QTextCursor c = rich->textCursor();
    return std::pair{c.anchor(), c.position()};
  }
  return std::nullopt;
}

void setTextSelection(QWidget* w, std::pair<int, int> selection) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) {
    // The text may have changed since the pair was saved, so it is fitted to the present length
    // first.
    const auto [a, p] = clampTextSelection(selection.first, selection.second, line->text().size());
    line->setCursorPosition(a);
    // The step count is signed: from anchor 5 to position 2 it is -3, which selects backwards and
    // keeps the direction.
    if (a != p) line->cursorForward(true, p - a);
    return;
  }
  auto apply = [selection](QTextCursor c, int length) {
    const auto [a, p] = clampTextSelection(selection.first, selection.second, length);
    c.setPosition(a);
    c.setPosition(p, QTextCursor::KeepAnchor);
    return c;
  };
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    // characterCount includes the closing paragraph separator, and no cursor can stand behind
    // that. An empty document counts 1, so its usable length is 0.
    plain->setTextCursor(apply(plain->textCursor(), plain->document()->characterCount() - 1));
  } else if (auto* rich = qobject_cast<QTextEdit*>(w)) {
    rich->setTextCursor(apply(rich->textCursor(), rich->document()->characterCount() - 1));
  }
}

}  // namespace desktop_shell_detail
}  // namespace

using namespace desktop_shell_detail;

// The three watch objects have different lifetimes: _watch serves the whole shell, _selectionWatch
// is renewed with the selection and _groupWatch with the group. The order of the body counts: the
// quick filter needs the timers, the layout takes the widgets of the chrome parts, and the wiring
// connects widgets of the layout.
DesktopShell::DesktopShell(ProviderContainer& scope, std::optional<ShellSelection> seed,
                           QString query, Options options, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _options(std::move(options)),
      _seed(std::move(seed)),
      _query(std::move(query)),
      _watch(new WidgetWatch(this, scope)),
      _selectionWatch(new WidgetWatch(this, scope)),
      _groupWatch(new WidgetWatch(this, scope)),
      _controller(new ReaderPaneController(this)),
      _title([this](const QString& text) {
        // The window is looked up when a title is set, since the shell may be put into its window
        // after construction.
        if (_options.setTitle) {
          _options.setTitle(text);
        } else if (QWidget* w = window()) {
          w->setWindowTitle(text);
        }
      }) {
  setObjectName(QStringLiteral("desktop-shell"));
  setProperty(kTakesRouteQuery, true);
  setFocusPolicy(Qt::StrongFocus);
  const AppLocalizations& t = uiTexts(scope);
  // The shell's own focus, where the one-key commands act, is named as the program.
  setAccessibleName(QStringLiteral("Larkwing"));
  // From here on _options.timers is not null, which the quick filter and the bounds persister rely
  // on.
  if (!_options.timers) {
    _ownTimers = std::make_unique<QtTimerService>();
    _options.timers = _ownTimers.get();
  }
  // The getter allows for a null _search because the filter exists before the search field does.
  _quickFilter = std::make_unique<ShellQuickFilter>(
      *_options.timers, [this] { return _search ? _search->text() : QString(); },
      [this](const QString& text) {
        _scope.notifier<QuickFilterNotifier>(quickFilterProvider).set(text);
      });

  // The chrome parts, given or stand-ins.
  const ShellChrome& c = _options.chrome;
  // The factories receive a shell still under construction: _ui is not filled yet, and the parts
  // made further down are missing.
  _toolbar = c.toolbar ? c.toolbar(*this) : makeToolbarStandIn(*this);
  _search = c.searchField ? c.searchField(*this) : makeSearchStandIn(*this);
  _sidebar = c.sidebar ? c.sidebar(*this) : makeSidebarStandIn(*this);
  _status = c.statusBar ? c.statusBar(*this) : makeStatusStandIn(*this);
  _ui = buildDesktopShellLayout(
      this, {_toolbar->widget(), _search->widget(), _sidebar->widget(), _status->widget()}, t,
      _scope.read(desktopShellPrefsProvider).density());

  wireLayout();
  watchProviders();
  // The reader settles with its group before another is shown.
  QPointer<ReaderPaneController> controller = _controller;
  // The guard holds the controller weakly, so when it is called after the controller has gone it
  // completes at once.
  selection().setLeaveGuard([controller]() -> QCoro::Task<> {
    if (controller) co_await controller->requestLeave();
  });
  // Lets the destructor of an older shell see that the guard now belongs to this one, and leave it
  // in place.
  leaveGuardOwner = this;

  seedSelection();
  setForeground(true);
  // The seed is applied at a later turn, so _shown starts with what the provider holds now; the
  // seeded selection arrives through selectionChanged.
  _shown = _scope.read(shellSelectionProvider);
  watchSelection(_shown);
  scheduleRebuild();
}

void DesktopShell::wireLayout() {
  connect(_ui.showSidebar, &QToolButton::clicked, this,
          [this] { detach(run(ShellAction::toggleSidebar), QStringLiteral("shell: sidebar")); });
  connect(_ui.readerTab, &QToolButton::clicked, this, [this] { showReader(); });
  connect(_ui.composerTab, &QToolButton::clicked, this, [this] { showComposer(); });
  // Only the wish is flipped here; buildDock makes, shows or hides the original in the next
  // rebuild.
  connect(_ui.originalToggle, &QToolButton::clicked, this, [this] {
    _showOriginal = !_showOriginal;
    scheduleRebuild();
  });
  // The strip's resize events reach applyToggleStyle through eventFilter.
  _ui.dockTabs->installEventFilter(this);
  connect(_ui.emptyButton, &QPushButton::clicked, this, [this] {
    const QString to = QStringLiteral("/welcome");
    if (_options.go) {
      _options.go(to);
    } else if (Router* r = router()) {
      r->go(to);
    }
  });

  // Storing the folder pane's width at the end of a drag alone.
  connect(_ui.split, &ShellSplitter::dragFinished, this, [this] {
    // While the folder pane is hidden its width is not one the user dragged to, so the stored
    // width stays.
    if (!_ui.sidebarArea->isVisible()) return;
    const double width = DesktopShellPrefs::clampWidth(_ui.sidebarArea->width());
    _watch->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
        .update(
            [width](const DesktopShellPrefs& p) { return p.copyWith({.sidebarWidth = width}); });
  });
}

void DesktopShell::watchProviders() {
  // The new value is ignored on purpose: rebuild reads the providers itself, so several changes in
  // one turn need a single pass.
  const auto again = [this](const auto&) { scheduleRebuild(); };
  _phoneLayout = _watch
                     ->watch<DesktopShellPrefs>(desktopShellPrefsProvider,
                                                [this](const DesktopShellPrefs& p) {
                                                  // _phoneLayout still holds the former value here, so
                                                  // the request goes out on the change from off to on.
                                                  // Assigning first would hide that change.
                                                  if (p.usePhoneLayout() && !_phoneLayout)
                                                    phoneLayoutAsked();
                                                  _phoneLayout = p.usePhoneLayout();
                                                  scheduleRebuild();
                                                })
                     .usePhoneLayout();
  _watch->watch<AsyncValue<QList<ServerConfig>>>(serversProvider, again);
  _watch->watch<AsyncValue<BusyServers>>(busyServersProvider, again);
  _watch->watch<QString>(quickFilterProvider, again);
  // The menus and the chrome's texts follow a change of language.
  _watch->watch<QString>(uiLocaleProvider, again);
  // The templates stay loaded, so that a reply opens knowing its greeting (and where its caret
  // goes).
  _watch->watch<AsyncValue<QList<ComposeTemplate>>>(
      composeTemplatesProvider, [](const AsyncValue<QList<ComposeTemplate>>&) {});
  _watch->watch<std::optional<DockedCompose>>(
      dockedComposeProvider, [this](const std::optional<DockedCompose>& docked) {
        // _docked is the value of the last rebuild, so comparing it with the new one reveals a
        // composer that has just gone.
        const bool closed = _docked && !docked;
        if (closed) {
          // The docked composer went: the keys go to the shell at once.
          QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
        }
        scheduleRebuild();
      });
  _watch->watch<ShellSelection>(shellSelectionProvider,
                                [this](const ShellSelection& s) { selectionChanged(s); });
  // The stored text contains the reader's selected message, so it must be saved on a status change
  // too and not just when the server or group changes.
  connect(_controller, &ReaderPaneController::statusChanged, this, [this] {
    persistSelection();
    scheduleRebuild();
  });
  // The signal covers the whole application; trackComposeFocus sorts out the focus that lies
  // outside the composer.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { trackComposeFocus(now); });
}

void DesktopShell::seedSelection() {
  // The route's seed, else the stored selection.
  std::optional<ShellSelection> initial;
  // A route seed counts if it names a server. Otherwise the stored selection is tried, if the
  // preferences allow it, and it needs a server as well. With neither, the provider's selection
  // stays as it is.
  if (_seed && _seed->sid) {
    initial = _seed;
  } else if (_scope.read(desktopShellPrefsProvider).restoreSelection()) {
    const ShellSelection stored =
        ShellSelection::decodeStored(_scope.read(prefsProvider)->desktopShellSelection());
    if (stored.sid) initial = stored;
  }
  if (initial) {
    // Put off by a turn so that the selection does not change while the constructor is still
    // running.
    QTimer::singleShot(0, this, [this, s = *initial] { selection().seed(s); });
  }
}

DesktopShell::~DesktopShell() {
  *_alive = false;
  // A pending save of the bounds goes with the shell.
  _bounds.reset();
  // The persister was given this facade, so it has to go first.
  _windowFacade.reset();
  // Nothing of the shell follows the values it resets below.
  _watch->unwatchAll();
  _selectionWatch->unwatchAll();
  _groupWatch->unwatchAll();
  // The controller and the application can outlive this body. Their signals must not reach lambdas
  // that use members already destroyed.
  disconnect(_controller, nullptr, this, nullptr);
  disconnect(qApp, nullptr, this, nullptr);
  // The menu button lives on in the window after the toolbar that holds it.
  if (_commands) _commands->takeBackMenuButton(this);
  // With no living owner the guard is cleared as well; a newer shell that has taken over keeps its
  // own.
  if (leaveGuardOwner == this || !leaveGuardOwner) selection().setLeaveGuard({});
  if (_rowMenu) _rowMenu->close();
  _title.set(uiTexts(_scope).appTitle());
  // A filter change still waiting on its timer must not write its text after the provider is
  // emptied below.
  _quickFilter->cancel();
  // The shell's values do not outlive it; a docked composer goes with it.
  ProviderContainer* scope = &_scope;
  // The destructor writes this directly instead of through setForeground, whose deferred write
  // would be dropped once the shell is gone.
  scope->notifier<ShellForegroundNotifier>(shellForegroundProvider).set(false);
  scope->notifier<QuickFilterNotifier>(quickFilterProvider).set(QString());
  scope->notifier<DockedComposeNotifier>(dockedComposeProvider).set(std::nullopt);
}

ComposeScreen* DesktopShell::composer() const {
  return _composer;
}
QMenu* DesktopShell::rowMenu() const {
  return _rowMenu;
}
MainWindowCommands* DesktopShell::commands() const {
  return _commands;
}

ShellSelectionNotifier& DesktopShell::selection() const {
  return _scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
}

Router* DesktopShell::router() const {
  return Router::of(this);
}

void DesktopShell::push(const QString& location) {
  if (_options.push) {
    _options.push(location);
    return;
  }
  if (Router* r = router()) detach(r->push(location), QStringLiteral("shell: open ") + location);
}

// Walks up from context and answers false at the first ancestor whose property is set to false.
// Widgets without the property are passed over, so a null context, or one with no marked ancestor,
// counts as visible.
bool DesktopShell::paneVisible(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    const QVariant v = w->property(kPaneVisible);
    if (v.isValid() && !v.toBool()) return false;
  }
  return true;
}

// The window and the router may be missing while the shell is constructed, so they are looked up
// when it is shown. The attach and follow steps do nothing once they have succeeded, which makes
// repeated showing harmless.
void DesktopShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  attachCommands();
  attachBounds();
  followRoute();
  // Focus already inside the shell is left there, so showing the shell again does not take the
  // caret out of a field.
  if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget()))
    setFocus(Qt::OtherFocusReason);
  scheduleRebuild();
}

void DesktopShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scheduleRebuild();
}

void DesktopShell::attachCommands() {
  if (_commands) return;
  QWidget* w = window();
  // A widget without a parent is its own window, so this means the shell has not been placed yet.
  // The next show or rebuild tries again.
  if (!w || w == this) return;
  _commands = w->findChild<MainWindowCommands*>();
  if (_commands) _commands->attachShell(this, *this);
}

void DesktopShell::attachBounds() {
  if (_bounds) return;
  QWidget* w = window();
  if (!w || w == this) return;
  std::shared_ptr<PrefsStore> prefs = _scope.read(prefsProvider);
  if (!prefs) return;
  _windowFacade = std::make_unique<QtWindowFacade>(w);
  // The callbacks share ownership of the store, so it stays alive for as long as the persister may
  // still save.
  _bounds = std::make_unique<WindowBoundsPersister>(
      *_windowFacade, *_options.timers, [prefs] { return prefs->desktopWindow(); },
      [prefs](QString text) { return prefs->setDesktopWindow(std::move(text)); });
  _bounds->attach();
}

void DesktopShell::followRoute() {
  Router* r = router();
  // showEvent can come many times; the property keeps a second connection from handling one
  // location change twice.
  if (!r || property("lwRouteFollowed").toBool()) return;
  setProperty("lwRouteFollowed", true);
  connect(r, &Router::locationChanged, this, [this] {
    Router* now = router();
    // Both router tests must deny the shell the top place before it counts as covered. Without a
    // router it is not covered.
    const bool covered = now && now->topPage() != this && !now->isTopPage(this);
    if (covered == _routeCovered) return;
    _routeCovered = covered;
    setForeground(!covered);
    scheduleRebuild();
  });
}

// The write waits a turn, so the provider does not change in the middle of construction or of a
// route change. If the shell dies first, the expired _alive drops the write, and the false set by
// the destructor stands.
void DesktopShell::setForeground(bool value) {
  std::weak_ptr<bool> alive = _alive;
  ProviderContainer* scope = &_scope;
  QTimer::singleShot(0, this, [alive, scope, value] {
    if (alive.expired()) return;
    scope->notifier<ShellForegroundNotifier>(shellForegroundProvider).set(value);
  });
}

// Requests made before the timer fires share one rebuild: ten calls in a turn give one pass. The
// flag is cleared before rebuild runs, so a request made during the pass queues another one
// instead of being lost.
void DesktopShell::scheduleRebuild() {
  if (_rebuildQueued) return;
  _rebuildQueued = true;
  QTimer::singleShot(0, this, [this] {
    _rebuildQueued = false;
    rebuild();
  });
}

// The ids are compared before _shown is overwritten. A new target message in the same group
// changes neither id, so the watches stay, yet the rebuild still hands the target to the pane.
void DesktopShell::selectionChanged(const ShellSelection& s) {
  const bool groupChanged = s.gid != _shown.gid;
  const bool changed = s.sid != _shown.sid || groupChanged;
  _shown = s;
  if (changed) watchSelection(s);
  if (groupChanged) clearSearch();
  persistSelection();
  scheduleRebuild();
}

// The cached group and unread count are dropped before the new watches start, so the title cannot
// join a new group with the count of the former one.
void DesktopShell::watchSelection(const ShellSelection& s) {
  _selectionWatch->unwatchAll();
  _groupWatch->unwatchAll();
  _group.reset();
  _unread.reset();
  const auto again = [this](const auto&) { scheduleRebuild(); };
  if (s.sid) {
    // ensureSelection, gateInputs and menuState read these values of the server. One that is read
    // there but not watched here would leave the menus and the chrome behind until something else
    // causes a rebuild.
    const qint64 sid = *s.sid;
    _selectionWatch->watch<AsyncValue<QList<Group>>>(filteredGroupsProvider(sid), again);
    _selectionWatch->watch<AsyncValue<QList<Group>>>(groupsProvider(sid), again);
    _selectionWatch->watch<std::optional<ServerKind>>(serverKindProvider(sid), again);
    _selectionWatch->watch<bool>(unreadGroupsOnlyProvider(sid), again);
    _selectionWatch->watch<bool>(showInvisibleGroupsProvider(sid), again);
  }
  if (s.gid) {
    const qint64 gid = *s.gid;
    _selectionWatch->watch<MessageSortChoice>(messageSortProvider(gid), again);
    _selectionWatch->watch<bool>(showReadProvider(gid), again);
    const auto group = _selectionWatch->watch<AsyncValue<std::optional<Group>>>(
        groupProvider(gid), [this](const AsyncValue<std::optional<Group>>& g) {
          // Two kinds of absence meet here: v is null while the provider has no value, and *v is
          // empty when it has found no group. watchGroup gets an empty group for both.
          const auto* v = g.valueOrNull();
          watchGroup(v ? *v : std::nullopt);
          scheduleRebuild();
        });
    // The value at hand comes back from watch itself; the callback takes care of later ones.
    const auto* v = group.valueOrNull();
    watchGroup(v ? *v : std::nullopt);
  }
}

// A fresh object for the same group just replaces the cached one, provided a count is known.
// Starting the watch again would empty _unread and could take the count out of the title for a
// while.
void DesktopShell::watchGroup(const std::optional<Group>& group) {
  if (group && _group && group->id() == _group->id() && _unread) {
    _group = group;
    return;
  }
  _groupWatch->unwatchAll();
  _group = group;
  _unread.reset();
  if (!group) return;
  const AsyncValue<GroupCounts> counts = _groupWatch->watch<AsyncValue<GroupCounts>>(
      countsProviderFor(*group), [this](const AsyncValue<GroupCounts>& c) {
        // A state without a value, such as loading, leaves the last known count in place.
        if (const auto* v = c.valueOrNull()) _unread = v->unread();
        scheduleRebuild();
      });
  if (const auto* v = counts.valueOrNull()) _unread = v->unread();
}

// Brings the widgets in line with the providers. showReader, showComposer and focusSearch call it
// directly because they need the result at once. _docked must be set before buildDock, the pane
// must exist before updateLayout tells it whether it is covered, and updateChrome follows them
// because it uses the layout and the pane's status.
void DesktopShell::rebuild() {
  attachCommands();
  const DesktopShellPrefs prefs = _scope.read(desktopShellPrefsProvider);
  const ShellSelection s = _scope.read(shellSelectionProvider);
  // This queues a correction at most; the pass goes on with s unchanged, and the finished
  // correction asks for its own rebuild.
  ensureSelection(s);

  // The window title.
  const AppLocalizations& t = uiTexts(_scope);
  // The cached group can lag behind the selection, so the ids must agree before its name goes into
  // the title.
  const bool groupShown = s.gid && _group && _group->id() == *s.gid;
  _title.set(shellWindowTitleText(
      t, groupShown ? std::optional<QString>(displayName(*_group, t)) : std::nullopt, _unread));

  _docked = _scope.read(dockedComposeProvider);
  buildDock();
  buildReader(s, prefs);
  updateEmptyReader(s);
  updateLayout(prefs);
  updateChrome(prefs, s);
  assertInvariants(s);
  emit rebuilt();
}

// Has three outcomes: without a group the pane goes and the empty page shows, for the same group
// the present pane gets new inputs, and for another group a new pane takes its place.
void DesktopShell::buildReader(const ShellSelection& s, const DesktopShellPrefs& prefs) {
  if (!s.gid) {
    if (_pane) {
      _ui.readerStack->removeWidget(_pane);
      _pane->deleteLater();
      // What the pane last published (its selection, its filter's count) went with it.
      _controller->setStatus(ReaderPaneStatus{});
    }
    _pane = nullptr;
    _paneGroup.reset();
    _ui.readerStack->setCurrentWidget(_ui.empty);
    return;
  }
  MessagesScreenInputs in;
  in.groupId = *s.gid;
  in.openMessageId = s.target ? std::optional<qint64>(s.target->mid) : std::nullopt;
  // Asking for the same message again repeats the mid; a new seq still makes the inputs differ
  // below, so the request is passed on.
  in.openSerial = s.target ? int(s.target->seq) : 0;
  in.chrome = ReaderChrome::desktop;
  in.layout = messagesLayoutOf(prefs.layout());
  in.horizontalFraction = prefs.readerListFractionWide();
  in.verticalFraction = prefs.readerListFraction();
  in.listStyle = prefs.listStyle();
  in.look = prefs.listLook();
  in.columns = prefs.columns();
  in.quickFilter = _quickFilter->forGroup(_scope.read(quickFilterProvider), s.gid);
  if (_pane && _paneGroup == s.gid) {
    const MessagesScreenInputs& now = _readerInputs;
    // Rebuilds have many causes, so equal inputs end here. An input that can change while the
    // group stays must be part of this comparison, or the pane will not hear of the change.
    const bool same = now.openMessageId == in.openMessageId && now.openSerial == in.openSerial &&
                      now.layout == in.layout && now.quickFilter == in.quickFilter &&
                      now.listStyle == in.listStyle && now.look == in.look &&
                      now.columns == in.columns &&
                      now.horizontalFraction == in.horizontalFraction &&
                      now.verticalFraction == in.verticalFraction;
    if (same) return;
    _readerInputs = in;
    // A pane of another class came from the reader option, so its changes go through updateReader
    // when that is given.
    if (auto* pane = qobject_cast<ReaderPane*>(_pane.data())) {
      pane->setInputs(in, _controller);
    } else if (_options.updateReader) {
      _options.updateReader(_pane, in);
    }
    return;
  }
  _readerInputs = in;
  if (_pane) {
    _ui.readerStack->removeWidget(_pane);
    _pane->deleteLater();
    // The new group's pane publishes its own status once it has rows; until then nothing of
    // the old group's (its selection, its filter's "486 of 10000") stays in the chrome.
    _controller->setStatus(ReaderPaneStatus{});
  }
  _paneGroup = s.gid;
  if (_options.reader) {
    _pane = _options.reader(_scope, in, _controller);
  } else {
    auto* pane = new ReaderPane(_scope, in, _controller);
    connect(pane, &ReaderPane::fractionChanged, this,
            [this](SplitAxis axis, std::optional<double> fraction) {
              // The axis picks one of two stored fractions, so the two split layouts keep separate
              // proportions. The new value comes back to the pane as an input in a later rebuild.
              _watch->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
                  .update([axis, fraction](const DesktopShellPrefs& p) {
                    return axis == SplitAxis::vertical
                               ? p.copyWith({.readerListFraction = fraction})
                               : p.copyWith({.readerListFractionWide = fraction});
                  });
            });
    connect(pane, &ReaderPane::columnsChanged, this, [this](MessageColumnsSpec spec) {
      _watch->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
          .update([spec](const DesktopShellPrefs& p) { return p.copyWith({.columns = spec}); });
    });
    // The pane's commands select the row first and hand over the row's own status.
    QPointer<DesktopShell> self = this;
    ReaderPaneCommands::of(pane)->setShellRowMenu(
        [self](QPoint at, const ReaderPaneStatus& status) {
          if (self) self->openRowMenu(at, status);
        });
    connect(pane, &ReaderPane::openInOwnGroup, this, [this](qint64 groupId, qint64 messageId) {
      // The server is read when the signal comes, so it is the one selected then and not the one
      // from when the pane was made.
      const std::optional<qint64> sid = _scope.read(shellSelectionProvider).sid;
      if (sid)
        detach(selection().selectGroup(*sid, groupId, messageId),
               QStringLiteral("shell: open in group"));
    });
    _pane = pane;
  }
  _pane->setObjectName(_pane->objectName().isEmpty() ? QStringLiteral("reader-pane")
                                                     : _pane->objectName());
  _ui.readerStack->addWidget(_pane);
  _ui.readerStack->setCurrentWidget(_pane);
}

void DesktopShell::updateEmptyReader(const ShellSelection& s) {
  const AppLocalizations& t = uiTexts(_scope);
  const AsyncValue<QList<ServerConfig>> servers = _scope.read(serversProvider);
  const auto* list = servers.valueOrNull();
  // While the server list has no value, list is null. Passing that apart from emptiness keeps a
  // list still loading from being taken for one without servers.
  const EmptyReaderKind kind =
      emptyReaderKind(list != nullptr, list && list->isEmpty(), s.sid.has_value());
  switch (kind) {
    case EmptyReaderKind::noServers:
      _ui.emptyTitle->setText(t.serverListEmptyTitle());
      break;
    case EmptyReaderKind::chooseServer:
      _ui.emptyTitle->setText(t.desktopChooseServer());
      break;
    case EmptyReaderKind::selectArea:
      _ui.emptyTitle->setText(t.desktopSelectEcho());
      break;
  }
  _ui.emptyButton->setVisible(kind == EmptyReaderKind::noServers);
  _ui.emptyHint->setVisible(kind == EmptyReaderKind::noServers);
}

// Keeps the dock in step with _docked. Nothing docked tears it down, a new dockId builds it
// afresh, and the same dockId just refreshes tabs and toggle, so the text being written survives
// the many rebuilds.
void DesktopShell::buildDock() {
  const AppLocalizations& t = uiTexts(_scope);
  if (!_docked) {
    if (_composer) {
      _composer->deleteLater();
      _composer = nullptr;
    }
    if (_original) {
      _original->deleteLater();
      _original = nullptr;
    }
    // takeAt hands the layout item over, so it is deleted here. The widget is a separate object
    // and goes at a later event-loop turn.
    while (QLayoutItem* item = _ui.dockLayer->layout()->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    _dockHost.reset();
    _lastComposeFocus = nullptr;
    _returnSelection.reset();
    _originalId.reset();
    return;
  }
  // The cast relies on the dock layer having been given a vertical box layout; inserting at an
  // index and the stretch factors below need that type.
  auto* column = static_cast<QVBoxLayout*>(_ui.dockLayer->layout());
  if (!_dockHost || _dockHost->dockId() != _docked->dockId) {
    // A new docking: a fresh composer in front, the original hidden.
    while (QLayoutItem* item = column->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    // The loop has already sent the old original off for deletion, so the pointer must not be used
    // again.
    _original = nullptr;
    _originalId.reset();
    _dockHost = std::make_shared<DockUnsavedHost>(_scope, _docked->dockId);
    _composerInFront = true;
    _showOriginal = false;
    _lastComposeFocus = nullptr;
    _returnSelection.reset();
    _composer = new ComposeScreen(_scope, _docked->args, _dockHost);
    // The scope wraps the composer; trackComposeFocus uses it to tell the composer's own fields
    // from the rest of the dock.
    auto* scope = new DockedComposeScope(_composer);
    scope->setObjectName(QStringLiteral("docked-compose-%1").arg(_docked->dockId));
    scope->setFocusPolicy(Qt::StrongFocus);
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("dock-divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(themeMetrics().dockDivider);
    column->addWidget(line);
    // The stretch of 3 here and 2 for the original divide the free height: out of 500 pixels the
    // composer gets about 300 and the original 200. showComposer relies on the scope being the
    // last item of the column.
    column->addWidget(scope, 3);
    // Waits a turn because showComposer calls rebuild, which would enter this method again before
    // it has finished.
    QTimer::singleShot(0, this, [this] { showComposer(); });
  }
  const Draft& draft = _docked->args.draft;
  const std::optional<qint64> answered = answeredMessageId(draft);
  // The answered message above the editor.
  const bool showOriginal = answered && _showOriginal;
  // The original is made when first asked for and afterwards merely hidden, so switching it off
  // and on keeps the same widget. Another answered message needs a new one.
  if (showOriginal && (!_original || _originalId != answered)) {
    if (_original) _original->deleteLater();
    _original = new DockOriginalMessage(_scope, *answered);
    _originalId = answered;
    column->insertWidget(0, _original, 2);
  }
  if (_original) _original->setVisible(showOriginal);
  // The divider comes after the original if there is one, and first otherwise; it shows and hides
  // together with the original.
  if (QLayoutItem* first = column->itemAt(_original ? 1 : 0))
    if (first->widget()) first->widget()->setVisible(showOriginal);

  // The tabs.
  _ui.readerTab->setText(_group ? displayName(*_group, t) : t.desktopDockMessages());
  _ui.readerTab->setToolTip(_ui.readerTab->text());
  _ui.readerTab->setAccessibleName(_ui.readerTab->text());
  switch (dockComposerIcon(draft)) {
    case DockComposerIcon::reply:
      _ui.composerTab->setIcon(themed("mail-reply-sender"));
      _ui.composerTab->setProperty("lwIcon", QStringLiteral("reply"));
      break;
    case DockComposerIcon::forward:
      _ui.composerTab->setIcon(themed("mail-forward"));
      _ui.composerTab->setProperty("lwIcon", QStringLiteral("forward"));
      break;
    case DockComposerIcon::pen:
      _ui.composerTab->setIcon(themed("document-edit"));
      _ui.composerTab->setProperty("lwIcon", QStringLiteral("pen"));
      break;
  }
  const QString label = dockComposerLabel(draft, t);
  _ui.composerTab->setText(label);
  _ui.composerTab->setToolTip(label);
  _ui.composerTab->setAccessibleName(label);
  // The composer's scope is named as its tab is, in the language now.
  if (_composer && _composer->parentWidget() &&
      _composer->parentWidget()->accessibleName() != label)
    _composer->parentWidget()->setAccessibleName(label);

  const bool front = _composerInFront;
  _ui.readerTab->setChecked(!front);
  _ui.composerTab->setChecked(front);
  for (QToolButton* tab : {_ui.readerTab, _ui.composerTab}) {
    QFont f = tab->font();
    f.setWeight(tab->isChecked() ? QFont::DemiBold : QFont::Normal);
    tab->setFont(f);
  }
  _ui.originalToggle->setVisible(answered && front);
  const QString toggle = _showOriginal ? t.desktopDockHideOriginal() : t.desktopDockShowOriginal();
  _ui.originalToggle->setIcon(_showOriginal ? themed("go-up") : themed("document-open"));
  _ui.originalToggle->setText(toggle);
  _ui.originalToggle->setToolTip(toggle);
  _ui.originalToggle->setAccessibleName(toggle);
  applyToggleStyle();
}

void DesktopShell::applyToggleStyle() {
  _ui.originalToggle->setToolButtonStyle(_ui.dockTabs->width() >= kDockToggleTextWidth
                                             ? Qt::ToolButtonTextBesideIcon
                                             : Qt::ToolButtonIconOnly);
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  // The answered message's toggle shows its label only in a wide enough strip.
  if (watched == _ui.dockTabs && event->type() == QEvent::Resize) applyToggleStyle();
  return QWidget::eventFilter(watched, event);
}

void DesktopShell::updateLayout(const DesktopShellPrefs& prefs) {
  const bool docked = _docked.has_value();
  _ui.dockTabs->setVisible(docked);
  // _composerInFront alone does not decide: with nothing docked the reader is in front whatever
  // the flag says.
  QWidget* front = docked && _composerInFront ? _ui.dockLayer : _ui.readerLayer;
  if (_ui.layers->currentWidget() != front) _ui.layers->setCurrentWidget(front);
  _ui.readerLayer->setProperty(kPaneVisible, front == _ui.readerLayer);
  _ui.dockLayer->setProperty(kPaneVisible, front == _ui.dockLayer);
  if (auto* pane = qobject_cast<ReaderPane*>(_pane.data())) {
    // The pane hidden under the composer or a route marks nothing read.
    const bool covered = _routeCovered || front != _ui.readerLayer;
    // The last value is kept on the pane itself. A new pane has no such property and so counts as
    // uncovered, which means one built behind the composer is told at once.
    if (pane->property("lwCovered").toBool() != covered) {
      pane->setProperty("lwCovered", covered);
      pane->setCovered(covered);
    }
  }
  const double width = window() ? window()->width() : this->width();
  const bool sidebar = sidebarShown(prefs, docked, width);
  // isVisibleTo gives the state the pane would have with the shell shown. isVisible would say no
  // whenever the shell itself is hidden, and the comparison would fail.
  if (_ui.sidebarArea->isVisibleTo(this) != sidebar) _ui.sidebarArea->setVisible(sidebar);
  // Follows the preference alone, whatever sidebarShown made of the docking and the window's
  // width.
  _ui.showSidebarBar->setVisible(!prefs.sidebarVisible());
  if (sidebar) {
    const int want = int(prefs.sidebarWidth());
    QList<int> sizes = _ui.split->sizes();
    // A pressed button may mean that the splitter is being dragged. The new width is stored at the
    // end of the drag, so applying the old one now would pull the handle back.
    if (sizes.size() == 2 && sizes[0] != want && !QApplication::mouseButtons()) {
      const int total = sizes[0] + sizes[1];
      // With 1000 pixels in total and 240 wanted, the reader asks for 760, or for its minimum if
      // that is more. QSplitter scales the two sizes to the room it has.
      _ui.split->setSizes({want, std::max(themeMetrics().readerMinWidth, total - want)});
    }
  }
  _status->widget()->setVisible(prefs.statusBarVisible());
  _ui.density->setDensity(prefs.density());
}

// The status is a parameter so that the row menu can be judged by its own row, while the chrome
// uses the controller's present status. The server and the group come from _shown.
ShellGateInputs DesktopShell::gateInputs(const ReaderPaneStatus& status) const {
  const ShellSelection& s = _shown;
  ShellGateInputs in;
  in.status = status;
  in.hasServer = s.sid.has_value();
  in.hasGroup = s.gid.has_value();
  in.hasSyncEngine = _scope.read(syncEngineProvider) != nullptr;
  if (s.sid) {
    const AsyncValue<BusyServers> busy = _scope.read(busyServersProvider);
    in.serverBusy = busy.valueOrNull() && busy.valueOrNull()->contains(*s.sid);
    // While the server's kind is unknown, both availability flags keep their initial values.
    if (const std::optional<ServerKind> kind = _scope.read(serverKindProvider(*s.sid))) {
      const TransportCapabilities& caps = TransportCapabilities::of(*kind);
      in.areafixAvailable = caps.hasAreafix && _scope.read(composeServiceProvider) != nullptr;
      in.inboundAvailable = caps.hasInboundSpool;
    }
  }
  // The cached group must be the selected one. An empty gid equals no id, so the test fails
  // without a selection too.
  in.groupSettingsAvailable =
      _group && s.gid == _group->id() &&
      (_group->kind() == GroupKind::echo || _group->kind() == GroupKind::netmail);
  return in;
}

ShellActionSet DesktopShell::enabledFor(const ReaderPaneStatus& status) const {
  return shellEnabledActions(gateInputs(status), composerInFront());
}

ShellMenuState DesktopShell::menuState() const {
  // Fields that belong to a group or a server keep their defaults when none is selected.
  ShellMenuState m;
  m.prefs = _scope.read(desktopShellPrefsProvider);
  m.platformMenus = usesPlatformMenus;
  if (_shown.gid) {
    const MessageSortChoice sort = _scope.read(messageSortProvider(*_shown.gid));
    m.sortMode = sort.mode;
    m.sortDescending = sort.descending;
    m.showRead = _scope.read(showReadProvider(*_shown.gid));
  }
  if (_shown.sid) {
    m.unreadOnly = _scope.read(unreadGroupsOnlyProvider(*_shown.sid));
    m.showInvisible = _scope.read(showInvisibleGroupsProvider(*_shown.sid));
  }
  return m;
}

// Serves both the menu bar and the row menu, which differ in the enabled set, the read state and
// onAction. The menus keep the handlers after this call, so these hold the shell weakly and look
// up the selected group when an entry is chosen.
ShellMenuHandlers DesktopShell::menuHandlers(const ShellActionSet& enabled, bool allRead,
                                             std::function<void(ShellAction)> onAction) {
  ShellMenuHandlers h;
  h.enabled = enabled;
  h.allRead = allRead;
  h.onAction = std::move(onAction);
  QPointer<DesktopShell> self = this;
  h.onSort = [self](MessageSortMode mode) {
    if (!self || !self->_shown.gid) return;
    const qint64 gid = *self->_shown.gid;
    const MessageSortChoice now = self->_scope.read(messageSortProvider(gid));
    // Mode and direction are stored as one value, so the half that does not change is copied from
    // the choice in effect.
    self->_scope
        .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(gid))
        .set(MessageSortChoice{now.descending, mode});
  };
  h.onSortDescending = [self] {
    if (!self || !self->_shown.gid) return;
    const qint64 gid = *self->_shown.gid;
    const MessageSortChoice now = self->_scope.read(messageSortProvider(gid));
    self->_scope
        .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(gid))
        .set(MessageSortChoice{!now.descending, now.mode});
  };
  h.onEdit = &runShellEdit;
  return h;
}

void DesktopShell::updateChrome(const DesktopShellPrefs& prefs, const ShellSelection& s) {
  const ReaderPaneStatus& status = _controller->status();
  ShellChromeState c;
  c.prefs = prefs;
  c.sid = s.sid;
  c.gid = s.gid;
  c.enabled = enabledFor(status);
  c.selectedRead = status.allRead;
  if (s.sid) {
    const AsyncValue<BusyServers> busy = _scope.read(busyServersProvider);
    c.getMailBusy = busy.valueOrNull() && busy.valueOrNull()->contains(*s.sid);
  }
  // Two zeros leave filterCount empty. No match among 500 messages still gives the pair (0, 500),
  // so the chrome can tell an unsuccessful filter from none.
  if (status.filterMatches > 0 || status.filterTotal > 0)
    c.filterCount = std::pair{status.filterMatches, status.filterTotal};
  c.searchEnabled = s.gid.has_value() && !composerInFront();
  const QWidget* field = _search->focusWidget();
  c.searchCollapsed =
      searchFieldCollapsed(_search->text().isEmpty(), _searchExpanded, field && field->hasFocus(),
                           window() ? window()->width() : width());
  _chromeState = c;
  if (_commands) {
    QPointer<DesktopShell> self = this;
    // The menus get the same enabled set as the chrome parts below, so a button and its menu entry
    // agree.
    _commands->menus().update(uiTexts(_scope), menuState(),
                              menuHandlers(c.enabled, status.allRead, [self](ShellAction a) {
                                if (self)
                                  detach(self->run(a),
                                         QStringLiteral("shell: ") + shellActionName(a));
                              }));
  }
  // With the menu bar hidden, the menu button shows at the end of the toolbar's row.
  if (_commands) _commands->followMenuButton();
  _toolbar->update(c);
  _search->update(c);
  _sidebar->update(c);
  _status->update(c);
}

void DesktopShell::ensureSelection(const ShellSelection& s) {
  // Until the queued step has finished, further rebuilds would see the same selection and queue
  // the same correction again.
  if (_correctionPending) return;
  SelectionFacts facts;
  facts.sid = s.sid;
  facts.gid = s.gid;
  const AsyncValue<QList<ServerConfig>> servers = _scope.read(serversProvider);
  // facts.servers stays unset while the list has no value, which keeps a list still loading apart
  // from an empty one.
  if (const auto* list = servers.valueOrNull()) {
    QList<qint64> ids;
    for (const ServerConfig& c : *list) ids << c.id();
    facts.servers = ids;
  }
  auto idsOf = [](const AsyncValue<QList<Group>>& v) -> std::optional<QList<qint64>> {
    const auto* list = v.valueOrNull();
    if (!list) return std::nullopt;
    QList<qint64> ids;
    for (const Group& g : *list) ids << g.id();
    return ids;
  };
  // Groups are looked up only for a server known to be in the list, so a removed server does not
  // start its providers.
  if (s.sid && facts.servers && facts.servers->contains(*s.sid)) {
    facts.filteredGroups = idsOf(_scope.read(filteredGroupsProvider(*s.sid)));
    facts.allGroups = idsOf(_scope.read(groupsProvider(*s.sid)));
  }
  const SelectionStep step = correctShellSelection(facts, _memory);
  using K = SelectionStep::Kind;
  switch (step.kind) {
    case K::none:
      return;
    case K::selectGroup:
      // The step is captured by value because the lambda runs after this method has returned.
      return later([this, step] { return selection().selectGroup(step.sid, step.gid); });
    case K::selectServer:
      return later([this, step] { return selection().selectServer(step.sid); });
    case K::clear:
      return later([this]() -> QCoro::Task<> {
        selection().clear();
        co_return;
      });
  }
}

// Runs a correction at a later turn and holds _correctionPending until it has ended, so a slow
// step is not started twice.
void DesktopShell::later(std::function<QCoro::Task<>()> step) {
  _correctionPending = true;
  std::weak_ptr<bool> alive = _alive;
  QTimer::singleShot(0, this, [this, alive, step = std::move(step)] {
    // The coroutine lambda captures nothing and takes what it needs as parameters. Those live in
    // its frame, while captures would vanish with the closure at the end of this statement,
    // possibly before the step has finished.
    detach(
        [](DesktopShell* self, std::weak_ptr<bool> alive,
           std::function<QCoro::Task<>()> step) -> QCoro::Task<> {
          // The exception is kept until the flag is cleared; otherwise one failed step would block
          // later corrections. It is then thrown on to detach.
          std::exception_ptr failure;
          try {
            co_await step();
          } catch (...) {
            failure = std::current_exception();
          }
          // The shell may have been destroyed while the step was awaited, so self is touched only
          // if _alive still holds.
          if (!alive.expired()) {
            self->_correctionPending = false;
            self->scheduleRebuild();
          }
          if (failure) std::rethrow_exception(failure);
        }(this, alive, step),
        QStringLiteral("shell: selection correction"));
  });
}

void DesktopShell::persistSelection() {
  const ShellSelection& s = _shown;
  const QString text = ShellSelection::encodeStored(s.sid, s.gid, _controller->status().selectedId);
  // The status changes at key-repeat rate: a text already stored is not written again.
  if (_storedSelection == text) return;
  // Noted before the write has finished, so a further call with the same text in the meantime does
  // not start a second one.
  _storedSelection = text;
  if (std::shared_ptr<PrefsStore> prefs = _scope.read(prefsProvider))
    detach(prefs->setDesktopShellSelection(text), QStringLiteral("shell: store the selection"));
}

QCoro::Task<> DesktopShell::stepGroupWithUnread(int direction) {
  const ShellSelection s = _scope.read(shellSelectionProvider);
  if (!s.sid) co_return;
  const AsyncValue<QList<Group>> groups = _scope.read(filteredGroupsProvider(*s.sid));
  const auto* list = groups.valueOrNull();
  if (!list || list->isEmpty()) co_return;
  QList<qint64> ids;
  for (const Group& g : *list) ids << g.id();
  // Counts are read only for the ids the search asks about. A group whose counts have no value yet
  // is reported with 0 unread.
  const std::optional<qint64> next =
      groupWithUnreadStep(ids, s.gid, direction, [this, list, &ids](qint64 id) -> qint64 {
        // ids was filled from list in the same order, so the position of an id is also the
        // position of its group.
        const Group& group = (*list)[ids.indexOf(id)];
        const AsyncValue<GroupCounts> c = _scope.read(countsProviderFor(group));
        return c.valueOrNull() ? c.valueOrNull()->unread() : 0;
      });
  if (!next) co_return;
  co_await selection().selectGroup(*s.sid, *next);
}

// The seed can name a server, a group in it and a message in that group; the most exact part given
// decides the call. The reader comes to the front first, so the result is not hidden behind a
// docked composer.
QCoro::Task<> DesktopShell::applySeed(ShellSelection seed) {
  showReader();
  if (!seed.sid) co_return;
  if (!seed.gid) {
    co_await selection().selectServer(*seed.sid);
  } else {
    std::optional<qint64> target;
    if (seed.target) target = seed.target->mid;
    auto selecting = selection().selectGroup(*seed.sid, *seed.gid, target);
    co_await std::move(selecting);
  }
}

// A seed is applied when its query differs from the last one. The same query reported again must
// not undo what the user has selected since, so the comparison comes before _query is overwritten.
void DesktopShell::setRoute(std::optional<ShellSelection> seed, QString query) {
  const bool apply = seed && seed->sid && query != _query;
  _seed = seed;
  _query = std::move(query);
  if (!apply) return;
  QPointer<DesktopShell> self = this;
  QTimer::singleShot(0, this, [self, s = *seed] {
    if (self) detach(self->applySeed(s), QStringLiteral("shell: route seed"));
  });
}

void DesktopShell::applyRouteLocation(const QUrl& location) {
  setRoute(desktopSeedFromQuery(location), location.query());
}

void DesktopShell::zoomOrStandalone(ShellAction action) {
  if (_commands) _commands->run(action);
}

// Carries out one action according to its dispatch entry. An action that needs a server or a group
// ends quietly without one. Menus, keys and chrome may thus call it without checking the selection
// themselves.
QCoro::Task<> DesktopShell::run(ShellAction action) {
  // If the composer has the focus and takes the search, it looks through its own text and the
  // shell's search field stays as it is.
  if (action == ShellAction::search && findInComposerIfFocused()) co_return;
  // What is typed while the reply or the new message is prepared goes into it.
  if (shellActionOpensComposerAtOnce(action))
    if (MainWindowCommands* commands = this->commands()) commands->keys().holdTypingForComposer();
  if (shellActionShowsReaderFirst(action)) showReader();
  const ShellSelection s = _scope.read(shellSelectionProvider);
  const ShellDispatch d = shellDispatchOf(action);
  using K = ShellDispatch::Kind;
  using Op = ShellDispatch::ReaderOp;
  switch (d.kind) {
    case K::getMail:
      // The fetch is detached, so the action ends at once and does not wait for the server.
      if (auto engine = _scope.read(syncEngineProvider); engine && s.sid)
        detach(engine->enqueue(*s.sid), QStringLiteral("shell: get mail"));
      co_return;
    case K::getMailAll:
      if (auto engine = _scope.read(syncEngineProvider))
        detach(engine->enqueueAll(), QStringLiteral("shell: get mail"));
      co_return;
    case K::groupsMenu:
      if (s.sid) runGroupsMenuItem(this, _scope, *s.sid, d.menu);
      co_return;
    case K::perform:
    case K::markReadToggle:
      // performShellAction has the first try; if it does not take the action, the dispatch entry's
      // article command goes to the controller.
      if (!performShellAction(*_controller, action)) _controller->perform(d.article);
      co_return;
    case K::reader:
      switch (d.op) {
        case Op::toggleStar:
        case Op::saveAs:
          performShellAction(*_controller, action);
          break;
        case Op::open:
          _controller->openSelected();
          break;
        case Op::close:
          _controller->closeContent();
          break;
        case Op::selectAll:
          _controller->selectAllRows();
          break;
        case Op::foldAll:
          _controller->foldAll(true);
          break;
        case Op::unfoldAll:
          _controller->foldAll(false);
          break;
      }
      co_return;
    case K::navigate:
      _controller->navigate(d.nav);
      co_return;
    case K::stepGroup: {
      QPointer<DesktopShell> self = this;
      co_await stepGroupWithUnread(d.direction);
      co_return;
    }
    case K::search:
      focusSearch();
      co_return;
    case K::groupRoute:
      // For server 3 and group 17 the location is /server/3/group/17 followed by the route of the
      // dispatch entry.
      if (s.sid && s.gid)
        push(QStringLiteral("/server/%1/group/%2")
                 .arg(QString::number(*s.sid), QString::number(*s.gid)) +
             d.route);
      co_return;
    case K::serverRoute:
      if (s.sid) push(QStringLiteral("/server/") + QString::number(*s.sid) + d.route);
      co_return;
    case K::addArea:
      if (s.sid) co_await addAreaFlow(this, _scope, *s.sid);
      co_return;
    case K::showRead:
      if (s.gid) {
        // The value in effect is read, but its opposite is written to the group's override.
        const bool now = _scope.read(showReadProvider(*s.gid));
        _scope.notifier<SettableNotifier<std::optional<bool>>>(showReadOverrideProvider(*s.gid))
            .set(!now);
      }
      co_return;
    case K::standalone:
      zoomOrStandalone(action);
      co_return;
  }
}

// The selection can move while the menu is open. If its count or id no longer matches the row the
// menu was opened for, the command is dropped rather than applied to other messages.
void DesktopShell::runFromRowMenu(ShellAction action, const ReaderPaneStatus& status) {
  const auto [count, id] = _controller->liveSelection();
  if (count != status.selectedCount || id != status.selectedId) return;
  // Settled by the status the menu was built with, so the entry does what its wording promised: a
  // row that was all read becomes unread, and otherwise it becomes read.
  if (action == ShellAction::markReadToggle) {
    _controller->perform(status.allRead ? ArticleAction::markUnread : ArticleAction::markRead);
    return;
  }
  detach(run(action), QStringLiteral("shell: row menu"));
}

QMenu* DesktopShell::openRowMenu(QPoint globalPos, const ReaderPaneStatus& status) {
  if (_rowMenu) _rowMenu->close();
  QPointer<DesktopShell> self = this;
  ShellMenuHandlers h =
      menuHandlers(enabledFor(status), status.allRead, [self, status](ShellAction a) {
        if (self) self->runFromRowMenu(a, status);
      });
  QMenu* menu = ShellMenuBar::buildContextMenu(uiTexts(_scope), h, this);
  menu->setObjectName(QStringLiteral("shell-row-menu"));
  // popup returns while the menu is still open, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  _rowMenu = menu;
  if (_commands) _commands->keys().setRowMenu(menu);
  menu->popup(globalPos);
  return menu;
}

void DesktopShell::searchChanged(const QString& text) {
  // The group goes along with the text, because another one may be shown by the time the filter
  // takes effect.
  _quickFilter->changed(text, _shown.gid);
  scheduleRebuild();
}

void DesktopShell::searchFocusChanged() {
  scheduleRebuild();
}

// The pending change is cancelled first, or its timer could bring the old text back after the
// provider is emptied. The two emptiness tests avoid needless changes and the rebuilds they would
// cause.
void DesktopShell::clearSearch() {
  _quickFilter->cancel();
  if (!_search->text().isEmpty()) _search->clear();
  if (!_scope.read(quickFilterProvider).isEmpty())
    _scope.notifier<QuickFilterNotifier>(quickFilterProvider).set(QString());
  if (_searchExpanded) {
    QPointer<DesktopShell> self = this;
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->_searchExpanded = false;
      self->scheduleRebuild();
    });
  }
}

void DesktopShell::focusSearch() {
  if (!_shown.gid) return;
  // updateChrome disables the search while the composer is in front, so the reader must come
  // first.
  showReader();
  _searchExpanded = true;
  // Run at once and not queued: a collapsed field has to be expanded before it is given the focus
  // in the next turn.
  rebuild();
  QPointer<DesktopShell> self = this;
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    if (QWidget* field = self->_search->focusWidget()) field->setFocus(Qt::ShortcutFocusReason);
  });
}

void DesktopShell::searchDone() {
  setFocus(Qt::OtherFocusReason);
}

void DesktopShell::searchAll() {
  if (const std::optional<QString> to =
          groupSearchLocation(_shown.sid, _shown.gid, _search->text()))
    push(*to);
}

void DesktopShell::chooseServer(qint64 sid) {
  showReader();
  detach(selection().selectServer(sid), QStringLiteral("shell: choose server"));
}

void DesktopShell::chooseGroup(qint64 sid, qint64 gid) {
  showReader();
  detach(selection().selectGroup(sid, gid), QStringLiteral("shell: choose group"));
}

// The composer's focus and text selection are noted before the rebuild hides its layer, since
// hiding a focused widget takes the focus away from it. With no composer in front there is nothing
// to do.
void DesktopShell::showReader() {
  if (!composerInFront()) return;
  rememberComposeSelection();
  _composerInFront = false;
  rebuild();
  setFocus(Qt::OtherFocusReason);
}

void DesktopShell::showComposer() {
  if (!_docked) return;
  // A new docking starts with _composerInFront already set but without a remembered field, so it
  // still gets through to the focus handling below.
  if (_composerInFront && _ui.layers->currentWidget() == _ui.dockLayer && _lastComposeFocus) return;
  if (_rowMenu) _rowMenu->close();
  _composerInFront = true;
  rebuild();
  QPointer<DesktopShell> self = this;
  // The focus waits a turn, by which time the layer is in front and a new composer has been able
  // to choose its own starting field.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->_docked) return;
    QWidget* last = self->_lastComposeFocus;
    if (last && last->isVisible() && last->focusPolicy() != Qt::NoFocus) {
      // Copied before setFocus, because the focus change runs trackComposeFocus, which overwrites
      // _returnSelection with the field's selection at that moment.
      const std::optional<std::pair<int, int>> selection = self->_returnSelection;
      last->setFocus(Qt::OtherFocusReason);
      if (selection) setTextSelection(last, *selection);
      return;
    }
    // A composer just opened has put the keyboard where it starts (the body of a reply, To or
    // Subject of a new message); only without that does its area take it.
    // The window's own focus: the application has none while the window is not active.
    QWidget* now = self->window()->focusWidget();
    if (!now || !self->_ui.dockLayer->isAncestorOf(now)) {
      if (QLayoutItem* item =
              self->_ui.dockLayer->layout()->itemAt(self->_ui.dockLayer->layout()->count() - 1))
        if (QWidget* scope = item->widget()) scope->setFocus(Qt::OtherFocusReason);
      now = self->window()->focusWidget();
    }
    // Called here as well as from trackComposeFocus, since a field that already had the window's
    // focus causes no focus change to react to.
    if (now && self->_ui.dockLayer->isAncestorOf(now)) self->releaseTypingTo(now);
  });
}

void DesktopShell::trackComposeFocus(QWidget* now) {
  // Focus that goes elsewhere leaves the remembered field alone, so showComposer can return to it.
  if (!now || !_docked || !_ui.dockLayer->isAncestorOf(now)) return;
  // The dock also holds the answered message; focus there is no place to go back to for writing.
  if (!DockedComposeScope::contains(now)) return;
  _lastComposeFocus = now;
  _returnSelection = textSelectionOf(now);
  releaseTypingTo(now);
}

void DesktopShell::releaseTypingTo(QWidget* focus) {
  // What was typed while the composer opened goes to its first text field to get the keyboard.
  MainWindowCommands* commands = this->commands();
  if (!commands || !commands->keys().holdingTyping()) return;
  if (ShellShortcutManager::focusFacts(focus).textField) commands->keys().releaseTypingTo(focus);
}

// trackComposeFocus read the selection when the field got the focus. Typing and moving have
// changed it since, so it is read once more on leaving.
void DesktopShell::rememberComposeSelection() {
  QWidget* focus = QApplication::focusWidget();
  if (focus && _ui.dockLayer->isAncestorOf(focus)) {
    _lastComposeFocus = focus;
    _returnSelection = textSelectionOf(focus);
  } else if (_lastComposeFocus) {
    // The focus has already moved, for example to a tab button, but the last field still has its
    // selection.
    _returnSelection = textSelectionOf(_lastComposeFocus);
  }
}

void DesktopShell::phoneLayoutAsked() {
  // One settling at a time: asking for the phone layout again while the user is still deciding
  // must not start a second one.
  if (_settlingPhone) return;
  _settlingPhone = true;
  QPointer<DesktopShell> self = this;
  detach(
      [](QPointer<DesktopShell> self) -> QCoro::Task<> {
        // A docked composer's edits are settled before the shell goes; a cancel keeps it.
        const bool docked = self->_scope.read(dockedComposeProvider).has_value();
        bool settled = true;
        if (docked) settled = co_await settleUnsavedWorkForClose();
        // The shell may have gone while the unsaved work was being settled, so self is checked
        // before it is used again.
        if (!self) co_return;
        self->_settlingPhone = false;
        if (!settled) {
          // The preference goes back to the desktop layout; otherwise it would name the phone
          // layout while the shell stays.
          self->_scope.notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
              .update(
                  [](const DesktopShellPrefs& p) { return p.copyWith({.usePhoneLayout = false}); });
          co_return;
        }
        self->_scope.notifier<DockedComposeNotifier>(dockedComposeProvider).set(std::nullopt);
        const QString to = QStringLiteral("/");
        if (self->_options.go) {
          self->_options.go(to);
        } else if (Router* r = self->router()) {
          r->go(to);
        }
      }(self),
      QStringLiteral("shell: phone layout"));
}

// The result tells the caller whether the shell took the intent. Reader intents are refused while
// the composer is in front, so they do not act on a list the user cannot see.
bool DesktopShell::runShellIntent(const ShellIntent& intent) {
  using K = ShellIntent::Kind;
  const ReaderPaneStatus& status = _controller->status();
  const bool front = composerInFront();
  switch (intent.kind) {
    case K::action:
      if (!enabled().contains(intent.action)) return false;
      detach(run(intent.action), QStringLiteral("shell: ") + shellActionName(intent.action));
      return true;
    case K::escape:
      if (front) return false;
      // Escape works in steps: with three rows selected the first press clears the multiple
      // selection, and the next closes the message if that command is enabled.
      if (status.selectedCount >= 2) {
        _controller->clearMultiSelection();
        return true;
      }
      if (!enabled().contains(ShellAction::closeMessage)) return false;
      detach(run(ShellAction::closeMessage), QStringLiteral("shell: close message"));
      return true;
    case K::extendSelection:
      if (front || !status.hasRows) return false;
      _controller->extendSelection(intent.flag ? 1 : -1);
      return true;
    case K::fold:
      if (front || !status.hasRows || !status.threaded) return false;
      _controller->fold(intent.flag);
      return true;
    case K::page:
      if (front || !status.hasRows) return false;
      _controller->pageList(intent.flag);
      return true;
    case K::readOn:
      if (front) return false;
      _controller->readOn(intent.flag);
      return true;
  }
  return false;
}

bool DesktopShell::insideReader(const QWidget* widget) const {
  return widget && (_ui.readerLayer == widget || _ui.readerLayer->isAncestorOf(widget));
}

bool DesktopShell::ownsFocus(const QWidget* focus) const {
  if (_routeCovered) return false;
  // No focus at all counts as the shell's own, so its keys still work when the focused widget has
  // disappeared.
  if (!focus) return true;
  // A window or a dialog page over the shell keeps its keys.
  if (focus->window() != window()) return false;
  if (Router* r = router()) {
    const QList<bool> dialogs = r->stackDialogs();
    // The last entry is the top of the router's stack. A dialog there shares the shell's window,
    // so the window test above does not catch it.
    if (!dialogs.isEmpty() && dialogs.last()) return false;
  }
  return true;
}

// Must stay at the end of rebuild, since the conditions hold only once dock, reader, layout and
// chrome are up to date. I1 ties the unsaved-work host to the docking, I2 puts the dock layer on
// top and disables replying while the composer is in front, and I3 ties the pane to the selected
// group.
void DesktopShell::assertInvariants(const ShellSelection& shown) const {
  assert(_docked.has_value() == (_dockHost != nullptr));                       // I1
  assert(!composerInFront() || _ui.layers->currentWidget() == _ui.dockLayer);  // I2
  assert(!composerInFront() || !enabled().contains(ShellAction::reply));       // I2
  assert(_paneGroup == shown.gid);                                             // I3
}

// The container is captured by pointer and must outlive the screens made here. The query goes in
// beside the seed, so that setRoute can later recognise the same query.
void registerDesktopShell(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::desktop, [s](const RouteState& state) -> QWidget* {
    const QUrl& url = state.match.location;
    DesktopShell::Options options;
    options.chrome = desktopShellChrome();
    return new DesktopShell(*s, desktopSeedFromQuery(url), url.query(), std::move(options));
  });
}

}  // namespace lw
