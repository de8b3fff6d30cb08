/*
 * Builds the desktop menus as plain value lists and turns them into rows for an in-window menu or
 * grouped items for a system menu bar. shellMenus and contextMenuEntries decide which entries
 * exist and what is ticked; whether an action is enabled and what it runs comes later, with the
 * handlers. shellMenuRows keeps the entry in its row so that activateShellMenuEntry can run it on
 * demand, while platformShellMenus binds callbacks into the items up front. Nothing is cached
 * between calls, so a change in state or handlers shows only once the lists are built again;
 * platformMenuSignature gives a string to compare for that.
 */
#include "backend/desktop/shell_menus.h"

#include <QStringList>
#include <Qt>
#include <utility>

#include "backend/desktop/message_commands.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "core/runtime/enum_names.h"

namespace lw {

// These factories set only the fields that matter for their kind. The rest keep their defaults, so
// the defaulted comparison is decided by the meaningful fields alone.
ShellMenuEntry ShellMenuEntry::ofAction(ShellAction a, std::optional<bool> checked) {
  ShellMenuEntry e;
  e.kind = Kind::action;
  e.action = a;
  e.checked = checked;
  return e;
}

// The tick goes into `on`; `checked` stays empty for sort entries, so code that reads ticks has to
// pick the field by kind.
ShellMenuEntry ShellMenuEntry::sort(MessageSortMode mode, bool checked) {
  ShellMenuEntry e;
  e.kind = Kind::sort;
  e.mode = mode;
  e.on = checked;
  return e;
}

ShellMenuEntry ShellMenuEntry::sortDescending(bool descending) {
  ShellMenuEntry e;
  e.kind = Kind::sortDescending;
  e.on = descending;
  return e;
}

ShellMenuEntry ShellMenuEntry::ofEdit(ShellEditKind kind) {
  ShellMenuEntry e;
  e.kind = Kind::edit;
  e.edit = kind;
  return e;
}

// A default-constructed entry already is a divider, so this depends on the default of `kind` in
// the struct.
ShellMenuEntry ShellMenuEntry::divider() {
  return ShellMenuEntry{};
}

ShellMenuEntry ShellMenuEntry::submenu(QString title, QList<ShellMenuEntry> entries) {
  ShellMenuEntry e;
  e.kind = Kind::submenu;
  e.title = std::move(title);
  e.entries = std::move(entries);
  return e;
}

namespace {
namespace shell_menus_detail {

using A = ShellAction;
using E = ShellMenuEntry;

E act(A a) {
  return E::ofAction(a);
}
// A false `on` is still a present value and keeps an empty tick column, where act() gives no
// column.
E tick(A a, bool on) {
  return E::ofAction(a, on);
}

// The Message menu: the message commands in the table's order, a divider between sections.
QList<E> messageMenuEntries() {
  QList<E> out;
  std::optional<int> section;
  for (const MessageCommand& c : messageCommands()) {
    // No divider precedes the first command, because `section` is still empty then. Sections 1, 1,
    // 2 give two commands, a divider and one command. Commands of one section must be adjacent in
    // the table, or dividers split them.
    if (section && *section != c.menuSection) out << E::divider();
    section = c.menuSection;
    out << act(c.id);
  }
  return out;
}

bool isDivider(const ShellMenuRow& row) {
  return row.kind == ShellMenuRow::Kind::divider;
}

QString boolText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The tokens of the entries; a submenu's tokens end with the all-read flag, as the signature of a
// list of menus does.
QString signatureTokens(const QList<ShellMenuEntry>& entries, const ShellMenuHandlers& handlers) {
  QString out;
  for (const ShellMenuEntry& e : entries) {
    switch (e.kind) {
      case E::Kind::submenu:
        // The nested tokens are bracketed, so moving an entry into or out of a submenu changes the
        // text even when the order of the actions stays the same.
        out += u'<' + e.title + signatureTokens(e.entries, handlers) + boolText(handlers.allRead) +
               u'>';
        break;
      case E::Kind::edit:
        out += enumName(e.edit);
        break;
      case E::Kind::sortDescending:
        out += QStringLiteral("desc") + boolText(e.on);
        break;
      case E::Kind::sort:
        out += enumName(e.mode) + boolText(e.on);
        break;
      case E::Kind::divider:
        out += u'|';
        break;
      case E::Kind::action:
        // An enabled action without a tick column gives its name, then "null" and "+"; with an
        // empty tick column it gives "false" in place of "null".
        out += shellActionName(e.action) +
               (e.checked ? boolText(*e.checked) : QStringLiteral("null")) +
               (handlers.enabled.contains(e.action) ? u'+' : u'-');
        break;
    }
  }
  return out;
}

// NativeMenuItem has no tick field, so the tick becomes part of the label. An unticked entry and
// one without a tick column look the same here.
QString tickedLabel(bool ticked, const QString& label) {
  return ticked ? QStringLiteral("✓ ") + label : label;
}

// Splits the flat entries at the dividers, since native separators fall between groups. Entries a,
// divider, divider, b give two groups: the second divider closes an empty group, which is dropped.
// Leading and trailing dividers vanish the same way.
QList<NativeMenuGroup> nativeGroups(const AppLocalizations& l10n,
                                    const QMap<ShellAction, ShellKeyChord>& chords,
                                    const ShellMenuHandlers& handlers,
                                    const QList<ShellMenuEntry>& entries) {
  QList<NativeMenuGroup> groups;
  NativeMenuGroup current;
  auto close = [&] {
    if (!current.items.isEmpty()) groups.append(current);
    current = NativeMenuGroup{};
  };
  for (const ShellMenuEntry& e : entries) {
    NativeMenuItem item;
    switch (e.kind) {
      case E::Kind::divider:
        close();
        // Goes on to the next entry, not just out of the switch; otherwise a blank item would open
        // the new group.
        continue;
      case E::Kind::action:
        item.label = tickedLabel(e.checked.value_or(false),
                                 shellActionLabel(e.action, l10n, handlers.allRead));
        if (chords.contains(e.action)) item.chord = chords.value(e.action);
        // A disabled action or an empty onAction leaves the callback empty, which greys the item.
        // Wrapping an empty function would make the item look live and throw when chosen, hence
        // the test first. The lambda holds copies, so the item may outlive `handlers`.
        if (handlers.enabled.contains(e.action) && handlers.onAction) {
          item.callback = [f = handlers.onAction, a = e.action] { f(a); };
        }
        break;
      case E::Kind::sort:
        item.label = tickedLabel(e.on, sortModeLabel(l10n, e.mode));
        if (handlers.onSort) item.callback = [f = handlers.onSort, m = e.mode] { f(m); };
        break;
      case E::Kind::sortDescending:
        item.label = tickedLabel(e.on, l10n.sortDescending());
        // This handler takes no argument, so it is copied without a lambda; an empty one stays
        // empty and greys the item.
        item.callback = handlers.onSortDescending;
        break;
      case E::Kind::edit:
        item.label = shellEditLabel(l10n, e.edit);
        item.chord = shellEditChord(e.edit, true);
        if (handlers.onEdit) item.callback = [f = handlers.onEdit, k = e.edit] { f(k); };
        break;
      case E::Kind::submenu:
        item.label = e.title;
        item.isSubmenu = true;
        item.groups = nativeGroups(l10n, chords, handlers, e.entries);
        break;
    }
    current.items.append(item);
  }
  // The last group has no divider after it; without this call its items would be lost.
  close();
  return groups;
}

// Label, chord and callback stay empty, so a consumer has to test `provided` before it reads the
// empty callback as greyed.
NativeMenuItem provided(NativeProvidedItem kind) {
  NativeMenuItem item;
  item.provided = kind;
  return item;
}

NativeMenu windowMenu(const AppLocalizations& l10n) {
  return NativeMenu{
      l10n.menuWindow(),
      {NativeMenuGroup{{provided(NativeProvidedItem::minimize), provided(NativeProvidedItem::zoom),
                        provided(NativeProvidedItem::toggleFullScreen)}}}};
}

// Each group is a stretch between separators, so About, Settings and Quit each stand alone. An
// empty callback passes straight into its item and greys it; without `chord`, Settings shows no
// shortcut.
NativeMenu applicationMenu(const AppLocalizations& l10n, std::function<void()> onAbout,
                           std::function<void()> onSettings, std::optional<ShellKeyChord> chord,
                           std::function<void()> onQuit) {
  NativeMenuItem about;
  about.label = l10n.aboutTitle();
  about.callback = std::move(onAbout);
  NativeMenuItem settings;
  settings.label = l10n.settingsTitle() + QStringLiteral("…");
  settings.chord = chord;
  settings.callback = std::move(onSettings);
  return NativeMenu{QStringLiteral("Larkwing"),
                    {NativeMenuGroup{{about}}, NativeMenuGroup{{settings}},
                     NativeMenuGroup{{provided(NativeProvidedItem::hide),
                                      provided(NativeProvidedItem::hideOthers),
                                      provided(NativeProvidedItem::showAll)}},
                     NativeMenuGroup{{quitMenuItem(l10n, std::move(onQuit))}}}};
}

}  // namespace shell_menus_detail
}  // namespace

QList<ShellMenu> shellMenus(const AppLocalizations& l10n, const ShellMenuState& state) {
  using namespace shell_menus_detail;
  const auto div = E::divider();
  const DesktopShellPrefs& prefs = state.prefs;
  // Quit and Settings are left out for a system menu bar because applicationMenu supplies them
  // there; adding them here as well would show them twice.
  const bool inWindow = !state.platformMenus;

  QList<E> file{act(A::write),      act(A::postFile),   div, act(A::getMail),
                act(A::getMailAll), act(A::sendUnsent), div, act(A::outbox),
                act(A::inbound)};
  if (inWindow) file << div << act(A::quit);

  QList<E> edit{E::ofEdit(ShellEditKind::cut),
                E::ofEdit(ShellEditKind::copy),
                E::ofEdit(ShellEditKind::paste),
                E::ofEdit(ShellEditKind::selectAll),
                div,
                act(A::selectAllMessages),
                div,
                E::ofEdit(ShellEditKind::findInDraft),
                E::ofEdit(ShellEditKind::replaceInDraft)};

  QList<E> sortBy;
  for (MessageSortMode mode :
       {MessageSortMode::thread, MessageSortMode::threadActivity, MessageSortMode::date,
        MessageSortMode::arrival, MessageSortMode::subject, MessageSortMode::from}) {
    // `state.sortMode` is optional. Without a group it equals none of the modes, so no sort entry
    // is ticked.
    sortBy << E::sort(mode, state.sortMode == mode);
  }
  sortBy << div << E::sortDescending(state.sortDescending);

  // The layout ticks compare one value with different constants, so at most one of them is on. The
  // sidebar and status bar ticks are independent of each other.
  QList<E> view{tick(A::layoutClassic, prefs.layout() == DesktopReaderLayout::classic),
                tick(A::layoutWide, prefs.layout() == DesktopReaderLayout::wide),
                tick(A::layoutListOnly, prefs.layout() == DesktopReaderLayout::listOnly),
                div,
                tick(A::toggleSidebar, prefs.sidebarVisible()),
                tick(A::toggleStatusBar, prefs.statusBarVisible())};
  if (inWindow) view << tick(A::toggleMenuBar, prefs.menuBarVisible());
  view << div << E::submenu(l10n.menuSortBy(), sortBy)
       << E::submenu(l10n.menuThreads(), {act(A::foldAllThreads), act(A::unfoldAllThreads)}) << div
       << E::submenu(l10n.themeSectionList(),
                     {tick(A::listStyleAuto, prefs.listStyle() == MessageListStyle::auto_),
                      tick(A::listStyleColumns, prefs.listStyle() == MessageListStyle::columns),
                      tick(A::listStyleCards, prefs.listStyle() == MessageListStyle::cards)})
       << tick(A::showRead, state.showRead) << div << act(A::zoomIn) << act(A::zoomOut)
       << act(A::zoomReset);

  const QList<E> message = messageMenuEntries();

  QList<E> go{act(A::nextUnread),          act(A::prevUnread),
              act(A::nextThread),          act(A::prevThread),
              act(A::nextUnreadThread),    div,
              act(A::firstUnread),         act(A::lastUnread),
              act(A::jumpToNewest),        div,
              act(A::nextGroupWithUnread), act(A::prevGroupWithUnread)};

  QList<E> tools{act(A::search),
                 act(A::searchServer),
                 div,
                 act(A::addressBook),
                 act(A::newFilterGroup),
                 tick(A::unreadOnly, state.unreadOnly),
                 tick(A::showInvisible, state.showInvisible),
                 act(A::markAllRead),
                 act(A::markAllEchoesRead),
                 div,
                 act(A::subscriptions),
                 act(A::addArea),
                 act(A::areafixQuery),
                 act(A::areafixList),
                 act(A::areafixHelp),
                 act(A::groupSettings),
                 act(A::serverSettings),
                 div,
                 act(A::syncLog)};
  if (inWindow) tools << act(A::settings);

  return {ShellMenu{l10n.menuFile(), file},
          ShellMenu{l10n.menuEdit(), edit},
          ShellMenu{l10n.menuView(), view},
          ShellMenu{l10n.menuMessage(), message},
          ShellMenu{l10n.menuGo(), go},
          ShellMenu{l10n.menuTools(), tools},
          ShellMenu{l10n.menuHelp(), {act(A::about)}}};
}

QList<ShellMenuEntry> contextMenuEntries(const AppLocalizations& l10n) {
  using namespace shell_menus_detail;
  // Gathered in a pass of its own, because the submenu is inserted at its first command, before
  // the main loop has reached the others.
  QList<E> more;
  for (const MessageCommand& c : messageCommands())
    if (c.inReplyMore) more << act(c.id);
  QList<E> out;
  std::optional<int> section;
  bool morePlaced = false;
  for (const MessageCommand& c : messageCommands()) {
    // The section is followed even for commands folded into the submenu. A section with only such
    // commands can therefore leave two dividers in a row, which shellMenuRows collapses.
    if (section && *section != c.contextSection) out << E::divider();
    section = c.contextSection;
    // Commands a, b, c in one section, with b and c in the submenu, followed by d in the next
    // section, give a, the submenu, a divider and d.
    if (!c.inReplyMore) {
      out << act(c.id);
    } else if (!morePlaced) {
      // "Reply…" stands where the first of its commands would.
      out << E::submenu(l10n.menuReplyMore(), more);
      morePlaced = true;
    }
  }
  return out;
}

QMap<ShellAction, ShellKeyChord> menuChords() {
  QMap<ShellAction, ShellKeyChord> out;
  for (const ShellBinding& b : shellShortcuts()) {
    // Only an inserted action counts as taken. If its first binding is a bare key that fails the
    // test below, a later binding with a modifier can still supply the chord.
    if (b.intent.kind != ShellIntent::Kind::action || out.contains(b.intent.action)) continue;
    const QString label = shellKeyLabel(b.chord);
    bool number = false;
    label.mid(1).toInt(&number);
    // A label such as F5 passes: the rest parses as 5 and the length is 2. A lone F does not,
    // since toInt fails on the empty rest.
    const bool functionKey = label.startsWith(u'F') && label.size() <= 3 && number;
    if (b.chord.meta || b.chord.ctrl || b.chord.alt || functionKey) {
      out.insert(b.intent.action, b.chord);
    }
  }
  return out;
}

// Bare keys count here, unlike in menuChords. An action bound first to a plain key and then to a
// Ctrl chord gets the plain key as its hint and the Ctrl chord from menuChords; shellMenuRows then
// prefers the chord.
QMap<ShellAction, QString> shortcutHints() {
  QMap<ShellAction, QString> out;
  for (const ShellBinding& b : shellShortcuts()) {
    if (b.intent.kind != ShellIntent::Kind::action || out.contains(b.intent.action)) continue;
    out.insert(b.intent.action, shellChordLabel(b.chord));
  }
  return out;
}

// The empty string at the end is reached only by a value without a case, so a new mode needs its
// own case or its entry has no text.
QString sortModeLabel(const AppLocalizations& l10n, MessageSortMode mode) {
  switch (mode) {
    case MessageSortMode::thread:
      return l10n.sortModeThread();
    case MessageSortMode::threadActivity:
      return l10n.sortModeThreadActivity();
    case MessageSortMode::date:
      return l10n.fieldDate();
    case MessageSortMode::arrival:
      return l10n.sortModeArrival();
    case MessageSortMode::subject:
      return l10n.fieldSubject();
    case MessageSortMode::from:
      return l10n.fieldFrom();
  }
  return {};
}

QString shellEditLabel(const AppLocalizations& l10n, ShellEditKind kind) {
  switch (kind) {
    case ShellEditKind::cut:
      return editCut(l10n);
    case ShellEditKind::copy:
      return editCopy(l10n);
    case ShellEditKind::paste:
      return editPaste(l10n);
    case ShellEditKind::selectAll:
      return l10n.editSelectAll();
    case ShellEditKind::findInDraft:
      return l10n.composeFindMenu();
    case ShellEditKind::replaceInDraft:
      return l10n.editReplaceInDraft();
  }
  return {};
}

std::optional<ShellKeyChord> shellEditChord(ShellEditKind kind, bool nativeMenu) {
  ShellKeyChord chord;
  switch (kind) {
    case ShellEditKind::cut:
      chord.key = Qt::Key_X;
      break;
    case ShellEditKind::copy:
      chord.key = Qt::Key_C;
      break;
    case ShellEditKind::paste:
      chord.key = Qt::Key_V;
      break;
    case ShellEditKind::selectAll:
      chord.key = Qt::Key_A;
      break;
    case ShellEditKind::findInDraft:
    case ShellEditKind::replaceInDraft:
      // Returns before the modifier is set below; otherwise the caller would get a chord with a
      // modifier but no key chosen.
      return std::nullopt;
  }
  (nativeMenu ? chord.meta : chord.ctrl) = true;
  return chord;
}

QList<ShellMenuRow> shellMenuRows(const AppLocalizations& l10n,
                                  const QList<ShellMenuEntry>& entries,
                                  const QMap<ShellAction, ShellKeyChord>& chords,
                                  const ShellMenuHandlers& handlers,
                                  const QMap<ShellAction, QString>& hints, bool omitDisabled) {
  using namespace shell_menus_detail;
  QList<ShellMenuRow> rows;
  for (const ShellMenuEntry& e : entries) {
    ShellMenuRow row;
    // The row carries the whole entry, so a click handler needs nothing but the row and the
    // handlers to activate it.
    row.entry = e;
    row.kind = ShellMenuRow::Kind::item;
    switch (e.kind) {
      case E::Kind::divider:
        // Tested against the rows kept so far, not the entries, so a divider whose neighbours were
        // left out goes too. With omitDisabled, a disabled action, a divider and an enabled action
        // give a single row.
        if (rows.isEmpty() || isDivider(rows.last())) continue;
        row.kind = ShellMenuRow::Kind::divider;
        break;
      case E::Kind::action:
        // Only actions are looked up in `enabled`; rows of the other kinds keep the default, true.
        row.enabled = handlers.enabled.contains(e.action);
        if (!row.enabled && omitDisabled) continue;
        row.key = QStringLiteral("menu-") + shellActionName(e.action);
        row.label = shellActionLabel(e.action, l10n, handlers.allRead);
        row.checked = e.checked;
        if (chords.contains(e.action)) {
          row.trailing = shellChordLabel(chords.value(e.action));
        } else {
          // value() gives an empty string for an action with no hint either, which leaves the
          // trailing column blank.
          row.trailing = hints.value(e.action);
        }
        break;
      case E::Kind::sort:
        row.key = QStringLiteral("menu-sort-") + enumName(e.mode);
        row.label = sortModeLabel(l10n, e.mode);
        row.checked = e.on;
        break;
      case E::Kind::sortDescending:
        row.key = QStringLiteral("menu-sort-descending");
        row.label = l10n.sortDescending();
        row.checked = e.on;
        break;
      case E::Kind::edit: {
        row.key = QStringLiteral("menu-edit-") + enumName(e.edit);
        row.label = shellEditLabel(l10n, e.edit);
        if (auto chord = shellEditChord(e.edit, false)) row.trailing = shellChordLabel(*chord);
        break;
      }
      case E::Kind::submenu:
        // Built before the row is kept. With omitDisabled, a submenu whose actions are all
        // disabled comes back empty and is skipped, and the dividers around it then merge.
        row.rows = shellMenuRows(l10n, e.entries, chords, handlers, hints, omitDisabled);
        if (row.rows.isEmpty()) continue;
        row.kind = ShellMenuRow::Kind::submenu;
        // The key contains the title as displayed, so with localised titles it differs between
        // languages.
        row.key = QStringLiteral("submenu-") + e.title;
        row.label = e.title;
        break;
    }
    // Whether a divider ends up last is known only after the loop, so trailing ones are removed
    // there.
    rows.append(row);
  }
  while (!rows.isEmpty() && isDivider(rows.last())) rows.removeLast();
  return rows;
}

// An empty handler makes the activation a no-op. `handlers.enabled` is not consulted here, so the
// caller has to keep greyed rows from being activated.
void activateShellMenuEntry(const ShellMenuEntry& entry, const ShellMenuHandlers& handlers) {
  switch (entry.kind) {
    case ShellMenuEntry::Kind::action:
      if (handlers.onAction) handlers.onAction(entry.action);
      break;
    case ShellMenuEntry::Kind::sort:
      if (handlers.onSort) handlers.onSort(entry.mode);
      break;
    case ShellMenuEntry::Kind::sortDescending:
      if (handlers.onSortDescending) handlers.onSortDescending();
      break;
    case ShellMenuEntry::Kind::edit:
      if (handlers.onEdit) handlers.onEdit(entry.edit);
      break;
    case ShellMenuEntry::Kind::divider:
    case ShellMenuEntry::Kind::submenu:
      break;
  }
}

// The all-read flag is included because shellActionLabel takes it and can word a label
// differently. Chords and the callbacks themselves are not part of the text, so replacing only
// those leaves the signature unchanged.
QString platformMenuSignature(const QList<ShellMenu>& menus, const ShellMenuHandlers& handlers) {
  QString out;
  for (const ShellMenu& menu : menus) {
    out += menu.title + shell_menus_detail::signatureTokens(menu.entries, handlers);
  }
  return out + shell_menus_detail::boolText(handlers.allRead);
}

// Meta is the Cmd key in native menus, the same convention as shellEditChord with nativeMenu set.
NativeMenuItem quitMenuItem(const AppLocalizations& l10n, std::function<void()> onQuit) {
  NativeMenuItem item;
  item.label = l10n.menuQuitApp();
  ShellKeyChord chord;
  chord.key = Qt::Key_Q;
  chord.meta = true;
  item.chord = chord;
  item.callback = std::move(onQuit);
  return item;
}

QList<NativeMenu> platformShellMenus(const AppLocalizations& l10n,
                                     const QMap<ShellAction, ShellKeyChord>& chords,
                                     const ShellMenuHandlers& handlers,
                                     const QList<ShellMenu>& menus) {
  using namespace shell_menus_detail;
  // The returned callback is never empty, so About, Settings and Quit are not greyed even without
  // onAction; the test for an empty function happens when the item is chosen.
  auto run = [handlers](ShellAction a) {
    return [f = handlers.onAction, a] {
      if (f) f(a);
    };
  };
  std::optional<ShellKeyChord> settingsChord;
  // Settings is absent from the Tools menu on such a platform, so its chord has to be looked up
  // separately for the application menu.
  if (chords.contains(A::settings)) settingsChord = chords.value(A::settings);
  QList<NativeMenu> out{
      applicationMenu(l10n, run(A::about), run(A::settings), settingsChord, run(A::quit))};
  for (const ShellMenu& menu : menus) {
    // Help holds only About, which the application menu already shows. The menu is recognised by
    // its title, so `menus` must have been built with the same localisation as `l10n`.
    if (menu.title == l10n.menuHelp()) continue;
    out.append(NativeMenu{menu.title, nativeGroups(l10n, chords, handlers, menu.entries)});
  }
  out.append(windowMenu(l10n));
  return out;
}

QList<NativeMenu> minimalPlatformMenus(const AppLocalizations& l10n, std::function<void()> onAbout,
                                       std::function<void()> onSettings,
                                       std::function<void()> onQuit) {
  using namespace shell_menus_detail;
  // No bindings are passed in here, so the Settings chord is fixed; platformShellMenus takes it
  // from `chords` and may show none.
  ShellKeyChord comma;
  comma.key = Qt::Key_Comma;
  comma.meta = true;
  return {
      applicationMenu(l10n, std::move(onAbout), std::move(onSettings), comma, std::move(onQuit)),
      windowMenu(l10n)};
}

}  // namespace lw
