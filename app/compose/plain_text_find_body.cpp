#include "app/compose/plain_text_find_body.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include "app/compose/quote_tint_controller.h"

namespace lw {

PlainTextFindBody::PlainTextFindBody(QPlainTextEdit* editor, QuoteTintController* tint,
                                     std::function<void()> focusQuery)
    : _editor(editor), _tint(tint), _focusQuery(std::move(focusQuery)) {
  if (editor) {
    QObject::connect(editor->document(), &QTextDocument::contentsChanged, editor,
                     [changes = _changes] { ++*changes; });
  }
}

PlainTextFindBody::~PlainTextFindBody() {
  if (*_scroll) (*_scroll)->stop();
}

QString PlainTextFindBody::text() const {
  return _editor ? _editor->toPlainText() : QString();
}

qsizetype PlainTextFindBody::length() const {
  return _editor ? _editor->document()->characterCount() - 1 : 0;
}

QString PlainTextFindBody::rawText() const {
  return _editor ? _editor->document()->toRawText() : QString();
}

std::optional<quint64> PlainTextFindBody::changeCount() const {
  return *_changes;
}

std::optional<FieldSelection> PlainTextFindBody::selection() const {
  if (!_editor) return std::nullopt;
  const QTextCursor c = _editor->textCursor();
  return FieldSelection{c.anchor(), c.position()};
}

void PlainTextFindBody::setValue(const QString& text, FieldSelection selection) {
  if (!_editor) return;
  // One edit block through the cursor, so the undo history records it like a typed edit.
  QTextCursor c(_editor->document());
  c.beginEditBlock();
  c.select(QTextCursor::Document);
  c.insertText(text);
  c.endEditBlock();
  select(selection);
}

void PlainTextFindBody::select(FieldSelection selection) {
  if (!_editor) return;
  const int length = _editor->document()->characterCount() - 1;
  QTextCursor c(_editor->document());
  c.setPosition(int(std::clamp<qsizetype>(selection.base, 0, length)));
  c.setPosition(int(std::clamp<qsizetype>(selection.extent, 0, length)), QTextCursor::KeepAnchor);
  _editor->setTextCursor(c);
}

void PlainTextFindBody::focus() {
  if (_editor) _editor->setFocus(Qt::OtherFocusReason);
}

void PlainTextFindBody::setHits(const QList<HitRange>& hits, int current) {
  if (_tint) _tint->setHits(hits, current);
}

void PlainTextFindBody::revealHit(HitRange hit) {
  if (!_editor) return;
  QPointer<QPlainTextEdit> editor = _editor;
  // After the frame, when the layout holds the new text.
  QTimer::singleShot(0, editor, [scroll = _scroll, editor, tint = _tint, start = hit.first] {
    if (!editor) return;
    const QTextDocument* doc = editor->document();
    const int at = int(std::clamp<qsizetype>(start, 0, doc->characterCount() - 1));
    // QPlainTextEdit scrolls by lines, its scroll value being the top line. Its blocks are laid
    // out without their place on the page, so a cursor rectangle holds only for the lines on the
    // screen: the hit's line is its block's first line and its line within the block.
    const QTextBlock block = doc->findBlock(at);
    if (!block.isValid()) return;
    int line = block.firstLineNumber();
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0)
      line += layout->lineForTextPosition(at - block.position()).lineNumber();
    QScrollBar* bar = editor->verticalScrollBar();
    const int lineHeight = std::max(1, editor->fontMetrics().lineSpacing());
    const int shown = std::max(1, editor->viewport()->height() / lineHeight);
    if (line >= bar->value() && line < bar->value() + shown) return;
    // The hit's line a third of the field from the top.
    const int target = std::clamp(line - shown / 3, bar->minimum(), bar->maximum());
    if (target == bar->value()) return;
    if (*scroll) (*scroll)->stop();
    auto* animation = new QVariantAnimation(editor);
    animation->setDuration(revealMillis);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                     [bar, tint, target](const QVariant& v) {
                       if (tint)
                         tint->scrollEditorTo(v.toInt(), v.toInt() == target);
                       else
                         bar->setValue(v.toInt());
                     });
    *scroll = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void PlainTextFindBody::focusQuery() {
  if (!_focusQuery || !_editor) return;
  QPointer<QPlainTextEdit> editor = _editor;
  auto focus = _focusQuery;
  QTimer::singleShot(0, editor, [editor, focus] {
    if (editor) focus();
  });
}

}  // namespace lw
