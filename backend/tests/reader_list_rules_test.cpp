// The message list's rules without widgets: fitting the columns, the drag geometry, the header's
// sort clicks and chooser items, the row indents, the counter texts, the split geometry and the
// raw message text.
#include <QDateTime>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/reader/message_column_layout.h"
#include "backend/reader/message_counter.h"
#include "backend/reader/raw_message_text.h"
#include "backend/reader/reader_layout.h"
#include "core/charset/charset_registry.h"
#include "ftn/pkt_reader.h"
#include "ftn/tests/pkt_test_bytes.h"

namespace reader_list_rules_test {

using lw::ColumnLayout;
using lw::MessageColumn;
using lw::MessageColumnsSpec;
using Cols = QList<MessageColumn>;

// The expected texts below are English literals, so the counter tests pass this fixed lookup
// instead of depending on the locale of the machine.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

// Scaling by 100 before rounding keeps two decimals: 82.6667 becomes 8266.67, then 8267, then
// 82.67. This lets shared-out widths be compared with short literals.
double round2(double v) {
  return std::round(v * 100) / 100;
}
// Rounds element by element and keeps the order, so a whole list of widths can be compared with
// one equality check.
QList<double> rounded(const QList<double>& ws) {
  QList<double> out;
  for (double w : ws) out << round2(w);
  return out;
}

// The widths add up to the given width less 24, and the subject needs 160 of that. So 183 leaves
// 159 and gives no layout, while 184 leaves exactly 160. At 400 the spare is 376 - 160 = 216; the
// three fixed columns take 40 each, and the other 96 is split by how far each wanted width (200,
// 160, 120) exceeds 40. The first column gets 40 + 96 * 160 / 360 = 82.67. At 700 all three have
// their wanted widths and the subject takes the remaining 196.
TEST(ColumnLayoutFit, TheWidthsOfTheDefaultSpecification) {
  struct Case {
    double width;
    bool laidOut;
    Cols columns;
    QList<double> widths;
  };
  const QList<Case> cases = {
      {183, false, {}, {}},
      {184, true, {MessageColumn::subject}, {160}},
      {250, true, {MessageColumn::subject, MessageColumn::date}, {160, 66}},
      {400,
       true,
       {MessageColumn::from, MessageColumn::to, MessageColumn::subject, MessageColumn::date},
       {82.67, 72, 160, 61.33}},
      {700,
       true,
       {MessageColumn::from, MessageColumn::to, MessageColumn::subject, MessageColumn::date},
       {200, 160, 196, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto layout = lw::columnLayout(MessageColumnsSpec(), c.width);
    // This has to be a fatal check: a layout that is missing where one is expected would otherwise
    // reach the dereferences below.
    ASSERT_EQ(layout.has_value(), c.laidOut);
    if (!layout) continue;
    EXPECT_EQ(layout->columns, c.columns);
    EXPECT_EQ(rounded(layout->widths), c.widths);
  }
  // An unbounded or undefined width has no finite share to hand out, so the answer is no layout
  // rather than columns of infinite or NaN width.
  EXPECT_FALSE(lw::columnLayout(MessageColumnsSpec(), std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(lw::columnLayout(MessageColumnsSpec(), std::nan("")));
}

TEST(ColumnLayoutFit, TheScoreGoesFirstThenToFromAndDate) {
  const MessageColumnsSpec all = MessageColumnsSpec().withVisible(MessageColumn::score, true);
  // x = 376, spare 216: the four fixed columns need 160, so all of them shrink.
  EXPECT_TRUE(lw::columnLayout(all, 400)->has(MessageColumn::score));
  // spare 100: below 160, score goes; below 120, to goes; 80 fits from and date.
  const auto narrow = lw::columnLayout(all, 284);
  EXPECT_EQ(narrow->columns,
            Cols({MessageColumn::from, MessageColumn::subject, MessageColumn::date}));
  // Dropping columns protects the subject's 160: of the 260 available, the other 100 goes to the
  // two fixed columns that remain.
  EXPECT_DOUBLE_EQ(narrow->widthOf(MessageColumn::subject), 160);
  EXPECT_DOUBLE_EQ(narrow->widthOf(MessageColumn::to), 0);
  // A user width is kept while it fits.
  const auto wide = lw::columnLayout(all.withWidth(MessageColumn::from, 300), 1200);
  EXPECT_DOUBLE_EQ(wide->widthOf(MessageColumn::from), 300);
  // The subject absorbs what the fixed columns leave: 1200 - 24 = 1176, less 300, 160, 120 and 56,
  // gives 540.
  EXPECT_DOUBLE_EQ(wide->widthOf(MessageColumn::subject), 1176 - 300 - 160 - 120 - 56);
}

// Shared fixture of four columns with the score hidden. The dereference relies on 700 being wide
// enough for a layout, as the fitting test checks.
ColumnLayout layout700() {
  return *lw::columnLayout(MessageColumnsSpec(), 700);
}

TEST(ColumnGeometry, BoundariesDropsAndHits) {
  const ColumnLayout l = layout700();  // from 20..220, to ..380, subject ..576, date ..696
  // Boundary i is the left edge of column i, and the index equal to the column count is the right
  // edge of the last one. The 24 outside the columns is split into 20 on the left and 4 on the
  // right, hence 20 and 696.
  EXPECT_DOUBLE_EQ(lw::columnBoundary(l, 0), 20);
  EXPECT_DOUBLE_EQ(lw::columnBoundary(l, 2), 380);
  EXPECT_DOUBLE_EQ(lw::columnBoundary(l, 4), 696);
  EXPECT_EQ(lw::columnDropIndex(l, 10), 0);
  // A drop index changes at a column's middle, not at its edge. The first column spans 20 to 220
  // with its middle at 120, so 121 already means the slot after it. Likewise 690 is past the last
  // column's middle at 636 and gives slot 4.
  EXPECT_EQ(lw::columnDropIndex(l, 121), 1);
  EXPECT_EQ(lw::columnDropIndex(l, 690), 4);
  EXPECT_EQ(lw::columnAt(l, 10), std::nullopt);
  // A shared edge belongs to the column on its right: 220 ends the first column and starts the
  // second. Positions in the side margins, such as 10 and 698, hit no column.
  EXPECT_EQ(lw::columnAt(l, 220), MessageColumn::to);
  EXPECT_EQ(lw::columnAt(l, 698), std::nullopt);
  // Drops onto the column's own slot or just right of it change nothing.
  EXPECT_EQ(lw::columnsAfterDrop(l, MessageColumn::to, 1), std::nullopt);
  EXPECT_EQ(lw::columnsAfterDrop(l, MessageColumn::to, 2), std::nullopt);
  // A column absent from the layout cannot be dropped into it, whatever the slot.
  EXPECT_EQ(lw::columnsAfterDrop(l, MessageColumn::score, 0), std::nullopt);
  // Slots are counted with the dragged column still in place. Slot 4 therefore means the end of
  // four columns, although only three remain once the dragged one is lifted out.
  EXPECT_EQ(
      lw::columnsAfterDrop(l, MessageColumn::to, 4),
      Cols({MessageColumn::from, MessageColumn::subject, MessageColumn::date, MessageColumn::to}));
  EXPECT_EQ(
      lw::columnsAfterDrop(l, MessageColumn::date, 0),
      Cols({MessageColumn::date, MessageColumn::from, MessageColumn::to, MessageColumn::subject}));
  // The flag is true for a move to the left. The outermost columns have no neighbour to swap with
  // on that side, so the result is empty rather than an unchanged list.
  EXPECT_EQ(lw::columnsAfterMove(l, MessageColumn::from, true), std::nullopt);
  EXPECT_EQ(lw::columnsAfterMove(l, MessageColumn::date, false), std::nullopt);
  EXPECT_EQ(
      lw::columnsAfterMove(l, MessageColumn::to, false),
      Cols({MessageColumn::from, MessageColumn::subject, MessageColumn::to, MessageColumn::date}));
}

TEST(ColumnGeometry, GripsSitOnTheSubjectsSideAndClamp) {
  const QList<lw::ColumnGrip> grips = lw::columnGrips(layout700());
  // The subject has no grip because its width is whatever remains, which leaves three grips for
  // four columns. The fatal check also guards the indexing below.
  ASSERT_EQ(grips.size(), 3);
  EXPECT_EQ(grips[0].column, MessageColumn::from);
  EXPECT_DOUBLE_EQ(grips[0].centre, 220);
  // The direction is the sign applied to the pointer's movement. A column left of the subject
  // grows when its right edge moves right (1); one to the right of it has its grip on the left
  // edge and grows when that moves left (-1).
  EXPECT_EQ(grips[0].direction, 1);
  EXPECT_EQ(grips[2].column, MessageColumn::date);
  EXPECT_DOUBLE_EQ(grips[2].centre, 576);
  EXPECT_EQ(grips[2].direction, -1);
  // The new width is start + direction * movement, held between 40 and 600: 120 - 1000 stops at 40
  // and 120 + 1000 stops at 600.
  EXPECT_DOUBLE_EQ(lw::draggedColumnWidth(120, -1, 1000), 40);
  EXPECT_DOUBLE_EQ(lw::draggedColumnWidth(120, -1, -1000), 600);
  EXPECT_DOUBLE_EQ(lw::draggedColumnWidth(120, 1, 30), 150);
  // A width set by the user wins over the default; without one, the column's default of 120 is
  // returned.
  EXPECT_DOUBLE_EQ(lw::specifiedColumnWidth(MessageColumnsSpec().withWidth(MessageColumn::to, 90),
                                            MessageColumn::to),
                   90);
  EXPECT_DOUBLE_EQ(lw::specifiedColumnWidth(MessageColumnsSpec(), MessageColumn::date), 120);
}

TEST(ColumnHeader, SortClicksFlipTheCurrentAndKeepTheDirectionOtherwise) {
  // The first member is the descending flag. The flipped result is fed into the next click, so the
  // second check shows the ascending direction carried over to a different column.
  lw::MessageSortChoice dateDown{true, lw::MessageSortMode::date};
  const auto flipped = lw::sortAfterHeaderClick(dateDown, lw::MessageSortMode::date);
  EXPECT_EQ(flipped, (lw::MessageSortChoice{false, lw::MessageSortMode::date}));
  EXPECT_EQ(lw::sortAfterHeaderClick(flipped, lw::MessageSortMode::from),
            (lw::MessageSortChoice{false, lw::MessageSortMode::from}));
  // A column without a sort mode yields nothing, so callers must handle the empty value before
  // sorting.
  EXPECT_EQ(lw::columnSortMode(MessageColumn::to), std::nullopt);
  EXPECT_EQ(lw::columnSortMode(MessageColumn::subject), lw::MessageSortMode::subject);
}

// Dividers carry no key worth comparing, so each becomes "-"; one string list then checks both the
// items and their grouping.
QStringList keysOf(const QList<lw::ColumnChooserItem>& items) {
  QStringList out;
  for (const auto& i : items) out << (i.kind == lw::ColumnChooserItem::divider ? "-" : i.key);
  return out;
}

TEST(ColumnHeader, TheChooserItems) {
  const ColumnLayout l = layout700();
  const MessageColumnsSpec spec;
  // The position decides which moves are offered: 30 lies in the first column, which can only go
  // right, and 690 in the last, which can only go left. At 5 no column is hit, so both the moves
  // and their divider vanish.
  EXPECT_EQ(keysOf(lw::columnChooserItems(l, spec, 30)),
            QStringList({"column-move-right", "-", "column-from", "column-to", "column-date",
                         "column-score", "-", "column-reset"}));
  EXPECT_EQ(keysOf(lw::columnChooserItems(l, spec, 690)),
            QStringList({"column-move-left", "-", "column-from", "column-to", "column-date",
                         "column-score", "-", "column-reset"}));
  EXPECT_EQ(keysOf(lw::columnChooserItems(l, spec, 5)),
            QStringList(
                {"column-from", "column-to", "column-date", "column-score", "-", "column-reset"}));
  const auto items = lw::columnChooserItems(l, spec, 5);
  // Checked marks follow visibility: the first column is shown by default, while index 3 is the
  // score, hidden by default.
  EXPECT_TRUE(items[0].checked);
  EXPECT_FALSE(items[3].checked);
  // A layout of the subject alone has no divider after the moves.
  const auto lone = *lw::columnLayout(spec, 184);
  EXPECT_EQ(keysOf(lw::columnChooserItems(lone, spec, 30)).mid(0, 2),
            QStringList({"column-from", "column-to"}));
}

TEST(RowIndent, DeepRepliesKeepRoomForTheSubject) {
  // 300 wide, date 80, unread 10, score none, "Re: Wo" 40: room = 300 - 130 - 4 = 166.
  EXPECT_DOUBLE_EQ(lw::cardRowIndent(30, 300, 0, 80, 10, 40), 166);
  // Each reply level asks for 10, so depth 2 gets its full 20 and the room limit of 166 does not
  // matter.
  EXPECT_DOUBLE_EQ(lw::cardRowIndent(2, 300, 0, 80, 10, 40), 20);
  // The date counts at most half the width; the room never goes below 0.
  EXPECT_DOUBLE_EQ(lw::cardRowIndent(30, 100, 0, 500, 0, 40), 6);
  // The date is cut to 20, so 20 + 20 + 10 + 40 + 4 = 94 is needed in a width of 40; the negative
  // room becomes 0.
  EXPECT_DOUBLE_EQ(lw::cardRowIndent(30, 40, 20, 30, 10, 40), 0);
  // Here 84 of the 160 may be used for indenting, which keeps 76 for the text. A column of 50 is
  // narrower than that reserve, so it gets no indent at all.
  EXPECT_DOUBLE_EQ(lw::columnSubjectIndent(30, 160), 84);
  EXPECT_DOUBLE_EQ(lw::columnSubjectIndent(2, 160), 20);
  EXPECT_DOUBLE_EQ(lw::columnSubjectIndent(5, 50), 0);
}

TEST(DateColumnWidth, TheClampAndTheMemo) {
  EXPECT_DOUBLE_EQ(lw::clampedDateColumnWidth(60, 700), 120);
  // The measured text gets 16 of padding: 150 + 16 = 166. The upper limit is 35% of the list
  // width, 245 for 700, and the lower one is 120.
  EXPECT_DOUBLE_EQ(lw::clampedDateColumnWidth(150, 700), 166);
  EXPECT_DOUBLE_EQ(lw::clampedDateColumnWidth(400, 700), 245);
  // The minimum wins when the limits cross: 35% of 100 is only 35, yet the result stays 120.
  EXPECT_DOUBLE_EQ(lw::clampedDateColumnWidth(400, 100), 120);
  lw::DateWidthMemo memo;
  for (int i = 0; i < 16; ++i) memo.store(QString::number(i), i);
  EXPECT_EQ(memo.size(), 16);
  // Replacing a key that is already held does not count as growth, so a full memo keeps its 16
  // entries.
  memo.store(QStringLiteral("3"), 30);
  EXPECT_EQ(memo.size(), 16);
  EXPECT_EQ(memo.lookup(QStringLiteral("3")), 30);
  // A new key on a full memo empties it first and is then stored alone, which bounds the memory
  // without tracking the age of entries.
  memo.store(QStringLiteral("new"), 1);
  EXPECT_EQ(memo.size(), 1);
  EXPECT_EQ(memo.lookup(QStringLiteral("3")), std::nullopt);
}

// Wraps plain numbers as loaded data, so the tests can set them against the loading and error
// states, which carry no counts.
lw::AsyncValue<lw::GroupCounts> counts(qint64 total, qint64 unread, qint64 unsent = 0,
                                       qint64 fresh = 0) {
  return lw::AsyncValue<lw::GroupCounts>::data(lw::GroupCounts(total, unread, unsent, fresh));
}

TEST(MessageCounters, Texts) {
  using V = lw::AsyncValue<lw::GroupCounts>;
  EXPECT_EQ(lw::messageCounterText(en(), V::loading()), std::nullopt);
  EXPECT_EQ(
      lw::messageCounterText(en(), V::error(std::make_exception_ptr(std::runtime_error("x")))),
      std::nullopt);
  // More unread than total would give 3 - 5 = -2 read; the read number stops at 0 while the
  // remaining number is shown as given.
  EXPECT_EQ(lw::messageCounterText(en(), counts(3, 5)), QStringLiteral("Read 0 · Remaining 5"));
  EXPECT_EQ(lw::messageCounterText(en(), counts(10, 4)), QStringLiteral("Read 6 · Remaining 4"));
  // The flag picks the first number: true gives the read count, 10 - 4 = 6, false the unread
  // count, 4.
  EXPECT_EQ(lw::headerCounterText(en(), counts(10, 4), true), QStringLiteral("6/10"));
  EXPECT_EQ(lw::headerCounterText(en(), counts(10, 4), false), QStringLiteral("4/10"));
  EXPECT_EQ(lw::headerCounterText(en(), V::loading(), false), std::nullopt);
}

TEST(MessageCounters, SpansAndBadges) {
  using S = lw::CounterSpan;
  const lw::GroupCounts allRead(7, 0, 2, 3);
  // With nothing unread and the flag off, the first span stays in the list with empty text. The
  // unsent and fresh counts follow as separate spans, each bringing its own leading space.
  EXPECT_EQ(lw::groupCounterSpans(en(), allRead, false, true),
            QList<S>({{"", S::plain}, {" ↑2", S::link}, {" (+3)", S::scoreNegative}}));
  EXPECT_EQ(lw::groupCounterSpans(en(), allRead, true, true),
            QList<S>({{"7", S::plain}, {" ↑2", S::link}, {" (+3)", S::scoreNegative}}));
  // An unread message brings back the unread/total pair even with the flag off, and zero unsent or
  // fresh counts add no span.
  EXPECT_EQ(lw::groupCounterSpans(en(), lw::GroupCounts(7, 1, 0, 0), false),
            QList<S>({{"1/7", S::plain}}));
}

TEST(MessageCounters, ThePositionOnlyWhenNothingIsUnread) {
  const lw::MessagePosition third{3, 12};
  EXPECT_EQ(lw::headerCounterLine(en(), counts(12, 0), third, false), QStringLiteral("3 of 12"));
  // One unread message is enough to replace the position with the unread/total pair.
  EXPECT_EQ(lw::headerCounterLine(en(), counts(12, 1), third, false), QStringLiteral("1/12"));
  EXPECT_EQ(lw::headerCounterLine(en(), counts(12, 0), std::nullopt, false),
            QStringLiteral("0/12"));
  // A known position does not stand in for missing counts: while they load, there is no line.
  EXPECT_EQ(lw::headerCounterLine(en(), lw::AsyncValue<lw::GroupCounts>::loading(), third, false),
            std::nullopt);
  EXPECT_EQ(en().multiSelectionTitle(1), QStringLiteral("1 message selected"));
  EXPECT_EQ(en().multiSelectionTitle(4), QStringLiteral("4 messages selected"));
}

TEST(ReaderLayout, SideBySideWidths) {
  // The members are the list's width, its maximum and its minimum. At 1200 the default of 420 lies
  // within 180 to 880; at 600 the range narrows to 150 to 400 and the list sits at its upper end.
  EXPECT_EQ(lw::horizontalSplitWidths(std::nullopt, 1200),
            (lw::HorizontalSplitWidths{420, 880, 180}));
  EXPECT_EQ(lw::horizontalSplitWidths(std::nullopt, 600),
            (lw::HorizontalSplitWidths{400, 400, 150}));
  EXPECT_DOUBLE_EQ(lw::horizontalSplitWidths(0.1, 600).list, 150);
  EXPECT_DOUBLE_EQ(lw::horizontalSplitWidths(0.9, 600).list, 400);
  // A drag past the minimum stops there and stores the minimum's share.
  EXPECT_DOUBLE_EQ(lw::draggedSplitFraction(std::nullopt, -1000, 400, 600), 0.25);
  // The drag starts from the current width of 300, is limited to 400 and only then divided by 600,
  // so the stored share matches what is on screen.
  EXPECT_DOUBLE_EQ(lw::draggedSplitFraction(0.5, 1000, 300, 600), 400.0 / 600);
  EXPECT_DOUBLE_EQ(lw::draggedSplitFraction(0.5, 30, 300, 600), 0.55);
}

TEST(ReaderLayout, StackedBand) {
  // Five rows of 34 need 170 and fit in the band of 176.4; six need 204 and do not.
  const auto band = lw::verticalListBand(std::nullopt, 5, 34, 624, 16);
  EXPECT_NEAR(band.band, 176.4, 1e-9);
  EXPECT_TRUE(band.fits);
  EXPECT_FALSE(lw::verticalListBand(std::nullopt, 6, 34, 624, 16).fits);
  // With a fraction: clamped to 1.2 rows .. two thirds, never "fits".
  EXPECT_NEAR(lw::verticalListBand(0.01, 5, 18, 624, 16).band, 21.6, 1e-9);
  // Shares apply to 624 - 24 = 600: 0.9 asks for 540 and stops at 400, and 0.5 gives 300. Five
  // rows of 18 would need just 90, yet the fits flag stays false.
  EXPECT_EQ(lw::verticalListBand(0.9, 5, 18, 624, 16), (lw::VerticalListBand{false, 400}));
  EXPECT_EQ(lw::verticalListBand(0.5, 5, 18, 624, 16), (lw::VerticalListBand{false, 300}));
  // A height of 24 leaves nothing to divide by, so the old fraction is returned unchanged.
  EXPECT_EQ(lw::draggedVerticalListFraction(0.5, 18, 10, 300, 24, 16), 0.5);
  EXPECT_EQ(lw::draggedVerticalListFraction(std::nullopt, 18, 1000, 176.4, 624, 16), 400.0 / 600);
  // Without a row height, 42 is used, so the lower limit is 1.2 * 42 = 50.4 of the 600.
  EXPECT_NEAR(*lw::draggedVerticalListFraction(std::nullopt, std::nullopt, -1000, 176.4, 624, 16),
              1.2 * 42 / 600, 1e-12);
}

TEST(RawMessageText, SeenByLinesStayWithin79) {
  QList<lw::FtnAddress> seenBy;
  for (int n = 1; n <= 40; ++n) seenBy << lw::FtnAddress(2, 100, n);
  const QStringList lines = lw::seenByLines(seenBy);
  // Forty addresses cannot fit on one line, and the check on the second line below needs it to
  // exist.
  ASSERT_GT(lines.size(), 1);
  QString all;
  for (const QString& l : lines) {
    EXPECT_TRUE(l.startsWith("SEEN-BY: 100/")) << l.toStdString();
    EXPECT_LE(l.size(), 79);
    // Cutting the nine characters of the prefix and joining the rest rebuilds one sequence, which
    // shows that wrapping keeps the order and both ends.
    all += l.mid(9) + ' ';
  }
  EXPECT_TRUE(all.startsWith("100/1 100/2 100/3 "));
  EXPECT_TRUE(all.endsWith("100/40 "));
  // Lines are filled as far as possible: the first address of line two, plus a space, would have
  // pushed line one past 79.
  EXPECT_GT(lines[0].size() + 1 + lines[1].section(' ', 1, 1).size(), 79);
  EXPECT_TRUE(lw::seenByLines({}).isEmpty());
}

TEST(RawMessageText, DecodedBytesOrTheStoredParts) {
  const auto registry = lw::CharsetCodecRegistry::standard();
  // The stored text differs from the raw bytes below on purpose, so the result reveals which of
  // the two was used.
  const lw::EncodedText text(QStringLiteral("Hello\nworld"), "Hello\nworld",
                             QStringLiteral("UTF-8"));
  // Bytes that are no packed message: decoded, CR LF and lone CR become LF.
  const lw::MessageBody article(1, text, std::nullopt, {},
                                QByteArray("Subject: x\r\n\r\nl\xc3\xa9 1\rline 2\r\n"));
  // CR LF has to count as one break; turning each CR into LF on its own would double the blank
  // lines. The bytes C3 A9 become one character under the UTF-8 named in the text.
  EXPECT_EQ(lw::rawMessageText(article, registry), QStringLiteral("Subject: x\n\nlé 1\nline 2\n"));

  lw::FtnMessageExtras::Fields ef;
  // A kludge with several values yields one line per value, in order, as VIA shows.
  ef.kludges = {{"MSGID", {"2:5020/1 abc"}}, {"VIA", {"one", "two"}}};
  ef.seenBy = {lw::FtnAddress(2, 5020, 1), lw::FtnAddress(2, 5020, 2)};
  // No raw bytes are given, so the text is rebuilt: header lines, kludges marked with @, a blank
  // line, the body, then the seen-by line. The body has no final line break, so one is added
  // before SEEN-BY.
  const lw::MessageBody stored(2, text, lw::FtnMessageExtras(ef), {"X-Head: 1"});
  const QString expected =
      "X-Head: 1\n@MSGID: 2:5020/1 abc\n@VIA: one\n@VIA: two\n\nHello\nworld\n"
      "SEEN-BY: 5020/1 5020/2";
  EXPECT_EQ(lw::rawMessageText(stored, registry), expected);
  // An unknown codec name falls back to the stored parts too.
  const lw::MessageBody unknown(3, lw::EncodedText("b", "b", "X-NOPE"), std::nullopt, {},
                                QByteArray("raw"));
  // With no headers or kludges the separating line break still comes first, hence the leading
  // "\n".
  EXPECT_EQ(lw::rawMessageText(unknown, registry), QStringLiteral("\nb"));
}

TEST(RawMessageText, APackedMessageIsDumped) {
  const auto registry = lw::CharsetCodecRegistry::standard();
  const QByteArray raw =
      lw::pkt_test::packed("All", "Ivan", "Hello", "\x01MSGID: 2:5020/1042 1\rText\r");
  const lw::MessageBody body(1, lw::EncodedText("Text", "Text", "CP866"), std::nullopt, {}, raw);
  const QString text = lw::rawMessageText(body, registry);
  EXPECT_TRUE(text.startsWith("Node: 5020/1042 -> 5020/1\n")) << text.toStdString();
  // The dump must equal the renderer's own output for the codec named in the stored text. Both
  // dereferences rely on CP866 being registered and on the bytes parsing as a packed message.
  EXPECT_EQ(text, *lw::renderRawPackedMessage(raw, *registry.lookup(u"CP866")));
}

}  // namespace reader_list_rules_test
