// The full-text indexer's share of a toss, alone: indexing messages already stored, pass by pass
// as the indexer does while the worker commits batches, on one thread, so that its CPU cost per
// message shows without the noise of the rest of the pipeline.
//
// Usage: full_text_index_bench [messages=50000] [slice=2000] [runs=3] [settings...]
//
// Stores `messages` echomail messages (2 KiB bodies of the benchmarks' words, 100 areas, 300
// senders) into a database file once, with its index. Then, `runs` times and for each of the
// `settings` in turn (statements run on a new index file before it is filled, e.g.
// "INSERT INTO messages_fts (messages_fts, rank) VALUES ('hashsize', 2097152)"; "" for none; one
// empty setting when none is given), makes the index file anew and fills it in passes of `slice`
// messages, one transaction each. Prints the CPU time of each fill, its passes, and the file's
// size. LW_FTS_BENCH_DIR keeps the database in that directory between runs of the program.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <time.h>

#include "bench/bench_support.h"
#include "db/drift_mail_store.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/await_task.h"

using namespace lw;

namespace {
namespace full_text_index_bench {

constexpr int areas = 100;

double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void fill(const QString& path, int count) {
  DriftMailStore store(std::make_unique<LarkwingDatabase>(path, upgradeLarkwingSchema));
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
    g.name = QStringLiteral("BENCH.AREA") + QString::number(i);
    g.kind = GroupKind::echo;
    g.subscribed = g.visible = true;
    groupIds << testing::awaitTask(store.groups().upsert(Group(g)));
  }
  QRandomGenerator rng(11);
  for (int start = 0; start < count; start += 2000) {
    QList<DriftMessageRepository::PreparedRow> rows;
    for (int i = start; i < std::min(count, start + 2000); ++i) {
      IncomingMessage::Fields f;
      f.envelope.from = MessageAddressee(QStringLiteral("Sender ") + QString::number(i % 300),
                                         FtnAddress(2, 5020, 100 + i % 300));
      f.envelope.to = MessageAddressee(QStringLiteral("All"));
      f.envelope.subject = lw::bench::benchText(rng, 40).trimmed();
      f.envelope.writtenAt = NaiveDateTime(2024, 1 + i % 12, 1 + i % 28, 12, 0, 0);
      f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i, Qt::UTC);
      f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/2"), QString::number(i + 1, 16));
      f.area = QStringLiteral("BENCH.AREA") + QString::number(i % areas);
      const QString body = lw::bench::benchText(rng, 2048);
      f.body = EncodedText(body, body.toLatin1(), QStringLiteral("LATIN-1"));
      rows << DriftMessageRepository::prepareRow(
          {groupIds[i % areas], IncomingMessage(f), std::nullopt, 0, false});
    }
    testing::awaitTask(db.worker().write(
        {{messagesTable()}, {messageBodiesTable()}},
        [rows = std::move(rows)](SqlConnection& c) mutable {
          c.transaction([&] { DriftMessageRepository::insertPreparedRows(c, std::move(rows)); });
        }));
  }
  testing::awaitTask(store.close());
}

struct Outcome {
  double cpu = 0;
  int passes = 0;
  qint64 bytes = 0;
};

Outcome index(const QString& path, int slice, const QString& settings) {
  const QString indexPath = fullTextIndexPath(path);
  for (const QString& p :
       {indexPath, indexPath + QStringLiteral("-wal"), indexPath + QStringLiteral("-shm")})
    QFile::remove(p);
  Outcome out;
  {
    SqlConnection c(path);
    setupLarkwingConnection(c);
    attachFullTextIndex(c, path);
    c.executeScript(QStringLiteral("PRAGMA fts.synchronous = NORMAL"));
    if (!settings.isEmpty()) c.executeScript(settings);
    const double before = threadCpu();
    bool more = true;
    while (more) {
      more = indexFullTextSlice(c, slice);
      ++out.passes;
    }
    out.cpu = threadCpu() - before;
  }
  out.bytes = QFileInfo(indexPath).size() + QFileInfo(indexPath + QStringLiteral("-wal")).size();
  return out;
}

}  // namespace full_text_index_bench
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace full_text_index_bench;
  const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int slice = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  QStringList settings;
  for (int i = 4; i < argc; ++i) settings << QString::fromLocal8Bit(argv[i]);
  if (settings.isEmpty()) settings << QString();

  QTemporaryDir temporary;
  const QByteArray keep = qgetenv("LW_FTS_BENCH_DIR");
  const QString dir = keep.isEmpty() ? temporary.path() : QString::fromLocal8Bit(keep);
  QDir().mkpath(dir);
  const QString path = QDir(dir).filePath(QStringLiteral("index-bench-%1.db").arg(count));
  if (!QFileInfo::exists(path)) fill(path, count);
  std::printf("%d messages, passes of %d\n", count, slice);
  QList<double> best(settings.size(), 1e300);
  for (int r = 0; r < runs; ++r)
    for (int s = 0; s < settings.size(); ++s) {
      const Outcome o = index(path, slice, settings[s]);
      std::printf("  run %d, setting %d: cpu %.2f s (%.1f us/msg), %d passes, %.1f MiB\n", r + 1, s,
                  o.cpu, 1e6 * o.cpu / count, o.passes, double(o.bytes) / 1048576.0);
      std::fflush(stdout);
      best[s] = std::min(best[s], o.cpu);
    }
  for (int s = 0; s < settings.size(); ++s)
    std::printf("setting %d (%s): best %.2f s\n", s, qPrintable(settings[s]), best[s]);
  return 0;
}
