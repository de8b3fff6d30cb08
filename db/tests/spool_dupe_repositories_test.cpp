// The spool ledger, the dupe index and the receipt marks over a real database file.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using lw::DriftDupeIndex;
using lw::DriftReceiptMarkRepository;
using lw::DriftSpoolRepository;
using lw::FtnMsgId;
using lw::ReceiptKind;
using lw::SpoolDirection;
using lw::SpoolEntry;
using lw::SpoolFileKind;
using lw::SpoolStatus;
using lw::SqlConnection;
using lw::SqlRow;
using lw::SqlValue;
using lw::testing::runTask;

namespace spool_dupe_test_detail {

// Runs the spool, dupe and receipt-mark repositories against one database file in a temporary
// directory. Repository calls return tasks, and runTask carries each to its result before the test
// goes on, except where two claims are deliberately started together. Tests plant rows and inspect
// columns through query() and exec(), which go straight to the database worker and so bypass the
// repositories' own rules. That is also how triggers are installed to make a statement fail in the
// middle of a group.
class LedgerTest : public ::testing::Test {
 protected:
  // Must stay declared before db: the database file lives inside it, and members are destroyed in
  // reverse order, so the directory is removed last.
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("spool_ledger.db")};
  DriftSpoolRepository spool{db};
  DriftDupeIndex dupes{db};
  DriftReceiptMarkRepository marks{db};

  // Waits for the worker to close before the members are destroyed, so the file is no longer in
  // use when its directory goes.
  void TearDown() override { runTask(db.worker().close()); }

  QList<SqlRow> query(QString sql, lw::SqlParams params = {}) {
    // The statement and its parameters are captured by value, so the job does not depend on the
    // lifetime of this call's arguments.
    return runTask(
        db.worker().run([sql, params](SqlConnection& c) { return c.select(sql, params); }));
  }
  void exec(QString sql, lw::SqlParams params = {}) {
    runTask(db.worker().run([sql, params](SqlConnection& c) { c.execute(sql, params); }));
  }
  static QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms); }
  qint64 add(qint64 server, SpoolDirection dir, std::optional<SpoolFileKind> kind,
             SpoolStatus status, qint64 receivedMs, QString name,
             std::optional<QString> session = std::nullopt) {
    SpoolEntry::Fields f;
    f.serverId = server;
    f.direction = dir;
    f.kind = kind;
    f.status = status;
    f.receivedAt = at(receivedMs);
    f.filename = name;
    f.sizeBytes = 10;
    f.sessionId = session;
    // The id is left at its default, which makes upsert insert a new row and return the id it was
    // given.
    return runTask(spool.upsert(SpoolEntry(f)));
  }
  // Inserts a row with the given columns and a 0 in every other required column.
  void insertFilled(QString table, QString cols, QString vals) {
    // The separator is a comma and one space exactly; with any other spacing a given column would
    // not be recognised and could be added twice.
    const QStringList given = cols.split(", ");
    for (const SqlRow& r : query("PRAGMA table_info(" + table + ")")) {
      const QString n = r.at(u"name").toText();
      // Skips columns that the INSERT can omit, being nullable, defaulted or part of the primary
      // key, and those the caller has already supplied.
      if (r.at(u"notnull").toInteger() == 0 || !r.at(u"dflt_value").isNull() ||
          r.at(u"pk").toInteger() != 0 || given.contains(n))
        continue;
      // Names and values grow together, so the two lists stay the same length.
      cols += ", " + n;
      vals += ", 0";
    }
    exec("INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")");
  }
  static QStringList names(const QList<SpoolEntry>& entries) {
    QStringList out;
    for (const SpoolEntry& e : entries) out << e.filename();
    return out;
  }
};

TEST_F(LedgerTest, PendingListsFilterByDirectionStatusAndKindOldestFirst) {
  using K = SpoolFileKind;
  const auto in = SpoolDirection::inbound, out = SpoolDirection::outbound;
  const auto rec = SpoolStatus::received;
  // Rows are added out of time order, so a list in insertion order would fail. The inbound rows
  // that must be filtered out carry times 50 to 55, earlier than any expected one, and would show
  // up at the front.
  add(1, in, K::bundle, rec, 300, "in-bundle");
  add(1, in, std::nullopt, rec, 100, "in-unknown");
  add(1, in, K::packet, rec, 200, "in-packet");
  add(1, in, K::file, rec, 50, "in-file");
  add(1, in, K::tic, rec, 51, "in-tic");
  add(1, in, K::req, rec, 52, "in-req");
  add(1, in, K::packet, SpoolStatus::tossed, 53, "in-tossed");
  add(1, in, K::packet, SpoolStatus::quarantined, 54, "in-quarantined");
  add(2, in, K::packet, rec, 55, "other-server");
  add(1, out, K::req, rec, 20, "out-req");
  add(1, out, K::file, rec, 10, "out-file");
  add(1, out, K::packet, SpoolStatus::tossed, 5, "out-sent");

  // An entry of unknown kind counts as tossable along with packets and bundles; file, tic and req
  // entries do not. The times 100, 200, 300 give the order.
  EXPECT_EQ(names(runTask(spool.pendingToss(1))),
            QStringList({"in-unknown", "in-packet", "in-bundle"}));
  // Sending does not filter by these kinds: both the file and the req are listed, at times 10 and
  // 20.
  EXPECT_EQ(names(runTask(spool.pendingSend(1))), QStringList({"out-file", "out-req"}));
  // Twelve rows were added and one belongs to server 2; status and direction do not matter here.
  EXPECT_EQ(runTask(spool.getByServer(1)).size(), 11);
}

TEST_F(LedgerTest, UpsertRewritesEveryColumnAndRefusesAMissingRow) {
  SpoolEntry::Fields f;
  f.serverId = 3;
  f.direction = SpoolDirection::outbound;
  f.kind = SpoolFileKind::packet;
  f.filename = "0001.pkt";
  f.wireName = "wire.pkt";
  f.groupId = "g1";
  f.receivedAt = at(1000);
  f.ackedAt = at(2000);
  f.sizeBytes = 77;
  f.tossProgress = 4;
  // Keeping the returned id in the fields turns the next upsert into an update of the same row.
  f.id = runTask(spool.upsert(SpoolEntry(f)));
  ASSERT_GT(f.id, 0);
  const auto stored = runTask(spool.getById(f.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind(), SpoolFileKind::packet);
  EXPECT_EQ(stored->wireName(), QString("wire.pkt"));
  EXPECT_EQ(stored->ackedAt()->toMSecsSinceEpoch(), 2000);
  EXPECT_EQ(stored->tossProgress(), 4);

  // Cleared fields must reach the row as NULL; an update that skipped empty values would leave the
  // old kind and wire name behind.
  f.kind.reset();
  f.wireName.reset();
  EXPECT_EQ(runTask(spool.upsert(SpoolEntry(f))), f.id);
  const auto rewritten = runTask(spool.getById(f.id));
  EXPECT_FALSE(rewritten->kind());
  EXPECT_FALSE(rewritten->wireName());

  // An id that is set but has no row is an error, not a request to insert under that id. The count
  // below confirms that no row was added.
  f.id = 999;
  try {
    runTask(spool.upsert(SpoolEntry(f)));
    FAIL() << "update of a missing row";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot update missing spool entry 999");
  }
  EXPECT_EQ(query("SELECT id FROM spool_entries").size(), 1);
  EXPECT_FALSE(runTask(spool.getById(999)));
}

TEST_F(LedgerTest, MarksWriteOnlyTheirColumns) {
  const qint64 id = add(1, SpoolDirection::inbound, SpoolFileKind::packet, SpoolStatus::received,
                        100, "a.pkt", QString("s1"));
  runTask(spool.markAcked(id, at(500)));
  runTask(spool.markTossProgress(id, 7));
  // Quarantine comes before tossing on purpose: the later mark replaces the status, while the
  // diagnostics text from the earlier one has to survive.
  runTask(spool.markQuarantined(id, "bad header"));
  runTask(spool.markTossed(id, at(900)));
  runTask(spool.markKind(id, SpoolFileKind::bundle));
  const auto e = runTask(spool.getById(id));
  EXPECT_EQ(e->status(), SpoolStatus::tossed);
  EXPECT_EQ(e->tossedAt()->toMSecsSinceEpoch(), 900);
  EXPECT_EQ(e->diagnostics(), QString("bad header"));
  EXPECT_EQ(e->kind(), SpoolFileKind::bundle);
  EXPECT_EQ(e->ackedAt()->toMSecsSinceEpoch(), 500);
  EXPECT_EQ(e->tossProgress(), 7);
  EXPECT_EQ(e->receivedAt().toMSecsSinceEpoch(), 100);

  // Unknown ids: nothing happens, nothing fails.
  runTask(spool.markTossed(4242, at(1)));
  runTask(spool.remove(4242));
  runTask(spool.remove(id));
  EXPECT_FALSE(runTask(spool.getById(id)));
}

TEST_F(LedgerTest, BySessionSeesOnlyInboundEntries) {
  add(1, SpoolDirection::inbound, std::nullopt, SpoolStatus::received, 1, "in", QString("s9"));
  // Shares server and session with the first entry, so direction alone keeps it out of the result.
  add(1, SpoolDirection::outbound, std::nullopt, SpoolStatus::received, 2, "out", QString("s9"));
  add(1, SpoolDirection::inbound, std::nullopt, SpoolStatus::received, 3, "other", QString("s8"));
  EXPECT_EQ(names(runTask(spool.bySession(1, "s9"))), QStringList({"in"}));
}

TEST_F(LedgerTest, MarkTossedAllIsAllOrNothing) {
  const qint64 a = add(1, SpoolDirection::inbound, std::nullopt, SpoolStatus::received, 1, "a");
  const qint64 b = add(1, SpoolDirection::inbound, std::nullopt, SpoolStatus::received, 2, "b");
  runTask(spool.markTossedAll({}, at(5)));
  // Id 777 has no row. It is passed over without an error and does not undo the mark on a.
  runTask(spool.markTossedAll({a, 777}, at(5)));
  EXPECT_EQ(runTask(spool.getById(a))->status(), SpoolStatus::tossed);

  // A failing statement part-way rolls the earlier marks of the call back.
  exec("CREATE TRIGGER refuse_b BEFORE UPDATE OF status ON spool_entries WHEN NEW.id = " +
       QString::number(b) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const qint64 c = add(1, SpoolDirection::inbound, std::nullopt, SpoolStatus::received, 3, "c");
  // The order matters: c can be marked, then the trigger refuses b. With b first, nothing would
  // have been written yet and the rollback would go untested.
  EXPECT_THROW(runTask(spool.markTossedAll({c, b}, at(6))), lw::SqliteError);
  EXPECT_EQ(runTask(spool.getById(c))->status(), SpoolStatus::received);
  EXPECT_FALSE(runTask(spool.getById(c))->tossedAt());
}

TEST_F(LedgerTest, InsertAllIsAllOrNothing) {
  // The lambda captures nothing, which works because at() is static.
  const auto entry = [](QString name) {
    SpoolEntry::Fields f;
    f.serverId = 1;
    f.direction = SpoolDirection::inbound;
    f.status = SpoolStatus::received;
    f.receivedAt = at(1);
    f.filename = name;
    f.sizeBytes = 10;
    return SpoolEntry(f);
  };
  runTask(spool.insertAll({entry("a"), entry("b")}));
  // Both entries have the same receivedAt, so the expected order also relies on ties going to the
  // entry inserted first.
  EXPECT_EQ(names(runTask(spool.pendingToss(1))), (QStringList{"a", "b"}));

  // A failing insert part-way leaves none of the group.
  exec(
      "CREATE TRIGGER refuse_d BEFORE INSERT ON spool_entries WHEN NEW.filename = 'd' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger lets "c" through and stops only "d", so the absence of "c" afterwards shows that
  // its insert was undone.
  EXPECT_THROW(runTask(spool.insertAll({entry("c"), entry("d")})), lw::SqliteError);
  EXPECT_EQ(names(runTask(spool.pendingToss(1))), (QStringList{"a", "b"}));
}

TEST_F(LedgerTest, DupeAreasFoldOnlyAsciiLetters) {
  const FtnMsgId id("2:5020/1", "abcd0001");
  runTask(dupes.remember(1, id, "Ru.Fido"));
  // The area was remembered as "Ru.Fido"; any mix of ASCII case finds it, since the stored form is
  // "ru.fido". Another area or another server does not match.
  EXPECT_TRUE(runTask(dupes.isDuplicate(1, id, "RU.FIDO")));
  EXPECT_TRUE(runTask(dupes.isDuplicate(1, id, "ru.fido")));
  EXPECT_FALSE(runTask(dupes.isDuplicate(1, id, "ru.other")));
  EXPECT_FALSE(runTask(dupes.isDuplicate(2, id, "ru.fido")));
  EXPECT_EQ(query("SELECT area FROM dupe_keys").at(0).at(0).toText(), "ru.fido");

  runTask(dupes.remember(1, id, QString::fromUtf8("Эхо")));
  EXPECT_TRUE(runTask(dupes.isDuplicate(1, id, QString::fromUtf8("Эхо"))));
  // Only the first letter differs in case, and it is Cyrillic, so the two names remain different
  // areas.
  EXPECT_FALSE(runTask(dupes.isDuplicate(1, id, QString::fromUtf8("эхо"))));
}

TEST_F(LedgerTest, DupeRowsAreStampedByTheInjectedClock) {
  lw::testing::VirtualTime time(123456789);
  DriftDupeIndex timed(db, &time);
  runTask(timed.remember(1, FtnMsgId("2:5020/1", "aaaa0001"), "area"));
  time.advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(runTask(timed.claimSerial(1, FtnMsgId("2:5020/1", "aaaa0002"))));
  // The serials aaaa0001 and aaaa0002 sort in the order they were written, so the first row
  // carries the starting time and the second that time plus 1000 ms: 123456789 and 123457789.
  const auto rows = query("SELECT created_at FROM dupe_keys ORDER BY dupe_key");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].at(0).toInteger(), 123456789);
  EXPECT_EQ(rows[1].at(0).toInteger(), 123457789);
}

TEST_F(LedgerTest, CarriedOverKeyMovesToTheFirstAreaAsking) {
  // Planted with raw SQL to get a row with legacy_wildcard set to 1, a key that is not yet tied to
  // the area of whoever asks.
  exec(
      "INSERT INTO dupe_keys (server_id, area, dupe_key, created_at, legacy_wildcard) "
      "VALUES (1, '', '2:5020/1 00000001', 123, 1)");
  const FtnMsgId id("2:5020/1", "00000001");
  // Asked before isDuplicate to show that everSeen finds the key without needing an area.
  EXPECT_TRUE(runTask(dupes.everSeen(1, id)));
  // This query also writes: it assigns the key to "first.area" and clears the flag, so the same
  // question for a second area is answered no. Swapping these two calls would swap their results.
  EXPECT_TRUE(runTask(dupes.isDuplicate(1, id, "First.Area")));
  EXPECT_FALSE(runTask(dupes.isDuplicate(1, id, "second.area")));
  const auto rows = query("SELECT area, legacy_wildcard, created_at FROM dupe_keys");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].at(0).toText(), "first.area");
  EXPECT_EQ(rows[0].at(1).toInteger(), 0);
  // The move keeps the original created_at, so the age that pruning goes by does not start again.
  EXPECT_EQ(rows[0].at(2).toInteger(), 123);
  // A serial claim looks across areas, so a key held by "first.area" is enough to refuse it.
  EXPECT_FALSE(runTask(dupes.claimSerial(1, id)));
}

TEST_F(LedgerTest, ClaimSerialOnceAndReceiptClaimsOnce) {
  const FtnMsgId id("2:5020/9", "11112222");
  EXPECT_TRUE(runTask(dupes.claimSerial(1, id)));
  EXPECT_FALSE(runTask(dupes.claimSerial(1, id)));
  // Claims are kept per server, so the same id is free again for server 2.
  EXPECT_TRUE(runTask(dupes.claimSerial(2, id)));
  EXPECT_TRUE(runTask(dupes.everSeen(1, id)));
  // Two claims in flight at once: both pass the check, one insert loses on the key.
  const FtnMsgId raced("2:5020/9", "33334444");
  auto first = dupes.claimSerial(1, raced);
  auto second = dupes.claimSerial(1, raced);
  const bool a = runTask(std::move(first)), b = runTask(std::move(second));
  // Which of the two wins is left open; what must hold is that exactly one does, and that the
  // loser reports false instead of throwing.
  EXPECT_NE(a, b);

  EXPECT_TRUE(runTask(marks.claim(1, ReceiptKind::cfmDeclined, "2:5020/9 11112222")));
  EXPECT_FALSE(runTask(marks.claim(1, ReceiptKind::cfmDeclined, "2:5020/9 11112222")));
  // The kind is part of the claim: a declined confirmation does not block a later cfm for the same
  // message.
  EXPECT_FALSE(runTask(marks.isClaimed(1, ReceiptKind::cfm, "2:5020/9 11112222")));
  EXPECT_TRUE(runTask(marks.claim(1, ReceiptKind::cfm, "2:5020/9 11112222")));
  EXPECT_TRUE(runTask(marks.claim(2, ReceiptKind::cfm, "2:5020/9 11112222")));
  EXPECT_TRUE(runTask(marks.isClaimed(1, ReceiptKind::cfm, "2:5020/9 11112222")));
  // The row with the lowest id is the first claim, and its kind is stored as the name of the
  // enumerator.
  EXPECT_EQ(
      query("SELECT kind FROM receipt_marks WHERE server_id = 1 ORDER BY id").at(0).at(0).toText(),
      "cfmDeclined");
}

TEST_F(LedgerTest, PruneKeepsUndatedKeptOriginAndStoredMessageKeys) {
  exec("INSERT INTO servers (id, name, kind, host) VALUES (1, 'up', 'ftn', 'h')");
  // Ties group 10 to server 1, so that the message inserted below counts as stored for that
  // server.
  insertFilled("groups", "id, server_id, name", "10, 1, 'area'");
  // Each key is an origin, a space and a serial, which is the form that kept origins and stored
  // messages are compared with.
  const auto insert = [&](QString key, SqlValue created, qint64 server = 1) {
    exec("INSERT INTO dupe_keys (server_id, area, dupe_key, created_at) VALUES (?, 'a', ?, ?)",
         {server, key, created});
  };
  insert("1:1/1 old", 100);
  insert("1:1/1 undated", SqlValue());
  insert("1:1/1 young", 5000);
  insert("2:2/2 kept", 100);
  insert("3:3/3 stored", 100);
  insert("nospace", 100);
  insert("1:1/1 otherserver", 100, 2);
  insertFilled("messages", "group_id, msgid_origin, msgid_serial", "10, '3:3/3', 'stored'");

  // Seven keys went in and the cutoff is 1000. "young" is dated 5000, "undated" has no date,
  // "kept" has a listed origin, "stored" matches a message and one key belongs to server 2.
  // "nospace" has no separator, so nothing exempts it.
  EXPECT_EQ(runTask(dupes.prune(1, at(1000), {"2:2/2"})), 2);  // "old" and "nospace"
  QStringList left;
  for (const SqlRow& r : query("SELECT dupe_key FROM dupe_keys ORDER BY dupe_key"))
    left << r.at(0).toText();
  EXPECT_EQ(left, QStringList({"1:1/1 otherserver", "1:1/1 undated", "1:1/1 young", "2:2/2 kept",
                               "3:3/3 stored"}));
  // Without kept origins the empty origin is no exception either.
  EXPECT_EQ(runTask(dupes.prune(1, at(1000), {})), 1);
}

}  // namespace spool_dupe_test_detail
