// What a server sent: packets, bundles, files and file-echo control files with their toss state.
// Activating a row (Enter, or the desktop's click) opens its details (with save and remove);
// Remove (Delete, the context menu, the header) removes the selected rows after one question. As
// a picker (given an InboundPick) it lists only the received files, the announced one first, and
// hands back the row the user activates or links.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/screens/spool/spool_list_page.h"

namespace lw {

// The details window of an inbound row: the lines in a selectable text, and the buttons remove
// ("detailsRemove"), save ("detailsSave", enabled only while the file is on disk) and done
// ("detailsDone", the default), in that order. Not shown.
QDialog* buildInboundDetailsDialog(QWidget* parent, const AppLocalizations& l10n,
                                   const InboundRow& row, const RowDateText& date);

class InboundScreen : public SpoolListPage {
  Q_OBJECT

 public:
  InboundScreen(ProviderContainer& scope, qint64 serverId, std::optional<InboundPick> pick,
                QWidget* parent = nullptr);

  bool isPicker() const { return _pick.has_value(); }
  // The picker's answer: called once with the chosen entry.
  void setOnPicked(std::function<void(const SpoolEntry&)> onPicked) {
    _onPicked = std::move(onPicked);
  }
  // The rows as listed.
  QList<InboundRow> rows() const { return _model->records(); }
  const RecordListModel<InboundRow>* model() const { return _model; }
  // The open details window, if any.
  QDialog* detailsDialog() const { return _details; }
  QAction* linkAction() const { return _link; }
  QAction* saveAction() const { return _save; }

  void showDetails(int row);
  void save(int row);

 protected:
  void activateRow(int row) override;
  void relabel() override;
  void removeRows(const QList<int>& rows) override;

 private:
  QVariant role(const InboundRow& row, int role) const;
  void present(const QList<InboundRow>& browse);
  QCoro::Task<> removeAfterConfirm(QList<InboundRow> rows, QPointer<QDialog> closing);
  QCoro::Task<> saveRow(InboundRow row);
  void pick(int row);

  qint64 _serverId;
  std::optional<InboundPick> _pick;
  std::function<void(const SpoolEntry&)> _onPicked;
  RecordListModel<InboundRow>* _model;
  QAction* _link = nullptr;
  QAction* _save = nullptr;
  QPointer<QDialog> _details;
};

}  // namespace lw
