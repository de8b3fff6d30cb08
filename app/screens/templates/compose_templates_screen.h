// The message templates all servers share: one row per template (name, the Default chip, the
// digest of greeting and signature). New template (header), and for the current row Duplicate,
// Set as default and Delete (header, context menu, keys); the default template offers Duplicate
// only. Activating a row opens the template's editor.
#pragma once

#include <qcoro/qcorotask.h>

#include "app/screens/spool/spool_list_page.h"
#include "core/compose/compose_template.h"

namespace lw {

class ComposeTemplatesScreen : public SpoolListPage {
  Q_OBJECT

 public:
  explicit ComposeTemplatesScreen(ProviderContainer& scope, QWidget* parent = nullptr);

  QList<ComposeTemplate> rows() const { return _model->records(); }
  const RecordListModel<ComposeTemplate>* model() const { return _model; }
  QVariant role(const ComposeTemplate& t, int role) const;
  QAction* newAction() const { return _new; }
  QAction* duplicateAction() const { return _duplicate; }
  QAction* setDefaultAction() const { return _setDefault; }
  // The entries the current row's menu offers.
  QList<QAction*> rowMenuActions() const;
  // The last notice shown.
  const QString& lastNotice() const { return _lastNotice; }

  QCoro::Task<> duplicate(ComposeTemplate t);
  QCoro::Task<> makeDefault(ComposeTemplate t);
  QCoro::Task<> deleteAfterConfirm(ComposeTemplate t);

 protected:
  void activateRow(int row) override;
  void relabel() override;
  void removeRows(const QList<int>& rows) override;

 private:
  std::optional<ComposeTemplate> current() const;
  void updateRowActions();
  void open(const QString& path);
  void showNotice(const QString& notice);

  RecordListModel<ComposeTemplate>* _model;
  QAction* _new;
  QAction* _duplicate;
  QAction* _setDefault;
  QString _lastNotice;
};

}  // namespace lw
