// Message values: kludge identities, kludge look-up, wire and receipt keys, addressees, the
// envelope copies, and wall-clock date-times without a zone.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <concepts>
#include <ctime>

#include "core/errors.h"
#include "core/message_types.h"

using namespace lw;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }
FtnAddress ftn(const char* text) { return FtnAddress::parse(q(text)); }

FtnMessageExtras extrasWith(QList<FtnKludge> kludges) {
  return FtnMessageExtras({.kludges = std::move(kludges)});
}

IncomingMessage incoming(std::optional<NaiveDateTime> writtenAt) {
  return IncomingMessage({
      .envelope = {.from = MessageAddressee(q("Ann"), ftn("2:5020/1")),
                   .to = MessageAddressee(q("All")),
                   .subject = q("Hello"),
                   .writtenAt = writtenAt,
                   .arrivedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC),
                   .msgId = FtnMsgId(q("2:5020/1"), q("0badcafe")),
                   .replyTo = FtnReplyId(q("2:5020/2"), q("12345678")),
                   .nntpMessageId = q("<a@b>"),
                   .references = {q("<r1@b>"), q("<r2@b>")},
                   .attrs = 257,
                   .security = SessionSecurity::secure},
      .serverId = 7,
      .area = q("R50.TEST"),
      .articleNumber = 42,
      .ownPost = true,
      .body = EncodedText(q("text"), QByteArray("text"), q("UTF-8"), {q("a warning")}),
  });
}

}  // namespace

// Which values compare field by field and which by identity.
static_assert(std::equality_comparable<FtnMsgId>);
static_assert(std::equality_comparable<FtnReplyId>);
static_assert(std::equality_comparable<MessageAddressee>);
static_assert(std::equality_comparable<MessageState>);
static_assert(std::equality_comparable<NaiveDateTime>);
static_assert(!std::equality_comparable_with<FtnMsgId, FtnReplyId>);
static_assert(!std::equality_comparable<MessageSummary>);
static_assert(!std::equality_comparable<IncomingMessage>);
static_assert(!std::equality_comparable<MessageBody>);
static_assert(!std::equality_comparable<EncodedText>);
static_assert(!std::equality_comparable<FtnMessageExtras>);

TEST(FtnMsgId, SplitsAtTheLastSpaceAfterTrimming) {
  struct Case {
    const char* text;
    const char* origin;  // nullptr: no id
    const char* serial;
  };
  const Case cases[] = {
      {"1:23/45 0badcafe", "1:23/45", "0badcafe"},
      {"1:23/45  0badcafe", "1:23/45", "0badcafe"},
      {"  1:23/45 0badcafe \t", "1:23/45", "0badcafe"},
      {"\xEF\xBB\xBF" "1:23/45 0badcafe", "1:23/45", "0badcafe"},
      {"some host.example 1:23/45 0badcafe", "some host.example 1:23/45", "0badcafe"},
      {"1:23/45\t0badcafe", nullptr, nullptr},
      {"1:23/45", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto id = FtnMsgId::tryParse(q(c.text));
    const auto reply = FtnReplyId::tryParse(q(c.text));
    if (!c.origin) {
      EXPECT_FALSE(id) << c.text;
      EXPECT_FALSE(reply) << c.text;
      continue;
    }
    ASSERT_TRUE(id && reply) << c.text;
    EXPECT_EQ(*id, FtnMsgId(q(c.origin), q(c.serial))) << c.text;
    EXPECT_EQ(reply->key(), q(c.origin) + u' ' + q(c.serial)) << c.text;
    EXPECT_EQ(reply->toString(), reply->key());
  }
  EXPECT_NE(FtnMsgId(q("a"), q("1")), FtnMsgId(q("a"), q("2")));
  EXPECT_NE(FtnReplyId(q("a"), q("1")), FtnReplyId(q("b"), q("1")));
  EXPECT_EQ(qHash(FtnMsgId(q("a"), q("1"))), qHash(*FtnMsgId::tryParse(q(" a 1 "))));
}

TEST(FtnMessageExtras, KludgeLookUp) {
  const FtnMessageExtras e = extrasWith({{q("CHRS"), {q("CP866 2"), q("LATIN-1 2")}},
                                         {q("CHARSET"), {q("KOI8-R")}},
                                         {q("TZUTC"), {}},
                                         {q("FLAGS"), {q("DIR")}},
                                         {q("flags"), {q("ZON")}}});
  EXPECT_EQ(e.kludge(q("chrs")), q("CP866 2"));  // name upper-cased, first value
  EXPECT_EQ(e.kludge(q("TZUTC")), std::nullopt);  // an empty value list counts as missing
  EXPECT_EQ(e.kludge(q("PID")), std::nullopt);
  EXPECT_EQ(e.declaredCharset(), q("CP866 2"));  // CHRS before CHARSET
  EXPECT_EQ(extrasWith({{q("CHARSET"), {q("KOI8-R")}}}).declaredCharset(), q("KOI8-R"));
  EXPECT_EQ(extrasWith({{q("CHRS"), {}}, {q("CHARSET"), {q("KOI8-R")}}}).declaredCharset(),
            q("KOI8-R"));
  EXPECT_EQ(FtnMessageExtras().declaredCharset(), std::nullopt);
}

TEST(FtnMessageExtras, FlagsJoinEveryFlagsLineUnderTheExactKey) {
  const FtnMessageExtras e =
      extrasWith({{q("FLAGS"), {q("DIR"), q("IMM,CFM")}}, {q("flags"), {q("ZON")}}});
  EXPECT_EQ(e.flags().flags(), (QStringList{q("DIR"), q("IMM"), q("CFM")}));
  EXPECT_TRUE(FtnMessageExtras().flags().flags().isEmpty());
  EXPECT_TRUE(extrasWith({{q("FLAGS"), {}}}).flags().flags().isEmpty());
}

TEST(MessageKeys, WireIdentityAndReceiptClaimKey) {
  const FtnMsgId id(q("2:5020/1"), q("0badcafe"));
  struct Case {
    std::optional<FtnMsgId> msgId;
    std::optional<QString> rfc;
    std::optional<QString> identity;
  };
  const Case cases[] = {
      {id, q(" <a@b> "), q("rfc:<a@b>")},
      {id, q("   "), q("ftn:2:5020/1 0badcafe")},
      {id, std::nullopt, q("ftn:2:5020/1 0badcafe")},
      {std::nullopt, q("<a@b>"), q("rfc:<a@b>")},
      {std::nullopt, q("  "), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(messageWireIdentity(c.msgId, c.rfc), c.identity);

  EXPECT_EQ(receiptClaimKey(id, 12), q("2:5020/1 0badcafe"));
  EXPECT_EQ(receiptClaimKey(std::nullopt, 12), q("row:12"));
}

TEST(MessageAddressee, TextsAndEquality) {
  struct Case {
    MessageAddressee who;
    const char* addressText;
    const char* display;
  };
  const Case cases[] = {
      {MessageAddressee(q("Ann"), ftn("2:5020/1.3"), q("ann@example.org")), "2:5020/1.3",
       "Ann, 2:5020/1.3"},
      {MessageAddressee(q("Ann"), std::nullopt, q("ann@example.org")), "ann@example.org",
       "Ann <ann@example.org>"},
      {MessageAddressee(q("Ann"), std::nullopt, q("")), "", "Ann"},
      {MessageAddressee(q("Ann")), "", "Ann"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.who.addressText(), q(c.addressText));
    EXPECT_EQ(c.who.display(), q(c.display));
    EXPECT_EQ(c.who.toString(), q(c.display));
  }
  // The address compares as FTN addresses do: an absent point is point 0.
  const MessageAddressee a(q("Ann"), ftn("2:5020/1"));
  const MessageAddressee b(q("Ann"), ftn("2:5020/1.0"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, MessageAddressee(q("Ann")));
  EXPECT_NE(a, MessageAddressee(q("Ann"), ftn("2:5020/1"), q("x")));
  EXPECT_NE(a, MessageAddressee(q("Bob"), ftn("2:5020/1")));
}

TEST(MessageState, EqualityAndScoreCopy) {
  const MessageState fresh;
  EXPECT_EQ(fresh, MessageState(false, false, 0));
  const MessageState st(true, true, 5);
  EXPECT_EQ(st.copyWith(-3), MessageState(true, true, -3));
  EXPECT_EQ(st.copyWith(std::nullopt), st);
  EXPECT_NE(st, MessageState(true, false, 5));
  EXPECT_EQ(qHash(st), qHash(MessageState(true, true, 5)));
}

TEST(MessageSummary, FromIncomingCopiesTheEnvelopeAndDropsAnImpossibleDate) {
  const IncomingMessage in = incoming(NaiveDateTime(2024, 3, 5, 7, 8, 9));
  const MessageSummary sum = MessageSummary::fromIncoming(in, 9);
  EXPECT_EQ(sum.id(), 0);
  EXPECT_EQ(sum.groupId(), 9);
  EXPECT_EQ(sum.state(), MessageState(false, false, 0));
  EXPECT_EQ(sum.articleNumber(), 42);
  EXPECT_EQ(sum.badMailReason(), std::nullopt);
  EXPECT_EQ(sum.from(), in.from());
  EXPECT_EQ(sum.to(), in.to());
  EXPECT_EQ(sum.subject(), q("Hello"));
  EXPECT_EQ(sum.writtenAt(), NaiveDateTime(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(sum.arrivedAt(), in.arrivedAt());
  EXPECT_EQ(sum.msgId(), in.msgId());
  EXPECT_EQ(sum.replyTo(), in.replyTo());
  EXPECT_EQ(sum.nntpMessageId(), q("<a@b>"));
  EXPECT_EQ(sum.references(), in.references());
  EXPECT_EQ(sum.attrs(), 257);
  EXPECT_EQ(sum.security(), SessionSecurity::secure);

  EXPECT_EQ(MessageSummary::fromIncoming(incoming(NaiveDateTime(2023, 13, 1)), 9).writtenAt(),
            std::nullopt);
  EXPECT_EQ(MessageSummary::fromIncoming(incoming(std::nullopt), 9).writtenAt(), std::nullopt);
}

TEST(MessageSummary, WithStateAndWithSecurityKeepEverythingElse) {
  const IncomingMessage in = incoming(NaiveDateTime(2024, 3, 5));
  const IncomingMessage local = in.withSecurity(SessionSecurity::local);
  EXPECT_EQ(local.security(), SessionSecurity::local);
  EXPECT_EQ(in.security(), SessionSecurity::secure);
  EXPECT_EQ(local.serverId(), 7);
  EXPECT_EQ(local.area(), q("R50.TEST"));
  EXPECT_TRUE(local.ownPost());
  EXPECT_EQ(local.body().text(), q("text"));
  EXPECT_EQ(local.body().warnings(), QStringList{q("a warning")});
  EXPECT_EQ(local.msgId(), in.msgId());
  EXPECT_EQ(local.attrs(), 257);

  const MessageSummary sum = MessageSummary::fromIncoming(in, 9);
  const MessageSummary read = sum.withState(MessageState(true, false, 4));
  EXPECT_EQ(read.state(), MessageState(true, false, 4));
  EXPECT_EQ(read.groupId(), 9);
  EXPECT_EQ(read.articleNumber(), 42);
  EXPECT_EQ(read.subject(), q("Hello"));
  EXPECT_EQ(read.security(), SessionSecurity::secure);
}

TEST(NaiveDateTime, CalendarValidity) {
  struct Case {
    NaiveDateTime value;
    bool valid;
  };
  const Case cases[] = {
      {NaiveDateTime(2024, 2, 29), true},         {NaiveDateTime(2023, 2, 29), false},
      {NaiveDateTime(2000, 2, 29), true},         {NaiveDateTime(1900, 2, 29), false},
      {NaiveDateTime(2024, 3, 5, 23, 59, 59), true}, {NaiveDateTime(2024, 3, 5, 24, 0, 0), false},
      {NaiveDateTime(2024, 3, 5, 0, 60, 0), false}, {NaiveDateTime(2024, 3, 5, 0, 0, 60), false},
      {NaiveDateTime(2024, 3, 5, 0, 0, -1), false}, {NaiveDateTime(2024, 13, 1), false},
      {NaiveDateTime(2024, 0, 1), false},         {NaiveDateTime(2024, 4, 31), false},
      {NaiveDateTime(2024, 1, 0), false},         {NaiveDateTime(1, 1, 1), true},
      {NaiveDateTime(9999, 12, 31, 23, 59, 59), true}, {NaiveDateTime(0, 1, 1), false},
      {NaiveDateTime(10000, 1, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.isCalendarValid(), c.valid) << c.value.toString().toStdString();
    EXPECT_EQ(c.value.orNullIfInvalid().has_value(), c.valid);
  }
}

TEST(NaiveDateTime, OutOfRangeFieldsCarryOverIntoInstants) {
  struct Case {
    NaiveDateTime value;
    const char* utc;
  };
  const Case cases[] = {
      {NaiveDateTime(2024, 1, 32), "2024-02-01T00:00:00Z"},
      {NaiveDateTime(2023, 2, 29), "2023-03-01T00:00:00Z"},
      {NaiveDateTime(2024, 13, 1), "2025-01-01T00:00:00Z"},
      {NaiveDateTime(2024, 0, 1), "2023-12-01T00:00:00Z"},
      {NaiveDateTime(2024, 3, 1, 24, 0, 0), "2024-03-02T00:00:00Z"},
      {NaiveDateTime(2024, 3, 1, 0, 0, -1), "2024-02-29T23:59:59Z"},
      {NaiveDateTime(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59Z"},
      {NaiveDateTime(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09Z"},
  };
  for (const Case& c : cases) {
    const QDateTime utc = c.value.asUtc();
    EXPECT_EQ(utc.timeSpec(), Qt::UTC);
    EXPECT_EQ(utc.toString(Qt::ISODate), q(c.utc)) << c.value.toString().toStdString();
  }
  EXPECT_EQ(NaiveDateTime(1970, 1, 1).asUtc().toMSecsSinceEpoch(), 0);

  const QDateTime local = NaiveDateTime(2024, 1, 32, 12, 30, 15).asLocal();
  EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(local.date(), QDate(2024, 2, 1));
  EXPECT_EQ(local.time(), QTime(12, 30, 15));

  EXPECT_THROW(NaiveDateTime(2'000'000'000, 1, 1).asUtc(), RangeError);
}

TEST(NaiveDateTime, ALocalTimeSkippedByADaylightSavingChangeMovesForward) {
  const QByteArray savedTz = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QDateTime skipped = NaiveDateTime(2024, 3, 31, 2, 30, 0).asLocal();
  const QDateTime repeated = NaiveDateTime(2024, 10, 27, 2, 30, 0).asLocal();
  // Read while the zone is still in force: a local date-time is kept as wall-clock fields.
  const bool skippedValid = skipped.isValid();
  const QString skippedUtc = skipped.toUTC().toString(Qt::ISODate);
  const bool repeatedValid = repeated.isValid();
  const QTime repeatedTime = repeated.time();
  if (savedTz.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", savedTz);
  }
  tzset();
  EXPECT_TRUE(skippedValid);
  EXPECT_EQ(skippedUtc, q("2024-03-31T01:30:00Z"));
  EXPECT_TRUE(repeatedValid);
  EXPECT_EQ(repeatedTime, QTime(2, 30));
}

TEST(NaiveDateTime, TextFormAndConversionFromADateTime) {
  EXPECT_EQ(NaiveDateTime(2024, 3, 5, 7, 8, 9).toString(), q("2024-03-05 07:08:09"));
  EXPECT_EQ(NaiveDateTime(812, 11, 25, 13, 0, 0).toString(), q("812-11-25 13:00:00"));
  EXPECT_EQ(NaiveDateTime(2024, 13, -1, 0, 0, 0).toString(), q("2024-13--1 00:00:00"));
  EXPECT_EQ(_two(7), q("07"));
  EXPECT_EQ(_two(12), q("12"));
  EXPECT_EQ(_two(123), q("123"));
  EXPECT_EQ(_two(-1), q("-1"));

  // The fields as the date-time reads in its own zone: nothing is converted.
  const QDateTime plus3(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone(3 * 3600));
  EXPECT_EQ(NaiveDateTime::fromDateTime(plus3).toString(), q("2024-03-05 07:08:09"));
  const QDateTime utc(QDate(1999, 12, 31), QTime(23, 59, 58), Qt::UTC);
  EXPECT_EQ(NaiveDateTime::fromDateTime(utc).asUtc(), utc);
}

TEST(NaiveDateTime, EqualityHashAndOrderGoByTheOrdinalKey) {
  const NaiveDateTime jan32(2024, 1, 32);
  const NaiveDateTime feb0(2024, 2, 0);
  EXPECT_EQ(jan32, feb0);
  EXPECT_EQ(qHash(jan32), qHash(feb0));
  EXPECT_EQ(jan32.compareTo(feb0), 0);
  // Calendar order, including across a month end and a year end.
  const NaiveDateTime ordered[] = {NaiveDateTime(2023, 12, 31, 23, 59, 59),
                                   NaiveDateTime(2024, 1, 1), NaiveDateTime(2024, 1, 31, 23),
                                   NaiveDateTime(2024, 2, 1), NaiveDateTime(2024, 2, 1, 0, 0, 1)};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]);
    EXPECT_LT(ordered[i].compareTo(ordered[i + 1]), 0);
    EXPECT_GT(ordered[i + 1].compareTo(ordered[i]), 0);
    EXPECT_NE(ordered[i], ordered[i + 1]);
  }
}
