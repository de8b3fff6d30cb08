// The nodelist CRC-16 (line ends, trailing Ctrl-Z and NUL, a header-only file) and what the header
// line says (day, year, declared CRC, NODEDIFF).
#include <QDateTime>
#include <gtest/gtest.h>

#include "nodelist/crc16.h"
#include "nodelist/parser.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace crc16_header_test_detail {

TEST(NodelistCrc16Test, CheckValueAndLineEnds) {
  // The published check value of this CRC, for the nine ASCII digits. It fixes polynomial, start
  // value and bit order at once.
  EXPECT_EQ(crc16Xmodem("123456789"), 0x31C3);
  const QByteArray crlf = ";A header\r\nZone,2,Z,L,S,P,300,CM\r\n,1,N,L,S,P,300\r\n";
  const auto want = nodelistCrc16(crlf);
  ASSERT_TRUE(want);
  // The header line is left out of the sum, and the line ends that follow it are counted as CR LF.
  EXPECT_EQ(*want, crc16Xmodem("Zone,2,Z,L,S,P,300,CM\r\n,1,N,L,S,P,300\r\n"));
  // All of these must give the same sum: bare LFs, a missing last line end, a lone CR at the end,
  // a trailing Ctrl-Z, and a mixed tail of Ctrl-Z and NUL. That tail needs its explicit length of
  // 5, as a C string would stop at the first NUL.
  const QByteArray same[] = {
      ";A header\nZone,2,Z,L,S,P,300,CM\n,1,N,L,S,P,300\n",
      ";A header\r\nZone,2,Z,L,S,P,300,CM\r\n,1,N,L,S,P,300",
      ";A header\r\nZone,2,Z,L,S,P,300,CM\r\n,1,N,L,S,P,300\r",
      ";A header\r\nZone,2,Z,L,S,P,300,CM\r\n,1,N,L,S,P,300\r\n\x1a",
      QByteArray(";A header\nZone,2,Z,L,S,P,300,CM\n,1,N,L,S,P,300\n") +
          QByteArray("\x1a\0\x1a\0\0", 5),
  };
  for (const QByteArray& b : same) EXPECT_EQ(nodelistCrc16(b), want) << b.toStdString();
  EXPECT_NE(nodelistCrc16(";A header\r\nZone,2,Z,L,S,P,300,CM\r\n,1,N,L,S,P,301\r\n"), want);

  // Without a line after the header there is no sum at all, rather than a sum of 0 that could be
  // compared with a declared value.
  EXPECT_FALSE(nodelistCrc16(";A header only"));
  EXPECT_FALSE(nodelistCrc16(";A header only\r\n"));
  EXPECT_FALSE(nodelistCrc16(";A header only\r\n\x1a"));
  EXPECT_FALSE(nodelistCrc16(""));
}

// One bit at a time, straight from the definition.
int slowCrc16(QByteArrayView bytes) {
  quint16 crc = 0;
  for (char c : bytes) {
    // The byte enters at the top, and eight shifts follow, each applying the polynomial when a one
    // bit leaves. For the byte 1 the register starts at 0x0100, reaches 0x8000 after seven shifts,
    // and the eighth gives 0x1021.
    crc ^= quint16(quint8(c) << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
  }
  return crc;
}

// Long runs go through the fast paths (sixty-four, sixteen and eight bytes at a time); lines of
// every length, with bare LFs among CR LFs, must give what the definition gives.
TEST(NodelistCrc16Test, LongInputsAgreeWithTheDefinition) {
  // A fixed seed makes every run use the same data. The upper half of the state is taken because
  // the low bits of such a generator repeat after short periods.
  quint32 seed = 12345;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  // The lengths lie on and around the block sizes and their sums, such as 80 = 64 + 16 and 144 =
  // 128 + 16, where one path hands over to the next or leaves a few bytes over.
  for (int length :
       {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 100, 127, 128, 129, 143, 144, 145, 1000, 4099}) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (char& c : bytes) c = char(next());
    EXPECT_EQ(crc16Xmodem(bytes), slowCrc16(bytes)) << length;
  }
  // `file` is what the function receives and `fed` what it should sum: no header, and CR LF after
  // each line whatever the file has.
  QByteArray file = ";header\r\n";
  QByteArray fed;
  for (int line = 0; line < 300; ++line) {
    // Lengths run from 0 to 199, so empty lines occur too. The text is letters only, so no stray
    // line end or Ctrl-Z can make the two buffers differ.
    QByteArray text(int(next() % 200), 'a');
    for (char& c : text) c = char('a' + next() % 26);
    const bool bare = next() % 3 == 0;
    file += text + (bare ? "\n" : "\r\n");
    fed += text + "\r\n";
  }
  EXPECT_EQ(nodelistCrc16(file), slowCrc16(fed));
}

TEST(NodelistCrc16Test, HeaderOnlyFileHasNoMismatch) {
  const Nodelist list = NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet"))
                            .parse(";A Nodelist for Friday, January 5, 2024 : 12345\r\n");
  // The header declares 12345, but with no computed sum there is nothing to compare, so no problem
  // is counted.
  EXPECT_FALSE(list.computedCrc);
  EXPECT_EQ(list.header.declaredCrc, 12345);
  EXPECT_EQ(list.problems(NodelistProblemKind::crcMismatch), 0);
  EXPECT_EQ(list.problemCount, 0);
}

TEST(NodelistHeaderTest, Table) {
  // The current time is passed in, so the result does not depend on the day the test runs. It
  // bounds the year: seen from March 2025, 2026 is accepted and 2027 is not.
  const QDateTime now(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
  struct Case {
    const char* line;
    std::optional<int> day, year, crc;
    bool nodediff;
  };
  // A day of 400 is dropped, and the 12 behind it is not taken instead. The year 1983 is passed
  // over for the later 2001. A CRC must fit in 16 bits, so 99999 and 65536 are refused, and it
  // must end the line, so "12345 7" declares none.
  const Case cases[] = {
      {";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 005 : 12345", 5, 2024, 12345,
       false},
      {";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 005 :99999", 5, 2024,
       std::nullopt, false},
      {";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 400 : 12345 7", std::nullopt,
       2024, std::nullopt, false},
      {";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 400 12 : 12345", std::nullopt,
       2024, 12345, false},
      {";A Nodelist for Friday, January 5, 1983 -- Day 005, issue 2001 : 00042", 5, 2001, 42,
       false},
      {";A Nodelist for Friday, January 5, 2027 -- Day number 005 : 00042", 5, std::nullopt, 42,
       false},
      {";A Nodelist for Friday, January 5, 2026 -- Day number 005 : 00042", 5, 2026, 42, false},
      {";A Nodelist for Friday -- Day number 005 : 00042", 5, std::nullopt, 42, false},
      {";A Nodelist issue 17 of 2024 : 00042", 17, 2024, 42, false},
      {";A FidoNet NodeDiff for Friday, January 12, 2024 -- Day #012 : 54321", 12, 2024, 54321,
       true},
      {";A header : 65536", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const NodelistHeader h = NodelistParser::parseHeader(QString::fromUtf8(c.line), now);
    EXPECT_EQ(h.day, c.day) << c.line;
    EXPECT_EQ(h.year, c.year) << c.line;
    EXPECT_EQ(h.declaredCrc, c.crc) << c.line;
    EXPECT_EQ(h.nodediff, c.nodediff) << c.line;
  }
}

// A header of ASCII only is read by a scan of its own; one with any other character by the
// patterns. A leading "é " changes none of the facts, so the two readings must agree.
TEST(NodelistHeaderTest, AsciiLinesReadAsThePatternsReadThem) {
  const QDateTime now(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
  // These probe where a word or number begins and ends: digits joined to letters or underscores,
  // tabs and vertical tabs as spaces, mixed case, several dates in one line, numbers of too many
  // digits, and a bare semicolon.
  const char* const lines[] = {
      ";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 005 : 12345",
      ";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 400 : 12345 7",
      ";A Nodelist for Friday, January 5, 1983 -- Day 005, issue 2001 : 00042",
      ";Day 1234 and 12 in 2019",
      ";day5 Daynumber 7 xDay 9",
      ";Day number : 2020",
      ";Day #7 : 1234 5",
      ";Day\tnumber\v 8_ 2024",
      ";May 5,2024 then june 30, 2023",
      ";MAY 05,  2024",
      ";may 123, 2024 and 1999",
      ";xJanuary 5, 20245",
      ";_2024_ 2024a a2024 2024",
      ";A NodeDIFF for December 31,\t2024 :  65535 ",
      ";NODEDIF F",
      ";Day 0 then 12",
      ";",
      ";::: 12345",
      ";header: 1234",
      ";issue 12:34:00042",
  };
  for (const char* line : lines) {
    const QString text = QString::fromUtf8(line);
    // This compares the two readings only with each other, so an error common to both would pass
    // here. The table above pins the actual values.
    EXPECT_EQ(NodelistParser::parseHeader(text, now),
              NodelistParser::parseHeader(QStringLiteral("\u00e9 ") + text, now))
        << line;
  }
}

}  // namespace crc16_header_test_detail
}  // namespace
