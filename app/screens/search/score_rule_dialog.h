// "Create score rule": the dialog that turns the message being read into a filter group with one
// score rule. The user ticks what the rule matches (sender name, sender address, subject), types
// the score adjustment, names the rule and chooses its scope; Save stores the filter group and
// rescores the stored messages the rule matches, "Advanced…" hands the same choices to the filter
// group editor instead.
#pragma once

#include <QDialog>
#include <QString>
#include <any>
#include <functional>
#include <qcoro/qcorotask.h>

#include "backend/search/score_rule_rules.h"
#include "core/model/message_types.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class ScoreScopeField;

class ScoreRuleDialog : public QDialog {
  Q_OBJECT

 public:
  // Opens a location with its attached value ("Advanced…"); by default on the router of the
  // dialog's parent.
  using Navigate = std::function<void(const QString& location, std::any attached)>;
  // Shows a notice that may outlive the dialog (the rescore's outcome); by default on the parent.
  using Notify = std::function<void(const QString& text)>;

  ScoreRuleDialog(ProviderContainer& scope, MessageSummary summary, qint64 serverId,
                  QWidget* parent = nullptr);

  void setNavigate(Navigate navigate) { _navigate = std::move(navigate); }
  void setNotify(Notify notify) { _notify = std::move(notify); }

  const ScoreRuleState& state() const { return _state; }
  bool saving() const { return _saving; }
  QCheckBox* nameTick() const { return _useName; }
  QCheckBox* addressTick() const { return _useAddress; }
  QCheckBox* subjectTick() const { return _useSubject; }
  QLineEdit* scoreField() const { return _score; }
  QCheckBox* absoluteSwitch() const { return _absolute; }
  QLineEdit* nameField() const { return _name; }
  ScoreScopeField* scopeField() const { return _scopeField; }
  QPushButton* advancedButton() const { return _advanced; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* saveButton() const { return _save; }
  QLabel* noPropertiesNote() const { return _noProperties; }
  QLabel* scoringOffNote() const { return _scoringOff; }

  QCoro::Task<> save();
  void advanced();

 private:
  QCoro::Task<> prefill();
  void follow();
  void notifyHere(const QString& text);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  MessageSummary _summary;
  qint64 _serverId;
  ScoreRuleState _state;
  bool _saving = false;
  Navigate _navigate;
  Notify _notify;
  QLabel* _noProperties = nullptr;
  QCheckBox* _useName = nullptr;
  QCheckBox* _useAddress = nullptr;
  QCheckBox* _useSubject = nullptr;
  QLineEdit* _score = nullptr;
  QCheckBox* _absolute = nullptr;
  QLineEdit* _name = nullptr;
  ScoreScopeField* _scopeField = nullptr;
  QLabel* _scoringOff = nullptr;
  QPushButton* _advanced = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _save = nullptr;
  QProgressBar* _busy = nullptr;
};

// The reader's create-score-rule action: the dialog, modal over `context`; completes when it is
// closed.
QCoro::Task<> showScoreRuleDialog(QWidget* context, ProviderContainer& scope,
                                  MessageSummary summary, qint64 serverId);

}  // namespace lw
