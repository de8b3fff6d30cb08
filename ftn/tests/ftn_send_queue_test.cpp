// The send plan built from the outbound spool (requests, loose packets, attach groups, missing
// and unreadable files) and the accounting of acknowledged files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/ftn_send_queue.h"
#include "testing/await_task.h"
#include "testing/fake_outbound_stores.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace ftn_send_queue_test_detail {

// A server's spool directory with its ledger; entries are queued a second apart.
struct Spool {
  // Members are initialised in declaration order, so the order matters: dir is built from root,
  // and queue is given repo and time. The temporary directory is removed together with the Spool.
  QTemporaryDir root;
  QString dir = root.path() + "/server_1";
  FakeSpoolRepository repo;
  VirtualTime time{1767225600000LL};
  FtnSendQueue queue{repo, time};
  // Starts 600,000 ms, ten minutes, below the value given to time, so rows are stamped earlier
  // than that as long as a test adds fewer than 600 of them.
  qint64 queuedAt = 1767225000000LL;

  // QFile creates a missing file but not a missing directory, so without this every write in add()
  // would fail.
  Spool() { QDir().mkpath(dir); }

  // Puts one outbound row in the ledger and returns its id. The file on disk is separate: with
  // nullopt for bytes the row exists but its file does not, which is how the tests stage a missing
  // file.
  qint64 add(const QString& filename, std::optional<SpoolFileKind> kind,
             std::optional<QByteArray> bytes, std::optional<QString> groupId = {},
             std::optional<QString> wireName = {}) {
    // Tests whether bytes were given, not whether there are any: "" still creates an empty file,
    // while nullopt creates none.
    if (bytes) {
      // Scoped to this block so that the destructor closes and flushes the file before a later
      // load() reads it.
      QFile f(dir + '/' + filename);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(*bytes);
    }
    SpoolEntry::Fields e;
    e.serverId = 1;
    e.direction = SpoolDirection::outbound;
    e.filename = filename;
    e.kind = kind;
    e.groupId = groupId;
    e.wireName = wireName;
    // The increment comes before the use, so the first row is stamped 1767225001000, the second
    // 1767225002000, and no two rows of a Spool share a time.
    e.receivedAt = QDateTime::fromMSecsSinceEpoch(queuedAt += 1000);
    return awaitTask(repo.upsert(SpoolEntry(e)));
  }
  // The id matches the serverId that add() writes. Each call builds a new plan from the ledger and
  // directory as they are then, so a test can change either and load again.
  FtnSendPlan load(bool packBundles = false) {
    ServerConfig::Fields s;
    s.id = 1;
    return awaitTask(queue.load(ServerConfig(s), dir, packBundles));
  }
  // The result is dereferenced unchecked, so the id must be one that add() returned.
  SpoolEntry row(qint64 id) { return *awaitTask(repo.getById(id)); }
  bool onDisk(const QString& name) const { return QFile::exists(dir + '/' + name); }
};

// Keeps plan order and repeated names, so comparing the list also checks the order and the number
// of items.
QStringList namesOf(const FtnSendPlan& plan) {
  QStringList out;
  for (const OutboundSendItem& i : plan.items) out.append(i.name);
  return out;
}

QStringList linesOf(const FtnSendPlan& plan) {
  QStringList out;
  for (const SyncLog& l : plan.log) out.append(l.text);
  return out;
}

}  // namespace ftn_send_queue_test_detail
}  // namespace

using namespace ftn_send_queue_test_detail;

TEST(FtnSendQueue, AnEmptyQueueGivesAnEmptyPlan) {
  Spool s;
  const FtnSendPlan plan = s.load();
  EXPECT_TRUE(plan.items.isEmpty());
  EXPECT_TRUE(plan.log.isEmpty());
}

// Requests first (joined per wire name), then loose packets, then the attach groups with their
// files before their packet.
TEST(FtnSendQueue, PlanOrderAndTheContentOfEachItem) {
  Spool s;
  // Queued first but expected fifth, which shows that the kind of entry outranks its age.
  const qint64 att =
      s.add("att-0000beef-1-photo.jpg", SpoolFileKind::file, "JPEG", "0000beef", "photo.jpg");
  s.add("0000beef.pkt", SpoolFileKind::packet, "netmail", "0000beef");
  s.add("1.pkt", SpoolFileKind::packet, "p1");
  s.add("r1.req", SpoolFileKind::req, "FILES", std::nullopt, "00050001.req");
  // A row without a kind is expected among the loose packets, in queue order after 1.pkt.
  s.add("2.pkt", std::nullopt, "p2");
  s.add("r2.req", SpoolFileKind::req, "", std::nullopt, "00050001.req");
  s.add("r3.req", SpoolFileKind::req, "ALLFILES\n", std::nullopt, "00050001.req");
  s.add("r4.req", SpoolFileKind::req, "OTHER", std::nullopt, "00030002.req");
  const FtnSendPlan plan = s.load();
  EXPECT_EQ(namesOf(plan), (QStringList{"00050001.req", "00030002.req", "1.pkt", "2.pkt",
                                        "photo.jpg", "0000beef.pkt"}));
  EXPECT_TRUE(plan.log.isEmpty());
  // FILES has no line end and gains CRLF, so the next request cannot run into it; ALLFILES already
  // ends in a newline and is left as it is.
  EXPECT_EQ(plan.items[0].bytes, "FILES\r\nALLFILES\n");  // the empty request adds nothing
  // The empty request adds no bytes but its row still belongs to the item, so the item stands for
  // all three rows.
  EXPECT_EQ(plan.items[0].entries.size(), 3);
  EXPECT_EQ(plan.items[1].bytes, "OTHER\r\n");
  EXPECT_EQ(plan.items[2].bytes, "p1");
  EXPECT_EQ(plan.items[2].timestamp, 0);
  const OutboundSendItem& photo = plan.items[4];
  // The item's name is the wire name, while its path keeps the spool filename.
  EXPECT_EQ(photo.path, s.dir + "/att-0000beef-1-photo.jpg");
  EXPECT_EQ(photo.length(), 4);
  // The ledger keeps milliseconds and the item whole seconds: the first row's 1767225001000
  // becomes 1767225001. A loose packet has 0 here instead.
  EXPECT_EQ(photo.timestamp, s.row(att).receivedAt().toMSecsSinceEpoch() / 1000);
  EXPECT_EQ(photo.groupId(), "0000beef");
  // byName gives positions in items, as a list, because a name may match several items or none.
  EXPECT_EQ(plan.byName("photo.jpg"), QList<qsizetype>{4});
  EXPECT_TRUE(plan.byName("absent").isEmpty());
}

// Two attach groups may carry files of one wire name: each is an item of its own, and the name
// alone picks neither.
TEST(FtnSendQueue, TwoGroupsWithOneWireNameKeepTheirOwnItems) {
  Spool s;
  const qint64 a =
      s.add("att-0000aaaa-1-report.txt", SpoolFileKind::file, "A", "0000aaaa", "report.txt");
  s.add("0000aaaa.pkt", SpoolFileKind::packet, "netmail a", "0000aaaa");
  const qint64 b =
      s.add("att-0000bbbb-1-report.txt", SpoolFileKind::file, "BB", "0000bbbb", "report.txt");
  s.add("0000bbbb.pkt", SpoolFileKind::packet, "netmail b", "0000bbbb");
  const FtnSendPlan plan = s.load();
  EXPECT_EQ(namesOf(plan),
            (QStringList{"report.txt", "0000aaaa.pkt", "report.txt", "0000bbbb.pkt"}));
  EXPECT_EQ(plan.byName("report.txt"), (QList<qsizetype>{0, 2}));
  // The row ids tell the two items apart where their names cannot.
  EXPECT_EQ(plan.items[0].entryIds(), QList<qint64>{a});
  EXPECT_EQ(plan.items[2].entryIds(), QList<qint64>{b});
}

// An attach group is offered whole or not at all; missing loose files are dropped once, loudly;
// an unreadable one stays queued.
TEST(FtnSendQueue, HeldBackDroppedAndSkippedEntries) {
  Spool s;
  // The two groups are incomplete in opposite ways: g1 has its packet but lacks a file, g2 has its
  // file but no packet row.
  const qint64 missingMember = s.add("att-1-a.txt", SpoolFileKind::file, std::nullopt, "g1", "a");
  const qint64 groupPacket = s.add("g1.pkt", SpoolFileKind::packet, "netmail", "g1");
  s.add("att-2-b.txt", SpoolFileKind::file, "B", "g2", "b.txt");
  const qint64 gone = s.add("gone.pkt", SpoolFileKind::packet, std::nullopt);
  const qint64 goneReq = s.add("gone.req", SpoolFileKind::req, std::nullopt);
  const qint64 unreadable = s.add("dir.pkt", SpoolFileKind::packet, std::nullopt);
  // A directory under the row's filename passes an existence check but fails to open for writing
  // or reading as a file, which separates this case from gone.pkt.
  QDir().mkpath(s.dir + "/dir.pkt");  // exists, cannot be read as a file
  const FtnSendPlan plan = s.load();
  EXPECT_TRUE(plan.items.isEmpty()) << namesOf(plan).join(' ').toStdString();
  const QStringList lines = linesOf(plan);
  // Stops the test here on a mismatch, since the lines below index into the list. The expected log
  // order is groups, then requests, then loose packets, unlike the order of items in a plan.
  ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0],
            "attach group g1: a file of it is missing on disk — the group stays queued, nothing "
            "of it was sent");
  EXPECT_EQ(lines[1],
            "attach group g2: it has no netmail packet — the group stays queued, nothing of it "
            "was sent");
  EXPECT_EQ(lines[2], "file request gone.req missing on disk — dropped");
  EXPECT_EQ(lines[3],
            "outbound gone.pkt missing on disk — dropped from the queue, its message was NOT sent");
  EXPECT_TRUE(lines[4].startsWith("outbound dir.pkt unreadable — skipped this session ("));
  EXPECT_EQ(plan.log[0].level, SyncLogLevel::error);
  EXPECT_EQ(plan.log[4].level, SyncLogLevel::warning);
  EXPECT_EQ(s.row(missingMember).status(), SpoolStatus::received);
  EXPECT_EQ(s.row(groupPacket).status(), SpoolStatus::received);
  // The same tossed status marks a dropped row here and a delivered one in the tests below; only
  // the log line says that the message was not sent.
  EXPECT_EQ(s.row(gone).status(), SpoolStatus::tossed);
  EXPECT_EQ(s.row(goneReq).status(), SpoolStatus::tossed);
  EXPECT_EQ(s.row(unreadable).status(), SpoolStatus::received);
  // Dropped entries never come back; the group is offered once its file is back.
  QFile f(s.dir + "/att-1-a.txt");
  // Opening for writing is enough to create the file. It stays empty, so a member of zero bytes
  // counts as present.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const FtnSendPlan again = s.load();
  EXPECT_EQ(namesOf(again), (QStringList{"a", "g1.pkt"}));
  EXPECT_EQ(linesOf(again).size(), 2);  // g2 and dir.pkt only
}

TEST(FtnSendQueue, AnAttachGroupIsDeliveredWhenItsLastMemberIsAcknowledged) {
  Spool s;
  s.add("att-g-1-a", SpoolFileKind::file, "A", "g", "a");
  s.add("att-g-2-b", SpoolFileKind::file, "B", "g", "b");
  s.add("g.pkt", SpoolFileKind::packet, "netmail", "g");
  const FtnSendPlan plan = s.load();
  ASSERT_EQ(namesOf(plan), (QStringList{"a", "b", "g.pkt"}));
  QSet<qint64> acked;
  EXPECT_EQ(awaitTask(s.queue.markGroupAcked(plan.items[0], s.dir, acked)), 0);
  const QList<SpoolEntry> pending = awaitTask(s.repo.pendingSend(1));
  // An acknowledged member is still pending while its group is incomplete; ackedAt is what sets it
  // apart from the others.
  EXPECT_EQ(pending.size(), 3);
  EXPECT_TRUE(pending[0].ackedAt());
  EXPECT_FALSE(pending[1].ackedAt());
  EXPECT_EQ(awaitTask(s.queue.markGroupAcked(plan.items[1], s.dir, acked)), 0);
  // The return value counts rows settled by this call, not files acknowledged: 0, 0, then 3 for
  // the whole group at once.
  EXPECT_EQ(awaitTask(s.queue.markGroupAcked(plan.items[2], s.dir, acked)), 3);
  EXPECT_TRUE(awaitTask(s.repo.pendingSend(1)).isEmpty());
  for (const char* name : {"att-g-1-a", "att-g-2-b", "g.pkt"}) EXPECT_FALSE(s.onDisk(name));
}

TEST(FtnSendQueue, DeliveredRowsOfAnEarlierNdStatusAreSettled) {
  Spool s;
  const qint64 a = s.add("a.pkt", SpoolFileKind::packet, "a");
  const qint64 b = s.add("b.pkt", SpoolFileKind::packet, "b");
  const qint64 member = s.add("att-g-1-x", SpoolFileKind::file, "x", "g", "x");
  ServerConfig::Fields f;
  f.id = 1;
  // Three ids go in but 2 is returned: the loose packets are settled at once, while the group
  // member only gets its acknowledgement time.
  EXPECT_EQ(awaitTask(s.queue.markDeliveredRows(ServerConfig(f), {a, b, member}, s.dir)), 2);
  EXPECT_EQ(s.row(a).status(), SpoolStatus::tossed);
  EXPECT_FALSE(s.onDisk("a.pkt"));
  EXPECT_FALSE(s.onDisk("b.pkt"));
  EXPECT_EQ(s.row(member).status(), SpoolStatus::received);  // its group completes later
  EXPECT_TRUE(s.row(member).ackedAt());
  // Applying the same ids again is harmless: rows already tossed are not counted twice, and an id
  // with no row, 99, is passed over.
  EXPECT_EQ(awaitTask(s.queue.markDeliveredRows(ServerConfig(f), {a, b, 99}, s.dir)), 0);
}
