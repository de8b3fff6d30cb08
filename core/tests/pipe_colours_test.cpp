// Pipe colour codes: SGR translation, the display header, detection and the projections.
#include <gtest/gtest.h>

#include "core/render/pipe_colours.h"
#include "core/tests/ansi_printers.h"

using namespace lw;

namespace {
namespace pipe_colours_test {

QString pipeEsc(const char* s) {
  return QString::fromUtf8(s).replace(u'~', QChar(0x1B));
}

PipeLine plain(const QString& s) {
  return PipeLine{s, {}, false};
}
PipeLine coloured(const QString& s, QList<PipeRun> runs) {
  return PipeLine{s, runs, true};
}

}  // namespace pipe_colours_test
}  // namespace

using namespace pipe_colours_test;

TEST(PipeColours, TranslateToSgr) {
  const std::pair<QString, QString> cases[] = {
      {"|09Hi", pipeEsc("~[1;34mHi")},
      {"|04x", pipeEsc("~[22;31mx")},
      {"|17x", pipeEsc("~[44mx")},
      {"|00|06|07|08|15|16|23.", pipeEsc("~[22;30m~[22;33m~[22;37m~[1;30m~[1;37m~[40m~[47m.")},
      {"end |0", "end |0"},                        // a bar with one digit at the end is bare
      {"|05a |24", "|05a |24"},                    // a high code keeps the line
      {"|05a | b", "|05a | b"},                    // so does a bare pipe
      {pipeEsc("|0~[0m5x"), pipeEsc("|0~[0m5x")},  // a code split by a CSI leaves the line
      {pipeEsc("~[0m|05x~[1"), pipeEsc("~[0m~[22;35mx~[1")},
      {"see http://a.b/|05 |05a", pipeEsc("see http://a.b/|05 ~[22;35ma")},
      {"12://|05x", pipeEsc("12://~[22;35mx")},  // digits alone before :// mask nothing
      {"x|05\nno codes\n|03y", pipeEsc("x~[22;35m\nno codes\n~[22;36my")},
      {"no bar", "no bar"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(translatePipeColoursToSgr(in), out) << in.toStdString();
  EXPECT_EQ(translatePipeColoursToSgr("|01a\n|01b\n|01c", 2),
            pipeEsc("~[22;34ma\n~[22;34mb\n|01c"));
  EXPECT_EQ(translatePipeColoursToSgr("|01a", 0), "|01a");
}

TEST(PipeColours, DisplayHeader) {
  const std::pair<QString, QString> cases[] = {
      {"|CL |07Hello|CL", " |07Hello|CL"},
      {pipeEsc("~[0m|PA\n|PN\tx |CL"), pipeEsc("~[0m\n\tx |CL")},
      {"|CLS rest", "|CLS rest"},  // followed by a letter: ends the walk and stays
      {"|CL5", "|CL5"},
      {"|PE|CD", ""},
      {"|CL|24|AA", "|24|AA"},
      {"|C", "|C"},
      {"|cl x", "|cl x"},
      {pipeEsc("|CL ~X|PA"), pipeEsc(" ~X|PA")},  // an ESC that starts no CSI ends the walk
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dropPipeDisplayHeader(in), out) << in.toStdString();
}

TEST(PipeColours, Candidates) {
  const std::pair<QString, bool> cases[] = {
      {"12|05|2024", false},  // digit-adjacent and followed by nothing
      {"on 12|05|2024 we met", false},
      {"|05Hello", true},
      {"trailing |05", true},  // no digit next to it
      {"1|05", false},
      {"|05a |x", false},  // a bare pipe makes the line unclean
      {"|05a |99", false},
      {"http://x.y/|05a", false},
      {"a | b\n|03c", true},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(hasPipeCodeCandidate(text), expected) << text.toStdString();
}

TEST(PipeColours, FurnitureLine) {
  const std::tuple<QString, qsizetype, qsizetype, std::optional<int>> cases[] = {
      {"a\nb\nc", 2, 0, 1}, {"a\nb\nc", 3, 0, 2}, {"a\nb\nc", 5, 0, std::nullopt},
      {"b\nc", 4, 2, 1},    {"b\nc", 1, 2, 0},    {"ab", 1, 0, std::nullopt},
  };
  for (const auto& [text, offset, start, expected] : cases)
    EXPECT_EQ(pipeFurnitureFirstLine(text, offset, start), expected) << text.toStdString();
}

TEST(PipeColours, AutoRule) {
  struct Case {
    QString text;
    bool projected;
  };
  const Case cases[] = {
      {"|05Hello", false},  // followed must reach 2
      {"|05Hello\n|03World", true},
      {"|05a |03b", true},
      {"|05a |06b\n|05x|\n|07y|", false},     // clean 1 < twice dirty 2
      {"|05a |06b\n|05c |06d\n|05x|", true},  // clean 2 = twice dirty 1
      {"|05a |06b\n1|05 2|06 3|07", false},   // followed 2 does not exceed 3
      {"|05a |06b\n1|05 2|06", false},        // nor equal 2
      {"|05a |06b |07c\n1|05 2|06", true},
      {"12|05|2024 and 12|06|2024", false},
  };
  for (const Case& c : cases) {
    const QList<PipeLine> lines = projectPipeColours(c.text, PipePolicy::auto_);
    EXPECT_EQ(lines.size(), c.text.count(u'\n') + 1);
    EXPECT_EQ(
        std::any_of(lines.begin(), lines.end(), [](const PipeLine& l) { return l.projected; }),
        c.projected)
        << c.text.toStdString();
    EXPECT_EQ(projectSegmentPipeColours(c.text, PipePolicy::auto_, nullptr, 1 << 20).has_value(),
              c.projected);
  }
  EXPECT_FALSE(projectSegmentPipeColours("|05a |03b", PipePolicy::never, nullptr, 1 << 20));
  EXPECT_EQ(enumText(PipePolicy::auto_), "PipePolicy.auto");
}

TEST(PipeColours, ProjectionColours) {
  struct Case {
    QString text;
    PipePolicy policy;
    QList<PipeLine> lines;
  };
  const Case cases[] = {
      {"text|05|06", PipePolicy::always, {coloured("text", {})}},  // trailing codes, no run
      {"|04ab|17cd|07ef\nx",
       PipePolicy::always,
       {coloured("abcdef", {{0, 2, 4, 0}, {2, 4, 4, 1}, {4, 6, 7, 1}}),
        coloured("x", {{0, 1, 7, 1}})}},
      {"|04red\ncarry\n\nplain",
       PipePolicy::always,
       {coloured("red", {{0, 3, 4, 0}}), coloured("carry", {{0, 5, 4, 0}}), plain(""),
        plain("plain")}},
      {"|04red\n--- tear\nx",
       PipePolicy::always,
       {coloured("red", {{0, 3, 4, 0}}), plain("--- tear"), plain("x")}},
      {"|04red\n * Origin: a (1:2/3)",
       PipePolicy::always,
       {coloured("red", {{0, 3, 4, 0}}), plain(" * Origin: a (1:2/3)")}},
      {QString::fromUtf16(u"|04red\n\u25A0 a \u25A0 b\n|04red\n\u00FE a \u00FE b"),
       PipePolicy::always,
       {coloured("red", {{0, 3, 4, 0}}), plain(QString::fromUtf16(u"\u25A0 a \u25A0 b")),
        coloured("red", {{0, 3, 4, 0}}), plain(QString::fromUtf16(u"\u00FE a \u00FE b"))}},
      {"|04red\nMK> quoted\nx",
       PipePolicy::always,
       {coloured("red", {{0, 3, 4, 0}}), plain("MK> quoted"), plain("x")}},
      {"|04red\nMK> |02quoted\nx",
       PipePolicy::always,
       {coloured("red", {{0, 3, 4, 0}}), coloured("MK> quoted", {{4, 10, 2, 0}}), plain("x")}},
      {"|04a |02b\n|05c\nd",
       PipePolicy::auto_,
       {coloured("a b", {{0, 2, 4, 0}, {2, 3, 2, 0}}), coloured("c", {{0, 1, 5, 0}}),
        coloured("d", {{0, 1, 5, 0}})}},
      {"|04a |02b\nhttp://x.y/|05 z",
       PipePolicy::auto_,
       {coloured("a b", {{0, 2, 4, 0}, {2, 3, 2, 0}}),
        coloured("http://x.y/|05 z", {{0, 16, 2, 0}})}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(projectPipeColours(c.text, c.policy), c.lines) << c.text.toStdString();
}

TEST(PipeColours, Budget) {
  PipeBudget budget{1};
  EXPECT_EQ(projectPipeColours("|04a |02b\n|05c d", PipePolicy::always, &budget),
            (QList<PipeLine>{plain("|04a |02b"), plain("|05c d")}));
  EXPECT_TRUE(budget.exhausted);

  // One budget across the segments of a body: the second segment stays plain.
  const QString body = "|04a |02b\nbegin 644 f\nM...\nend\n|04c |02d\n";
  const qsizetype partStart = body.indexOf("begin"), partEnd = body.indexOf("end") + 3;
  PipeBudget two{2};
  const auto lines =
      projectBodyPipeColours(body, {{partStart, partEnd}}, PipePolicy::auto_, &two, body.size());
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines,
            (QList<PipeLine>{coloured("a b", {{0, 2, 4, 0}, {2, 3, 2, 0}}), plain("begin 644 f"),
                             plain("M..."), plain("end"), plain("|04c |02d"), plain("")}));
  EXPECT_TRUE(two.exhausted);
}

TEST(PipeColours, BodyProjection) {
  const QString text = "|04a |02b\n";
  // A UUE part in the middle: one entry per body line, both text segments projected.
  const QString uue = "begin 644 f\nMxyz\nend\n";
  const QString body = text + uue + "\nsum -r/size 1/2 section |04a |02b\n" + text;
  const qsizetype start = text.size(), end = start + uue.size() - 1;
  const auto lines =
      projectBodyPipeColours(body, {{start, end}}, PipePolicy::auto_, nullptr, body.size());
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), body.count(u'\n') + 1);
  const PipeLine ab = coloured("a b", {{0, 2, 4, 0}, {2, 3, 2, 0}});
  EXPECT_EQ(lines->first(), ab);
  EXPECT_EQ((*lines)[6], ab);
  // The footer line after the part belongs to the part: its codes stay.
  EXPECT_EQ((*lines)[5], plain("sum -r/size 1/2 section |04a |02b"));

  // The furniture offset counts in the whole body, also for a later segment.
  const QString tail = text + uue + text + "--- |03x |04y\n";
  const auto furnished =
      projectBodyPipeColours(tail, {{start, end}}, PipePolicy::auto_, nullptr, tail.indexOf("---"));
  ASSERT_TRUE(furnished);
  EXPECT_EQ((*furnished)[4], ab);
  EXPECT_EQ((*furnished)[5], plain("--- |03x |04y"));

  // Text segments that start or end inside a line are left alone.
  const QString inline_ = "|04a |02b begin|05x |06y\n";
  const auto mid = projectBodyPipeColours(inline_, {{10, 15}}, PipePolicy::auto_, nullptr, 1 << 20);
  EXPECT_FALSE(mid);

  // The footer lines stay plain with their codes.
  const QString withFooter = "|04a |02b\n--- |03x\n * Origin: |05y (1:2/3)";
  const auto footer = projectBodyPipeColours(withFooter, {}, PipePolicy::always, nullptr,
                                             withFooter.indexOf("---"));
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->mid(1), (QList<PipeLine>{plain("--- |03x"), plain(" * Origin: |05y (1:2/3)")}));

  // ANSI art and policy never give nothing.
  EXPECT_FALSE(
      projectBodyPipeColours(pipeEsc("~[31m|04a |02b"), {}, PipePolicy::always, nullptr, 99));
  EXPECT_FALSE(projectBodyPipeColours("|04a |02b", {}, PipePolicy::never, nullptr, 99));
  EXPECT_FALSE(projectBodyPipeColours("no codes", {}, PipePolicy::always, nullptr, 99));
}
