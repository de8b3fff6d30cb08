/*
 * Tosses packets, bundles, tic files and other files from a temporary directory and checks what
 * comes out. The fixture writes the files and lists them as entries of a fake store; the tosser
 * goes through those entries in order and yields events, which describe() turns into lines that a
 * test can compare as a list. Two records are checked side by side: the events, meant for a
 * consumer, and store.marks, which the tosser writes itself while it runs. Some tests pull events
 * one at a time through a Cursor, or pause the stream, to see what happens between two events.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "ftn/spool_tosser.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "ftn/zip_archive.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/fake_spool_toss_store.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace spool_tosser_test {

using namespace lw::pkt_test;

// A packet of `count` netmails with subjects "<tag>0", "<tag>1", ...
QByteArray packetOf(int count, const QByteArray& tag = "m") {
  // The number in the subject starts at 0, as indexInEntry does, so packetOf(3) holds m0, m1 and
  // m2 and a resumed toss shows by name which messages were skipped. A count of 0 gives a header
  // followed directly by the terminator.
  QByteArray b = plainHeader();
  for (int i = 0; i < count; ++i)
    b += packed("Point", "Boss", tag + QByteArray::number(i), "text\r");
  return b + terminator();
}

// One event as a short line, so a whole toss reads as a list.
QString describe(const SyncEvent& e) {
  // An event type without a branch of its own becomes "progress", so it shows up as an extra line
  // in a test's list instead of vanishing. A message must carry its entry id and index, since both
  // optionals are dereferenced here.
  return std::visit(
      [](const auto& v) -> QString {
        using T = std::decay_t<decltype(v)>;
        // A log line starts with its level, so "warning quarantined d.pkt: ..." is a log while
        // "quarantined 5: ..." is the event itself. Branches with several values pass them to one
        // arg() call, which fills all places in a single pass; chained calls would substitute
        // again inside a name such as r%1.txt and spoil the percent test.
        if constexpr (std::is_same_v<T, SyncLog>)
          return enumName(v.level) + u' ' + v.text;
        else if constexpr (std::is_same_v<T, SyncMessageReceived>)
          return QStringLiteral("message %1 #%2 %3")
              .arg(QString::number(*v.spoolEntryId), QString::number(*v.indexInEntry),
                   v.message.subject());
        else if constexpr (std::is_same_v<T, SyncFileReceived>)
          return QStringLiteral("file %1 %2").arg(v.name, QString::number(v.size));
        else if constexpr (std::is_same_v<T, SyncSpoolFileDone>)
          return QStringLiteral("done %1").arg(v.spoolEntryId);
        else if constexpr (std::is_same_v<T, SyncSpoolFileQuarantined>)
          return QStringLiteral("quarantined %1: %2")
              .arg(QString::number(v.spoolEntryId), v.reason);
        else if constexpr (std::is_same_v<T, SyncUplinkProductSeen>)
          return QStringLiteral("product %1").arg(v.productCode);
        else
          return QStringLiteral("progress");
      },
      e);
}

// A clock that stands still.
class StoppedClock final : public Clock {
 public:
  explicit StoppedClock(qint64 millis) : _millis(millis) {}
  qint64 nowMillis() const override { return _millis; }

 private:
  qint64 _millis;
};

class SpoolTosserTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, and the entry is then not
  // added. The bytes may stay buffered until f is destroyed at the end of the call, which is still
  // before the test tosses.
  void addFile(qint64 id, const QString& name, const QByteArray& bytes, qint64 progress = 0,
               std::optional<QString> wireName = std::nullopt) {
    QFile f(_tmp.path() + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    addEntry(id, name, progress, wireName);
  }
  // The kind is not set here: the tests expect the tosser to find it and report it as a kind mark.
  // The progress counts messages already stored, so 3 means that indexes 0 to 2 are skipped.
  // Called without a file on disk, this makes a missing-file entry.
  void addEntry(qint64 id, const QString& name, qint64 progress = 0,
                std::optional<QString> wireName = std::nullopt) {
    SpoolEntry::Fields f;
    f.id = id;
    f.serverId = 1;
    f.filename = name;
    f.tossProgress = progress;
    f.wireName = wireName;
    store.entries.append(SpoolEntry(f));
  }
  ServerConfig server() const {
    ServerConfig::Fields f;
    f.id = 1;
    f.defaultCharset = QStringLiteral("CP866");
    return ServerConfig(f);
  }
  // Every event of a full toss, each described.
  QStringList toss() {
    FtnSpoolTosser tosser(store, SystemClock::instance());
    QStringList out;
    bool done = false;
    // Both ways a stream can end set done, so a toss that throws does not wait for the timeout; it
    // leaves "<error>" as the last line, where the comparison of the lists shows it.
    tosser.tossPending(server(), _tmp.path())
        .listen([&](const SyncEvent& e) { out.append(describe(e)); },
                [&](std::exception_ptr) {
                  out.append(QStringLiteral("<error>"));
                  done = true;
                },
                [&] { done = true; });
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(testing::spinUntil([&] { return done; }));
    return out;
  }

  QTemporaryDir _tmp;
  testing::FakeSpoolTossStore store;
};

TEST_F(SpoolTosserTest, MessagesArriveAtTheClocksInstant) {
  addFile(1, "a.pkt", packetOf(3));
  const StoppedClock clock(1'700'000'123'456);
  FtnSpoolTosser tosser(store, clock);
  FtnSpoolTosser::Cursor cursor(tosser, server(), _tmp.path());
  int messages = 0;
  // The cursor answers nullopt once the toss is over. Other events, such as the product seen in
  // the packet header, come through the same cursor and are passed over below.
  while (const std::optional<SyncEvent> e = testing::awaitTask(cursor.next())) {
    const auto* received = std::get_if<SyncMessageReceived>(&*e);
    if (!received) continue;
    ++messages;
    EXPECT_EQ(received->message.arrivedAt().toMSecsSinceEpoch(), 1'700'000'123'456);
    EXPECT_EQ(received->message.arrivedAt(), clock.now());
  }
  EXPECT_EQ(messages, 3);
}

// Files refused as a whole give only a log line, and the tosser marks them in the store itself; no
// quarantined event appears. The log and the mark word the size limit differently, so both texts
// are pinned. A missing file is marked tossed after its warning.
TEST_F(SpoolTosserTest, MissingOversizedAndKeptFiles) {
  addEntry(1, "gone.pkt");
  // The event carries the wire name X.TIC, not the spool name, and the 12 bytes of the content,
  // line ending included.
  addFile(2, "x.tic", "Area FILES\r\n", 0, QStringLiteral("X.TIC"));
  addFile(3, "notes.txt", QByteArray(100, 'n'));
  // A packet under a bundle name: the content is not recognized as a bundle, and the tosser does
  // not fall back to reading it as a packet.
  addFile(4, "a.mo0", packetOf(1));
  // The limit is inclusive: 134217728 bytes still pass as a file, one byte more is quarantined.
  // resize() sets the length without the test having to build that much data in memory.
  for (const auto& [id, size] : {std::pair{5, FtnSpoolTosser::maxTossBytes},
                                 std::pair{6, FtnSpoolTosser::maxTossBytes + 1}}) {
    const QString name = QStringLiteral("big%1.bin").arg(id);
    QFile f(_tmp.path() + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
    addEntry(id, name);
  }
  const QStringList events = toss();
  EXPECT_EQ(
      events,
      (QStringList{
          "warning spool file gone.pkt missing on disk — skipped",
          "file X.TIC 12",
          "file notes.txt 100",
          "warning quarantined a.mo0: ARCmail-named file with unrecognized contents — not tossed",
          "file big5.bin 134217728",
          "warning quarantined big6.bin: 134217729 bytes exceeds the toss limit",
      }));
  EXPECT_EQ(store.marks,
            (QStringList{
                "tossed 1",
                "kind 2 tic",
                "kind 3 file",
                "quarantined 4: ARCmail-named file with unrecognized contents — not tossed",
                "kind 5 file",
                "quarantined 6: too large to toss: 134217729 bytes (limit 134217728)",
            }));
}

// Names carrying "%N" reach every log line as they are.
TEST_F(SpoolTosserTest, PercentNamesStayThemselvesInEveryLine) {
  addFile(1, "r%1.txt", "hello");
  {
    QFile f(_tmp.path() + "/q%1.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(FtnSpoolTosser::maxTossBytes + 1));
    addEntry(2, "q%1.bin");
  }
  // Four messages with three stored leave only index 3, which brings the resume line into the test
  // as well.
  addFile(3, "p%2.pkt", packetOf(4), 3);
  EXPECT_EQ(toss(), (QStringList{
                        "file r%1.txt 5",
                        "warning quarantined q%1.bin: 134217729 bytes exceeds the toss limit",
                        "info resuming toss of p%2.pkt past 3 already-persisted message(s)",
                        "product 254",
                        "message 3 #3 m3",
                        "done 3",
                    }));
}

TEST_F(SpoolTosserTest, PacketResumesPastStoredMessages) {
  addFile(7, "a.pkt", packetOf(5));
  QByteArray broken = packetOf(1);
  // Offset 18 of the packet header holds the version word, which must be 2. The name c.PKT also
  // shows that the extension is matched without regard to case: the file is still treated as
  // packet-named.
  broken[18] = 9;
  addFile(8, "b.pkt", packetOf(0) + QByteArray(), 0);
  addFile(9, "c.PKT", broken);
  // The entry is replaced by one rebuilt from its own fields with a progress of 3, so the toss
  // goes on at m3. The header is still read on a resume, hence the product line before it.
  store.entries[0] = SpoolEntry([&] {
    auto f = store.entries[0].fields();
    f.tossProgress = 3;
    return f;
  }());
  EXPECT_EQ(toss(),
            (QStringList{
                "info resuming toss of a.pkt past 3 already-persisted message(s)",
                "product 254",
                "message 7 #3 m3",
                "message 7 #4 m4",
                "done 7",
                "product 254",
                "done 8",
                "warning quarantined c.PKT: packet-named file without a type-2 version word",
            }));
  EXPECT_EQ(store.marks.first(), "kind 7 packet");
}

TEST_F(SpoolTosserTest, BundlesResumeAcrossMembersAndQuarantineAfterGoodMessages) {
  // Progress counts across the members: a0 and a1 are 0 and 1, b0 to b2 are 2 to 4. With 4 stored
  // only b2 is left, yet both packet headers are read and give a product line each.
  addFile(1, "b.mo0",
          writeZipArchive({ZipMember{"p1.pkt", packetOf(2, "a"), std::nullopt},
                           ZipMember{"p2.pkt", packetOf(3, "b"), std::nullopt}}),
          4);
  // The member that is no packet takes no index, so c0 follows a0 as #1. The quarantine comes only
  // after the last member, when the good messages are already out.
  addFile(2, "c.tu1",
          writeZipArchive({ZipMember{"p1.pkt", packetOf(1, "a"), std::nullopt},
                           ZipMember{"readme.txt", "hello", std::nullopt},
                           ZipMember{"p3.pkt", packetOf(1, "c"), std::nullopt}}));
  // The first four bytes are a zip signature, so the file is taken for a zip bundle and fails only
  // when it is opened. The hex escape ends before the g, which is not a hex digit.
  addFile(3, "d.we0", QByteArray("PK\x03\x04garbage-that-is-no-zip-at-all"));
  const QStringList events = toss();
  // The lines below index into the list, so a wrong count has to end the test here. The total is
  // five events for b.mo0, seven for c.tu1 and one for d.we0.
  ASSERT_EQ(events.size(), 13) << events.join('\n').toStdString();
  EXPECT_EQ(events.mid(0, 4),
            (QStringList{"info resuming toss of b.mo0 past 4 already-persisted message(s)",
                         "product 254", "product 254", "message 1 #4 b2"}));
  EXPECT_EQ(events[4], "done 1");
  EXPECT_EQ(events.mid(5, 2), (QStringList{"product 254", "message 2 #0 a0"}));
  EXPECT_TRUE(
      events[7].startsWith("error unparseable packet c.tu1:readme.txt: PktFormatException: "))
      << events[7].toStdString();
  EXPECT_EQ(events.mid(8, 2), (QStringList{"product 254", "message 2 #1 c0"}));
  EXPECT_TRUE(events[10].startsWith(
      "quarantined 2: bundle member(s) failed to parse: readme.txt: PktFormatException: "));
  EXPECT_TRUE(
      events[11].startsWith("warning quarantined c.tu1: bundle member(s) failed to parse: "));
  EXPECT_TRUE(events[12].startsWith("error unreadable zip bundle d.we0: ZipFormatException: "))
      << events[12].toStdString();
  EXPECT_TRUE(events[12].endsWith(" — quarantined"));
  EXPECT_TRUE(
      store.marks.last().startsWith("quarantined 3: unreadable zip bundle: ZipFormatException: "));
}

// A damaged packet: the readable messages are tossed, then the packet is kept as quarantined
// with a warning naming how many messages were read and where reading stopped.
TEST_F(SpoolTosserTest, DamagedPacketsAreTossedAsFarAsReadableAndQuarantined) {
  const QByteArray two = packetOf(2).chopped(2);  // header and two messages, no terminator
  const QString end = QString::number(two.size());
  // A packed-message header is 34 bytes long, so 32 leaves it two short. The names follow at
  // offset 34; the one-letter names with their NULs take four bytes, which puts the subject at 38.
  const QByteArray shortHead = packed("a", "b", "c", "d").left(32);
  const QByteArray noNulName = packed("a", "b", "", "", 0, "x", false).left(34) + "name";
  const QByteArray noNulSubject = packed("a", "b", "", "", 0, "x", false).left(38) + "subj";
  QByteArray type3(2, '\0');
  setWord(type3, 0, 3);
  struct Case {
    const char* name;
    QByteArray bytes;
    QString why;
  };
  const QList<Case> cases{
      {"a packed-message header two bytes short", two + shortHead,
       "truncated packed-message header at offset " + end},
      {"a name without its NUL", two + noNulName,
       "unterminated toUserName at offset " + QString::number(two.size() + 34)},
      {"a subject without its NUL", two + noNulSubject,
       "unterminated subject at offset " + QString::number(two.size() + 38)},
      {"an unknown message type", two + type3 + QByteArray(40, 'x'),
       "unknown packed-message type 3 at offset " + end + " — stopped reading (2 messages parsed)"},
      {"no terminator", two, "packet ends without the 00 00 terminator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.entries.clear();
    store.marks.clear();
    addFile(5, "d.pkt", c.bytes);
    // The reason gives the offset where the unreadable message begins, even when the cause it
    // quotes lies 34 or 38 bytes further on. The same string is expected in the event and in the
    // log line.
    const QString reason =
        "damaged packet: 2 message(s) read, reading stopped at offset " + end + ": " + c.why;
    const QStringList events = toss();
    EXPECT_EQ(events.filter(QRegularExpression("^(product|message|quarantined|done|warning)")),
              (QStringList{"product 254", "message 5 #0 m0", "message 5 #1 m1",
                           "quarantined 5: " + reason, "warning quarantined d.pkt: " + reason}));
    EXPECT_TRUE(events.contains("debug d.pkt: " + c.why)) << events.join('\n').toStdString();
    EXPECT_EQ(store.marks, QStringList{"kind 5 packet"});  // the consumer marks the quarantine
  }
  // Only the reader's warnings that end the reading quarantine: an over-long name is kept.
  store.entries.clear();
  addFile(6, "e.pkt", plainHeader() + packed(QByteArray(40, 'n'), "b", "s", "t\r") + terminator());
  EXPECT_EQ(toss().last(), "done 6");
}

// One member with a wrong CRC does not stop the bundle: the members after it are tossed, and the
// bundle is quarantined naming it. A damaged packet inside a bundle is named the same way.
TEST_F(SpoolTosserTest, UnreadableBundleMembersAreNamedAndTheRestTossed) {
  // A writer that added extra fields or comments to the zip would break the offsets computed
  // below.
  QByteArray bundle = writeZipArchive({ZipMember{"p1.pkt", packetOf(1, "a"), std::nullopt},
                                       ZipMember{"p2.pkt", packetOf(1, "b"), std::nullopt},
                                       ZipMember{"p3.pkt", packetOf(1, "c"), std::nullopt}});
  // The end record of a zip without a comment is its last 22 bytes, and the offset of the central
  // directory stands 16 bytes into it.
  const qint64 directory = zip::readU32(bundle.constData() + bundle.size() - 22 + 16);
  // Skips the directory entry of p1.pkt, 46 fixed bytes and a 6-byte name, to reach the CRC field
  // 16 bytes into the next entry. Overwriting one word of the four-byte CRC is enough for a
  // mismatch.
  setWord(bundle, directory + 46 + 6 + 16, 0x1234);  // the CRC of p2.pkt
  addFile(1, "b.mo0", bundle);
  const QByteArray damaged = packetOf(1, "d").chopped(2);
  addFile(2, "c.tu0",
          writeZipArchive({ZipMember{"p1.pkt", damaged, std::nullopt},
                           ZipMember{"p2.pkt", packetOf(1, "e"), std::nullopt}}));
  const QString crc = "p2.pkt: ZipFormatException: CRC mismatch in member \"p2.pkt\"";
  const QString cut = "p1.pkt: damaged packet: 1 message(s) read, reading stopped at offset " +
                      QString::number(damaged.size()) +
                      ": packet ends without the 00 00 terminator";
  // A failed member does not use up an index, so c0 is #1 after a0. In the second bundle the
  // damaged packet still gives d0, so e0 is #1 there. An unreadable member is logged as an error,
  // a damaged packet as a warning.
  EXPECT_EQ(toss().filter(QRegularExpression("^(message|quarantined|done|warning|error)")),
            (QStringList{
                "message 1 #0 a0",
                "error unreadable zip member b.mo0:" + crc,
                "message 1 #1 c0",
                "quarantined 1: bundle member(s) failed to parse: " + crc,
                "warning quarantined b.mo0: bundle member(s) failed to parse: " + crc,
                "message 2 #0 d0",
                "warning c.tu0:" + cut,
                "message 2 #1 e0",
                "quarantined 2: bundle member(s) failed to parse: " + cut,
                "warning quarantined c.tu0: bundle member(s) failed to parse: " + cut,
            }));
}

TEST_F(SpoolTosserTest, PullOnlyAndCancellable) {
  addFile(1, "a.pkt", packetOf(3));
  addEntry(2, "gone.pkt");
  FtnSpoolTosser tosser(store, SystemClock::instance());
  QStringList seen;
  // Declared before listen() because the callback pauses and cancels through it.
  Subscription<SyncEvent> sub;
  sub = tosser.tossPending(server(), _tmp.path()).listen([&](const SyncEvent& e) {
    seen.append(describe(e));
    if (seen.size() == 2) sub.pause();
    if (seen.size() == 3) sub.cancel();
  });
  testing::settleEvents();
  EXPECT_EQ(seen, (QStringList{"product 254", "message 1 #0 m0"}));  // nothing read while paused
  EXPECT_EQ(store.marks, QStringList{"kind 1 packet"});
  sub.resume();
  testing::settleEvents();
  EXPECT_EQ(seen.size(), 3);
  // Reading the second entry would have added "tossed 2", as a missing file does, so the unchanged
  // marks prove that cancelling stopped the toss in time.
  EXPECT_EQ(store.marks, QStringList{"kind 1 packet"});  // the second entry was never read
}

// A store whose kind marks land only when the test lets them.
class GatedKindStore : public testing::FakeSpoolTossStore {
 public:
  QList<Completer<void>> gates;
  QCoro::Task<> markKind(qint64 id, SpoolFileKind kind) override {
    // The copy kept in gates and this one share their state, so completing or failing gates[i]
    // resumes the call. After a failure the co_await throws and the base class never records the
    // mark.
    Completer<void> gate;
    gates.append(gate);
    QCoro::Task<> landed = gate.task();
    co_await landed;
    QCoro::Task<> marked = FakeSpoolTossStore::markKind(id, kind);
    co_await marked;
  }
};

// Reading goes on while the kind marks are still on their way; the toss ends only once they
// have all landed, and a mark that fails ends it with that failure.
TEST_F(SpoolTosserTest, KindMarksDoNotHoldUpReadingButDoHoldTheEnd) {
  addFile(1, "a.pkt", packetOf(1, "a"));
  addFile(2, "b.pkt", packetOf(1, "b"));
  GatedKindStore gated;
  gated.entries = store.entries;
  FtnSpoolTosser tosser(gated, SystemClock::instance());
  FtnSpoolTosser::Cursor cursor(tosser, server(), _tmp.path());
  QStringList seen;
  // Exactly the six events of two one-message packets; the next pull is the one that has to wait
  // for the marks.
  for (int i = 0; i < 6; ++i) seen.append(describe(*testing::runTask(cursor.next())));
  EXPECT_EQ(seen, (QStringList{"product 254", "message 1 #0 a0", "done 1", "product 254",
                               "message 2 #0 b0", "done 2"}));
  EXPECT_EQ(gated.gates.size(), 2);
  EXPECT_TRUE(gated.marks.isEmpty());
  QCoro::Task<std::optional<SyncEvent>> end = cursor.next();
  testing::settleEvents();
  EXPECT_FALSE(end.isReady());
  gated.gates[0].complete();
  testing::settleEvents();
  // One mark has landed, but the second is still open, so the end must not be reported yet.
  EXPECT_FALSE(end.isReady());
  gated.gates[1].fail(std::make_exception_ptr(StateError(QStringLiteral("disk full"))));
  EXPECT_THROW(testing::runTask(std::move(end)), StateError);
  EXPECT_EQ(gated.marks, QStringList{"kind 1 packet"});
}

// True only if the program started, ended by itself within 30 seconds and returned 0.
bool runPeer(const QString& program, const QStringList& args, const QString& cwd = {}) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
  p.start(program, args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Packets written by crashwrite, packed by zip into an ARCmail bundle, as crashmail's packer does.
TEST_F(SpoolTosserTest, TossesPeerBundles) {
  const QString crashwrite = testing::findProgram("crashwrite");
  const QString zip = testing::findProgram("zip");
  if (crashwrite.isEmpty() || zip.isEmpty()) {
    // Without the tools the test is skipped, unless the run demands them, in which case it fails.
    if (testing::requirePeers()) FAIL() << "crashwrite or zip missing";
    GTEST_SKIP() << "crashwrite or zip missing";
  }
  QTemporaryDir staging;
  QFile text(staging.path() + "/text.txt");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("Hello from the hub\r\n");
  // Closed so that the text is on disk before crashwrite reads it.
  text.close();
  QDir().mkpath(staging.path() + "/pkt");
  for (const char* subject : {"First", "Second"}) {
    ASSERT_TRUE(runPeer(crashwrite,
                        {"DIR", staging.path() + "/pkt", "FROMNAME", "Hub Sysop", "FROMADDR",
                         "2:5020/1", "TONAME", "Point User", "TOADDR", "2:5020/1042.7", "SUBJECT",
                         subject, "TEXT", text.fileName(), "PKTTOADDR", "2:5020/1042"}));
  }
  const QStringList packets =
      QDir(staging.path() + "/pkt").entryList({"*.pkt"}, QDir::Files, QDir::Name);
  ASSERT_EQ(packets.size(), 2);
  // entryList() gives bare names, so zip has to run in the packet directory to find them.
  ASSERT_TRUE(runPeer(zip, QStringList{"-q", "-j", _tmp.path() + "/0000beef.mo0"} + packets,
                      staging.path() + "/pkt"));
  addEntry(1, "0000beef.mo0");
  const QStringList events = toss();
  QStringList messages = events.filter("message 1 ");
  ASSERT_EQ(messages.size(), 2) << events.join('\n').toStdString();
  EXPECT_TRUE(messages[0].startsWith("message 1 #0 "));
  EXPECT_TRUE(messages[1].startsWith("message 1 #1 "));
  messages.sort();
  // The packet names are chosen by crashwrite, so which subject comes first is left open; only the
  // indexes are fixed.
  EXPECT_TRUE(messages.join(' ').contains("First") && messages.join(' ').contains("Second"));
  EXPECT_EQ(events.last(), "done 1");
  EXPECT_TRUE(events.filter("error").isEmpty() && events.filter("warning").isEmpty());
  EXPECT_EQ(store.marks, QStringList{"kind 1 bundle"});
}

}  // namespace spool_tosser_test
}  // namespace
}  // namespace lw
