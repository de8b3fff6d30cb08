// Reply quoting: prefixes, deepening, wrapping, preformatted lines and replyQuote blocks.
#include <gtest/gtest.h>

#include "core/compose/reply_quoting.h"
#include "core/tests/text_core_printers.h"

using namespace lw;

namespace {

QList<QuotedLine> replyQuote(const QString& text, int width = 72, bool unwrap = true) {
  return quoteRuns({QuoteRun{text, {}}}, QuotePolicy{" JS> ", width, 20, unwrap, true});
}

QuotedLine quotedLine(const QString& prefix, const QString& text) {
  return QuotedLine{false, prefix, text};
}

}  // namespace

TEST(ReplyQuoting, ReplyPartsAndPrefixes) {
  const MessageParts parts =
      MessageParts::replyRuns("John Smith", {QuoteRun{"Hello world", {}}}, true, 72);
  EXPECT_EQ(parts.parts(),
            (QList<MessagePart>{MessagePart::own(), MessagePart::quote(" JS> Hello world"),
                                MessagePart::own()}));
  EXPECT_EQ(MessageParts::replyRuns("X", {QuoteRun{"", {}}}, true, 72).parts(),
            QList<MessagePart>{MessagePart::own()});
  EXPECT_EQ(replyQuote("MK> Hi"), QList<QuotedLine>{quotedLine(" MK>> ", "Hi")});
  EXPECT_EQ(replyQuote(" MK>> AB> x"), QList<QuotedLine>{quotedLine(" MK>>> AB> ", "x")});
  EXPECT_EQ(replyQuote("a\n\nb"),
            (QList<QuotedLine>{quotedLine(" JS> ", "a"), QuotedLine::blankLine(),
                               quotedLine(" JS> ", "b")}));
  EXPECT_EQ(quoteRunsText({QuoteRun{"a\n\nb", {}}}, "JS", true, 72), " JS> a\n JS> \n JS> b");
  EXPECT_EQ(QuotedLine::blankLine().toString(), "QuotedLine.blank");
  EXPECT_EQ(quotedLine(" JS> ", "x").toString(), "QuotedLine( JS> |x)");
}

TEST(ReplyQuoting, WrappingRoom) {
  // Room 67 at width 72: lines of at most 67, the last may hold 68.
  const QString a = QString(30, 'a') + " " + QString(36, 'd');  // 67
  const QString b = QString(33, 'b') + " " + QString(34, 'c');  // 68
  EXPECT_EQ(replyQuote(a + " " + b),
            (QList<QuotedLine>{quotedLine(" JS> ", a), quotedLine(" JS> ", b)}));
  EXPECT_EQ(replyQuote(a + " " + b + "e").size(), 3);
  // Width 30 under an 11-code-point prefix: the room is 20, not 19.
  const auto narrow = replyQuote(" MK>> AB> aaaaaaaaa bbbbbbbbbb cc dd", 30);
  EXPECT_EQ(narrow, (QList<QuotedLine>{quotedLine(" MK>>> AB> ", "aaaaaaaaa bbbbbbbbbb"),
                                       quotedLine(" MK>>> AB> ", "cc dd")}));
  // A word longer than the room stays whole.
  const QString word(100, 'w');
  EXPECT_EQ(replyQuote("x " + word + " y"),
            (QList<QuotedLine>{quotedLine(" JS> ", "x"), quotedLine(" JS> ", word),
                               quotedLine(" JS> ", "y")}));
  EXPECT_EQ(wrapOwnParagraph("one two three", 8), (QStringList{"one two", "three"}));
  EXPECT_EQ(wrapOwnParagraph("", 8), QStringList{""});
}

TEST(ReplyQuoting, ParagraphsAndPreformattedLines) {
  const QString l1 = "MK> " + QString(40, 'a') + " " + QString(20, 'b');
  const QString l2 = "MK> " + QString(10, 'c');
  // Joined and rewrapped under " MK>> " ...
  EXPECT_EQ(replyQuote(l1 + "\n" + l2, 50),
            (QList<QuotedLine>{quotedLine(" MK>> ", QString(40, 'a')),
                               quotedLine(" MK>> ", QString(20, 'b') + " " + QString(10, 'c'))}));
  // ... or, without unwrapping, each line alone, broken only when too long.
  EXPECT_EQ(replyQuote(l1 + "\n" + l2, 50, false),
            (QList<QuotedLine>{quotedLine(" MK>> ", QString(40, 'a')),
                               quotedLine(" MK>> ", QString(20, 'b')),
                               quotedLine(" MK>> ", QString(10, 'c'))}));
  // Preformatted lines keep their indent up to 80 code points; longer ones are wrapped.
  const QString indent(8, ' ');
  const QString line80 = indent + QString(30, 'x') + " " + QString(41, 'y');
  ASSERT_EQ(line80.size(), 80);
  const auto run = [](const QString& t) {
    return quoteRuns({QuoteRun::verbatim(t)}, QuotePolicy{" JS> ", 72, 20, true, true});
  };
  EXPECT_EQ(run(line80), QList<QuotedLine>{quotedLine(" JS> ", line80)});
  EXPECT_EQ(run(line80 + "z"),
            (QList<QuotedLine>{quotedLine(" JS> ", indent + QString(30, 'x')),
                               quotedLine(" JS> ", QString(42, 'y').replace(41, 1, "z"))}));
  // A line that begins with a composer-form prefix is not joined into the line above.
  const QString own = QString(70, 'o');
  EXPECT_EQ(replyQuote(own + "\nA1> q"),
            (QList<QuotedLine>{quotedLine(" JS> ", own), quotedLine(" A1>> ", "q")}));
}

TEST(ReplyQuoting, QuoteBlocks) {
  struct Case {
    QStringList lines;
    QStringList blocks;
  };
  const Case cases[] = {
      {{" JS> a", " JS> ", " JS> b"}, {" JS> a", " JS> b"}},
      {{" JS> a", " MK>> b"}, {" JS> a", " MK>> b"}},
      {{" JS> a", " js> b"}, {" JS> a\n js> b"}},  // authors compare ignoring case
      {{" JS> a", " JS> -- ", " JS> sig"}, {" JS> a", " JS> -- \n JS> sig"}},
      {{" JS> a", " JS> --- last"}, {" JS> a\n JS> --- last"}},  // the last line never splits off
      {{"", " JS> a", "", ""}, {" JS> a"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quoteBlocks(c.lines.join("\r\n")), c.blocks) << c.lines.join('|').toStdString();
}

// Whole messages and the quote they give: a paragraph of the writer's own is rejoined and
// wrapped anew as one, also beside a couple of wider quoted lines.
TEST(ReplyQuoting, ParagraphsOfWholeMessagesRewrapWhole) {
  struct Case {
    const char* name;
    QStringList body;
    QStringList quote;
  };
  // A Russian paragraph wrapped at 68 to 71 columns under two quoted lines 81 and 78 wide: each
  // width occurs once, so the widest line of all does not make the paragraph's lines short.
  const QStringList modemQuoted = {
      " ИИ> Вчера поставил новый модем на линию и с тех пор связь рвётся каждые полчаса,",
      " ИИ> хотя раньше всё работало стабильно на этой же линии и без всяких проблем.",
  };
  const QStringList modemParagraph = {
      "Иван, у меня было абсолютно то же самое, когда я поставил новый модем,",
      "видимо, дело совсем не в нём, а в линии: после дождя шум растёт и связь",
      "падает через пару минут. Так что пора менять кабель до щитка, а то и",
      "всю разводку в подъезде. Проверь сперва линию тестером, а уж потом на",
      "модем грешить: у меня ушла неделя, пока я понял, в чём дело.",
  };
  const QStringList modemParagraphQuoted = {
      " ОК> Иван, у меня было абсолютно то же самое, когда я поставил новый",
      " ОК> модем, видимо, дело совсем не в нём, а в линии: после дождя шум",
      " ОК> растёт и связь падает через пару минут. Так что пора менять кабель",
      " ОК> до щитка, а то и всю разводку в подъезде. Проверь сперва линию",
      " ОК> тестером, а уж потом на модем грешить: у меня ушла неделя, пока я",
      " ОК> понял, в чём дело.",
  };
  const Case cases[] = {
      {"paragraph beside two wider quoted lines", modemQuoted + QStringList{""} + modemParagraph,
       QStringList{
           " ИИ>> Вчера поставил новый модем на линию и с тех пор связь рвётся",
           " ИИ>> каждые полчаса, хотя раньше всё работало стабильно на этой же",
           " ИИ>> линии и без всяких проблем.",
           " ОК> ",
       } + modemParagraphQuoted},
      {"the same paragraph alone", modemParagraph, modemParagraphQuoted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoteRunsText({QuoteRun{c.body.join('\n') + '\n', {}}}, "ОК", true, 72),
              c.quote.join('\n'));
  }
}
