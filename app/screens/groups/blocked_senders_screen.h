// "Blocked senders": the blocked senders in stored order (name, and the address under it when
// there is one). Unblock (Delete, the header, the context menu) lifts the selected blocks and
// says "Unblocked {name}" in the screen's message area with Undo, which blocks the same senders
// again, at the end of the list (Ctrl+Z does the same while the message shows). A sender blocked
// again meanwhile is not added twice.
#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include "app/providers/ui_providers.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/keyed_list_model.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/striped_two_line_row.h"
#include "backend/settings/blocked_sender.h"

class QAction;
class QLabel;
class QToolButton;

namespace lw {

class BlockedSendersScreen : public QWidget {
  Q_OBJECT

 public:
  explicit BlockedSendersScreen(ProviderContainer& scope, QWidget* parent = nullptr);

  AsyncStatePane* pane() const { return _pane; }
  StripedRowList* list() const { return _list; }
  SnackBarHost* messages() const { return _messages; }
  QAction* unblockAction() const { return _unblock; }
  QAction* undoAction() const { return _undo; }
  QToolButton* unblockButton() const { return _unblockButton; }
  QList<BlockedSender> rows() const { return _model->records(); }
  const RecordListModel<BlockedSender>* model() const { return _model; }

 private:
  void show(const QList<BlockedSender>& senders);
  void unblockSelected();
  void undo();
  void blockAgain(const QList<BlockedSender>& senders);
  void updateActions();
  qint64 keyOf(const BlockedSender& sender);
  QVariant role(const BlockedSender& sender, int role) const;

  WidgetWatch* _watch;
  const AppLocalizations* _texts;
  QLabel* _title;
  StripedRowList* _list;
  AsyncStatePane* _pane;
  SnackBarHost* _messages;
  RecordListModel<BlockedSender>* _model;
  QAction* _unblock;
  QAction* _undo;
  QToolButton* _unblockButton;
  QHash<QString, qint64> _keys;
  QList<BlockedSender> _lastUnblocked;
};

}  // namespace lw
