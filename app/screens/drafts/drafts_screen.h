// The saved drafts of one server, newest first: activating a row reopens the draft in the
// composer; Delete (the key, the context menu, the header button) deletes the current draft after
// one question, with its staged files and their emptied staging folder.
#pragma once

#include <QHash>
#include <functional>
#include <qcoro/qcorotask.h>

#include "app/screens/spool/spool_list_page.h"

namespace lw {

class DraftsScreen : public SpoolListPage {
  Q_OBJECT

 public:
  // Opens a draft in the composer; `fromDialog` when the screen sits in a desktop dialog.
  using OpenDraft = std::function<void(const Draft&, bool fromDialog)>;

  DraftsScreen(ProviderContainer& scope, qint64 serverId, QWidget* parent = nullptr);

  void setOpenDraft(OpenDraft open) { _open = std::move(open); }
  QList<Draft> rows() const { return _model->records(); }
  const RecordListModel<Draft>* model() const { return _model; }
  QVariant role(const Draft& draft, int role) const;

 protected:
  void activateRow(int row) override;
  void relabel() override;
  void removeRows(const QList<int>& rows) override;

 private:
  void watchGroups(const QList<Draft>& drafts);
  QCoro::Task<> deleteAfterConfirm(Draft draft);

  qint64 _serverId;
  RecordListModel<Draft>* _model;
  QHash<qint64, std::optional<QString>> _groupNames;
  OpenDraft _open;
};

}  // namespace lw
