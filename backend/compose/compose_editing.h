// The compose screen's editing aids without widgets: the line and paragraph commands on the body
// field, the quote-aware Enter, caret clearance and the page step, the caret's position for the
// status strip, the column guide's place, the height rules of the header band and the footer
// preview, the docked command bar's label modes and the small header operations (the resolved-
// address hint, route flavours, the group change).
#pragma once

#include <QSet>
#include <QString>
#include <optional>

#include "backend/compose/compose_find.h"
#include "core/model/ftn_address.h"
#include "core/model/record_enums.h"

class QTextDocument;

namespace lw {

// A body edit: the new text and the collapsed caret.
struct BodyEdit {
  QString text;
  qsizetype caret = 0;
  friend bool operator==(const BodyEdit&, const BodyEdit&) = default;
};

// Removes the whole lines the selection touches; none without a valid selection.
std::optional<BodyEdit> removeSelectedLinesEdit(const QString& text,
                                                const std::optional<FieldSelection>& selection);
// Removes the line that holds the selection's base.
std::optional<BodyEdit> deleteLineEdit(const QString& text,
                                       const std::optional<FieldSelection>& selection);
// Reflows the own paragraph around the selection's base to `width`; none when nothing changes.
std::optional<BodyEdit> reflowParagraphEdit(const QString& text,
                                            const std::optional<FieldSelection>& selection,
                                            int width);

// The Enter of the body field. The edit from `oldText` with `oldSelection` to `newText` passes
// (none) unless it replaced the selection by one newline inside one quoted line, with no input
// method composing and Shift not held; then the gap for the user's own text.
std::optional<BodyEdit> quoteEnterEdit(const QString& oldText,
                                       const std::optional<FieldSelection>& oldSelection,
                                       const QString& newText, bool shiftHeld, bool composing);

// Caret clearance: the scroll offset that keeps a margin of min(line height, half the rest of
// the field) between the caret and the field's edges, clamped to 0 .. maxOffset; none when the
// caret already stands clear or the offset would not change.
std::optional<double> caretClearanceOffset(double offset, double maxOffset, double fieldHeight,
                                           double lineHeight, double caretTop, double caretBottom);
// Lines a page step moves: at least one.
int linesPerPage(double fieldHeight, double lineHeight);

// The caret's place in the text, in UTF-16 units; the caret is clamped to the text first.
struct CaretPosition {
  qsizetype characters = 0;
  qsizetype line = 1;
  qsizetype column = 1;
  qsizetype lineLength = 0;
  friend bool operator==(const CaretPosition&, const CaretPosition&) = default;
};
CaretPosition caretPosition(const QString& text, qsizetype caret);
// The same position read from the editor's document without copying its text: a block is a line,
// and only a document that may hold line separators inside its blocks is walked from the start.
CaretPosition caretPosition(const QTextDocument& document, int caret, bool mayHaveLineSeparators);
// Whether `text` holds a line separator, the one break inside a block of a document.
bool hasLineSeparator(QStringView text);
// "  ·  ", between the strip's pieces.
inline constexpr char16_t kStatusSeparator[] = u"  \u00B7  ";
// The line length against the wrap column: over it only when longer.
inline bool lineOverWrap(const CaretPosition& position, int wrapColumn) {
  return position.lineLength > wrapColumn;
}

// Where the column guide stands in an area `areaWidth` wide: glyph width × column + 0.5; none at
// or beyond the area's width.
std::optional<double> columnGuideX(double glyphWidth, int wrapColumn, double areaWidth);

// The largest height the header band may take in a body area `height` high, and the footer
// preview's; never below 0.
double composeHeaderBandMaxHeight(double height);
double composeFooterPreviewMaxHeight(double height);

// How the docked command bar labels Send, Save draft and Attach file at width W: all with text
// when the slots (label width + 50 each) and 144 fit; else Send alone with text when its label
// + 274 fits; else icons only. A width that is not a number is too narrow.
enum class ComposeBarLabels { all, sendOnly, iconsOnly };
ComposeBarLabels composeBarLabels(double width, double sendLabelWidth, double saveLabelWidth,
                                  double attachLabelWidth);

// The address hint: the address the text resolves to against the own primary address, when that
// differs from what was typed; none for an empty text, no own address or a text that does not
// parse.
std::optional<FtnAddress> resolvedAddressHint(const QString& text,
                                              const std::optional<FtnAddress>& primary);
// The address field's text as an address: relative to the primary address when there is one.
std::optional<FtnAddress> parseComposeAddress(const QString& trimmed,
                                              const std::optional<FtnAddress>& primary);

// A route flavour only adds: crash sets 0x0002, hold 0x0200, direct adds the "DIR" flag.
inline constexpr int kAttrCrash = 0x0002;
inline constexpr int kAttrHold = 0x0200;
inline constexpr int kAttrFileRequest = 0x0800;
struct RouteBits {
  int attrs = 0;
  QSet<QString> flags;
  friend bool operator==(const RouteBits&, const RouteBits&) = default;
};
RouteBits applyRouteFlavor(RouteBits bits, RouteFlavor flavor);

// What moving the draft to another group changes: To becomes "All" for an echo area when it is
// empty; for a netmail group "Send in UTF-8" turns on when replying in the parent's charset and
// the parent was UTF-8.
struct GroupChange {
  std::optional<QString> to;
  bool sendUtf8On = false;
  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};
GroupChange groupChangeFor(GroupKind kind, const QString& toText, bool replyInParentCharset,
                           const std::optional<QString>& parentCharset);

}  // namespace lw
