#include "app/compose/quote_tint_controller.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

namespace lw {

namespace {
namespace quote_tint_controller_detail {

QColor colourOf(Argb argb) {
  return QColor::fromRgba(argb);
}

}  // namespace quote_tint_controller_detail
}  // namespace

QuoteTintController::QuoteTintController(QTextDocument* document)
    : QSyntaxHighlighter(document), _shades(defaultEditorQuoteShades()) {
  if (!document) return;
  _revision = document->revision();
  // Only edits of the text move the words; a change of formats (the highlighting itself) keeps
  // the document's revision.
  _edits = connect(document, &QTextDocument::contentsChange, this,
                   [this, document](int position, int removed, int added) {
                     if (document->revision() == _revision) return;
                     _revision = document->revision();
                     shiftMisspellings(position, removed, added);
                   });
}

QuoteTintController::~QuoteTintController() {
  // The highlighter's own teardown clears the document's formats after these members are gone.
  disconnect(_edits);
}

void QuoteTintController::shiftMisspellings(int position, int removed, int added) {
  const QList<HitRange>& now = _overlays.misspellings();
  if (now.isEmpty()) return;
  // A word the edit touched is dropped until it is checked again; those after it move with it.
  QList<HitRange> moved;
  moved.reserve(now.size());
  const qsizetype end = qsizetype(position) + removed;
  const qsizetype delta = qsizetype(added) - removed;
  bool touched = false;
  for (const HitRange& range : now) {
    if (range.second < position) {
      moved.append(range);
    } else if (range.first > end) {
      moved.append(HitRange{range.first + delta, range.second + delta});
    } else {
      touched = true;
    }
  }
  _overlays.setMisspellings(moved);
  if (!touched) return;
  // The edited line was highlighted before the words moved; it is painted again after the edit.
  QPointer<QuoteTintController> self(this);
  const int at = position;
  QTimer::singleShot(0, this, [self, at] {
    if (!self || !self->document()) return;
    const QTextBlock block = self->document()->findBlock(at);
    if (block.isValid()) self->rehighlightBlock(block);
  });
}

QTextCharFormat QuoteTintController::misspellingFormat(QTextCharFormat base) {
  base.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  base.setUnderlineColor(quote_tint_controller_detail::colourOf(misspellingColour));
  return base;
}

void QuoteTintController::setColours(Argb base, QList<Argb> shades,
                                     std::optional<HitPaint> hitPaint,
                                     std::optional<HitPaint> currentHitPaint) {
  if (shades.isEmpty()) shades = defaultEditorQuoteShades();
  const bool lines = base != _base || shades != _shades;
  const bool hits = hitPaint != _hitPaint || currentHitPaint != _currentHitPaint;
  _base = base;
  _shades = std::move(shades);
  _hitPaint = std::move(hitPaint);
  _currentHitPaint = std::move(currentHitPaint);
  if (lines) rehighlight();
  if (hits) {
    ++_hitsRevision;
    updateEditor();
  }
}

void QuoteTintController::setHits(const QList<HitRange>& hits, int current) {
  if (!_overlays.setHits(hits, current)) return;
  ++_hitsRevision;
  updateEditor();
  emit changed();
}

void QuoteTintController::setMisspellings(const QList<HitRange>& ranges) {
  const QList<HitRange> before = _overlays.misspellings();
  if (!_overlays.setMisspellings(ranges)) return;
  // Only the lines whose underlines changed are highlighted again: a long reply is not re-read
  // whole for each word checked.
  QTextDocument* doc = document();
  if (!doc) return;
  const std::set<HitRange> old(before.begin(), before.end());
  const std::set<HitRange> now(ranges.begin(), ranges.end());
  std::set<int> blocks;
  const int length = std::max(0, doc->characterCount() - 1);
  const auto note = [&](const HitRange& range) {
    const int from = int(std::clamp<qsizetype>(range.first, 0, length));
    const int to = int(std::clamp<qsizetype>(range.second, 0, length));
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next())
      blocks.insert(b.blockNumber());
  };
  for (const HitRange& range : old)
    if (!now.count(range)) note(range);
  for (const HitRange& range : now)
    if (!old.count(range)) note(range);
  for (const int number : blocks) rehighlightBlock(doc->findBlockByNumber(number));
  emit changed();
}

void QuoteTintController::highlightBlock(const QString& text) {
  const QuoteTintStep step = quoteTintStep(previousBlockState(), text);
  setCurrentBlockState(step.state);
  QTextCharFormat line;
  line.setForeground(
      quote_tint_controller_detail::colourOf(quoteTintColour(step.depth, _base, _shades)));
  if (!text.isEmpty()) setFormat(0, int(text.size()), line);

  const qsizetype blockStart = currentBlock().position();
  const qsizetype blockEnd = blockStart + text.size();
  const qsizetype documentLength = document() ? document()->characterCount() - 1 : 0;
  for (const auto& [start, end] : _overlays.misspellings()) {
    if (end > documentLength || start >= blockEnd || end <= blockStart) continue;
    const qsizetype a = std::max(start, blockStart) - blockStart;
    const qsizetype b = std::min(end, blockEnd) - blockStart;
    if (b > a) setFormat(int(a), int(b - a), misspellingFormat(line));
  }
}

QList<QTextEdit::ExtraSelection> QuoteTintController::hitSelections() const {
  return hitSelections(0, std::numeric_limits<qsizetype>::max());
}

QList<QTextEdit::ExtraSelection> QuoteTintController::hitSelections(qsizetype from,
                                                                    qsizetype to) const {
  QList<QTextEdit::ExtraSelection> out;
  QTextDocument* doc = document();
  if (!doc || !_hitPaint) return out;
  const qsizetype length = doc->characterCount() - 1;
  const auto selection = [doc](HitRange range, const HitPaint& paint) {
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(doc);
    s.cursor.setPosition(int(range.first));
    s.cursor.setPosition(int(range.second), QTextCursor::KeepAnchor);
    s.format.setBackground(quote_tint_controller_detail::colourOf(paint.background()));
    s.format.setForeground(quote_tint_controller_detail::colourOf(paint.foreground()));
    return s;
  };
  const QList<HitRange>& hits = _overlays.hits();
  // The hits are in text order: the first one ending after `from` starts the run.
  auto first = std::lower_bound(hits.begin(), hits.end(), from,
                                [](const HitRange& hit, qsizetype at) { return hit.second <= at; });
  for (auto hit = first; hit != hits.end() && hit->first < to; ++hit) {
    if (hit->second > length) continue;
    out.append(selection(*hit, *_hitPaint));
  }
  if (_currentHitPaint)
    if (const auto hit = _overlays.currentHit(); hit && hit->second <= length)
      out.append(selection(*hit, *_currentHitPaint));
  return out;
}

void QuoteTintController::bindEditor(QPlainTextEdit* editor) {
  if (_editor) {
    _editor->viewport()->removeEventFilter(this);
    disconnect(_editor->verticalScrollBar(), nullptr, this, nullptr);
  }
  _editor = editor;
  _handed.reset();
  if (editor) {
    editor->viewport()->installEventFilter(this);
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateEditor(); });
    // A jump of the caret (Ctrl+End, a caret set far away) moves the field's top line with the
    // scroll bar's signals blocked; the field reports the scroll itself.
    connect(editor, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int dy) {
      if (dy != 0) updateEditor();
    });
  }
  updateEditor();
}

void QuoteTintController::scrollEditorTo(int line, bool last) {
  if (!_editor) return;
  QScrollBar* bar = _editor->verticalScrollBar();
  const int shown =
      _editor->viewport()->height() / std::max(1, _editor->fontMetrics().lineSpacing());
  if (last || std::abs(line - bar->value()) < std::max(1, shown)) {
    bar->setValue(line);
    if (last) updateEditor();
    return;
  }
  if (!_editor->extraSelections().isEmpty()) _editor->setExtraSelections({});
  _handed.reset();
  _passing = true;
  bar->setValue(line);
  _passing = false;
  if (!_passed) {
    _passed = new QTimer(this);
    _passed->setSingleShot(true);
    _passed->setInterval(100);
    connect(_passed, &QTimer::timeout, this, [this] { updateEditor(); });
  }
  _passed->start();
}

bool QuoteTintController::eventFilter(QObject* watched, QEvent* event) {
  if (_editor && watched == _editor->viewport() && event->type() == QEvent::Resize) updateEditor();
  return QSyntaxHighlighter::eventFilter(watched, event);
}

void QuoteTintController::updateEditor() {
  if (!_editor || _passing) return;
  if (_overlays.hits().isEmpty() && _editor->extraSelections().isEmpty()) return;
  // The lines on the screen, found without laying out any: from the top line's block, no more
  // blocks than lines fit (each is at least a line high). The field lays out what it paints; a
  // hit's selection lays out its line, and a selection the field drops has its place found
  // again, both of which cost a line off the screen its layout.
  const QTextDocument* doc = _editor->document();
  const QTextBlock top = _editor->cursorForPosition(QPoint(0, 0)).block();
  const int lines =
      _editor->viewport()->height() / std::max(1, _editor->fontMetrics().lineSpacing()) + 2;
  const QTextBlock last =
      doc->findBlockByNumber(std::min(top.blockNumber() + lines, doc->blockCount() - 1));
  const Handed now{top.position(), last.position() + last.length(), _hitsRevision};
  // A scroll is reported both by the scroll bar and by the field.
  if (_handed && *_handed == now) return;
  _handed = now;
  _editor->setExtraSelections(hitSelections(now.from, now.to));
}

}  // namespace lw
