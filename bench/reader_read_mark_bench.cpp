// The reader with one large group: a read mark from the write to the re-projected rows of the
// watched window, flat (date order) and threaded; and marking every message of the group read on
// an IMAP server through the flag-capturing chain, beside the same capture read one summary at a
// time (for the first ids only); the queue alone, one operation at a time and in one batch.
//
// Usage: reader_read_mark_bench [messages=100000] [directory=/tmp]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "backend/reader/flag_capturing_message_repository.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "bench/bench_support.h"
#include "core/ports/secret_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/rows/messages_row.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

// A secret store that keeps nothing: the bench server has no passwords.
class NoSecrets : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

// Rows as the repository's insert writes them (and the group's counts), with UIDs; a third reply
// to an earlier message.
void fillGroup(LarkwingDatabase& db, qint64 groupId, qint64 count) {
  QRandomGenerator rng(11);
  constexpr qint64 batch = 10000;
  for (qint64 start = 0; start < count; start += batch) {
    const qint64 end = std::min(count, start + batch);
    QList<SqlParams> heads;
    for (qint64 i = start; i < end; ++i) {
      SqlParams p{groupId,
                  QStringLiteral("Sender %1").arg(i % 300),
                  QStringLiteral("All"),
                  bench::benchText(rng, 40),
                  naiveToText(NaiveDateTime(2024, 1 + int(i % 12), 1 + int(i % 28), 12, 0, 0)),
                  qint64(1700000000000 + i * 250),
                  QStringLiteral("2:5020/1"),
                  QString::number(i, 16),
                  i + 1};
      if (i % 3 == 1) {
        p << QStringLiteral("2:5020/1") << QString::number(rng.bounded(i), 16);
      } else {
        p << SqlValue() << SqlValue();
      }
      heads << p;
    }
    testing::awaitTask(db.worker().transaction([heads, groupId](Transaction& t) {
      return t.run([heads, groupId](SqlConnection& c) {
        GroupCountsTally counts;
        for (const SqlParams& p : heads) {
          counts.add(groupId, false);
          const qint64 id = c.insert(
              QStringLiteral("INSERT INTO messages (group_id, from_name, to_name, subject, "
                             "written_at, arrived_at, msgid_origin, msgid_serial, article_number, "
                             "reply_origin, reply_serial, nntp_references, attrs, security) VALUES "
                             "(?,?,?,?,?,?,?,?,?,?,?,'[]',0,'insecure')"),
              p);
          c.execute(QStringLiteral("INSERT INTO message_bodies (message_id, body_text, body_codec, "
                                   "body_raw, body_warnings, raw_header_lines) VALUES "
                                   "(?,'body','utf-8','body','[]','[]')"),
                    {id});
        }
        counts.write(c);
      });
    }));
  }
}

void spinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

double percentile(QList<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples.isEmpty() ? 0 : samples[qsizetype(p * double(samples.size() - 1))];
}

// Toggles the read mark of window rows one at a time and times each from the write to the rows
// projected from the window that shows the new mark; each mark comes `settleMs` after the last.
void readMarkRuns(const char* label, ProviderContainer& scope, AppStorage& storage,
                  const GroupWindowKey& key, int runs, int settleMs) {
  const auto& provider = groupWindowProvider(key);
  auto keep = scope.listen<AsyncValue<MessageListWindow>>(provider, [](const auto&) {});
  spinUntil([&] { return scope.read(provider).hasValue(); });
  QList<double> samples;
  for (int run = 0; run < runs; ++run) {
    const MessageListWindow before = *scope.read(provider).valueOrNull();
    const MessageSummary& target = before.rows[run % before.rows.size()].item;
    const qint64 id = target.id();
    const bool read = !target.state().isRead();
    QElapsedTimer timer;
    timer.start();
    auto write = storage.messages->markRead({id}, read);
    std::optional<RowProjection> projected;
    spinUntil([&] {
      const AsyncValue<MessageListWindow> now = scope.read(provider);
      const auto* window = now.valueOrNull();
      if (!window) return false;
      for (const ReaderRow& row : window->rows)
        if (row.item.id() == id && row.item.state().isRead() == read) {
          projected = projectRows(window->rows, id, {}, {});
          return true;
        }
      return false;
    });
    samples << timer.nsecsElapsed() / 1e6;
    testing::awaitTask(std::move(write));
    // Let the reads that follow a commit (the thread keys) finish before the next mark.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    if (!projected) std::printf("  %s: run %d never saw its mark\n", label, run);
  }
  std::printf("read mark to re-projected rows, %s: median %.1f ms, p90 %.1f ms (%d runs)\n", label,
              percentile(samples, 0.5), percentile(samples, 0.9), runs);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const qint64 count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 100000;
  QTemporaryDir dir(QString::fromLocal8Bit(argc > 2 ? argv[2] : "/tmp") +
                    QStringLiteral("/reader-bench-XXXXXX"));
  LarkwingDatabase db(dir.filePath(QStringLiteral("bench.db")));

  auto plain = std::make_shared<DriftMessageRepository>(db);
  auto servers = std::make_shared<DriftServerRepository>(db, std::make_shared<NoSecrets>());
  auto groups = std::make_shared<DriftGroupRepository>(db);
  auto flagOps = std::make_shared<DriftFlagOpRepository>(db);
  auto prefs = std::make_shared<PrefsStore>();
  auto storage = std::make_shared<AppStorage>();
  storage->servers = servers;
  storage->groups = groups;
  storage->savedFilters = std::make_shared<DriftSavedFilterRepository>(db);
  storage->messages = readerMessageRepository(
      {plain, servers, groups, flagOps, [prefs] { return prefs->repairMojibake(); }});

  ServerConfig::Fields server;
  server.name = QStringLiteral("imap");
  server.kind = ServerKind::imap;
  server.host = QStringLiteral("127.0.0.1");
  const qint64 serverId = testing::awaitTask(servers->upsert(ServerConfig(server)));
  Group::Fields group;
  group.serverId = serverId;
  group.kind = GroupKind::echo;
  group.name = QStringLiteral("Lists/big");
  const qint64 groupId = testing::awaitTask(groups->upsert(Group(group)));

  QElapsedTimer fill;
  fill.start();
  fillGroup(db, groupId, count);
  std::printf("filled a group of %lld messages in %.1f s\n", static_cast<long long>(count),
              fill.elapsed() / 1000.0);

  {
    ProviderContainer scope{
        {storageProvider.overrideWithValue(storage), prefsProvider.overrideWithValue(prefs)}};
    auto& sort = scope.notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
        messageSortOverrideProvider(groupId));
    sort.set(MessageSortChoice{true, MessageSortMode::date});
    readMarkRuns("flat, date descending, window of 100", scope, *storage,
                 GroupWindowKey{groupId, std::nullopt, 0, 100}, 30, 50);
    sort.set(MessageSortChoice{false, MessageSortMode::thread});
    readMarkRuns("threaded, window of 100", scope, *storage,
                 GroupWindowKey{groupId, std::nullopt, 0, 100}, 15, 1500);
  }  // the windows are no longer watched while the whole group is marked

  // Every message read on the IMAP server through the chain.
  QList<qint64> ids;
  for (const MessageSummary& m : testing::awaitTask(plain->getSummaries([&] {
         QList<qint64> all;
         for (qint64 i = 1; i <= count; ++i) all << i;
         return all;
       }())))
    ids << m.id();
  QElapsedTimer bulk;
  bulk.start();
  testing::awaitTask(storage->messages->markRead(ids, true));
  const double bulkSeconds = bulk.elapsed() / 1000.0;
  const qsizetype queued = testing::awaitTask(flagOps->pending(serverId)).size();
  std::printf("marking %lld ids read on IMAP: %.2f s, %lld operations queued\n",
              static_cast<long long>(ids.size()), bulkSeconds, static_cast<long long>(queued));
  QElapsedTimer plainWrite;
  plainWrite.start();
  testing::awaitTask(plain->markRead(ids, false));
  std::printf("  of which the local write alone (the plain store, unread again): %.2f s\n",
              plainWrite.elapsed() / 1000.0);

  // The capture's reads alone, batched as the chain does and one summary at a time (best of
  // three each, alternating).
  const qsizetype sample = std::min<qsizetype>(ids.size(), 10000);
  double batchedMs = 1e300, singleMs = 1e300;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer reads;
    reads.start();
    for (qsizetype i = 0; i < sample; ++i) (void)testing::awaitTask(plain->getSummary(ids[i]));
    singleMs = std::min(singleMs, reads.nsecsElapsed() / 1e6);
    reads.restart();
    for (qsizetype start = 0; start < sample; start += FlagCapturingMessageRepository::captureBatch)
      (void)testing::awaitTask(
          plain->getSummaries(ids.mid(start, FlagCapturingMessageRepository::captureBatch)));
    batchedMs = std::min(batchedMs, reads.nsecsElapsed() / 1e6);
  }
  std::printf("capture reads of %lld summaries: batched %.1f ms, one at a time %.1f ms\n",
              static_cast<long long>(sample), batchedMs, singleMs);
  // The queue alone: one transaction per operation.
  QList<FlagOp> ops;
  for (qsizetype i = 0; i < sample; ++i) {
    FlagOp::Fields f;
    f.serverId = serverId;
    f.folder = QStringLiteral("Lists/other");
    f.uid = ids[i];
    f.isRead = true;
    ops << FlagOp(std::move(f));
  }
  QElapsedTimer queue;
  queue.start();
  for (const FlagOp& op : ops) testing::awaitTask(flagOps->enqueue(op));
  std::printf("queueing %lld operations alone: %.2f s\n", static_cast<long long>(sample),
              queue.elapsed() / 1000.0);
  // The same in one batch, into another folder: first new slots, then merges into them.
  for (FlagOp& op : ops) {
    FlagOp::Fields f = op.fields();
    f.folder = QStringLiteral("Lists/batched");
    op = FlagOp(std::move(f));
  }
  for (const char* what : {"new", "merging"}) {
    queue.restart();
    testing::awaitTask(flagOps->enqueueAll(ops));
    std::printf("queueing %lld operations in one batch (%s slots): %.2f s\n",
                static_cast<long long>(sample), what, queue.elapsed() / 1000.0);
  }
  return 0;
}
