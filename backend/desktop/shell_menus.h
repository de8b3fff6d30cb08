// The menus of the desktop main window as a small model: seven top-level menus (File, Edit, View,
// Message, Go, Tools, Help) and the row context menu, built from what the tick marks show
// (ShellMenuState) and what is enabled and runs (ShellMenuHandlers); the chords and key hints the
// entries show, derived from the key bindings; the rows an in-window menu draws; and the native
// menus for a platform with a system menu bar, with the signature that tells when anything
// visible changed. Widget-free: app/desktop/ draws the rows with QMenuBar, QMenu and QAction.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_actions.h"
#include "backend/desktop/shell_shortcuts.h"
#include "backend/reader/reader_types.h"

namespace lw {

class AppLocalizations;

// Whether the platform keeps application menus in a system menu bar (macOS); on Linux and
// Windows the menus are drawn inside the window and nothing is published.
#ifdef Q_OS_MACOS
inline constexpr bool usesPlatformMenus = true;
#else
inline constexpr bool usesPlatformMenus = false;
#endif

// One entry of a menu: an action (with a tick when `checked` is given), a sort mode, the sort
// direction, an Edit command, a divider, or a submenu. Compared by value.
struct ShellMenuEntry {
  enum class Kind { action, sort, sortDescending, edit, divider, submenu };
  Kind kind = Kind::divider;
  ShellAction action = ShellAction::about;
  // action: none means no tick column at all.
  std::optional<bool> checked;
  MessageSortMode mode = MessageSortMode::thread;
  // sort: the group's current mode; sortDescending: the current direction.
  bool on = false;
  ShellEditKind edit = ShellEditKind::cut;
  QString title;
  QList<ShellMenuEntry> entries;

  static ShellMenuEntry ofAction(ShellAction a, std::optional<bool> checked = std::nullopt);
  static ShellMenuEntry sort(MessageSortMode mode, bool checked);
  static ShellMenuEntry sortDescending(bool descending);
  static ShellMenuEntry ofEdit(ShellEditKind kind);
  static ShellMenuEntry divider();
  static ShellMenuEntry submenu(QString title, QList<ShellMenuEntry> entries);

  bool operator==(const ShellMenuEntry&) const = default;
};

struct ShellMenu {
  QString title;
  QList<ShellMenuEntry> entries;

  bool operator==(const ShellMenu&) const = default;
};

// What the tick marks show.
struct ShellMenuState {
  DesktopShellPrefs prefs;
  // The menus live in a system menu bar: Quit, Settings and the menu-bar toggle are left out.
  bool platformMenus = false;
  // The selected group's order; none without a group.
  std::optional<MessageSortMode> sortMode;
  bool sortDescending = false;
  bool showRead = false;
  // The selected server's group-list filters.
  bool unreadOnly = false;
  bool showInvisible = false;
};

// What is enabled and what runs.
struct ShellMenuHandlers {
  ShellActionSet enabled;
  // Every selected message is read ("Mark unread").
  bool allRead = false;
  std::function<void(ShellAction)> onAction;
  std::function<void(MessageSortMode)> onSort;
  std::function<void()> onSortDescending;
  // The Edit commands (runShellEdit of the window).
  std::function<void(ShellEditKind)> onEdit;
};

// The seven menus in the order File, Edit, View, Message, Go, Tools, Help.
QList<ShellMenu> shellMenus(const AppLocalizations& l10n, const ShellMenuState& state);
// The entries of the message row's context menu.
QList<ShellMenuEntry> contextMenuEntries(const AppLocalizations& l10n);

// The first chord per action among the bindings with Ctrl, Meta or Alt or on a function key.
QMap<ShellAction, ShellKeyChord> menuChords();
// The first binding per action, written as shellChordLabel does.
QMap<ShellAction, QString> shortcutHints();

QString sortModeLabel(const AppLocalizations& l10n, MessageSortMode mode);
QString shellEditLabel(const AppLocalizations& l10n, ShellEditKind kind);
// Ctrl+X, Ctrl+C, Ctrl+V, Ctrl+A for the in-window menus, the Meta (Cmd) form for native menus;
// none for the two find commands.
std::optional<ShellKeyChord> shellEditChord(ShellEditKind kind, bool nativeMenu);

// One row of an in-window menu.
struct ShellMenuRow {
  enum class Kind { item, divider, submenu };
  Kind kind = Kind::divider;
  // "menu-<action>", "menu-sort-<mode>", "menu-sort-descending", "menu-edit-<kind>",
  // "submenu-<title>".
  QString key;
  QString label;
  // None: no tick column; false: an empty tick column.
  std::optional<bool> checked;
  // The chord, or the key hint for an action without a chord; empty for none.
  QString trailing;
  bool enabled = true;
  // The entry the row activates (its kind, action, mode or Edit command).
  ShellMenuEntry entry;
  QList<ShellMenuRow> rows;
};

// The rows of a list of entries: no leading, doubled or trailing divider; a disabled action is
// greyed, or left out with `omitDisabled`; a submenu without rows is left out.
QList<ShellMenuRow> shellMenuRows(const AppLocalizations& l10n,
                                  const QList<ShellMenuEntry>& entries,
                                  const QMap<ShellAction, ShellKeyChord>& chords,
                                  const ShellMenuHandlers& handlers,
                                  const QMap<ShellAction, QString>& hints = {},
                                  bool omitDisabled = false);
// Runs what a row stands for through the handlers.
void activateShellMenuEntry(const ShellMenuEntry& entry, const ShellMenuHandlers& handlers);

// Changes whenever a label, tick or enabled state of the menus changes.
QString platformMenuSignature(const QList<ShellMenu>& menus, const ShellMenuHandlers& handlers);

// A native menu: groups of items between the system's separators.
enum class NativeProvidedItem { none, hide, hideOthers, showAll, minimize, zoom, toggleFullScreen };
struct NativeMenuGroup;
struct NativeMenuItem {
  QString label;
  std::optional<ShellKeyChord> chord;
  // None: greyed.
  std::function<void()> callback;
  // A platform item (its label is the system's).
  NativeProvidedItem provided = NativeProvidedItem::none;
  bool isSubmenu = false;
  QList<NativeMenuGroup> groups;
};
struct NativeMenuGroup {
  QList<NativeMenuItem> items;
};
struct NativeMenu {
  QString title;
  QList<NativeMenuGroup> groups;
};

// The application menu ("Larkwing": About, Settings…, the hide items, Quit), the shell's menus
// but Help, and the Window menu.
QList<NativeMenu> platformShellMenus(const AppLocalizations& l10n,
                                     const QMap<ShellAction, ShellKeyChord>& chords,
                                     const ShellMenuHandlers& handlers,
                                     const QList<ShellMenu>& menus);
// What the system menu bar shows before the shell publishes.
QList<NativeMenu> minimalPlatformMenus(const AppLocalizations& l10n, std::function<void()> onAbout,
                                       std::function<void()> onSettings,
                                       std::function<void()> onQuit);
// "Quit Larkwing", Cmd+Q; `onQuit` asks for the window close through the close guard.
NativeMenuItem quitMenuItem(const AppLocalizations& l10n, std::function<void()> onQuit);

}  // namespace lw
