// The input of a score rule's scope: "Applies to" over a drop-down of all servers, this server,
// this group (only with a current group) and selected groups; for selected groups a line naming
// them (or "No groups selected" in the error colour) and "Choose…", which opens a picker of the
// server's echo and netmail groups. The owner holds the value: every pick is reported through
// scopeChanged, and the shown choice stays when the picker is cancelled.
#pragma once

#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/groups/score_scope_choice.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class WidgetWatch;

class ScoreScopeField : public QWidget {
  Q_OBJECT

 public:
  // The picker: the eligible groups and the ids ticked at the start; none when cancelled.
  using Picker = std::function<std::optional<QSet<qint64>>(QWidget* parent, const QList<Group>&,
                                                           const QSet<qint64>&)>;

  ScoreScopeField(ProviderContainer& scope, qint64 serverId, std::optional<qint64> currentGroupId,
                  QWidget* parent = nullptr);

  const ScoreScope& value() const { return _value; }
  // Shows the scope (reports nothing).
  void setValue(const ScoreScope& value);
  // Tests replace the picker dialog.
  void setPicker(Picker picker) { _picker = std::move(picker); }

  QComboBox* choiceBox() const { return _choice; }
  QLabel* chosenLabel() const { return _chosen; }
  QPushButton* chooseButton() const { return _choose; }

  // The picker dialog ("Groups this rule scores"): one tick row per eligible group, Cancel and
  // Done.
  static std::optional<QSet<qint64>> pickGroups(QWidget* parent, const AppLocalizations& texts,
                                                const QList<Group>& eligible,
                                                const QSet<qint64>& selected);

 signals:
  void scopeChanged(const ScoreScope& scope);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void show();
  void picked(int index);
  void openPicker();

  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  qint64 _serverId;
  std::optional<qint64> _currentGroupId;
  ScoreScope _value = GlobalScoreScope{};
  QList<Group> _groups;
  Picker _picker;
  QComboBox* _choice;
  QWidget* _chosenRow;
  QLabel* _chosen;
  QPushButton* _choose;
  bool _showing = false;
};

}  // namespace lw
