// What the composer says it appends on send: the one-line summary (a toggle of the preview, the
// setting "compose_footer_expanded"), its 24 px strip under the phone layout's editor, and the
// preview of the lines. Each view is given the draft's server, group, template pick and
// signature choice, watches the servers, the group, the resolved template and the setting, and
// shows nothing while the footer is unknown or empty.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <optional>

#include "backend/compose/compose_footer.h"

class QLabel;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class WidgetWatch;

struct ComposeFooterInputs {
  qint64 serverId = 0;
  qint64 groupId = 0;
  std::optional<int> templateId;
  bool omitSignature = false;
  friend bool operator==(const ComposeFooterInputs&, const ComposeFooterInputs&) = default;
};

// Follows the providers the footer depends on and resolves it afresh on each change.
class ComposeFooterSource : public QObject {
  Q_OBJECT

 public:
  ComposeFooterSource(ProviderContainer& scope, QWidget* owner);

  void setInputs(const ComposeFooterInputs& inputs);
  const std::optional<ComposeFooter>& footer() const { return _footer; }
  bool expanded() const { return _expanded; }
  // Writes the opposite of "compose_footer_expanded".
  void toggleExpanded();

 signals:
  void changed();

 private:
  void resolve();

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  std::optional<ComposeFooterInputs> _inputs;
  std::optional<ComposeFooter> _footer;
  bool _expanded = false;
};

// "Appended when sent: …" with a chevron (down while the preview is shown, up while hidden),
// cut with an ellipsis; clicking it toggles the preview.
class ComposeFooterSummary : public QAbstractButton {
  Q_OBJECT

 public:
  ComposeFooterSummary(ProviderContainer& scope, QWidget* parent = nullptr);

  void setInputs(const ComposeFooterInputs& inputs) { _source->setInputs(inputs); }
  ComposeFooterSource* source() const { return _source; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  ComposeFooterSource* _source;
};

// The phone layout's strip under the editor: 24 px high, the summary in small text.
class ComposeFooterSummaryRow : public QWidget {
  Q_OBJECT

 public:
  ComposeFooterSummaryRow(ProviderContainer& scope, QWidget* parent = nullptr);

  void setInputs(const ComposeFooterInputs& inputs) { _summary->setInputs(inputs); }
  ComposeFooterSummary* summary() const { return _summary; }

 private:
  ComposeFooterSummary* _summary;
};

// The appended lines in the monospace face at 45 % of the message colour; captioned with "Added
// automatically when sent" where it closes a list of parts.
class ComposeFooterPreview : public QWidget {
  Q_OBJECT

 public:
  ComposeFooterPreview(ProviderContainer& scope, bool captioned, QWidget* parent = nullptr);

  void setInputs(const ComposeFooterInputs& inputs) { _source->setInputs(inputs); }
  ComposeFooterSource* source() const { return _source; }
  QString text() const;

 private:
  void refresh();
  void applyColour();

  ProviderContainer& _scope;
  ComposeFooterSource* _source;
  QLabel* _caption = nullptr;
  QLabel* _lines;
};

}  // namespace lw
