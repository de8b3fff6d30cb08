// The find operations' view of a plain-text body editor: its text and selection, undoable value
// changes, the hits handed to the body's tint, and the current hit scrolled to a third of the
// field's height in 150 ms.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <memory>

#include "backend/compose/compose_find.h"

class QPlainTextEdit;

namespace lw {

class QuoteTintController;

class PlainTextFindBody : public FindBodyField {
 public:
  // `focusQuery` focuses the find bar's query field and selects its text.
  PlainTextFindBody(QPlainTextEdit* editor, QuoteTintController* tint,
                    std::function<void()> focusQuery = {});
  ~PlainTextFindBody() override;

  QString text() const override;
  std::optional<FieldSelection> selection() const override;
  void setValue(const QString& text, FieldSelection selection) override;
  void select(FieldSelection selection) override;
  void focus() override;
  void setHits(const QList<HitRange>& hits, int current) override;
  void revealHit(HitRange hit) override;
  void focusQuery() override;
  qsizetype length() const override;
  QString rawText() const override;
  std::optional<quint64> changeCount() const override;

  static constexpr int revealMillis = 150;

 private:
  QPointer<QPlainTextEdit> _editor;
  QPointer<QuoteTintController> _tint;
  std::function<void()> _focusQuery;
  // Counts the changes of the editor's document.
  std::shared_ptr<quint64> _changes = std::make_shared<quint64>(0);
  // The running scroll animation, shared with the pending reveal.
  std::shared_ptr<QPointer<QVariantAnimation>> _scroll =
      std::make_shared<QPointer<QVariantAnimation>>();
};

}  // namespace lw
