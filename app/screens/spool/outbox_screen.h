// What is queued for a server: packets, bundles, attached files and file requests, newest first.
// Remove (Delete, the context menu, the header) removes the selected entries after one
// question; an attached file takes its whole netmail with it. Activating a row does nothing. A
// quarantined mail or news post shows its subject, where it goes and the server's reason (and,
// when the server's verdict never came, what to do).
#pragma once

#include <QHash>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/screens/spool/spool_list_page.h"

namespace lw {

class OutboxScreen : public SpoolListPage {
  Q_OBJECT

 public:
  OutboxScreen(ProviderContainer& scope, qint64 serverId, QWidget* parent = nullptr);

  QList<SpoolEntry> rows() const { return _model->records(); }
  const RecordListModel<SpoolEntry>* model() const { return _model; }

 protected:
  void removeRows(const QList<int>& rows) override;
  void relabel() override;

 private:
  QVariant role(const SpoolEntry& entry, int role) const;
  // The quarantined mail and news posts, read from their files once each time the list changes.
  void readQuarantinedPosts(const QList<SpoolEntry>& entries);
  const OutboxPost* quarantinedPost(const SpoolEntry& entry) const;
  QCoro::Task<> removeAfterConfirm(QList<SpoolEntry> entries);

  qint64 _serverId;
  RecordListModel<SpoolEntry>* _model;
  QHash<qint64, OutboxPost> _posts;
};

}  // namespace lw
