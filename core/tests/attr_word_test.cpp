/*
 * Pins down the text and bit conversions around the attribute word: names for its bits, the mask
 * for the wire, flags parsed from text, and file names taken from a subject. The calls are static
 * or work on a freshly parsed value, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/model/attr_word.h"

using namespace lw;

TEST(AttrWord, DescribesSetBitsInOrder) {
  EXPECT_EQ(AttrWord::describe(0), QString());
  // Bit 1 gives Pvt and 16 gives Att; 1024 has no name and is skipped, as the list for 0xFFFF also
  // shows.
  EXPECT_EQ(AttrWord::describe(1 + 16 + 1024), QStringLiteral("Pvt Att"));
  EXPECT_EQ(AttrWord::describe(0xFFFF), QStringLiteral("Pvt Crash Rcvd Sent Att Trs Orph K/S Loc "
                                                       "Hold FRq RRq RRc ARq URq"));
  EXPECT_EQ(AttrWord::describe(0x10000 | 2), QStringLiteral("Crash"));
  EXPECT_EQ(AttrWord::describeWith(0, {QStringLiteral("dir")}), QStringLiteral("Dir"));
  EXPECT_EQ(AttrWord::describeWith(1, {QStringLiteral("DIR"), QStringLiteral("IMM")}),
            QStringLiteral("Pvt \u00B7 Dir Imm"));
  EXPECT_EQ(AttrWord::describeWith(1, {QString(), QStringLiteral("k/S")}),
            QStringLiteral("Pvt \u00B7 K/s"));
  EXPECT_EQ(AttrWord::describeWith(1, {QString()}), QStringLiteral("Pvt"));
  EXPECT_EQ(AttrWord::describeWith(0, {}), QString());
}

TEST(AttrWord, WireMaskAndBits) {
  // The mask clears 4, 8, 32, 64, 128, 256 and 1024, together 0x05EC, and 0xFFFF - 0x05EC =
  // 0xFA13.
  EXPECT_EQ(AttrWord::forWire(0xFFFF), 0xFA13);
  EXPECT_EQ(AttrWord::forWire(4 | 8 | 32 | 64 | 128 | 256 | 1024), 0);
  EXPECT_EQ(AttrWord::withFlag(1, 16, true), 17);
  EXPECT_EQ(AttrWord::withFlag(17, 16, false), 1);
  EXPECT_TRUE(AttrWord::fileAttached(16 | 1));
  EXPECT_FALSE(AttrWord::fileAttached(1));
}

TEST(FtnFlags, ParsesAtEcmaWhiteSpaceAndCommas) {
  EXPECT_EQ(FtnFlags::parse(QStringLiteral("dir,imm  dir")).flags(), (QStringList{"DIR", "IMM"}));
  EXPECT_EQ(FtnFlags::parse(QStringLiteral("dir\u00A0imm\uFEFFcfm")).flags(),
            (QStringList{"DIR", "IMM", "CFM"}));
  EXPECT_TRUE(FtnFlags::parse(QString()).flags().isEmpty());
  EXPECT_TRUE(FtnFlags::parse(QStringLiteral(" , ,  ")).flags().isEmpty());
  // PVT is 1 and ATT is 16, hence 17. FIL adds no bit, yet kludgeOnly() leaves it out as well.
  const FtnFlags f = FtnFlags::parse(QStringLiteral("PVT ATT FIL DIR"));
  EXPECT_EQ(f.bits(), 17);
  EXPECT_EQ(f.kludgeOnly(), QStringList{"DIR"});
  EXPECT_TRUE(f.has(QStringLiteral("fil")));
  EXPECT_FALSE(f.has(QStringLiteral("IMM")));
  EXPECT_EQ(FtnFlags::parse(QStringLiteral("K/S HLD RRC CRA")).bits(), 128 | 512 | 8192 | 2);
}

TEST(FtnFlags, ForWireKeepsOnlyWhatTheWordCannotHold) {
  EXPECT_EQ(FtnFlags::forWire({"pvt", "cfm", "rrc", "xyz", "dir"}),
            (QStringList{"DIR", "CFM", "RRC", "XYZ"}));
  // Input order does not survive: dir comes last but leads the result, and zzz falls behind cfm.
  // The two spellings of imm collapse into one, and att, which has a bit, drops out.
  EXPECT_EQ(FtnFlags::forWire({"imm", "Imm", "att", "zzz", "cfm", "dir"}),
            (QStringList{"DIR", "IMM", "CFM", "ZZZ"}));
  EXPECT_TRUE(FtnFlags::forWire({}).isEmpty());
}

TEST(SubjectFileList, ParsesUsableNamesOnce) {
  EXPECT_EQ(SubjectFileList::parse(QStringLiteral("C:\\files\\report.txt ^/tmp/a.zip")),
            (QStringList{"report.txt", "a.zip"}));
  EXPECT_EQ(SubjectFileList::parse(QStringLiteral("a.txt,A.TXT")), QStringList{"a.txt"});
  // Names with a leading dot and the word starting with "!" are dropped, a tab separates like a
  // space, and just one caret is stripped, so ^^x gives ^x.
  EXPECT_EQ(SubjectFileList::parse(QStringLiteral(".hidden .. !skip.me\tok.pkt ^^x")),
            (QStringList{"ok.pkt", "^x"}));
  QStringList many;
  for (int i = 0; i < 20; ++i) many << QStringLiteral("f%1.bin").arg(i);
  const QStringList parsed = SubjectFileList::parse(many.join(u' '));
  EXPECT_EQ(parsed, many.mid(0, 16));
  EXPECT_EQ(SubjectFileList::render(parsed.mid(0, 2)), QStringLiteral("f0.bin f1.bin"));
  EXPECT_TRUE(SubjectFileList::parse(QString()).isEmpty());
}

TEST(SubjectFileList, UsableNames) {
  for (const char* bad : {"", ".", "..", ".x", "a/b", "a\\b", "a:b", "a\x01", "a\x7f"})
    EXPECT_FALSE(SubjectFileList::isUsableName(QString::fromLatin1(bad))) << bad;
  for (const char* good : {"a", "file.zip", "x..y", "\xd0\xb0.txt"})
    EXPECT_TRUE(SubjectFileList::isUsableName(QString::fromUtf8(good))) << good;
}
