// The message store on a database file: inserting messages with 2 KB bodies one by one (each its
// own transaction, indexed by the trigger), the median latency of a full-text query, and a page
// by subject in one large group. Usage: message_store_bench [messages=100000] [directory].
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

const QStringList& benchWords() {
  static const QStringList words = [] {
    QStringList w;
    QRandomGenerator rng(7);
    for (int i = 0; i < 5000; ++i) {
      QString word;
      const int length = 3 + int(rng.bounded(8));
      for (int j = 0; j < length; ++j) word += QChar(u'a' + int(rng.bounded(26)));
      w << word;
    }
    return w;
  }();
  return words;
}

QString benchText(QRandomGenerator& rng, int bytes) {
  QString text;
  while (text.size() < bytes) text += benchWords()[int(rng.bounded(5000))] + u' ';
  return text;
}

IncomingMessage benchMessage(QRandomGenerator& rng, qint64 i) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Sender %1").arg(i % 300));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = benchText(rng, 40);
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
  f.envelope.writtenAt = NaiveDateTime(2024, 1 + int(i % 12), 1 + int(i % 28), 12, 0, 0);
  const QString body = benchText(rng, 2048);
  f.body = EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

double medianMs(QList<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.isEmpty() ? 0 : samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 100000;
  QTemporaryDir tmp;
  const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
  LarkwingDatabase db(dir + QStringLiteral("/bench.db"));
  DriftMessageRepository repo(db);
  QRandomGenerator rng(2024);

  QElapsedTimer timer;
  timer.start();
  for (qint64 i = 0; i < total; ++i) testing::awaitTask(repo.insert(1, benchMessage(rng, i)));
  const double seconds = timer.elapsed() / 1000.0;
  std::printf("insert %lld messages with 2 KB bodies: %.0f messages/s\n",
              static_cast<long long>(total), total / seconds);

  QList<double> samples;
  for (int i = 0; i < 21; ++i) {
    const QString word = benchWords()[int(rng.bounded(5000))];
    timer.restart();
    testing::awaitTask(repo.searchText(word, std::nullopt, std::nullopt, std::nullopt, 200));
    samples << timer.nsecsElapsed() / 1e6;
  }
  std::printf("full-text query at %lld messages: median %.2f ms\n",
              static_cast<long long>(total), medianMs(samples));

  samples.clear();
  for (int i = 0; i < 5; ++i) {
    timer.restart();
    testing::awaitTask(repo.getPage(1, 100, MessageOrder::bySubject));
    samples << timer.nsecsElapsed() / 1e6;
  }
  std::printf("getPage by subject in a %lld-message group: median %.1f ms\n",
              static_cast<long long>(total), medianMs(samples));
  testing::awaitTask(db.worker().close());
  return 0;
}
