// Message-list work on large lists: threading 100k messages, paging through 100k items page by
// page, and the quick filter over 100k summaries on every keystroke. One summary line per figure.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>

#include "core/model/message_types.h"
#include "core/search/message_paging.h"
#include "core/search/search_text.h"
#include "core/search/threading.h"

using namespace lw;

namespace {

// makeMessages draws from this table with rng.bounded(16), so the bound and the number of entries
// must change together. One spelling of Привет has a Latin p among its Cyrillic letters.
const char16_t* const kWords[] = {u"Привет", u"мир",   u"hello",   u"world", u"Пpивет", u"фидо",
                                  u"сеть",   u"point", u"узел",    u"echo",  u"area",   u"тест",
                                  u"Re:",    u"ответ", u"новости", u"files"};

// Messages in random threads: about a third start a thread, the rest reply to an earlier one.
QList<MessageSummary> makeMessages(int n, quint32 seed) {
  // The fixed seed gives the same list on each run. Adding, removing or reordering a draw below
  // changes all values drawn after it, and so the figures.
  QRandomGenerator rng(seed);
  QList<MessageSummary> out;
  out.reserve(n);
  for (int i = 1; i <= n; ++i) {
    MessageSummary::Fields f;
    f.id = i;
    f.groupId = 1;
    QStringList subject;
    for (int w = 0; w < 4; ++w) subject.append(QString::fromUtf16(kWords[rng.bounded(16)]));
    f.envelope.subject = subject.join(u' ');
    f.envelope.from = MessageAddressee(
        QString::fromUtf16(kWords[rng.bounded(16)]) + u' ' + QString::number(rng.bounded(1000)),
        FtnAddress(2, 5020, rng.bounded(1, 9999)));
    f.envelope.to = MessageAddressee(QStringLiteral("All"));
    // Arrival falls at random within about 28 hours (100,000,000 ms), so the list is not in date
    // order and a reply may arrive before its parent.
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(
        1'700'000'000'000 + qint64(rng.bounded(1, 100'000'000)), Qt::UTC);
    f.envelope.writtenAt =
        NaiveDateTime::fromDateTime(f.envelope.arrivedAt.addSecs(-rng.bounded(3600)));
    // The serial is the id in hexadecimal, 1a for message 26. replyTo below must be written the
    // same way to name an existing message.
    f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/1"), QString::number(i, 16));
    // Message 1 has nothing to reply to. The upper bound of bounded(1, i) is exclusive, so a
    // parent's id is always lower than the reply's and no cycle can form: message 2 can only
    // answer message 1.
    if (i > 1 && rng.bounded(3) != 0) {
      f.envelope.replyTo =
          FtnReplyId(QStringLiteral("2:5020/1"), QString::number(rng.bounded(1, i), 16));
    }
    out.append(MessageSummary(f));
  }
  return out;
}

double flattenMs(const QList<MessageSummary>& messages) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer t;
    t.start();
    const auto rows = flattenMessageThreads(messages, true, true);
    // The best of three rounds is kept, which drops delays from other work on the machine. The
    // time is read before the row count is checked: each message must come out as exactly one row.
    best = std::min(best, t.nsecsElapsed() / 1e6);
    if (rows.size() != messages.size()) std::abort();
  }
  return best;
}

// Pages through the whole list; returns the milliseconds per page.
double pagingMsPerPage(const QList<MessageSummary>& sorted, int limit, MessageOrder order,
                       int* pages) {
  QElapsedTimer t;
  t.start();
  std::optional<QString> cursor;
  qsizetype seen = 0;
  *pages = 0;
  // The body runs before the cursor is tested, so even an empty list counts one page and the
  // division at the end never has a zero divisor.
  do {
    const Page<MessageSummary> page = pageSorted(sorted, cursor, false, limit, order);
    seen += page.items.size();
    cursor = page.nextCursor;
    ++*pages;
  } while (cursor);
  if (seen != sorted.size()) std::abort();
  return t.nsecsElapsed() / 1e6 / *pages;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);

  // Threading: the cost per n log n should stay flat as n grows.
  const QList<MessageSummary> all = makeMessages(100'000, 1);
  double perNLogN[2];
  const int sizes[2] = {25'000, 100'000};
  for (int k = 0; k < 2; ++k) {
    // A prefix of the list is complete in itself, since replies name only earlier messages.
    const QList<MessageSummary> part = all.mid(0, sizes[k]);
    const double ms = flattenMs(part);
    perNLogN[k] = ms / (sizes[k] * std::log2(double(sizes[k])));
    std::printf("flattenMessageThreads (by activity) of %d messages: %.1f ms\n", sizes[k], ms);
  }
  // Quadratic time divided by n log n grows as n / log n: 4 * 14.61 / 16.61, about 3.52 for these
  // sizes.
  const double quadratic =
      double(sizes[1]) / sizes[0] * std::log2(double(sizes[0])) / std::log2(double(sizes[1]));
  std::printf(
      "flattenMessageThreads time per n log n, 100k vs 25k: %.2f (1.00 for n log n, %.2f for n^2)\n",
      perNLogN[1] / perNLogN[0], quadratic);

  // Paging: the cost of one page should hardly grow with the list.
  for (MessageOrder order : {MessageOrder::byDate, MessageOrder::bySubject}) {
    double perPage[2];
    int pages[2];
    for (int k = 0; k < 2; ++k) {
      QList<MessageSummary> sorted = all.mid(0, sizes[k]);
      // The order and the ascending direction here must match what pagingMsPerPage passes to
      // pageSorted. Sorting stays outside the timed part.
      const MessageCompare compare = messageComparator(order, false);
      std::sort(
          sorted.begin(), sorted.end(),
          [&](const MessageSummary& a, const MessageSummary& b) { return compare(a, b) < 0; });
      perPage[k] = pagingMsPerPage(sorted, 50, order, &pages[k]);
    }
    std::printf(
        "pageSorted %s, %d items in %d pages of 50: %.3f ms per page (%.3f ms at %d items; ratio %.2f, linear would be 4.00)\n",
        enumName(order).toUtf8().constData(), sizes[1], pages[1], perPage[1], perPage[0], sizes[0],
        perPage[1] / perPage[0]);
  }

  // The quick filter: a matcher per keystroke, every summary checked.
  const QString typed = QStringLiteral("привет 5020/");
  double total = 0;
  double worst = 0;
  int keystrokes = 0;
  qsizetype lastHits = 0;
  for (qsizetype len = 1; len <= typed.size(); ++len) {
    const QString query = typed.left(len);
    // The space after the first word leaves the trimmed query as it was, so that step is skipped
    // and the 12 characters typed give 11 keystrokes.
    if (query.trimmed() == typed.left(len - 1).trimmed() && len > 1) continue;  // unchanged
    QElapsedTimer t;
    t.start();
    const SearchMatcher matcher(query);
    qsizetype hits = 0;
    if (!matcher.isEmpty()) {
      for (const MessageSummary& m : all) {
        // The legacy check runs only where the token check fails, so a summary that does not match
        // costs both.
        if (matcher.matchesTokens(m) || matcher.matchesLegacy(m)) ++hits;
      }
    }
    const double ms = t.nsecsElapsed() / 1e6;
    total += ms;
    worst = std::max(worst, ms);
    ++keystrokes;
    lastHits = hits;
  }
  std::printf(
      "quick filter over %lld summaries, typing \"%s\": %.1f ms per keystroke on average, %.1f ms at worst (%d keystrokes, %lld hits at the end)\n",
      static_cast<long long>(all.size()), typed.toUtf8().constData(), total / keystrokes, worst,
      keystrokes, static_cast<long long>(lastHits));
  return 0;
}
