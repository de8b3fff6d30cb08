// What the store gives a reader that holds a whole group's list as key rows, in one group of a
// million messages (by default) on a database file:
//   - the key rows of every sort, flat and threaded, with each row's flags (read, negative score),
//     as a watch gives its first value;
//   - the thread keys read and flattened, apart; the ids along the order's index, without and
//     with flags from the table rows (what the key rows cost before they carried flags);
//   - a read mark: from markRead until the watch of the key rows has delivered the new flags;
//     in an unread-only list with the rows that turn read kept listed, and without;
//   - an unread-only list's key rows with a kept read message and without;
//   - the key rows with one blocked sender left out;
//   - the rows a group opens at (its earliest, latest and first new unread message);
//   - marking the group's unread messages read in chunks of 100,000 ids in list order (as the
//     reader's mark all read does) with a watch of the key rows open, and unread again (its
//     undo); then every message unread, and every message read, in list order and with the ids
//     in ascending order before they are cut into chunks.
// Beside every figure the machine's load average at the start of that step.
//
// Usage: message_store_keys_bench [messages=1000000] [directory=/tmp] [--keep] [--mark-parts]
//        [--marks | --keys | --reader]
// The file (keys_bench_<messages>.db in the directory) is filled once, in one statement, and kept with
// --keep (then a later run with the same size measures without filling again).
//
// The group: threads of five (a root and four replies to it), subjects "Topic n" and
// "Re: Topic n", three hundred senders, written times a minute apart in a shuffled order, a third
// unread, one message in 97 scored -5 and one in 1009 scored -150 (hidden while scoring is on).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>

#include "backend/groups/blocked_senders.h"
#include "bench/bench_support.h"
#include "core/search/threading.h"
#include "db/larkwing_database.h"
#include "db/message_thread_ids.h"
#include "db/repositories/drift_message_repository.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

constexpr qint64 groupId = 1;

double msSince(const QElapsedTimer& timer) {
  return timer.nsecsElapsed() / 1e6;
}

double median(QList<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.isEmpty() ? 0 : samples[samples.size() / 2];
}

qint64 storedMessages(LarkwingDatabase& db) {
  return testing::awaitTask(db.worker().run([](SqlConnection& c) {
    return c.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages"))->at(0).toInteger();
  }));
}

void fill(LarkwingDatabase& db, qint64 size) {
  testing::awaitTask(db.worker().run([size](SqlConnection& c) {
    c.executeScript(QStringLiteral("BEGIN"));
    c.execute(
        QStringLiteral("INSERT INTO servers (id, name, kind, host, port) VALUES (1, "
                       "'Uplink', 'ftn', 'localhost', 24554)"));
    c.execute(QStringLiteral("INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (?, 1, "
                             "'BIG.AREA', 'echo')"),
              {groupId});
    c.execute(
        QStringLiteral(
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < ? - 1) "
            "INSERT INTO messages (group_id, from_name, from_ftn, to_name, subject, written_at, "
            "arrived_at, msgid_origin, msgid_serial, reply_origin, reply_serial, "
            "nntp_references, attrs, security, is_read, score) SELECT ?, 'Sender ' || (i % 300), "
            "'2:5020/' || (i % 300), 'All', CASE WHEN i % 5 = 0 THEN 'Topic ' || (i / 5) ELSE "
            "'Re: Topic ' || (i / 5) END, strftime('%Y-%m-%dT%H:%M:%S', 1600000000 + ((i * "
            "7919) % ?) * 60, 'unixepoch'), 1700000000000 + i * 250, '2:5020/1', printf('%08x', "
            "i + 1), CASE WHEN i % 5 = 0 THEN NULL ELSE '2:5020/1' END, CASE WHEN i % 5 = 0 THEN "
            "NULL ELSE printf('%08x', i - i % 5 + 1) END, '[]', 0, 'secure', i % 3 <> 0, CASE "
            "WHEN i % 1009 = 0 THEN -150 WHEN i % 97 = 0 THEN -5 ELSE 0 END FROM k"),
        {size, groupId, size});
    c.execute(
        QStringLiteral("INSERT OR REPLACE INTO group_message_counts (group_id, total, "
                       "unread) SELECT group_id, count(*), sum(is_read = 0) FROM messages "
                       "GROUP BY group_id"));
    c.executeScript(QStringLiteral("COMMIT"));
  }));
}

// Waits, running the event loop, until `done` holds (at most ten minutes).
template <typename P>
bool settle(P done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 600000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  return done();
}

// A watch held open: its values counted, the last one kept.
template <typename T>
struct Held {
  Subscription<T> subscription;
  int values = 0;
  T last{};
  void listen(EventStream<T> stream) {
    subscription = stream.listen([this](const T& v) {
      last = v;
      ++values;
    });
  }
  // The time until the next value after `action` (ms), or -1 when none came.
  template <typename A>
  double timeNext(A action) {
    const int before = values;
    QElapsedTimer timer;
    timer.start();
    action();
    if (!settle([&] { return values > before; })) return -1;
    return msSince(timer);
  }
};

struct Sort {
  const char* name;
  MessageOrder order;
  bool descending;
  bool threaded;
  bool byActivity;
};

const Sort kSorts[] = {
    {"date", MessageOrder::byDate, false, false, false},
    {"date, newest first", MessageOrder::byDate, true, false, false},
    {"arrival", MessageOrder::byArrival, false, false, false},
    {"subject", MessageOrder::bySubject, false, false, false},
    {"from", MessageOrder::byFrom, false, false, false},
    {"threads", MessageOrder::byDate, false, true, false},
    {"threads by activity, newest first", MessageOrder::byDate, true, true, true},
};

// The figures of the store as it was before the key rows carried flags: the ids along the order's
// index (no flags), the ids with flags read from the table rows, the thread keys flattened.
void benchIdsAndThreads(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 size) {
  std::printf("\n== ids and thread keys (load %.1f)\n", bench::loadAverage());
  for (const Sort& s : kSorts) {
    if (s.threaded) continue;
    const MessageListSpec spec{MessageListScope::group(groupId), s.order, s.descending, false};
    QList<double> plain, flagged;
    for (int run = 0; run < 3; ++run) {
      QElapsedTimer timer;
      timer.start();
      const MessageListIds ids = testing::awaitTask(firstValue(repo.watchListIds(spec, {})));
      plain << msSince(timer);
      timer.start();
      const MessageListIds withFlags =
          testing::awaitTask(firstValue(repo.watchListIds(spec, {std::nullopt, true})));
      flagged << msSince(timer);
      if (ids.ids.size() != size || withFlags.flags.size() != size)
        std::printf("  (unexpected: %lld ids, %lld flags)\n",
                    static_cast<long long>(ids.ids.size()),
                    static_cast<long long>(withFlags.flags.size()));
    }
    std::printf("  %-34s ids %.1f ms, ids with flags from the rows %.1f ms\n", s.name,
                median(plain), median(flagged));
  }
  QList<double> reads, flattens;
  for (int run = 0; run < 3; ++run) {
    QElapsedTimer timer;
    timer.start();
    const QList<MessageThreadKey> keys = testing::awaitTask(repo.threadKeys(groupId));
    reads << msSince(timer);
    timer.start();
    const QList<ThreadRow<qint64>> rows = flattenThreadKeys(keys, false, false);
    flattens << msSince(timer);
  }
  std::printf("  thread keys read %.1f ms, flattened %.1f ms\n", median(reads), median(flattens));
  (void)db;
}

RowKeysSpec keysSpec(const Sort& s) {
  RowKeysSpec spec;
  spec.groupId = groupId;
  spec.order = s.order;
  spec.descending = s.descending;
  spec.threaded = s.threaded;
  spec.byActivity = s.byActivity;
  spec.hiddenScore = -100;
  return spec;
}

// The key rows with their flags of every sort, as the first value of their watch.
void benchRowKeys(DriftMessageRepository& repo) {
  std::printf("\n== key rows with flags, first value of the watch (load %.1f)\n",
              bench::loadAverage());
  for (const Sort& s : kSorts) {
    QList<double> runs;
    qsizetype rows = 0;
    for (int run = 0; run < 3; ++run) {
      QElapsedTimer timer;
      timer.start();
      const MessageRowKeys keys = testing::awaitTask(firstValue(repo.watchRowKeys(keysSpec(s))));
      runs << msSince(timer);
      rows = keys.rows.size();
    }
    std::printf("  %-34s %.1f ms (%lld rows)\n", s.name, median(runs),
                static_cast<long long>(rows));
  }
}

// A read mark and back, six times, until the watched list has it: the list's ids along its index
// (the key rows before they carried flags), and the key rows flat and threaded.
void benchReadMark(DriftMessageRepository& repo, qint64 size) {
  std::printf("\n== a read mark until the watched list has it (load %.1f)\n", bench::loadAverage());
  const auto marks = [&](auto& held) {
    settle([&] { return held.values > 0; });
    QList<double> out;
    for (int k = 0; k < 6; ++k) {
      const qint64 id = 1 + (size / 7) * (k + 1);
      const bool read = k % 2 == 0;
      out << held.timeNext([&] { (void)repo.markRead({id}, read); });
    }
    held.subscription.cancel();
    return out;
  };
  const auto print = [](const char* what, const QList<double>& ms) {
    std::printf("  %-34s %.1f ms (median of 6; worst %.1f)\n", what, median(ms),
                *std::max_element(ms.begin(), ms.end()));
  };
  {
    Held<MessageListIds> held;
    held.listen(repo.watchListIds({MessageListScope::group(groupId)}, {}));
    print("ids watched (no flags)", marks(held));
  }
  for (const Sort& s : {kSorts[0], kSorts[5]}) {
    Held<MessageRowKeys> held;
    held.listen(repo.watchRowKeys(keysSpec(s)));
    print(s.threaded ? "key rows watched, threads" : "key rows watched, by date", marks(held));
  }
}

// The median of three first values of the key rows' watch (ms); `rows` the last one's row count.
double firstKeysMs(DriftMessageRepository& repo, const RowKeysSpec& spec, qsizetype& rows) {
  QList<double> runs;
  for (int run = 0; run < 3; ++run) {
    QElapsedTimer timer;
    timer.start();
    rows = testing::awaitTask(firstValue(repo.watchRowKeys(spec))).rows.size();
    runs << msSince(timer);
  }
  return median(runs);
}

// The reader's unread-only list: a read mark and back, six times, until the watched key rows have
// it, flat by date and threaded, with the rows that turn read kept listed and without.
void benchUnreadOnlyMarks(DriftMessageRepository& repo, qint64 size) {
  std::printf("\n== unread only: a read mark and back until the watch has it (load %.1f)\n",
              bench::loadAverage());
  for (const Sort& s : {kSorts[0], kSorts[5]})
    for (const bool keepTurnedRead : {true, false}) {
      RowKeysSpec spec = keysSpec(s);
      spec.unreadOnly = true;
      spec.keepTurnedRead = keepTurnedRead;
      Held<MessageRowKeys> held;
      held.listen(repo.watchRowKeys(spec));
      settle([&] { return held.values > 0; });
      QList<double> ms;
      for (int k = 0; k < 6; ++k) {
        // Unread in the fill: ids one more than a multiple of three.
        const qint64 id = 1 + 3 * ((size / 21) * (k / 2 + 1));
        ms << held.timeNext([&] { (void)repo.markRead({id}, k % 2 == 0); });
      }
      held.subscription.cancel();
      std::printf("  %-10s %-26s %.1f ms (median of 6; worst %.1f)\n", s.name,
                  keepTurnedRead ? "rows turned read kept" : "rows turned read dropped", median(ms),
                  *std::max_element(ms.begin(), ms.end()));
    }
}

// The key rows of an unread-only list, first value of the watch, without and with a kept read
// message (a reader sent to a message the list would not show), flat by date and threaded.
void benchKeptKeys(DriftMessageRepository& repo, qint64 size) {
  std::printf("\n== unread only: key rows without and with a kept read message (load %.1f)\n",
              bench::loadAverage());
  for (const Sort& s : {kSorts[0], kSorts[3], kSorts[5]})
    for (const bool keep : {false, true}) {
      RowKeysSpec spec = keysSpec(s);
      spec.unreadOnly = true;
      spec.keepTurnedRead = true;
      // Read in the fill: ids that are not one more than a multiple of three.
      if (keep) spec.keep = {size / 2 + 3};
      qsizetype rows = 0;
      const double ms = firstKeysMs(repo, spec, rows);
      std::printf("  %-10s %-14s %.1f ms (%lld rows)\n", s.name, keep ? "one kept" : "none kept",
                  ms, static_cast<long long>(rows));
    }
}

// The key rows, first value of the watch, with one blocked sender left out as the reader's keys
// provider asks it: "Sender 299" and "Sender 7" (whose name begins ten other senders' names),
// 3,333 messages each, flat by date and threaded.
void benchBlockedKeys(DriftMessageRepository& repo) {
  std::printf("\n== key rows with one blocked sender left out (load %.1f)\n", bench::loadAverage());
  for (const Sort& s : {kSorts[0], kSorts[5]})
    for (const char* name : {static_cast<const char*>(nullptr), "Sender 299", "Sender 7"}) {
      RowKeysSpec spec = keysSpec(s);
      if (name) {
        const BlockedSenderMatcher matcher({BlockedSender{QString::fromLatin1(name), QString()}});
        const BlockedSenderNames names = blockedSenderNames(matcher);
        spec.blocked = SenderFilter{
            names.names, names.prefixes,
            [matcher](const MessageAddressee& sender) { return isBlockedSender(sender, matcher); }};
      }
      qsizetype rows = 0;
      const double ms = firstKeysMs(repo, spec, rows);
      std::printf("  %-10s %-12s %.1f ms (%lld rows)\n", s.name, name ? name : "none blocked", ms,
                  static_cast<long long>(rows));
    }
}

// The rows a group opens at (entryCandidates), hidden scores left out: without a stored position,
// with one in the middle of the group, with a top below only the newest thousand messages, and
// with a top half-way (half a million messages above it, a third of them unread).
void benchEntry(DriftMessageRepository& repo, qint64 size) {
  std::printf("\n== the rows a group opens at (load %.1f)\n", bench::loadAverage());
  struct Case {
    const char* name;
    std::optional<qint64> top;
    bool position;
  };
  const Case cases[] = {{"no stored position", std::nullopt, false},
                        {"a stored position", std::nullopt, true},
                        {"and a top, 1,000 above", size - 1000, true},
                        {"and a top, half above", size / 2, true}};
  for (const Case& k : cases) {
    EntrySpec spec;
    spec.groupId = groupId;
    spec.hiddenScore = -100;
    if (k.position) {
      // Written times are 1600000000 + a shuffled minute; the middle one.
      spec.position = (1600000000 + (size / 2) * 60) * qint64(1000);
      spec.messageId = size / 2;
    }
    spec.top = k.top;
    QList<double> runs;
    EntryCandidates got;
    for (int run = 0; run < 5; ++run) {
      QElapsedTimer timer;
      timer.start();
      got = testing::awaitTask(repo.entryCandidates(spec));
      runs << msSince(timer);
    }
    std::printf("  %-24s %.1f ms (median of 5; worst %.1f): earliest %lld, latest %lld, new %lld\n",
                k.name, median(runs), *std::max_element(runs.begin(), runs.end()),
                static_cast<long long>(got.earliest.value_or(0)),
                static_cast<long long>(got.latest.value_or(0)),
                static_cast<long long>(got.firstNew.value_or(0)));
  }
}

// Marks `ids` read (or unread) in chunks of 100,000, each awaited, as the reader's mark all read
// does, while the key rows are watched; prints when the store was done and when the watch had
// caught up with the counts.
void markInChunks(DriftMessageRepository& repo, Held<MessageRowKeys>& held, const char* what,
                  const QList<qint64>& ids, bool read, qint64 unreadAfter) {
  QElapsedTimer timer;
  timer.start();
  QList<double> chunks;
  for (qsizetype start = 0; start < ids.size(); start += 100000) {
    QElapsedTimer chunk;
    chunk.start();
    testing::awaitTask(repo.markRead(ids.mid(start, 100000), read));
    chunks << msSince(chunk);
  }
  const double stored = msSince(timer);
  settle([&] { return held.last.unread == unreadAfter; });
  std::printf(
      "  %-26s %7lld ids: stored in %6.0f ms (chunks %.0f ms median, %.0f worst), the "
      "watch caught up at %.0f ms (load %.1f)\n",
      what, static_cast<long long>(ids.size()), stored, median(chunks),
      *std::max_element(chunks.begin(), chunks.end()), msSince(timer), bench::loadAverage());
}

// Mark all read of the group's unread messages (a third) in list order and its undo; then of a
// group whose every message is unread.
void benchMarkAll(DriftMessageRepository& repo, qint64 size) {
  std::printf("\n== mark all read in chunks of 100,000, key rows watched (load %.1f)\n",
              bench::loadAverage());
  Held<MessageRowKeys> held;
  RowKeysSpec spec = keysSpec(kSorts[0]);
  spec.hiddenScore.reset();
  held.listen(repo.watchRowKeys(spec));
  settle([&] { return held.values > 0; });
  QList<qint64> all, unread, read;
  for (qsizetype i = 0; i < held.last.rows.size(); ++i) {
    all << held.last.rows[i].item;
    (held.last.flags[i] & MessageListIds::read ? read : unread) << held.last.rows[i].item;
  }
  const qint64 unreadAtStart = held.last.unread;
  markInChunks(repo, held, "unread ones read", unread, true, 0);
  markInChunks(repo, held, "undo", unread, false, unreadAtStart);
  markInChunks(repo, held, "all unread", all, false, size);
  markInChunks(repo, held, "all read", all, true, 0);
  // The same with the ids in ascending order before they are cut into chunks: each chunk then
  // writes a tenth of the file's pages, not nearly all of them.
  QList<qint64> ascending = all;
  std::sort(ascending.begin(), ascending.end());
  markInChunks(repo, held, "all unread, ids ascending", ascending, false, size);
  markInChunks(repo, held, "all read, ids ascending", ascending, true, 0);
  // The file as it was filled.
  markInChunks(repo, held, "(restored)", unread, false, unreadAtStart);
  held.subscription.cancel();
}

// What a mark of 100,000 rows costs the statements alone, as the store writes them (ascending ids,
// 500 a statement, one transaction), with the indexes and the trigger that follow is_read, and
// without one of them at a time (the file is as it was afterwards); and what creating the index of
// negative scores costs.
void benchMarkParts(LarkwingDatabase& db) {
  std::printf("\n== a mark of 100,000 rows, by what it writes (load %.1f)\n", bench::loadAverage());
  const auto mark = [&db](const QString& drop, const QString& create) {
    return testing::awaitTask(db.worker().run([drop, create](SqlConnection& c) {
      if (!drop.isEmpty()) c.executeScript(drop);
      QList<double> ms;
      for (const int read : {0, 1}) {
        QElapsedTimer timer;
        timer.start();
        c.executeScript(QStringLiteral("BEGIN"));
        for (qint64 start = 300000; start < 400000; start += 500)
          c.execute(QStringLiteral("UPDATE messages SET is_read = ? WHERE id BETWEEN ? AND ? AND "
                                   "is_read <> ?"),
                    {qint64(read), start, start + 499, qint64(read)});
        c.executeScript(QStringLiteral("COMMIT"));
        ms << msSince(timer);
      }
      if (!create.isEmpty()) c.executeScript(create);
      return ms;
    }));
  };
  const auto sqlOf = [](const char* name) {
    for (const SchemaEntity& e : LarkwingDatabase::allSchemaEntities())
      if (e.name == QLatin1String(name)) return e.createSql;
    return QString();
  };
  const auto print = [](const char* what, const QList<double>& ms) {
    std::printf("  %-40s unread %.0f ms, read again %.0f ms\n", what, ms.value(0), ms.value(1));
  };
  print("as stored", mark({}, {}));
  print("without the thread keys' index",
        mark(QStringLiteral("DROP INDEX idx_messages_group_thread_hashes"),
             sqlOf("idx_messages_group_thread_hashes")));
  print("without the counts' trigger",
        mark(QStringLiteral("DROP TRIGGER group_message_counts_after_update"),
             sqlOf("group_message_counts_after_update")));
  print(
      "without the index of unread rows",
      mark(QStringLiteral("DROP INDEX idx_messages_group_read"), sqlOf("idx_messages_group_read")));
  print("without the index of unread dates",
        mark(QStringLiteral("DROP INDEX idx_messages_group_unread_date"),
             sqlOf("idx_messages_group_unread_date")));
  print(
      "without any of the four",
      mark(QStringLiteral("DROP INDEX idx_messages_group_thread_keys; DROP TRIGGER "
                          "group_message_counts_after_update; DROP INDEX "
                          "idx_messages_group_read; DROP INDEX idx_messages_group_unread_date"),
           sqlOf("idx_messages_group_thread_keys") + u';' +
               sqlOf("group_message_counts_after_update") + u';' +
               sqlOf("idx_messages_group_read") + u';' + sqlOf("idx_messages_group_unread_date")));
  // What the upgrade that added the index of negative scores costs a file like this one.
  const double create = testing::awaitTask(db.worker().run([&sqlOf](SqlConnection& c) {
    c.executeScript(QStringLiteral("DROP INDEX idx_messages_group_negative"));
    QElapsedTimer timer;
    timer.start();
    c.executeScript(sqlOf("idx_messages_group_negative"));
    return msSince(timer);
  }));
  std::printf("  creating the index of negative scores (the upgrade to 46): %.0f ms\n", create);
}

// Where the thread keys' read goes: the index stepped over the same rows with fewer columns.
void benchThreadParts(LarkwingDatabase& db) {
  std::printf("\n== the thread keys' index stepped, by the columns read (load %.1f)\n",
              bench::loadAverage());
  const auto step = [&db](const char* what, const QString& columns, bool identities = false) {
    QList<double> ms;
    qint64 rows = 0;
    for (int run = 0; run < 3; ++run)
      ms << testing::awaitTask(db.worker().run([&columns, &rows, identities](SqlConnection& c) {
        QElapsedTimer timer;
        timer.start();
        quint64 sum = 0;
        rows = 0;
        c.selectEach(
            QStringLiteral("SELECT ") + columns +
                QStringLiteral(" FROM messages INDEXED BY idx_messages_group_thread_hashes "
                               "WHERE group_id = ? ORDER BY id"),
            {groupId}, [&](const SqlRowView& r) {
              ++rows;
              sum += quint64(r.integer(0));
              if (identities) sum += quint64(r.integer(3)) + quint64(r.integer(4));
            });
        // Keeps the reads from being left out.
        if (sum == 1) std::printf("?");
        return msSince(timer);
      }));
    std::printf("  %-44s %.1f ms (%lld rows)\n", what, median(ms), static_cast<long long>(rows));
  };
  step("id", QStringLiteral("id"));
  step("id, is_read, date key",
       QStringLiteral("id, is_read, fido_date_key(written_at, arrived_at)"));
  step("all five columns, the identities' numbers taken",
       QStringLiteral("id, is_read, fido_date_key(written_at, arrived_at), ") +
           messageThreadHashSql() + QStringLiteral(", ") + messageThreadParentHashSql(),
       true);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
  // Only what the statements of a mark cost, by what they write.
  const bool markParts = args.removeAll(QStringLiteral("--mark-parts")) > 0;
  // Only mark all read and its undo, or only the key rows.
  const bool marksOnly = args.removeAll(QStringLiteral("--marks")) > 0;
  const bool keysOnly = args.removeAll(QStringLiteral("--keys")) > 0;
  // Only what the reader's pane asks beyond the key rows: unread-only marks, kept rows, blocked
  // senders, the rows a group opens at.
  const bool readerOnly = args.removeAll(QStringLiteral("--reader")) > 0;
  // Only what stepping the thread keys' index costs, by the columns read.
  const bool threadParts = args.removeAll(QStringLiteral("--thread-parts")) > 0;
  const qint64 size = args.value(0, QStringLiteral("1000000")).toLongLong();
  const QString directory = args.value(1, QDir::tempPath());
  const QString path = directory + QStringLiteral("/keys_bench_%1.db").arg(size);
  std::printf("message_store_keys_bench: %lld messages in %s, load %.1f\n",
              static_cast<long long>(size), qPrintable(path), bench::loadAverage());
  {
    QElapsedTimer opening;
    opening.start();
    auto db = std::make_unique<LarkwingDatabase>(path);
    const qint64 stored = storedMessages(*db);
    // An older file kept from an earlier build is upgraded here.
    std::printf("opened in %.0f ms\n", msSince(opening));
    if (stored != size) {
      db.reset();
      for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
      db = std::make_unique<LarkwingDatabase>(path);
      QElapsedTimer timer;
      timer.start();
      fill(*db, size);
      std::printf("filled in %.1f s\n", timer.elapsed() / 1000.0);
    }
    DriftMessageRepository repo(*db);
    if (threadParts) {
      benchThreadParts(*db);
      testing::awaitTask(db->worker().close());
      return 0;
    }
    if (markParts) {
      benchMarkParts(*db);
      testing::awaitTask(db->worker().close());
      return 0;
    }
    const bool all = !marksOnly && !keysOnly && !readerOnly;
    if (all) benchIdsAndThreads(*db, repo, size);
    if (all || keysOnly) benchRowKeys(repo);
    if (all) benchReadMark(repo, size);
    if (all || readerOnly) benchUnreadOnlyMarks(repo, size);
    if (all || readerOnly) benchKeptKeys(repo, size);
    if (all || readerOnly) benchBlockedKeys(repo);
    if (all || readerOnly) benchEntry(repo, size);
    if (all || marksOnly) benchMarkAll(repo, size);
    std::printf("\nresident memory at the end %.0f MB\n", bench::residentMegabytes());
    testing::awaitTask(db->worker().close());
  }
  if (!keep)
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
      QFile::remove(path + suffix);
  return 0;
}
