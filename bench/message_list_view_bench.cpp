// The message list widget over a million rows, offscreen: the first paint after the rows arrive,
// a frame of scrolling by a screenful and of a jump to a far index, a counter change (one row read)
// applied to the model, the cursor moved, and the resident memory. Each figure is the best of a
// few runs; the rows are synthetic summaries held in memory (the store's windows are not read).
//
// Usage: message_list_view_bench [rows=1000000]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <cstdio>

#include "app/screens/reader/message_list.h"
#include "bench/bench_support.h"

using namespace lw;

namespace {

double residentMegabytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / (1024 * 1024) : 0;
}

QList<ReaderRow> syntheticRows(int n) {
  QList<ReaderRow> rows;
  rows.reserve(n);
  const QString subjects[] = {QStringLiteral("Re: Weather in the north"),
                              QStringLiteral("Nodelist changes this week"),
                              QStringLiteral("Ищу старые эхи")};
  const MessageAddressee from(QStringLiteral("Ann Example")), to(QStringLiteral("All"));
  const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  for (int i = 0; i < n; ++i) {
    MessageSummary::Fields f;
    f.id = i + 1;
    f.groupId = 1;
    f.state = MessageState(i % 3 != 0, i % 17 == 0, i % 11 == 0 ? -5 : 0);
    f.envelope.subject = subjects[i % 3];
    f.envelope.from = from;
    f.envelope.to = to;
    f.envelope.arrivedAt = base.addSecs(i);
    rows.append(ReaderRow{MessageSummary(std::move(f)), i % 4, false});
  }
  return rows;
}

void settle(MessageList& list) {
  list.viewport()->repaint();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int n = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 1000000;
  const double before = residentMegabytes();
  QElapsedTimer t;
  t.start();
  QList<ReaderRow> rows = syntheticRows(n);
  const double built = double(t.nsecsElapsed()) / 1e6;

  MessageList list;
  list.resize(900, 700);
  list.setColumnLayout(columnLayout(MessageColumnsSpec(), 900));
  list.show();
  QApplication::processEvents();
  t.restart();
  list.setRows(rows);
  list.setCursorIndex(0);
  settle(list);
  const double firstPaint = double(t.nsecsElapsed()) / 1e6;

  QScrollBar* bar = list.verticalScrollBar();
  const double scroll =
      bench::bestSeconds(20,
                         [&] {
                           bar->setValue(bar->value() + list.viewport()->height());
                           settle(list);
                         }) *
      1e3;
  int far = n / 2;
  const double jump = bench::bestSeconds(10,
                                         [&] {
                                           list.revealRow(far);
                                           far = (far + n / 7) % n;
                                           settle(list);
                                         }) *
                      1e3;
  // One row read: the new list is made outside the timing (the reader builds it anyway).
  double counter = 1e300;
  for (int round = 0; round < 5; ++round) {
    QList<ReaderRow> next = rows;
    ReaderRow& r = next[(far + round) % n];
    r.item = r.item.withState(MessageState(!r.item.state().isRead(), false, 0));
    t.restart();
    list.setRows(std::move(next));
    settle(list);
    counter = std::min(counter, double(t.nsecsElapsed()) / 1e6);
  }
  int cursor = 0;
  const double cursorMove = bench::bestSeconds(20,
                                               [&] {
                                                 list.setCursorIndex(++cursor);
                                                 settle(list);
                                               }) *
                            1e3;
  const double cursorSignal = bench::bestSeconds(20, [&] { list.setCursorIndex(++cursor); }) * 1e3;
  const double repaintOnly = bench::bestSeconds(20, [&] { settle(list); }) * 1e3;
  const double after = residentMegabytes();

  std::printf("rows %d: built in %.0f ms\n", n, built);
  std::printf("first paint after setRows   %8.2f ms\n", firstPaint);
  std::printf("scroll by a screenful       %8.2f ms/frame\n", scroll);
  std::printf("jump to a far index         %8.2f ms/frame\n", jump);
  std::printf("one row read (setRows)      %8.2f ms\n", counter);
  std::printf("cursor moved                %8.2f ms\n", cursorMove);
  std::printf("  of which the model's signals %6.2f ms, a repaint %6.2f ms\n", cursorSignal,
              repaintOnly);
  std::printf("resident: %.0f MB before, %.0f MB after (%.0f MB for rows, model and view)\n",
              before, after, after - before);
  return 0;
}
