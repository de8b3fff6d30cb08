// What is queued for a server: packets, bundles, attached files and file requests, newest first.
// The trailing button and the Delete key remove an entry after a confirmation; an attached file
// takes its whole netmail with it.
#pragma once

#include <qcoro/qcorotask.h>

#include "app/screens/spool/spool_list_page.h"

namespace lw {

class OutboxScreen : public SpoolListPage {
  Q_OBJECT

 public:
  OutboxScreen(SpoolScreenInputs inputs, qint64 serverId, QWidget* parent = nullptr);

  const QList<SpoolEntry>& rows() const { return _rows; }
  void requestRemove(int row);

 protected:
  void startLoad(int generation) override;
  void rowTrailing(int row) override { requestRemove(row); }
  void rowDelete(int row) override { requestRemove(row); }

 private:
  QCoro::Task<> loadRows(int generation);
  QCoro::Task<> removeAfterConfirm(SpoolEntry entry);
  QCoro::Task<> remove(SpoolEntry entry);
  StripedTwoLineRowData rowData(const SpoolEntry& entry) const;

  qint64 _serverId;
  QList<SpoolEntry> _rows;
};

}  // namespace lw
