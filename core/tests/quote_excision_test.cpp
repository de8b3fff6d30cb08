// A stored body prepared for quoting: UUE files as notes, ANSI art and pipe codes turned into
// plain text, and the quote runs of a reply with the footer as a run of its own.
#include <gtest/gtest.h>
#include <random>

#include "core/compose/quote_excision.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"
#include "testing/qt_printers.h"

namespace lw::quote_excision_tests {

QString s(const char* text) {
  return QString::fromUtf8(text);
}

// Full data lines of random bytes that the scanner takes for UUE without a begin line.
QString dataLines(int count, unsigned seed) {
  std::mt19937 rng(seed);
  QString out;
  while (count > 0) {
    QByteArray bytes(45, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const QString line = uueEncodeLine(bytes);
    if (!isUueDataLine(line)) continue;
    out += line + u'\n';
    --count;
  }
  return out;
}

QString frame(const QString& name) {
  return s("begin 644 ") + name + u'\n' + dataLines(3, 7) +
         s("`\nend\nsum -r/size 1234/135 entire input file\n");
}

TEST(QuoteExcision, UueFilesBecomeNotesByBaseName) {
  struct Case {
    const char* what;
    QString body;
    QString expected;
  };
  const QList<Case> cases{
      {"between two paragraphs, named with a path",
       s("First.\n\n") + frame(s("C:\\tmp\\a.zip")) + s("\nSecond.\n"),
       s("First.\n\n[UUE file \"a.zip\" omitted]\n\nSecond.\n")},
      {"a plain name", s("x\n") + frame(s("photo.jpg")),
       s("x\n[UUE file \"photo.jpg\" omitted]\n")},
      {"a run without begin line or markers", s("See:\n") + dataLines(5, 3) + s("\nThat's it.\n"),
       s("See:\n[UUE file \"unnamed\" omitted]\n\nThat's it.\n")},
      {"no files: only the line breaks change", s("a\r\nb\rc |14x \x1b[31mred\x1b[0m\n"),
       s("a\nb\nc |14x \x1b[31mred\x1b[0m\n")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(excisedUueBodyForQuote(c.body, {}, {}, false, PipePolicy::never), c.expected)
        << c.what;
  }
  EXPECT_EQ(uueOmittedNote(s("dir/")), s("[UUE file \"unnamed\" omitted]"));
}

TEST(QuoteExcision, AnsiAndPipeCodesOnRequest) {
  const QString pipes = s("Hello |14yellow|07 world\n");
  EXPECT_EQ(excisedUueBodyForQuote(pipes, {}, {}), pipes) << "policy never keeps the codes";
  EXPECT_EQ(excisedUueBodyForQuote(pipes, {}, {}, true, PipePolicy::always),
            s("Hello yellow world\n"));

  const QString art = s("\x1b[1;31mRED\x1b[0m\n");
  EXPECT_EQ(excisedUueBodyForQuote(art, {}, {}, false), art) << "a forward keeps the art";
  const QString plain = excisedUueBodyForQuote(art, {}, {});
  EXPECT_FALSE(plain.contains(QChar(0x1b))) << plain.toStdString();
  EXPECT_TRUE(plain.startsWith(s("RED"))) << plain.toStdString();
}

TEST(QuoteRunsForReply, RunsInBodyOrder) {
  // Pipe-coloured lines stay line for line; the prose around them may be reflowed.
  const QList<QuoteRun> coloured = quoteRunsForReply(
      s("plain prose\n|14Coloured|07 line\nmore prose"), PipePolicy::always, {}, {});
  ASSERT_EQ(coloured.size(), 1);
  EXPECT_EQ(coloured[0].text, s("plain prose\nColoured line\nmore prose"));
  EXPECT_EQ(coloured[0].verbatimLines, QSet<int>{1});

  // Without the policy the codes stay and nothing is preformatted.
  const QList<QuoteRun> never =
      quoteRunsForReply(s("|14Coloured|07 line"), PipePolicy::never, {}, {});
  ASSERT_EQ(never.size(), 1);
  EXPECT_EQ(never[0].text, s("|14Coloured|07 line"));
  EXPECT_TRUE(never[0].verbatimLines.isEmpty());

  // A UUE file is its note, without a line feed; the footer is the last run, from its first line.
  const QList<QuoteRun> runs = quoteRunsForReply(
      s("Look:\n") + frame(s("a.zip")) + s("Bye\n--- Tool 1\n * Origin: Home (2:5020/1)"),
      PipePolicy::never, {}, {});
  ASSERT_EQ(runs.size(), 4);
  EXPECT_EQ(runs[0].text, s("Look:\n"));
  EXPECT_EQ(runs[1].text, s("[UUE file \"a.zip\" omitted]"));
  EXPECT_EQ(runs[1].verbatimLines, QSet<int>{0});
  EXPECT_EQ(runs[2].text, s("Bye"));
  EXPECT_EQ(runs[3].text, s("--- Tool 1\n * Origin: Home (2:5020/1)"));
  EXPECT_EQ(runs[3].verbatimLines, (QSet<int>{0, 1}));

  // An empty body gives one empty ordinary run and no footer run.
  const QList<QuoteRun> empty = quoteRunsForReply({}, PipePolicy::auto_, {}, {});
  ASSERT_EQ(empty.size(), 1);
  EXPECT_EQ(empty[0].text, QString());
  EXPECT_TRUE(empty[0].verbatimLines.isEmpty());
}

TEST(QuoteRunsForReply, AnsiArtIsOneVerbatimRunOfPlainLines) {
  const QList<QuoteRun> runs = quoteRunsForReply(s("\x1b[1;31mRED\x1b[0m\n\x1b[32mGREEN\x1b[0m\n"),
                                                 PipePolicy::never, {}, {});
  ASSERT_FALSE(runs.isEmpty());
  EXPECT_FALSE(runs[0].text.contains(QChar(0x1b))) << runs[0].text.toStdString();
  EXPECT_TRUE(runs[0].text.contains(s("GREEN"))) << runs[0].text.toStdString();
  EXPECT_FALSE(runs[0].verbatimLines.isEmpty());
}

}  // namespace lw::quote_excision_tests
