#include "app/compose/quote_tint_controller.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace lw {

namespace {
QColor colourOf(Argb argb) {
  return QColor::fromRgba(argb);
}
}  // namespace

QuoteTintController::QuoteTintController(QTextDocument* document)
    : QSyntaxHighlighter(document), _shades(defaultEditorQuoteShades()) {}

QTextCharFormat QuoteTintController::misspellingFormat(QTextCharFormat base) {
  base.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  base.setUnderlineColor(colourOf(misspellingColour));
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
  if (hits) updateEditor();
}

void QuoteTintController::setHits(const QList<HitRange>& hits, int current) {
  if (!_overlays.setHits(hits, current)) return;
  updateEditor();
  emit changed();
}

void QuoteTintController::setMisspellings(const QList<HitRange>& ranges) {
  if (!_overlays.setMisspellings(ranges)) return;
  rehighlight();
  emit changed();
}

void QuoteTintController::highlightBlock(const QString& text) {
  const QuoteTintStep step = quoteTintStep(previousBlockState(), text);
  setCurrentBlockState(step.state);
  QTextCharFormat line;
  line.setForeground(colourOf(quoteTintColour(step.depth, _base, _shades)));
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
  QList<QTextEdit::ExtraSelection> out;
  QTextDocument* doc = document();
  if (!doc || !_hitPaint) return out;
  const qsizetype length = doc->characterCount() - 1;
  const auto selection = [doc](HitRange range, const HitPaint& paint) {
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(doc);
    s.cursor.setPosition(int(range.first));
    s.cursor.setPosition(int(range.second), QTextCursor::KeepAnchor);
    s.format.setBackground(colourOf(paint.background()));
    s.format.setForeground(colourOf(paint.foreground()));
    return s;
  };
  for (const auto& hit : _overlays.hits())
    if (hit.second <= length) out.append(selection(hit, *_hitPaint));
  if (_currentHitPaint)
    if (const auto hit = _overlays.currentHit(); hit && hit->second <= length)
      out.append(selection(*hit, *_currentHitPaint));
  return out;
}

void QuoteTintController::bindEditor(QPlainTextEdit* editor) {
  _editor = editor;
  updateEditor();
}

void QuoteTintController::updateEditor() {
  if (_editor) _editor->setExtraSelections(hitSelections());
}

}  // namespace lw
