/*
 * Wraps plain Qt widgets as the tool bar, search field, folder pane and status bar of a
 * DesktopShell. State comes in through update(), which sets the widgets from a ShellChromeState;
 * the tool bar and the server chooser keep what they last built and skip the rebuild when it is
 * unchanged. Input goes back as calls on the shell from the search field and the folder pane,
 * while the tool bar's buttons trigger the window's shared actions directly. Each part holds the
 * shell by reference, so the shell has to outlive it.
 */
#include "app/desktop/shell_stand_ins.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "app/desktop/main_window_commands.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/group_list_body.h"
#include "app/theme/theme_metrics.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/desktop/shell_actions.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "core/model/records.h"

namespace lw {

namespace {
namespace shell_stand_ins_detail {

// The stand-in toolbar: the window's shared command actions in the stored order.
class ToolbarStandIn final : public ShellChromePart {
 public:
  explicit ToolbarStandIn(DesktopShell& shell) : _shell(shell), _bar(new QToolBar) {
    _bar->setObjectName(QStringLiteral("shell-toolbar"));
    _bar->setMovable(false);
    _bar->setFloatable(false);
    _bar->setAccessibleName(QStringLiteral("Toolbar"));
  }
  QWidget* widget() override { return _bar; }
  void update(const ShellChromeState& state) override {
    // May be null; the bar is then emptied below and stays so until an update brings the commands.
    MainWindowCommands* commands = _shell.commands();
    const QList<ToolbarItem> items = parseToolbarItems(state.prefs.toolbarItems());
    // The style is set ahead of the early return below, so a change of style alone takes effect
    // without touching the actions.
    switch (state.prefs.toolbarStyle()) {
      case ToolbarStyle::iconsAndText:
        _bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        break;
      case ToolbarStyle::iconsOnly:
        _bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        break;
      case ToolbarStyle::textOnly:
        _bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        break;
    }
    // Both the command object and the parsed items have to match what the bar was built from; a
    // new command object means new QAction pointers even if the items are equal.
    if (commands == _commands && items == _items) return;
    _commands = commands;
    _items = items;
    // QToolBar::clear() takes the shared actions off the bar without deleting them, so they keep
    // working wherever else they are shown.
    _bar->clear();
    if (!commands) return;
    for (const ToolbarItem& item : items) {
      // An item without a value is a separator, and an action that the menus don't know is left
      // out.
      if (!item) {
        _bar->addSeparator();
      } else if (QAction* a = commands->menus().action(*item)) {
        _bar->addAction(a);
      }
    }
  }

 private:
  DesktopShell& _shell;
  QToolBar* _bar;
  // Turns null when the commands are destroyed, so a new object at the same address can't pass for
  // the old one in update().
  QPointer<MainWindowCommands> _commands;
  QList<ToolbarItem> _items;
};

// The stand-in search field: a line edit with a search-all action, folded into an icon in a
// narrow window.
class SearchStandIn final : public QObject, public ShellSearchPart {
 public:
  explicit SearchStandIn(DesktopShell& shell)
      : _shell(shell), _box(new QWidget), _edit(new QLineEdit), _icon(new QToolButton) {
    const AppLocalizations& t = uiTexts(shell.scope());
    _box->setObjectName(QStringLiteral("shell-search-box"));
    auto* row = new QHBoxLayout(_box);
    const ThemeMetrics& m = themeMetrics();
    row->setContentsMargins(m.searchInset, 0, m.searchInset, 0);
    _edit->setObjectName(QStringLiteral("shell-search"));
    _edit->setPlaceholderText(t.desktopSearchHint());
    _edit->setAccessibleName(t.desktopSearchHint());
    enableClearButton(_edit, t);
    _edit->setMinimumWidth(m.searchMinWidth);
    _edit->setMaximumWidth(m.searchMaxWidth);
    QAction* all =
        _edit->addAction(themeIcon(QStringLiteral("edit-find")), QLineEdit::TrailingPosition);
    all->setObjectName(QStringLiteral("shell-search-all"));
    all->setToolTip(t.desktopSearchAll());
    QObject::connect(all, &QAction::triggered, this, [this] { _shell.searchAll(); });
    _icon->setObjectName(QStringLiteral("shell-search-icon"));
    _icon->setIcon(themeIcon(QStringLiteral("edit-find")));
    _icon->setToolTip(t.desktopSearchHint());
    _icon->setAccessibleName(t.desktopSearchHint());
    _icon->setAutoRaise(true);
    QObject::connect(_icon, &QToolButton::clicked, this, [this] { _shell.focusSearch(); });
    row->addWidget(_icon);
    row->addWidget(_edit);
    // textChanged fires for typing and for setting the text in code alike, so the flag keeps the
    // shell's own clear() from coming back to it as a search change.
    QObject::connect(_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (!_clearing) _shell.searchChanged(text);
    });
    QObject::connect(_edit, &QLineEdit::returnPressed, this, [this] { _shell.searchDone(); });
    // The filter sees the key and focus events before the line edit does, which saves a QLineEdit
    // subclass.
    _edit->installEventFilter(this);
    _icon->hide();
  }
  QWidget* widget() override { return _box; }
  QWidget* focusWidget() override { return _edit; }
  QString text() const override { return _edit->text(); }
  void clear() override {
    // QLineEdit::clear() emits textChanged before it returns, so the flag has to be up around the
    // call and only there.
    _clearing = true;
    _edit->clear();
    _clearing = false;
  }
  void update(const ShellChromeState& state) override {
    _edit->setEnabled(state.searchEnabled);
    _icon->setEnabled(state.searchEnabled);
    // Field and icon take turns: exactly one of them is meant to show, and the icon's click asks
    // the shell to focus the search.
    _edit->setVisible(!state.searchCollapsed);
    _icon->setVisible(state.searchCollapsed);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _edit && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Plain Escape ends the search only once the field is empty. With text in it, or with a
      // modifier held, the key goes on to the line edit.
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
          _edit->text().isEmpty()) {
        _shell.searchDone();
        return true;
      }
    }
    // The filter runs before the edit has handled its focus event, so the shell is told from the
    // event loop, when the change is complete. The timer is dropped if the edit dies first, and
    // the QPointer covers a shell that is gone by then.
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
      QTimer::singleShot(0, _edit, [s = QPointer<DesktopShell>(&_shell)] {
        if (s) s->searchFocusChanged();
      });
    return false;
  }

 private:
  DesktopShell& _shell;
  QWidget* _box;
  QLineEdit* _edit;
  QToolButton* _icon;
  bool _clearing = false;
};

// The stand-in folder pane: a server chooser over the selected server's group list.
class SidebarStandIn final : public QObject, public ShellChromePart {
 public:
  explicit SidebarStandIn(DesktopShell& shell)
      : _shell(shell), _box(new QWidget), _servers(new QComboBox) {
    _box->setObjectName(QStringLiteral("shell-sidebar"));
    _box->setAccessibleName(uiTexts(shell.scope()).desktopSidebarTitle());
    _column = new QVBoxLayout(_box);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _servers->setObjectName(QStringLiteral("shell-server-selector"));
    _servers->setAccessibleName(uiTexts(shell.scope()).desktopSidebarTitle());
    _column->addWidget(_servers);
    _column->addStretch(1);
    // activated comes only from a choice by the user, unlike currentIndexChanged, so fillServers()
    // can set the index without choosing a server by accident.
    QObject::connect(_servers, &QComboBox::activated, this, [this](int index) {
      const QVariant id = _servers->itemData(index);
      if (id.isValid()) _shell.chooseServer(id.toLongLong());
    });
  }
  QWidget* widget() override { return _box; }
  GroupListBody* body() const { return _body; }
  void update(const ShellChromeState& state) override {
    fillServers(state.sid);
    const bool tree = state.prefs.sidebarMode() == SidebarMode::tree;
    // The group list is built for one server and one mode, so a change of either needs a new one.
    // A change of the group alone is handled by setSelectedGroup() below.
    if (state.sid != _sid || tree != _tree) {
      _sid = state.sid;
      _tree = tree;
      if (_body) {
        _column->removeWidget(_body);
        // Deleted later because a tap inside this very list may be what led to the update, and its
        // handler would still be on the stack.
        _body->deleteLater();
        _body = nullptr;
      }
      if (_sid) {
        GroupListBody::Options o;
        o.selectedGroupId = state.gid;
        o.style = GroupRowStyle::desktop;
        o.tree = tree;
        o.embedded = true;
        // The tap handler gets its own copy of the id, so a tap reports the server its list was
        // built for even after _sid has moved on.
        const qint64 sid = *_sid;
        o.onGroupTap = [this, sid](const Group& g) { _shell.chooseGroup(sid, g.id()); };
        _body = new GroupListBody(_shell.scope(), sid, std::move(o));
        // Index 1 is the place right below the chooser, ahead of the stretch added in the
        // constructor.
        _column->insertWidget(1, _body, 1);
      }
    }
    // Runs for a kept list as well as a new one; without it a kept list would go on marking the
    // former group.
    if (_body) _body->setSelectedGroup(state.gid);
  }

 private:
  void fillServers(std::optional<qint64> sid) {
    const AsyncValue<QList<ServerConfig>> servers = _shell.scope().read(serversProvider);
    QList<std::pair<qint64, QString>> rows;
    // Without a value, as before the servers have loaded, the rows stay empty, which empties and
    // hides the chooser.
    if (const auto* list = servers.valueOrNull())
      for (const ServerConfig& s : *list) rows.append({s.id(), s.name()});
    // Refilling only on a change of ids, names or order leaves the combo box alone during the
    // frequent updates that concern other state.
    if (rows != _rows) {
      _rows = rows;
      _servers->clear();
      for (const auto& [id, name] : rows) _servers->addItem(name, id);
    }
    // findData() gives -1 for an id that isn't in the list, so an unknown server shows as no
    // choice, just like no selection.
    _servers->setCurrentIndex(sid ? _servers->findData(*sid) : -1);
    // One server that is selected leaves nothing to choose, so the chooser hides; the same server
    // unselected shows it, since this is then the way to pick it. With no servers it hides in both
    // cases.
    _servers->setVisible(rows.size() > 1 || (!sid && !rows.isEmpty()));
  }

  DesktopShell& _shell;
  QWidget* _box;
  QVBoxLayout* _column;
  QComboBox* _servers;
  // The list is a child of the box and can be destroyed with it; the pointer then reads null
  // instead of dangling.
  QPointer<GroupListBody> _body;
  std::optional<qint64> _sid;
  bool _tree = false;
  QList<std::pair<qint64, QString>> _rows;
};

// The stand-in status bar: the quick filter's count.
class StatusStandIn final : public ShellChromePart {
 public:
  explicit StatusStandIn(DesktopShell& shell)
      : _shell(shell), _bar(new QStatusBar), _label(new QLabel) {
    _bar->setObjectName(QStringLiteral("shell-status-bar"));
    _bar->setProperty(kNoticeBarProperty, true);
    _bar->setSizeGripEnabled(false);
    _label->setObjectName(QStringLiteral("shell-status-filter"));
    _bar->addWidget(_label, 1);
  }
  QWidget* widget() override { return _bar; }
  void update(const ShellChromeState& state) override {
    // The pair goes to the text in the order it was given; without a count the label is emptied
    // but keeps its place in the bar.
    _label->setText(state.filterCount ? uiTexts(_shell.scope())
                                            .desktopFilterCount(state.filterCount->first,
                                                                state.filterCount->second)
                                      : QString());
  }

 private:
  DesktopShell& _shell;
  QStatusBar* _bar;
  QLabel* _label;
};

}  // namespace shell_stand_ins_detail
}  // namespace

// The classes above are local to this file, so callers get a part through these factories and see
// just its interface. The caller owns the part.
std::unique_ptr<ShellChromePart> makeToolbarStandIn(DesktopShell& shell) {
  return std::make_unique<shell_stand_ins_detail::ToolbarStandIn>(shell);
}

std::unique_ptr<ShellSearchPart> makeSearchStandIn(DesktopShell& shell) {
  return std::make_unique<shell_stand_ins_detail::SearchStandIn>(shell);
}

std::unique_ptr<ShellChromePart> makeSidebarStandIn(DesktopShell& shell) {
  return std::make_unique<shell_stand_ins_detail::SidebarStandIn>(shell);
}

std::unique_ptr<ShellChromePart> makeStatusStandIn(DesktopShell& shell) {
  return std::make_unique<shell_stand_ins_detail::StatusStandIn>(shell);
}

}  // namespace lw
