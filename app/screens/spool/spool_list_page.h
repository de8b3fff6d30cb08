// The shared frame of the inbound and outbox screens: a header with the title and the screen's
// command buttons, and the list inside an AsyncStatePane. Every command is one QAction, shared by
// the header, the list's context menu and the keyboard: Refresh (F5), Remove (Delete) and the
// screen's own. The screens above it read their rows through providers and remove; this page
// holds the commands and forwards activation.
//
// The list keeps its current row, selection and scroll position by entry across reloads (its
// model applies each new list as removals, moves and insertions).
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/providers/ui_providers.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/keyed_list_model.h"
#include "app/widgets/striped_two_line_row.h"
#include "backend/spool/inbound_outbox_logic.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace lw {

class SpoolListPage : public QWidget {
  Q_OBJECT

 public:
  AsyncStatePane* pane() const { return _pane; }
  StripedRowList* list() const { return _list; }
  QLabel* hintLabel() const { return _hint; }
  QAction* refreshAction() const { return _refresh; }
  QAction* removeAction() const { return _remove; }
  // The header button of an action.
  QToolButton* buttonOf(QAction* action) const;
  // How often the rows were read again (refresh, removals).
  int reloadCount() const { return _reloadCount; }

  // Reads the rows again; the list stays until they arrive.
  void reload();

 protected:
  SpoolListPage(ProviderContainer& scope, QWidget* parent);

  void setTitle(const QString& title);
  // A command of the selected rows: in the header and the context menu.
  void addRowAction(QAction* action);
  // A command of the screen itself (not of a row): a header button, always enabled by the page.
  void addHeaderAction(QAction* action);
  void setModel(KeyedListModel* model);
  // The hint line above the list, or none.
  void setHint(const std::optional<QString>& hint);

  virtual void activateRow(int row) {}
  // After a change of the user-interface language, once the page's own texts are new: the
  // screen's title, commands and empty text take the new language (texts() gives it).
  virtual void relabel() {}
  virtual void removeRows(const QList<int>& rows) = 0;

  ProviderContainer& scope() const { return *_scope; }
  WidgetWatch& watch() const { return *_watch; }
  const AppLocalizations& texts() const { return *_texts; }
  const DateStamps& dates() const { return _dates; }
  void notify(const QString& text);

 private:
  void updateActions();
  void languageChanged();

  ProviderContainer* _scope;
  WidgetWatch* _watch;
  const AppLocalizations* _texts;
  DateStamps _dates;
  KeyedListModel* _model = nullptr;
  int _reloadCount = 0;
  QLabel* _title;
  QHBoxLayout* _buttons;
  QLabel* _hint;
  StripedRowList* _list;
  AsyncStatePane* _pane;
  QAction* _refresh;
  QAction* _remove;
  QList<QToolButton*> _toolButtons;
};

// The icon of a row's kind; none for SpoolRowIcon::none.
QVariant spoolIconRole(SpoolRowIcon icon);

}  // namespace lw
