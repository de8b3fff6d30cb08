// Joining sections into files, and posting files as sections and frames.
#include <gtest/gtest.h>
#include <random>

#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "core/uue/uue_assembler.h"
#include "core/uue/uue_posting.h"
#include "core/uue/uue_scan.h"

namespace lw::uue_assembly_tests {

// Test literals pass through here as UTF-8, so the Cyrillic names and the long dashes in expected
// messages become the right characters whatever the local encoding is.
QString s(const char* text) {
  return QString::fromUtf8(text);
}

QByteArray randomBytes(qsizetype size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray out(size, '\0');
  for (char& b : out) b = static_cast<char>(rng());
  return out;
}

const QDateTime kDay0 = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);

// Keeps server and group constant, so parts differ only by message id and date. Callers pass
// distinct ids, because the assembler refuses a repeated message within a group.
UueOrigin origin(qint64 id, std::optional<QDateTime> date = kDay0) {
  return UueOrigin{id, s("server:1"), s("FIDO.FILES"), date};
}

// Builds a scanned part by hand. A total of 0 means that the posting declared none. The key stays
// set when a test clears fileName, so nameless parts still meet in one group.
UuePart part(int section, int total, bool end = false, QString name = s("f.bin")) {
  UuePart p;
  p.kind = UueGroupKind::filename;
  p.key = lowerCase(name);
  p.fileName = name;
  p.section = section;
  p.total = total;
  p.endSeen = end;
  p.payload = s("x");
  return p;
}

// Turns the refusal into a value that can be compared. Only ArgumentError is caught: another
// exception type escapes and fails the test, and a call that does not throw yields "no error",
// which matches none of the expected texts.
template <typename F>
QString argumentErrorOf(F f) {
  try {
    f();
  } catch (const ArgumentError& e) {
    return e.message();
  }
  return s("no error");
}

// Renders, scans every section as its own message, assembles, and decodes.
QByteArray roundTrip(const QByteArray& bytes, const QString& name) {
  const QList<UueSection> sections = renderUueSections(bytes, name);
  UueAssembler assembler;
  for (const UueSection& section : sections) {
    const QList<UuePart> parts =
        scanUue(UueScanInput{s("file") + section.subjectSuffix, section.text, {}});
    // EXPECT is needed here because the ASSERT macros return without a value, which does not
    // compile in a function returning QByteArray.
    EXPECT_EQ(parts.size(), 1) << bytes.size() << " section " << section.number;
    for (const UuePart& p : parts) {
      EXPECT_EQ(std::make_tuple(p.kind, p.section, p.total),
                std::make_tuple(UueGroupKind::filename, section.number, int(sections.size())));
      EXPECT_TRUE(assembler.add(p, origin(section.number)));
    }
  }
  const QList<UueGroup> groups = assembler.groups();
  // Guards the groups[0] accesses below. The text returned instead makes the caller's comparison
  // fail and shows how many groups there were.
  if (groups.size() != 1) return "groups: " + QByteArray::number(groups.size());
  EXPECT_EQ(groups[0].complete(), std::make_pair(true, QString()));
  EXPECT_TRUE(groups[0].wholeFileFooter());
  return groups[0].decodeBytes().bytes;
}

TEST(UueAssembler, CompleteReasons) {
  struct Case {
    const char* name;
    QList<UuePart> parts;
    QString reason;
  };
  UuePart coded = part(1, 1, true);
  coded.coder = s("xxe");
  UuePart nameless = part(1, 2);
  nameless.fileName.clear();
  UuePart nameless2 = part(2, 2, true);
  nameless2.fileName.clear();
  // Sections 1, 3 and 4 of 5 leave 2 and 5 missing. With three sections present a missing end
  // means truncation, yet a 1 of 1 without end is accepted. With total 0 the posting is whole once
  // end is seen and no number is skipped: 1, 2 and 4 leave a gap at 3, while 2 with end followed
  // by 1 is whole.
  const Case cases[] = {
      {"coder", {coded}, s("frame declares \"xxe\", which is not uuencode")},
      {"missing",
       {part(1, 5), part(3, 5), part(4, 5)},
       s("3 of 5 sections present, missing [2, 5]")},
      {"truncated",
       {part(1, 3), part(2, 3), part(3, 3)},
       s("all 3 sections present but section 3 never ended \u2014 it is truncated")},
      {"one of one without end", {part(1, 1)}, s("")},
      {"gap",
       {part(1, 0), part(2, 0), part(4, 0, true)},
       s("open-ended posting has a gap at section 3")},
      {"open without end",
       {part(1, 0), part(2, 0), part(4, 0)},
       s("3 sections so far, no `end` seen and no total declared")},
      {"open and whole", {part(2, 0, true), part(1, 0)}, s("")},
      {"no name", {nameless, nameless2}, s("every section is present but none carried a filename")},
  };
  for (const Case& c : cases) {
    UueAssembler assembler;
    for (int i = 0; i < c.parts.size(); ++i) ASSERT_TRUE(assembler.add(c.parts[i], origin(i + 1)));
    ASSERT_EQ(assembler.groups().size(), 1) << c.name;
    const UueGroup g = assembler.groups()[0];
    EXPECT_EQ(g.complete(), std::make_pair(c.reason.isEmpty(), c.reason)) << c.name;
    if (!c.reason.isEmpty()) {
      try {
        g.decodeBytes();
        ADD_FAILURE() << c.name;
      } catch (const StateError& e) {
        // The group is named by its key here, which is why the nameless case also expects "f.bin".
        EXPECT_EQ(e.message(), s("uue: group \"f.bin\" is not complete: ") + c.reason) << c.name;
      }
    }
  }
  UueAssembler assembler;
  assembler.add(part(1, 5), origin(1));
  assembler.add(part(3, 5), origin(2));
  EXPECT_EQ(assembler.groups()[0].missing(), (QList<int>{2, 4, 5}));
  EXPECT_EQ(assembler.groups()[0].sections(), (QList<int>{1, 3}));
}

TEST(UueAssembler, GroupsAndRefusals) {
  UueAssembler assembler;
  // Refused outright: orphans, totals and sections out of range.
  UuePart orphan = part(1, 1);
  orphan.kind = UueGroupKind::orphan;
  EXPECT_FALSE(assembler.add(orphan, origin(1)));
  EXPECT_FALSE(assembler.add(part(1, 257), origin(1)));
  EXPECT_FALSE(assembler.add(part(0, 0), origin(1)));
  EXPECT_FALSE(assembler.add(part(257, 0), origin(1)));
  // Refusals for kind or range leave no empty group behind, unlike a refusal for payload size.
  EXPECT_TRUE(assembler.groups().isEmpty());

  // The same message twice is refused; another message with the same section is a second
  // posting, listed by its first date.
  EXPECT_TRUE(assembler.add(part(1, 2), origin(10, kDay0.addDays(2))));
  EXPECT_FALSE(assembler.add(part(1, 2), origin(10, kDay0.addDays(2))));
  EXPECT_TRUE(assembler.add(part(1, 2), origin(11, kDay0)));
  // Section 2 could go to either posting, since both lack it and started within 14 days. It is
  // expected in the one from day 2, which was created first and is also nearer in date.
  EXPECT_TRUE(assembler.add(part(2, 2, true), origin(12, kDay0.addDays(3))));
  // 14 days from the first date still joins; 15 days starts a group of its own.
  EXPECT_TRUE(assembler.add(part(3, 9), origin(13, kDay0.addDays(16))));
  // Day 17 is 15 days after day 2 but only one day after that group's last part, so the window is
  // counted from the first date and does not slide.
  EXPECT_TRUE(assembler.add(part(4, 9), origin(14, kDay0.addDays(17))));
  const QList<UueGroup> groups = assembler.groups();
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[0].firstDate(), kDay0);
  EXPECT_EQ(groups[0].sections(), (QList<int>{1}));
  EXPECT_EQ(groups[1].firstDate(), kDay0.addDays(2));
  EXPECT_EQ(groups[1].sections(), (QList<int>{1, 2, 3}));
  EXPECT_EQ(groups[1].lastDate(), kDay0.addDays(16));
  EXPECT_EQ(groups[1].total(), 9);
  EXPECT_EQ(groups[2].firstDate(), kDay0.addDays(17));

  // Servers and groups meet regardless of letter case, kinds never; groups sort by group name,
  // key, then first date.
  UueAssembler byKind;
  UuePart subject = part(1, 2);
  subject.kind = UueGroupKind::subject;
  EXPECT_TRUE(byKind.add(part(1, 2, false, s("b.bin")), origin(1)));
  // Message 1 is accepted again because the repeat check applies within a group, and this part
  // goes into a different one.
  EXPECT_TRUE(byKind.add(subject, origin(1)));
  EXPECT_TRUE(byKind.add(part(1, 2, false, s("a.bin")), UueOrigin{2, s("server:2"), s("A"), {}}));
  EXPECT_TRUE(byKind.add(part(2, 2, true), origin(4)));
  EXPECT_TRUE(byKind.add(part(1, 2), UueOrigin{3, s("SERVER:1"), s("fido.files"), {}}));
  QStringList order;
  for (const UueGroup& g : byKind.groups())
    order << g.group() + u'/' + enumName(g.kind()) + u'/' + g.key();
  // The two f.bin groups tie on group name and key; the subject one was created first and is
  // listed first. The other keeps the spelling of its first part, so FIDO.FILES survives the later
  // fido.files.
  EXPECT_EQ(order, (QStringList{s("A/filename/a.bin"), s("FIDO.FILES/filename/b.bin"),
                                s("FIDO.FILES/subject/f.bin"), s("FIDO.FILES/filename/f.bin")}));
  EXPECT_EQ(byKind.groups()[3].complete(), std::make_pair(true, QString()));

  // At most 64 groups.
  UueAssembler many;
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(many.add(part(1, 1, true, QString::number(i)), origin(i + 1)));
  EXPECT_FALSE(many.add(part(1, 1, true, s("one.more")), origin(100)));
  // A second posting of a known file needs a group of its own too.
  EXPECT_FALSE(many.add(part(1, 1, true, s("0")), origin(101)));
}

TEST(UueAssembler, PayloadCeiling) {
  UueAssembler assembler;
  UuePart big = part(1, 2);
  // These 16,777,215 characters plus the single "x" of the next part make exactly 16,777,216,
  // which is still accepted; one more character is refused. The ceiling is thus inclusive and
  // applies to the sum over the sections.
  big.payload = QString(16777215, u'M');
  EXPECT_TRUE(assembler.add(big, origin(1)));
  UuePart one = part(2, 2, true);
  EXPECT_TRUE(assembler.add(one, origin(2)));
  one.section = 3;
  one.total = 3;
  EXPECT_FALSE(assembler.add(one, origin(3)));
  // A group created for a part that alone is too large stays empty.
  UueAssembler other;
  big.payload.append(s("MM"));
  EXPECT_FALSE(other.add(big, origin(1)));
  // add returned false, yet the group exists, so users of groups() must be ready for one with no
  // sections; complete() reports it as not whole.
  ASSERT_EQ(other.groups().size(), 1);
  EXPECT_EQ(other.groups()[0].complete(), std::make_pair(false, s("no sections")));
}

TEST(UueAssembler, DecodesInSectionOrderAndChecksTheWholeFile) {
  const QByteArray bytes = randomBytes(20000, 7);
  const QList<UueSection> sections = renderUueSections(bytes, s("order.bin"));
  // At 200 lines of 45 bytes a section holds 9,000 bytes, so 20,000 bytes split into 9,000, 9,000
  // and 2,000. The last takes 45 lines, which gives the 200 + 200 + 45 = 445 data lines below.
  ASSERT_EQ(sections.size(), 3);
  for (const QList<int>& order : {QList<int>{0, 1, 2}, QList<int>{2, 0, 1}}) {
    UueAssembler assembler;
    for (int i : order) {
      const QList<UuePart> parts = scanUue(UueScanInput{{}, sections[i].text, {}});
      ASSERT_EQ(parts.size(), 1);
      ASSERT_TRUE(assembler.add(parts[0], origin(i + 1)));
    }
    const UueDecodeResult r = assembler.groups()[0].decodeBytes();
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_EQ(r.stats.dataLines, 445);
    EXPECT_TRUE(r.stats.endSeen);
    EXPECT_EQ(r.stats.wholeFileFooter, (UueSectionFooter{uueSumR(bytes), 20000, true}));
  }
  // A whole-file footer that disagrees by size or by sum.
  const int sum = uueSumR(bytes);
  // Each pair spoils one figure and leaves the other correct, so size and sum are each shown to be
  // checked. The mask keeps the altered sum within 16 bits, turning 65,535 + 1 into 0.
  for (const auto& [declaredSum, declaredSize] :
       {std::pair<int, int>{sum, 19999}, std::pair<int, int>{(sum + 1) & 0xFFFF, 20000}}) {
    QString last = sections[2].text;
    // After the end line comes first the section footer, then the whole-file footer. The text is
    // cut at the second, so the section footer stays correct and only the whole-file check can
    // fail.
    const qsizetype at = last.indexOf(s("sum -r/size"), last.indexOf(s("\nend\n")));
    const qsizetype whole = last.indexOf(s("sum -r/size"), at + 1);
    last = last.left(whole) + QStringLiteral("sum -r/size %1/%2 entire input file\n")
                                  .arg(QString::number(declaredSum), QString::number(declaredSize));
    UueAssembler assembler;
    assembler.add(scanUue(UueScanInput{{}, sections[0].text, {}})[0], origin(1));
    assembler.add(scanUue(UueScanInput{{}, sections[1].text, {}})[0], origin(2));
    assembler.add(scanUue(UueScanInput{{}, last, {}})[0], origin(3));
    try {
      assembler.groups()[0].decodeBytes();
      ADD_FAILURE() << "no mismatch";
    } catch (const UueChecksumError& e) {
      EXPECT_EQ(e.detail(), QStringLiteral("declared %1/%2, got %3/20000")
                                .arg(QString::number(declaredSum), QString::number(declaredSize),
                                     QString::number(sum)));
      EXPECT_EQ(e.key(), "order.bin");
    }
  }
}

TEST(UuePosting, RoundTrips) {
  // The sizes sit on edges: 11 and 12 bytes on either side of the strict line test's minimum, 45
  // for one full line, 9,000 for one full section and 9,001 for a second section with a single
  // byte.
  for (qsizetype size : {1, 11, 12, 45, 9000, 9001}) {
    const QByteArray bytes = randomBytes(size, static_cast<unsigned>(size));
    EXPECT_EQ(roundTrip(bytes, s("data.bin")), bytes) << size;
  }
  // Repeated bytes have no strict line at all.
  EXPECT_EQ(roundTrip(QByteArray(9001, '\0'), s("zeros.bin")), QByteArray(9001, '\0'));

  // 256 sections of 9,000 bytes make 2,304,000, the largest file that can be posted; a single byte
  // more needs section 257.
  const QByteArray largest = randomBytes(2304000, 99);
  const QList<UueSection> sections = renderUueSections(largest, s("big.bin"));
  EXPECT_EQ(sections.size(), 256);
  EXPECT_EQ(sections.last().subjectSuffix, " [256/256]");
  EXPECT_EQ(roundTrip(largest, s("big.bin")), largest);
  EXPECT_EQ(argumentErrorOf([] { renderUueSections(QByteArray(2304001, 'x'), s("big.bin")); }),
            "uue: 257 sections at 200 lines each exceeds the 256-section ceiling; use larger "
            "sections or split the file first");
}

TEST(UuePosting, SectionLayout) {
  const QList<UueSection> one = renderUueSections("A", s(" dir/one.txt "));
  ASSERT_EQ(one.size(), 1);
  // "A" is one byte, so the length character is "!" (32 + 1). Its bits 01000001, padded with
  // zeros, split into 16, 16, 0 and 0, written as "0", "0", "`" and "`".
  const QString payload1 = s("begin 644 one.txt\n!00``\n`\nend\n");
  EXPECT_EQ(one[0].text,
            s("section 1 of 1 of file one.txt < Larkwing uue >\n\n") + payload1 +
                QStringLiteral("sum -r/size %1/%2 section (from \"begin\" to \"end\")\n"
                               "sum -r/size 65/1 entire input file\n")
                    .arg(QString::number(uueSumRText(payload1)), QString::number(payload1.size())));
  EXPECT_EQ(one[0].subjectSuffix, " [1/1]");

  // Every section footer is the sum of the lines between the blank line and the footer.
  const QList<UueSection> three = renderUueSections(randomBytes(18001, 3), s("t.bin"));
  ASSERT_EQ(three.size(), 3);
  const char* ranges[] = {"from \"begin\" to last encoded line", "from first to last encoded line",
                          "from first encoded line to \"end\""};
  for (int k = 0; k < 3; ++k) {
    const QString& text = three[k].text;
    const qsizetype from = text.indexOf(s("\n\n")) + 2;
    const qsizetype footer = text.indexOf(s("sum -r/size "));
    const QString payload = text.mid(from, footer - from);
    const QString line = text.mid(footer, text.indexOf(u'\n', footer) - footer);
    EXPECT_EQ(line, QStringLiteral("sum -r/size %1/%2 section (%3)")
                        .arg(QString::number(uueSumRText(payload)), QString::number(payload.size()),
                             s(ranges[k])));
    EXPECT_EQ(text.count(s("entire input file")), k == 2 ? 1 : 0);
  }
  EXPECT_TRUE(three[2].text.contains(s("\n`\nend\nsum -r/size")));
  // Two lines for the heading and the blank line, one data line for the single byte left after
  // 18,000, two for "`" and end, and two footers make seven line feeds.
  EXPECT_EQ(three[2].text.count(u'\n'), 2 + 1 + 2 + 2);  // one data line: 9,001 bytes past 18,000

  // The frame: begin, data, the zero-length line and "end" without a line feed after it.
  EXPECT_EQ(buildUueAttachmentFrame("abc", s(" x/a.txt")), s("begin 644 a.txt\n#86)C\n`\nend"));
  const QList<UuePart> framed =
      scanUue(UueScanInput{{}, buildUueAttachmentFrame("abc", s("a.txt")), {}});
  ASSERT_EQ(framed.size(), 1);
  EXPECT_EQ(uueDecode(framed[0].payload).bytes, "abc");
}

TEST(UuePosting, TheFrameLengthIsTheLengthOfTheFrame) {
  std::mt19937 random(144);
  QList<qint64> sizes;
  for (qint64 n = 1; n <= 200; ++n) sizes.append(n);
  // Sizes 1 to 200 cover each remainder of 3-byte groups and 45-byte lines; these lie around 10
  // and 100 full lines and beyond. For a.bin, 46 bytes give 16 characters for the begin line, 62
  // for a full line, 6 for the short one, 2 for "`" and 3 for end, 89 in all.
  for (qint64 n : {449, 450, 451, 4499, 4500, 102400, 102401}) sizes.append(n);
  for (const QString& name : {s("a.bin"), s(" x/holiday-photo.jpg ")}) {
    for (qint64 n : sizes) {
      QByteArray bytes(n, Qt::Uninitialized);
      for (char& b : bytes) b = static_cast<char>(random() & 0xff);
      EXPECT_EQ(uueAttachmentFrameLength(n, name), buildUueAttachmentFrame(bytes, name).size())
          << name.toStdString() << " " << n;
    }
  }
}

TEST(UuePosting, NameAndInputRefusals) {
  struct Case {
    QString name;
    QString error;
  };
  const Case cases[] = {
      {s("my file.zip"),
       s("uue: filename \"my file.zip\" contains a space: every other implementation reads the "
         "name as one whitespace-delimited token and would truncate it \u2014 give a name without "
         "spaces")},
      {s("файл.zip"),
       s("uue: filename \"файл.zip\" is not ASCII: the begin header would widen the whole "
         "message's character set, and remote decoders disagree about how to read it back \u2014 "
         "give an ASCII name instead")},
      {s("c:\\tmp\\.profile"), s("uue: filename begins with a dot")},
      {s("0000fff1.MO3"), s("uue: decoded filename \"0000fff1.MO3\" would be mistaken for mail")},
      {s("a\tb"), s("uue: filename contains a control character")},
      {s("..."), s("uue: filename is all dots")},
      {s("dir/"), s("uue: empty filename")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argumentErrorOf([&] { uueSafePostName(c.name); }), c.error) << c.name.toStdString();
    EXPECT_EQ(argumentErrorOf([&] { renderUueSections("x", c.name); }), c.error);
    EXPECT_EQ(argumentErrorOf([&] { buildUueAttachmentFrame("x", c.name); }), c.error);
  }
  EXPECT_EQ(uueSafePostName(s("path/to/ ok.zip ")), "ok.zip");
  // A blank name is where the two posting functions differ: sections report that there is no
  // filename to declare, the frame reports an empty one. For "dir/" both report an empty filename.
  EXPECT_EQ(argumentErrorOf([] { renderUueSections("x", s("  ")); }),
            "uue: no filename to declare");
  EXPECT_EQ(argumentErrorOf([] { buildUueAttachmentFrame("x", s("  ")); }), "uue: empty filename");
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the braced list could not deduce a common one without it.
  for (auto f : {+[] { renderUueSections({}, s("a.bin")); },
                 +[] { buildUueAttachmentFrame({}, s("a.bin")); }}) {
    EXPECT_EQ(argumentErrorOf(f), "uue: the file is empty; there is nothing to encode");
  }
}

}  // namespace lw::uue_assembly_tests
