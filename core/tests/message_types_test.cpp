// Message values: kludge identities, kludge look-up, wire and receipt keys, addressees, the
// envelope copies, and wall-clock date-times without a zone.
#include <QTimeZone>
#include <concepts>
#include <ctime>
#include <gtest/gtest.h>

#include "core/model/message_types.h"
#include "core/runtime/errors.h"

using namespace lw;

namespace {

// Decoding is explicitly UTF-8 because one test below passes the raw bytes of a byte order mark.
QString mtq(const char* text) {
  return QString::fromUtf8(text);
}
FtnAddress mtAddress(const char* text) {
  return FtnAddress::parse(mtq(text));
}

FtnMessageExtras mtExtras(QList<FtnKludge> kludges) {
  return FtnMessageExtras({.kludges = std::move(kludges)});
}

// Each field gets a value that differs from an empty or zero default, so a copy that forgets one
// shows up in the tests below. Only the written time varies, since it is the field that may be
// dropped on the way into a summary.
IncomingMessage mtIncoming(std::optional<NaiveDateTime> writtenAt) {
  return IncomingMessage({
      .envelope = {.from = MessageAddressee(mtq("Ann"), mtAddress("2:5020/1")),
                   .to = MessageAddressee(mtq("All")),
                   .subject = mtq("Hello"),
                   .writtenAt = writtenAt,
                   .arrivedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC),
                   .msgId = FtnMsgId(mtq("2:5020/1"), mtq("0badcafe")),
                   .replyTo = FtnReplyId(mtq("2:5020/2"), mtq("12345678")),
                   .nntpMessageId = mtq("<a@b>"),
                   .references = {mtq("<r1@b>"), mtq("<r2@b>")},
                   .attrs = 257,
                   .security = SessionSecurity::secure},
      .serverId = 7,
      .area = mtq("R50.TEST"),
      .articleNumber = 42,
      .ownPost = true,
      .body = EncodedText(mtq("text"), QByteArray("text"), mtq("UTF-8"), {mtq("a warning")}),
  });
}

}  // namespace

// Which values compare field by field and which by identity.
static_assert(std::equality_comparable<FtnMsgId>);
static_assert(std::equality_comparable<FtnReplyId>);
static_assert(std::equality_comparable<MessageAddressee>);
static_assert(std::equality_comparable<MessageState>);
static_assert(std::equality_comparable<NaiveDateTime>);
// The two id types have the same shape but must not be mixed: comparing a message id with a reply
// id has to fail at compile time. Matching them goes through their text keys.
static_assert(!std::equality_comparable_with<FtnMsgId, FtnReplyId>);
// The larger message types offer no ==, so the tests below compare them field by field through
// their getters.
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
  // The split is at the last space, so an origin may itself contain spaces, and a doubled space
  // leaves no trace in it. A tab is trimmed at the ends but does not separate. The byte order mark
  // is a literal of its own because "\xBF" followed directly by "1" would be read as one longer
  // hex escape.
  const Case cases[] = {
      {"1:23/45 0badcafe", "1:23/45", "0badcafe"},
      {"1:23/45  0badcafe", "1:23/45", "0badcafe"},
      {"  1:23/45 0badcafe \t", "1:23/45", "0badcafe"},
      {"\xEF\xBB\xBF"
       "1:23/45 0badcafe",
       "1:23/45", "0badcafe"},
      {"some host.example 1:23/45 0badcafe", "some host.example 1:23/45", "0badcafe"},
      {"1:23/45\t0badcafe", nullptr, nullptr},
      {"1:23/45", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto id = FtnMsgId::tryParse(mtq(c.text));
    const auto reply = FtnReplyId::tryParse(mtq(c.text));
    if (!c.origin) {
      EXPECT_FALSE(id) << c.text;
      EXPECT_FALSE(reply) << c.text;
      continue;
    }
    // This must be an ASSERT: the lines after it dereference both optionals.
    ASSERT_TRUE(id && reply) << c.text;
    EXPECT_EQ(*id, FtnMsgId(mtq(c.origin), mtq(c.serial))) << c.text;
    // The key is rebuilt with exactly one space, so "1:23/45  0badcafe" and "1:23/45 0badcafe"
    // give the same key.
    EXPECT_EQ(reply->key(), mtq(c.origin) + u' ' + mtq(c.serial)) << c.text;
    EXPECT_EQ(reply->toString(), reply->key());
  }
  EXPECT_NE(FtnMsgId(mtq("a"), mtq("1")), FtnMsgId(mtq("a"), mtq("2")));
  EXPECT_NE(FtnReplyId(mtq("a"), mtq("1")), FtnReplyId(mtq("b"), mtq("1")));
  // Equal ids must hash equally, or a hash look-up would miss an id that was parsed from untrimmed
  // text.
  EXPECT_EQ(qHash(FtnMsgId(mtq("a"), mtq("1"))), qHash(*FtnMsgId::tryParse(mtq(" a 1 "))));
}

TEST(FtnMessageExtras, KludgeLookUp) {
  // FLAGS appears in two spellings and TZUTC has no value, so the list covers both the case rule
  // and the empty-list rule of the look-up.
  const FtnMessageExtras e = mtExtras({{mtq("CHRS"), {mtq("CP866 2"), mtq("LATIN-1 2")}},
                                       {mtq("CHARSET"), {mtq("KOI8-R")}},
                                       {mtq("TZUTC"), {}},
                                       {mtq("FLAGS"), {mtq("DIR")}},
                                       {mtq("flags"), {mtq("ZON")}}});
  EXPECT_EQ(e.kludge(mtq("chrs")), mtq("CP866 2"));  // name upper-cased, first value
  EXPECT_EQ(e.kludge(mtq("TZUTC")), std::nullopt);   // an empty value list counts as missing
  EXPECT_EQ(e.kludge(mtq("PID")), std::nullopt);
  EXPECT_EQ(e.declaredCharset(), mtq("CP866 2"));  // CHRS before CHARSET
  EXPECT_EQ(mtExtras({{mtq("CHARSET"), {mtq("KOI8-R")}}}).declaredCharset(), mtq("KOI8-R"));
  // A CHRS line without values does not block the search; it goes on to CHARSET.
  EXPECT_EQ(mtExtras({{mtq("CHRS"), {}}, {mtq("CHARSET"), {mtq("KOI8-R")}}}).declaredCharset(),
            mtq("KOI8-R"));
  EXPECT_EQ(FtnMessageExtras().declaredCharset(), std::nullopt);
}

TEST(FtnMessageExtras, FlagsJoinEveryFlagsLineUnderTheExactKey) {
  const FtnMessageExtras e =
      mtExtras({{mtq("FLAGS"), {mtq("DIR"), mtq("IMM,CFM")}}, {mtq("flags"), {mtq("ZON")}}});
  // A value holding several flags is split at the comma, and order is kept. The lower-case "flags"
  // line is left out: this getter takes the key exactly as written, unlike kludge(), which
  // upper-cases the name it is asked for.
  EXPECT_EQ(e.flags().flags(), (QStringList{mtq("DIR"), mtq("IMM"), mtq("CFM")}));
  EXPECT_TRUE(FtnMessageExtras().flags().flags().isEmpty());
  EXPECT_TRUE(mtExtras({{mtq("FLAGS"), {}}}).flags().flags().isEmpty());
}

TEST(MessageKeys, WireIdentityAndReceiptClaimKey) {
  const FtnMsgId id(mtq("2:5020/1"), mtq("0badcafe"));
  struct Case {
    std::optional<FtnMsgId> msgId;
    std::optional<QString> rfc;
    std::optional<QString> identity;
  };
  // A non-blank RFC id wins over the FTN id and is trimmed first. A blank one counts as absent, so
  // the FTN id is used, and with neither there is no identity. The "rfc:" and "ftn:" prefixes keep
  // the two kinds from ever giving the same key.
  const Case cases[] = {
      {id, mtq(" <a@b> "), mtq("rfc:<a@b>")},
      {id, mtq("   "), mtq("ftn:2:5020/1 0badcafe")},
      {id, std::nullopt, mtq("ftn:2:5020/1 0badcafe")},
      {std::nullopt, mtq("<a@b>"), mtq("rfc:<a@b>")},
      {std::nullopt, mtq("  "), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(messageWireIdentity(c.msgId, c.rfc), c.identity);

  // This key carries no "ftn:" prefix, so it is not interchangeable with the wire identity.
  // Without a message id the number passed in takes over, as "row:12".
  EXPECT_EQ(receiptClaimKey(id, 12), mtq("2:5020/1 0badcafe"));
  EXPECT_EQ(receiptClaimKey(std::nullopt, 12), mtq("row:12"));
}

TEST(MessageAddressee, TextsAndEquality) {
  struct Case {
    MessageAddressee who;
    const char* addressText;
    const char* display;
  };
  // The FTN address takes precedence over the mail address in both texts. It follows the name
  // after a comma, while a mail address stands in angle brackets. An empty mail address displays
  // like a missing one.
  const Case cases[] = {
      {MessageAddressee(mtq("Ann"), mtAddress("2:5020/1.3"), mtq("ann@example.org")), "2:5020/1.3",
       "Ann, 2:5020/1.3"},
      {MessageAddressee(mtq("Ann"), std::nullopt, mtq("ann@example.org")), "ann@example.org",
       "Ann <ann@example.org>"},
      {MessageAddressee(mtq("Ann"), std::nullopt, mtq("")), "", "Ann"},
      {MessageAddressee(mtq("Ann")), "", "Ann"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.who.addressText(), mtq(c.addressText));
    EXPECT_EQ(c.who.display(), mtq(c.display));
    EXPECT_EQ(c.who.toString(), mtq(c.display));
  }
  // The address compares as FTN addresses do: an absent point is point 0.
  const MessageAddressee a(mtq("Ann"), mtAddress("2:5020/1"));
  const MessageAddressee b(mtq("Ann"), mtAddress("2:5020/1.0"));
  EXPECT_EQ(a, b);
  // Since equality treats a missing point as point 0, the hash must do so too.
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, MessageAddressee(mtq("Ann")));
  // The mail address counts for equality even though the texts hide it behind an FTN address, so
  // two addressees can display alike and still differ.
  EXPECT_NE(a, MessageAddressee(mtq("Ann"), mtAddress("2:5020/1"), mtq("x")));
  EXPECT_NE(a, MessageAddressee(mtq("Bob"), mtAddress("2:5020/1")));
}

TEST(MessageState, EqualityAndScoreCopy) {
  const MessageState fresh;
  EXPECT_EQ(fresh, MessageState(false, false, 0));
  const MessageState st(true, true, 5);
  // The argument replaces the score alone, and both flags are carried over. An empty optional
  // means "keep the score", which differs from passing 0.
  EXPECT_EQ(st.copyWith(-3), MessageState(true, true, -3));
  EXPECT_EQ(st.copyWith(std::nullopt), st);
  EXPECT_NE(st, MessageState(true, false, 5));
  EXPECT_EQ(qHash(st), qHash(MessageState(true, true, 5)));
}

TEST(MessageSummary, FromIncomingCopiesTheEnvelopeAndDropsAnImpossibleDate) {
  const IncomingMessage in = mtIncoming(NaiveDateTime(2024, 3, 5, 7, 8, 9));
  // The group id comes from the second argument, not from the message. The id of 0, the fresh
  // state and the missing bad-mail reason are starting values; the remaining fields are copied
  // from the envelope.
  const MessageSummary sum = MessageSummary::fromIncoming(in, 9);
  EXPECT_EQ(sum.id(), 0);
  EXPECT_EQ(sum.groupId(), 9);
  EXPECT_EQ(sum.state(), MessageState(false, false, 0));
  EXPECT_EQ(sum.articleNumber(), 42);
  EXPECT_EQ(sum.badMailReason(), std::nullopt);
  EXPECT_EQ(sum.from(), in.from());
  EXPECT_EQ(sum.to(), in.to());
  EXPECT_EQ(sum.subject(), mtq("Hello"));
  EXPECT_EQ(sum.writtenAt(), NaiveDateTime(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(sum.arrivedAt(), in.arrivedAt());
  EXPECT_EQ(sum.msgId(), in.msgId());
  EXPECT_EQ(sum.replyTo(), in.replyTo());
  EXPECT_EQ(sum.nntpMessageId(), mtq("<a@b>"));
  EXPECT_EQ(sum.references(), in.references());
  EXPECT_EQ(sum.attrs(), 257);
  EXPECT_EQ(sum.security(), SessionSecurity::secure);

  // Month 13 would carry over into January of the next year if it were turned into an instant, so
  // the summary holds no written time instead of a made-up one.
  EXPECT_EQ(MessageSummary::fromIncoming(mtIncoming(NaiveDateTime(2023, 13, 1)), 9).writtenAt(),
            std::nullopt);
  EXPECT_EQ(MessageSummary::fromIncoming(mtIncoming(std::nullopt), 9).writtenAt(), std::nullopt);
}

TEST(MessageSummary, WithStateAndWithSecurityKeepEverythingElse) {
  const IncomingMessage in = mtIncoming(NaiveDateTime(2024, 3, 5));
  // The call returns a new message and leaves the source alone, which the check on the original
  // confirms. The fields outside the envelope, such as server, area and body, must come along too.
  const IncomingMessage local = in.withSecurity(SessionSecurity::local);
  EXPECT_EQ(local.security(), SessionSecurity::local);
  EXPECT_EQ(in.security(), SessionSecurity::secure);
  EXPECT_EQ(local.serverId(), 7);
  EXPECT_EQ(local.area(), mtq("R50.TEST"));
  EXPECT_TRUE(local.ownPost());
  EXPECT_EQ(local.body().text(), mtq("text"));
  EXPECT_EQ(local.body().warnings(), QStringList{mtq("a warning")});
  EXPECT_EQ(local.msgId(), in.msgId());
  EXPECT_EQ(local.attrs(), 257);

  const MessageSummary sum = MessageSummary::fromIncoming(in, 9);
  const MessageSummary read = sum.withState(MessageState(true, false, 4));
  EXPECT_EQ(read.state(), MessageState(true, false, 4));
  EXPECT_EQ(read.groupId(), 9);
  EXPECT_EQ(read.articleNumber(), 42);
  EXPECT_EQ(read.subject(), mtq("Hello"));
  EXPECT_EQ(read.security(), SessionSecurity::secure);
}

// Copies share one set of envelope fields: a change through one copy leaves the others as they
// were, and a message moved from still reads as it did.
TEST(MessageSummary, CopiesShareTheEnvelopeAndNoneChangesAnother) {
  const IncomingMessage in = mtIncoming(NaiveDateTime(2024, 3, 5));
  IncomingMessage copy = in;
  // Calling on an rvalue might allow the fields to be changed in place. Here they are still shared
  // with the first message, so an in-place change would show up there as well.
  const IncomingMessage local = std::move(copy).withSecurity(SessionSecurity::local);
  EXPECT_EQ(local.security(), SessionSecurity::local);
  EXPECT_EQ(in.security(), SessionSecurity::secure);

  MessageSummary sum = MessageSummary::fromIncoming(in, 9);
  const MessageSummary read = sum.withState(MessageState(true, false, 4));
  // Addresses are compared, not values: a new state must reuse the same envelope object and not
  // make an equal copy.
  EXPECT_EQ(&read.envelopeFields(), &sum.envelopeFields());
  const MessageSummary moved = std::move(sum);
  // A move must leave the source with its envelope. If the shared pointer were emptied, this read
  // would go through null.
  EXPECT_EQ(sum.subject(), mtq("Hello"));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.subject(), mtq("Hello"));
  EXPECT_FALSE(sum.state().isRead());  // NOLINT(bugprone-use-after-move)
}

TEST(NaiveDateTime, CalendarValidity) {
  struct Case {
    NaiveDateTime value;
    bool valid;
  };
  // The constructor accepts any numbers, and validity is asked for separately. 2000 is a leap year
  // because 400 divides it, and 1900 is not. Hour 24 and second 60 are refused, and years run from
  // 1 to 9999.
  const Case cases[] = {
      {NaiveDateTime(2024, 2, 29), true},
      {NaiveDateTime(2023, 2, 29), false},
      {NaiveDateTime(2000, 2, 29), true},
      {NaiveDateTime(1900, 2, 29), false},
      {NaiveDateTime(2024, 3, 5, 23, 59, 59), true},
      {NaiveDateTime(2024, 3, 5, 24, 0, 0), false},
      {NaiveDateTime(2024, 3, 5, 0, 60, 0), false},
      {NaiveDateTime(2024, 3, 5, 0, 0, 60), false},
      {NaiveDateTime(2024, 3, 5, 0, 0, -1), false},
      {NaiveDateTime(2024, 13, 1), false},
      {NaiveDateTime(2024, 0, 1), false},
      {NaiveDateTime(2024, 4, 31), false},
      {NaiveDateTime(2024, 1, 0), false},
      {NaiveDateTime(1, 1, 1), true},
      {NaiveDateTime(9999, 12, 31, 23, 59, 59), true},
      {NaiveDateTime(0, 1, 1), false},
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
  // Each field overflows or underflows into the next larger one. Second -1 on 1 March 2024 goes
  // back through midnight to 29 February, as 2024 is a leap year, and month 0 is December of the
  // year before.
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
    EXPECT_EQ(utc.toString(Qt::ISODate), mtq(c.utc)) << c.value.toString().toStdString();
  }
  EXPECT_EQ(NaiveDateTime(1970, 1, 1).asUtc().toMSecsSinceEpoch(), 0);

  const QDateTime local = NaiveDateTime(2024, 1, 32, 12, 30, 15).asLocal();
  EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(local.date(), QDate(2024, 2, 1));
  EXPECT_EQ(local.time(), QTime(12, 30, 15));

  // Two billion years are about 6.3e19 milliseconds, more than a signed 64-bit count holds (about
  // 9.2e18). The conversion must throw and not wrap round to some other date.
  EXPECT_THROW(NaiveDateTime(2'000'000'000, 1, 1).asUtc(), RangeError);
}

TEST(NaiveDateTime, ALocalTimeSkippedByADaylightSavingChangeMovesForward) {
  // The zone belongs to the whole process, so the old value is kept and put back before the
  // expectations run. tzset() makes the C library read the changed variable, which is why it is
  // called after both changes.
  const QByteArray savedTz = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  // On this day Berlin clocks jump from 02:00 to 03:00, so 02:30 does not exist. Taken with the
  // winter offset of one hour it is 01:30 UTC, which reads as 03:30 summer time.
  const QDateTime skipped = NaiveDateTime(2024, 3, 31, 2, 30, 0).asLocal();
  // Here 02:30 happens twice. The test asks only for a valid time that reads 02:30 and leaves open
  // which of the two instants it is.
  const QDateTime repeated = NaiveDateTime(2024, 10, 27, 2, 30, 0).asLocal();
  // Read while the zone is still in force: a local date-time is kept as wall-clock fields.
  const bool skippedValid = skipped.isValid();
  const QString skippedUtc = skipped.toUTC().toString(Qt::ISODate);
  const bool repeatedValid = repeated.isValid();
  const QTime repeatedTime = repeated.time();
  // A null result means the variable was not set, which is not the same as set but empty, so it is
  // removed again and not written back as an empty string.
  if (savedTz.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", savedTz);
  }
  tzset();
  EXPECT_TRUE(skippedValid);
  EXPECT_EQ(skippedUtc, mtq("2024-03-31T01:30:00Z"));
  EXPECT_TRUE(repeatedValid);
  EXPECT_EQ(repeatedTime, QTime(2, 30));
}

TEST(NaiveDateTime, TextFormAndConversionFromADateTime) {
  EXPECT_EQ(NaiveDateTime(2024, 3, 5, 7, 8, 9).toString(), mtq("2024-03-05 07:08:09"));
  // Month, day and time are padded to two digits but the year is not, so texts of early years do
  // not sort by date.
  EXPECT_EQ(NaiveDateTime(812, 11, 25, 13, 0, 0).toString(), mtq("812-11-25 13:00:00"));
  EXPECT_EQ(NaiveDateTime(2024, 13, -1, 0, 0, 0).toString(), mtq("2024-13--1 00:00:00"));
  EXPECT_EQ(twoDigits(7), mtq("07"));
  EXPECT_EQ(twoDigits(12), mtq("12"));
  // Padding never cuts: a longer number stays whole, and a negative one gets no zero. Impossible
  // dates therefore print their real fields, as in "2024-13--1".
  EXPECT_EQ(twoDigits(123), mtq("123"));
  EXPECT_EQ(twoDigits(-1), mtq("-1"));

  // The fields as the date-time reads in its own zone: nothing is converted.
  const QDateTime plus3(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone(3 * 3600));
  // Converted to UTC first, the time would read 04:08:09, as the zone is three hours ahead.
  EXPECT_EQ(NaiveDateTime::fromDateTime(plus3).toString(), mtq("2024-03-05 07:08:09"));
  const QDateTime utc(QDate(1999, 12, 31), QTime(23, 59, 58), Qt::UTC);
  EXPECT_EQ(NaiveDateTime::fromDateTime(utc).asUtc(), utc);
}

TEST(NaiveDateTime, EqualityHashAndOrderGoByTheOrdinalKey) {
  const NaiveDateTime jan32(2024, 1, 32);
  const NaiveDateTime feb0(2024, 2, 0);
  // The two are equal by their key, not by the moment they stand for: a key that counts 32 days to
  // a month gives 1*32+32 = 2*32+0 = 64. As an instant the first is 1 February, while day 0 of
  // February carries back to 31 January. Equal values can thus give different instants when a
  // field is out of range.
  EXPECT_EQ(jan32, feb0);
  EXPECT_EQ(qHash(jan32), qHash(feb0));
  EXPECT_EQ(jan32.compareTo(feb0), 0);
  // Calendar order, including across a month end and a year end.
  const NaiveDateTime ordered[] = {NaiveDateTime(2023, 12, 31, 23, 59, 59),
                                   NaiveDateTime(2024, 1, 1), NaiveDateTime(2024, 1, 31, 23),
                                   NaiveDateTime(2024, 2, 1), NaiveDateTime(2024, 2, 1, 0, 0, 1)};
  // Stopping one short keeps ordered[i + 1] inside the array. The list must stay strictly
  // ascending, since each neighbouring pair is checked with both the operators and compareTo().
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]);
    EXPECT_LT(ordered[i].compareTo(ordered[i + 1]), 0);
    EXPECT_GT(ordered[i + 1].compareTo(ordered[i]), 0);
    EXPECT_NE(ordered[i], ordered[i + 1]);
  }
}
