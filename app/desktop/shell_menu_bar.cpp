/*
 * Builds the window's Qt menus from the menu model and keeps them in step with it. The persistent
 * actions are made once in the constructor and owned by this object, while the menus that list
 * them are disposable. update() computes the rows, calls rebuild() when their structure changed,
 * and then lets applyRows() write texts, ticks and enabled states into the actions. An activated
 * action runs its entry through the handlers of the last update and then has its tick put back to
 * the applied state. Row context menus are separate, with actions and handlers of their own.
 */
#include "app/desktop/shell_menu_bar.h"

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace shell_menu_bar_detail {

// A context menu's row: its label as written, without an Alt letter.
QString entryText(const QString& label, const QString& trailing) {
  // Qt reads a single ampersand as the mark of an Alt letter, so "Save & Close" becomes "Save &&
  // Close" to show as written. What follows the tab is drawn in the menu's shortcut column.
  QString text = label;
  text.replace(u'&', QStringLiteral("&&"));
  if (!trailing.isEmpty()) text += u'\t' + trailing;
  return text;
}

// The texts of one level of a menu, each with an Alt letter that no other row of the level takes
// (the submenus choose first, then the entries, each in its order), so that in every language a
// letter reaches one row.
QStringList levelTexts(const QList<ShellMenuRow>& rows) {
  // texts[i] belongs to rows[i], and a divider keeps an empty text, so callers can index both
  // lists together. As submenus choose first, a changed item label cannot shift a submenu's
  // letter; applyRows relies on this, since it rewrites item texts only.
  QStringList texts(rows.size());
  QString taken;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == ShellMenuRow::Kind::submenu)
      texts[i] = withMnemonicEscaped(rows[i].label, &taken);
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i].kind != ShellMenuRow::Kind::item) continue;
    texts[i] = withMnemonicEscaped(rows[i].label, &taken);
    if (!rows[i].trailing.isEmpty()) texts[i] += u'\t' + rows[i].trailing;
  }
  return texts;
}

// The rows' keys and labels of submenus, which decide the shape of the menus.
QString structureOf(const QList<ShellMenuRow>& rows) {
  // Keys a and b around a divider, followed by a submenu s holding c, give "a;|b;<sc;>". Item
  // labels, ticks and enabled states are left out, so a change in them alone does not cause a
  // rebuild.
  QString out;
  for (const ShellMenuRow& row : rows) {
    switch (row.kind) {
      case ShellMenuRow::Kind::divider:
        out += u'|';
        break;
      case ShellMenuRow::Kind::item:
        out += row.key + u';';
        break;
      case ShellMenuRow::Kind::submenu:
        out += u'<' + row.key + structureOf(row.rows) + u'>';
        break;
    }
  }
  return out;
}

void addContextRows(QMenu* menu, const QList<ShellMenuRow>& rows,
                    const ShellMenuHandlers& handlers) {
  for (const ShellMenuRow& row : rows) {
    switch (row.kind) {
      case ShellMenuRow::Kind::divider:
        menu->addSeparator();
        break;
      case ShellMenuRow::Kind::submenu: {
        QMenu* sub = menu->addMenu(entryText(row.label, {}));
        sub->setObjectName(row.key);
        addContextRows(sub, row.rows, handlers);
        break;
      }
      case ShellMenuRow::Kind::item: {
        QAction* a = menu->addAction(entryText(row.label, row.trailing));
        a->setObjectName(row.key);
        a->setEnabled(row.enabled);
        // A row without a checked value stays a plain entry; one whose value is false is checkable
        // but unticked.
        if (row.checked) {
          a->setCheckable(true);
          a->setChecked(*row.checked);
        }
        // The entry and the handlers are captured by value, because the rows and the caller's
        // handlers may be gone by the time the user picks something.
        QObject::connect(a, &QAction::triggered, menu, [entry = row.entry, handlers] {
          activateShellMenuEntry(entry, handlers);
        });
        break;
      }
    }
  }
}

// Every action in the menu and its submenus, the submenus' own entries included.
void collectActions(const QMenu* menu, QList<QAction*>& out) {
  for (QAction* a : menu->actions()) {
    out.append(a);
    if (a->menu()) collectActions(a->menu(), out);
  }
}

// Qt keeps one accessible interface per action, bound to the menu or bar that first listed it.
// The persistent actions move into new menus when the menus are rebuilt (another language), and
// the top menus sit both in the menu bar and in the Menu button's drop-down: an interface bound
// to a gone or another owner drops the entry off the accessibility tree (a menu shows only its
// fresh separators). Forgetting it lets the next reader build it for where the entry is now.
void forgetAccessibleEntries(const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    if (QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(a))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(entry));
  }
}

}  // namespace shell_menu_bar_detail
}  // namespace

ShellMenuBar::ShellMenuBar(QObject* parent) : QObject(parent) {
  _bar = new QMenuBar;
  _bar->setObjectName(QStringLiteral("shell-menu-bar"));
  _bar->setNativeMenuBar(false);
  _buttonMenu = new QMenu;
  _buttonMenu->setObjectName(QStringLiteral("shell-menu-button-menu"));
  _button = new QToolButton;
  _button->setObjectName(QStringLiteral("shell-menu-button"));
  _button->setIcon(themeIcon(QStringLiteral("application-menu")));
  _button->setPopupMode(QToolButton::InstantPopup);
  _button->setMenu(_buttonMenu);
  // The drop-down lists the menu bar's own top entries: while it is open they are its, and then
  // the bar's again.
  const auto rebind = [this] {
    // Read from _menus at each signal, since a rebuild replaces the menus after this connection is
    // made.
    QList<QAction*> tops;
    for (QMenu* menu : std::as_const(_menus)) tops.append(menu->menuAction());
    shell_menu_bar_detail::forgetAccessibleEntries(tops);
  };
  connect(_buttonMenu, &QMenu::aboutToShow, this, rebind);
  connect(_buttonMenu, &QMenu::aboutToHide, this, rebind);

  // The groups keep at most one tick among their entries. The optional policy also allows none,
  // which means that clicking the ticked entry unticks it until the tick is applied again.
  auto* layouts = new QActionGroup(this);
  layouts->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  auto* styles = new QActionGroup(this);
  styles->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (ShellAction a : allShellActions()) {
    QActionGroup* group = nullptr;
    if (a == ShellAction::layoutClassic || a == ShellAction::layoutWide ||
        a == ShellAction::layoutListOnly) {
      group = layouts;
    } else if (a == ShellAction::listStyleAuto || a == ShellAction::listStyleColumns ||
               a == ShellAction::listStyleCards) {
      group = styles;
    }
    // Appended in the order of allShellActions(), and action() later uses the enum value as the
    // index, so that list has to follow the enum's values from zero.
    _actions.append(makeAction(QStringLiteral("menu-") + shellActionName(a),
                               ShellMenuEntry::ofAction(a), group));
  }
  auto* sorts = new QActionGroup(this);
  sorts->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (MessageSortMode mode : enumValues<MessageSortMode>()) {
    _sortActions.insert(mode, makeAction(QStringLiteral("menu-sort-") + enumName(mode),
                                         ShellMenuEntry::sort(mode, false), sorts));
  }
  _sortDescending = makeAction(QStringLiteral("menu-sort-descending"),
                               ShellMenuEntry::sortDescending(false), nullptr);
  for (ShellEditKind kind : enumValues<ShellEditKind>()) {
    _editActions.insert(kind, makeAction(QStringLiteral("menu-edit-") + enumName(kind),
                                         ShellMenuEntry::ofEdit(kind), nullptr));
  }
}

ShellMenuBar::~ShellMenuBar() {
  // The menus have no parent and neither the bar nor the button takes ownership of them, so they
  // are deleted here. The bar and the button may already have gone with the window that held them;
  // their QPointers are then null, and deleting null does nothing.
  qDeleteAll(_menus);
  delete _buttonMenu;
  delete _button;
  delete _bar;
}

QAction* ShellMenuBar::makeAction(const QString& name, const ShellMenuEntry& entry,
                                  QActionGroup* group) {
  auto* a = new QAction(this);
  a->setObjectName(name);
  if (group) group->addAction(a);
  connect(a, &QAction::triggered, this, [this, entry] {
    // A copy: the handlers may update the menus.
    const ShellMenuHandlers handlers = _handlers;
    activateShellMenuEntry(entry, handlers);
    // Qt flips a checkable action before it emits triggered, so the tick may now differ from the
    // model. If the handlers ran update(), the stored ticks are already the new ones and these
    // stay.
    restoreTicks();
  });
  return a;
}

QAction* ShellMenuBar::action(ShellAction action) const {
  return _actions.value(static_cast<int>(action));
}

QAction* ShellMenuBar::sortAction(MessageSortMode mode) const {
  return _sortActions.value(mode);
}

QAction* ShellMenuBar::editAction(ShellEditKind kind) const {
  return _editActions.value(kind);
}

QAction* ShellMenuBar::actionFor(const ShellMenuEntry& entry) const {
  switch (entry.kind) {
    case ShellMenuEntry::Kind::action:
      return action(entry.action);
    case ShellMenuEntry::Kind::sort:
      return sortAction(entry.mode);
    case ShellMenuEntry::Kind::sortDescending:
      return _sortDescending;
    case ShellMenuEntry::Kind::edit:
      return editAction(entry.edit);
    // These kinds have no persistent action. Callers get null and skip the row.
    case ShellMenuEntry::Kind::divider:
    case ShellMenuEntry::Kind::submenu:
      break;
  }
  return nullptr;
}

void ShellMenuBar::populate(QMenu* menu, const QList<ShellMenuRow>& rows) {
  const QStringList texts = shell_menu_bar_detail::levelTexts(rows);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const ShellMenuRow& row = rows[i];
    switch (row.kind) {
      case ShellMenuRow::Kind::divider:
        menu->addSeparator();
        break;
      case ShellMenuRow::Kind::submenu: {
        QMenu* sub = menu->addMenu(texts[i]);
        sub->setObjectName(row.key);
        // Each level starts with its own set of taken Alt letters, so a submenu may reuse a letter
        // of its parent.
        populate(sub, row.rows);
        break;
      }
      case ShellMenuRow::Kind::item:
        // Only places the shared action; its text, tick and enabled state come from applyRows,
        // which has to run after a rebuild.
        if (QAction* a = actionFor(row.entry)) menu->addAction(a);
        break;
    }
  }
}

void ShellMenuBar::rebuild(const QList<ShellMenu>& menus, const QList<QList<ShellMenuRow>>& rows) {
  // Collected first, because the walk needs the old menus alive. The persistent actions survive
  // the deletion below, as this object is their parent.
  QList<QAction*> moving;
  for (QMenu* old : std::as_const(_menus)) shell_menu_bar_detail::collectActions(old, moving);
  shell_menu_bar_detail::forgetAccessibleEntries(moving);
  _bar->clear();
  _buttonMenu->clear();
  for (QMenu* old : std::as_const(_menus)) {
    // A menu still on screen may be the one whose entry led to this update, so it is hidden now
    // and deleted only when control is back in the event loop.
    if (old->isVisible()) {
      old->hide();
      old->deleteLater();
    } else {
      delete old;
    }
  }
  _menus.clear();
  QString taken;  // the menu bar's own Alt letters
  for (qsizetype i = 0; i < menus.size(); ++i) {
    auto* menu = new QMenu(withMnemonicEscaped(menus[i].title, &taken));
    menu->setObjectName(QStringLiteral("shell-menu-") + QString::number(i));
    populate(menu, rows[i]);
    _bar->addMenu(menu);
    // The same QMenu hangs in both places, so its rows are filled once and the bar and the
    // drop-down cannot differ.
    _buttonMenu->addMenu(menu);
    _menus.append(menu);
  }
}

void ShellMenuBar::applyRows(const QList<ShellMenuRow>& rows) {
  // Texts are worked out for the whole level, submenus included, so that item letters stay clear
  // of the submenu letters.
  const QStringList texts = shell_menu_bar_detail::levelTexts(rows);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const ShellMenuRow& row = rows[i];
    if (row.kind == ShellMenuRow::Kind::submenu) applyRows(row.rows);
    if (row.kind != ShellMenuRow::Kind::item) continue;
    QAction* a = actionFor(row.entry);
    if (!a) continue;
    a->setText(texts[i]);
    // Set before the tick, because only a checkable action can show one.
    a->setCheckable(row.checked.has_value());
    if (row.checked) {
      a->setChecked(*row.checked);
      _ticks.insert(a, *row.checked);
    } else {
      // An entry that no longer ticks must leave the table, or restoreTicks would go on setting
      // its old value.
      _ticks.remove(a);
    }
    a->setEnabled(row.enabled);
  }
}

void ShellMenuBar::restoreTicks() {
  // With classic ticked, a click on wide makes Qt tick wide and untick classic; if the handlers
  // change nothing, this loop ticks classic and unticks wide. setChecked emits toggled but not
  // triggered, so no handler runs again.
  for (auto it = _ticks.cbegin(); it != _ticks.cend(); ++it) {
    if (it.key()->isChecked() != it.value()) it.key()->setChecked(it.value());
  }
}

bool ShellMenuBar::update(const AppLocalizations& l10n, const ShellMenuState& state,
                          const ShellMenuHandlers& handlers) {
  // Stored before the early return below, so the actions use the newest handlers even when nothing
  // visible changed. The same holds for the visibility of the bar and the button.
  _handlers = handlers;
  const bool inWindow = !state.platformMenus;
  _bar->setVisible(inWindow && state.prefs.menuBarVisible());
  _buttonWanted = inWindow && !state.prefs.menuBarVisible();
  _button->setToolTip(l10n.desktopMenuButton());
  _button->setText(l10n.desktopMenuButton());
  _button->setAccessibleName(l10n.desktopMenuButton());

  const QList<ShellMenu> menus = shellMenus(l10n, state);
  const QString signature = platformMenuSignature(menus, handlers);
  // The language is compared by the address of its text object, which is never read through this
  // pointer later.
  if (signature == _signature && &l10n == _l10n) return false;
  _signature = signature;
  _l10n = &l10n;

  const auto chords = menuChords();
  QList<QList<ShellMenuRow>> rows;
  QString structure;
  for (const ShellMenu& menu : menus) {
    // rows[i] holds the rows of menus[i]; rebuild() depends on this pairing.
    rows.append(shellMenuRows(l10n, menu.entries, chords, handlers));
    structure += menu.title + u'{' + shell_menu_bar_detail::structureOf(rows.last()) + u'}';
  }
  // The titles are part of the structure, so translated titles force a rebuild, while a changed
  // tick alone goes straight to applyRows.
  if (structure != _structure) {
    _structure = structure;
    rebuild(menus, rows);
  }
  for (const auto& menuRows : rows) applyRows(menuRows);
  return true;
}

QMenu* ShellMenuBar::buildContextMenu(const AppLocalizations& l10n,
                                      const ShellMenuHandlers& handlers, QWidget* parent) {
  // Without a parent the caller has to delete the menu. Its actions are new ones, so the handlers
  // of the clicked row do not replace those of the menu bar.
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("shell-row-menu"));
  const auto rows =
      shellMenuRows(l10n, contextMenuEntries(l10n), menuChords(), handlers, shortcutHints(), true);
  shell_menu_bar_detail::addContextRows(menu, rows, handlers);
  return menu;
}

}  // namespace lw
