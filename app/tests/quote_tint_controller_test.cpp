#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>

#include "app/compose/misspelling_text_controller.h"
#include "app/compose/plain_text_find_body.h"
#include "app/compose/quote_tint_controller.h"

namespace lw {
namespace {

using namespace Qt::StringLiterals;

const Argb kBase = 0xFF101010;
const QList<Argb> kShades = {0xFF0000FF, 0x9B0000FF, 0x370000FF};

// The highlighter's format at a document position (an empty format where none is set).
QTextCharFormat formatAt(QTextDocument& doc, int position) {
  const QTextBlock block = doc.findBlock(position);
  const int offset = position - block.position();
  for (const auto& range : block.layout()->formats())
    if (offset >= range.start && offset < range.start + range.length) return range.format;
  return {};
}

Argb colourAt(QTextDocument& doc, int position) {
  return formatAt(doc, position).foreground().color().rgba();
}

struct Body {
  QPlainTextEdit editor;
  QuoteTintController tint{editor.document()};
  Body(const QString& text) {
    editor.setPlainText(text);
    tint.bindEditor(&editor);
    tint.setColours(kBase, kShades, HitPaint::themed(QString(), 0xFFFFEB3B, 0xFF000000),
                    HitPaint::themed(QString(), 0xFF6750A4, 0xFFFFFFFF));
    tint.rehighlight();
  }
  QTextDocument& doc() { return *editor.document(); }
};

TEST(QuoteTintController, LinesTakeTheShadeOfTheirDepth) {
  Body body(u"> one\n>> two\n>>>> four\nplain\n> glued\n\n> after blank"_s);
  QTextDocument& doc = body.doc();
  const auto lineStart = [&doc](int n) { return doc.findBlockByNumber(n).position(); };
  EXPECT_EQ(colourAt(doc, lineStart(0)), kShades[0]);
  EXPECT_EQ(colourAt(doc, lineStart(1)), kShades[1]);
  EXPECT_EQ(colourAt(doc, lineStart(2)), kShades[2]);  // depth 4 takes the third shade
  EXPECT_EQ(colourAt(doc, lineStart(3)), kBase);
  EXPECT_EQ(colourAt(doc, lineStart(4)), kBase);  // glued to the plain line above
  EXPECT_EQ(colourAt(doc, lineStart(6)), kShades[0]);

  // Editing the plain line away re-colours the glued line below it.
  QTextCursor cursor(doc.findBlockByNumber(3));
  cursor.select(QTextCursor::BlockUnderCursor);
  cursor.removeSelectedText();
  EXPECT_EQ(doc.findBlockByNumber(3).text(), u"> glued"_s);
  EXPECT_EQ(colourAt(doc, doc.findBlockByNumber(3).position()), kShades[0]);
}

TEST(QuoteTintController, HitsNotifyOnlyOnARealChange) {
  Body body(u"ab ab ab"_s);
  int notified = 0;
  QObject::connect(&body.tint, &QuoteTintController::changed, [&notified] { ++notified; });
  body.tint.setHits({{0, 2}, {3, 5}}, 0);
  EXPECT_EQ(notified, 1);
  body.tint.setHits({{0, 2}, {3, 5}}, 0);
  EXPECT_EQ(notified, 1);
  body.tint.setHits({{0, 2}, {3, 5}}, 1);
  EXPECT_EQ(notified, 2);
  body.tint.setMisspellings({{6, 8}});
  body.tint.setMisspellings({{6, 8}});
  EXPECT_EQ(notified, 3);

  auto selections = body.editor.extraSelections();
  ASSERT_EQ(selections.size(), 3);
  EXPECT_EQ(selections.last().cursor.selectionStart(), 3);
  EXPECT_EQ(selections.last().format.background().color().rgba(), 0xFF6750A4u);
  EXPECT_EQ(selections.first().format.background().color().rgba(), 0xFFFFEB3Bu);

  for (int current : {-1, 2, 7}) {
    body.tint.setHits({{0, 2}, {3, 5}}, current);
    EXPECT_EQ(body.editor.extraSelections().size(), 2) << current;  // no current hit
  }
}

TEST(QuoteTintController, AMisspellingInsideAHitShowsBoth) {
  Body body(u"> teh\nsee teh here"_s);
  body.tint.setMisspellings({{10, 13}});
  body.tint.setHits({{8, 15}}, 0);
  QTextDocument& doc = body.doc();
  const QTextCharFormat f = formatAt(doc, 11);
  EXPECT_EQ(f.underlineStyle(), QTextCharFormat::WaveUnderline);
  EXPECT_EQ(f.underlineColor().rgba(), misspellingColour);
  EXPECT_EQ(f.foreground().color().rgba(), kBase);
  EXPECT_NE(formatAt(doc, 9).underlineStyle(), QTextCharFormat::WaveUnderline);
  const auto selections = body.editor.extraSelections();
  ASSERT_EQ(selections.size(), 2);
  EXPECT_LE(selections[1].cursor.selectionStart(), 10);
  EXPECT_GE(selections[1].cursor.selectionEnd(), 13);
  // A range beyond the text is not drawn.
  body.tint.setMisspellings({{17, 40}});
  EXPECT_NE(formatAt(doc, 18).underlineStyle(), QTextCharFormat::WaveUnderline);
}

TEST(QuoteTintController, UnderlinedWordsMoveWithAnEditUntilCheckedAgain) {
  Body body(u"one teh two\nsee teh here"_s);
  body.tint.setMisspellings({{4, 7}, {16, 19}});
  QTextCursor cursor(&body.doc());
  cursor.setPosition(0);
  cursor.insertText(u"xx"_s);  // before both words: both move
  EXPECT_EQ(body.tint.overlays().misspellings(), (QList<HitRange>{{6, 9}, {18, 21}}));
  cursor.setPosition(8);
  cursor.insertText(u"h"_s);  // inside the first word: it waits for the next check
  EXPECT_EQ(body.tint.overlays().misspellings(), (QList<HitRange>{{19, 22}}));
  body.tint.rehighlight();  // formats alone move nothing
  EXPECT_EQ(body.tint.overlays().misspellings(), (QList<HitRange>{{19, 22}}));
  QApplication::processEvents();
  EXPECT_EQ(formatAt(body.doc(), 20).underlineStyle(), QTextCharFormat::WaveUnderline);
  EXPECT_NE(formatAt(body.doc(), 7).underlineStyle(), QTextCharFormat::WaveUnderline);
}

// 3,000 lines of 16 characters, each with a hit at 12, in a field showing a few of them.
struct ManyHits : Body {
  static QString lines() {
    QString text;
    for (int i = 0; i < 3000; ++i) text += u"line with a hit\n"_s;
    return text;
  }
  explicit ManyHits(int current) : Body(lines()) {
    editor.resize(400, 300);
    editor.show();
    for (int i = 0; i < 3000; ++i) hits.append({qsizetype(i) * 16 + 12, qsizetype(i) * 16 + 15});
    tint.setHits(hits, current);
  }
  // Whether the hit of `line` is among the editor's selections.
  bool shows(int line) const {
    for (const auto& selection : editor.extraSelections())
      if (selection.cursor.selectionStart() == qsizetype(line) * 16 + 12) return true;
    return false;
  }
  QList<HitRange> hits;
};

// Every extra selection is a cursor the document moves on each edit: only the hits about the
// screen are handed to the editor, and the current hit wherever it is.
TEST(QuoteTintController, OnlyTheHitsAboutTheScreenBecomeExtraSelections) {
  ManyHits body(2999);
  const auto selections = body.editor.extraSelections();
  EXPECT_GT(selections.size(), 2);
  EXPECT_LT(selections.size(), 200);
  EXPECT_EQ(selections.first().cursor.selectionStart(), 12);
  EXPECT_EQ(selections.last().cursor.selectionStart(), 2999 * 16 + 12);
  EXPECT_EQ(body.tint.hitSelections().size(), 3001);
  body.editor.verticalScrollBar()->setValue(body.editor.verticalScrollBar()->maximum() / 2);
  const auto middle = body.editor.extraSelections();
  ASSERT_FALSE(middle.isEmpty());
  EXPECT_GT(middle.first().cursor.selectionStart(), 12);
}

// A jump of the caret scrolls the field without a move of the scroll bar's handle being
// reported: the hits in the lines it brings into view are painted all the same.
TEST(QuoteTintController, HitsAreHandedOnForTheLinesAJumpBringsIntoView) {
  ManyHits body(0);
  const auto lastShown = [&body] {
    qsizetype last = -1;
    for (const auto& selection : body.editor.extraSelections())
      last = std::max<qsizetype>(last, selection.cursor.selectionStart());
    return last;
  };
  struct Jump {
    const char* name;
    std::function<void()> go;
    int line;  // whose hit must be among the selections
  };
  const Jump jumps[] = {
      {"Ctrl+End", [&] { QTest::keyClick(&body.editor, Qt::Key_End, Qt::ControlModifier); }, 2998},
      {"Ctrl+Home", [&] { QTest::keyClick(&body.editor, Qt::Key_Home, Qt::ControlModifier); }, 0},
      {"caret set far down",
       [&] {
         QTextCursor cursor(body.editor.document());
         cursor.setPosition(1500 * 16);
         body.editor.setTextCursor(cursor);
       },
       1500},
  };
  for (const Jump& jump : jumps) {
    SCOPED_TRACE(jump.name);
    jump.go();
    QApplication::processEvents();
    EXPECT_TRUE(body.shows(jump.line)) << "last selection starts at " << lastShown();
  }
}

// The steps of a long scroll (the reveal of a far hit) pass the hits by; where the scroll ends,
// or when it is given up on the way, the hits on the screen are shown.
TEST(QuoteTintController, AScrollPastTheHitsShowsThoseWhereItStops) {
  ManyHits body(0);
  const auto shows = [&body](int line) { return body.shows(line); };
  body.tint.scrollEditorTo(1000, false);
  EXPECT_EQ(body.editor.verticalScrollBar()->value(), 1000);
  EXPECT_TRUE(body.editor.extraSelections().isEmpty());
  body.tint.scrollEditorTo(1002, false);  // a step within the screen: the hits go along
  EXPECT_TRUE(shows(1002));
  body.tint.scrollEditorTo(1500, true);
  EXPECT_TRUE(shows(1500));
  EXPECT_FALSE(shows(1002));
  body.tint.scrollEditorTo(2500, false);
  EXPECT_FALSE(shows(2500));
  // No last step comes.
  QElapsedTimer waited;
  waited.start();
  while (!shows(2500) && waited.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(shows(2500));
}

TEST(MisspellingTextController, OneLineWithWavyUnderlines) {
  MisspellingTextController subject;
  subject.setText(u"Re: teh\nmeeting"_s);
  EXPECT_EQ(subject.text(), u"Re: teh meeting"_s);
  int changed = 0;
  QObject::connect(&subject, &MisspellingTextController::misspellingsChanged,
                   [&changed] { ++changed; });
  subject.setMisspellings({{4, 7}});
  subject.setMisspellings({{4, 7}});
  EXPECT_EQ(changed, 1);
  const QTextCharFormat f = formatAt(*subject.document(), 5);
  EXPECT_EQ(f.underlineStyle(), QTextCharFormat::WaveUnderline);
  EXPECT_EQ(f.underlineColor().rgba(), misspellingColour);
  EXPECT_NE(formatAt(*subject.document(), 2).underlineStyle(), QTextCharFormat::WaveUnderline);

  int submitted = 0;
  QObject::connect(&subject, &MisspellingTextController::submitted, [&submitted] { ++submitted; });
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&subject, &enter);
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(subject.document()->blockCount(), 1);
  subject.setMisspellings({});
  EXPECT_NE(formatAt(*subject.document(), 5).underlineStyle(), QTextCharFormat::WaveUnderline);
}

TEST(PlainTextFindBody, FindAndReplaceInAnEditorWithUndo) {
  Body body(u"a a\nfoo"_s);
  PlainTextFindBody field(&body.editor, &body.tint);
  ComposeFindController controller;
  ComposeFind find(controller, field);
  QTextCursor c = body.editor.textCursor();
  c.setPosition(0);
  c.setPosition(1, QTextCursor::KeepAnchor);
  body.editor.setTextCursor(c);
  controller.setReplacement(u"aa"_s);
  find.openFind(true);
  EXPECT_EQ(controller.query(), u"a"_s);
  EXPECT_EQ(body.editor.extraSelections().size(), 3);  // two hits and the current one
  find.replaceCurrent();
  EXPECT_EQ(body.editor.toPlainText(), u"aa a\nfoo"_s);
  EXPECT_EQ(body.editor.textCursor().position(), 2);
  EXPECT_EQ(controller.currentRange(), (HitRange{3, 4}));
  body.editor.undo();
  EXPECT_EQ(body.editor.toPlainText(), u"a a\nfoo"_s);
  find.refindOnEdit();
  find.replaceAll();
  EXPECT_EQ(body.editor.toPlainText(), u"aa aa\nfoo"_s);
  EXPECT_EQ(body.editor.textCursor().position(), 9);
  find.closeFind();
  EXPECT_TRUE(body.editor.extraSelections().isEmpty());
  EXPECT_TRUE(body.editor.textCursor().hasSelection());
}

}  // namespace
}  // namespace lw
