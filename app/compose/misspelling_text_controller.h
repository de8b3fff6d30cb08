// The subject field: a single-line plain-text editor (a line edit cannot style ranges) that
// underlines misspelt words with the same red wave as the body.
#pragma once

#include <QList>
#include <QPlainTextEdit>

#include "core/search/search_text.h"

namespace lw {

class MisspellingHighlighter;

class MisspellingTextController : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit MisspellingTextController(QWidget* parent = nullptr);
  ~MisspellingTextController() override;

  QString text() const { return toPlainText(); }
  void setText(const QString& text);

  // Replaces the underlined ranges; the same ranges in the same order change nothing. Ranges
  // that end beyond the text are not drawn.
  void setMisspellings(const QList<HitRange>& ranges);
  const QList<HitRange>& misspellings() const { return _misspellings; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void misspellingsChanged();
  // Enter was pressed (the field keeps one line).
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  QList<HitRange> _misspellings;
  MisspellingHighlighter* _highlighter;
};

}  // namespace lw
