// The composer's editing aids without widgets: the line and paragraph commands, the quote-aware
// Enter, caret clearance and the page step, the status strip's caret position, the column guide,
// the height rules, the docked bar's label modes, the header helpers and greeting tracking.
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <gtest/gtest.h>

#include "backend/compose/compose_editing.h"
#include "backend/compose/compose_greeting.h"

namespace lw {
namespace compose_editing_test {

// A bare caret, expressed as a selection whose two ends are equal.
FieldSelection at(qsizetype offset) {
  return FieldSelection{offset, offset};
}

TEST(ComposeBodyCommands, LineCommandsFollowTheCaretRules) {
  // The second of two one-letter lines: "a" remains, caret at its end.
  EXPECT_EQ(deleteLineEdit(u"a\nb"_qs, at(3)), (BodyEdit{u"a"_qs, 1}));
  // The only line.
  EXPECT_EQ(deleteLineEdit(u"hello"_qs, at(2)), (BodyEdit{QString(), 0}));
  // A selection that ends right after a newline keeps the next line.
  EXPECT_EQ(removeSelectedLinesEdit(u"one\ntwo\nthree"_qs, FieldSelection{1, 4}),
            (BodyEdit{u"two\nthree"_qs, 0}));
  // Backwards selections count from the smaller offset.
  EXPECT_EQ(removeSelectedLinesEdit(u"one\ntwo\nthree"_qs, FieldSelection{9, 5}),
            (BodyEdit{u"one"_qs, 3}));
  // A missing selection and one at -1 both mean that there is no caret to work from, so the result
  // is no edit instead of an unchanged text.
  EXPECT_FALSE(deleteLineEdit(u"a"_qs, std::nullopt));
  EXPECT_FALSE(removeSelectedLinesEdit(u"a"_qs, FieldSelection{-1, -1}));
}

TEST(ComposeBodyCommands, ReflowNoOpsGiveNoEdit) {
  // Already wrapped at the width.
  EXPECT_FALSE(reflowParagraphEdit(u"short line"_qs, at(3), 72));
  // A paragraph holding a quoted line (a quote counts where it starts the paragraph).
  EXPECT_FALSE(reflowParagraphEdit(u" JD> theirs\nmine"_qs, at(13), 72));
  // A blank caret line.
  EXPECT_FALSE(reflowParagraphEdit(u"a\n\nb"_qs, at(2), 72));
  // The joined line has 3 + 1 + 3 + 1 + 5 = 13 units, which fits in 72. The caret started at 0 but
  // ends behind the reflowed paragraph, at 13.
  const auto joined = reflowParagraphEdit(u"one\ntwo\nthree"_qs, at(0), 72);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->text, u"one two three"_qs);
  EXPECT_EQ(joined->caret, 13);
}

TEST(ComposeQuoteEnter, OnlyAPlainEnterInOneQuotedLineOpensAGap) {
  const QString quoted = u" JD> first half second half"_qs;
  // The cut is at 16, just after the space that follows "half". That space is missing from the
  // expected text, so the split also trims the end of the first half.
  const qsizetype cut = quoted.indexOf(u"second");
  const QString plain = quoted.left(cut) + u'\n' + quoted.mid(cut);
  // The function gets the text and selection from before the key and the text after it, and
  // compares them to recognise a single typed newline. The last two flags stand for Shift and for
  // a composing input method.
  const auto gap = quoteEnterEdit(quoted, at(cut), plain, false, false);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->text, u" JD> first half\n\n\n\n JD> second half"_qs);
  // The first half ends at 15 and the four newlines make three blank lines. Offset 17 is the start
  // of the middle one, leaving a blank line on each side of the reply.
  EXPECT_EQ(gap->caret, gap->text.indexOf(u"\n\n\n") + 2);
  // Shift+Enter, a composing input method, an ordinary line and a two-line selection pass.
  EXPECT_FALSE(quoteEnterEdit(quoted, at(cut), plain, true, false));
  EXPECT_FALSE(quoteEnterEdit(quoted, at(cut), plain, false, true));
  EXPECT_FALSE(quoteEnterEdit(u"mine"_qs, at(2), u"mi\nne"_qs, false, false));
  const QString twoLines = u" JD> a\n JD> b"_qs;
  // The selection runs from 3 to 9 across the newline at 6, so it touches two quoted lines.
  EXPECT_FALSE(quoteEnterEdit(twoLines, FieldSelection{3, 9},
                              twoLines.left(3) + u'\n' + twoLines.mid(9), false, false));
  // Not one newline in place of the selection: typing passes.
  EXPECT_FALSE(
      quoteEnterEdit(quoted, at(cut), quoted.left(cut) + u'x' + quoted.mid(cut), false, false));
}

TEST(ComposeQuoteEnter, AtTheEndOfAQuotedLineBeforeAnEmptyOneAddsNoSecondBlank) {
  const QString text = u" JD> quoted\n\nmine"_qs;
  const qsizetype end = text.indexOf(u'\n');
  const QString typed = text.left(end) + u'\n' + text.mid(end);
  const auto gap = quoteEnterEdit(text, at(end), typed, false, false);
  ASSERT_TRUE(gap);
  // Nothing follows the caret on the quoted line, so no quote prefix is repeated. The empty line
  // already there serves as the lower blank: three blank lines in all, with the caret on the
  // middle one at 11 + 2 = 13.
  EXPECT_EQ(gap->text, u" JD> quoted\n\n\n\nmine"_qs);
  EXPECT_EQ(gap->caret, end + 2);
}

// The last two arguments are the caret's top and bottom measured from the visible top of the
// field. The result is a new scroll offset, or nothing when the view can stay. In the first case
// the bottom at 100 plus the margin of 20 passes the height of 100 by 20.
TEST(ComposeCaretClearance, KeepsAMarginAndClampsToTheExtent) {
  // Field 100 high, lines 20: margin 20.
  EXPECT_EQ(caretClearanceOffset(0, 500, 100, 20, 80, 100), std::optional<double>(20));
  // The caret's top at 5 is 15 short of the margin, so the view scrolls back from 200 to 185.
  EXPECT_EQ(caretClearanceOffset(200, 500, 100, 20, 5, 25), std::optional<double>(185));
  // From 40 to 60 lies inside the band from 20 to 80 that the margins leave free.
  EXPECT_FALSE(caretClearanceOffset(0, 500, 100, 20, 40, 60));
  // Already at the top of the extent.
  EXPECT_FALSE(caretClearanceOffset(0, 500, 100, 20, 5, 25));
  // A field shorter than a line: margin 0, the page step one line.
  EXPECT_EQ(caretClearanceOffset(0, 500, 10, 20, 0, 20), std::optional<double>(10));
  EXPECT_EQ(linesPerPage(10, 20), 1);
  // 205 / 20 is 10.25 and only whole lines count; the case above would give 0 and is raised to 1
  // so that a page step still moves.
  EXPECT_EQ(linesPerPage(205, 20), 10);
}

TEST(ComposeStatusStrip, CaretPositionCountsUtf16UnitsAndClamps) {
  struct Case {
    QString text;
    qsizetype caret;
    CaretPosition expected;
  };
  const Case cases[] = {
      {QString(), 0, {0, 1, 1, 0}},         {u"ab\ncdef\ng"_qs, 3, {9, 2, 1, 4}},
      {u"ab\ncdef"_qs, 99, {7, 2, 5, 4}},   {u"ab"_qs, -4, {2, 1, 1, 2}},
      {u"\U0001F600x"_qs, 3, {3, 1, 4, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(caretPosition(c.text, c.caret), c.expected) << c.text.toStdString();
  // Read from the editor's document the position is the same, line separators inside a block
  // included (counted only when the document may hold them).
  for (const QString& text :
       {QString(), u"ab\ncdef\ng"_qs, u"a\u2028bc\nd\u2028e\nf"_qs, u"\U0001F600x\n"_qs}) {
    QTextDocument document;
    QTextCursor(&document).insertText(text);
    // A newline starts a new block in the document while U+2028 stays inside one, yet both break a
    // line. Swapping one unit for one unit keeps all offsets equal, so the plain version can serve
    // as the reference.
    const QString plain = QString(text).replace(QChar::LineSeparator, u'\n');
    // Starts one before the text and ends one past it to cover the clamping, and also stops
    // between the two halves of the emoji's surrogate pair.
    for (int caret = -1; caret <= int(text.size()) + 1; ++caret)
      EXPECT_EQ(caretPosition(document, caret, hasLineSeparator(text)), caretPosition(plain, caret))
          << text.toStdString() << " at " << caret;
  }
  // Only a line longer than the wrap width counts as over: 73 does, exactly 72 does not.
  const CaretPosition over = caretPosition(QString(73, u'x'), 0);
  EXPECT_TRUE(lineOverWrap(over, 72));
  EXPECT_FALSE(lineOverWrap(caretPosition(QString(72, u'x'), 0), 72));
}

TEST(ComposeColumnGuide, StandsRightOfTheWrapColumnInsideTheArea) {
  // 8 * 72 = 576, plus half a unit. An area exactly 576.5 wide gives no guide, so the position
  // must be strictly less than the width.
  EXPECT_EQ(columnGuideX(8, 72, 700), std::optional<double>(576.5));
  EXPECT_FALSE(columnGuideX(8, 72, 576.5));
  EXPECT_FALSE(columnGuideX(8, 500, 700));
}

TEST(ComposeHeights, BandAndPreviewLimits) {
  // 298 is 500 - 102 - 100, the last being the preview's limit at that height. At 200 the same sum
  // would leave only 58, but the band still gets 100. Negative heights give 0 for both.
  EXPECT_EQ(composeHeaderBandMaxHeight(500), 298);
  EXPECT_EQ(composeFooterPreviewMaxHeight(500), 100);
  EXPECT_EQ(composeHeaderBandMaxHeight(200), 100);
  EXPECT_EQ(composeFooterPreviewMaxHeight(200), 40);
  EXPECT_EQ(composeHeaderBandMaxHeight(2000), 2000 - 102 - 150);
  EXPECT_EQ(composeHeaderBandMaxHeight(-10), 0);
  EXPECT_EQ(composeFooterPreviewMaxHeight(-10), 0);
}

TEST(ComposeDockedBar, LabelModesFollowTheWidth) {
  const double send = 30, save = 60, attach = 70;
  const double s = (send + 50) + (save + 50) + (attach + 50);
  // With these widths s is 80 + 110 + 120 = 310, so all labels need 454 and one less drops to the
  // send label alone. That mode needs 30 + 274 = 304. Both limits are inclusive.
  EXPECT_EQ(composeBarLabels(s + 144, send, save, attach), ComposeBarLabels::all);
  EXPECT_EQ(composeBarLabels(s + 143, send, save, attach), ComposeBarLabels::sendOnly);
  EXPECT_EQ(composeBarLabels(send + 274, send, save, attach), ComposeBarLabels::sendOnly);
  EXPECT_EQ(composeBarLabels(send + 273, send, save, attach), ComposeBarLabels::iconsOnly);
  // NaN fails every comparison, so an unusable width must end in the narrowest mode.
  EXPECT_EQ(composeBarLabels(std::nan(""), send, save, attach), ComposeBarLabels::iconsOnly);
}

TEST(ComposeHeaderHelpers, AddressHintRouteFlavoursAndGroupChange) {
  const FtnAddress own = *FtnAddress::tryParse(u"2:9999/999.1"_qs);
  // The input is trimmed and the missing zone and net come from the own address, but its point .1
  // is not carried over. An address already complete gets no hint, as there is nothing to fill in.
  const auto hint = resolvedAddressHint(u" 999 "_qs, own);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->format(), u"2:9999/999"_qs);
  EXPECT_FALSE(resolvedAddressHint(u"2:9999/999"_qs, own));
  EXPECT_FALSE(resolvedAddressHint(u"999"_qs, std::nullopt));
  EXPECT_FALSE(resolvedAddressHint(u"  "_qs, own));
  EXPECT_FALSE(resolvedAddressHint(u"not an address"_qs, own));

  RouteBits bits;
  // Flavours add and don't toggle: direct twice still leaves one flag, crash and hold stand side
  // by side, and normal clears nothing.
  bits = applyRouteFlavor(bits, RouteFlavor::direct);
  bits = applyRouteFlavor(bits, RouteFlavor::direct);
  EXPECT_EQ(bits.flags, QSet<QString>{u"DIR"_qs});
  bits = applyRouteFlavor(bits, RouteFlavor::crash);
  bits = applyRouteFlavor(bits, RouteFlavor::hold);
  EXPECT_EQ(bits.attrs, kAttrCrash | kAttrHold);
  EXPECT_EQ(applyRouteFlavor(bits, RouteFlavor::normal), bits);

  // In an echo group a blank addressee becomes "All", while a name already entered stays.
  EXPECT_EQ(groupChangeFor(GroupKind::echo, u" "_qs, true, u"UTF-8"_qs).to, u"All"_qs);
  EXPECT_FALSE(groupChangeFor(GroupKind::echo, u"Bob"_qs, true, std::nullopt).to);
  // Netmail gets no default addressee. UTF-8 is switched on only if the third argument is true and
  // the charset is UTF-8; the two lines below each take away one of these conditions.
  EXPECT_EQ(groupChangeFor(GroupKind::netmail, QString(), true, u"UTF-8"_qs),
            (GroupChange{std::nullopt, true}));
  EXPECT_FALSE(groupChangeFor(GroupKind::netmail, QString(), false, u"UTF-8"_qs).sendUtf8On);
  EXPECT_FALSE(groupChangeFor(GroupKind::netmail, QString(), true, u"CP866"_qs).sendUtf8On);
}

TEST(ComposeGreetingHelpers, ReplaceLeadingTextMovesTheSelection) {
  // A caret after the greeting stays on its character.
  const auto moved = replaceLeadingText(u"Hello, All!\n\nText"_qs, 13, 15, u"Hello, All!"_qs,
                                        u"Hello, Robert!"_qs);
  // The new greeting is 14 units against 11, so both ends behind it move by 3: 13 to 16 and 15 to
  // 18.
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->text, u"Hello, Robert!\n\nText"_qs);
  EXPECT_EQ(moved->base, 16);
  EXPECT_EQ(moved->extent, 18);
  // Inside the old prefix: clamped into the new one.
  const auto inside =
      replaceLeadingText(u"Hello, Someone!"_qs, 12, 15, u"Hello, Someone!"_qs, u"Hi!"_qs);
  ASSERT_TRUE(inside);
  // "Hi!" has three units, so an offset of 12 inside the old prefix can't be kept and stops at its
  // end.
  EXPECT_EQ(inside->base, 3);
  EXPECT_EQ(inside->extent, 3);
  // A text that does not begin with the old greeting gives no edit, which is what protects a
  // greeting the user has changed.
  EXPECT_FALSE(replaceLeadingText(u"Hi"_qs, 0, 0, u"Hello"_qs, u"x"_qs));
  // The block takes in all newlines after the greeting: 6 + 3 = 9. Removing it therefore leaves no
  // blank lines at the top.
  EXPECT_EQ(greetingBlockEnd(u"Hello!\n\n\nText"_qs, u"Hello!"_qs), 9);
  EXPECT_EQ(greetingBlockEnd(u"Hello!"_qs, u"Hello!"_qs), 6);
}

// A body field in memory with its selection.
struct MemoryBody {
  QString text;
  std::optional<FieldSelection> selection = FieldSelection{0, 0};
  // Counts writes, so a test can tell an untouched body from one rewritten with the same text.
  int edits = 0;
  // The callbacks hold a pointer to this object, so it must stay in place and outlive the tracker
  // that uses them.
  GreetingBody access() {
    return GreetingBody{[this] { return text; }, [this] { return selection; },
                        [this](const QString& t, std::optional<FieldSelection> s) {
                          text = t;
                          selection = s;
                          ++edits;
                        }};
  }
};

ServerConfig server() {
  ServerConfig::Fields f;
  f.id = 1;
  f.name = u"Uplink"_qs;
  f.userName = u"Jane Doe"_qs;
  f.identity = NodeIdentity(*FtnAddress::tryParse(u"2:9999/999.1"_qs));
  return ServerConfig(f);
}

Group group(qint64 id, GroupKind kind = GroupKind::echo, QString name = u"FIDO.TEST"_qs) {
  Group::Fields f;
  f.id = id;
  f.serverId = 1;
  f.name = std::move(name);
  f.kind = kind;
  return Group(f);
}

// The same greeting fills both the new-message and the reply slot, so these tests don't depend on
// which one is picked.
ComposeTemplate tmpl(int id, QString greeting, QString signature = {}) {
  return ComposeTemplate(id, u"T%1"_qs.arg(id), greeting, greeting, {}, std::move(signature), {},
                         false);
}

QDateTime fixedNow() {
  return QDateTime(QDate(2026, 3, 4), QTime(10, 30));
}

TEST(ComposeGreetingTracking, FollowsTheAddresseeWhileTheGreetingStands) {
  MemoryBody body{u"Hello, All!\n\nText"_qs, FieldSelection{15, 15}};
  // "All" is the starting anchor: the name the greeting in the body is assumed to have been
  // written for.
  GreetingTracker tracker(body.access(), false, u"Subj"_qs, u"All"_qs, fixedNow);
  const GreetingScene scene{server(), tmpl(1, u"Hello, {to_first|All}!"_qs), group(7)};
  // The tracker expands the template for the anchor to find the old greeting at the top, then puts
  // the expansion for the new name in its place. The caret at 15 moves by 3 with the text.
  tracker.syncGreeting(u"Robert Smith"_qs, scene);
  EXPECT_EQ(body.text, u"Hello, Robert!\n\nText"_qs);
  EXPECT_EQ(body.selection->base, 18);  // still before "xt"
  EXPECT_EQ(tracker.lastToName(), u"Robert Smith"_qs);
  tracker.syncGreeting(QString(), scene);
  // An empty name takes the fallback after the bar in {to_first|All}.
  EXPECT_EQ(body.text, u"Hello, All!\n\nText"_qs);
  EXPECT_EQ(tracker.lastToName(), QString());

  // A greeting without name tokens: only the anchor moves.
  MemoryBody plain{u"Good day!\n\nText"_qs};
  GreetingTracker fixed(plain.access(), false, {}, u"All"_qs, fixedNow);
  fixed.syncGreeting(u"Bob"_qs, {server(), tmpl(2, u"Good day!"_qs), group(7)});
  // Both names expand to the same greeting, so the body is not written at all.
  EXPECT_EQ(plain.edits, 0);
  EXPECT_EQ(fixed.lastToName(), u"Bob"_qs);

  // An edited greeting is left alone, and the anchor stays.
  MemoryBody edited{u"Hello there, All!\n\nText"_qs};
  GreetingTracker keep(edited.access(), false, {}, u"All"_qs, fixedNow);
  keep.syncGreeting(u"Bob"_qs, scene);
  EXPECT_EQ(edited.edits, 0);
  // The anchor must keep naming whoever the body's greeting was made for, so it moves only when
  // the greeting was matched.
  EXPECT_EQ(keep.lastToName(), u"All"_qs);
}

TEST(ComposeGreetingTracking, TemplateChangesReplaceOrRemoveTheGreetingOnce) {
  MemoryBody body{u"Hello, All!\n\n\nText"_qs};
  GreetingTracker tracker(body.access(), false, {}, u"All"_qs, fixedNow);
  const ComposeTemplate first = tmpl(1, u"Hello, {to}!"_qs);
  const ComposeTemplate bare = tmpl(2, QString());
  // The group is not loaded yet (or is another one): nothing is remembered.
  EXPECT_FALSE(tracker.trackTemplate(first, std::nullopt, 7));
  EXPECT_FALSE(tracker.trackTemplate(first, group(8), 7));
  // The first call with the wanted group 7 loaded only remembers the template and the next sees no
  // difference. A change is reported once a different template follows a remembered one.
  EXPECT_FALSE(tracker.trackTemplate(first, group(7), 7));
  EXPECT_FALSE(tracker.trackTemplate(first, group(7), 7));
  const auto change = tracker.trackTemplate(bare, group(7), 7);
  ASSERT_TRUE(change);
  tracker.templateChanged(*change, server(), u"All"_qs);
  // An empty new greeting removes the old one together with its three newlines.
  EXPECT_EQ(body.text, u"Text"_qs);
  // Back to a greeting: nothing to replace.
  const auto back = tracker.trackTemplate(first, group(7), 7);
  ASSERT_TRUE(back);
  tracker.templateChanged(*back, server(), u"All"_qs);
  EXPECT_EQ(body.text, u"Text"_qs);

  // A group's template applies only once the group has loaded.
  MemoryBody moved{u"Hello, All!\n\nText"_qs};
  GreetingTracker byGroup(moved.access(), false, {}, u"All"_qs, fixedNow);
  EXPECT_FALSE(byGroup.trackTemplate(first, group(7), 7));
  // Group 9 is wanted but 7 is still the loaded one, so the template is neither reported nor
  // remembered. That is why the next call can still report the change.
  EXPECT_FALSE(byGroup.trackTemplate(tmpl(3, u"Hi {to}."_qs), group(7), 9));
  const auto loaded = byGroup.trackTemplate(tmpl(3, u"Hi {to}."_qs), group(9), 9);
  ASSERT_TRUE(loaded);
  byGroup.templateChanged(*loaded, server(), u"All"_qs);
  EXPECT_EQ(moved.text, u"Hi All.\n\nText"_qs);
}

TEST(ComposeGreetingTracking, TheCheckRemovesAndRestoresTheGreeting) {
  MemoryBody body{u"Hello, All!\n\nText"_qs};
  GreetingTracker tracker(body.access(), false, {}, u"All"_qs, fixedNow);
  const GreetingScene scene{server(), tmpl(1, u"Hello, {to}!"_qs, u"Jane"_qs), group(7)};
  tracker.setFurniture(false, scene, u"All"_qs);
  EXPECT_EQ(body.text, u"Text"_qs);
  tracker.setFurniture(true, scene, u"All"_qs);
  EXPECT_EQ(body.text, u"Hello, All!\n\nText"_qs);
  // Switching on again finds the greeting already at the top and must not add a second one.
  tracker.setFurniture(true, scene, u"All"_qs);
  EXPECT_EQ(body.text, u"Hello, All!\n\nText"_qs);

  MemoryBody empty{QString()};
  GreetingTracker alone(empty.access(), false, {}, u"All"_qs, fixedNow);
  alone.setFurniture(true, scene, u"Bob"_qs);
  // An empty body gets the greeting alone, without blank lines after it, and the name passed in
  // becomes the new anchor.
  EXPECT_EQ(empty.text, u"Hello, Bob!"_qs);
  EXPECT_EQ(alone.lastToName(), u"Bob"_qs);
}

TEST(ComposeGreetingTracking, ExpandsTokensForTheKindOfMessage) {
  // The third argument is the greeting for new messages and the fourth the one for replies. The
  // control character before {subject} must not reach the output, which is checked by the plain
  // "Re Bob S" below.
  const ComposeTemplate t(1, u"T"_qs, u"New {to} in {area} from {from_first} at {from_addr}"_qs,
                          u"Re {to_first} \x01{subject}"_qs, {}, {}, {}, false);
  EXPECT_EQ(expandGreeting(t, server(), group(7), false, fixedNow(), u"S"_qs, u"Bob"_qs),
            u"New Bob in FIDO.TEST from Jane at 2:9999/999.1"_qs);
  EXPECT_EQ(expandGreeting(t, server(), group(7, GroupKind::netmail), true, fixedNow(), u"S"_qs,
                           u"Bob Roe"_qs),
            u"Re Bob S"_qs);
  EXPECT_TRUE(hasGreetingTemplate(t, true));
  EXPECT_FALSE(hasGreetingTemplate(tmpl(2, QString()), false));
}

}  // namespace compose_editing_test
}  // namespace lw
