// The nodelist parser: places in the zone / region / net / hub / point hierarchy, Boss lines, the
// number field, line lengths, the data-line cap, NODEDIFF commands, charsets and problem counts.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "nodelist/crc16.h"
#include "nodelist/entries.h"
#include "nodelist/flags.h"
#include "nodelist/parser.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace parser_test_detail {

Nodelist parseText(const QByteArray& text, int defaultZone = 2) {
  return NodelistParser(QStringLiteral("CP437"), defaultZone, QStringLiteral("fidonet"))
      .parse(text);
}

// "node 2:5020/1 r50 h5020 hub100" per entry, joined by "; ".
QString placeOf(const Nodelist& list) {
  QStringList out;
  for (const NodelistEntry& e : list.entries) {
    QString s = enumName(e.kind()) + u' ' + e.address().format();
    if (e.region()) s += QStringLiteral(" r") + QString::number(*e.region());
    if (e.hostNet()) s += QStringLiteral(" h") + QString::number(e.hostNet());
    if (e.hub()) s += QStringLiteral(" hub") + QString::number(*e.hub());
    out << s;
  }
  return out.join(QStringLiteral("; "));
}

// "duplicate=1 noZoneLine=1" for every problem kind counted.
QString problemsOf(const Nodelist& list) {
  QStringList out;
  for (size_t i = 0; i < list.problemsByKind.size(); ++i) {
    if (list.problemsByKind[i])
      out << enumName(static_cast<NodelistProblemKind>(i)) + u'=' +
                 QString::number(list.problemsByKind[i]);
  }
  return out.join(u' ');
}

// A data line of that keyword and number with the usual fields.
QByteArray line(const char* keyword, const char* number) {
  return QByteArray(keyword) + ',' + number + ",Some_BBS,Some_Town,Some_Sysop,-Unpublished-,300,CM";
}

TEST(NodelistParserTest, Hierarchy) {
  struct Case {
    const char* name;
    QList<QByteArray> lines;
    const char* places;
    const char* problems;
  };
  const Case cases[] = {
      {"zone, host, node",
       {line("Zone", "2"), line("Host", "5020"), line("", "1")},
       "zone 2:2/0; host 2:5020/0; node 2:5020/1 h5020",
       ""},
      {"region, node",
       {line("Zone", "2"), line("Region", "50"), line("", "1")},
       "zone 2:2/0; region 2:50/0 r50; node 2:50/1 r50",
       ""},
      {"hub, node, point",
       {line("Zone", "2"), line("Region", "50"), line("Host", "5020"), line("Hub", "100"),
        line("", "101"), line("Point", "1")},
       "zone 2:2/0; region 2:50/0 r50; host 2:5020/0 r50; hub 2:5020/100 r50 h5020; "
       "node 2:5020/101 r50 h5020 hub100; point 2:5020/101.1 r50 h5020 hub100",
       ""},
      {"host resets the hub, zone resets the region",
       {line("Zone", "2"), line("Region", "50"), line("Host", "5020"), line("Hub", "100"),
        line("Host", "5030"), line("Pvt", "7"), line("Zone", "3"), line("Down", "8")},
       "zone 2:2/0; region 2:50/0 r50; host 2:5020/0 r50; hub 2:5020/100 r50 h5020; "
       "host 2:5030/0 r50; pvt 2:5030/7 r50 h5030; zone 3:3/0; down 3:3/8",
       ""},
      {"Boss then Point",
       {line("Zone", "2"), "Boss,2:5020/1", line("Point", "1"), line("Point", "2")},
       "zone 2:2/0; point 2:5020/1.1 h5020; point 2:5020/1.2 h5020",
       ""},
      {"Boss without a zone takes the current one",
       {line("Zone", "3"), "Boss,5020/1@fidonet", line("Point", "1")},
       "zone 3:3/0; point 3:5020/1.1 h5020",
       ""},
      {"Boss 2:5020/0 refused",
       {line("Zone", "2"), line("", "1"), "Boss,2:5020/0", line("Point", "1"), line("Point", "2")},
       "zone 2:2/0; node 2:2/1",
       "badNumber=1 pointWithoutBoss=2"},
      {"Boss with a point or a zone out of range refused",
       {line("Zone", "2"), "Boss,2:5020/1.3", "Boss,0:5020/1", "Boss,nonsense"},
       "zone 2:2/0",
       "badNumber=3"},
      {"a point after a host",
       {line("Zone", "2"), line("Host", "5020"), line("Point", "1")},
       "zone 2:2/0; host 2:5020/0",
       "pointWithoutBoss=1"},
      {"a duplicate, then a point attaches to the first entry",
       {line("Zone", "2"), line("Host", "5020"), line("", "1"), line("", "2"), line("Hold", "1"),
        line("Point", "1"), line("Point", "1")},
       "zone 2:2/0; host 2:5020/0; node 2:5020/1 h5020; node 2:5020/2 h5020; "
       "point 2:5020/1.1 h5020",
       "duplicate=2"},
      {"a node before any Zone line",
       {line("Host", "5020"), line("", "1"), line("Zone", "1"), line("", "2")},
       "host 2:5020/0; node 2:5020/1 h5020; zone 1:1/0; node 1:1/2",
       "noZoneLine=1"},
      {"unknown keyword is placed as a node and is a boss",
       {line("Zone", "2"), line("Host", "5020"), line("Wildcat", "3"), line("Point", "1")},
       "zone 2:2/0; host 2:5020/0; other 2:5020/3 h5020; point 2:5020/3.1 h5020",
       "unknownKeyword=1"},
      {"numbers",
       {line("Zone", "2"), line("", "-1"), line("", "0"), line("", "65536"), line("", "1a"),
        line("", "65535"), line("", ""), line("", "--2")},
       "zone 2:2/0; node 2:2/1; node 2:2/65535",
       "badNumber=5"},
      {"too few fields, a short Boss",
       {line("Zone", "2"), ",1,A,B,C,D", "Boss", ",2,A,B,C,D,300"},
       "zone 2:2/0; node 2:2/2",
       "tooFewFields=2"},
  };
  for (const Case& c : cases) {
    QByteArray text;
    for (const QByteArray& l : c.lines) text += l + "\r\n";
    const Nodelist list = parseText(text);
    EXPECT_EQ(placeOf(list), QString::fromUtf8(c.places)) << c.name;
    EXPECT_EQ(problemsOf(list), QString::fromUtf8(c.problems)) << c.name;
  }
}

TEST(NodelistParserTest, ZonesAndAssumedZone) {
  const Nodelist list =
      parseText(line("", "1") + "\n" + line("Zone", "1") + "\n" + "Boss,4:100/1\n" +
                line("Point", "1") + "\n" + line("Zone", "1") + "\n");
  EXPECT_TRUE(list.zoneAssumed);
  EXPECT_EQ(list.zones, (QList<int>{2, 1, 4}));
  EXPECT_EQ(list.entries[0].zone(), 2);
  EXPECT_EQ(problemsOf(list), QStringLiteral("duplicate=1 noZoneLine=1"));
  EXPECT_FALSE(parseText(line("Zone", "1") + "\n").zoneAssumed);
}

TEST(NodelistParserTest, EntryFields) {
  const QByteArray text = ";A header\r\n;S comment\r\n\r\n" + line("Zone", "2") +
                          "\r\n ,  7 , Some_Fine_BBS ,Town , Jo_Bloggs ,000-192-168-001-010, "
                          "xx ,CM,IBN, V34 ,U,ENC\r\nFoo,8,A,B,C,D,33600\r\n";
  const Nodelist list = parseText(text);
  ASSERT_EQ(list.entries.size(), 3);
  const NodelistEntry& e = list.entries[1];
  EXPECT_EQ(e.line(), 5);
  EXPECT_EQ(e.systemName(), QStringLiteral("Some_Fine_BBS"));
  EXPECT_EQ(e.location(), QStringLiteral("Town"));
  EXPECT_EQ(e.sysopName(), QStringLiteral("Jo_Bloggs"));
  EXPECT_EQ(e.phone(), QStringLiteral("000-192-168-001-010"));
  EXPECT_EQ(e.speed(), 0);
  EXPECT_EQ(e.flags(), (QStringList{QStringLiteral("CM"), QStringLiteral("IBN"),
                                    QStringLiteral("V34"), QStringLiteral("U")}));
  EXPECT_EQ(e.userFlags(), QStringList{QStringLiteral("ENC")});
  ASSERT_TRUE(e.binkp());
  EXPECT_EQ(e.binkp()->toString(), QStringLiteral("IBN 192.168.1.10:24554 (phoneIpv4)"));
  EXPECT_TRUE(e.caps().cm);
  EXPECT_FALSE(e.keyword());
  EXPECT_TRUE(e.raw().startsWith(QStringLiteral(" ,  7 ,")));
  EXPECT_EQ(list.entries[2].keyword(), QStringLiteral("Foo"));
  EXPECT_EQ(list.entries[2].speed(), 33600);
  EXPECT_EQ(list.entries[2].flags(), QStringList());
}

TEST(NodelistParserTest, BadFlagValuesAreCountedPerValue) {
  const Nodelist list = parseText(line("Zone", "2") + ",IBN:bad_host,ITN:0,INA:x_y\n");
  ASSERT_EQ(list.entries.size(), 1);
  EXPECT_EQ(problemsOf(list), QStringLiteral("badFlagValue=3"));
  EXPECT_EQ(list.problemCount, 3);
}

// An empty field where the flags begin (",," or a trailing comma) is a field like any other:
// the flags after it are still looked at, and nothing is read outside the line.
TEST(NodelistParserTest, AnEmptyFirstFlagFieldStillHasItsFlagsChecked) {
  const Nodelist list =
      parseText(line("Zone", "2") + ",,IBN:bad_host\n" + line("Host", "5020") + ",\n");
  ASSERT_EQ(list.entries.size(), 2);
  EXPECT_EQ(problemsOf(list), QStringLiteral("badFlagValue=1"));
}

TEST(NodelistParserTest, LineLengths) {
  const QByteArray head = line("Zone", "2") + ",";
  const QByteArray exact = head + QByteArray(1024 - head.size(), 'X');
  const QByteArray over = line("", "3") + "," + QByteArray(1024, 'X');
  ASSERT_EQ(exact.size(), 1024);
  const Nodelist list = parseText(exact + "\r\n" + over + "\r\n" + line("", "4") + "\r\n");
  EXPECT_EQ(placeOf(list), QStringLiteral("zone 2:2/0; node 2:2/4"));
  EXPECT_EQ(problemsOf(list), QStringLiteral("lineTooLong=1"));
  EXPECT_EQ(list.entries[1].line(), 3);
  EXPECT_EQ(parseText(exact + "X\n").problems(NodelistProblemKind::lineTooLong), 1);
}

TEST(NodelistParserTest, DataLineCap) {
  QByteArray text = ";A header\n" + line("Zone", "2") + "\n";
  text.reserve(6'000'000);
  // Blank, comment and over-long lines do not count as data lines.
  text += "\n;comment\n" + QByteArray(1100, 'X') + "\n";
  int net = 100;
  for (int i = 1; i < NodelistParser::maxDataLines; ++i) {
    if (i % 1000 == 1)
      text += "Host," + QByteArray::number(++net) + ",H,L,S,P,300\n";
    else
      text += "," + QByteArray::number(i % 1000 + 1) + ",N,L,S,P,300\n";
  }
  const Nodelist full = parseText(text);
  EXPECT_FALSE(full.capReached);
  EXPECT_EQ(full.entries.size(), NodelistParser::maxDataLines);
  text += ",999,N,L,S,P,300\n,998,N,L,S,P,300\n";
  const Nodelist capped = parseText(text);
  EXPECT_TRUE(capped.capReached);
  EXPECT_EQ(capped.entries.size(), NodelistParser::maxDataLines);
  EXPECT_EQ(problemsOf(capped), QStringLiteral("lineTooLong=1 capReached=1"));
}

TEST(NodelistParserTest, DiffCommandLines) {
  QByteArray diff = ";A FidoNet Nodediff\n;comment\n\n";
  for (int i = 0; i < 20; ++i) diff += (i % 2 ? "A" : "D") + QByteArray::number(i + 3) + "\n";
  diff += "A1\nC5\n";
  const Nodelist list = parseText(diff);
  EXPECT_EQ(list.diffCommandLines, 20);
  EXPECT_TRUE(list.header.nodediff);
  EXPECT_EQ(parseText(line("Zone", "2") + "\nA3\nX4\nC12 \n").diffCommandLines, 2);
}

TEST(NodelistParserTest, CharsetsAndCrcMismatch) {
  // CP866 "Москва" as the system name.
  const QByteArray cyr = "\x8c\xae\xe1\xaa\xa2\xa0_BBS";
  const QByteArray body = "Zone,2," + cyr + ",L,S,P,300\r\n";
  const Nodelist ru = NodelistParser(QStringLiteral("cp866"), 2, QString()).parse(body);
  ASSERT_EQ(ru.entries.size(), 1);
  EXPECT_EQ(ru.entries[0].systemName(), QStringLiteral("Москва_BBS"));
  const Nodelist us = NodelistParser(QStringLiteral("CP437"), 2, QString()).parse(body);
  EXPECT_EQ(us.entries[0].systemName(), QStringLiteral("î«ß¬óá_BBS"));

  const QByteArray file = ";A header : 00001\r\n" + body;
  const Nodelist bad = parseText(file);
  EXPECT_EQ(problemsOf(bad), QStringLiteral("crcMismatch=1"));
  const QByteArray good =
      ";A header : " +
      QByteArray::number(
          *NodelistParser(QStringLiteral("CP437"), 2, QString()).parse(file).computedCrc)
          .rightJustified(5, '0') +
      "\r\n" + body;
  EXPECT_EQ(parseText(good).problemCount, 0);

  try {
    NodelistParser(QStringLiteral("EBCDIC"), 2, QString()).parse(body);
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("Invalid argument (charset): unknown charset: \"EBCDIC\""));
  }
}

// The parse reads lines as UTF-8 bytes and decodes only what it must compare as text; the entries
// are built from their lines as text. Each case's search keys and unusable flag values must be
// what the text of its entries gives: the key lower-cased as text, the values as the flag
// analysis reports them.
// An entry's search key as its texts give it: lower-cased as text, "_" as blanks, in UTF-8.
QByteArray keyOfText(const NodelistEntry& e) {
  QString key =
      e.address().format() + u' ' + e.systemName() + u' ' + e.location() + u' ' + e.sysopName();
  key = key.toLower();
  key.replace(u'_', u' ');
  return key.toUtf8();
}

TEST(NodelistParserTest, BytesReadAsTheirTextInEveryCharset) {
  struct Case {
    const char* charset;
    QByteArray text;
    qsizetype entries;
  };
  const QByteArray zone = "Zone,2,Z,L,S,P,300\r\n";
  const Case cases[] = {
      // Code page letters, an undefined-free CP437 with NBSP (0xFF) around a field, a host with
      // a letter outside ASCII, LF and CR LF line ends, Ctrl-Z at the end.
      {"CP437",
       zone + ",1,M\x81nchen_BBS,\xffK\x94ln\xff,J\x81rgen_M\x81LLER,P,300,IBN:m\x81n.example,"
              "INA:ok.example\n,2,\x8e\x99\x9a,L,S,P,300,ITN:bad_host\r\n\x1a\x1a",
       3},
      {"CP866", zone + ",1,\x8c\x8e\x91\x8a\x82\x80_\x8c\xae\xe1\xaa\xa2\xa0,L,S,P,300,IFC:x_y\r\n",
       2},
      {"KOI8-R", zone + ",1,\xed\xef\xf3\xeb\xf7\xe1,L,S,P,300\n", 2},
      // UTF-8: Cyrillic, a dotted capital I (two characters in lower case), Greek capitals,
      // NBSP and ideographic space around fields, a malformed byte, a keyword with a long s that
      // folds to "host", a flag name with a dotless i that upper-cases to INA, a line separator
      // inside an INA value, a CR inside a line.
      {"UTF-8",
       zone +
           ",1,\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90,\xc4\xb0stanbul,"
           "\xce\xa3\xce\x91\xce\xa3,P,300,\xc4\xb1NA:bad_host\r\n"
           ",2,\xc2\xa0Spaced\xe3\x80\x80,L\xff,S,P,300,INA:h.example\xe2\x80\xa8:IBN,IBN:a\rb\r\n"
           "Ho\xc5\xbft,5020,H,L,S,P,300\r\n,3,N,L,S,P,300,UXY:\xc3\xa9,IBN:bad_host\r\n"
           ",4,N,L,S,P,300,U,IBN:bad_host\r\n,5,N,L,S,P\r\n,6,N,,,,,\r\n",
       7},
      {"ASCII", zone + ",1,Caf\xe9_BBS,L,S,P,300,IBN:caf\xe9.example\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    const Nodelist list =
        NodelistParser(QString::fromLatin1(c.charset), 2, QString()).parse(c.text);
    ASSERT_EQ(list.entries.size(), c.entries);
    int unusable = 0;
    for (qsizetype i = 0; i < list.entries.size(); ++i) {
      const NodelistEntry& e = list.entries[i];
      EXPECT_EQ(list.entries.searchKey(i), keyOfText(e)) << e.raw().toStdString();
      NodelistFields fields;
      splitNodelistFields(e.raw(), fields);
      if (fields.size() > 7)
        unusable +=
            int(analyseFlags(fields.data() + 7, fields.size() - 7, e.phone(), e.systemName())
                    .badValues.size());
    }
    EXPECT_EQ(list.problems(NodelistProblemKind::badFlagValue), unusable);
  }
  // The long s folds to "host": the entry after that line is placed under net 5020.
  const Nodelist utf8 = NodelistParser(QStringLiteral("UTF-8"), 2, QString()).parse(cases[3].text);
  EXPECT_EQ(utf8.entries[3].kind(), NodelistEntryKind::host);
  EXPECT_EQ(utf8.entries[4].address().format(), QStringLiteral("2:5020/3"));
  EXPECT_EQ(utf8.problems(NodelistProblemKind::tooFewFields), 1);
  EXPECT_EQ(utf8.entries[2].systemName(), QStringLiteral("Spaced"));
}

// Lines whose one letter outside ASCII falls at every place of a sixteen-byte block, between
// lines of ASCII only, with LF and CR LF line ends mixed: every search key is its entry's text
// lower-cased, fields with blanks or nothing around them included, and the CRC is the file's.
TEST(NodelistParserTest, EveryLineIsReadAsItsOwnCharacters) {
  QByteArray text = ";A header\r\nZone,2,Z,L,S,P,300\r\n";
  for (int k = 0; k < 40; ++k) {
    const QByteArray number = QByteArray::number(k + 1);
    const QByteArray pad(k, k % 3 == 0 ? 'A' : '_');
    const QByteArray end = k % 4 == 0 ? "\n" : "\r\n";
    if (k % 2 == 0)
      text += "," + number + "," + pad + "\x8e_BBS,Town,Sys_Op,P,300,IBN:x.example" + end;
    else if (k % 5 == 1)
      text += "," + number + ", " + pad + "Spaced ,,Sys Op,P,300" + end;
    else
      text += "," + number + "," + pad + "Plain_BBS,Big_TOWN,Sys_Op,P,300,CM" + end;
  }
  text += ",99,Last\x8e,T,S,P,300";
  const Nodelist list = parseText(text);
  ASSERT_EQ(list.entries.size(), 42);
  for (qsizetype i = 0; i < list.entries.size(); ++i) {
    const NodelistEntry& e = list.entries[i];
    EXPECT_EQ(list.entries.searchKey(i), keyOfText(e)) << e.raw().toStdString();
  }
  EXPECT_EQ(list.entries[1].systemName(), QStringLiteral("\u00c4_BBS"));
  EXPECT_EQ(list.computedCrc, nodelistCrc16(text));
}

// A line of 1024 bytes outside ASCII is read whole, though its UTF-8 takes more than 1024 bytes.
TEST(NodelistParserTest, ALongLineOfCodePageLettersIsReadWhole) {
  const QByteArray head = "Zone,2,";
  const QByteArray name(1024 - head.size() - 13, '\x8e');
  const QByteArray text = head + name + ",L,S,P,300,CM\n";
  ASSERT_EQ(text.size(), 1025);
  const Nodelist list = parseText(text);
  ASSERT_EQ(list.entries.size(), 1);
  EXPECT_EQ(list.entries[0].systemName(), QString(name.size(), QChar(0xC4)));
  EXPECT_EQ(list.entries.searchKey(0),
            (QStringLiteral("2:2/0 ") + QString(name.size(), QChar(0xE4)) + QStringLiteral(" l s"))
                .toUtf8());
}

}  // namespace parser_test_detail
}  // namespace
