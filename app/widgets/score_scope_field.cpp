/*
 * Edits a score scope through a drop-down for the kind of scope and, for chosen groups, a row with
 * their names and a button that opens a checklist dialog. The widgets are redrawn from _value by
 * show(), so code that changes _value calls it afterwards. The user's changes come in through
 * picked() and openPicker(), which also emit scopeChanged; setValue and newly arrived groups
 * redraw without that signal.
 */
#include "app/widgets/score_scope_field.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"

namespace lw {

ScoreScopeField::ScoreScopeField(ProviderContainer& scope, qint64 serverId,
                                 std::optional<qint64> currentGroupId, QWidget* parent)
    : QWidget(parent),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _serverId(serverId),
      _currentGroupId(currentGroupId) {
  setObjectName(QStringLiteral("scoreScopeField"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(_texts->scoreScopeLabel(), this);
  _choice = new QComboBox(this);
  _choice->setObjectName(QStringLiteral("scoreScopeChoice"));
  _choice->setAccessibleName(_texts->scoreScopeLabel());
  label->setBuddy(_choice);
  for (ScoreScopeChoice c : scoreScopeChoicesOffered(_currentGroupId)) {
    // The choice travels as the item's data: show() finds the entry by it and picked() casts it
    // back, so neither depends on the order or number of entries.
    _choice->addItem(scoreScopeChoiceLabel(*_texts, c), int(c));
  }
  row->addWidget(label);
  row->addWidget(_choice, 1);
  layout->addLayout(row);

  _chosenRow = new QWidget(this);
  auto* chosenLayout = new QHBoxLayout(_chosenRow);
  chosenLayout->setContentsMargins(0, 0, 0, 0);
  _chosen = new QLabel(_chosenRow);
  _chosen->setObjectName(QStringLiteral("scoreScopeChosen"));
  _chosen->setWordWrap(true);
  _choose = new QPushButton(withMnemonic(_texts->scoreScopeChooseButton()), _chosenRow);
  _choose->setObjectName(QStringLiteral("scoreScopeChoose"));
  chosenLayout->addWidget(_chosen, 1);
  chosenLayout->addWidget(_choose);
  layout->addWidget(_chosenRow);

  _picker = [texts = _texts](QWidget* parent, const QList<Group>& eligible,
                             const QSet<qint64>& selected) {
    return pickGroups(parent, *texts, eligible, selected);
  };
  // Qt emits activated for the user's choices and not for setCurrentIndex; it also comes when the
  // current entry is chosen again, which picked() filters out.
  connect(_choice, &QComboBox::activated, this, &ScoreScopeField::picked);
  connect(_choose, &QPushButton::clicked, this, &ScoreScopeField::openPicker);
  // While the provider has no value, _groups keeps the last list it was given; the list holds just
  // the eligible groups, which the names and the picker both use.
  _watch->follow<AsyncValue<QList<Group>>>(groupsProvider(_serverId),
                                           [this](const AsyncValue<QList<Group>>& groups) {
                                             if (const auto* list = groups.valueOrNull()) {
                                               _groups = scoreScopeEligibleGroups(*list);
                                             }
                                             show();
                                           });
  show();
}

void ScoreScopeField::setValue(const ScoreScope& value) {
  _value = value;
  show();
}

void ScoreScopeField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) show();
}

// Hides QWidget::show: an unqualified show() in this class refreshes the contents from _value and
// does not make the field itself visible.
void ScoreScopeField::show() {
  _showing = true;
  const ScoreScopeChoice shown = scoreScopeChoiceFor(_value, _currentGroupId);
  // If the choice is not among the offered entries, findData returns -1 and the drop-down shows
  // none selected.
  _choice->setCurrentIndex(_choice->findData(int(shown)));
  _showing = false;
  const bool choosing = shown == ScoreScopeChoice::chooseGroups;
  _chosenRow->setVisible(choosing);
  if (!choosing) return;
  const std::optional<QString> names = scoreScopeChosenNames(_value, _groups, *_texts);
  _chosen->setText(names.value_or(_texts->scoreScopeNoGroups()));
  // The theme's error colour is the palette's bright text.
  _chosen->setForegroundRole(names ? QPalette::WindowText : QPalette::BrightText);
}

void ScoreScopeField::picked(int index) {
  if (_showing || !isEnabled() || index < 0) return;
  const auto choice = ScoreScopeChoice(_choice->itemData(index).toInt());
  // With chooseGroups already current, choosing it again ends here; the button is then the way
  // back into the picker.
  if (choice == scoreScopeChoiceFor(_value, _currentGroupId)) return;
  switch (choice) {
    case ScoreScopeChoice::all:
      _value = GlobalScoreScope{};
      break;
    case ScoreScopeChoice::thisServer:
      _value = ServerScoreScope{_serverId};
      break;
    case ScoreScopeChoice::thisGroup:
      if (!_currentGroupId) return;
      // This choice and chooseGroups both store a GroupScoreScope, so scoreScopeChoiceFor needs
      // the current group's id as well as the value to name the entry to show.
      _value = GroupScoreScope{{*_currentGroupId}};
      break;
    case ScoreScopeChoice::chooseGroups:
      // The drop-down shows the old choice until the picker returns a selection.
      show();
      openPicker();
      return;
  }
  show();
  emit scopeChanged(_value);
}

void ScoreScopeField::openPicker() {
  if (!isEnabled()) return;
  const std::optional<QSet<qint64>> chosen =
      _picker(this, _groups, scoreScopeInitialSelection(_value));
  if (!chosen) {
    show();
    return;
  }
  // An accepted empty selection is stored and signalled like any other; a cancelled dialog, which
  // returns no set at all, keeps the old value.
  _value = GroupScoreScope{*chosen};
  show();
  emit scopeChanged(_value);
}

std::optional<QSet<qint64>> ScoreScopeField::pickGroups(QWidget* parent,
                                                        const AppLocalizations& texts,
                                                        const QList<Group>& eligible,
                                                        const QSet<qint64>& selected) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("scoreScopePicker"));
  dialog.setWindowTitle(texts.scoreScopePickerTitle());
  auto* layout = new QVBoxLayout(&dialog);
  QListWidget* list = nullptr;
  if (eligible.isEmpty()) {
    layout->addWidget(new QLabel(texts.scoreScopeNoEligibleGroups(), &dialog));
  } else {
    list = new QListWidget(&dialog);
    list->setAccessibleName(texts.scoreScopePickerTitle());
    for (const Group& g : eligible) {
      // Giving the list as parent appends the item and makes the list its owner.
      auto* item = new QListWidgetItem(displayName(g, texts), list);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(selected.contains(g.id()) ? Qt::Checked : Qt::Unchecked);
      item->setData(Qt::UserRole, g.id());
    }
    layout->addWidget(list);
  }
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(commonCancel(texts), QDialogButtonBox::RejectRole);
  buttons->addButton(texts.commonDone(), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // exec() runs a nested event loop in which the groups callback may replace _groups, the list
  // that openPicker passes as eligible. The items are therefore filled before it, and the result
  // is read from them and not from eligible.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Ids of groups no longer eligible stay chosen.
  QSet<qint64> out = selected;
  // For example, with 3 and 9 selected and 3 and 5 eligible, unchecking 3 and checking 5 gives 5
  // and 9: 9 has no item, so the loop never touches it. Without a list, Done returns the selection
  // unchanged.
  if (list) {
    for (int i = 0; i < list->count(); ++i) {
      const qint64 id = list->item(i)->data(Qt::UserRole).toLongLong();
      if (list->item(i)->checkState() == Qt::Checked) {
        out.insert(id);
      } else {
        out.remove(id);
      }
    }
  }
  return out;
}

}  // namespace lw
