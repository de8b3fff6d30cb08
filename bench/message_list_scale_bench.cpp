// The message lists at scale: one group per size (10k and 100k messages by default, a million on
// request), filled fast in transactions of 10,000, and for each group the cost of what a list
// view does, each figure beside the raw SQLite figure of the same rows measured in the same run:
// first and next page of every order and direction, the first window of a watch, a read mark
// re-projected into a watched window, the thread keys flattened, what a result row costs by step
// (read, typed row, summary), text search, and the resident memory with the largest group watched;
// the first windows of unread-only lists (few unread and many) and of the personal and starred
// lists; the substring query; the reader's quick filter typed
// letter by letter (also over a group of Russian texts); text search once rare characters are
// common in the texts; what the group counts and the indexes of rare characters, of starred
// messages and of thread keys cost an insert.
//
// Usage: message_list_scale_bench [sizes=10000,100000] [directory=/tmp] [--keep] [--search]
//        [--threads] [--insert-cost]
//        message_list_scale_bench [sizes] [directory] quick-filter [text] [rounds=1]
// e.g. message_list_scale_bench 10000,100000,1000000 /tmp (a file of a few GB; deleted after).
// With "quick-filter" only the quick filter runs, over the file bench.db in the directory, which
// is filled first when it holds no messages and is kept (to measure again without refilling),
// typing the text given (by default "привет 5020/"), as many times as the rounds say (each round
// printed apart before the last, which is measured as one round is).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "bench/bench_support.h"
#include "core/search/filters.h"
#include "core/search/search_text.h"
#include "core/search/threading.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/message_quick_tokens.h"
#include "db/message_rare_chars.h"
#include "db/repositories/drift_message_repository.h"
#include "db/rows/messages_row.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

// Rows as the repository's insert writes them, a third replying to an earlier message, arrivals a
// quarter second apart (so that seconds hold ties), bodies of 300 bytes; `subjectEnd` ends every
// subject. Unless `counted` is false, each batch adds its rows to the group's counts as the
// message store does.
void fillGroup(LarkwingDatabase& db, QRandomGenerator& rng, qint64 groupId, qint64 count,
               const QString& subjectEnd = QString(), bool counted = true) {
  constexpr qint64 batch = 10000;
  for (qint64 start = 0; start < count; start += batch) {
    const qint64 end = std::min(count, start + batch);
    QList<SqlParams> heads;
    QStringList bodies;
    for (qint64 i = start; i < end; ++i) {
      SqlParams p{
          groupId,
          QStringLiteral("Sender %1").arg(i % 300),
          QStringLiteral("2:50%1/%2").arg(QString::number(i % 90 + 10), QString::number(i % 400)),
          QStringLiteral("All"),
          lw::bench::benchText(rng, 40) + subjectEnd,
          naiveToText(NaiveDateTime(2024, 1 + int(i % 12), 1 + int(i % 28), 12, 0, 0)),
          qint64(1700000000000 + i * 250),
          QStringLiteral("2:5020/%1").arg(groupId),
          QString::number(i, 16)};
      if (i % 3 == 1 && i > 0) {
        p << QStringLiteral("2:5020/%1").arg(groupId) << QString::number(rng.bounded(i), 16);
      } else {
        p << SqlValue() << SqlValue();
      }
      heads << p;
      bodies << lw::bench::benchText(rng, 300);
    }
    auto tx = db.worker().transaction([heads, bodies, groupId, counted](Transaction& t) {
      return t.run([heads, bodies, groupId, counted](SqlConnection& c) {
        GroupCountsTally counts;
        for (qsizetype k = 0; k < heads.size(); ++k) {
          counts.add(groupId, false);
          const qint64 id = c.insert(
              QStringLiteral("INSERT INTO messages (group_id, from_name, from_ftn, to_name, "
                             "subject, written_at, arrived_at, msgid_origin, msgid_serial, "
                             "reply_origin, reply_serial, nntp_references, attrs, security) VALUES "
                             "(?,?,?,?,?,?,?,?,?,?,?,'[]',0,'insecure')"),
              heads[k]);
          c.execute(QStringLiteral("INSERT INTO message_bodies (message_id, body_text, body_codec, "
                                   "body_raw, body_warnings, raw_header_lines) VALUES "
                                   "(?,?,'utf-8',?,'[]','[]')"),
                    {id, bodies[k], bodies[k].toUtf8()});
        }
        if (counted) counts.write(c);
      });
    });
    testing::awaitTask(std::move(tx));
  }
}

double msSince(const QElapsedTimer& timer) {
  return timer.nsecsElapsed() / 1e6;
}

double median(QList<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.isEmpty() ? 0 : samples[samples.size() / 2];
}

// What keeping the group counts costs an insert: batches of 10,000 messages (heads and bodies)
// into a database of their own, alternately adding them to the counts (as the message store does)
// and not.
void benchInsertCost(const QString& directory) {
  LarkwingDatabase db(directory + QStringLiteral("/insert.db"));
  QRandomGenerator rng(38);
  QList<double> with, without;
  QElapsedTimer timer;
  fillGroup(db, rng, 10, 10000);  // the file grown and the caches warm before the first figure
  for (int round = 0; round < 6; ++round) {
    const bool on = round % 2 == 0;
    timer.start();
    fillGroup(db, rng, 1 + round, 10000, QString(), on);
    (on ? with : without) << msSince(timer) * 1000 / 10000;
  }
  std::printf(
      "insert of a message (head and body, batches of 10,000): %.1f us with the group counts, "
      "%.1f us without (median of 3 each, alternating)\n",
      median(with), median(without));
  testing::awaitTask(db.worker().close());
}

// What the indexes `names` cost an insert: batches of 10,000 messages (heads and bodies) into `db`,
// alternately with the indexes and without them (median of 3 each, µs a message).
std::pair<double, double> indexInsertCost(LarkwingDatabase& db, QRandomGenerator& rng,
                                          const QStringList& names, const QString& subjectEnd) {
  auto setIndexes = [&](bool on) {
    testing::awaitTask(db.worker().run([&names, on](SqlConnection& c) {
      for (const SchemaEntity& e : LarkwingDatabase::allSchemaEntities()) {
        if (!names.contains(e.name)) continue;
        c.executeScript(on ? e.createSql : QStringLiteral("DROP INDEX ") + e.name);
      }
    }));
  };
  QList<double> with, without;
  QElapsedTimer timer;
  for (int round = 0; round < 6; ++round) {
    const bool on = round % 2 == 0;
    if (!on) setIndexes(false);
    timer.start();
    fillGroup(db, rng, 1 + round, 10000, subjectEnd);
    (on ? with : without) << msSince(timer) * 1000 / 10000;
    if (!on) setIndexes(true);
  }
  return {median(with), median(without)};
}

// What the indexes of rare characters, of starred messages and of rows with odd addresses cost an
// insert, once with subjects that hold no rare character (the mask is computed, no entry written)
// and once with subjects that all hold one (an entry written for every message); no message is
// starred or has a raw address beside its FTN one, so those two cost their conditions only. And
// what the index of thread keys costs.
void benchIndexCost(const QString& directory) {
  LarkwingDatabase db(directory + QStringLiteral("/index_cost.db"));
  QRandomGenerator rng(40);
  fillGroup(db, rng, 10, 10000);  // the file grown and the caches warm before the first figure
  for (const QString& end : {QString(), QStringLiteral(" (re)!")}) {
    const auto [with, without] = indexInsertCost(
        db, rng,
        {QStringLiteral("idx_messages_group_rare_chars"), QStringLiteral("idx_messages_starred"),
         QStringLiteral("idx_messages_group_odd_addresses")},
        end);
    std::printf(
        "insert of a message (head and body, batches of 10,000), subjects %s: %.1f us with the "
        "rare-character, starred and odd-address indexes, %.1f us without (median of 3 each, "
        "alternating)\n",
        end.isEmpty() ? "without rare characters" : "ending in \" (re)!\"", with, without);
  }
  const auto [with, without] =
      indexInsertCost(db, rng, {QStringLiteral("idx_messages_group_thread_hashes")}, QString());
  std::printf(
      "insert of a message (head and body, batches of 10,000): %.1f us with the thread-key index, "
      "%.1f us without (median of 3 each, alternating)\n",
      with, without);
  testing::awaitTask(db.worker().close());
}

// Waits until the full-text index (filled by a thread of its own) holds what was stored, and says
// how long that took: a fill's figures leave the index's work out, and what follows is measured on
// a caught-up index, as a user meets it once the toss has ended.
void awaitFullTextIndex(LarkwingDatabase& db) {
  QElapsedTimer timer;
  timer.start();
  testing::awaitTask(db.worker().run([](SqlConnection& c) { ensureFullTextIndexed(c); }));
  std::printf("  (the full-text index caught up %.1f s later)\n", timer.elapsed() / 1000.0);
}

// The time of a raw statement on the worker, rows read but not converted. The full-text index is
// brought up to date first, outside the time, as the repository's searches do.
double rawMs(LarkwingDatabase& db, const QString& sql, const SqlParams& params) {
  testing::awaitTask(db.worker().run([](SqlConnection& c) { ensureFullTextIndexed(c); }));
  QElapsedTimer timer;
  timer.start();
  testing::awaitTask(
      db.worker().run([sql, params](SqlConnection& c) { return c.select(sql, params).size(); }));
  return msSince(timer);
}

double rawMedianMs(LarkwingDatabase& db, const QString& sql, const SqlParams& params, int runs) {
  QList<double> samples;
  for (int i = 0; i < runs; ++i) samples << rawMs(db, sql, params);
  return median(samples);
}

qint64 residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

const char* orderName(MessageOrder order) {
  switch (order) {
    case MessageOrder::byDate:
      return "date";
    case MessageOrder::byArrival:
      return "arrival";
    case MessageOrder::bySubject:
      return "subject";
    case MessageOrder::byFrom:
      return "sender";
  }
  return "?";
}

// Pages and the watched window; run for every group before anything that reads whole groups, so
// that the resident memory shows what a watched window holds.
void benchLists(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId, qint64 size) {
  std::printf("\n== group of %lld messages\n", static_cast<long long>(size));
  const QString rawPage = QStringLiteral(
      "SELECT * FROM messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = ? ORDER BY id "
      "LIMIT 101");
  const double raw = rawMedianMs(db, rawPage, {groupId}, 5);
  std::printf("raw SQLite: 100 rows in index order %.2f ms\n", raw);
  QElapsedTimer timer;
  for (MessageOrder order : {MessageOrder::byArrival, MessageOrder::byDate, MessageOrder::bySubject,
                             MessageOrder::byFrom}) {
    for (bool descending : {false, true}) {
      QList<double> firsts, nexts;
      for (int run = 0; run < 3; ++run) {
        timer.start();
        auto page = testing::awaitTask(repo.getPage(groupId, 100, order, std::nullopt, descending));
        firsts << msSince(timer);
        for (int i = 0; i < 3 && page.nextCursor; ++i) {
          timer.start();
          page = testing::awaitTask(repo.getPage(groupId, 100, order, page.nextCursor, descending));
          nexts << msSince(timer);
        }
      }
      std::printf("getPage by %-7s %-4s first %6.2f ms, next %6.2f ms (raw %.2f ms)\n",
                  orderName(order), descending ? "desc" : "asc", median(firsts), median(nexts),
                  raw);
    }
  }

  // The first window of a watch, and a read mark re-projected into it.
  const QString rawCount = QStringLiteral(
      "SELECT COUNT(*), SUM(is_read = 0) FROM messages INDEXED BY idx_messages_group_read WHERE "
      "group_id = ?");
  const double rawCounts = rawMedianMs(db, rawCount, {groupId}, 3);
  QList<MessageWindow> windows;
  timer.start();
  auto sub = repo.watchGroupWindow(groupId, MessageOrder::byDate, true, false, std::nullopt, 100)
                 .listen([&windows](const MessageWindow& w) { windows << w; });
  while (windows.isEmpty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const double firstWindow = msSince(timer);
  std::printf(
      "first window of 100 (by date desc) with counts %.2f ms (raw page %.2f + counts %.2f "
      "ms)\n",
      firstWindow, raw, rawCounts);
  QList<double> marks;
  for (int i = 0; i < 5; ++i) {
    const qsizetype before = windows.size();
    const qint64 id = windows.last().items[i].id();
    timer.start();
    testing::awaitTask(repo.markRead({id}, true));
    while (windows.size() == before)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    marks << msSince(timer);
  }
  const double rawMark = rawMs(db, QStringLiteral("UPDATE messages SET is_read = 0 WHERE id = ?"),
                               {windows.last().items[0].id()});
  std::printf(
      "read mark committed and re-projected into the window %.2f ms (raw update %.2f + page "
      "%.2f + counts %.2f ms)\n",
      median(marks), rawMark, raw, rawCounts);
  std::printf("resident memory with this group's window watched: %lld MB\n",
              static_cast<long long>(residentKb() / 1024));
  sub.cancel();
}

// Windows of the unread-only lists (few unread, many, or gathered at the newest end) and of the
// personal and starred lists: the first window of 100 by date, each beside the raw SQLite reads of
// the same run (the filtered walk along the date index that unread-only windows made before; the
// unread ids; the ids of the selection). The group's read and starred marks and names are put
// back after.
void benchListWindows(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId,
                      qint64 size) {
  std::printf("\n== group of %lld messages, unread-only, personal and starred windows\n",
              static_cast<long long>(size));
  auto exec = [&db](const QString& sql, const SqlParams& params) {
    testing::awaitTask(
        db.worker().run([sql, params](SqlConnection& c) { return c.execute(sql, params); }));
  };
  auto firstWindow = [&repo](const MessageListSpec& spec, int runs) {
    QList<double> samples;
    qsizetype rows = 0;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
      timer.start();
      rows = testing::awaitTask(firstValue(repo.watchListWindow(spec, std::nullopt, 100)))
                 .items.size();
      samples << msSince(timer);
    }
    return std::pair(median(samples), rows);
  };
  const QString oldWalk = QStringLiteral(
      "SELECT * FROM messages INDEXED BY idx_messages_group_date_key WHERE group_id = ? AND "
      "is_read = 0 ORDER BY fido_date_key(written_at, arrived_at) %1, id %1 LIMIT 101");
  const QString rawUnreadIds = QStringLiteral(
      "SELECT id FROM messages INDEXED BY idx_messages_group_read WHERE group_id = ? AND is_read = "
      "0");
  const qint64 step = std::max<qint64>(1, size / 50);
  const QList<std::pair<const char*, QString>> layouts{
      {"50 unread, spread", QStringLiteral("is_read = (id % %1 != 0)").arg(step)},
      {"5% unread, the newest",
       QStringLiteral("is_read = (id <= (SELECT MAX(id) FROM messages WHERE group_id = ?1) - %1)")
           .arg(size / 20)},
      {"half unread", QStringLiteral("is_read = (id % 2)")}};
  for (const auto& [label, set] : layouts) {
    exec(QStringLiteral("UPDATE messages SET ") + set + QStringLiteral(" WHERE group_id = ?1"),
         {groupId});
    for (bool descending : {true, false}) {
      const auto [ms, rows] = firstWindow(
          {MessageListScope::group(groupId), MessageOrder::byDate, descending, true}, 3);
      const QString dir = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
      std::printf(
          "unread-only first window (%s), by date %-4s %7.2f ms, %lld rows (raw: the former walk "
          "along the date index %.2f ms, the unread ids %.2f ms)\n",
          label, descending ? "desc" : "asc", ms, static_cast<long long>(rows),
          rawMs(db, oldWalk.arg(dir), {groupId}), rawMedianMs(db, rawUnreadIds, {groupId}, 3));
    }
  }
  exec(QStringLiteral("UPDATE messages SET is_read = 0 WHERE group_id = ? AND is_read = 1"),
       {groupId});

  // One message in a thousand starred, another addressed to the point.
  exec(QStringLiteral("UPDATE messages SET is_starred = 1 WHERE group_id = ? AND id % 1000 = 7"),
       {groupId});
  exec(QStringLiteral("UPDATE messages SET to_name = 'Point User' WHERE group_id = ? AND id % 1000 "
                      "= 3"),
       {groupId});
  const QString rawStarred = QStringLiteral(
      "SELECT id FROM messages WHERE is_starred = 1 AND group_id IN (SELECT id FROM \"groups\" "
      "WHERE server_id = 1)");
  const QString rawPersonal = QStringLiteral(
      "SELECT id FROM messages WHERE to_name = 'Point User' AND group_id IN (SELECT id FROM "
      "\"groups\" WHERE server_id = 1 AND kind = 'echo')");
  {
    const auto [ms, rows] = firstWindow(
        {MessageListScope::personal(1, QStringLiteral("point user")), MessageOrder::byDate, true},
        3);
    std::printf(
        "personal first window by date desc %.2f ms, %lld rows (raw: the selection's ids %.2f "
        "ms)\n",
        ms, static_cast<long long>(rows), rawMedianMs(db, rawPersonal, {}, 3));
  }
  QElapsedTimer timer;
  timer.start();
  const qsizetype whole = testing::awaitTask(firstValue(repo.watchStarred(1))).size();
  const double wholeMs = msSince(timer);
  // Without an index of the starred rows, and with the one the schema has (dropped for the first
  // pass, built again for the second).
  exec(QStringLiteral("DROP INDEX IF EXISTS idx_messages_starred"), {});
  for (bool index : {false, true}) {
    double created = 0;
    if (index) {
      timer.start();
      exec(QStringLiteral("CREATE INDEX idx_messages_starred ON messages (group_id) WHERE "
                          "is_starred = 1"),
           {});
      created = msSince(timer);
    }
    for (bool unreadOnly : {false, true}) {
      const auto [ms, rows] =
          firstWindow({MessageListScope::starred(1), MessageOrder::byDate, true, unreadOnly}, 3);
      std::printf(
          "starred first window by date desc%s %s %.2f ms, %lld rows (raw: the selection's ids "
          "%.2f ms)\n",
          unreadOnly ? ", unread only," : "",
          index ? "with the index of the starred rows" : "without an index of the starred rows", ms,
          static_cast<long long>(rows), rawMedianMs(db, rawStarred, {}, 3));
    }
    if (index) {
      std::printf("  (the index of the starred rows was built in %.0f ms)\n", created);
    }
  }
  std::printf("whole starred list (watchStarred, %lld rows, with the index) %.2f ms\n",
              static_cast<long long>(whole), wholeMs);
  exec(QStringLiteral("UPDATE messages SET is_starred = 0 WHERE group_id = ? AND is_starred = 1"),
       {groupId});
  exec(QStringLiteral("UPDATE messages SET to_name = 'All' WHERE group_id = ? AND to_name = 'Point "
                      "User'"),
       {groupId});
}

// A group for the quick filter as a Russian-speaking echo has it: Cyrillic subjects (a tenth of
// them greetings), Cyrillic and Latin names, senders all over net 5020 and its neighbours.
void fillMixedGroup(LarkwingDatabase& db, QRandomGenerator& rng, qint64 groupId, qint64 count) {
  const QStringList words{QString::fromUtf8("сообщение"),
                          QString::fromUtf8("модем"),
                          QString::fromUtf8("нода"),
                          QString::fromUtf8("поинт"),
                          QString::fromUtf8("эхоконференция"),
                          QString::fromUtf8("прошивка"),
                          QString::fromUtf8("вопрос"),
                          QString::fromUtf8("ответ"),
                          QString::fromUtf8("Москва"),
                          QString::fromUtf8("Питер"),
                          QStringLiteral("binkd"),
                          QStringLiteral("FidoNet"),
                          QString::fromUtf8("правила"),
                          QString::fromUtf8("при"),
                          QString::fromUtf8("привод"),
                          QString::fromUtf8("приём")};
  const QStringList names{QString::fromUtf8("Иван Петров"), QString::fromUtf8("Сергей Смирнов"),
                          QStringLiteral("Alex Ivanov"), QString::fromUtf8("Ольга Привалова"),
                          QStringLiteral("Moderator")};
  constexpr qint64 batch = 10000;
  for (qint64 start = 0; start < count; start += batch) {
    const qint64 end = std::min(count, start + batch);
    QList<SqlParams> heads;
    for (qint64 i = start; i < end; ++i) {
      QStringList subject;
      if (rng.bounded(4) == 0) subject << QStringLiteral("Re:");
      if (rng.bounded(10) == 0) subject << QString::fromUtf8("Привет");
      for (int w = 0, n = 2 + int(rng.bounded(5)); w < n; ++w)
        subject << words[int(rng.bounded(int(words.size())))];
      heads << SqlParams{
          groupId,
          names[int(rng.bounded(int(names.size())))],
          QStringLiteral("2:50%1/%2")
              .arg(QString::number(10 + rng.bounded(40)), QString::number(rng.bounded(400))),
          rng.bounded(3) == 0 ? names[int(rng.bounded(int(names.size())))]
                              : QString::fromUtf8("Всем"),
          subject.join(u' '),
          qint64(1700000000000 + i * 250)};
    }
    auto tx = db.worker().transaction([heads, groupId](Transaction& t) {
      return t.run([heads, groupId](SqlConnection& c) {
        GroupCountsTally counts;
        for (const SqlParams& head : heads) {
          counts.add(groupId, false);
          const qint64 id = c.insert(
              QStringLiteral("INSERT INTO messages (group_id, from_name, from_ftn, to_name, "
                             "subject, arrived_at, nntp_references, attrs, security) VALUES "
                             "(?,?,?,?,?,?,'[]',0,'insecure')"),
              head);
          c.execute(QStringLiteral("INSERT INTO message_bodies (message_id, body_text, body_codec, "
                                   "body_raw, body_warnings, raw_header_lines) VALUES "
                                   "(?,'',  'utf-8', '', '[]','[]')"),
                    {id});
        }
        counts.write(c);
      });
    });
    testing::awaitTask(std::move(tx));
  }
}

// The texts of typing `typed` letter by letter, but for a keystroke that leaves the trimmed text
// as it was.
QStringList typedSteps(const QString& typed) {
  QStringList texts;
  for (qsizetype n = 1; n <= typed.size(); ++n)
    if (n == 1 || typed.left(n).trimmed() != typed.left(n - 1).trimmed()) texts << typed.left(n);
  return texts;
}

// The reader's quick filter typed letter by letter (a keystroke that leaves the trimmed text as
// it was costs nothing): the store's ids of each text against checking every summary in memory,
// beside the raw figures of the same run (the full-text rowids of the last text's terms, and one
// native scan of the seven texts of the group's rows).
void benchQuickFilter(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId,
                      const char* what, const QString& typed = QString::fromUtf8("привет 5020/")) {
  const QStringList texts = typedSteps(typed);
  QList<double> sql, memory;
  QList<QSet<qint64>> found;
  QString perKey;
  QElapsedTimer timer;
  for (const QString& text : texts) {
    timer.start();
    found << testing::awaitTask(repo.quickFilterIds(groupId, text));
    sql << msSince(timer);
    perKey += QStringLiteral(" \"%1\" %2").arg(text, QString::number(sql.last(), 'f', 1));
  }
  // The summaries of the whole group, for the matcher in memory. Reading them frees a few million
  // blocks, which the allocator sorts on the next allocations of the worker thread: the first
  // letter typed right after pays for that (measured apart).
  const QList<MessageSummary> all =
      testing::awaitTask(repo.query(FilterAll::instance(), std::optional<qint64>(groupId)));
  timer.start();
  testing::awaitTask(repo.quickFilterIds(groupId, texts.first()));
  const double afterRead = msSince(timer);
  bool equal = true;
  for (qsizetype k = 0; k < texts.size(); ++k) {
    timer.start();
    const SearchMatcher matcher(texts[k]);
    qsizetype matched = 0;
    for (const MessageSummary& m : all)
      if (matcher.matchesTokens(m) || matcher.matchesLegacy(m)) ++matched;
    memory << msSince(timer);
    equal = equal && matched == found[k].size();
  }
  const double rawTokens =
      rawMedianMs(db, QStringLiteral("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?"),
                  {QStringLiteral("{subject sender recipient} : (\"привет\"* AND \"5020\"*)")}, 3);
  const double rawScan = rawMedianMs(
      db,
      QStringLiteral("SELECT id FROM messages WHERE group_id = ? AND (instr(subject, '/') OR "
                     "instr(from_name, '/') OR instr(from_ftn, '/') OR instr(from_raw, '/') OR "
                     "instr(to_name, '/') OR instr(to_ftn, '/') OR instr(to_raw, '/'))"),
      {groupId}, 3);
  // A lone short term: its full-text rowids across the file, against a scan of the group that
  // judges every row by the token rule in SQL.
  const double rawShortTerm = rawMedianMs(
      db, QStringLiteral("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?"),
      {QStringLiteral("{subject sender recipient} : (\"") + texts.first() + QStringLiteral("\"*)")},
      3);
  const double rawShortScan =
      rawMedianMs(db,
                  QStringLiteral("SELECT id FROM messages WHERE group_id = ? AND ") +
                      messageQuickTokensSql(u""),
                  {groupId, texts.first()}, 3);
  std::printf(
      "quick filter over %lld messages (%s), typing \"%s\": p50 %.1f ms, max %.1f ms a keystroke "
      "(%lld keystrokes, %lld matches at the end%s); every summary in memory p50 %.1f ms, max "
      "%.1f ms (raw full-text rowids %.1f ms, raw scan of the group %.1f ms)\n",
      static_cast<long long>(all.size()), what, typed.toUtf8().constData(), median(sql),
      *std::max_element(sql.cbegin(), sql.cend()), static_cast<long long>(sql.size()),
      static_cast<long long>(found.last().size()), equal ? "" : ", COUNTS DIFFER FROM MEMORY",
      median(memory), *std::max_element(memory.cbegin(), memory.cend()), rawTokens, rawScan);
  std::printf("  each keystroke (ms):%s\n", perKey.toUtf8().constData());
  std::printf(
      "  \"%s\" right after reading the group's summaries %.1f ms; raw: its full-text rowids "
      "%.1f ms, a scan of the group judging each row by the token rule %.1f ms\n",
      texts.first().toUtf8().constData(), afterRead, rawShortTerm, rawShortScan);
}

// Thread keys and text search.
// What turning a result page of 200 rows into summaries costs a row, by step: the rows read
// into values, the typed rows read from them, the summaries built from the typed rows.
void benchSummaryRows(LarkwingDatabase& db, qint64 groupId) {
  const auto [selects, rows, summaries] =
      testing::awaitTask(db.worker().run([groupId](SqlConnection& c) {
        QList<double> selects, rows, summaries;
        QElapsedTimer timer;
        for (int i = 0; i < 21; ++i) {
          timer.start();
          const QList<SqlRow> page =
              c.select(QStringLiteral("SELECT * FROM messages WHERE group_id = ? ORDER BY id DESC "
                                      "LIMIT 200 OFFSET ?"),
                       {groupId, qint64(i) * 200});
          selects << msSince(timer) * 1000 / double(page.size());
          timer.start();
          QList<MessageRow> typed;
          for (const SqlRow& r : page) typed << MessageRow::fromRow(r);
          rows << msSince(timer) * 1000 / double(page.size());
          timer.start();
          QList<MessageSummary> out;
          for (const MessageRow& r : typed) out << summaryFromRow(r);
          summaries << msSince(timer) * 1000 / double(page.size());
        }
        return std::tuple{median(selects), median(rows), median(summaries)};
      }));
  std::printf("a result row: read %.2f us, typed row %.2f us, summary %.2f us\n", selects, rows,
              summaries);
}

// Text search in a group: one term, two terms, two common terms, a three-letter prefix, p50 of 12
// texts each (ours and the raw one in turn first of each pair). The
// raw figure is SQLite's full-text page of the same matches in the same order (rowids follow
// arrivals here) with the same limit, every column a summary reads read out of the rows. The
// prefix's '*' makes it a substring search as well, whose part SQLite must run too (the rows that
// hold a '*' through the index of rare characters, none here): the prefix line gives the raw
// figure of both parts as well.
void benchSearch(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId,
                 QRandomGenerator& rng) {
  QElapsedTimer timer;
  // "common" is two two-letter words, each the start of a few words of the text: they meet in
  // some thousands of messages of a million, as common words of real text do.
  const QList<std::pair<const char*, int>> kinds{
      {"one term", 1}, {"two terms", 2}, {"common", -2}, {"prefix", 0}};
  for (const auto& [label, terms] : kinds) {
    QList<double> searches, raws, rawBoth;
    for (int i = 0; i < 12; ++i) {
      QString text, match;
      if (terms == 0) {
        text = lw::bench::benchWords()[int(rng.bounded(5000))].left(3) + u'*';
        match = text;
      } else {
        QStringList words;
        for (int t = 0; t < std::abs(terms); ++t) {
          const QString word = lw::bench::benchWords()[int(rng.bounded(5000))];
          words << (terms < 0 ? word.left(2) : word);
        }
        text = words.join(u' ');
        match = *ftsMatchQuery(text);
      }
      // The first of the pair reads the pages cold, the second finds them cached: each goes
      // first in every other pair.
      const auto ours = [&] {
        timer.start();
        testing::awaitTask(repo.searchText(text, groupId, std::nullopt, std::nullopt, 200));
        searches << msSince(timer);
      };
      if (i % 2 == 0) ours();
      raws << rawMs(db,
                    QStringLiteral("SELECT m.* FROM messages_fts JOIN messages m ON m.id = "
                                   "messages_fts.rowid WHERE messages_fts MATCH ? AND m.group_id "
                                   "= ? ORDER BY messages_fts.rowid DESC LIMIT 200"),
                    {match, groupId});
      if (i % 2 == 1) ours();
      if (terms == 0) {
        const qint64 mask = rareCharacterMask(QStringView(text));
        const QString rowMask = messageRareCharsSql(u"m");
        rawBoth << raws.last() +
                       rawMs(db,
                             QStringLiteral("SELECT m.* FROM messages m INDEXED BY "
                                            "idx_messages_group_rare_chars WHERE m.group_id = ? "
                                            "AND ") +
                                 rowMask + QStringLiteral(" != 0 AND (") + rowMask +
                                 QStringLiteral(
                                     " & ?) = ? AND fido_legacy_match(?, m.subject, m.from_name, "
                                     "m.from_ftn, m.from_raw, m.to_name, m.to_ftn, m.to_raw) "
                                     "ORDER BY m.arrived_at DESC, m.id DESC LIMIT 200"),
                             {groupId, mask, mask, text.toLower()});
      }
    }
    if (terms == 0) {
      std::printf(
          "searchText %-9s p50 %.2f ms (raw by rowid with a limit %.2f ms; raw with the "
          "substring part as well %.2f ms)\n",
          label, median(searches), median(raws), median(rawBoth));
      // The same right after a write (what searches learnt of the group no longer holds).
      QList<double> afterWrite;
      for (int i = 0; i < 11; ++i) {
        const QString text = lw::bench::benchWords()[int(rng.bounded(5000))].left(3) + u'*';
        testing::awaitTask(db.worker().run([groupId](SqlConnection& c) {
          c.execute(QStringLiteral("UPDATE messages SET is_read = is_read WHERE id = (SELECT "
                                   "MAX(id) FROM messages WHERE group_id = ?)"),
                    {groupId});
        }));
        timer.start();
        testing::awaitTask(repo.searchText(text, groupId, std::nullopt, std::nullopt, 200));
        afterWrite << msSince(timer);
      }
      std::printf("searchText %-9s p50 %.2f ms, each right after a write of one row\n", label,
                  median(afterWrite));
    } else {
      std::printf(
          "searchText %-9s p50 %.2f ms, slowest %.2f ms (raw by rowid with a limit %.2f ms, "
          "slowest %.2f ms)\n",
          label, median(searches), *std::max_element(searches.cbegin(), searches.cend()),
          median(raws), *std::max_element(raws.cbegin(), raws.cend()));
    }
  }
}

// The thread view from lean keys: the keys read and flattened by activity, newest first (`runs`
// times, medians), beside the raw figure of SQLite stepping through the same key columns in the
// same order, nothing read out of the rows. With `detail`, also the flattening alone in the other
// orders and the unread-only keys.
void benchThreads(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId, qint64 size,
                  int runs, bool detail) {
  QElapsedTimer timer;
  QList<double> threads, reads;
  QList<MessageThreadKey> keys;
  for (int i = 0; i < runs; ++i) {
    timer.start();
    keys = testing::awaitTask(repo.threadKeys(groupId));
    reads << msSince(timer);
    const auto rows = flattenThreadKeys(keys, true, true);
    threads << msSince(timer);
    if (rows.size() != size) std::printf("thread rows %lld\n", static_cast<long long>(rows.size()));
  }
  const auto rawSteps = [&](const QString& sql) {
    QList<double> samples;
    for (int i = 0; i < runs; ++i) {
      timer.start();
      testing::awaitTask(db.worker().run([groupId, sql](SqlConnection& c) {
        qint64 rows = 0;
        c.selectEach(sql, {groupId}, [&rows](const SqlRowView&) { ++rows; });
        return rows;
      }));
      samples << msSince(timer);
    }
    return median(samples);
  };
  const double rawRows = rawSteps(
      QStringLiteral("SELECT id, msgid_origin, msgid_serial, nntp_message_id, reply_origin, "
                     "reply_serial, nntp_references, written_at, arrived_at, is_read FROM "
                     "messages WHERE group_id = ? ORDER BY id"));
  const double rawIndex = rawSteps(QStringLiteral(
      "SELECT id, is_read, fido_date_key(written_at, arrived_at), fido_thread_hash(msgid_origin, "
      "msgid_serial, nntp_message_id), fido_thread_parent_hash(reply_origin, reply_serial, "
      "nntp_references) FROM messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = "
      "? ORDER BY id"));
  std::printf(
      "threads by activity from lean keys %.1f ms, %.1f ms of it reading the keys (raw SQLite "
      "stepping through the key rows %.1f ms, through the thread-key index %.1f ms)\n",
      median(threads), median(reads), rawRows, rawIndex);
  if (!detail) return;
  for (const auto& [byActivity, newestFirst] :
       {std::pair{true, true}, std::pair{false, true}, std::pair{false, false}}) {
    QList<double> flattens;
    for (int i = 0; i < runs; ++i) {
      timer.start();
      const auto rows = flattenThreadKeys(keys, byActivity, newestFirst);
      flattens << msSince(timer);
    }
    std::printf("  flattening alone, %s, %s: %.1f ms\n",
                byActivity ? "by activity" : "by root date",
                newestFirst ? "newest first" : "oldest first", median(flattens));
  }
  QList<double> unread;
  qsizetype unreadKeys = 0;
  for (int i = 0; i < runs; ++i) {
    timer.start();
    unreadKeys = testing::awaitTask(repo.threadKeys(groupId, true)).size();
    unread << msSince(timer);
  }
  std::printf("  unread-only keys read %.1f ms (%lld keys)\n", median(unread),
              static_cast<long long>(unreadKeys));
}

void benchWholeGroup(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId,
                     qint64 size, QRandomGenerator& rng) {
  std::printf("\n== group of %lld messages, threads and search\n", static_cast<long long>(size));
  QElapsedTimer timer;
  benchThreads(db, repo, groupId, size, 3, false);

  benchSummaryRows(db, groupId);

  benchSearch(db, repo, groupId, rng);

  // The substring query, and as the raw figure one scan with LIKE over the same columns.
  QList<double> legacy;
  qsizetype hits = 0;
  for (int i = 0; i < 3; ++i) {
    timer.start();
    hits = testing::awaitTask(
               repo.searchText(QStringLiteral("2:5050/"), groupId, std::nullopt, std::nullopt, 200))
               .size();
    legacy << msSince(timer);
  }
  const double rawLegacy = rawMedianMs(
      db,
      QStringLiteral("SELECT id FROM messages WHERE group_id = ? AND (subject LIKE '%2:5050/%' OR "
                     "from_name || ', ' || IFNULL(from_ftn, '') LIKE '%2:5050/%' OR to_name LIKE "
                     "'%2:5050/%')"),
      {groupId}, 3);
  std::printf("searchText substring \"2:5050/\" %.1f ms, %lld hits (raw scan with LIKE %.1f ms)\n",
              median(legacy), static_cast<long long>(hits), rawLegacy);

  if (size <= 100000) benchQuickFilter(db, repo, groupId, "this group");
}

// Text search with rare characters in the texts: a third of the subjects end in " (re)!" and a
// tenth of the senders get an e-mail address with a dash, so that about two in five messages are
// in the index of rare characters. Measured: the prefix search (whose '*' no row holds) beside the
// raw full-text query and beside the scan that the search was without that index; needles without
// letters: one that no row holds, one that none holds among the rows that hold both its rare
// characters (one in thirty), and one that many rows hold.
void benchRareCharacters(LarkwingDatabase& db, DriftMessageRepository& repo, qint64 groupId,
                         qint64 size, QRandomGenerator& rng) {
  std::printf("\n== group of %lld messages, rare characters in the texts\n",
              static_cast<long long>(size));
  QElapsedTimer timer;
  timer.start();
  testing::awaitTask(db.worker().run([groupId](SqlConnection& c) {
    c.execute(QStringLiteral("UPDATE messages SET subject = subject || ' (re)!' WHERE group_id = ? "
                             "AND id % 3 = 0"),
              {groupId});
    c.execute(QStringLiteral("UPDATE messages SET from_raw = 'first-last@example.org' WHERE "
                             "group_id = ? AND id % 10 = 1"),
              {groupId});
  }));
  const qint64 indexed = testing::awaitTask(db.worker().run([groupId](SqlConnection& c) {
    return c
        .selectOne(QStringLiteral("SELECT COUNT(*) FROM messages INDEXED BY "
                                  "idx_messages_group_rare_chars WHERE group_id = ? AND ") +
                       messageRareCharsSql() + QStringLiteral(" != 0"),
                   {groupId})
        ->at(0)
        .toInteger();
  }));
  std::printf("texts changed in %.1f s; %lld messages in the index of rare characters\n",
              timer.elapsed() / 1000.0, static_cast<long long>(indexed));
  QList<double> searches, letters, raws, scans;
  for (int i = 0; i < 11; ++i) {
    const QString text = lw::bench::benchWords()[int(rng.bounded(5000))].left(3) + u'*';
    timer.start();
    testing::awaitTask(repo.searchText(text, groupId, std::nullopt, std::nullopt, 200));
    searches << msSince(timer);
    timer.start();
    testing::awaitTask(repo.searchText(text.left(3), groupId, std::nullopt, std::nullopt, 200));
    letters << msSince(timer);
    raws << rawMs(db,
                  QStringLiteral("SELECT m.* FROM messages_fts JOIN messages m ON m.id = "
                                 "messages_fts.rowid WHERE messages_fts MATCH ? AND m.group_id "
                                 "= ? ORDER BY messages_fts.rowid DESC LIMIT 200"),
                  {text, groupId});
    if (i < 3) {
      QStringList tests;
      for (const char* column :
           {"subject", "from_name", "from_ftn", "from_raw", "to_name", "to_ftn", "to_raw"})
        tests << QStringLiteral("instr(m.%1, '*') > 0").arg(QLatin1String(column));
      scans << rawMs(db,
                     QStringLiteral("SELECT m.* FROM messages m WHERE m.group_id = ? AND (") +
                         tests.join(QStringLiteral(" OR ")) +
                         QStringLiteral(") AND fido_legacy_match(?, m.subject, m.from_name, "
                                        "m.from_ftn, m.from_raw, m.to_name, m.to_ftn, m.to_raw) "
                                        "ORDER BY m.arrived_at DESC, m.id DESC LIMIT 200"),
                     {groupId, text});
    }
  }
  std::printf(
      "searchText prefix    p50 %.2f ms (the three letters alone, no substring part, %.2f ms; raw "
      "by rowid with a limit %.2f ms; the substring part as the scan without the index %.1f ms)\n",
      median(searches), median(letters), median(raws), median(scans));
  for (const char* needle : {"~", "!-", "(re)!"}) {
    QList<double> runs;
    qsizetype hits = 0;
    for (int i = 0; i < 5; ++i) {
      timer.start();
      hits = testing::awaitTask(repo.searchText(QString::fromUtf8(needle), groupId, std::nullopt,
                                                std::nullopt, 200))
                 .size();
      runs << msSince(timer);
    }
    std::printf("searchText substring \"%s\" p50 %.2f ms, %lld hits\n", needle, median(runs),
                static_cast<long long>(hits));
  }
}

// The quick filter alone, over bench.db in the directory: filled (as the whole run fills it) when
// it holds no messages, and kept.
int benchQuickFilterOnly(const QList<qint64>& sizes, const QString& directory, const QString& typed,
                         int rounds) {
  const qint64 mixed = std::min<qint64>(100000, *std::max_element(sizes.cbegin(), sizes.cend()));
  const qint64 mixedGroup = qint64(sizes.size()) + 1;
  LarkwingDatabase db(directory + QStringLiteral("/bench.db"));
  DriftMessageRepository repo(db);
  auto stored = [&db] {
    return testing::awaitTask(db.worker().run([](SqlConnection& c) {
      return c.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages"))->at(0).toInteger();
    }));
  };
  if (stored() == 0) {
    QRandomGenerator rng(2026);
    testing::awaitTask(db.worker().run([&sizes](SqlConnection& c) {
      for (qsizetype i = 0; i <= sizes.size(); ++i)
        c.execute(QStringLiteral("INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (?, 1, "
                                 "?, 'echo')"),
                  {qint64(i + 1), QStringLiteral("bench.%1").arg(i + 1)});
    }));
    for (qsizetype i = 0; i < sizes.size(); ++i) fillGroup(db, rng, i + 1, sizes[i]);
    fillMixedGroup(db, rng, mixedGroup, mixed);
    awaitFullTextIndex(db);
    std::printf("filled %s\n", qPrintable(directory + QStringLiteral("/bench.db")));
  }
  std::printf("== quick filter (%lld messages in the file)\n", static_cast<long long>(stored()));
  const QString text = typed.isEmpty() ? QString::fromUtf8("привет 5020/") : typed;
  for (int round = 1; round < rounds; ++round) {
    QString perKey;
    QElapsedTimer timer;
    for (const QString& step : typedSteps(text)) {
      timer.start();
      testing::awaitTask(repo.quickFilterIds(mixedGroup, step));
      perKey += QStringLiteral(" \"%1\" %2").arg(step, QString::number(msSince(timer), 'f', 1));
    }
    std::printf("  round %d (ms):%s\n", round, perKey.toUtf8().constData());
  }
  benchQuickFilter(db, repo, mixedGroup, "Russian texts", text);
  testing::awaitTask(db.worker().close());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  // Options: --keep leaves the database as DIR/message_list_scale.db and fills it only when it
  // has no messages yet (the same sizes must be given again; a full run changes its texts), and
  // --search runs only the text search of each group, with texts of its own seed (the same ones
  // whether the file was filled or kept), and --threads only the thread view of each group (7 runs
  // each, medians, with the flattening alone in each order and the unread-only keys);
  // --insert-cost only what the group counts and indexes cost an insert (in a file of its own).
  const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
  const bool searchOnly = args.removeAll(QStringLiteral("--search")) > 0;
  const bool threadsOnly = args.removeAll(QStringLiteral("--threads")) > 0;
  if (args.removeAll(QStringLiteral("--insert-cost")) > 0) {
    QTemporaryDir dir((args.size() > 1 ? args[1] : QDir::tempPath()) +
                      QStringLiteral("/message_list_scale_XXXXXX"));
    benchInsertCost(dir.path());
    benchIndexCost(dir.path());
    return 0;
  }
  QList<qint64> sizes{10000, 100000};
  if (!args.isEmpty()) {
    sizes.clear();
    for (const QString& s : args[0].split(u',')) sizes << s.toLongLong();
  }
  const QString base = args.size() > 1 ? args[1] : QDir::tempPath();
  if (args.size() > 2 && args[2] == u"quick-filter")
    return benchQuickFilterOnly(sizes, base, args.size() > 3 ? args[3] : QString(),
                                args.size() > 4 ? std::max(1, args[4].toInt()) : 1);
  QTemporaryDir tmp(base + QStringLiteral("/message_list_scale_XXXXXX"));
  if (!tmp.isValid()) {
    std::fprintf(stderr, "cannot create a directory under %s\n", qPrintable(base));
    return 1;
  }
  {
    LarkwingDatabase db(keep ? base + QStringLiteral("/message_list_scale.db")
                             : tmp.filePath(QStringLiteral("bench.db")));
    DriftMessageRepository repo(db);
    QRandomGenerator rng(2026);
    const bool filled = testing::awaitTask(db.worker().run([](SqlConnection& c) {
      return c.selectOne(QStringLiteral("SELECT EXISTS (SELECT 1 FROM messages)"))
                 ->at(0)
                 .toInteger() != 0;
    }));
    if (!filled) {
      testing::awaitTask(db.worker().run([&sizes](SqlConnection& c) {
        for (qsizetype i = 0; i <= sizes.size(); ++i)  // the last one for the quick filter
          c.execute(QStringLiteral("INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (?, "
                                   "1, ?, 'echo')"),
                    {qint64(i + 1), QStringLiteral("bench.%1").arg(i + 1)});
      }));
      QElapsedTimer timer;
      for (qsizetype i = 0; i < sizes.size(); ++i) {
        timer.start();
        fillGroup(db, rng, i + 1, sizes[i]);
        std::printf("filled a group of %lld messages in %.1f s\n", static_cast<long long>(sizes[i]),
                    timer.elapsed() / 1000.0);
      }
      awaitFullTextIndex(db);
    }
    std::printf("idle resident memory with the database open: %lld MB\n",
                static_cast<long long>(residentKb() / 1024));
    if (searchOnly) {
      QRandomGenerator texts(35);
      for (qsizetype i = 0; i < sizes.size(); ++i) {
        std::printf("\n== group of %lld messages, text search\n", static_cast<long long>(sizes[i]));
        benchSearch(db, repo, i + 1, texts);
      }
      testing::awaitTask(db.worker().close());
      return 0;
    }
    if (threadsOnly) {
      for (qsizetype i = 0; i < sizes.size(); ++i) {
        std::printf("\n== group of %lld messages, threads\n", static_cast<long long>(sizes[i]));
        benchThreads(db, repo, i + 1, sizes[i], 7, true);
      }
      testing::awaitTask(db.worker().close());
      return 0;
    }
    for (qsizetype i = 0; i < sizes.size(); ++i) benchLists(db, repo, i + 1, sizes[i]);
    for (qsizetype i = 0; i < sizes.size(); ++i) benchListWindows(db, repo, i + 1, sizes[i]);
    for (qsizetype i = 0; i < sizes.size(); ++i) benchWholeGroup(db, repo, i + 1, sizes[i], rng);
    for (qsizetype i = 0; i < sizes.size(); ++i)
      benchRareCharacters(db, repo, i + 1, sizes[i], rng);
    // The quick filter over a group of Russian texts, of the largest size up to 100,000.
    if (const qint64 mixed =
            std::min<qint64>(100000, *std::max_element(sizes.cbegin(), sizes.cend()))) {
      std::printf("\n== quick filter\n");
      fillMixedGroup(db, rng, qint64(sizes.size()) + 1, mixed);
      awaitFullTextIndex(db);
      benchQuickFilter(db, repo, qint64(sizes.size()) + 1, "Russian texts");
    }
    testing::awaitTask(db.worker().close());
  }
  std::printf("\n");
  benchInsertCost(tmp.path());
  benchIndexCost(tmp.path());
  return 0;
}
