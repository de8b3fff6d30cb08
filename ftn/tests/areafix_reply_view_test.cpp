/*
 * Checks the top level, where parseAreafixReply turns a message's body, sender, subject, optional
 * kludges and product code into one view with class, entries, descriptions and other lines. Two
 * helpers build a view from a few arguments and print it as one string for comparison. A separate
 * test goes one level down, to how the generic reading completes a dialect's reading of a command
 * result. The last one repeats the same parse on several threads.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "ftn/areafix_dialects/areafix_dialect.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"

namespace lw {
namespace {
namespace areafix_reply_view_test {

// Other lines and the empty mark are printed just when present, so an expected string without them
// also asserts that there are none.
QString show(const AreafixReplyView& v) {
  QStringList parts{valueName(v.replyClass())};
  for (const AreafixEntry& e : v.entries()) parts << e.toString();
  for (auto it = v.descriptions().begin(); it != v.descriptions().end(); ++it)
    parts << it.key() + u'=' + it.value();
  if (!v.otherLines().isEmpty()) parts << u"other: "_qs + v.otherLines().join(u" / ");
  if (v.emptyListing()) parts << u"empty"_qs;
  return parts.join(u"; ");
}

// The default sender is not an areafix name, and kludges and code are absent, so a case that gives
// just a body tests recognition by its text.
AreafixReplyView read(const char* body, const char* subject = "", const char* from = "Sysop",
                      std::optional<AreafixReplyKludges> extras = std::nullopt,
                      std::optional<quint32> code = std::nullopt) {
  return parseAreafixReply(QString::fromUtf8(body), extras, QString::fromUtf8(from),
                           QString::fromUtf8(subject), code);
}

TEST(AreafixReplyView, ReplyMessages) {
  EXPECT_TRUE(isAreafixSender(u"AreaFix"_qs));
  EXPECT_FALSE(isAreafixSender(u"Sysop"_qs));
  // A sender named Areafix is enough whatever the flag says. For another sender the subject can
  // make up for the name, but not when the flag is true.
  EXPECT_TRUE(isAreafixReplyMessage(u"Areafix"_qs, false, {}));
  EXPECT_TRUE(isAreafixReplyMessage(u"Areafix"_qs, true, {}));
  EXPECT_TRUE(isAreafixReplyMessage(u"Sysop"_qs, false, u"AreaFix"_qs));
  EXPECT_FALSE(isAreafixReplyMessage(u"Sysop"_qs, true, u"AreaFix"_qs));
  EXPECT_FALSE(isAreafixReplyMessage(u"Sysop"_qs, false, u"Re: hello"_qs));
}

TEST(AreafixReplyView, Cases) {
  // Entries of one area are merged: a later row fills in a status still unknown, and a later
  // unknown row changes neither status nor detail. The GEcho case shows both readings side by
  // side. The dialect takes "already linked AREA.THREE" for an area ALREADY, which stands, and the
  // generic reading adds AREA.THREE because the dialect had no entry for it.
  const QList<std::pair<AreafixReplyView, const char*>> rows{
      // A description row and a later status row of the same area merge.
      {read("RU.TEST Russian test area\n+ RU.TEST\n", "List request"),
       "list; AreafixEntry(RU.TEST, AreafixAreaStatus.subscribed, \"Russian test area\"); "
       "RU.TEST=Russian test area"},
      // A later unknown row changes nothing.
      {read("+ RU.TEST First\nRU.TEST Second\n", "List request"),
       "list; AreafixEntry(RU.TEST, AreafixAreaStatus.subscribed, \"First\"); RU.TEST=First"},
      // Help texts lose their area-like lines, not their error lines.
      {read("+ AREA.ONE x\nWrong password\nTotally 3 areas\n", "Help request"),
       "help; other: Wrong password"},
      // A verdict detail gives no description.
      {read("+ AREA.ONE linked\n+ AREA.TWO Real description\n", "List request"),
       "list; AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed, \"linked\"); "
       "AreafixEntry(AREA.TWO, AreafixAreaStatus.subscribed, \"Real description\"); "
       "AREA.TWO=Real description"},
      // Unknown class with verdicts: read as commands, class stays unknown, no descriptions.
      {read("+ AREA.ONE added\n- AREA.TWO removed\n"),
       "unknown; AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed); "
       "AreafixEntry(AREA.TWO, AreafixAreaStatus.available)"},
      // Command replies.
      {read("+ AREA.ONE added\n+ AREA.TWO Already linked\nSorry, no such area NO.SUCH\n"),
       "add; AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed); "
       "AreafixEntry(AREA.TWO, AreafixAreaStatus.subscribed); other: Sorry, no such area NO.SUCH"},
      // The dialect's entries stand; the generic reading adds only areas the dialect missed.
      {read(
           "2:345/6 is already connected to AREA.ONE\n+ AREA.TWO added\nalready linked AREA.THREE\n",
           "", "Sysop", AreafixReplyKludges{{}, {}, {}, u"GEcho 1.20"_qs}),
       "add; AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed); "
       "AreafixEntry(AREA.TWO, AreafixAreaStatus.subscribed); "
       "AreafixEntry(ALREADY, AreafixAreaStatus.unknown, \"linked AREA.THREE\"); "
       "AreafixEntry(AREA.THREE, AreafixAreaStatus.subscribed)"},
      // Without extras the product code alone picks the dialect.
      {read("Command: %QUERY\n Result: List of all linked areas:\n  AREA.ONE  First\n", "", "Sysop",
            std::nullopt, 0xFEFE),
       "query; AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed, \"First\"); AREA.ONE=First"},
      {read("Command: %LIST\n Result: List of all areas:\n", "", "Sysop", std::nullopt, 0xFEFE),
       "list; empty"},
      {read(""), "unknown"},
  };
  for (const auto& [view, expected] : rows) EXPECT_EQ(show(view), QString::fromUtf8(expected));
  // The same block-grammar reply without the code is read generically.
  EXPECT_NE(
      show(read("Command: %QUERY\n Result: List of all linked areas:\n  AREA.ONE  First\n")),
      u"query; AreafixEntry(AREA.ONE, AreafixAreaStatus.subscribed, \"First\"); AREA.ONE=First");
}

TEST(AreafixReplyView, CommandResultCompletion) {
  const AreafixDialectRegistry& r = AreafixDialectRegistry::builtin();
  const AreafixDialect& g = r.generic();
  // A dialect reading nothing leaves the generic command reading.
  const QString body = u"AREA.ONE linked\nSorry, closed\n"_qs;
  EXPECT_EQ(parseAreafixCommandResult(*r[u"mystic"_qs], g, body), g.parseCommandReply(body));
  // With the generic dialect in both roles the completion must not add anything twice.
  EXPECT_EQ(parseAreafixCommandResult(g, g, body), g.parseCommandReply(body));
  const AreafixParseResult own = parseAreafixCommandResult(
      *r[u"crashmail"_qs], g, u"Unknown command\nSorry, closed\nAREA.ONE linked\n"_qs);
  // The error line appears once, and "Unknown command" yields neither an error nor an area.
  EXPECT_EQ(own.errorLines(), QStringList({u"Sorry, closed"_qs}));
  // Guards the index access below, which needs an entry to be there.
  ASSERT_EQ(own.entries().size(), 1);
  EXPECT_EQ(own.entries()[0], AreafixEntry(u"AREA.ONE"_qs, {}, AreafixAreaStatus::subscribed));
}

TEST(AreafixReplyView, SafeOnWorkerThreads) {
  const QString body = u"Available areas:\n*    FIDO.TEST   Test\n     RU.SYSOP ... Sysops\n"_qs;
  // Parsed before any thread starts, and from then on the workers just read it.
  const AreafixReplyView expected =
      parseAreafixReply(body, std::nullopt, u"AreaFix"_qs, u"Availability"_qs, std::nullopt);
  std::vector<std::thread> threads;
  // The workers count differences instead of asserting, and they share this counter, so it has to
  // be atomic.
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures locals by reference, which is sound because the threads are joined
    // before those go out of scope. Four threads with 200 rounds make 800 parses.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (parseAreafixReply(body, std::nullopt, u"AreaFix"_qs, u"Availability"_qs,
                              std::nullopt) != expected)
          ++mismatches;
      }
    });
  }
  // Joining also comes before the counter is read, so no late mismatch is lost, and a std::thread
  // destroyed while still joinable would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  // Makes sure the threads compared a real result, not two equally empty ones.
  EXPECT_EQ(expected.entries().size(), 2);
}

}  // namespace areafix_reply_view_test
}  // namespace
}  // namespace lw
