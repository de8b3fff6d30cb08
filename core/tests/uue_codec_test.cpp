// The UUE codec: line tests, decoding and encoding, begin lines, footers, sum -r, file names.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

#include "core/uue/uue_codec.h"
#include "testing/test_support.h"

using namespace lw;

namespace {

// "M" and 60 data characters cycling through the first `distinct` characters from "!".
QString uueFullLineOf(int distinct) {
  // "M" declares 77 - 32 = 45 bytes, which take 15 groups of four characters, hence the 60 below.
  QString s = QStringLiteral("M");
  for (int i = 0; i < 60; ++i) s += QChar(u'!' + i % distinct);
  return s;
}

}  // namespace

TEST(UueCodec, StrictDataLineTest) {
  EXPECT_TRUE(isUueDataLine(uueFullLineOf(12)));
  EXPECT_TRUE(isUueDataLine(uueFullLineOf(12) + " \t\r"));  // trailing white space is trimmed
  EXPECT_FALSE(isUueDataLine(uueFullLineOf(11)));
  EXPECT_FALSE(isUueDataLine(uueFullLineOf(12).left(60)));  // wrong length
  EXPECT_FALSE(isUueDataLine(uueFullLineOf(12) + "!"));
  QString outside = uueFullLineOf(12);
  outside[30] = u'a';
  EXPECT_FALSE(isUueDataLine(outside));
  // "abc": decodes, but declares fewer than 12 bytes.
  EXPECT_FALSE(isUueDataLine("#86)C"));
  // The lenient decoder takes what the strict test refuses. "#" declares 3 bytes, and the values
  // 24, 22, 9 and 35 from "86)C" join into 0x61, 0x62 and 0x63.
  const UueLineResult abc = uueDecodeLine("#86)C");
  EXPECT_TRUE(abc.isData);
  EXPECT_EQ(abc.bytes, QByteArray("abc"));
  EXPECT_EQ(uueEncodeLine("abc"), "#86)C");
}

TEST(UueCodec, LenientLineDecoding) {
  const QString full = uueEncodeLine(QByteArray(45, 'x'));
  ASSERT_EQ(full.size(), 61);
  struct Case {
    QString line;
    bool isData;
    bool padded;
    std::optional<QString> error;
    qsizetype bytes;
  };
  // A line has three outcomes: data, damaged with an error, or neither, for blank and zero-length
  // lines. Half of the declared characters is the limit: with 30 of 60 the line is padded out to
  // 45 bytes, with 29 of 60 it is refused.
  const Case cases[] = {
      {full, true, false, std::nullopt, 45},
      {full + "XYZW", true, false, std::nullopt, 45},  // surplus ignored
      {full.left(31), true, true, std::nullopt, 45},   // 30 of 60 characters kept: 2k >= e
      {full.left(30), false, false, "uue: data line shorter than its declared length", 0},
      {"b" + full.mid(1), false, false, "uue: line starts with 0x62, outside the encoding alphabet",
       0},
      {QStringLiteral("\u00E9abc"), false, false,
       "uue: line starts with 0xe9, outside the encoding alphabet", 0},
      {"`", false, false, std::nullopt, 0},
      {" ", false, false, std::nullopt, 0},
      {"\t\r", false, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const UueLineResult r = uueDecodeLine(c.line);
    EXPECT_EQ(r.isData, c.isData);
    EXPECT_EQ(r.padded, c.padded);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.bytes.size(), c.bytes);
  }
  // Thirty characters hold 180 bits, so only the first 22 whole bytes are original; the rest of
  // the 45 depends on padding and is not compared.
  EXPECT_EQ(uueDecodeLine(full.left(31)).bytes.left(22), QByteArray(22, 'x'));
}

TEST(UueCodec, EncodingAndRoundTrip) {
  const QStringList zeros = uueEncode(QByteArray(45, '\0'));
  ASSERT_EQ(zeros.size(), 2);
  // Zero is written as "`" rather than as a space, so a run of zeros at the end of a line is not
  // lost when trailing white space is trimmed.
  EXPECT_EQ(zeros[0], "M" + QString(60, u'`'));
  EXPECT_EQ(zeros[1], "`");
  EXPECT_EQ(uueEncode({}), QStringList{"`"});
  try {
    // 63 is the most a length character can carry: 32 + 63 is "_". A length of 64 would give "`",
    // which reads as a line of zero bytes.
    uueEncodeLine(QByteArray(64, 'a'));
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "uue: encodeLine called with more than 63 bytes");
  }
  EXPECT_EQ(uueEncodeLine(QByteArray(63, 'a')).size(), 85);

  std::mt19937 rng(23);
  for (int size : {0, 1, 2, 3, 44, 45, 46, 1000}) {
    QByteArray bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const QStringList lines = uueEncode(bytes);
    for (const QString& line : lines)
      if (line.startsWith('M')) {
        EXPECT_TRUE(isUueDataLine(line)) << line.toStdString();
      }
    const UueDecodeResult r = uueDecode(lines.join('\n') + "\nend\n");
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_EQ(r.stats.bytes, size);
    EXPECT_EQ(r.stats.dataLines, (size + 44) / 45);
    EXPECT_TRUE(r.stats.endSeen);
  }
}

TEST(UueCodec, BlockDecodingStopsAfterEndAndKeepsTrailingSpaces) {
  // "A\0\0" encodes as "#00``"; written with spaces the line keeps its length.
  ASSERT_EQ(uueEncodeLine(QByteArray("A\0\0", 3)), "#00``");
  // "b bad line" starts outside the alphabet and "#8" has 1 of its 4 characters, so these are the
  // two damaged lines; the blank one does not count. Data after END is ignored, leaving 3 + 3
  // bytes.
  const QString text = QStringLiteral(
      "#00  \n"
      "\n"
      "b bad line\n"
      "#86)C\r\n"
      "#8\n"
      "`\n"
      "END\n"
      "sum -r/size 1/2 section (from \"begin\" to \"end\")\n"
      "sum -r/size 3/4 entire input file\n"
      "sum -r/size 5/6 section 2\n"
      "sum -r/size 7/8 entire input file\n"
      "#86)C\n"
      "sum -r/size 9/9 section 3\n");
  const UueDecodeResult r = uueDecode(text);
  EXPECT_EQ(r.bytes, QByteArray("A\0\0abc", 6));
  EXPECT_EQ(r.stats.dataLines, 2);
  EXPECT_EQ(r.stats.bytes, 6);
  EXPECT_EQ(r.stats.paddedLines, 0);
  EXPECT_EQ(r.stats.damagedLines, 2);
  EXPECT_TRUE(r.stats.endSeen);
  // Section footer 5/6 replaces 1/2, while 9/9 is not taken because a line that is no footer comes
  // before it. For the whole file the first footer, 3/4, stays.
  EXPECT_EQ(r.stats.sectionFooter, (UueSectionFooter{5, 6, false}));
  EXPECT_EQ(r.stats.wholeFileFooter, (UueSectionFooter{3, 4, true}));
}

TEST(UueCodec, BeginLines) {
  struct Case {
    QString line;
    std::optional<UueBegin> want;
  };
  // Modes are octal: 644 is 6 * 64 + 4 * 8 + 4 = 420. Three or four octal digits are required, so
  // 64, 06444 and 648 fail. Quote marks before the keyword are skipped, inner spaces of the name
  // are kept, and a coder word is returned in lower case.
  const Case cases[] = {
      {"begin 644 file.zip", UueBegin{420, "file.zip", ""}},
      {"MK> >\t begin 644 my file.txt  ", std::nullopt},  // initials are not skipped
      {" > >\t begin 644 my file.txt  ", UueBegin{420, "my file.txt", ""}},
      {"BEGIN\t0644   name", UueBegin{420, "name", ""}},
      {"begin UUE 755 tool.sh", UueBegin{493, "tool.sh", "uue"}},
      {"begin 64 name", std::nullopt},
      {"begin 644", std::nullopt},
      {"begin 644   ", std::nullopt},
      {"begin 648 name", std::nullopt},
      {"begin 06444 name", std::nullopt},
      {"beginx 644 name", std::nullopt},
      {"begin", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUueBegin(c.line), c.want) << c.line.toStdString();
  EXPECT_EQ(formatUueBegin(420, "a b.txt"), "begin 644 a b.txt");
  // Only the low nine bits are written, as three zero-padded digits, so 01007 becomes 007.
  EXPECT_EQ(formatUueBegin(01007, "x"), "begin 007 x");
}

TEST(UueCodec, FootersAndPayloadFigures) {
  EXPECT_EQ(parseUueSectionFooter("  SUM -R/SIZE 8288/4 Entire Input File "),
            (UueSectionFooter{8288, 4, true}));
  EXPECT_EQ(parseUueSectionFooter("sum -r/size 1/2 section 1 of 3 of file x"),
            (UueSectionFooter{1, 2, false}));
  EXPECT_FALSE(parseUueSectionFooter("sum -r/size 1/2 of something"));
  EXPECT_FALSE(parseUueSectionFooter("sum -r/size 1/2"));
  EXPECT_FALSE(parseUueSectionFooter("sum -r/size 1x/2 section"));
  EXPECT_FALSE(parseUueSectionFooter("sum -r/size 12 section"));

  EXPECT_TRUE(uueWholeFileMatches({8288, 4, true}, "abc\n"));
  // The figures are right, but a footer not marked as whole-file must not match.
  EXPECT_FALSE(uueWholeFileMatches({8288, 4, false}, "abc\n"));
  EXPECT_FALSE(uueWholeFileMatches({8288, 5, true}, "abc\n"));
  EXPECT_EQ(uueChecksumDetail(1, 2, 3, 4), "declared 1/2, got 3/4");
  const UueChecksumError e("k", 1, 2, 3, 4);
  EXPECT_EQ(e.message(), "uue: group \"k\" failed its whole-file checksum (declared 1/2, got 3/4)");

  // The short line adds the 3 bytes it declares, not the fewer its two characters hold, giving 100
  // + 3 = 103. Counting also goes on past the "`" line before it.
  const QString block = "begin 644 x\n" + uueEncode(QByteArray(100, 'q')).join('\n') +
                        "\n#86\nend\n";  // "#86" keeps 2 of 4 characters: counts
  EXPECT_EQ(uueDeclaredPayloadBytes(block), 103);
  EXPECT_EQ(uueDeclaredPayloadBytes("#8\n"), 0);
}

TEST(UueCodec, SumR) {
  // A missing final line feed is supplied, so the sum runs over 97, 98, 99 and 10. Before each
  // addition it is rotated right by one bit within 16 bits: 97, 32,914, 16,556, 8,288.
  EXPECT_EQ(uueSumRText("abc"), 8288);
  EXPECT_EQ(uueSumRText("abc\n"), 8288);
  EXPECT_EQ(uueSumRText("abc\r\n"), 8288);
  EXPECT_EQ(uueSumRText(""), 0);
  EXPECT_EQ(uueSumRText("a\rb"), uueSumR("a\nb\n"));
  EXPECT_EQ(uueSumR("bc", uueSumR("a")), uueSumR("abc"));

  const QString sum = lw::testing::findProgram("sum");
  ASSERT_FALSE(sum.isEmpty()) << "coreutils sum is missing";
  QTemporaryDir dir;
  std::mt19937 rng(4242);
  for (int size : {0, 1, 7, 4096, 70001}) {
    QByteArray bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const QString path = dir.filePath(QString::number(size));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QProcess p;
    p.start(sum, {"-r", path});
    ASSERT_TRUE(p.waitForFinished());
    // The checksum is the first field and can carry leading zeros, which toInt reads as decimal.
    // With no output value(0) is an empty string, which becomes 0 instead of an out-of-range
    // access.
    const QString first =
        QString::fromLatin1(p.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts).value(0);
    EXPECT_EQ(uueSumR(bytes), first.toInt()) << size;
  }
}

TEST(UueCodec, SafeFileNames) {
  struct Case {
    QString declared;
    QString nameOrReason;
    bool accepted;
  };
  const Case cases[] = {
      {"  ", "empty filename", false},
      {"dir/", "empty filename", false},
      {"a\tb.txt", "filename contains a control character", false},
      {"x\x7F", "filename contains a control character", false},
      {".\x01", "filename contains a control character", false},  // before the leading dot
      {"...", "filename is all dots", false},                     // before the leading dot
      {"C:\\Users\\me\\.profile", "filename begins with a dot", false},
      {".pkt", "filename begins with a dot", false},  // before the mail check
      {"SONG.MO3", "decoded filename \"SONG.MO3\" would be mistaken for mail", false},
      {"x.cfr9", "decoded filename \"x.cfr9\" would be mistaken for mail", false},
      {"../in/00000001.PKT", "decoded filename \"00000001.PKT\" would be mistaken for mail", false},
      {"a.tic", "decoded filename \"a.tic\" would be mistaken for mail", false},
      {"/tmp/ photo.JPG ", "photo.JPG", true},
      {"archive.mo", "archive.mo", true},
      {"README", "README", true},
      {"a.hmo", "a.hmo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared.toStdString());
    const UueSafeName r = safeUueFileName(c.declared);
    EXPECT_EQ(r.accepted(), c.accepted);
    // Comparing the two has_value results for inequality demands exactly one of name and reason.
    EXPECT_NE(r.name.has_value(), r.reason.has_value());
    EXPECT_EQ(c.accepted ? r.name.value_or("") : r.reason.value_or(""), c.nameOrReason);
  }
  const QSet<QString>& mail = uueMailExtensions();
  // The entries are lower case, so an extension has to be lowered before the lookup, as the
  // refusal of SONG.MO3 above requires. Pinning the size reveals an entry added or dropped by
  // accident.
  EXPECT_EQ(mail.size(), 1010);
  for (const char* ext : {"mo0", "cmo0", "hmo0", "dmo0", "suz", "dsuz", "pkt", "tic"})
    EXPECT_TRUE(mail.contains(ext)) << ext;
  // Colon, backslash and slash each end a directory part, and the spaces around what is left are
  // trimmed.
  EXPECT_EQ(uueBaseName("a:b\\c/ d "), "d");
  EXPECT_TRUE(isUueImageName("x.JPEG"));
  EXPECT_TRUE(isUueImageName("x.tar.webp"));
  EXPECT_FALSE(isUueImageName("png"));
  EXPECT_FALSE(isUueImageName("x.tiff"));
}
