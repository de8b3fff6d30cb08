/*
 * Checks how FTN addresses are read, printed, compared and completed from a base address, alone
 * and in lists. Most tests are tables of texts with the expected fields or printed form. The last
 * test takes another path: it generates texts and compares the readers under test with
 * patternParse() and patternList(), a second implementation built on regular expressions. Both
 * sides go through spelled(), because address equality overlooks differences that matter there. A
 * change to the accepted grammar therefore has to be made in the patterns as well as in the
 * tables.
 */
#include <QSet>
#include <gtest/gtest.h>
#include <random>

#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
// Uses the throwing reader, so a mistyped address in a test ends that test with an exception and
// does not go on with an empty value.
FtnAddress addr(const char* text) {
  return FtnAddress::parse(QString::fromUtf8(text));
}

// The grammar as patterns: what the hand-written readers must answer for every text.
std::optional<FtnAddress> patternParse(const QString& text) {
  // Static, so the pattern is compiled once and not in every round of the generated test. The
  // groups are zone, net, node, point and domain, in that order.
  static const EcmaRegex full(QStringLiteral(
      "^(?:(\\d{1,5}):)?(\\d{1,5})/(\\d{1,5})(?:\\.(\\d{1,5}))?(?:@([A-Za-z0-9._-]+))?$"));
  const QString trimmed = trimText(text);
  const EcmaMatch m = full.match(trimmed);
  if (!m) return std::nullopt;
  const auto number = [&m](int g) -> std::optional<int> {
    if (!m.hasCaptured(g)) return std::nullopt;
    // The pattern allows five digits at most, so the largest value is 99999 and the conversion
    // cannot overflow.
    return m.captured(g).toInt();
  };
  // Net and node are mandatory in the pattern, so both can be dereferenced after a match. An
  // unwritten zone or point stays nullopt, which differs from a written 0. The trimmed text
  // becomes the source text.
  return FtnAddress(number(1), *number(2), *number(3), number(4),
                    m.hasCaptured(5) ? std::optional<QString>(m.captured(5)) : std::nullopt,
                    trimmed);
}

// Reads a bare list entry as a signed decimal or 0x number and gives nullopt for anything else,
// including values outside int.
std::optional<int> patternListInteger(const QString& piece) {
  static const EcmaRegex decimal(QStringLiteral("^[+-]?\\d+$"));
  static const EcmaRegex hex(QStringLiteral("^[+-]?0[xX][0-9a-fA-F]+$"));
  bool ok = false;
  if (decimal.test(piece)) {
    const qlonglong v = piece.toLongLong(&ok, 10);
    // Two separate limits apply: ok is false for a number too long for 64 bits, and the range
    // check stops one such as 2147483648, which fits 64 bits but not int.
    if (ok && v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
    return std::nullopt;
  }
  if (!hex.test(piece)) return std::nullopt;
  const bool negative = piece.startsWith(u'-');
  // The sign has to go first so that mid(2) removes exactly the "0x": "-0x10" becomes "0x10", then
  // "10", which is 16 and gets its sign back as -16.
  const QString digits = piece.startsWith(u'+') || negative ? piece.mid(1) : piece;
  const qlonglong v = digits.mid(2).toLongLong(&ok, 16);
  // The limit applies to the magnitude, before the sign. So -0x7fffffff is accepted and
  // -0x80000000 is refused, although the decimal -2147483648 is allowed.
  if (ok && v <= INT_MAX) return static_cast<int>(negative ? -v : v);
  return std::nullopt;
}

// Walks the entries from left to right while remembering the net of the last full address. Order
// matters, since a bare number depends on what came before it.
QList<FtnAddress> patternList(const QString& text) {
  static const EcmaRegex spaces(QStringLiteral("\\s+"));
  QList<FtnAddress> out;
  std::optional<int> net;
  for (const QString& piece : spaces.split(trimText(text))) {
    // Splitting an empty text still yields one empty piece.
    if (piece.isEmpty()) continue;
    if (piece.contains(u'/')) {
      // An entry with a slash that is no valid address, such as "1/2@", falls through to the
      // number check, fails there too and is dropped. The remembered net stays as it was.
      if (auto full = patternParse(piece)) {
        out.append(*full);
        net = full->net();
        continue;
      }
    }
    if (auto number = patternListInteger(piece)) {
      // A number before the first full address has no net and is dropped. The zone is left empty
      // even when the full address had one, so "1:23/45 46" gives 23/46 as its second entry.
      if (net) out.append(FtnAddress(std::nullopt, *net, *number));
    }
  }
  return out;
}

// Every field, the source text and whether the zone and point were written.
QString spelled(const std::optional<FtnAddress>& a) {
  if (!a) return QStringLiteral("none");
  // A missing part prints as "-" and a written zero as "0", so "1/2.0" becomes "-|1|2|0|-|1/2.0".
  // Comparing the addresses themselves would treat point 0 and no point as equal.
  return QStringLiteral("%1|%2|%3|%4|%5|%6")
      .arg(a->zone() ? QString::number(*a->zone()) : QStringLiteral("-"))
      .arg(a->net())
      .arg(a->node())
      .arg(a->point() ? QString::number(*a->point()) : QStringLiteral("-"))
      .arg(a->domain().value_or(QStringLiteral("-")),
           a->sourceText().value_or(QStringLiteral("-")));
}

QStringList spelled(const QList<FtnAddress>& list) {
  QStringList out;
  for (const FtnAddress& a : list) out << spelled(a);
  return out;
}
}  // namespace

TEST(FtnAddress, ParsesTheFullGrammar) {
  struct Case {
    const char* text;
    std::optional<int> zone;
    int net, node;
    std::optional<int> point;
    std::optional<QString> domain;
  };
  // The rows cover the five-digit maximum, leading zeros that do not change the value, and a
  // written point 0, which must be kept as 0 and not turned into a missing point.
  const Case cases[] = {
      {"1:23/45", 1, 23, 45, std::nullopt, std::nullopt},
      {"23/45", std::nullopt, 23, 45, std::nullopt, std::nullopt},
      {"2:5020/1042.7@fidonet", 2, 5020, 1042, 7, QStringLiteral("fidonet")},
      {"  1:23/45.0  ", 1, 23, 45, 0, std::nullopt},
      {"01:023/0045", 1, 23, 45, std::nullopt, std::nullopt},
      {"0:99999/99999.99999@a_b-c.d", 0, 99999, 99999, 99999, QStringLiteral("a_b-c.d")},
  };
  for (const Case& c : cases) {
    const auto a = FtnAddress::tryParse(QString::fromUtf8(c.text));
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->zone(), c.zone) << c.text;
    EXPECT_EQ(a->net(), c.net) << c.text;
    EXPECT_EQ(a->node(), c.node) << c.text;
    EXPECT_EQ(a->point(), c.point) << c.text;
    EXPECT_EQ(a->domain(), c.domain) << c.text;
    EXPECT_EQ(a->sourceText(), QString::fromUtf8(c.text).trimmed()) << c.text;
  }
}

TEST(FtnAddress, RefusesWhatTheGrammarDoesNot) {
  for (const char* text :
       {"123456/1", "1:23/45.6.7", "1:23/", "1:23 /45", "1:23/45@fido net", "", "   ", "1:/45",
        "1:23/45@", "a:23/45", "1:23/45.", "1:23/45 x", "\xd9\xa1:23/45"}) {
    const QString t = QString::fromUtf8(text);
    EXPECT_FALSE(FtnAddress::tryParse(t)) << text;
    // Both readers must agree on a refusal: tryParse() gives nothing and parse() throws. The
    // failure below is reached when parse() returns normally.
    try {
      FtnAddress::parse(t);
      ADD_FAILURE() << text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Not an FTN address"));
      // The exception carries the text as it was given, blanks included, not the trimmed form.
      EXPECT_EQ(e.source(), t);
    }
  }
}

// Dropping ".0" belongs to format(); the source text keeps it. Zone 0 is a real value for printing
// and must not be dropped the same way.
TEST(FtnAddress, PrintsWithoutPointZeroAndKeepsDomainCase) {
  EXPECT_EQ(addr(" 1:23/45.0 ").format(), QStringLiteral("1:23/45"));
  EXPECT_EQ(addr("1:23/45.0").sourceText(), QStringLiteral("1:23/45.0"));
  EXPECT_EQ(addr("0:1/2").format(), QStringLiteral("0:1/2"));
  EXPECT_EQ(addr("23/45.6@FidoNet").format(), QStringLiteral("23/45.6@FidoNet"));
  EXPECT_EQ(FtnAddress(2, 5020, 1, 3, QStringLiteral("x")).format(),
            QStringLiteral("2:5020/1.3@x"));
}

TEST(FtnAddress, EqualityHashAndLooseMatching) {
  EXPECT_EQ(addr("1:23/45.0"), addr("1:23/45"));
  EXPECT_EQ(addr("1:23/45@FidoNet"), addr("1:23/45@fidonet"));
  // Equal addresses must have equal hashes, or a QSet could miss an element it holds. Hashing
  // therefore has to ignore domain case and point 0 just as equality does.
  EXPECT_EQ(qHash(addr("1:23/45@FidoNet")), qHash(addr("1:23/45@fidonet")));
  EXPECT_EQ(qHash(addr("1:23/45.0")), qHash(addr("1:23/45")));
  QSet<FtnAddress> set{addr("1:23/45@FidoNet")};
  EXPECT_TRUE(set.contains(addr("1:23/45.0@FIDONET")));

  EXPECT_NE(addr("1:23/45"), addr("23/45"));
  EXPECT_NE(addr("1:23/45"), addr("1:23/45@fidonet"));
  // In matches() a zone or domain missing on one side agrees with whatever the other has, but the
  // point is compared strictly: 23/45 does not match 23/45.1.
  EXPECT_TRUE(addr("1:23/45").matches(addr("23/45")));
  EXPECT_TRUE(addr("23/45").matches(addr("1:23/45")));
  EXPECT_TRUE(addr("1:23/45").matches(addr("1:23/45@fidonet")));
  EXPECT_FALSE(addr("23/45").matches(addr("23/45.1")));
  EXPECT_FALSE(addr("1:23/45@a").matches(addr("1:23/45@b")));
  EXPECT_FALSE(addr("1:23/45").matches(addr("2:23/45")));
  EXPECT_TRUE(addr("1:23/45@Fido").matches(addr("1:23/45.0@fido")));
}

TEST(FtnAddress, RelativeAddresses) {
  const FtnAddress base = addr("1:23/45");
  struct Case {
    const char* text;
    const char* expected;  // nullptr: nothing
  };
  // Parts missing on the left come from the base: ".8" takes zone, net and node, "67" takes zone
  // and net, "99/67" takes the zone. A slash with no node after it, or a domain alone, gives
  // nothing.
  const Case cases[] = {
      {"67", "1:23/67"},    {".8", "1:23/45.8"},    {"67.8", "1:23/67.8"},
      {"99/67", "1:99/67"}, {"3:99/67", "3:99/67"}, {"99/", nullptr},
      {"", nullptr},        {"  67  ", "1:23/67"},  {"67@Fido", "1:23/67@Fido"},
      {"3:99/", nullptr},   {"@fido", nullptr},     {"x", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = FtnAddress::tryParseRelative(QString::fromUtf8(c.text), base);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->format(), QString::fromUtf8(c.expected)) << c.text;
  }
  // A completed address was not written that way by anyone, so it has no source text.
  EXPECT_FALSE(FtnAddress::tryParseRelative(QStringLiteral("67"), base)->sourceText());
  // A domain of the base is not inherited; a zone written on the relative path is not used.
  EXPECT_FALSE(FtnAddress::tryParseRelative(QStringLiteral("67"), addr("1:23/45@fido"))->domain());
  // A base without a zone cannot supply one, so the result has none either, but a full address
  // keeps the zone it was written with.
  const FtnAddress noZone = addr("23/45");
  EXPECT_FALSE(FtnAddress::tryParseRelative(QStringLiteral("67"), noZone)->zone());
  EXPECT_EQ(FtnAddress::tryParseRelative(QStringLiteral("99/67"), noZone)->format(),
            QStringLiteral("99/67"));
  EXPECT_EQ(FtnAddress::tryParseRelative(QStringLiteral("1:99/67"), noZone)->format(),
            QStringLiteral("1:99/67"));
}

TEST(FtnAddress, AddressListsTakeTheNetButNotTheZone) {
  // The net is 23 for 46 and 47, then 1:99/1 changes it to 99 for the rest. The entry 0x10 is
  // hexadecimal and gives node 16, "x" is skipped, and -3 is kept as a negative node.
  const QList<FtnAddress> list =
      FtnAddress::parseAddressList(QStringLiteral(" 1:23/45 46\t47  1:99/1 2 0x10 x -3 "));
  QStringList printed;
  for (const FtnAddress& a : list) printed << a.format();
  EXPECT_EQ(printed,
            (QStringList{"1:23/45", "23/46", "23/47", "1:99/1", "99/2", "99/16", "99/-3"}));
  EXPECT_EQ(list[0].sourceText(), QStringLiteral("1:23/45"));
  EXPECT_FALSE(list[1].zone());
  EXPECT_FALSE(list[1].sourceText());
  EXPECT_TRUE(FtnAddress::parseAddressList(QStringLiteral("")).isEmpty());
  EXPECT_TRUE(FtnAddress::parseAddressList(QStringLiteral("  \t ")).isEmpty());
  const QList<FtnAddress> late = FtnAddress::parseAddressList(QStringLiteral("5 6 1:2/3"));
  ASSERT_EQ(late.size(), 1);
  EXPECT_EQ(late[0].format(), QStringLiteral("1:2/3"));
  EXPECT_EQ(FtnAddress::parseAddressList(QStringLiteral("2:5020/1 1 1")).size(),
            3);  // repeats kept
}

TEST(FtnAddress, BossNode) {
  // Removing the point changes the address, so the old source text no longer describes it and is
  // cleared. An address without a point comes back with its source text intact.
  const FtnAddress boss = addr("1:23/45.6@Fido").bossNode();
  EXPECT_EQ(boss.format(), QStringLiteral("1:23/45@Fido"));
  EXPECT_FALSE(boss.point());
  EXPECT_FALSE(boss.sourceText());
  const FtnAddress node = addr("1:23/45");
  EXPECT_EQ(node.bossNode().sourceText(), node.sourceText());
  EXPECT_EQ(node.bossNode(), node);
}

TEST(NodeIdentity, OwnsWhatAnyAddressMatches) {
  // Ownership uses the loose match, so 5020/1042.7 is owned without its zone. The node 2:5020/1042
  // is not, because its point differs. The main address comes first in all().
  const NodeIdentity id(addr("2:5020/1042.7"), {addr("21:1/100.7@fsxnet")});
  ASSERT_EQ(id.all().size(), 2);
  EXPECT_EQ(id.all()[0], addr("2:5020/1042.7"));
  EXPECT_TRUE(id.owns(addr("5020/1042.7")));
  EXPECT_TRUE(id.owns(addr("21:1/100.7@FSXNET")));
  EXPECT_FALSE(id.owns(addr("2:5020/1042")));
  EXPECT_TRUE(NodeIdentity(addr("1:2/3")).akas().isEmpty());
}

TEST(HostPort, BracketsIpv6Literals) {
  // Without the brackets the colon before the port could not be told from the colons of the
  // address.
  EXPECT_EQ(hostPort(QStringLiteral("::1"), 24554), QStringLiteral("[::1]:24554"));
  EXPECT_EQ(hostPort(QStringLiteral("f.n5020.z2.binkp.net"), 24554),
            QStringLiteral("f.n5020.z2.binkp.net:24554"));
}

TEST(FtnAddress, HandReadersAnswerAsTheGrammarsPatterns) {
  // Texts made of the grammar's own characters, white space of every kind (U+0085 is trimmed but
  // does not separate list entries) and a few that no rule takes.
  const char16_t alphabet[] = {u'0', u'1',  u'5',   u'9',   u':',   u'/',   u'.',   u'@',
                               u'a', u'Z',  u'_',   u'-',   u'+',   u'x',   u'X',   u'f',
                               u' ', u'\t', 0x00A0, 0x0085, 0xFEFF, 0x2003, 0x0661, u'\n'};
  // The fixed seed makes a run repeatable with the same standard library, so a reported text can
  // be reproduced.
  std::mt19937 rng(66);
  // Both bounds of the distribution are inclusive, hence the minus one.
  std::uniform_int_distribution<int> pick(0, int(std::size(alphabet)) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> digits(0, 7);
  // Chance would hardly produce these: both ends of the int range, the sign and hex rules, a
  // number too long for 64 bits and one that is long just through leading zeros.
  const QStringList fixed = {"2147483647",
                             "-2147483648",
                             "2147483648",
                             "-0x7fffffff",
                             "-0x80000000",
                             "0x",
                             "+0x1F",
                             "99999999999999999999999",
                             "00000000000000000000012",
                             "1:23/45 +7 0x1g 1/2@ 3"};
  for (int round = 0; round < 60000; ++round) {
    QString text;
    if (round < fixed.size()) {
      // The leading "1/1 " supplies a net. Without it both list readers would drop the numbers and
      // the comparison would prove nothing.
      text = QStringLiteral("1/1 ") + fixed[round];
    } else {
      // Runs of digits of every length around the grammar's five, between single characters.
      for (int n = length(rng); n > 0; --n) {
        text += QChar(alphabet[pick(rng)]);
        for (int d = digits(rng); d > 0; --d) text += QChar(u'0' + char16_t(rng() % 10));
      }
    }
    // Stops at the first difference and prints the text that caused it, so one fault does not
    // flood the output with thousands of lines.
    ASSERT_EQ(spelled(FtnAddress::tryParse(text)), spelled(patternParse(text)))
        << text.toStdString();
    ASSERT_EQ(spelled(FtnAddress::parseAddressList(text)), spelled(patternList(text)))
        << text.toStdString();
  }
}
