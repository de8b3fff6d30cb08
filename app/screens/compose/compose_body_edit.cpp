#include "app/screens/compose/compose_body_edit.h"

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/theme/text_styles.h"
#include "backend/compose/compose_editing.h"
#include "backend/compose/compose_session.h"

namespace lw {

namespace {
namespace compose_body_edit_detail {

// The plain-text layout, told of an edit inside one line as such. The quote tint reformats the
// edited line while the edit is reported, which widens the reported change to the whole line and
// doubles it: the plain layout then takes it for a change reaching the next line, lays both out
// again and repaints the whole field at every keystroke.
//
// A line off the screen that was never laid out is not laid out for a change of its look alone
// (the tint of a long reply as it opens, underlines landing in lines not shown): the field lays it
// out when it comes into view. Laying out every line of a long reply cost a second at opening,
// and the plain layout's search for its widest line, which it runs when that line narrows (as a
// word wraps in the line being typed), then went through the lines of the whole body.
class ComposeBodyLayout : public QPlainTextDocumentLayout {
 public:
  ComposeBodyLayout(QTextDocument* document, std::function<bool(const QTextBlock&)> mayBeShown)
      : QPlainTextDocumentLayout(document),
        _blocks(document->blockCount()),
        _mayBeShown(std::move(mayBeShown)) {}

 protected:
  void documentChanged(int from, int removed, int added) override {
    const QTextDocument* doc = document();
    const int blocks = doc->blockCount();
    const QTextBlock block = doc->findBlock(from);
    // With as many lines as before and the new text inside one line, nothing else changed.
    const bool oneLine =
        added > 0 && blocks == _blocks && block == doc->findBlock(from + added - 1);
    _blocks = blocks;
    if (oneLine && removed == added && block.layout() && block.layout()->lineCount() == 0 &&
        _mayBeShown && !_mayBeShown(block))
      return;
    QPlainTextDocumentLayout::documentChanged(from, oneLine ? 0 : removed, added);
  }

 private:
  int _blocks;
  std::function<bool(const QTextBlock&)> _mayBeShown;
};

}  // namespace compose_body_edit_detail
}  // namespace

ComposeBodyEdit::ComposeBodyEdit(QTextDocument* document, QWidget* parent)
    : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("compose-free-edit"));
  if (!dynamic_cast<compose_body_edit_detail::ComposeBodyLayout*>(document->documentLayout())) {
    QPointer<ComposeBodyEdit> self(this);
    document->setDocumentLayout(new compose_body_edit_detail::ComposeBodyLayout(
        document, [self](const QTextBlock& block) { return !self || self->mayShow(block); }));
  }
  setDocument(document);
  setFrameShape(QFrame::NoFrame);
  setFont(monospaceFont(15));
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _guide.setFont(font());
  _lastRevision = document->revision();
  connect(document, &QTextDocument::contentsChanged, this, [this] { scheduleClearance(); });
}

bool ComposeBodyEdit::mayShow(const QTextBlock& block) const {
  // Every line at least as high as the font's: no more blocks than lines fit are shown.
  const int first = firstVisibleBlock().blockNumber();
  const int lines = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 2;
  return block.blockNumber() >= first && block.blockNumber() <= first + lines;
}

QString ComposeBodyEdit::text() const {
  return documentPlainText(*document());
}

std::optional<FieldSelection> ComposeBodyEdit::selection() const {
  const QTextCursor cursor = textCursor();
  return FieldSelection{cursor.anchor(), cursor.position()};
}

void ComposeBodyEdit::applyEdit(const QString& text, qsizetype caret) {
  const QString old = this->text();
  if (old != text) replaceChangedText(*document(), old, text);
  QTextCursor cursor(document());
  cursor.setPosition(int(std::clamp<qsizetype>(caret, 0, text.size())));
  setTextCursor(cursor);
}

void ComposeBodyEdit::select(FieldSelection selection) {
  const int length = document()->characterCount() - 1;
  QTextCursor cursor(document());
  cursor.setPosition(int(std::clamp<qsizetype>(selection.base, 0, length)));
  cursor.setPosition(int(std::clamp<qsizetype>(selection.extent, 0, length)),
                     QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

void ComposeBodyEdit::setGuideShown(bool shown) {
  if (_guideShown == shown) return;
  _guideShown = shown;
  viewport()->update();
}

std::optional<double> ComposeBodyEdit::guideX() const {
  if (!_guideShown) return std::nullopt;
  return _guide.x(textLeft(), viewport()->width());
}

double ComposeBodyEdit::textLeft() const {
  return contentOffset().x() + document()->documentMargin();
}

double ComposeBodyEdit::lineHeight() const {
  return QFontMetricsF(font()).lineSpacing();
}

void ComposeBodyEdit::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool control = mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !control) {
    if (enter(event)) return;
  }
  if ((event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp) && !control &&
      !_composing) {
    page(event->key() == Qt::Key_PageDown, mods & Qt::ShiftModifier);
    event->accept();
    return;
  }
  // A keystroke that scrolled the caret into view clears it now too, so that the field scrolls and
  // repaints once rather than again two frames later.
  const int scrolledFrom = verticalScrollBar()->value();
  QPlainTextEdit::keyPressEvent(event);
  if (verticalScrollBar()->value() != scrolledFrom) clearCaret();
}

bool ComposeBodyEdit::enter(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const QString old = text();
  const std::optional<FieldSelection> before = selection();
  const qsizetype start = before ? before->start() : 0;
  const qsizetype end = before ? before->end() : 0;
  const QString typed = old.left(start) + u'\n' + old.mid(end);
  if (const auto gap = quoteEnterEdit(old, before, typed, shift, _composing)) {
    applyEdit(gap->text, gap->caret);
    emit rewritten(gap->text, gap->caret);
    event->accept();
    return true;
  }
  if (_composing) return false;
  // A plain break, also for Shift+Enter (never a line separator inside the paragraph).
  textCursor().insertText(QStringLiteral("\n"));
  ensureCursorVisible();
  event->accept();
  return true;
}

void ComposeBodyEdit::inputMethodEvent(QInputMethodEvent* event) {
  _composing = !event->preeditString().isEmpty();
  QPlainTextEdit::inputMethodEvent(event);
}

void ComposeBodyEdit::page(bool down, bool extend) {
  const double line = lineHeight();
  const double height = viewport()->height();
  const int lines = linesPerPage(height, line);
  QScrollBar* bar = verticalScrollBar();
  const int startValue = bar->value();
  QTextCursor cursor = textCursor();
  double referenceTop = cursorRect(cursor).top();
  const QRect rect = cursorRect(cursor);
  if (rect.bottom() <= 0 || rect.top() >= height) {
    referenceTop = std::clamp(referenceTop, 0.0, std::max(0.0, height - line));
  }
  const int from = cursor.position();
  const QTextCursor::MoveMode mode = extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
  cursor.movePosition(down ? QTextCursor::Down : QTextCursor::Up, mode, lines);
  if (cursor.position() == from) {
    cursor.movePosition(down ? QTextCursor::End : QTextCursor::Start, mode);
  }
  setTextCursor(cursor);
  bar->setValue(startValue);
  const double moved = cursorRect(cursor).top() - referenceTop;
  // The view scrolls by whole lines.
  bar->setValue(startValue + int(std::lround(moved / line)));
}

void ComposeBodyEdit::scheduleClearance() {
  const int revision = document()->revision();
  if (revision == _lastRevision) return;
  _lastRevision = revision;
  if (!hasFocus() || _clearancePending) return;
  _clearancePending = true;
  QPointer<ComposeBodyEdit> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->_clearancePending = false;
    QTimer::singleShot(0, self, [self] {
      if (self) self->clearCaret();
    });
  });
}

void ComposeBodyEdit::clearCaret() {
  if (!hasFocus() || textCursor().hasSelection()) return;
  const double line = lineHeight();
  QScrollBar* bar = verticalScrollBar();
  const QRect caret = cursorRect();
  const double offset = bar->value() * line;
  const std::optional<double> next = caretClearanceOffset(
      offset, bar->maximum() * line, viewport()->height(), line, caret.top(), caret.bottom() + 1);
  if (!next) return;
  scrollPixels(*next - offset);
}

void ComposeBodyEdit::scrollPixels(double delta) {
  QScrollBar* bar = verticalScrollBar();
  const int lines =
      int(delta > 0 ? std::ceil(delta / lineHeight()) : std::floor(delta / lineHeight()));
  bar->setValue(bar->value() + lines);
}

void ComposeBodyEdit::paintEvent(QPaintEvent* event) {
  // The lines on the screen keep their shaped glyphs after being drawn: the next paint, the
  // caret's place and every find hit's selection would otherwise shape them again.
  const int lines = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 2;
  QTextBlock block = firstVisibleBlock();
  for (int i = 0; i < lines && block.isValid(); ++i, block = block.next())
    block.layout()->setCacheEnabled(true);
  if (_guideShown) {
    QPainter painter(viewport());
    _guide.paint(painter, textLeft(), viewport()->width(), viewport()->height());
  }
  QPlainTextEdit::paintEvent(event);
}

}  // namespace lw
