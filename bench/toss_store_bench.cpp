// The database worker's share of a toss: storing echomail in batches the way the tosser's batch
// writer does (the batch's dupe checks, its messages and bodies, its dupe keys, one transaction
// a batch), without reading packets, so that the worker's cost per message shows with little
// noise from the rest of the pipeline.
//
// Usage: toss_store_bench [messages=50000] [batch=2000] [runs=3]
// LW_TOSS_STORE_SQL: statements run on the worker's connection first (pragmas).
//
// Builds `messages` echomail messages once (2 KiB bodies, 100 areas, seen-by, path and kludges,
// the raw message bytes kept, as a toss stores them) and prepares their rows on the main thread.
// Then, `runs` times, stores them into a fresh database file (the full-text index filled by its
// own thread) and prints the wall time, the worker's CPU time, and the CPU time of the full-text
// indexer and of the log checkpointer, then the best run's rates.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/bench_support.h"
#include "db/drift_mail_store.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/await_task.h"

using namespace lw;

namespace {
namespace toss_store_bench {

using bench::threadCpuSeconds;

constexpr int areas = 100;

QString areaName(int i) {
  return QStringLiteral("BENCH.AREA") + QString::number(i);
}

struct Input {
  qint64 groupId = 0;
  FtnMsgId msgId;
  QString area;
  IncomingMessage message;
};

QList<Input> makeMessages(int count, const QList<qint64>& groupIds) {
  QRandomGenerator rng(11);
  const FtnAddress uplink(2, 5020, 2);
  const FtnAddress us(2, 5020, 1);
  QList<Input> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    IncomingMessage::Fields f;
    f.envelope.from = MessageAddressee(QStringLiteral("Sender ") + QString::number(i % 300),
                                       FtnAddress(2, 5020, 100 + i % 300));
    f.envelope.to = MessageAddressee(QStringLiteral("All"));
    f.envelope.subject = lw::bench::benchText(rng, 40).trimmed();
    f.envelope.writtenAt = NaiveDateTime(2024, 1 + i % 12, 1 + i % 28, 12, 0, 0);
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i, Qt::UTC);
    const QString serial = QStringLiteral("%1").arg(uint(i + 1), 8, 16, QLatin1Char('0'));
    f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/2"), serial);
    f.envelope.security = SessionSecurity::secure;
    f.area = areaName(i % areas);
    const QString body = lw::bench::benchText(rng, 2048);
    f.body = EncodedText(body, body.toLatin1(), QStringLiteral("LATIN-1"));
    FtnMessageExtras::Fields x;
    x.rawKludgeLines = {QStringLiteral("MSGID: 2:5020/2 ") + serial,
                        QStringLiteral("CHRS: LATIN-1 2")};
    x.tearline = QStringLiteral("bench");
    x.origin = QStringLiteral("Bench (2:5020/2)");
    x.seenBy = {us, uplink};
    x.path = {uplink};
    f.extras = FtnMessageExtras(x);
    f.rawBytes = body.toLatin1() + QByteArray(300, 'k');
    out.append({groupIds[i % areas], *f.envelope.msgId, *f.area, IncomingMessage(f)});
  }
  return out;
}

struct Outcome {
  double seconds = 0;
  double worker = 0;
  double indexer = 0;
  double checkpointer = 0;
  double workerSystem = 0;
  double workerWritten = 0;
  double checkpointerWritten = 0;
};

Outcome run(int count, int batch) {
  QTemporaryDir dir;
  DriftMailStore store(
      std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db"), upgradeLarkwingSchema));
  LarkwingDatabase& db = store.database();
  ServerConfig::Fields sf;
  sf.name = QStringLiteral("Uplink");
  sf.kind = ServerKind::ftn;
  sf.identity = NodeIdentity(FtnAddress(2, 5020, 1));
  sf.uplink = FtnAddress(2, 5020, 2);
  const qint64 serverId = testing::awaitTask(store.servers().upsert(ServerConfig(sf)));
  QList<qint64> groupIds;
  for (int i = 0; i < areas; ++i) {
    Group::Fields g;
    g.serverId = serverId;
    g.name = areaName(i);
    g.kind = GroupKind::echo;
    g.subscribed = g.visible = true;
    groupIds << testing::awaitTask(store.groups().upsert(Group(g)));
  }
  // LW_TOSS_STORE_SQL: statements run on the worker's connection before the batches (pragmas).
  if (const QByteArray sql = qgetenv("LW_TOSS_STORE_SQL"); !sql.isEmpty())
    testing::awaitTask(
        db.worker().run([sql](SqlConnection& c) { c.executeScript(QString::fromUtf8(sql)); }));
  const QList<Input> inputs = makeMessages(count, groupIds);

  const double workerBefore = threadCpuSeconds("lw-db-worker");
  const double indexerBefore = threadCpuSeconds("lw-fts-indexer");
  const double checkpointerBefore = threadCpuSeconds("lw-wal-checkpt");
  const double workerSystemBefore = bench::threadSystemSeconds("lw-db-worker");
  const double workerWrittenBefore = bench::threadWrittenBytes("lw-db-worker");
  const double checkpointerWrittenBefore = bench::threadWrittenBytes("lw-wal-checkpt");
  QElapsedTimer t;
  t.start();
  std::optional<QCoro::Task<>> previous;
  for (int start = 0; start < count; start += batch) {
    const int end = std::min(count, start + batch);
    QList<DriftMessageRepository::PreparedRow> rows;
    QList<DriftDupeIndex::Key> keys;
    for (int i = start; i < end; ++i) {
      const Input& in = inputs[i];
      rows << DriftMessageRepository::prepareRow({in.groupId, in.message, std::nullopt, 0, false});
      keys.append({serverId, in.msgId, in.area});
    }
    const QList<TableUpdate> tables{{messagesTable()}, {messageBodiesTable()}, {dupeKeysTable()}};
    auto task = db.worker().write(
        tables, [rows = std::move(rows), keys = std::move(keys)](SqlConnection& c) mutable {
          c.transaction([&] {
            for (const DriftDupeIndex::Key& k : keys)
              if (DriftDupeIndex::isDuplicateIn(c, k.serverId, k.msgId, k.area))
                qFatal("a bench message is a duplicate");
            DriftMessageRepository::insertPreparedRows(c, std::move(rows));
            DriftDupeIndex::rememberAllIn(c, keys, 1700000000000);
          });
        });
    // One batch is written while the next is prepared, as the tosser does.
    if (previous) testing::awaitTask(std::move(*previous));
    previous.emplace(std::move(task));
  }
  if (previous) testing::awaitTask(std::move(*previous));
  testing::awaitTask(db.worker().run([](SqlConnection& c) { ensureFullTextIndexed(c); }));
  Outcome out;
  out.seconds = double(t.nsecsElapsed()) / 1e9;
  out.worker = threadCpuSeconds("lw-db-worker") - workerBefore;
  out.indexer = threadCpuSeconds("lw-fts-indexer") - indexerBefore;
  out.checkpointer = threadCpuSeconds("lw-wal-checkpt") - checkpointerBefore;
  out.workerSystem = bench::threadSystemSeconds("lw-db-worker") - workerSystemBefore;
  out.workerWritten = bench::threadWrittenBytes("lw-db-worker") - workerWrittenBefore;
  out.checkpointerWritten = bench::threadWrittenBytes("lw-wal-checkpt") - checkpointerWrittenBefore;
  const qint64 stored = testing::awaitTask(db.worker().run([](SqlConnection& c) {
    return c.selectOne(QStringLiteral("SELECT count(*) FROM messages"))->at(0).toInteger();
  }));
  if (stored != count) std::printf("  stored %lld of %d\n", qlonglong(stored), count);
  testing::awaitTask(store.close());
  return out;
}

}  // namespace toss_store_bench
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace toss_store_bench;
  const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int batch = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::printf("%d messages, batches of %d\n", count, batch);
  double bestWall = 1e300, bestWorker = 1e300;
  for (int r = 0; r < runs; ++r) {
    const Outcome o = run(count, batch);
    std::printf(
        "  run %d: %.2f s (%.0f msg/s), worker cpu %.2f s (%.1f us/msg, %.2f s of it in the kernel), "
        "indexer %.2f s, checkpointer %.2f s; written: worker %.0f MB, checkpointer %.0f MB\n",
        r + 1, o.seconds, count / o.seconds, o.worker, 1e6 * o.worker / count, o.workerSystem,
        o.indexer, o.checkpointer, o.workerWritten / 1e6, o.checkpointerWritten / 1e6);
    bestWall = std::min(bestWall, o.seconds);
    bestWorker = std::min(bestWorker, o.worker);
  }
  std::printf("best: %.0f msg/s, worker %.1f us/msg\n", count / bestWall, 1e6 * bestWorker / count);
  return 0;
}
