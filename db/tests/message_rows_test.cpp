// Message, body and group rows: the sender's date-time in both stored forms, the FTN side data's
// exact JSON, addressees in three columns, summaries and bodies (also over random rows against
// the plain parsers), UTC purge times.
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/text/regex.h"
#include "db/converters.h"
#include "db/rows/groups_row.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"
#include "db/tests/row_test_support.h"
#include "testing/qt_printers.h"

using lw::NaiveDateTime;
using lw::row_testing::OneTable;

namespace message_rows_test_detail {

// Checks how stored rows and model values turn into each other, in both directions, for dates, FTN
// side data, addressees, messages, bodies and groups. Some tests compare with texts and values
// written out in full; others compute the result a second, plainer way and demand equality, down
// to the kind of failure. Tests that need a table insert a companion, read the row back and
// convert it, then force single columns to values the conversion must refuse or read as none. A
// message starts from the companion built here, to which a test adds the columns it is about.
lw::MessagesCompanion minimalMessage() {
  lw::MessagesCompanion c;
  c.groupId = qint64(3);
  c.fromName = QString("Ann");
  c.toName = QString("All");
  c.subject = QString("Hello");
  c.arrivedAt = qint64(0);
  c.security = lw::SessionSecurity::secure;
  return c;
}

}  // namespace message_rows_test_detail

using namespace message_rows_test_detail;

TEST(WrittenAt, BothStoredForms) {
  EXPECT_EQ(lw::naiveToText(NaiveDateTime(987, 3, 5, 7, 8, 9)), "0987-03-05T07:08:09");
  EXPECT_EQ(lw::naiveToText(NaiveDateTime(2024, 12, 31, 23, 59, 0)), "2024-12-31T23:59:00");
  // Writing does not ask whether the date exists: year 0 is written here, while reading a text
  // with year 0 gives none further down.
  EXPECT_EQ(lw::naiveToText(NaiveDateTime(0, 1, 2, 3, 4, 5)), "0000-01-02T03:04:05");
  EXPECT_EQ(lw::naiveToText(NaiveDateTime(12345, 1, 2, 3, 4, 5)), "12345-01-02T03:04:05");
  // The minus sign counts toward the width of four, so -5 becomes -005.
  EXPECT_EQ(lw::naiveToText(NaiveDateTime(-5, 1, 2, 3, 4, 5)), "-005-01-02T03:04:05");

  struct Case {
    const char* text;
    std::optional<NaiveDateTime> fields;
  };
  // An offset is taken off to reach UTC and the result keeps no zone: 07:08:09.750+03:00 gives
  // 04:08:09 with the fraction dropped, and 01:00 +0300 on the 5th gives 22:00 on the 4th. A text
  // without an offset is kept as it stands.
  const Case cases[] = {
      {"2024-03-05T07:08:09", NaiveDateTime(2024, 3, 5, 7, 8, 9)},
      {"2023-02-30T10:00:00", std::nullopt},  // first form, no calendar date: none, no error
      {"0000-01-01T00:00:00", std::nullopt},
      {"2024-03-05 07:08:09", NaiveDateTime(2024, 3, 5, 7, 8, 9)},  // second form
      {"20240305T070809", NaiveDateTime(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05T07:08:09Z", NaiveDateTime(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05T07:08:09.750+03:00", NaiveDateTime(2024, 3, 5, 4, 8, 9)},
      {"2024-03-05T01:00:00 +0300", NaiveDateTime(2024, 3, 4, 22, 0, 0)},
      {"2024-03-05T22:30:00-02", NaiveDateTime(2024, 3, 6, 0, 30, 0)},
      {"2024-03-05", NaiveDateTime(2024, 3, 5, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    const auto read = lw::naiveFromTextOrNull(c.text);
    // Stops the test on a mismatch, since the next lines dereference both optionals.
    ASSERT_EQ(read.has_value(), c.fields.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(lw::naiveToText(*read), lw::naiveToText(*c.fields)) << c.text;
    }
  }
  // Texts of neither form throw, unlike an impossible date in the first form, which reads as none.
  // Single-digit months, a one-digit offset and anything after the zone count as neither.
  for (const char* bad :
       {"", "yesterday", "2024-3-5T07:08:09", "2024-03-05T07:08:09+3", "2024-03-05T07:08:09 Z x"}) {
    EXPECT_THROW(lw::naiveFromTextOrNull(bad), lw::FormatError) << bad;
  }
}

TEST(FtnJson, ExactKeyOrderAndRoundTrip) {
  lw::FtnMessageExtras::Fields f;
  f.kludges = {{"MSGID", {"2:5020/1 12345678"}}, {"PID", {"Larkwing", "again"}}};
  f.rawKludgeLines = {"MSGID: 2:5020/1 12345678", "PID: Larkwing"};
  f.tearline = QString("Larkwing");
  f.origin = QString("Home (2:5020/1.0)");
  // One address is parsed from a text without a zone, the other is built from net and node alone;
  // both are written without a zone.
  f.seenBy = {*lw::FtnAddress::tryParse("5020/1"), lw::FtnAddress(std::nullopt, 5020, 2)};
  f.path = {*lw::FtnAddress::tryParse("2:5020/1.0")};
  const auto text = lw::ftnExtrasToJson(lw::FtnMessageExtras(f));
  ASSERT_TRUE(text);
  // Compared as a whole text, so key order and the lack of spaces are fixed too, not just the
  // content.
  EXPECT_EQ(*text, R"({"kludges":{"MSGID":["2:5020/1 12345678"],"PID":["Larkwing","again"]},)"
                   R"("rawKludgeLines":["MSGID: 2:5020/1 12345678","PID: Larkwing"],)"
                   R"j("tearline":"Larkwing","origin":"Home (2:5020/1.0)",)j"
                   R"("seenBy":["5020/1","5020/2"],"path":["2:5020/1.0"]})");
  const auto back = lw::ftnExtrasFromJson(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kludges(), f.kludges);
  EXPECT_EQ(back->rawKludgeLines(), f.rawKludgeLines);
  EXPECT_EQ(back->tearline(), f.tearline);
  // The trailing .0 survives the round trip because the address keeps the text it was parsed from.
  EXPECT_EQ(back->path()[0].sourceText(), QString("2:5020/1.0"));
  EXPECT_EQ(lw::ftnExtrasToJson(back), text);

  // Without tearline and origin both keys are written as null and read back as none.
  const auto bare = lw::ftnExtrasToJson(lw::FtnMessageExtras());
  EXPECT_EQ(bare, QString(R"({"kludges":{},"rawKludgeLines":[],"tearline":null,"origin":null,)"
                          R"("seenBy":[],"path":[]})"));
  EXPECT_EQ(lw::ftnExtrasFromJson(bare)->tearline(), std::nullopt);
  // No side data at all stays none in both directions, which is different from the empty side data
  // above, written as an object with empty members.
  EXPECT_EQ(lw::ftnExtrasToJson(std::nullopt), std::nullopt);
  EXPECT_EQ(lw::ftnExtrasFromJson(std::nullopt), std::nullopt);

  // Lenient where the format allows, strict about kinds.
  const auto sparse = lw::ftnExtrasFromJson(QString(R"({"seenBy":["2:5020/1","junk"],"other":1})"));
  // One of the two addresses is left: the unreadable one is skipped without an error. The unknown
  // key is ignored, and absent members read as empty.
  EXPECT_EQ(sparse->seenBy().size(), 1);
  EXPECT_TRUE(sparse->kludges().isEmpty());
  // A member of the wrong JSON kind is refused with a TypeError even where a missing one is fine;
  // only a text that is no JSON at all gives a FormatError.
  for (const char* bad :
       {R"([])", R"({"kludges":[]})", R"({"kludges":{"PID":"x"}})", R"({"tearline":5})",
        R"({"path":{}})", R"({"seenBy":[1]})", R"({"rawKludgeLines":[null]})"}) {
    EXPECT_THROW(lw::ftnExtrasFromJson(QString(bad)), lw::TypeError) << bad;
  }
  EXPECT_THROW(lw::ftnExtrasFromJson(QString("{")), lw::FormatError);
}

// The FTN data written as the JSON library writes the same members, for texts that need escaping,
// are not ASCII or not well-formed, and kludge names given twice.
TEST(FtnJson, WrittenAsTheJsonLibraryWritesTheSameTree) {
  // Builds the expected text through the JSON library, member by member in the stored order, since
  // the result is compared as text.
  const auto tree = [](const lw::FtnMessageExtras& e) {
    lw::Json kludges = lw::Json::object();
    // Assignment by name means that for a name met twice the later values replace the earlier
    // ones, and the name appears once in the object.
    for (const auto& [name, values] : e.kludges())
      kludges[name.toStdString()] = lw::jsonStringList(values);
    const auto addresses = [](const QList<lw::FtnAddress>& list) {
      lw::Json out = lw::Json::array();
      for (const lw::FtnAddress& a : list) out.push_back(lw::jsonString(lw::addressColumnText(a)));
      return out;
    };
    const auto optional = [](const std::optional<QString>& t) {
      return t ? lw::jsonString(*t) : lw::Json(nullptr);
    };
    lw::Json object = lw::Json::object();
    object["kludges"] = std::move(kludges);
    object["rawKludgeLines"] = lw::jsonStringList(e.rawKludgeLines());
    object["tearline"] = optional(e.tearline());
    object["origin"] = optional(e.origin());
    object["seenBy"] = addresses(e.seenBy());
    object["path"] = addresses(e.path());
    return lw::writeJson(object);
  };
  // Quote, backslash and control characters, with and without a short escape. The library's output
  // decides how each must look.
  const QString controls = QString::fromUtf8("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f e");
  // Characters of two, three and four bytes in UTF-8; the emoji is also a surrogate pair in a
  // QString.
  const QString wide = QString::fromUtf8("Привет ёж € 😀 ß");
  // A high surrogate followed by a letter and a low one at the very end: neither forms a pair, so
  // the text has no valid UTF-8 form.
  const QString lone = QStringLiteral("x") + QChar(0xD800) + QChar(u'y') + QChar(0xDC00);
  struct Case {
    const char* what;
    QList<lw::FtnKludge> kludges;
    QStringList raw;
    std::optional<QString> tearline;
    QList<lw::FtnAddress> seenBy;
  };
  const QList<Case> cases{
      {"nothing", {}, {}, std::nullopt, {}},
      {"plain",
       {{"MSGID", {"2:5020/1 1234abcd"}}, {"TZUTC", {"0300"}}},
       {"MSGID: 2:5020/1 1234abcd"},
       QString("GoldED+"),
       {*lw::FtnAddress::tryParse("5020/1"), *lw::FtnAddress::tryParse("2:5020/2.3@fidonet")}},
      {"escapes", {{controls, {controls, ""}}}, {controls}, controls, {}},
      {"not ASCII", {{wide, {wide}}}, {wide, wide}, wide, {}},
      {"lone surrogates", {{"PID", {lone}}}, {lone}, lone, {}},
      {"a lone surrogate in a name", {{lone, {"x"}}}, {}, std::nullopt, {}},
      {"a name twice", {{"PID", {"a"}}, {"TID", {"b"}}, {"PID", {"c", "d"}}}, {}, QString(""), {}},
  };
  for (const Case& c : cases) {
    lw::FtnMessageExtras::Fields f;
    f.kludges = c.kludges;
    f.rawKludgeLines = c.raw;
    f.tearline = c.tearline;
    // The added mark makes origin differ from tearline, so that writing one in place of the other
    // would be noticed.
    f.origin = c.tearline ? std::optional(*c.tearline + u'!') : std::nullopt;
    f.seenBy = c.seenBy;
    f.path = c.seenBy;
    const lw::FtnMessageExtras extras(f);
    EXPECT_EQ(lw::ftnExtrasToJson(extras), tree(extras)) << c.what;
  }
}

TEST(Addressees, ColumnsKeepTheAddressAsWritten) {
  const auto written = lw::addresseeToColumns(lw::MessageAddressee(
      "Ann", lw::FtnAddress::tryParse("1:23/45.0"), QString("ann@example.org")));
  EXPECT_EQ(written,
            (lw::AddresseeColumns{"Ann", QString("1:23/45.0"), QString("ann@example.org")}));
  // An address built from numbers has no source text, so it is formatted, and a point of 0 is left
  // out: 1:23/45 and not 1:23/45.0.
  EXPECT_EQ(lw::addresseeToColumns(lw::MessageAddressee("Bob", lw::FtnAddress(1, 23, 45, 0))).ftn,
            QString("1:23/45"));
  EXPECT_EQ(lw::addresseeToColumns(lw::MessageAddressee("All")),
            (lw::AddresseeColumns{"All", std::nullopt, std::nullopt}));

  const auto read = lw::addresseeFromColumns("Ann", QString("1:23/45.0"), std::nullopt);
  EXPECT_EQ(lw::addresseeToColumns(read).ftn, QString("1:23/45.0"));
  // An FTN text that does not parse is dropped without an error, while the name and the raw
  // address stay.
  const auto junk = lw::addresseeFromColumns("Ann", QString("junk"), QString("raw"));
  EXPECT_EQ(junk, lw::MessageAddressee("Ann", std::nullopt, QString("raw")));
}

TEST(MessageRows, SummaryFromAStoredRow) {
  OneTable t(lw::messagesTable());
  auto m = minimalMessage();
  m.fromFtn = QString("2:5020/1.0");
  m.writtenAt = QString("2024-03-05T07:08:09");
  m.msgidOrigin = QString("2:5020/1");
  m.msgidSerial = QString("abcd1234");
  m.replyOrigin = QString("2:5020/2");  // no serial: no reply id
  m.nntpReferences = QString(R"(["<a@x>","<b@x>"])");
  m.badMailReason = lw::BadMailReason::notForUs;
  // The first row of a fresh table gets id 1, which the checks below rely on.
  EXPECT_EQ(t.insert(m), 1);
  const auto row = t.only<lw::MessageRow>();
  // Neither column was set in the companion, so these zeros come from the table's defaults.
  EXPECT_EQ(row.localFlags, 0);
  EXPECT_EQ(row.score, 0);
  const lw::MessageSummary s = lw::summaryFromRow(row);
  EXPECT_EQ(s.id(), 1);
  EXPECT_EQ(s.groupId(), 3);
  EXPECT_EQ(lw::addresseeToColumns(s.from()).ftn, QString("2:5020/1.0"));
  EXPECT_EQ(s.writtenAt(), NaiveDateTime(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(s.arrivedAt().toMSecsSinceEpoch(), 0);
  // The arrival is handed out in local time; the check above compares the instant, which does not
  // depend on the zone.
  EXPECT_EQ(s.arrivedAt().timeSpec(), Qt::LocalTime);
  EXPECT_EQ(s.msgId(), lw::FtnMsgId("2:5020/1", "abcd1234"));
  EXPECT_EQ(s.replyTo(), std::nullopt);
  EXPECT_EQ(s.references(), QStringList({"<a@x>", "<b@x>"}));
  EXPECT_EQ(s.security(), lw::SessionSecurity::secure);
  EXPECT_EQ(s.state(), lw::MessageState(false, false, 0));
  EXPECT_EQ(s.badMailReason(), lw::BadMailReason::notForUs);
  EXPECT_TRUE(row.toString().startsWith("MessageRow(id: 1, groupId: 3, fromName: Ann, "));
  EXPECT_TRUE(row.toString().contains("security: SessionSecurity.secure, isRead: false"));
  // Enumerations go into the JSON by name, not by number.
  EXPECT_EQ(row.toJson()["badMailReason"], "notForUs");

  // Stored values that do not read: unknown enumeration names, lists that are no text arrays,
  // a date-time of neither form.
  t.force("written_at", "2024-02-30T00:00:00");
  // An impossible date in the stored form costs only the date; the summary is still read.
  EXPECT_EQ(lw::summaryFromRow(t.only<lw::MessageRow>()).writtenAt(), std::nullopt);
  t.force("written_at", "soon");
  EXPECT_THROW(lw::summaryFromRow(t.only<lw::MessageRow>()), lw::FormatError);
  // Clears the unreadable date first, so that the next failure can come only from the references.
  t.force("written_at", nullptr);
  t.force("nntp_references", "[1]");
  EXPECT_THROW(lw::summaryFromRow(t.only<lw::MessageRow>()), lw::TypeError);
  // Enumeration names are matched with their letter case. Such a value already fails while the row
  // is read, before any summary is made.
  t.force("security", "Secure");
  EXPECT_THROW(t.rows<lw::MessageRow>(), lw::RowReadError);
  // Back to a valid name, so that the next failure is due to the reason column alone.
  t.force("security", "local");
  t.force("bad_mail_reason", "spam");
  EXPECT_THROW(t.rows<lw::MessageRow>(), lw::RowReadError);
}

namespace message_rows_test_detail {

// What a summary reads from the columns whose reading takes shortcuts, by the plain parsers: the
// address parser on every text, the stored form by its pattern, every list by the JSON parser.
std::optional<NaiveDateTime> plainWrittenAt(const QString& text) {
  static const lw::EcmaRegex stored(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})$"));
  // A text of the stored form is settled here, an impossible date becoming none. Everything else
  // goes to the general parser, which throws when it cannot read the text.
  if (const lw::EcmaMatch m = stored.match(text))
    return NaiveDateTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                         m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt())
        .orNullIfInvalid();
  return lw::naiveFromText(text);
}

// The outcome of a reading as text: the value's text, or the kind of failure.
template <typename F>
QString outcome(F&& read) {
  // Two readings that both fail count as equal only if they fail in the same way. Other exceptions
  // are not caught and make the test fail.
  try {
    return read();
  } catch (const lw::FormatError&) {
    return QStringLiteral("<FormatError>");
  } catch (const lw::TypeError&) {
    return QStringLiteral("<TypeError>");
  }
}

QString addresseeText(const lw::MessageAddressee& a) {
  const lw::AddresseeColumns c = lw::addresseeToColumns(a);
  return c.name + u'|' + c.ftn.value_or(QStringLiteral("<none>")) + u'|' +
         (a.ftn() ? a.ftn()->format() + u'|' + a.ftn()->domain().value_or(QString()) : QString()) +
         u'|' + c.raw.value_or(QStringLiteral("<none>"));
}

QString writtenText(const std::optional<NaiveDateTime>& d) {
  return d ? lw::naiveToText(*d) : QStringLiteral("<none>");
}

// A random text made of `alphabet`'s characters, of `min` to `max` characters.
QString randomText(QRandomGenerator& rng, const QString& alphabet, int min, int max) {
  QString out;
  // The length is drawn once, with both ends included: 0 and 16 give 0 to 16 characters. The
  // alphabet must not be empty.
  for (int i = 0, n = min + int(rng.bounded(max - min + 1)); i < n; ++i)
    out += alphabet[int(rng.bounded(int(alphabet.size())))];
  return out;
}

// A date-time text: mostly the stored form with fields in and out of range, or one of its
// near misses (a character replaced by another digit, separator or a non-ASCII digit; a
// character more or less), or any other form.
QString randomWrittenAt(QRandomGenerator& rng) {
  // Two digits from 00 to limit - 1. A limit of 14 for the month thus gives 00 and 13 as well, and
  // the limits of the other fields overshoot their ranges in the same way.
  const auto two = [&](int limit) {
    return QStringLiteral("%1").arg(int(rng.bounded(limit)), 2, 10, QLatin1Char('0'));
  };
  QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                     .arg(QStringLiteral("%1").arg(int(rng.bounded(3000)), 4, 10, QLatin1Char('0')),
                          two(14), two(33), two(26), two(62), two(62));
  // Two draws in six leave the text as built; the others alter, lengthen, shorten, replace or
  // extend it.
  switch (rng.bounded(6)) {
    case 0:
    case 1:
      break;
    case 2:
      // Puts one of 13 characters at any of the 19 places. Among them are / and :, the direct
      // neighbours of 0 and 9 in ASCII, and two digits outside ASCII, which a careless digit test
      // would let through.
      text[int(rng.bounded(19))] = QStringLiteral("0159-T: Z+/\u0663\uff13")[int(rng.bounded(13))];
      break;
    case 3:
      // An insertion may also land after the last character, hence 20 places against 19 for a
      // removal.
      if (rng.bounded(2))
        text.insert(int(rng.bounded(20)), QStringLiteral("0 Z+")[int(rng.bounded(4))]);
      else
        text.remove(int(rng.bounded(19)), 1);
      break;
    case 4:
      text = randomText(rng, QStringLiteral("0123456789-T:Z+ .\uFFFD"), 0, 30);
      break;
    default:
      // Appends a zone, a fraction or a stray letter, so the text no longer has the stored form
      // and must take the general route.
      text += QStringList{"Z", "+03:00", " -0130", ".5", "x"}[int(rng.bounded(5))];
  }
  return text;
}

}  // namespace message_rows_test_detail

TEST(MessageRows, SummariesOfRandomRowsReadAsThePlainParsersDo) {
  // Addresses repeat (so that texts read before come back), and more distinct ones than any
  // cache of parsed texts keeps are spread through the rows.
  const QStringList addresses{"2:5020/1",
                              " 2:5020/1.0 ",
                              "5020/1@fidonet",
                              "2:5020/1.",
                              "99999:1/1",
                              "123456:1/1",
                              "junk",
                              "",
                              "2:5020/\uff11",
                              "\uFFFD2:5020/1",
                              "1:2/3.4@Fido-Net.x",
                              "2:5020/1 "};
  // Empty and filled lists, some with spaces or a character outside ASCII, beside wrong kinds and
  // broken JSON, so that a shortcut for common texts is tested against its near misses.
  const QStringList references{"[]",  "[ ]", " []",  R"(["<a@x>"])", R"(["<a@x>","<b@\u00e9>"])",
                               "[1]", "[",   "null", "[]x"};
  for (int pass = 0; pass < 2; ++pass) {
    QRandomGenerator rows(7);  // the same rows in both passes: the second reads texts seen before
    for (int i = 0; i < 10000; ++i) {
      lw::MessageRow row;
      row.id = i + 1;
      row.fromName = QStringLiteral("Ann");
      row.toName = QStringLiteral("All");
      const auto address = [&]() -> std::optional<QString> {
        // A quarter of the addresses are absent, a quarter random characters, and half come from
        // the list above, which makes the repeats.
        switch (rows.bounded(4)) {
          case 0:
            return std::nullopt;
          case 1:
            return randomText(rows, QStringLiteral("0123456789:/.@ ab"), 0, 16);
          default:
            return addresses[int(rows.bounded(int(addresses.size())))];
        }
      };
      row.fromFtn = address();
      row.toFtn = address();
      row.fromRaw = rows.bounded(2) ? std::optional<QString>("ann@example.org") : std::nullopt;
      // Four rows in five have a date text; the rest leave it absent.
      if (rows.bounded(5)) row.writtenAt = randomWrittenAt(rows);
      row.nntpReferences = references[int(rows.bounded(int(references.size())))];
      row.security = lw::SessionSecurity::insecure;

      const auto read = [&]() {
        const lw::MessageSummary s = lw::summaryFromRow(row);
        return addresseeText(s.from()) + u'/' + addresseeText(s.to()) + u'/' +
               writtenText(s.writtenAt()) + u'/' + s.references().join(u',');
      };
      const auto plain = [&]() {
        // The date is read before the references, and this order counts: with the date "soon" and
        // the references [1] the outcome is a FormatError, not a TypeError, and summaryFromRow has
        // to fail the same way.
        const auto written = row.writtenAt ? plainWrittenAt(*row.writtenAt) : std::nullopt;
        const QStringList refs = lw::stringListFromJson(row.nntpReferences);
        // Parses the address text afresh for each row; one that does not parse becomes no address,
        // while the name and raw text are kept.
        const auto addressee = [](const QString& name, const std::optional<QString>& ftn,
                                  const std::optional<QString>& raw) {
          return lw::MessageAddressee(name, ftn ? lw::FtnAddress::tryParse(*ftn) : std::nullopt,
                                      raw);
        };
        return addresseeText(addressee(row.fromName, row.fromFtn, row.fromRaw)) + u'/' +
               addresseeText(addressee(row.toName, row.toFtn, row.toRaw)) + u'/' +
               writtenText(written) + u'/' + refs.join(u',');
      };
      // Stops at the first row that differs and prints it, instead of reporting thousands of rows.
      ASSERT_EQ(outcome(read), outcome(plain))
          << "pass " << pass << ", row " << i << ": " << row.toString().toStdString();
    }
  }
}

TEST(MessageRows, BodiesAndFullTextRows) {
  OneTable t(lw::messageBodiesTable());
  lw::MessageBodiesCompanion b;
  b.messageId = qint64(42);
  b.bodyText = QString("Hi");
  b.bodyCodec = QString("CP866");
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  b.bodyRaw = QByteArray("\x88\x00i", 3);
  b.ftnJson = lw::ftnExtrasToJson(lw::FtnMessageExtras());
  EXPECT_EQ(t.insert(b), 42);
  const auto row = t.only<lw::MessageBodyRow>();
  EXPECT_EQ(row.bodyWarnings, "[]");
  const lw::MessageBody body = lw::bodyFromRow(row);
  EXPECT_EQ(body.messageId(), 42);
  EXPECT_EQ(body.body().raw(), QByteArray("\x88\x00i", 3));
  EXPECT_EQ(body.body().codec(), "CP866");
  // The stored side data is an object with empty members, and this still counts as present.
  EXPECT_TRUE(body.extras().has_value());
  EXPECT_EQ(body.rawBytes(), std::nullopt);
  // Equal rows must have equal hashes, or a hashed container could not find a copy.
  EXPECT_EQ(qHash(row), qHash(lw::MessageBodyRow(row)));
  auto other = row;
  other.bodyRaw[1] = 'x';
  EXPECT_NE(other, row) << "bytes compare by content";

  auto noRaw = b;
  // A new id, so that the insert below fails for the missing bytes and not for a repeated key.
  noRaw.messageId = qint64(43);
  noRaw.bodyRaw = std::nullopt;
  EXPECT_THROW(t.insert(noRaw), lw::InvalidDataError);

  // A row put together by hand with every column NULL; the conversion must accept it and show each
  // as null.
  const lw::SqlRow empty(
      std::make_shared<QStringList>(QStringList{"subject", "sender", "recipient", "body"}),
      {nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(lw::MessagesFt::fromRow(empty).toString(),
            "MessagesFt(subject: null, sender: null, recipient: null, body: null)");
}

TEST(GroupRows, DefaultsAndConversion) {
  OneTable t(lw::groupsTable());
  lw::GroupsCompanion g;
  g.serverId = qint64(1);
  g.name = QString("R50.SYSOP");
  g.kind = lw::GroupKind::echo;
  t.insert(g);
  auto row = t.only<lw::GroupRow>();
  // Fields not named here keep the row type's own initial values, so the comparison also checks
  // that the table's defaults agree with them. Subscribed and visible are true though the insert
  // set neither.
  lw::GroupRow expected;
  expected.id = 1;
  expected.serverId = 1;
  expected.name = "R50.SYSOP";
  expected.kind = lw::GroupKind::echo;
  expected.subscribed = true;
  expected.visible = true;
  EXPECT_EQ(row, expected) << row.toString().toStdString();

  // Zero is a real time, the start of 1970, and must not be taken for never purged.
  t.force("purged_at", 0);
  row = t.only<lw::GroupRow>();
  const auto purged = lw::groupFromRow(row).purgedAt();
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->timeSpec(), Qt::UTC);
  EXPECT_EQ(purged->toString(Qt::ISODate), "1970-01-01T00:00:00Z");

  struct Notify {
    lw::SqlValue stored;
    std::optional<bool> read;
  };
  // Three states: NULL means no override, while 0 and 1 are an explicit no and yes. Reading NULL
  // as false would lose the difference.
  for (const Notify& n : {Notify{nullptr, std::nullopt}, Notify{0, false}, Notify{1, true}}) {
    t.force("notify_override", n.stored);
    EXPECT_EQ(lw::groupFromRow(t.only<lw::GroupRow>()).notifyOverride(), n.read);
  }
  row.lastEnteredMsgId = 99;
  EXPECT_EQ(lw::groupFromRow(row).fields().name, "R50.SYSOP");
  // One millisecond more than 100 million days after the epoch (100,000,000 x 86,400,000 ms). The
  // conversion refuses it with an error and does not clamp it.
  row.purgedAt = 8'640'000'000'000'001LL;
  EXPECT_THROW(lw::groupFromRow(row), lw::RangeError);
  // As with messages, a name in the wrong letter case already fails when the row is read.
  t.force("kind", "Echo");
  EXPECT_THROW(t.rows<lw::GroupRow>(), lw::RowReadError);
}
