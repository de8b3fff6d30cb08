// What a server sent: packets, bundles, files and file-echo control files with their toss state.
// A row opens its details (with save and remove); the trailing button and the Delete key remove
// it after a confirmation. As a picker (given an InboundPick) it lists only the received files,
// the announced one first, and hands back the row the user chooses.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/screens/spool/spool_list_page.h"

namespace lw {

// The details dialog of an inbound row: the lines in a selectable text, and the buttons remove
// ("detailsRemove"), save ("detailsSave", enabled only while the file is on disk) and done
// ("detailsDone"), in that order. Not shown.
QDialog* buildInboundDetailsDialog(QWidget* parent, const AppLocalizations& l10n,
                                   const InboundRow& row, const RowDateText& date);

class InboundScreen : public SpoolListPage {
  Q_OBJECT

 public:
  InboundScreen(SpoolScreenInputs inputs, qint64 serverId, std::optional<InboundPick> pick,
                QWidget* parent = nullptr);

  bool isPicker() const { return _pick.has_value(); }
  // The picker's answer: called once with the chosen entry.
  void setOnPicked(std::function<void(const SpoolEntry&)> onPicked) {
    _onPicked = std::move(onPicked);
  }
  const QList<InboundRow>& rows() const { return _rows; }
  // The open details dialog, if any.
  QDialog* detailsDialog() const { return _details; }

  // The actions of a row, as the row, its button and the keys start them.
  void showDetails(int row);
  void save(int row);
  void requestRemove(int row);

 protected:
  void startLoad(int generation) override;
  void rowTapped(int row) override;
  void rowTrailing(int row) override;
  void rowDelete(int row) override;

 private:
  QCoro::Task<> loadRows(int generation);
  QCoro::Task<bool> confirmDelete(QWidget* over, SpoolEntry entry);
  QCoro::Task<> removeAfterConfirm(InboundRow row, QPointer<QDialog> closing);
  QCoro::Task<> remove(InboundRow row);
  QCoro::Task<> saveRow(InboundRow row);
  void pick(int row);
  StripedTwoLineRowData rowData(const InboundRow& row) const;

  qint64 _serverId;
  std::optional<InboundPick> _pick;
  std::function<void(const SpoolEntry&)> _onPicked;
  QList<InboundRow> _rows;
  QPointer<QDialog> _details;
};

}  // namespace lw
