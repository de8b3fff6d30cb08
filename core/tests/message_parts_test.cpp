// Message parts: normalisation, splitting a body, line geometry, Enter in a quote, edits and undo.
#include <gtest/gtest.h>

#include "core/compose/message_parts.h"
#include "core/runtime/errors.h"
#include "core/tests/text_core_printers.h"
#include "core/uue/uue_codec.h"

using namespace lw;
using namespace lw::parts_geometry;

namespace {

MessagePart quotePart(const QString& t) {
  return MessagePart::quote(t);
}
MessagePart ownPart(const QString& t) {
  return MessagePart::own(t);
}

// The sentence is 45 bytes long, the most one uuencoded line carries, so this is a full data line:
// one length character, then 60 characters for 15 groups of three bytes. The tests below wrap it
// in begin and end lines to build a frame that counts as uue.
const QString kPartsUueData =
    uueEncodeLine(QByteArray("The quick brown fox jumps over the lazy dog!!"));

}  // namespace

TEST(MessageParts, Normalisation) {
  EXPECT_EQ(ownPart("\n\nabc\r\n\r\n").text(), "abc");
  // Only line breaks are trimmed at the two ends. The two leading spaces, the space after abc and
  // the empty line inside all stay, while CR and CR LF become LF.
  EXPECT_EQ(ownPart("\r\n  abc \n\nx\r").text(), "  abc \n\nx");
  EXPECT_EQ(ownPart("a\rb").text(), "a\nb");
  EXPECT_EQ(quotePart("a\nb").toString(), "quote(a\\nb)");
  // Equality works on the normalised text, so the many expected values below may carry stray outer
  // line breaks. The kind counts as well, as the next check shows.
  EXPECT_EQ(ownPart("x"), ownPart("\nx\n"));
  EXPECT_NE(ownPart("x"), quotePart("x"));
  EXPECT_EQ(messagePartKindFromName(name(MessagePartKind::quote)), MessagePartKind::quote);

  // The frame is read leniently at its end: the "`" line before it is allowed, and the end line
  // may be upper-case with a trailing space. The file name runs to the end of the begin line, so
  // it may hold a space.
  const MessagePart uue = ownPart("begin 644 my file.bin\n" + kPartsUueData + "\n`\nEND ");
  EXPECT_TRUE(uue.isUue());
  EXPECT_EQ(uue.uueFileName(), "my file.bin");
  EXPECT_FALSE(ownPart("begin 644 x\n`\nend").isUue());            // no data in the second line
  EXPECT_FALSE(ownPart("begin 644 x\n" + kPartsUueData).isUue());  // no end
  // The mode in the begin line needs more than the two digits given here; the same data with 644
  // and an end line is a frame.
  EXPECT_FALSE(ownPart("begin 64 x\n" + kPartsUueData + "\nend").isUue());
  EXPECT_FALSE(ownPart("x").uueFileName());
}

TEST(MessageParts, FromTextAndRender) {
  struct Case {
    QString text;
    QList<MessagePart> parts;
  };
  const QString frame = "begin 644 x.bin\n" + kPartsUueData + "\nend";
  // A quote or a frame opens a part only at the start of the text or after an empty line, but own
  // text right below either one starts a new part without an empty line. Two quotes with an empty
  // line between them get an empty own part in the middle. Expected texts such as "hello\n" are
  // normalised by ownPart, so they equal "hello".
  const Case cases[] = {
      {"> a\n\n> b", {quotePart("> a"), ownPart(""), quotePart("> b")}},
      {"> a\n> b", {quotePart("> a\n> b")}},
      {"text\n> q", {ownPart("text\n> q")}},  // a glued quote stays own
      {"", {ownPart("")}},
      {"hello\n\n> q\n> r\nglued\n\nbye",
       {ownPart("hello\n"), quotePart("> q\n> r"), ownPart("glued\n\nbye")}},
      {"begin 644 x.bin\n" + kPartsUueData + "\nmore",
       {ownPart("begin 644 x.bin\n" + kPartsUueData + "\nmore")}},
      {"text\n" + frame,
       {ownPart("text\n" + frame)}},  // a begin line glued under text opens nothing
      {"a\n\n" + frame + "\nafter", {ownPart("a\n"), ownPart(frame), ownPart("after")}},
      {"A1> composer\r\n\r\nown", {quotePart("A1> composer"), ownPart("own")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const MessageParts parts = MessageParts::fromText(c.text);
    EXPECT_EQ(parts.parts(), c.parts);
  }
  // The text splits into three parts, the middle one empty. Joining all three with a blank line
  // would give four line breaks in a row, so the empty part must add nothing of its own.
  EXPECT_EQ(MessageParts::fromText("> a\n\n> b").render(), "> a\n\n> b");
  // Rendering is not an exact inverse of splitting: surplus empty lines and the final line break
  // were lost when the parts were normalised, and exactly one empty line separates the parts
  // again.
  EXPECT_EQ(MessageParts::fromText("x\n\n\n\n> b\n").render(), "x\n\n> b");
  // A list of parts is never left empty; index 0 exists even when nothing was given. Removing the
  // last part below keeps the same rule.
  EXPECT_EQ(MessageParts::of({}).parts(), QList<MessagePart>{ownPart("")});
}

TEST(MessageParts, CutGeometry) {
  // Offset 8 is the "t" of two. The head loses the space before the cut, and the tail gets the
  // line's prefix "AB> " again so that it still reads as a quote.
  EXPECT_EQ(cutAt("AB> one two", 8), std::make_pair(QString("AB> one"), QString("AB> two")));
  // Offset 4 is right after the prefix. The head would be a bare "AB> ", so it becomes empty and
  // the whole line goes to the tail.
  EXPECT_EQ(cutAt("AB> one", 4), std::make_pair(QString(), QString("AB> one")));
  // At the end of a quoted line: no prefix-only tail; the next line follows.
  EXPECT_EQ(cutAt("AB> one\nAB> two", 7), std::make_pair(QString("AB> one"), QString("AB> two")));
  EXPECT_EQ(cutAt("a\nb", 2), std::make_pair(QString("a"), QString("b")));
  EXPECT_EQ(cutAt("own text", 3), std::make_pair(QString("own"), QString("text")));
  EXPECT_EQ(linePrefix(" AB>> x"), " AB>> ");
  EXPECT_EQ(linePrefix("AB>x"), "AB>");
  EXPECT_EQ(linePrefix("plain"), "");
  const QString t = "one\nAB> two";
  // Offset 6 is the ">" of the second line, inside its prefix. A start moves back to 4, where that
  // line begins, and an end moves to 3, before the line break, so no prefix is cut in two. Offset
  // 9 lies in the quoted words and stays.
  EXPECT_EQ(snapStart(t, 6), 4);
  EXPECT_EQ(snapEnd(t, 6), 3);
  EXPECT_EQ(snapStart(t, 9), 9);
  EXPECT_EQ(snapStart(t, 99), t.size());
  EXPECT_EQ(snapEnd(t, -3), 0);
  // No offset splits a surrogate pair.
  const QString pair = "a" + QString::fromUcs4(U"\U0001F600", 1) + "b";
  // The emoji takes code units 1 and 2, so offset 2 falls between its halves and moves back to 1.
  // In the next check the ends come in reverse order and are swapped as well.
  EXPECT_EQ(normalizeRange(pair, 2, 2), std::make_pair(qsizetype(1), qsizetype(1)));
  EXPECT_EQ(normalizeRange(pair, 4, 2), std::make_pair(qsizetype(1), qsizetype(4)));
  MessageParts split = MessageParts::of({ownPart(pair)});
  split.splitPartAtOffset(0, 2);
  EXPECT_EQ(split.parts(), (QList<MessagePart>{ownPart("a"), ownPart(pair.mid(1))}));
  const auto enter = quoteEnter("> a" + pair.mid(1), 4, 4);
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->first, "> a\n\n\n\n> " + pair.mid(1));
}

TEST(MessageParts, QuoteEnter) {
  const QString text = "x\n\nAB> one two";
  // Offset 11 is the "t" of two. The text before the break is 10 long, and the caret lands at 12,
  // in the middle of the four line breaks, on an empty line with a blank line on each side.
  const auto r = quoteEnter(text, 11, 11);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "x\n\nAB> one\n\n\n\nAB> two");
  EXPECT_EQ(r->second, 12);
  // At the end there is no tail to push down, so two line breaks are added instead of four and the
  // caret goes behind them.
  const auto atEnd = quoteEnter(text, text.size(), text.size());
  ASSERT_TRUE(atEnd);
  EXPECT_EQ(atEnd->first, "x\n\nAB> one two\n\n");
  EXPECT_EQ(atEnd->second, text.size() + 2);
  // A selection inside the line is removed first.
  const auto selected = quoteEnter(text, 11, 10);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->first, "x\n\nAB> one\n\n\n\nAB> two");
  // Removing "one " leaves the caret right after the prefix: no prefix-only line stays.
  const auto afterPrefix = quoteEnter(text, 7, 11);
  ASSERT_TRUE(afterPrefix);
  EXPECT_EQ(afterPrefix->first, "x\n\n\n\nAB> two");
  EXPECT_EQ(afterPrefix->second, 3);
  // Before the prefix: an empty line opens above the quote.
  const auto top = quoteEnter("AB> one\nnext", 2, 2);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->first, "\n\nAB> one\nnext");
  EXPECT_EQ(top->second, 0);
  // The last three calls give no result: a quote line glued under own text is not a quote, a
  // selection may not reach into another line, and own text has no prefix to repeat.
  EXPECT_FALSE(quoteEnter("x\nAB> glued", 8, 8));
  EXPECT_FALSE(quoteEnter("AB> one\nAB> two", 5, 12));
  EXPECT_FALSE(quoteEnter("plain", 2, 2));
}

TEST(MessagePartsUndo, RemoveMergesAndUndoRestores) {
  MessageParts parts = MessageParts::of({ownPart("Hi"), quotePart("> q"), ownPart("Bye")});
  // With the quote gone, two own parts would stand side by side, so they are joined by a blank
  // line. Removal and join are one undo step: the first undo brings back all three parts and the
  // second finds nothing.
  parts.removePart(1);
  EXPECT_EQ(parts.parts(), QList<MessagePart>{ownPart("Hi\n\nBye")});
  EXPECT_TRUE(parts.undo());
  EXPECT_EQ(parts.parts(), (QList<MessagePart>{ownPart("Hi"), quotePart("> q"), ownPart("Bye")}));
  EXPECT_FALSE(parts.undo());

  const QString frame = "begin 644 x\n" + kPartsUueData + "\nend";
  MessageParts uue = MessageParts::of({ownPart("Hi"), quotePart("> q"), ownPart(frame)});
  // A uue frame is not joined to its own neighbour, because a begin line must open the part for
  // the frame to be recognised.
  uue.removePart(1);
  EXPECT_EQ(uue.parts(), (QList<MessagePart>{ownPart("Hi"), ownPart(frame)}));

  MessageParts single = MessageParts::of({quotePart("> q")});
  single.removePart(0);
  EXPECT_EQ(single.parts(), QList<MessagePart>{ownPart("")});
  EXPECT_THROW(single.removePart(1), RangeError);
}

TEST(MessagePartsUndo, NoOpEditsRecordNothing) {
  MessageParts parts = MessageParts::of({ownPart("a"), quotePart("> q")});
  parts.editPart(0, "b");
  parts.editPart(0, "\r\nb\n");  // normalises to the current text
  EXPECT_TRUE(parts.undo());
  EXPECT_EQ(parts[0], ownPart("a"));
  EXPECT_FALSE(parts.undo());
  // Offsets 0 and 3 are the two ends of "> q", and the ranges after them cover all of it. None of
  // these calls changes the part, so none may leave an undo step.
  parts.splitPartAtOffset(1, 0);
  parts.splitPartAtOffset(1, 3);
  parts.extractRange(1, 0, 3);
  parts.keepOnlyRange(1, 0, 3);
  EXPECT_FALSE(parts.undo());
  EXPECT_THROW(parts.editPart(2, "x"), RangeError);
}

TEST(MessagePartsUndo, SplitExtractAndKeep) {
  MessageParts split = MessageParts::of({quotePart("> a\n> b\n> c")});
  split.splitPartAtOffset(0, 5);  // inside the prefix of "> b": the start of that line
  EXPECT_EQ(split.parts(), (QList<MessagePart>{quotePart("> a"), quotePart("> b\n> c")}));
  split.splitPartAtOffset(0, 1);  // inside the first line's prefix: nothing
  EXPECT_EQ(split.count(), 2);
  // One undo returns to the single quote, which shows that the split at offset 1 recorded nothing.
  EXPECT_TRUE(split.undo());
  EXPECT_EQ(split.parts(), QList<MessagePart>{quotePart("> a\n> b\n> c")});

  MessageParts middle = MessageParts::of({quotePart("> a\n> b\n> c")});
  // Offsets 4 to 7 are the line "> b". Up to two cuts are made in one call, yet one undo takes
  // them back together. A range from 0, as below, makes no empty part in front.
  middle.extractRange(0, 4, 7);
  EXPECT_EQ(middle.parts(),
            (QList<MessagePart>{quotePart("> a"), quotePart("> b"), quotePart("> c")}));
  EXPECT_TRUE(middle.undo());
  EXPECT_EQ(middle.count(), 1);
  middle.extractRange(0, 0, 3);
  EXPECT_EQ(middle.parts(), (QList<MessagePart>{quotePart("> a"), quotePart("> b\n> c")}));
  MessageParts whole = MessageParts::of({quotePart("> a\n> b")});
  whole.extractRange(0, 0, 7);
  EXPECT_EQ(whole.count(), 1);
  EXPECT_FALSE(whole.undo());

  MessageParts keep = MessageParts::of({quotePart("AB> one two\nAB> three")});
  // Offset 8 is the "t" of two and 21 is the end of the text. The kept range starts inside a line,
  // so that line gets its prefix "AB> " back.
  keep.keepOnlyRange(0, 8, 21);
  EXPECT_EQ(keep.parts(), QList<MessagePart>{quotePart("AB> two\nAB> three")});
  EXPECT_TRUE(keep.undo());
  EXPECT_EQ(keep[0], quotePart("AB> one two\nAB> three"));
}

TEST(MessagePartsUndo, WholesaleDeletions) {
  MessageParts over =
      MessageParts::of({quotePart(">> x\nAB> CD> y\n> z"), ownPart("own\n>> own quote")});
  // Depth is counted over the whole prefix: ">>" and "AB> CD>" are both two deep, while "> z" is
  // one deep and survives. A limit of 0 finds nothing.
  EXPECT_TRUE(over.containsOverquoting(2));
  EXPECT_FALSE(over.containsOverquoting(0));
  // This edit puts a step into the history, so the failing undo below proves that the deletion
  // cleared it. Deep quote lines inside own parts are deleted too.
  over.editPart(1, "own\n>> own quote!");
  over.deleteOverquoting(2);
  EXPECT_EQ(over.parts(), (QList<MessagePart>{quotePart("> z"), ownPart("own")}));
  EXPECT_FALSE(over.undo());
  EXPECT_FALSE(over.containsOverquoting(2));

  const QList<MessagePart> list = {ownPart("top"),   quotePart("> a"), ownPart("mid"),
                                   quotePart("> b"), quotePart("> c"), ownPart("end")};
  struct Case {
    const char* what;
    std::function<void(MessageParts&)> op;
    QList<MessagePart> want;
  };
  // None of these removes own parts, and own parts that become neighbours are joined. The delete
  // pair takes each quote on its side of the index. The clear pair stops at the nearest own part:
  // clearToTop(5) removes the quotes at 4 and 3 but leaves "> a" behind "mid", and clearToTop(4)
  // removes just the one at 3.
  const Case cases[] = {
      {"deleteAbove",
       [](MessageParts& m) { m.deleteAbove(3); },
       {ownPart("top\n\nmid"), quotePart("> b"), quotePart("> c"), ownPart("end")}},
      {"deleteBelow",
       [](MessageParts& m) { m.deleteBelow(1); },
       {ownPart("top"), quotePart("> a"), ownPart("mid\n\nend")}},
      {"clearToTop",
       [](MessageParts& m) { m.clearToTop(5); },
       {ownPart("top"), quotePart("> a"), ownPart("mid\n\nend")}},
      {"clearToBottom",
       [](MessageParts& m) { m.clearToBottom(2); },
       {ownPart("top"), quotePart("> a"), ownPart("mid\n\nend")}},
      {"clearToTop at a quote",
       [](MessageParts& m) { m.clearToTop(4); },
       {ownPart("top"), quotePart("> a"), ownPart("mid"), quotePart("> c"), ownPart("end")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageParts m = MessageParts::of(list);
    c.op(m);
    EXPECT_EQ(m.parts(), c.want);
    // The history is gone, also when an edit came before.
    MessageParts edited = MessageParts::of(list);
    edited.editPart(0, "TOP");
    c.op(edited);
    EXPECT_FALSE(edited.undo());
  }

  // Failed checks change nothing and keep the history.
  MessageParts kept = MessageParts::of(list);
  kept.editPart(0, "TOP");
  kept.deleteBelow(5);
  kept.clearToTop(0);
  kept.deleteAbove(0);
  kept.clearToBottom(5);
  kept.deleteOverquoting(0);
  EXPECT_EQ(kept.count(), 6);
  EXPECT_TRUE(kept.undo());
  EXPECT_EQ(kept[0], ownPart("top"));
  MessageParts one = MessageParts::of({ownPart("x")});
  one.deleteBelow(0);
  EXPECT_EQ(one.count(), 1);
}

TEST(MessagePartsUndo, InsertionsAndSilentEdits) {
  MessageParts parts = MessageParts::of({quotePart("> a"), ownPart("b")});
  EXPECT_THROW(parts.insertOwnAfter(2, "x"), RangeError);
  EXPECT_THROW(parts.insertOwnAfter(-2, "x"), RangeError);
  // Index -1 means before the first part; anything lower, or an index equal to the count, throws.
  parts.insertOwnAfter(-1, "top");
  EXPECT_EQ(parts[0], ownPart("top"));
  parts.editPart(2, "B");
  // Silent changes leave no undo step, but earlier steps must still find their parts: the edit
  // recorded at index 2 has to be undone at 3, and the insertion at 0 has to be undone at 1. "Hi,"
  // therefore survives both undos.
  parts.insertOwnSilently(-1, "Hello,");  // shifts the recorded indexes
  EXPECT_EQ(parts[0], ownPart("Hello,"));
  parts.editPartSilently("Hi,");
  EXPECT_EQ(parts[0], ownPart("Hi,"));
  EXPECT_TRUE(parts.undo());  // the edit, now at index 3
  EXPECT_EQ(parts.parts(),
            (QList<MessagePart>{ownPart("Hi,"), ownPart("top"), quotePart("> a"), ownPart("b")}));
  EXPECT_TRUE(parts.undo());  // the insertion, now at index 1
  EXPECT_EQ(parts.parts(), (QList<MessagePart>{ownPart("Hi,"), quotePart("> a"), ownPart("b")}));
  EXPECT_FALSE(parts.undo());
}
