// The group counters of the all-servers sidebar while mail is tossed: every group's counters and
// every server's totals are watched (as the sidebar does) over a database of many groups and
// messages, and messages are stored in batches, one commit each. The toss runs twice: with one
// watched query per group, then with the counters batched per server (group_counts_batch.h);
// the batched values are then compared with the per-group query's for every group. Per commit
// it reports how many statements the database worker ran (the batch's own inserts apart), the
// worker's time in them (SQLite's own profile of each statement), the wall time until every
// counter had its new value, how often the server totals were rebuilt, and over the whole toss
// the longest stall of the user-interface thread (the largest gap between the ticks of a 1 ms
// timer).
//
// Usage: group_counters_bench [groups=5000] [messages=1000000] [toss=5000] [batch=100]
//                             [servers=5] [directory=/tmp]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sqlite3.h>

#include "backend/groups/group_counts_batch.h"
#include "backend/groups/group_providers.h"
#include "bench/bench_support.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/tables.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

struct WorkerProfile {
  std::atomic<qint64> statements{0};
  std::atomic<qint64> nanos{0};
};

int profileStatement(unsigned type, void* context, void*, void* x) {
  if (type == SQLITE_TRACE_PROFILE) {
    auto* p = static_cast<WorkerProfile*>(context);
    p->statements.fetch_add(1);
    p->nanos.fetch_add(*static_cast<sqlite3_int64*>(x));
  }
  return 0;
}

SqlParams messageRow(qint64 groupId, qint64 i, bool read, QRandomGenerator& rng) {
  return SqlParams{groupId,
                   QStringLiteral("Sender %1").arg(i % 300),
                   QStringLiteral("All"),
                   lw::bench::benchText(rng, 40),
                   qint64(1700000000000 + i * 250),
                   QStringLiteral("2:9999/%1").arg(groupId % 1000),
                   QString::number(i, 16),
                   read ? 1 : 0};
}

const QString kInsert = QStringLiteral(
    "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, msgid_origin, "
    "msgid_serial, is_read, nntp_references, attrs, security) VALUES "
    "(?,?,?,?,?,?,?,?,'[]',0,'insecure')");

// Inserts `rows` (messageRow's) and adds them to their groups' counts as the message store does;
// returns the statements the counts took (one per group).
qint64 insertCounted(SqlConnection& c, const QList<SqlParams>& rows) {
  GroupCountsTally counts;
  QSet<qint64> groups;
  for (const SqlParams& r : rows) {
    c.execute(kInsert, r);
    counts.add(r.at(0).toInteger(), r.at(7).toInteger() != 0);
    groups.insert(r.at(0).toInteger());
  }
  counts.write(c);
  return groups.size();
}

double median(QList<double> v) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v[v.size() / 2];
}
double maxOf(const QList<double>& v) {
  return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
}

// One toss with the sidebar watching: one query per group, or batched per server.
void runToss(LarkwingDatabase& db, const std::shared_ptr<AppStorage>& storage,
             const QList<qint64>& servers, const QList<qint64>& groups, qint64 messageCount,
             qint64 tossCount, qint64 batch, bool batched, QRandomGenerator& rng) {
  const qint64 groupCount = groups.size();
  QElapsedTimer timer;
  std::printf("\n== %s\n",
              batched ? "batched: one statement per server and change" : "one query per group");
  std::vector<Override> overrides{storageProvider.overrideWithValue(storage)};
  if (batched) {
    overrides.push_back(serverGroupCountsSourceProvider.overrideWithValue(
        std::make_shared<DriftServerGroupCountsSource>(db)));
  }
  ProviderContainer scope(std::move(overrides));
  // The sidebar: every group's row counters and every server's totals, listened to.
  std::vector<ProviderSubscription> rows;
  qint64 loaded = 0;
  for (qint64 g : groups) {
    rows.push_back(scope.listen<AsyncValue<GroupCounts>>(
        groupCountsProvider(g), [&loaded](const AsyncValue<GroupCounts>& v) {
          if (v.hasValue()) ++loaded;
        }));
  }
  qint64 serverRebuilds = 0;
  for (qint64 s : servers) {
    rows.push_back(scope.listen<ServerCounts>(serverCountsProvider(s),
                                              [&](const ServerCounts&) { ++serverRebuilds; }));
  }
  timer.start();
  while (loaded < groupCount) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf("  first counters of all %lld groups in %.1f ms\n",
              static_cast<long long>(groupCount), timer.nsecsElapsed() / 1e6);
  auto unreadTotal = [&] {
    qint64 sum = 0;
    for (qint64 s : servers) sum += scope.read(serverCountsProvider(s)).unread;
    return sum;
  };
  while (unreadTotal() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

  WorkerProfile profile;
  testing::awaitTask(db.worker().run([&profile](SqlConnection& c) {
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_PROFILE, &profileStatement, &profile);
    return 0;
  }));

  // The UI thread's ticks.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = clock.nsecsElapsed();
  double longestStallMs = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longestStallMs = std::max(longestStallMs, (now - lastTick) / 1e6);
    lastTick = now;
  });

  // The toss: batches of unread messages into the visible groups, one commit each; then wait
  // until the servers' totals show them.
  QList<qint64> visibleGroups;
  for (qint64 k = 0; k < groupCount; ++k) {
    if (k % 50 != 49) visibleGroups << groups[k];
  }
  QList<double> statements, workerMs, settleMs;
  qint64 expected = unreadTotal();
  const qint64 rebuildsBefore = serverRebuilds;
  ticker.start();
  lastTick = clock.nsecsElapsed();
  for (qint64 start = 0; start < tossCount; start += batch) {
    QList<SqlParams> rows2;
    for (qint64 i = start; i < std::min(tossCount, start + batch); ++i) {
      rows2 << messageRow(visibleGroups[int(rng.bounded(int(visibleGroups.size())))],
                          messageCount + i, false, rng);
    }
    expected += rows2.size();
    profile.statements = 0;
    profile.nanos = 0;
    timer.start();
    qint64 countStatements = 0;
    auto commit = db.worker().transaction([rows2, &countStatements](Transaction& t) {
      return t.write({TableUpdate{messagesTable(), UpdateKind::insert}},
                     [rows2, &countStatements](SqlConnection& c) {
                       countStatements = insertCounted(c, rows2);
                     });
    });
    while (!commit.isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    while (unreadTotal() != expected) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // Let the watchers still running on the worker finish before the next batch.
    const qint64 settledAt = timer.nsecsElapsed();
    qint64 seen = -1;
    while (seen != profile.statements) {
      seen = profile.statements;
      QElapsedTimer quiet;
      quiet.start();
      while (quiet.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    statements << double(profile.statements - rows2.size() - countStatements);
    workerMs << profile.nanos / 1e6;
    settleMs << settledAt / 1e6;
  }
  ticker.stop();
  std::printf("  toss of %lld messages in batches of %lld (%lld commits):\n",
              static_cast<long long>(tossCount), static_cast<long long>(batch),
              static_cast<long long>(statements.size()));
  std::printf("  watcher statements per commit: median %.0f, max %.0f\n", median(statements),
              maxOf(statements));
  std::printf("  database-worker time per commit: median %.1f ms, max %.1f ms\n", median(workerMs),
              maxOf(workerMs));
  std::printf("  commit to every counter updated: median %.1f ms, max %.1f ms\n", median(settleMs),
              maxOf(settleMs));
  std::printf("  server totals rebuilt: %.1f times per commit\n",
              double(serverRebuilds - rebuildsBefore) / std::max<qsizetype>(1, statements.size()));
  std::printf("  longest stall of the UI thread: %.1f ms\n", longestStallMs);
  if (batched) {
    qint64 equal = 0;
    for (qint64 g : groups) {
      const GroupCounts query = testing::awaitTask(firstValue(storage->groups->watchCounts(g)));
      if (scope.read(groupCountsProvider(g)).value() == query) ++equal;
    }
    std::printf("  batched counters equal to the per-group query's: %lld of %lld groups\n",
                static_cast<long long>(equal), static_cast<long long>(groupCount));
  }
  testing::awaitTask(db.worker().run([](SqlConnection& c) {
    sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
    return 0;
  }));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  auto arg = [&](int i, qint64 fallback) {
    return args.size() > i ? args[i].toLongLong() : fallback;
  };
  const qint64 groupCount = arg(1, 5000);
  const qint64 messageCount = arg(2, 1000000);
  const qint64 tossCount = arg(3, 5000);
  const qint64 batch = arg(4, 100);
  const qint64 serverCount = std::max<qint64>(1, arg(5, 5));
  const QString base = args.size() > 6 ? args[6] : QStringLiteral("/tmp");
  QTemporaryDir dir(base + QStringLiteral("/group-counters-XXXXXX"));
  LarkwingDatabase db(dir.filePath(QStringLiteral("larkwing.db")));
  auto storage = std::make_shared<AppStorage>();
  storage->servers =
      std::make_shared<DriftServerRepository>(db, nullptr);  // passwords in the columns
  storage->groups = std::make_shared<DriftGroupRepository>(db);
  storage->messages = std::make_shared<DriftMessageRepository>(db);

  // Seed: the servers, their groups (one in fifty hidden), the messages spread over the groups,
  // nine in ten read.
  QElapsedTimer timer;
  timer.start();
  QList<qint64> servers;
  for (qint64 s = 0; s < serverCount; ++s) {
    ServerConfig::Fields f;
    f.name = QStringLiteral("server %1").arg(s);
    servers << testing::awaitTask(storage->servers->upsert(ServerConfig(std::move(f))));
  }
  QList<qint64> groups;
  {
    QList<SqlParams> rows;
    for (qint64 g = 0; g < groupCount; ++g) {
      rows << SqlParams{servers[g % serverCount], QStringLiteral("echo.%1").arg(g),
                        g % 50 == 49 ? 0 : 1};
    }
    groups = testing::awaitTask(db.worker().transaction([rows](Transaction& t) {
      return t.run([rows](SqlConnection& c) {
        QList<qint64> ids;
        for (const SqlParams& r : rows) {
          ids << c.insert(QStringLiteral("INSERT INTO groups (server_id, name, kind, visible) "
                                         "VALUES (?,?,'echo',?)"),
                          r);
        }
        return ids;
      });
    }));
  }
  QRandomGenerator rng(11);
  for (qint64 start = 0; start < messageCount; start += 20000) {
    QList<SqlParams> rows;
    for (qint64 i = start; i < std::min(messageCount, start + 20000); ++i) {
      rows << messageRow(groups[i % groupCount], i, rng.bounded(10) != 0, rng);
    }
    testing::awaitTask(db.worker().transaction([rows](Transaction& t) {
      return t.run([rows](SqlConnection& c) { insertCounted(c, rows); });
    }));
  }
  std::printf("seeded %lld servers, %lld groups, %lld messages in %.1f s\n",
              static_cast<long long>(serverCount), static_cast<long long>(groupCount),
              static_cast<long long>(messageCount), timer.nsecsElapsed() / 1e9);

  runToss(db, storage, servers, groups, messageCount, tossCount, batch, false, rng);
  runToss(db, storage, servers, groups, messageCount, tossCount, batch, true, rng);
  return 0;
}
