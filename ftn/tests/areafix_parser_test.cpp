/*
 * Feeds short reply texts to the built-in areafix dialects and checks what comes back: entries
 * with their statuses, error lines, claimed counts, stop flags and the class of the whole reply.
 * The helpers look up a dialect by name, run its list parser and flatten the entries into one
 * string, so a single comparison also covers their order. Parsing comes first, from lone verdict
 * texts to block grammars and random input, then classification. The last test goes through
 * parseAreafixReply instead, where class, command flag and entries have to agree for one message.
 * The registry is the one thing the tests share, and they reach it through a const reference.
 */
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "ftn/areafix_dialects/areafix_dialect.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"

namespace lw {
namespace {
namespace areafix_parser_test {

const AreafixDialectRegistry& reg() {
  return AreafixDialectRegistry::builtin();
}
// The name has to be a registered dialect, because the lookup result is dereferenced with no test
// in between.
const AreafixDialect& dialect(const char* name) {
  return *reg()[QString::fromUtf8(name)];
}

// Joins the entries in reply order, so number, order, tag, status and detail are compared at once.
// An entry without a detail prints just its tag and status, and no entries give an empty string.
QString entries(const AreafixParseResult& r) {
  QStringList out;
  for (const AreafixEntry& e : r.entries()) out << e.toString();
  return out.join(u"; ");
}

// The reply class is an input to list parsing, not a result of it. Tests that leave it out parse
// as for a reply whose class is not known yet.
AreafixParseResult parse(const char* name, const char* body,
                         AreafixReplyClass c = AreafixReplyClass::unknown) {
  return dialect(name).parseListReply(QString::fromUtf8(body), c);
}

TEST(AreafixParser, VerdictStatus) {
  // Letter case, leading dashes, dots or blanks and closing punctuation do not matter, and more
  // words may follow the verdict. It must end at a word boundary, though: "not found!" is
  // rejected, while "not foundation" gives no verdict.
  const QList<std::pair<const char*, const char*>> rows{
      {"Not found.", "rejected"},
      {"- not found", "rejected"},
      {"NOT FOUND in list", "rejected"},
      {"not found!", "rejected"},
      {"Added", "subscribed"},
      {"  ...Linked ..", "subscribed"},
      {"has been removed from", "available"},
      {"noted", "none"},
      {"not foundation", "none"},
      {" - . ", "none"},
      {"", "none"},
  };
  for (const auto& [text, expected] : rows) {
    const auto s = dialect("generic").verdictStatus(QString::fromUtf8(text));
    // A missing verdict is written as "none", so texts that must not match can sit in the same
    // table.
    EXPECT_EQ(s ? valueName(*s) : u"none"_qs, QString::fromUtf8(expected)) << text;
  }
  // Mystic answers in its own sentence, which has none of the short verdict words of the table
  // above.
  EXPECT_EQ(dialect("mystic").verdictStatus(u"Echo will now be exported to you"_qs),
            AreafixAreaStatus::subscribed);
}

TEST(AreafixParser, GenericListing) {
  // The greeting, title, ruler, echoed command and column header must give neither entries nor
  // errors. "+ACCESS DENIED" starts with a glyph glued to a word, so it is read as an area row
  // with the tag ACCESS, while "Access denied to AREA" has no glyph and becomes an error line.
  // AREA.THREE stands below the "original message" line and is not read, as it belongs to quoted
  // text.
  const AreafixParseResult r = parse("generic",
                                     "Hello John Doe!\n"
                                     "Areas list\n"
                                     "--- end of list\n"
                                     "%LIST\n"
                                     "Tag Description\n"
                                     "+ AREA.ONE Some description\n"
                                     "! AREA.TWO\n"
                                     "Total: 12 areas\n"
                                     "Totally 12 areas\n"
                                     "15 echo areas\n"
                                     "Sorry, the area is closed\n"
                                     "+ACCESS DENIED\n"
                                     "Access denied to AREA\n"
                                     "Following is the original message:\n"
                                     "+ AREA.THREE\n",
                                     AreafixReplyClass::list);
  EXPECT_EQ(entries(r),
            u"AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed, \"Some description\"); "
            "AreafixEntry(AREA.TWO, AreafixAreaStatus.rejected); "
            "AreafixEntry(ACCESS, AreafixAreaStatus.subscribed, \"DENIED\")");
  EXPECT_EQ(r.errorLines(),
            QStringList({u"Sorry, the area is closed"_qs, u"Access denied to AREA"_qs}));
  // "Total: 12 areas" gives no count, as the next test shows. Of the two lines that do, "Totally
  // 12 areas" and "15 echo areas", the later one, which is also the larger, is kept.
  EXPECT_EQ(r.claimedAreaCount(), 15);
  EXPECT_FALSE(r.emptyListing());
  EXPECT_FALSE(r.stoppedAtUplinkList());
}

TEST(AreafixParser, CountsAndEmptyListings) {
  // A count needs either "Totally" in front or "areas" behind the number, and "15areas" does
  // without the blank. "Totally" with zero or with no number at all marks the listing as empty.
  // The twenty-digit number comes back as 9999999999, ten nines, which fits a qint64, so an absurd
  // claim cannot overflow.
  const QList<std::tuple<const char*, qint64, bool>> rows{
      {"Totally 12 areas", 12, false},
      {"Total: 12 areas", 0, false},
      {"15 echo areas", 15, false},
      {"15areas", 15, false},
      {"15 echo things", 0, false},
      {"Totally 0 areas", 0, true},
      {"(none)", 0, true},
      {"Totally many", 0, true},
      {"Totally 99999999999999999999 areas", 9999999999, false},
  };
  for (const auto& [body, count, empty] : rows) {
    const AreafixParseResult r = parse("generic", body);
    EXPECT_EQ(r.claimedAreaCount(), count) << body;
    EXPECT_EQ(r.emptyListing(), empty) << body;
    EXPECT_TRUE(r.entries().isEmpty()) << body;
  }
  // Having no text is not the same as being an empty listing. An empty body equals a
  // default-constructed result, and blank lines alone raise neither flag.
  EXPECT_EQ(parse("generic", ""), AreafixParseResult());
  const AreafixParseResult blank = parse("generic", "\n  \n\t\n");
  EXPECT_TRUE(blank.entries().isEmpty());
  EXPECT_FALSE(blank.emptyListing());
  EXPECT_FALSE(blank.stoppedAtUplinkList());
}

TEST(AreafixParser, Stops) {
  // The heading for areas from all uplinks ends the reading in both of the first two cases, so
  // AREA.THREE is never an entry. The flag tells them apart: two entries came before the heading
  // here, so it stays false.
  const AreafixParseResult after = parse("generic",
                                         "+ AREA.ONE x\n+ AREA.TWO y\n"
                                         "Available areas from all uplinks:\n+ AREA.THREE\n");
  EXPECT_EQ(after.entries().size(), 2);
  EXPECT_FALSE(after.stoppedAtUplinkList());
  // A ruler line is no entry, so nothing was read before the heading and the flag is set. A caller
  // can thus tell a listing that holds just uplink areas from one without rows.
  const AreafixParseResult first =
      parse("generic", "--- header\nAvailable areas from all uplinks:\n+ AREA.THREE\n");
  EXPECT_TRUE(first.entries().isEmpty());
  EXPECT_TRUE(first.stoppedAtUplinkList());
  // Here the uplink heading lies inside the quoted original message, below one real entry, and
  // must not raise the flag.
  const AreafixParseResult echoed = parse(
      "generic", "+ AREA.ONE\n========== Original message\nAvailable areas from all uplinks:\n");
  EXPECT_EQ(echoed.entries().size(), 1);
  EXPECT_FALSE(echoed.stoppedAtUplinkList());
}

TEST(AreafixParser, OpenQuotesAndContinuations) {
  // A description that opens a quote and does not close it goes on over the indented lines below.
  // For AREA.ONE the closing quote ends it. AREA.TWO never closes its quote: four lines, a to d,
  // are joined, and the line after them becomes the entry E.FIVE.
  const AreafixParseResult quoted = parse("generic",
                                          "AREA.ONE \"A long\n"
                                          "   description\"\n"
                                          "AREA.TWO \"x\n  a\n  b\n  c\n  d\n  E.FIVE five\n",
                                          AreafixReplyClass::list);
  // The outer pair of quotes is printed by toString and the inner ones are part of the detail.
  // That is why AREA.TWO shows two quotes in front and one at the end.
  EXPECT_EQ(entries(quoted),
            u"AreafixEntry(AREA.ONE, AreafixAreaStatus.unknown, \"\"A long description\"\"); "
            "AreafixEntry(AREA.TWO, AreafixAreaStatus.unknown, \"\"x a b c d\"); "
            "AreafixEntry(E.FIVE, AreafixAreaStatus.unknown, \"five\")");

  // A tag too long for its column stands alone, and its description follows on the next line,
  // indented by 26 blanks. One such line is taken. The second, indented just as far, becomes an
  // entry of its own, with its tag turned to upper case.
  const QString indent(26, u' ');
  const AreafixParseResult fmail =
      dialect("fmail").parseListReply(u"A.VERY.LONG.AREA.TAG.FOR.FMAIL.LISTS\n"_qs + indent +
                                          u"The description\n"_qs + indent + u"Second.Area\n"_qs,
                                      AreafixReplyClass::query);
  EXPECT_EQ(
      entries(fmail),
      u"AreafixEntry(A.VERY.LONG.AREA.TAG.FOR.FMAIL.LISTS, AreafixAreaStatus.unknown, \"The description\"); "
      "AreafixEntry(SECOND.AREA, AreafixAreaStatus.unknown)");

  // CrashMail continuations take the description column and drop a KB/week column.
  const QString crash = u"*A.VERY.LONG.AREA.TAG.OVER.28.CHARS\n"_qs + QString(31, u' ') +
                        u"Thirty-three characters of text.!  1.5\n"_qs;
  // The 31 blanks are one flag column, 28 tag columns and a gap of two, so the text starts where
  // the description column does. It fills 33 characters, which puts "1.5" in the column behind it,
  // and the figure is left out of the detail.
  EXPECT_EQ(entries(dialect("crashmail").parseListReply(crash, AreafixReplyClass::list)),
            u"AreafixEntry(A.VERY.LONG.AREA.TAG.OVER.28.CHARS, AreafixAreaStatus.subscribed, "
            "\"Thirty-three characters of text.!\")");
}

TEST(AreafixParser, BlockGrammarAndSections) {
  // A "Command:" line and its "Result:" line form a block. The first result opens a section, and
  // its heading gives the rows their subscribed status. The second has no rows: the tag comes from
  // the command line and the result sentence becomes the detail.
  const AreafixParseResult mystic = parse("mystic",
                                          "Command: %QUERY\n"
                                          " Result: List of all linked areas:\n"
                                          "  AREA.ONE  First\n"
                                          "  AREA.TWO  Second\n"
                                          "\n"
                                          "Command: +AREA.THREE\n"
                                          " Result: Echo will now be exported\n");
  EXPECT_EQ(
      entries(mystic),
      u"AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed, \"First\"); "
      "AreafixEntry(AREA.TWO, AreafixAreaStatus.subscribed, \"Second\"); "
      "AreafixEntry(AREA.THREE, AreafixAreaStatus.subscribed, \"Echo will now be exported\")");
  EXPECT_FALSE(mystic.emptyListing());
  // A section that opens and gets no rows is an empty listing, whether another command or the end
  // of the text follows it.
  EXPECT_TRUE(parse("mystic", "Command: %LIST\n Result: List of all areas:\nCommand: %QUERY\n")
                  .emptyListing());
  EXPECT_TRUE(
      parse("mystic", "Command: %UNLINKED\n Result: List of all unlinked areas:\n").emptyListing());
  // Rows outside a result section are nothing.
  EXPECT_TRUE(parse("mystic", "  AREA.ONE  First\n").entries().isEmpty());

  // The heading for file areas ends the echo section above it. FILES.ONE has the same form as the
  // echo row but is not an entry, because rows are taken from echo sections alone.
  const AreafixParseResult bbbs =
      parse("bbbs",
            "List of linked echo areas available for node 2:5020/1\n"
            "+FIDO.ONE (A) \"First one\"\n"
            "List of all file areas available for node 2:5020/1\n"
            "+FILES.ONE (F) Files\n"
            "List of unlinked echo areas available for node 2:5020/1\n");
  EXPECT_EQ(entries(bbbs), u"AreafixEntry(FIDO.ONE, AreafixAreaStatus.subscribed, \"First one\")");
  EXPECT_TRUE(bbbs.emptyListing());  // the last echo section has no rows

  // The row for AREA.TWO says nothing about its state, so available and the detail "unlinked" come
  // from the minus in the command above it. In the final listing the group letter between glyph
  // and tag is dropped.
  const AreafixParseResult beemail = parse("beemail",
                                           "=== Command: +AREA.ONE ===\n"
                                           "    AREA.ONE (linked)\n"
                                           "=== Command: -AREA.TWO ===\n"
                                           "    AREA.TWO\n"
                                           "Areas linked:\n"
                                           "+ A AREA.THREE Third\n");
  EXPECT_EQ(entries(beemail),
            u"AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed, \"linked\"); "
            "AreafixEntry(AREA.TWO, AreafixAreaStatus.available, \"unlinked\"); "
            "AreafixEntry(AREA.THREE, AreafixAreaStatus.subscribed, \"Third\")");
  EXPECT_FALSE(beemail.emptyListing());
}

TEST(AreafixParser, CommandReplies) {
  // A verdict behind the tag turns into the status and leaves the detail empty. Text that is no
  // verdict stays as the detail, with the status unknown.
  const AreafixParseResult r =
      dialect("generic").parseCommandReply(u"AREA.ONE linked\nAREA.TWO some text\n"_qs);
  EXPECT_EQ(entries(r),
            u"AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed); "
            "AreafixEntry(AREA.TWO, AreafixAreaStatus.unknown, \"some text\")");
  // With the verdict in front, the area is found behind it and the first word is not taken for a
  // tag.
  EXPECT_EQ(entries(dialect("generic").parseCommandReply(u"already linked AREA.ONE"_qs)),
            u"AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed)");
}

TEST(AreafixParser, NeverThrows) {
  // A fixed seed gives the same bodies on each run, so a failing one can be reproduced.
  QRandomGenerator rng(27);
  const QString alphabet = u" \t\r\n+-*!%~=:./()[]{}\"'aAzZ09\u00a0\ufeff\u042d"_qs + QChar(0xD800);
  // The fixed bodies put ten thousand characters into a tag, a detail and an indent, and mix the
  // three styles of line end, also with no text between them.
  QStringList bodies{QString(10000, u'A'), u"+ "_qs + QString(10000, u'x'), u"\r\r\n\n\r"_qs,
                     u"a\rb\r\nc\nd"_qs, QString(10000, u' ') + u"x"_qs};
  for (int i = 0; i < 200; ++i) {
    QString body;
    // The length runs from 0 to 399, so an empty body is possible as well.
    const int n = rng.bounded(400);
    for (int k = 0; k < n; ++k) body += alphabet[rng.bounded(alphabet.size())];
    bodies << body;
  }
  // With 5 fixed and 200 random bodies, each dialect gets 205 bodies and five calls for each, 1025
  // in all.
  for (const QString& name : reg().order()) {
    const AreafixDialect& d = *reg()[name];
    for (const QString& body : bodies) {
      for (AreafixReplyClass c :
           {AreafixReplyClass::unknown, AreafixReplyClass::list, AreafixReplyClass::query}) {
        EXPECT_NO_THROW(d.parseListReply(body, c));
      }
      EXPECT_NO_THROW(d.parseCommandReply(body));
      // The start of the body doubles as the subject, so subject matching meets the same odd
      // characters.
      EXPECT_NO_THROW(reg().classifyReply(d, body.left(30), body));
    }
  }
}

TEST(AreafixClassification, Cases) {
  struct Row {
    const char* dialect;
    const char* subject;
    const char* body;
    AreafixReplyClass expected;
  };
  using C = AreafixReplyClass;
  // The rows fix which sign wins. A telling subject beats the body: "Query request" stays a query
  // although an area was added. A change verdict beats a listing heading below it. Additions and
  // removals together give unknown, and so does "Changes in topology" with no line that names the
  // change. A rescan needs a number: "rescanned 25 messages" counts, "rescanned all messages" does
  // not. Nothing below the "original message" line has a say.
  const QList<Row> rows{
      {"generic", "Help request", "+ AREA.ONE added", C::help},
      {"generic", "", "Changes in topology\n%RESCAN AREA.ONE\n", C::rescan},
      {"generic", "", "Changes in topology\nArea AREA.ONE has been added\n", C::add},
      {"generic", "", "Changes in topology\nArea AREA.ONE has been removed\n", C::remove},
      {"generic", "", "Changes in topology\nnothing else\n", C::unknown},
      {"generic", "", "AREA.ONE rescanned 25 messages", C::rescan},
      {"generic", "", "AREA.ONE rescanned and 3 messages", C::rescan},
      {"generic", "", "AREA.ONE rescanned all messages", C::unknown},
      {"generic", "", "AREA.ONE rescanned", C::unknown},
      {"generic", "",
       "\u041e\u0442\u043e\u0441\u043b\u0430\u043d\u043e 25 \u0441\u043e\u043e\u0431\u0449\u0435\u043d\u0438\u0439",
       C::rescan},
      {"generic", "",
       "\u041e\u0442\u043e\u0441\u043b\u0430\u043d\u043e \u0441\u043e\u043e\u0431\u0449\u0435\u043d\u0438\u0439",
       C::unknown},
      {"generic", "", "+ AREA.ONE added", C::add},
      {"generic", "", "- AREA.ONE removed", C::remove},
      {"generic", "", "+ AREA.ONE added\n- AREA.TWO removed", C::unknown},
      {"generic", "Query request", "+ AREA.ONE added", C::query},
      {"generic", "", "+ AREA.ONE added\nActive areas for 2:5020/1", C::add},
      {"generic", "", "Active areas for 2:5020/1", C::query},
      {"generic", "Unlinked request", "x", C::unlinked},
      {"generic", "Query request", "x", C::query},
      {"generic", "", "Following is the original message\n+ AREA.ONE added", C::unknown},
      {"generic", "", "+ AREA.ONE added\nFollowing is the original message\n- AREA.TWO removed",
       C::add},
      {"mbse", "", "- Rescan area AREA.ONE, 25 messages", C::rescan},
      {"mbse", "", "- Connected echo area AREA.ONE using AKA 2:1/1", C::add},
      {"jnode", "", "===== List of subscribed areas =====\nAvailable areas for 2:5020/1", C::list},
      {"jnode", "", "===== List of subscribed areas =====\n", C::query},
      {"fmail", "FMail AreaMgr information", "x", C::help},
      {"raecho", "Query request on 2:5020/1", "x", C::query},
  };
  // The registry is asked here, not the dialect alone, and the two can differ. For the jnode body
  // with both headings the registry says list, while the dialect's own classify, checked after the
  // loop, says query.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.dialect) + " / " + row.subject + " / " + row.body);
    // Both sides go through name(), so a failure prints class names instead of raw enum values.
    EXPECT_EQ(name(reg().classifyReply(dialect(row.dialect), QString::fromUtf8(row.subject),
                                       QString::fromUtf8(row.body))),
              name(row.expected));
  }
  // The dialect alone.
  EXPECT_EQ(dialect("jnode").classify(
                {}, u"===== List of subscribed areas =====\nAvailable areas for x"_qs),
            AreafixReplyClass::query);
  EXPECT_EQ(dialect("generic").classifyCommandResult(u"+ AREA.ONE added"_qs),
            AreafixReplyClass::add);
  // The quoted part goes together with its heading, which matches in any letter case. What remains
  // has plain \n line ends and none at its end.
  EXPECT_EQ(dialect("generic").parserConfig().stripEchoedOriginal(
                u"a\r\nb\r\n========== Original Message\r\nc"_qs),
            u"a\nb");
}

// crashmail's own replies (subject "AreaFix response" or "AreaFix list of areas", sender the
// hub's sysop): an answer to commands, also one that both attached and detached (class unknown),
// is told from a listing, and its entries are the new statuses of the areas it names.
TEST(AreafixClassification, CrashmailsAnswersToCommandsAreNoListing) {
  struct Row {
    const char* subject;
    const char* body;
    AreafixReplyClass expected;
    bool commandAnswer;
    const char* entries;
  };
  using C = AreafixReplyClass;
  // Lines end in a lone carriage return, so a split at \n would see one single line. The star is
  // the sole mark of a connected area; rows with a blank flag come out as unknown, not as
  // available.
  const char* list =
      "This is a list of all available areas at 2:5020/1042.0:\r Group: \r"
      " Tagname                       Description                         KB/week\r"
      " ----------------------------  ---------------------------------   -------\r"
      " FIDO.LINKED                   Linked area                               ?\r"
      " FIDO.OTHER                    Other area                                ?\r"
      "*FIDO.TEST                     Fido test area                            ?\r"
      "Totally 3 areas, you are connected to 1 of them.\r"
      "A '*' means that you are connected to the area.\r";
  // The first row is why commandAnswer exists beside the class: attaching and detaching in one
  // reply leaves the class unknown, yet it is an answer and not a listing.
  const QList<Row> rows{
      {"AreaFix response",
       "+FIDO.TEST                     Attached\r-FIDO.LINKED                   Detached\r",
       C::unknown, true, "FIDO.TEST subscribed; FIDO.LINKED available"},
      {"AreaFix response", "+FIDO.TEST                     Attached\r", C::add, true,
       "FIDO.TEST subscribed"},
      {"AreaFix response", "-FIDO.LINKED                   Detached\r", C::remove, true,
       "FIDO.LINKED available"},
      {"AreaFix list of areas", list, C::list, false,
       "FIDO.LINKED unknown; FIDO.OTHER unknown; FIDO.TEST subscribed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    // No kludges and no product code are passed, and the sender is not an areafix name, so subject
    // and body are all there is to go by.
    const AreafixReplyView view =
        parseAreafixReply(QString::fromUtf8(row.body), std::nullopt, u"Hub Sysop"_qs,
                          QString::fromUtf8(row.subject), std::nullopt);
    EXPECT_EQ(name(view.replyClass()), name(row.expected));
    EXPECT_EQ(view.commandAnswer(), row.commandAnswer);
    QStringList got;
    // Details are left out, so this fixes tag, status and order but says nothing about
    // descriptions.
    for (const AreafixEntry& e : view.entries()) got << e.area() + u' ' + valueName(e.status());
    EXPECT_EQ(got.join(u"; "), QString::fromUtf8(row.entries));
  }
}

}  // namespace areafix_parser_test
}  // namespace
}  // namespace lw
