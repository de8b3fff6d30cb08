// Finding UUE parts in bodies, cutting bodies into segments, subject counters and SPLIT values.
#include <gtest/gtest.h>
#include <random>

#include "core/text/text.h"
#include "core/uue/uue_codec.h"
#include "core/uue/uue_scan.h"

namespace lw::uue_scan_tests {

QString s(const char* text) {
  return QString::fromUtf8(text);
}

// A full data line of random bytes that passes the strict test.
QString strictLine(unsigned seed) {
  std::mt19937 rng(seed);
  // The generator runs on between tries, so each try has new bytes and the result still depends on
  // the seed alone. 45 bytes encode to the length character "M" and 60 more characters.
  for (;;) {
    QByteArray bytes(45, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const QString line = uueEncodeLine(bytes);
    if (isUueDataLine(line)) return line;
  }
}

// Line i is strictLine(seed * 1000 + i), which lets a test name a single line, such as
// strictLine(1000) for the first line of seed 1. Different seeds share no line seeds while `count`
// stays at 1000 or below.
QString strictLines(int count, unsigned seed = 1) {
  QString out;
  for (int i = 0; i < count; ++i) out += strictLine(seed * 1000 + i) + u'\n';
  return out;
}

QList<UuePart> scan(const QString& body, const QString& subject = {}, const QString& split = {}) {
  return scanUue(UueScanInput{subject, body, split});
}

TEST(UueScan, CompleteFileAndSegments) {
  const QString block = s("begin 644 Photo.JPG\n") + strictLines(3) + s("`\nend\n");
  const QString body = s("Hello\n\n") + block + s("\nBye\n");
  const QList<UuePart> parts = scan(body);
  ASSERT_EQ(parts.size(), 1);
  const UuePart& p = parts[0];
  EXPECT_EQ(p.kind, UueGroupKind::filename);
  // The key is the file name in lower case, so parts match whatever the letter case; `fileName`
  // keeps the spelling of the begin line.
  EXPECT_EQ(p.key, "photo.jpg");
  EXPECT_EQ(p.fileName, "Photo.JPG");
  EXPECT_EQ(p.mode, 0644);
  // One section of one is the result when neither a marker, a SPLIT value nor a subject counter
  // says otherwise.
  EXPECT_EQ(std::make_pair(p.section, p.total), std::make_pair(1, 1));
  EXPECT_TRUE(p.endSeen);
  // "Hello" and two line feeds take 7 characters, so the part starts at its begin line. The
  // payload starts later, at the first data line.
  EXPECT_EQ(p.start, 7);
  EXPECT_TRUE(p.payload.startsWith(strictLine(1000)));
  EXPECT_TRUE(p.payload.endsWith(s("`\nend")));
  // The end lies behind "end" but before its line feed, hence the minus one.
  EXPECT_EQ(p.end, 7 + block.size() - 1);
  // Three full lines of 45 bytes.
  EXPECT_EQ(uueDecode(p.payload).bytes.size(), 135);

  const QList<UueBodySegment> segments = splitUueSegments(body, parts);
  ASSERT_EQ(segments.size(), 3);
  EXPECT_EQ(std::get<UueTextSegment>(segments[0]), (UueTextSegment{s("Hello\n\n"), 0}));
  EXPECT_EQ(std::get<UuePartSegment>(segments[1]).part, p);
  // The text resumes one character after the part's end: the line feed that closes "end" belongs
  // to neither segment.
  EXPECT_EQ(std::get<UueTextSegment>(segments[2]),
            (UueTextSegment{s("\nBye\n"), 7 + block.size()}));

  EXPECT_TRUE(scan(s("just text\nmore")).isEmpty());
  // Without parts the whole body comes back as one text segment.
  EXPECT_EQ(splitUueSegments(s("just text"), {}),
            (QList<UueBodySegment>{UueTextSegment{s("just text"), 0}}));
}

TEST(UueScan, RunBoundaries) {
  // A full-length line with 11 different characters after its length character. It decodes as data
  // but is too uniform for the strict test, so it can extend a run but not start one.
  const QString lenient11 = s("M") + QString(60, u'!').replace(0, 10, s("\"#$%&'()*+"));
  ASSERT_FALSE(isUueDataLine(lenient11));
  ASSERT_TRUE(uueDecodeLine(lenient11).isData);
  struct Case {
    const char* name;
    QString body;
    QString payload;  // of the only part
  };
  const QString a = strictLine(1), b = strictLine(2), c = strictLine(3), d = strictLine(4);
  const QString ab = a + u'\n' + b;
  // The rows pin both edges of a run. A single blank line inside is kept when a strict line
  // follows. After "end", one or two blank lines are left out of the payload, but three are taken
  // in, and so are footers and a lone "`" further down.
  const Case cases[] = {
      // Backward from the strict line over decodable lines down to the start of the body.
      {"backward to the top", lenient11 + s("\n#86)C\n") + ab + s("\n") + c + s("\n") + d,
       lenient11 + s("\n#86)C\n") + ab + u'\n' + c + u'\n' + d},
      {"backward stops at text", s("hello\n") + lenient11 + u'\n' + ab + u'\n' + c + u'\n' + d,
       lenient11 + u'\n' + ab + u'\n' + c + u'\n' + d},
      {"blank before a strict line", ab + s("\n\n") + c + u'\n' + d + s("\n\ntext"),
       ab + s("\n\n") + c + u'\n' + d},
      {"error ends the run", ab + u'\n' + c + u'\n' + d + s("\nhello"), ab + u'\n' + c + u'\n' + d},
      {"one blank after end", ab + u'\n' + c + u'\n' + d + s("\nend\n\ntext"),
       ab + u'\n' + c + u'\n' + d + s("\nend")},
      {"two blanks after end", ab + u'\n' + c + u'\n' + d + s("\nend\n\n\ntext"),
       ab + u'\n' + c + u'\n' + d + s("\nend")},
      {"three blanks after end", ab + u'\n' + c + u'\n' + d + s("\nend\n\n\n\ntext"),
       ab + u'\n' + c + u'\n' + d + s("\nend\n\n\n")},
      {"footers far below end",
       ab + u'\n' + c + u'\n' + d + s("\nend\n\n\nsum -r/size 1/2 section (x)\n\n`\ntext"),
       ab + u'\n' + c + u'\n' + d + s("\nend\n\n\nsum -r/size 1/2 section (x)\n\n`")},
  };
  for (const Case& k : cases) {
    const QList<UuePart> parts = scan(k.body);
    ASSERT_EQ(parts.size(), 1) << k.name;
    EXPECT_EQ(parts[0].payload, k.payload) << k.name;
    // The payload must be an unchanged slice of the body whose last character is also the last of
    // the part.
    EXPECT_EQ(parts[0].end, k.body.indexOf(k.payload) + k.payload.size()) << k.name;
  }

  // The second run's backward extension stops at the line after the first run's trailer.
  const QString two = s("begin 644 a.bin\n") + ab + s("\n`\nend\n") + lenient11 + u'\n' + c +
                      u'\n' + d + u'\n' + a + u'\n' + b + u'\n';
  // The second run has four strict lines, c, d, a and b, which is enough without a header; the
  // lenient line in front is then taken in backward.
  const QList<UuePart> parts = scan(two);
  ASSERT_EQ(parts.size(), 2);
  EXPECT_EQ(parts[0].payload, ab + s("\n`\nend"));
  EXPECT_TRUE(parts[1].payload.startsWith(lenient11));
  // The begin line of a.bin belongs to the finished first file, so the second run does not inherit
  // its name.
  EXPECT_EQ(parts[1].kind, UueGroupKind::orphan);
}

TEST(UueScan, HeadersAndHeaderlessRuns) {
  const QString run4 = strictLines(4);
  // Three strict lines without a header are not enough to be a part; the four in `run4` are.
  EXPECT_TRUE(scan(strictLines(3)).isEmpty());
  const QList<UuePart> orphan = scan(run4);
  ASSERT_EQ(orphan.size(), 1);
  EXPECT_EQ(orphan[0].kind, UueGroupKind::orphan);
  EXPECT_EQ(orphan[0].key, "");

  // A begin line counts up to 12 lines above the run, passing over text and blank lines.
  auto withGap = [&](int gap) {
    QString body = s("begin 644 far.bin\n");
    // Adds gap - 1 lines, every third one blank, so `gap` is the distance from the begin line to
    // the first data line: 12 means 11 lines between.
    for (int i = 1; i < gap; ++i) body += i % 3 ? s("text line\n") : s("\n");
    return body + strictLines(3);
  };
  ASSERT_EQ(scan(withGap(12)).size(), 1);
  EXPECT_EQ(scan(withGap(12))[0].fileName, "far.bin");
  // The part reaches up to its header, so the text between header and data falls inside its range.
  EXPECT_EQ(scan(withGap(12))[0].start, 0);
  EXPECT_TRUE(scan(withGap(13)).isEmpty());  // three lines and no header

  // "end" above stops the search.
  EXPECT_TRUE(scan(s("begin 644 x.bin\nend\n") + strictLines(3)).isEmpty());

  // A quoted begin line above unquoted data is still the header; its coder is kept.
  const QList<UuePart> coded = scan(s(" > begin xxe 644 Q.zip\n") + strictLines(2));
  ASSERT_EQ(coded.size(), 1);
  // The extra word between "begin" and the mode is reported as the coder; the lower-case key is
  // formed as usual.
  EXPECT_EQ(coded[0].coder, "xxe");
  EXPECT_EQ(coded[0].key, "q.zip");

  // A total of 0 stands for a marker that names no total.
  struct Marker {
    const char* line;
    int section, total;
    const char* fileName;
  };
  // The accepted forms vary in letter case, quoting, words between "of" and the file name, and
  // trailing text.
  const Marker markers[] = {
      {"section 2 of file Data.ZIP", 2, 0, "Data.ZIP"},
      {"> Section 3 OF uuencode 5.25 of FILE d.zip by someone", 3, 0, "d.zip"},
      {"section 7 of 9 of file c.zip < Larkwing uue >", 7, 9, "c.zip"},
  };
  for (const Marker& m : markers) {
    const QList<UuePart> parts = scan(s(m.line) + s("\n\n") + strictLines(4));
    ASSERT_EQ(parts.size(), 1) << m.line;
    EXPECT_EQ(parts[0].kind, UueGroupKind::filename) << m.line;
    EXPECT_EQ(parts[0].key, lowerCase(s(m.fileName))) << m.line;
    EXPECT_EQ(parts[0].fileName, m.fileName) << m.line;
    EXPECT_EQ(std::make_pair(parts[0].section, parts[0].total), std::make_pair(m.section, m.total))
        << m.line;
    EXPECT_EQ(parts[0].start, 0) << m.line;
  }
  // Not markers: the run is a headerless orphan.
  for (const char* line : {"section 4 of 3 of file a.zip", "section 1 of 300 of file a.zip",
                           "section 0 of file a.zip", "section 2 of 3 file a.zip"}) {
    // The lines fail in turn because the section exceeds the total, the total is too large, the
    // section is zero, and "of" is missing before "file". The data below is still found, as it has
    // four strict lines.
    const QList<UuePart> parts = scan(s(line) + u'\n' + strictLines(4));
    ASSERT_EQ(parts.size(), 1) << line;
    EXPECT_EQ(parts[0].kind, UueGroupKind::orphan) << line;
    EXPECT_EQ(std::make_pair(parts[0].section, parts[0].total), std::make_pair(1, 1)) << line;
  }
}

// Each row offers several sources of grouping at once and checks which one wins: marker, then
// SPLIT, then subject counter, then file name, then none.
TEST(UueScan, GroupingPrecedence) {
  const QString marker = s("section 2 of 4 of file M.zip\n");
  const QString begin = s("begin 644 B.zip\n");
  const QString split = s("Area SPLIT 3/5");
  const QString counter = s("Re: Pics (4/6)");
  struct Case {
    const char* name;
    QString header, subject, split;
    UueGroupKind kind;
    QString key;
    int section, total;
  };
  // The SPLIT key keeps its letter case, while subject and file name keys are lowered. In the last
  // row "(0/3)" is no valid counter, so nothing is left to group by.
  const Case cases[] = {
      // The marker gives kind, section and total; the begin line's name gives the key.
      {"marker over all", marker + begin, counter, split, UueGroupKind::filename, s("b.zip"), 2, 4},
      {"marker alone", marker, counter, split, UueGroupKind::filename, s("m.zip"), 2, 4},
      {"split over counter", begin, counter, split, UueGroupKind::split, s("Area SPLIT"), 3, 5},
      {"counter over name", begin, counter, {}, UueGroupKind::subject, s("pics"), 4, 6},
      {"name alone", begin, s("Pics"), {}, UueGroupKind::filename, s("b.zip"), 1, 1},
      {"nothing", {}, s("Pics (0/3)"), {}, UueGroupKind::orphan, {}, 1, 1},
  };
  for (const Case& c : cases) {
    // Four strict lines make a part even in the row without a header, so a difference can come
    // from the grouping alone.
    const QList<UuePart> parts = scan(c.header + strictLines(4), c.subject, c.split);
    ASSERT_EQ(parts.size(), 1) << c.name;
    EXPECT_EQ(parts[0].kind, c.kind) << c.name;
    EXPECT_EQ(parts[0].key, c.key) << c.name;
    EXPECT_EQ(std::make_pair(parts[0].section, parts[0].total), std::make_pair(c.section, c.total))
        << c.name;
  }
  // The name is the begin line's, else the marker's.
  EXPECT_EQ(scan(marker + begin + strictLines(2))[0].fileName, "B.zip");
}

TEST(UueScan, QuotedDataStaysText) {
  QString quoted = s("> begin 644 q.zip\n");
  // Six lines would be plenty for a run if they were not quoted, so the quoting alone keeps them
  // text. A quoted begin line above plain data does count as a header.
  for (int i = 0; i < 6; ++i) quoted += s("> ") + strictLine(i) + u'\n';
  quoted += s("> #86)C\n> `\n> end\n");
  EXPECT_TRUE(scan(quoted).isEmpty());
  EXPECT_TRUE(scan(s("> begin 644 s.txt\n> #86)C\n> `\n> end\n")).isEmpty());
}

TEST(UueScan, ShortRunsUnderAHeader) {
  // Blocks without any strict line are taken when they stand under a header and reach "end" or a
  // footer.
  const QString repeated = uueEncode(QByteArray(90, '\0')).join(u'\n');
  struct Case {
    const char* name;
    QString body;
    qsizetype bytes;  // -1: no part
  };
  // The "`" line alone does not finish a block, as the "no end" row shows. Unlike a strict run, a
  // short one may not have text between header and data, though a blank line under a marker is
  // accepted. A block of zero-length lines has no bytes and is no part.
  const Case cases[] = {
      {"eleven bytes", s("begin 644 a.txt\n") + uueEncodeLine("hello world") + s("\n`\nend"), 11},
      {"zero bytes", s("begin 644 z.bin\n") + repeated + s("\nend\n"), 90},
      {"under a marker, to a footer",
       s("section 2 of 3 of file z.bin\n\n") + repeated + s("\nsum -r/size 1/2 section (x)\n"), 90},
      {"no end", s("begin 644 a.txt\n") + uueEncodeLine("hello") + s("\n`\ntext"), -1},
      {"no header", uueEncodeLine("hello") + s("\n`\nend"), -1},
      {"text between", s("begin 644 a.txt\ntext\n") + uueEncodeLine("hello") + s("\n`\nend"), -1},
      {"zero-length only", s("begin 644 a.txt\n`\nend"), -1},
  };
  for (const Case& c : cases) {
    const QList<UuePart> parts = scan(c.body);
    if (c.bytes < 0) {
      EXPECT_TRUE(parts.isEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(parts.size(), 1) << c.name;
    // The header belongs to the part, though its payload holds the data lines.
    EXPECT_EQ(parts[0].start, 0) << c.name;
    EXPECT_EQ(uueDecode(parts[0].payload).bytes.size(), c.bytes) << c.name;
  }
}

// Rebuilds the body from its segments to show that nothing is lost or doubled, apart from the
// footers and blank lines that are dropped on purpose.
TEST(UueScan, SegmentsTileTheBody) {
  const QString one = s("begin 644 a.zip\n") + strictLines(4, 2) + s("`\nend\n");
  const QString two = strictLines(4, 3);
  // Around the first part the footers 5/6 and 7/8 are swallowed. After the second part the footer
  // 1/1 is swallowed too, but 9/9 stands behind three blank lines.
  const QString body = s("intro\n") + one + s("\nsum -r/size 5/6 section (x)\n\n") +
                       s("sum -r/size 7/8 entire input file\nmiddle\n\n") + two +
                       s("\nsum -r/size 1/1 section\n\n\n\nsum -r/size 9/9 section (x)\nbye");
  const QList<UuePart> parts = scan(body);
  ASSERT_EQ(parts.size(), 2);
  const QList<UueBodySegment> segments = splitUueSegments(body, parts);
  // Intro, first part, "middle", second part, and the text at the end.
  ASSERT_EQ(segments.size(), 5);
  qsizetype pos = 0;
  QString rebuilt;
  for (const UueBodySegment& segment : segments) {
    if (const auto* t = std::get_if<UueTextSegment>(&segment)) {
      // A text segment must start exactly where the walk stands, so an unexplained gap or an
      // overlap fails here.
      EXPECT_EQ(t->offset, pos);
      rebuilt += t->text;
      pos = t->offset + t->text.size();
    } else {
      const UuePart& p = std::get<UuePartSegment>(segment).part;
      EXPECT_EQ(p.start, pos);
      rebuilt += body.mid(p.start, p.end - p.start);
      pos = p.end;
      // What lies between the part and the next text: a line feed and footers, blank lines.
      qsizetype next = body.size();
      // Looks for the first text segment behind the part; if there is none, the gap runs to the
      // end of the body.
      for (const UueBodySegment& later : segments) {
        if (const auto* t = std::get_if<UueTextSegment>(&later); t && t->offset > pos) {
          next = t->offset;
          break;
        }
      }
      // The character at `pos` is the line feed that ends the part's last line, so the check
      // starts one further on.
      for (const QString& line : body.mid(pos + 1, next - pos - 1).split(u'\n')) {
        EXPECT_TRUE(line.isEmpty() || parseUueSectionFooter(line)) << line.toStdString();
      }
      // The dropped stretch is copied from the body, so the comparison at the end covers it as
      // well.
      rebuilt += body.mid(pos, next - pos);
      pos = next;
    }
  }
  EXPECT_EQ(rebuilt, body);
  EXPECT_EQ(std::get<UueTextSegment>(segments[2]).text, "middle\n\n");
  // Three blank lines are one too many: that footer stays text.
  EXPECT_EQ(std::get<UueTextSegment>(segments[4]).text, "\n\n\nsum -r/size 9/9 section (x)\nbye");
}

TEST(UueScan, SubjectCounters) {
  // Reply prefixes, letter case, runs of white space and the counter itself do not matter.
  for (const char* subject :
       {"Holiday pics (1/3)", "Re: holiday   PICS [2/3]", "Re: Re[3]: re(4):Holiday\tpics (3/3)",
        "  holiday\u00A0pics ( 2 / 3 )", "Holiday (2/3) pics"}) {
    // The counter may stand in the middle, as in "Holiday (2/3) pics"; taking it out leaves the
    // same key. A no-break space counts as white space.
    const auto c = parseUueSubjectCounter(s(subject));
    ASSERT_TRUE(c) << subject;
    EXPECT_EQ(c->key, "holiday pics") << subject;
  }
  // With two valid counters the first is used and the second stays in the key.
  EXPECT_EQ(*parseUueSubjectCounter(s("x (1/2) [3/4]")), (UueSubjectCounter{1, 2, s("x [3/4]")}));
  // A bracket that is no valid counter is passed over and kept in the key, so the search goes on
  // to "[3/4]".
  EXPECT_EQ(*parseUueSubjectCounter(s("x (a/b) [3/4]")), (UueSubjectCounter{3, 4, s("x (a/b)")}));
  EXPECT_EQ(*parseUueSubjectCounter(s("x (0/2) (2/2)")), (UueSubjectCounter{2, 2, s("x (0/2)")}));
  for (const char* none :
       {"x (0/3)", "x (4/3)", "x (1/257)", "(1/2)", "Re: [1/2]", "x (1/2", "x 1/2", "x (1-2)"}) {
    // Refused in turn: section zero, section above the total, a total of 257, no subject left for
    // a key (twice), a missing bracket, no brackets, and a wrong separator.
    EXPECT_FALSE(parseUueSubjectCounter(s(none))) << none;
  }
  EXPECT_EQ(normalizeUueSubject(s("Re: Re[2]: RE(3): Hello  World ")), "hello world");
  // A reply prefix needs a number in its brackets and a colon behind it; otherwise it is part of
  // the subject.
  EXPECT_EQ(normalizeUueSubject(s("Re[x]: a")), "re[x]: a");
  EXPECT_EQ(normalizeUueSubject(s("Re hello")), "re hello");
  EXPECT_EQ(normalizeUueSubject(s("re:")), "");
}

TEST(UueScan, SplitKludge) {
  // Key in columns 0..37, part in 39..40, "/" at 41, total in 42..43.
  const QString fixed = s("30 Mar 90 11:12:34 @494/813     4321   02/03 +++++++++++");
  // Guards the sample itself: if its spacing changed, the checks below would no longer test the
  // fixed-column form.
  ASSERT_EQ(fixed[41], u'/');
  // The blanks that pad the key are trimmed, "02" and "03" are read as 2 and 3, and what follows
  // the total is ignored.
  EXPECT_EQ(*parseUueSplit(fixed), (UueSplit{s("30 Mar 90 11:12:34 @494/813     4321"), 2, 3}));
  // The value may still carry the control character and the "SPLIT:" tag of the raw line.
  EXPECT_EQ(*parseUueSplit(QChar(1) + s("SPLIT:") + fixed),
            (UueSplit{s("30 Mar 90 11:12:34 @494/813     4321"), 2, 3}));
  EXPECT_EQ(*parseUueSplit(s("big file 4/7")), (UueSplit{s("big file"), 4, 7}));
  // Section 9 of 8 is impossible, so that pair does not displace the valid "1/2" before it.
  EXPECT_EQ(*parseUueSplit(s("a 1/2 b 9/8")), (UueSplit{s("a"), 1, 2}));
  EXPECT_EQ(*parseUueSplit(s("a 1/2 x/3")), (UueSplit{s("a"), 1, 2}));
  for (const char* none : {"", "   ", "SPLIT:  ", "4/7", "file 0/7", "file 8/7", "file 1/300",
                           "file a1/2", "file 1/2b"}) {
    // The last two fail because the counter must stand as a word of its own. "4/7" fails because
    // no key comes before it.
    EXPECT_FALSE(parseUueSplit(s(none))) << none;
  }
}

TEST(UueScan, WireNewlines) {
  // CRLF must count as one line end and a lone CR as another: "\n\r\r\n" becomes three line feeds,
  // not four.
  EXPECT_EQ(normalizeWireNewlines(s("a\r\nb\rc\n\r\r\nd")), "a\nb\nc\n\n\nd");
}

}  // namespace lw::uue_scan_tests
