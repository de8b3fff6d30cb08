// The reader pane's commands: the dispatcher of the article actions (from the controller, the
// row menu and the multi-selection summary), star toggling, bulk marking, the single marks and
// the row menu, which a pane's list opens on a secondary click or the Menu key. It lives as a
// child of its pane (install), so a command answered after the pane went is dropped with it.
//
// Inside the desktop shell (a shell row menu was set) the row menu builds no menu of its own: it
// hands the shell the pointer's position and the row's status, and the shell opens its menu.
#pragma once

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <optional>

#include "backend/reader/reader_commands.h"
#include "backend/reader/reader_rows.h"

class QAction;

namespace lw {

class ProviderContainer;
class ReaderPane;

// A pop-up menu of article actions, built and not shown; its actions carry the items' order.
struct RowMenu {
  QMenu* menu = nullptr;
  QList<QAction*> actions;
};
// Every action carries its ArticleAction as data (an int); labels get a mnemonic.
RowMenu buildRowMenu(QWidget* parent, const QList<ArticleMenuItem>& items);

class ReaderPaneCommands : public QObject {
  Q_OBJECT

 public:
  // Makes the pane's commands (once per pane) and connects the pane's requests to them.
  static ReaderPaneCommands* install(ReaderPane* pane, ProviderContainer& scope);
  static ReaderPaneCommands* of(const ReaderPane* pane);

  // The desktop shell's row menu: (global position, the row's status).
  using ShellRowMenu = std::function<void(QPoint global, const ReaderPaneStatus& status)>;
  void setShellRowMenu(ShellRowMenu menu) { _shellRowMenu = std::move(menu); }

  // The dispatcher: runs the handler the dispatch table gives for the action.
  void onArticleAction(ArticleAction action);
  void toggleStar();
  void bulkMark(bool read);
  void saveSelectedAs();
  // The row menu of the row `index` of `rows` at the pointer's global position.
  void showRowMenu(int index, QPoint global);
  // The menu the row menu shows now, or none.
  QMenu* openRowMenu() const { return _menu; }

  // What the dispatcher reads of the pane now.
  ArticleDispatchState dispatchState() const;
  // "/server/<server id>/group/<group id>", or none while the group is not loaded.
  std::optional<QString> groupPath() const;
  // The gates of one message (none: the group's alone), from the providers' current values.
  ArticleGates gatesFor(const std::optional<MessageSummary>& summary) const;
  // The group is the bad-mail group of an FTN server that is not syncing.
  bool canRetoss() const;

 private:
  ReaderPaneCommands(ReaderPane* pane, ProviderContainer& scope);
  void run(const ReaderCommand& command);
  std::optional<MessageSummary> selectedSummary() const;
  std::optional<Group> group() const;
  QCoro::Task<> showRowMenuAfterRead(qint64 id, QPoint global);
  void showRowMenuOf(int index, const MessageSummary& row, QPoint global);
  // Starts a flow for the pane.
  void start(QCoro::Task<> task, const QString& what);

  ReaderPane* _pane;
  ProviderContainer& _scope;
  ShellRowMenu _shellRowMenu;
  QPointer<QMenu> _menu;
};

}  // namespace lw
