// Reading a packet ahead on a thread gives what reading it in place gives, in the same order, and
// a failure of the mapping surfaces where it happened.
#include <atomic>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "ftn/packet_read_ahead.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::pkt_test;

namespace {
namespace packet_read_ahead_test {

// A message standing for its packed form: the subject is all the test needs.
IncomingMessage mapped(const PackedMessage& packed) {
  // Each byte of the subject becomes one character, so the text can be compared without knowing
  // the message's charset.
  IncomingMessage::Fields f;
  f.envelope.subject = QString::fromLatin1(packed.subject());
  return IncomingMessage(f);
}

// What a packet reader gives when read in place, one line per warning, message and end.
QStringList readInPlace(const QByteArray& bytes, qint64 firstIndex, qint64 skip) {
  // This side is the reference: the same bytes, start index and skip must give the same lines
  // through readAhead.
  PktReader reader(bytes);
  QStringList out;
  // Warnings the reader already holds once it is built are not listed; only those added by next()
  // are.
  qsizetype logged = reader.warnings().size();
  qint64 index = firstIndex;
  for (;;) {
    std::optional<PackedMessage> packed = reader.next();
    // Flushed before the test for the end, so warnings met by the last next(), such as one about
    // bytes after the terminator, still come out ahead of the end line.
    for (; logged < reader.warnings().size(); ++logged)
      out << QStringLiteral("warning ") + reader.warnings()[logged];
    if (!packed) break;
    // The index also moves for skipped messages. With first index 5 and skip 6, three messages get
    // 5, 6 and 7; the first is dropped, the others are listed, and the end line says 8.
    const qint64 i = index++;
    if (i >= skip)
      out << QStringLiteral("message #%1 %2").arg(QString::number(i), mapped(*packed).subject());
  }
  out << QStringLiteral("end %1 after %2 read, %3")
             .arg(QString::number(index), QString::number(reader.messagesRead()),
                  reader.stop() ? reader.stop()->cause : QStringLiteral("intact"));
  return out;
}

// Writes the items taken from the queue as the same lines readInPlace writes, so the two lists can
// be compared whole.
QStringList readAhead(const QByteArray& bytes, qint64 firstIndex, qint64 skip, qsizetype capacity) {
  PacketReadAhead ahead(PktReader(bytes), firstIndex, skip, &mapped, capacity);
  QStringList out;
  for (;;) {
    PacketReadAhead::Item item = ahead.next();
    // An end item may carry warnings too, so they are listed before the loop looks at the end
    // flag.
    for (const QString& w : item.warnings) out << QStringLiteral("warning ") + w;
    if (item.end) {
      EXPECT_EQ(item.index, ahead.nextIndex());
      break;
    }
    // An item that is not the end must bring a message here, because mapped() does not throw. An
    // item with warnings alone is expected only ahead of a mapping failure.
    EXPECT_TRUE(item.message);
    if (item.message)
      out << QStringLiteral("message #%1 %2")
                 .arg(QString::number(item.index), item.message->subject());
  }
  out << QStringLiteral("end %1 after %2 read, %3")
             .arg(QString::number(ahead.nextIndex()), QString::number(ahead.messagesRead()),
                  ahead.stop() ? ahead.stop()->cause : QStringLiteral("intact"));
  return out;
}

QByteArray message(const QByteArray& subject, const QByteArray& to = "All") {
  return packed(to, "Ivan", subject, "Text\r");
}

}  // namespace packet_read_ahead_test
}  // namespace

using namespace packet_read_ahead_test;

TEST(PacketReadAhead, GivesWhatReadingInPlaceGivesInItsOrder) {
  const QByteArray h = plainHeader();
  const QByteArray longName(40, 'n');  // warned about, and kept
  QByteArray many = h;
  // 150 messages are more than the largest capacity below, 64, so the reading thread has to wait
  // for the consumer at least once in every reading.
  for (int i = 0; i < 150; ++i) many += message("s" + QByteArray::number(i));
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The damaged packet ends 30 bytes into its third message and has no terminator, so both readers
  // must report the same cause after two messages.
  const QList<Case> cases{
      {"header only", h},
      {"intact", h + message("a") + message("b") + message("c") + terminator()},
      {"warnings between messages", h + message("a") + message("b", longName) + message("c") +
                                        message("d", longName) + terminator() + "xyz"},
      {"damaged after two", h + message("a") + message("b") + packed("x", "y", "z", "w").left(30)},
      {"more messages than the queue holds", many + terminator()},
  };
  struct Reading {
    qint64 firstIndex;
    qint64 skip;
    qsizetype capacity;
  };
  // The readings cover a queue of one, a skip inside the packet, first indexes other than 0, and a
  // skip of 200, beyond every message, where only warnings and the end line remain.
  const QList<Reading> readings{{0, 0, 64}, {0, 0, 1}, {0, 2, 2},
                                {5, 6, 64}, {3, 0, 1}, {0, 200, 8}};
  for (const Case& c : cases) {
    for (const Reading& r : readings) {
      SCOPED_TRACE(std::string(c.name) + ", first index " + std::to_string(r.firstIndex) +
                   ", skip " + std::to_string(r.skip) + ", capacity " + std::to_string(r.capacity));
      EXPECT_EQ(readAhead(c.bytes, r.firstIndex, r.skip, r.capacity),
                readInPlace(c.bytes, r.firstIndex, r.skip));
    }
  }
}

TEST(PacketReadAhead, AFailureOfTheMappingIsThrownAtItsPlaceAndReadingStops) {
  const QByteArray longName(40, 'n');
  QByteArray bytes = plainHeader();
  // The message that fails to map, s2, is also the one with the overlong name, so its warning and
  // its failure meet at the same place.
  for (int i = 0; i < 6; ++i)
    bytes += message("s" + QByteArray::number(i), i == 2 ? longName : "All");
  bytes += terminator();
  // With 64 the whole packet fits, so the failure may happen before s0 is even taken; with 1 the
  // thread is held back. It must surface after s1 and the warning either way.
  for (const qsizetype capacity : {1, 64}) {
    SCOPED_TRACE(capacity);
    // Atomic because the mapping runs on the reading thread while the test reads the count.
    // Declared before the reader, it also outlives it.
    std::atomic<int> calls = 0;
    PacketReadAhead ahead(
        PktReader(bytes), 0, 0,
        [&calls](const PackedMessage& p) {
          ++calls;
          if (p.subject() == "s2") throw ArgumentError(QStringLiteral("cannot map s2"));
          return mapped(p);
        },
        capacity);
    EXPECT_EQ(ahead.next().message->subject(), QStringLiteral("s0"));
    EXPECT_EQ(ahead.next().message->subject(), QStringLiteral("s1"));
    // The warning met while reading the failed message still comes first.
    const PacketReadAhead::Item warned = ahead.next();
    EXPECT_FALSE(warned.message);
    EXPECT_FALSE(warned.end);
    ASSERT_EQ(warned.warnings.size(), 1);
    EXPECT_TRUE(warned.warnings[0].startsWith(QStringLiteral("toUserName exceeds")));
    try {
      ahead.next();
      ADD_FAILURE() << "no failure";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("cannot map s2"));
    }
    // The counter goes up before the throw, so s0, s1 and the failed s2 make three.
    EXPECT_EQ(calls, 3);  // nothing after the failure is mapped
  }
}

TEST(PacketReadAhead, ClosingWhileTheThreadWaitsOrMapsEndsIt) {
  QByteArray bytes = plainHeader();
  // 40 messages are well over the 13 allowed below at most, so the thread still has work left when
  // the reader is closed.
  for (int i = 0; i < 40; ++i) bytes += message("s" + QByteArray::number(i));
  bytes += terminator();
  for (const int taken : {0, 1, 10}) {
    SCOPED_TRACE(taken);
    // Kept outside the inner block so that it can be read once the destructor of the reader has
    // run.
    std::atomic<int> calls = 0;
    {
      PacketReadAhead ahead(
          PktReader(bytes), 0, 0,
          [&calls](const PackedMessage& p) {
            ++calls;
            return mapped(p);
          },
          2);
      for (int i = 0; i < taken; ++i)
        EXPECT_EQ(ahead.next().message->subject(), QStringLiteral("s") + QString::number(i));
    }
    // An upper bound only, since the thread may have got less far by then: after 10 taken, at most
    // 13 of the 40 are mapped.
    EXPECT_LE(calls, taken + 3);  // the queue's two, and one waiting to be queued
  }
}
