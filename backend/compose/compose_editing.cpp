/*
 * Computes what the compose screen's commands and layout should do, from plain values, and leaves
 * applying the result to the caller. The body commands take the text and a selection and return a
 * whole new text with a caret, or nothing when the keystroke should stand as it is. The remaining
 * functions turn measurements into scroll offsets, limits and label modes, or header fields into
 * addresses and attribute changes. No state is kept between calls; only the document overload of
 * caretPosition() reads a live object.
 */
#include "backend/compose/compose_editing.h"

#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "core/compose/draft_edits.h"
#include "core/compose/message_parts.h"

namespace lw {

std::optional<BodyEdit> removeSelectedLinesEdit(const QString& text,
                                                const std::optional<FieldSelection>& selection) {
  // A negative base or extent stands for no valid selection and must not reach the line
  // arithmetic.
  if (!selection || selection->base < 0 || selection->extent < 0) return std::nullopt;
  // removeLines() gives the caret first, BodyEdit takes the text first.
  const auto [caret, next] = removeLines(text, selection->start(), selection->end());
  return BodyEdit{next, caret};
}

std::optional<BodyEdit> deleteLineEdit(const QString& text,
                                       const std::optional<FieldSelection>& selection) {
  if (!selection || selection->base < 0 || selection->extent < 0) return std::nullopt;
  const auto [caret, next] = removeLines(text, selection->base, selection->base);
  return BodyEdit{next, caret};
}

std::optional<BodyEdit> reflowParagraphEdit(const QString& text,
                                            const std::optional<FieldSelection>& selection,
                                            int width) {
  if (!selection || selection->base < 0 || selection->extent < 0) return std::nullopt;
  const auto result = reflowOwnParagraph(text, selection->base, width);
  if (!result) return std::nullopt;
  return BodyEdit{result->first, result->second};
}

std::optional<BodyEdit> quoteEnterEdit(const QString& oldText,
                                       const std::optional<FieldSelection>& oldSelection,
                                       const QString& newText, bool shiftHeld, bool composing) {
  if (composing || !oldSelection) return std::nullopt;
  const qsizetype start = oldSelection->start();
  const qsizetype end = oldSelection->end();
  if (start < 0 || end > oldText.size()) return std::nullopt;
  // The size is tested first, so the index into newText stays in range. With "> abc" and the caret
  // at 3, the new text must have 5 - 0 + 1 = 6 units, a newline at 3, and the old text unchanged
  // on both sides of it. A paste or a longer replacement fails one of these tests.
  const bool oneNewline = newText.size() == oldText.size() - (end - start) + 1 &&
                          newText.size() > start && newText[start] == u'\n' &&
                          QStringView(newText).left(start) == QStringView(oldText).left(start) &&
                          QStringView(newText).mid(start + 1) == QStringView(oldText).mid(end);
  if (!oneNewline || shiftHeld) return std::nullopt;
  const auto result = quoteEnter(oldText, start, end);
  if (!result) return std::nullopt;
  return BodyEdit{result->first, result->second};
}

std::optional<double> caretClearanceOffset(double offset, double maxOffset, double fieldHeight,
                                           double lineHeight, double caretTop, double caretBottom) {
  // Capped so that both margins and a line fit the field: with lines of 20 a field of 100 gives
  // 20, a field of 30 gives 5, and one lower than a line gives 0.
  const double margin = std::min(lineHeight, std::max(0.0, (fieldHeight - lineHeight) / 2));
  double next = offset;
  if (caretBottom > fieldHeight - margin) {
    // The caret's edges are relative to the visible field. With height 100, margin 20, offset 0
    // and a caret bottom of 110 the offset becomes 30, which brings the bottom to 80, just at the
    // margin.
    next = offset + caretBottom + margin - fieldHeight;
  } else if (caretTop < margin) {
    next = offset + caretTop - margin;
  } else {
    return std::nullopt;
  }
  next = std::clamp(next, 0.0, std::max(0.0, maxOffset));
  if (next == offset) return std::nullopt;
  return next;
}

int linesPerPage(double fieldHeight, double lineHeight) {
  // The negated comparison also catches a height that is not a number; the division would
  // otherwise give a value that cannot be cast to int.
  if (!(lineHeight > 0)) return 1;
  return std::max(1, int(std::floor(fieldHeight / lineHeight)));
}

CaretPosition caretPosition(const QString& text, qsizetype caret) {
  const qsizetype at = std::clamp<qsizetype>(caret, 0, text.size());
  const QStringView before = QStringView(text).left(at);
  const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
  qsizetype lineEnd = text.indexOf(u'\n', at);
  if (lineEnd < 0) lineEnd = text.size();
  return CaretPosition{text.size(), 1 + before.count(u'\n'), at - lineStart + 1,
                       lineEnd - lineStart};
}

bool hasLineSeparator(QStringView text) {
  return text.contains(QChar::LineSeparator);
}

CaretPosition caretPosition(const QTextDocument& document, int caret, bool mayHaveLineSeparators) {
  // The count includes the document's closing paragraph separator, which is no character of the
  // text.
  const int length = std::max(0, document.characterCount() - 1);
  const int at = std::clamp(caret, 0, length);
  const QTextBlock block = document.findBlock(at);
  if (!block.isValid()) return CaretPosition{length, 1, 1, 0};
  const QString line = block.text();
  const int inBlock = std::clamp(at - block.position(), 0, int(line.size()));
  qsizetype lineNumber = 1 + block.blockNumber();
  // Only the blocks before the caret's own are covered by the flag; the separators ahead of the
  // caret in its own block are counted below in either case.
  if (mayHaveLineSeparators) {
    for (QTextBlock b = document.begin(); b.isValid() && b != block; b = b.next())
      lineNumber += b.text().count(QChar::LineSeparator);
  }
  const QStringView view(line);
  const qsizetype start = view.left(inBlock).lastIndexOf(QChar::LineSeparator) + 1;
  qsizetype end = view.indexOf(QChar::LineSeparator, inBlock);
  if (end < 0) end = view.size();
  lineNumber += view.left(inBlock).count(QChar::LineSeparator);
  return CaretPosition{length, lineNumber, inBlock - start + 1, end - start};
}

std::optional<double> columnGuideX(double glyphWidth, int wrapColumn, double areaWidth) {
  const double x = glyphWidth * wrapColumn + 0.5;
  // With glyphs 8 wide and column 80 the guide stands at 640.5, so an area of 640 shows none.
  if (!(x < areaWidth)) return std::nullopt;
  return x;
}

double composeHeaderBandMaxHeight(double height) {
  // The last term equals the footer preview's limit below, so the two must change together. A
  // height of 600 gives 600 - 102 - 120 = 378; at 200 that leaves only 58, and the short-window
  // rule wins with 100.
  const double tall = height - 102 - std::min(0.2 * height, 150.0);
  const double shortWindow = std::min(0.5 * height, 112.0);
  return std::max(0.0, std::max(tall, shortWindow));
}

double composeFooterPreviewMaxHeight(double height) {
  return std::max(0.0, std::min(0.2 * height, 150.0));
}

ComposeBarLabels composeBarLabels(double width, double sendLabelWidth, double saveLabelWidth,
                                  double attachLabelWidth) {
  if (std::isnan(width)) return ComposeBarLabels::iconsOnly;
  // With labels 40, 60 and 70 wide the slots take 90 + 110 + 120 = 320: all labels show from 464,
  // Send alone from 314.
  const double labelSlots = (sendLabelWidth + 50) + (saveLabelWidth + 50) + (attachLabelWidth + 50);
  if (labelSlots + 144 <= width) return ComposeBarLabels::all;
  if (sendLabelWidth + 50 + 144 + 80 <= width) return ComposeBarLabels::sendOnly;
  return ComposeBarLabels::iconsOnly;
}

std::optional<FtnAddress> parseComposeAddress(const QString& trimmed,
                                              const std::optional<FtnAddress>& primary) {
  return primary ? FtnAddress::tryParseRelative(trimmed, *primary) : FtnAddress::tryParse(trimmed);
}

std::optional<FtnAddress> resolvedAddressHint(const QString& text,
                                              const std::optional<FtnAddress>& primary) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || !primary) return std::nullopt;
  const std::optional<FtnAddress> parsed = FtnAddress::tryParseRelative(trimmed, *primary);
  // An address typed in its full written form resolves to itself and needs no hint.
  if (!parsed || parsed->format() == trimmed) return std::nullopt;
  return parsed;
}

RouteBits applyRouteFlavor(RouteBits bits, RouteFlavor flavor) {
  // Bits already set stay: hold on top of crash gives 0x0202, and normal clears nothing.
  switch (flavor) {
    case RouteFlavor::normal:
      break;
    case RouteFlavor::crash:
      bits.attrs |= kAttrCrash;
      break;
    case RouteFlavor::hold:
      bits.attrs |= kAttrHold;
      break;
    case RouteFlavor::direct:
      bits.flags.insert(QStringLiteral("DIR"));
      break;
  }
  return bits;
}

GroupChange groupChangeFor(GroupKind kind, const QString& toText, bool replyInParentCharset,
                           const std::optional<QString>& parentCharset) {
  GroupChange change;
  if (kind == GroupKind::echo && toText.trimmed().isEmpty()) change.to = QStringLiteral("All");
  // The charset must match exactly, and this only ever turns the switch on.
  if (kind == GroupKind::netmail && replyInParentCharset && parentCharset &&
      *parentCharset == u"UTF-8") {
    change.sendUtf8On = true;
  }
  return change;
}

}  // namespace lw
