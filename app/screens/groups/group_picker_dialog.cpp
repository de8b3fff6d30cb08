/*
 * A dialog listing the groups of one server that can be written to, refilled whenever the group
 * provider delivers a list. OK and activating an item both end in choose(), which stores the group
 * and accepts. pick() wraps this as a task that resumes with the stored group, or with none after
 * a cancel.
 */
#include "app/screens/groups/group_picker_dialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/widgets/dialog_finished.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

GroupPickerDialog::GroupPickerDialog(ProviderContainer& scope, qint64 serverId,
                                     const QString& title, QWidget* parent)
    : QDialog(parent), _watch(new WidgetWatch(this, scope)), _list(new QListWidget(this)) {
  setObjectName(QStringLiteral("groupPicker"));
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  _list->setObjectName(QStringLiteral("groupPickerList"));
  _list->setAccessibleName(title);
  layout->addWidget(_list, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("groupPickerChoose"));
  // OK goes through choose() instead of accepting directly, so with no current row the dialog
  // stays open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { choose(_list->currentRow()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(_list, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { choose(_list->row(item)); });
  _watch->follow<AsyncValue<QList<Group>>>(groupsProvider(serverId),
                                           [this](const AsyncValue<QList<Group>>& groups) {
                                             // While there is no value, as during a first load,
                                             // the list stays as it is.
                                             if (const auto* list = groups.valueOrNull())
                                               showGroups(*list);
                                           });
  resize(420, 480);
}

void GroupPickerDialog::choose(int row) {
  if (row < 0 || row >= _options.size()) return;
  // Stored before accept(), because finishing the dialog is what makes pick() read it.
  _chosen = _options[row];
  accept();
}

void GroupPickerDialog::showGroups(const QList<Group>& groups) {
  const AppLocalizations& t = uiTexts(_watch->scope());
  // The current group is remembered by id, and before _options is cleared, since its row may move.
  // If group 7 was current in 5, 7 and the new list is 3, 5, 7, the current row goes from 1 to 2.
  const std::optional<qint64> current =
      _list->currentRow() >= 0 && _list->currentRow() < _options.size()
          ? std::optional<qint64>(_options[_list->currentRow()].id())
          : std::nullopt;
  _options.clear();
  for (const Group& g : groups) {
    if (g.kind() == GroupKind::echo || g.kind() == GroupKind::netmail) _options.append(g);
  }
  _list->clear();
  // Items are added in the order of _options, so a list row is also the index choose() uses.
  for (const Group& g : _options) _list->addItem(displayName(g, t));
  for (int i = 0; i < _options.size(); ++i) {
    if (_options[i].id() == current) _list->setCurrentRow(i);
  }
  // On the first fill, or when the remembered group is gone, the first row becomes current. An
  // empty list keeps row -1, which choose() refuses.
  if (_list->currentRow() < 0 && !_options.isEmpty()) _list->setCurrentRow(0);
}

QCoro::Task<std::optional<Group>> GroupPickerDialog::pick(QWidget* parent, ProviderContainer& scope,
                                                          qint64 serverId, QString title) {
  auto* dialog = new GroupPickerDialog(scope, serverId, title, parent);
  // The dialog frees itself when closed, so no caller has to own it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  // Read as it finishes: a dialog deleted on close is gone when the wait resumes.
  co_return co_await dialogAnswer<std::optional<Group>>(
      dialog, [dialog](int result) -> std::optional<Group> {
        if (result != QDialog::Accepted) return std::nullopt;
        return dialog->chosen();
      });
}

}  // namespace lw
