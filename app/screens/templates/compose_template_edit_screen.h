// The editor of one message template: its name and five texts, the token chips that put a
// "{token}" into the greeting, reply greeting or quote header field that last had the focus, the
// origin example, and a live preview of a reply written with it. Leaving with unsaved edits asks
// (save, discard, cancel). Another interface language relabels the open editor at once; the
// edits stay.
//
// States: loading → editing ⇄ saving → left. A template missing at the start, or deleted by the
// time it is saved, leaves; a refused or failed save goes back to editing with the edits kept.
// Invariants:
//   1. Dirty exactly when the snapshot is taken and the six texts differ from it.
//   2. While saving, Save is disabled and the guard is busy.
#pragma once

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/compose/compose_templates_logic.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace lw {

class AppLocalizations;
class GuardedEditPage;
class ProviderContainer;
class UnsavedChangesGuard;
class WidgetWatch;

class ComposeTemplateEditScreen : public QWidget {
  Q_OBJECT

 public:
  ComposeTemplateEditScreen(ProviderContainer& scope, std::optional<int> id,
                            QWidget* parent = nullptr);
  ~ComposeTemplateEditScreen() override;

  bool loading() const { return _loading; }
  bool saving() const { return _saving; }
  bool dirty() const;
  // True once the screen has asked to be closed (saved, or its template is gone).
  bool left() const { return _left; }
  const QString& lastNotice() const;
  TemplateFields fields() const;
  QStringList previewLines() const;
  QString originHint() const;
  QString title() const;

  QLineEdit* nameField() const { return _name; }
  QPlainTextEdit* greetingField() const { return _greeting; }
  QPlainTextEdit* replyGreetingField() const { return _replyGreeting; }
  QPlainTextEdit* quoteHeaderField() const { return _quoteHeader; }
  QPlainTextEdit* signatureField() const { return _signature; }
  QLineEdit* originField() const { return _origin; }
  QToolButton* tokenChip(const QString& token) const;
  QCheckBox* toAllSwitch() const { return _toAll; }
  QPushButton* saveButton() const { return _save; }
  QLabel* previewText() const { return _preview; }
  UnsavedChangesGuard* guard() const;

  // Puts the token into the token target (the greeting until a token field had the focus).
  void insertToken(const QString& token);
  QCoro::Task<> save();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<> load();
  void refresh();
  // Says every text in the interface language of now; the fields keep what was typed.
  void relabel();
  void leave();
  void notice(const QString& text);
  void applyColours();
  // Gives the focus back when a click on the chips took it.
  void keepFocus(QWidget* old, QWidget* now);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  std::optional<int> _id;
  WidgetWatch* _watch;
  bool _loading = true;
  bool _saving = false;
  bool _left = false;
  bool _toAllOn = false;
  std::optional<ComposeTemplate> _loaded;
  std::optional<QStringList> _snapshot;
  QPlainTextEdit* _target = nullptr;
  QSet<QPlainTextEdit*> _focusedOnce;

  QPushButton* _save = nullptr;
  QLabel* _nameLabel = nullptr;
  QLabel* _greetingLabel = nullptr;
  QLabel* _replyGreetingLabel = nullptr;
  QLabel* _quoteHeaderLabel = nullptr;
  QLabel* _quoteHeaderHint = nullptr;
  QLabel* _chipCaption = nullptr;
  QLabel* _signatureLabel = nullptr;
  QLabel* _originLabel = nullptr;
  QLabel* _previewTitle = nullptr;
  QLineEdit* _name = nullptr;
  QPlainTextEdit* _greeting = nullptr;
  QPlainTextEdit* _replyGreeting = nullptr;
  QPlainTextEdit* _quoteHeader = nullptr;
  QPlainTextEdit* _signature = nullptr;
  QLineEdit* _origin = nullptr;
  QLabel* _originHint = nullptr;
  QWidget* _chipRow = nullptr;
  QList<QToolButton*> _chips;
  QCheckBox* _toAll = nullptr;
  QLabel* _preview = nullptr;
  // Last: it goes first, while the screen is whole.
  std::unique_ptr<GuardedEditPage> _frame;
};

}  // namespace lw
