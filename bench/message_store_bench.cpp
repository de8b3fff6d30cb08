// The message store on a database file: inserting messages with 2 KB bodies one by one (each its
// own transaction, indexed by the trigger), the median latency of a full-text query, and a page
// by subject in one 100k-message group.
//
// Usage: message_store_bench [messages=100000] [one-by-one=min(messages,100000)] [directory]
//
// The first `one-by-one` messages go through the repository's insert, which gives the insert
// rate; the rest are filled in transactions of 10,000 messages through the same two row inserts
// (the full-text trigger indexes them the same way), so that a million messages take minutes.
// Messages go 100,000 to a group; the page is read from the first group.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/rows/messages_row.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

constexpr qint64 groupSize = 100000;

IncomingMessage benchMessage(QRandomGenerator& rng, qint64 i) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Sender %1").arg(i % 300));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = lw::bench::benchText(rng, 40);
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
  f.envelope.writtenAt = NaiveDateTime(2024, 1 + int(i % 12), 1 + int(i % 28), 12, 0, 0);
  const QString body = lw::bench::benchText(rng, 2048);
  f.body = EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

// The two rows the repository's insert writes for a bench message (which has no addresses,
// identities or FTN data), inside one open transaction.
void insertRows(SqlConnection& c, qint64 groupId, const IncomingMessage& m) {
  const qint64 id = c.insert(
      QStringLiteral("INSERT INTO messages (group_id, from_name, to_name, subject, written_at, "
                     "arrived_at, nntp_references, attrs, security) VALUES (?,?,?,?,?,?,?,?,?)"),
      {groupId, m.from().name(), m.to().name(), m.subject(), naiveToText(*m.writtenAt()),
       m.arrivedAt().toMSecsSinceEpoch(), QStringLiteral("[]"), qint64(m.attrs()),
       enumName(m.security())});
  c.execute(QStringLiteral("INSERT INTO message_bodies (message_id, body_text, body_codec, "
                           "body_raw, body_warnings, raw_header_lines) VALUES (?,?,?,?,?,?)"),
            {id, m.body().text(), m.body().codec(), m.body().raw(), QStringLiteral("[]"),
             QStringLiteral("[]")});
}

void bulkFill(LarkwingDatabase& db, QRandomGenerator& rng, qint64 from, qint64 to) {
  constexpr qint64 batch = 10000;
  for (qint64 start = from; start < to; start += batch) {
    QList<IncomingMessage> messages;
    const qint64 end = std::min(to, start + batch);
    for (qint64 i = start; i < end; ++i) messages << benchMessage(rng, i);
    auto tx = db.worker().transaction([start, messages](Transaction& t) {
      return t.run([start, messages](SqlConnection& c) {
        GroupCountsTally counts;
        for (qsizetype k = 0; k < messages.size(); ++k) {
          insertRows(c, 1 + (start + k) / groupSize, messages[k]);
          counts.add(1 + (start + k) / groupSize, false);
        }
        counts.write(c);
      });
    });
    testing::awaitTask(std::move(tx));
  }
}

double medianMs(QList<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.isEmpty() ? 0 : samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 100000;
  const qint64 oneByOne = std::clamp<qint64>(
      argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : std::min(total, groupSize), 0,
      total);
  QTemporaryDir tmp;
  const QString dir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmp.path();
  LarkwingDatabase db(dir + QStringLiteral("/bench.db"));
  DriftMessageRepository repo(db);
  QRandomGenerator rng(2024);

  QElapsedTimer timer;
  timer.start();
  for (qint64 i = 0; i < oneByOne; ++i)
    testing::awaitTask(repo.insert(1 + i / groupSize, benchMessage(rng, i)));
  if (oneByOne > 0) {
    const double seconds = timer.elapsed() / 1000.0;
    std::printf("insert %lld messages with 2 KB bodies one by one: %.0f messages/s\n",
                static_cast<long long>(oneByOne), oneByOne / seconds);
  }
  if (oneByOne < total) {
    timer.restart();
    bulkFill(db, rng, oneByOne, total);
    const double seconds = timer.elapsed() / 1000.0;
    std::printf("fill %lld more messages in transactions of 10000: %.0f messages/s\n",
                static_cast<long long>(total - oneByOne), (total - oneByOne) / seconds);
  }

  QList<double> samples;
  for (int i = 0; i < 21; ++i) {
    const QString word = lw::bench::benchWords()[int(rng.bounded(5000))];
    timer.restart();
    testing::awaitTask(repo.searchText(word, std::nullopt, std::nullopt, std::nullopt, 200));
    samples << timer.nsecsElapsed() / 1e6;
  }
  std::printf("full-text query at %lld messages: median %.2f ms\n", static_cast<long long>(total),
              medianMs(samples));

  const qint64 groupCount = std::min(total, groupSize);
  for (const bool descending : {false, true}) {
    samples.clear();
    std::optional<QString> cursor;
    for (int i = 0; i < 5; ++i) {
      timer.restart();
      auto page =
          testing::awaitTask(repo.getPage(1, 100, MessageOrder::bySubject, cursor, descending));
      samples << timer.nsecsElapsed() / 1e6;
      cursor = page.nextCursor;
    }
    std::printf("getPage by subject%s in a %lld-message group: median %.1f ms\n",
                descending ? " descending" : "", static_cast<long long>(groupCount),
                medianMs(samples));
  }
  samples.clear();
  for (int i = 0; i < 5; ++i) {
    timer.restart();
    auto list = testing::awaitTask(firstValue(repo.watchGroup(1)));
    samples << timer.nsecsElapsed() / 1e6;
    if (list.size() != groupCount)
      std::printf("watchGroup listed %lld messages\n", static_cast<long long>(list.size()));
  }
  std::printf("first list of watchGroup over a %lld-message group: median %.1f ms\n",
              static_cast<long long>(groupCount), medianMs(samples));
  testing::awaitTask(db.worker().close());
  return 0;
}
