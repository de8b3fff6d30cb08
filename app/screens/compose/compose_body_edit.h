// The composer's body field: a plain-text editor over the compose session's document in the
// monospace face at 15 pixels, with the quote-aware Enter (not while an input method composes;
// Shift+Enter is a plain break), PageUp and PageDown that move the caret by one visible page and
// scroll with it (EditorPageKeys), caret clearance two frames after each edit, and the column
// guide painted behind the text.
#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>
#include <optional>

#include "app/screens/compose/compose_status_strip.h"
#include "backend/compose/compose_find.h"

namespace lw {

class ComposeBodyEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  // `document` stays owned by the caller (the compose session).
  explicit ComposeBodyEdit(QTextDocument* document, QWidget* parent = nullptr);

  QString text() const;
  std::optional<FieldSelection> selection() const;
  // Sets the text as one undoable edit of the changed range and collapses the caret there.
  void applyEdit(const QString& text, qsizetype caret);
  void select(FieldSelection selection);

  ColumnGuide& guide() { return _guide; }
  void setGuideShown(bool shown);
  bool guideShown() const { return _guideShown; }
  // The guide's x in viewport coordinates, none when it is not drawn.
  std::optional<double> guideX() const;

  double lineHeight() const;
  // Where the text starts in the viewport.
  double textLeft() const;

 signals:
  // The body changed through one of this field's own rewrites (the quote gap).
  void rewritten(const QString& text, qsizetype caret);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool enter(QKeyEvent* event);
  void page(bool down, bool extend);
  void scheduleClearance();
  void clearCaret();
  void scrollPixels(double delta);
  // Whether `block` may be on the screen now (a few lines more than shown are counted in).
  bool mayShow(const QTextBlock& block) const;

  ColumnGuide _guide;
  bool _guideShown = false;
  bool _composing = false;
  int _lastRevision = -1;
  bool _clearancePending = false;
};

}  // namespace lw
