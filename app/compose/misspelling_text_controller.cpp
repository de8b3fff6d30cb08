/*
 * Keeps a text editor to one line and draws waves under given ranges of it. Line breaks are turned
 * into spaces on the way in, and Enter becomes a signal instead of a new block. The highlighter
 * holds a pointer to the controller's range list, so setMisspellings stores the list first and
 * then rehighlights.
 */
#include "app/compose/misspelling_text_controller.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QSyntaxHighlighter>
#include <QTextBlock>

#include "app/compose/quote_tint_controller.h"

namespace lw {

class MisspellingHighlighter : public QSyntaxHighlighter {
 public:
  MisspellingHighlighter(QTextDocument* document, const QList<HitRange>* ranges)
      : QSyntaxHighlighter(document), _ranges(ranges) {}

 protected:
  void highlightBlock(const QString& text) override {
    const qsizetype blockStart = currentBlock().position();
    const qsizetype length = document()->characterCount() - 1;
    for (const auto& [start, end] : *_ranges) {
      // Positions count from the document's start, and a range must lie wholly inside the text:
      // with 10 characters, (8, 12) is skipped.
      if (end > length || start < blockStart || end > blockStart + text.size()) continue;
      if (end > start)
        setFormat(int(start - blockStart), int(end - start),
                  QuoteTintController::misspellingFormat(format(int(start - blockStart))));
    }
  }

 private:
  const QList<HitRange>* _ranges;
};

MisspellingTextController::MisspellingTextController(QWidget* parent)
    : QPlainTextEdit(parent), _highlighter(new MisspellingHighlighter(document(), &_misspellings)) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Over the limit Qt drops blocks from the front, so unreplaced line breaks would lose the
  // earlier lines.
  document()->setMaximumBlockCount(1);
}

MisspellingTextController::~MisspellingTextController() = default;

void MisspellingTextController::setText(const QString& text) {
  QString line = text;
  line.replace(u'\n', u' ');
  line.replace(u'\r', u' ');
  setPlainText(line);
}

void MisspellingTextController::setMisspellings(const QList<HitRange>& ranges) {
  if (ranges == _misspellings) return;
  _misspellings = ranges;
  _highlighter->rehighlight();
  emit misspellingsChanged();
}

QSize MisspellingTextController::sizeHint() const {
  // One line of text plus the margins and frame on both sides: 17 + 2 * 4 + 2 * 1 gives 27 without
  // contents margins.
  const int height = fontMetrics().height() + 2 * int(document()->documentMargin()) +
                     2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
  return {QPlainTextEdit::sizeHint().width(), height};
}

QSize MisspellingTextController::minimumSizeHint() const {
  return {0, sizeHint().height()};
}

void MisspellingTextController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit submitted();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void MisspellingTextController::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  QString line = source->text();
  // The pair goes first, so that "a\r\nb" becomes "a b" with one space, not two.
  line.replace(u"\r\n"_qs, u" "_qs);
  line.replace(u'\n', u' ');
  line.replace(u'\r', u' ');
  textCursor().insertText(line);
}

}  // namespace lw
