// The message list widget over the real store, offscreen: one group of a database file filled
// with a million messages (through DriftMessageRepository::insertBatch), opened in a fresh process
// the way a reader opens it: the group's ids in list order (watchListIds) as the model's key rows,
// and the summaries read by id for the rows in view (getSummaries). Figures:
//   - the first rows painted (from the subscription to the paint of the first window's rows,
//     the window alone as the model's rows), and the ids of the whole list read and handed to
//     the model as its key rows;
//   - a frame of scrolling by a screenful and of a jump to a far row (the paint itself; rows not
//     read yet are painted empty), and the time until such a screen shows its rows;
//   - the ids read with each row's flags and chrono time (and the hidden scores left out);
//   - the summaries held after the scrolling (only those around the visible rows);
//   - a read mark of a visible row from the write to the row's repaint, with the rows reported
//     changed (the rows in view are watched before the ids, so they are read again first), and
//     until the whole list's ids are back;
//   - holding next-article over 1,000 rows (the cursor moved by id, revealed and painted);
//   - a new message sorted in above the current one: the time from the write to the model, and
//     whether the current message kept its id (its row moves down by one);
//   - the resident memory of the process.
//
// Usage: message_list_view_bench [messages=1000000] [directory]
// A directory that already holds the filled file is reused; the open runs in a new process
// (the filling process's caches would count in its memory).
//
// With --held [rows=1000000] it measures the held rows instead: synthetic summaries in memory,
// every row built (as the reader pane hands its resolved rows): the rows built, the first paint,
// a frame of scrolling and of a jump, one row read through setRows, the cursor moved, and the
// resident memory.
//
// With --frames [rows...] (default 10,000, 100,000 and 1,000,000) it measures the view's own
// frames over key rows (summaries made in memory for the rows in view), each size in a process
// of its own: the first layout and paint after the key rows arrive, a frame after one row is
// inserted above the rows in view and after one is removed, and a frame after a jump to the end.
// Each figure is split into the model's update (setKeys), the view's layout and the paint (which
// includes the model's read of the rows in view). The key lists are handed over unshared, as a
// caller that moves its list in.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "app/screens/reader/message_list.h"
#include "bench/bench_support.h"
#include "core/runtime/event_stream.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "testing/await_task.h"

using namespace lw;

namespace {

constexpr qint64 groupId = 1;

IncomingMessage benchMessage(qint64 i) {
  static const QString subjects[] = {
      QStringLiteral("Weather in the north"), QStringLiteral("Re: Nodelist changes this week"),
      QStringLiteral("Ищу старые эхи"), QStringLiteral("Re: Weather in the north")};
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Sender %1").arg(i % 300));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = subjects[i % 4];
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
  f.envelope.writtenAt = NaiveDateTime(2024, 1 + int(i % 12), 1 + int(i % 28), 12, 0, 0);
  const QString body = QStringLiteral("Body of message %1.").arg(i);
  f.body = EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

// Runs the event loop until `done` holds or `ms` pass; the wall time in milliseconds.
template <typename F>
double until(F&& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return double(t.nsecsElapsed()) / 1e6;
}

qint64 storedCount(DriftMessageRepository& repo) {
  std::optional<qint64> total;
  auto sub = repo.watchGroupWindow(groupId, MessageOrder::byArrival, false, false, std::nullopt, 1)
                 .listen([&](const MessageWindow& w) { total = w.total; });
  until([&] { return total.has_value(); });
  sub.cancel();
  return total.value_or(0);
}

void fill(const QString& file, qint64 n) {
  LarkwingDatabase db(file);
  DriftMessageRepository repo(db);
  QElapsedTimer t;
  t.start();
  constexpr qint64 batch = 10000;
  for (qint64 start = 0; start < n; start += batch) {
    QList<DriftMessageRepository::NewMessage> messages;
    for (qint64 i = start; i < std::min(n, start + batch); ++i)
      messages.append({groupId, benchMessage(i), std::nullopt, i % 11 == 0 ? -5 : 0, i % 3 != 0});
    testing::awaitTask(repo.insertBatch(std::move(messages)));
  }
  std::printf("filled %lld messages through insertBatch: %.0f messages/s\n",
              static_cast<long long>(n), double(n) / (double(t.elapsed()) / 1000.0));
}

double paintMs(MessageList& list) {
  QElapsedTimer t;
  t.start();
  list.viewport()->repaint();
  return double(t.nsecsElapsed()) / 1e6;
}

// Frames of `count` moves: the paint right after each move, and the time until its rows are
// read and shown.
struct Frames {
  double average = 0;
  double worst = 0;
  double worstFill = 0;
};
Frames frames(MessageList& list, int count, const std::function<void(int)>& move) {
  Frames out;
  double sum = 0;
  for (int k = 0; k < count; ++k) {
    move(k);
    const double frame = paintMs(list);
    const double filled = until([&] { return list.rowsModel()->rangeLoaded(); });
    list.viewport()->repaint();
    out.worst = std::max(out.worst, frame);
    out.worstFill = std::max(out.worstFill, filled);
    sum += frame;
  }
  out.average = count > 0 ? sum / count : 0;
  return out;
}

int open(const QString& file) {
  const double startMb = bench::residentMegabytes();
  LarkwingDatabase db(file);
  DriftMessageRepository repo(db);
  MessageList list;
  list.resize(900, 700);
  list.setColumnLayout(columnLayout(MessageColumnsSpec(), 900));
  list.show();
  QApplication::processEvents();
  MessageRowsModel* model = list.rowsModel();
  model->setSummaryReader([&repo](QList<qint64> ids) { return repo.getSummaries(std::move(ids)); });

  // The database is open in a running program: one read before the clock starts.
  testing::awaitTask(repo.getSummary(1));
  // The list as the reader opens it: by date, read messages shown.
  const MessageListSpec spec{MessageListScope::group(groupId), MessageOrder::byDate, false, false};
  QElapsedTimer t;
  t.start();
  // The first screen as a window (read at once along the order's index), then the whole list's
  // ids.
  double firstRows = 0;
  double keysMs = 0;
  int emissions = 0;
  Subscription<MessageListIds> sub;
  // The rows in view are watched before the ids: after a commit their summaries come back first.
  auto inView = std::make_shared<WatchedIds>();
  model->setRangeListener([inView](const QList<qint64>& ids) { inView->set(ids); });
  Subscription<QList<MessageSummary>> viewSub;
  const auto readIds = [&] {
    viewSub =
        repo.watchSummariesOf(inView, spec.scope).listen([model](const QList<MessageSummary>& s) {
          model->takeSummaries(s, model->readBegun());
        });
    sub = repo.watchListIds(spec).listen([&](const MessageListIds& ids) {
      if (emissions++ == 0) keysMs = double(t.nsecsElapsed()) / 1e6;
      QList<ThreadRow<qint64>> keys;
      keys.reserve(ids.ids.size());
      for (qint64 id : ids.ids) keys.append(ThreadRow<qint64>{id, 0, false});
      QElapsedTimer k;
      k.start();
      list.setKeys(std::move(keys));
      const double setMs = double(k.nsecsElapsed()) / 1e6;
      list.viewport()->repaint();
      if (emissions == 1)
        std::printf(
            "the ids as key rows: handed to the model in %.1f ms, the paint after them %.1f ms\n",
            setMs, double(k.nsecsElapsed()) / 1e6);
    });
  };
  // Watches run together when they start in one turn: the ids are asked for once the first
  // window is painted.
  auto firstWindow =
      repo.watchGroupWindow(groupId, spec.order, spec.descending, spec.unreadOnly, std::nullopt, 60)
          .listen([&](const MessageWindow& w) {
            if (model->rowCount() > 0) return;
            const double arrived = double(t.nsecsElapsed()) / 1e6;
            QList<ReaderRow> rows;
            for (const MessageSummary& m : w.items) rows.append(ReaderRow{m, 0, false});
            list.setFirstRows(rows);
            const double set = double(t.nsecsElapsed()) / 1e6;
            list.viewport()->repaint();
            firstRows = double(t.nsecsElapsed()) / 1e6;
            std::printf(
                "first window: read after %.1f ms, in the model after %.1f ms, painted after "
                "%.1f ms\n",
                arrived, set, firstRows);
            readIds();
          });
  until([&] { return emissions > 0 && model->rangeLoaded(); });
  firstWindow.cancel();
  list.viewport()->repaint();
  const int n = model->rowCount();
  std::printf(
      "group of %d messages: first rows painted after %.1f ms (a window of 60); the "
      "ids of the whole list read after %.1f ms\n",
      n, firstRows, keysMs);
  // What the reader's rules ask beside the ids: each row's flags and chrono time, and the scores
  // of -100 or less left out. Either reads the table row of every message.
  for (const ListIdsOptions options :
       {ListIdsOptions{std::nullopt, true}, ListIdsOptions{qint64(-100), true}}) {
    QElapsedTimer k;
    k.start();
    const MessageListIds read = testing::awaitTask(firstValue(repo.watchListIds(spec, options)));
    std::printf("the ids with each row's flags and chrono time%s: %.1f ms (%lld rows)\n",
                options.hiddenScore ? ", scores of -100 or less left out" : "",
                double(k.nsecsElapsed()) / 1e6, qlonglong(read.ids.size()));
  }

  // Scrolling by a screenful, then jumps to far rows by position.
  QScrollBar* bar = list.verticalScrollBar();
  const Frames scroll =
      frames(list, 30, [&](int) { bar->setValue(bar->value() + list.viewport()->height()); });
  std::printf(
      "scroll by a screenful: frame %.2f ms on average, %.2f ms at worst; rows shown "
      "within %.1f ms at worst\n",
      scroll.average, scroll.worst, scroll.worstFill);
  const int targets[] = {n / 2, n - 1, n / 7, (n * 5) / 6, 3, n / 3, (n * 9) / 10, n / 4};
  const Frames jump = frames(list, int(std::size(targets)),
                             [&](int k) { list.revealRow(std::clamp(targets[k], 0, n - 1)); });
  std::printf(
      "jump to a far row: frame %.2f ms on average, %.2f ms at worst; rows shown within "
      "%.1f ms at worst\n",
      jump.average, jump.worst, jump.worstFill);
  std::printf("summaries held after scrolling and jumping: %d of %d rows\n", model->heldSummaries(),
              n);

  // A read mark of a visible row, from the write to the repaint of that row: with the rows in
  // view watched ahead of the ids, and then without that watch (the row waits for the ids).
  const auto [first, last] = list.visibleRows();
  const auto markOne = [&, first = first, last = last](const char* how) {
    int mark = -1;
    for (int i = first; i <= last && mark < 0; ++i)
      if (!model->rowAt(i).item.state().isRead()) mark = i;
    if (mark < 0) return;
    const qint64 id = model->idAt(mark);
    int changedRows = 0;
    bool reset = false;
    auto c1 = QObject::connect(
        model, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& a, const QModelIndex& b) { changedRows += b.row() - a.row() + 1; });
    auto c2 = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { reset = true; });
    t.restart();
    const int before = emissions;
    testing::awaitTask(repo.markRead({id}, true));
    until([&] { return model->rowAt(mark).item.state().isRead(); });
    list.viewport()->repaint();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    until([&] { return emissions > before; });
    const double idsMs = double(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    std::printf(
        "read mark of a visible row (%s), write to repaint: %.1f ms; the whole list's ids back "
        "after %.1f ms (%d row%s reported changed, %s)\n",
        how, ms, idsMs, changedRows, changedRows == 1 ? "" : "s", reset ? "a reset" : "no reset");
  };
  markOne("rows in view watched first");
  viewSub.cancel();
  markOne("without that watch");

  // Holding next-article: 1,000 steps of the cursor from a visible row, each moved by id,
  // scrolled into view by row position and painted; a step whose row has not been read yet
  // waits for its summary (a screenful around the view is read ahead).
  {
    int at = first;
    double worst = 0, worstShown = 0;
    QElapsedTimer all;
    all.start();
    for (int k = 0; k < 1000 && at + 1 < n; ++k) {
      QElapsedTimer step;
      step.start();
      ++at;
      model->setCursorId(model->idAt(at));
      list.revealRow(at);
      list.viewport()->repaint();
      worst = std::max(worst, double(step.nsecsElapsed()) / 1e6);
      if (!model->loadedAt(at)) {
        until([&] { return model->loadedAt(at); });
        list.viewport()->repaint();
      }
      worstShown = std::max(worstShown, double(step.nsecsElapsed()) / 1e6);
    }
    const double total = double(all.nsecsElapsed()) / 1e6;
    std::printf(
        "next-article x1000: %.1f ms in all, %.2f ms a step; worst step painted %.2f ms, "
        "worst until its row was shown %.2f ms\n",
        total, total / 1000, worst, worstShown);
  }

  // A message sorted in above the current one: the current message keeps its id.
  const int current = (first + last) / 2;
  const qint64 currentId = model->idAt(current);
  model->setCursorId(currentId);
  IncomingMessage::Fields early = benchMessage(n + 1).fields();
  early.envelope.writtenAt = NaiveDateTime(2020, 1, 1, 0, 0, 0);
  t.restart();
  testing::awaitTask(repo.insert(groupId, IncomingMessage(early)));
  until([&] { return model->rowCount() == n + 1; });
  const double reloadMs = double(t.nsecsElapsed()) / 1e6;
  const bool kept = model->cursorId() == currentId && model->cursorIndex() == current + 1 &&
                    model->idAt(model->cursorIndex()) == currentId;
  std::printf(
      "new message sorted in above the current one: model updated after %.1f ms; current "
      "message kept by id: %s (row %d -> %d)\n",
      reloadMs, kept ? "yes" : "NO", current, model->cursorIndex());

  viewSub.cancel();
  sub.cancel();
  std::printf("resident memory: %.1f MB (%.1f MB at start); load average %.2f\n",
              bench::residentMegabytes(), startMb, bench::loadAverage());
  return kept ? 0 : 1;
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

// The held rows: every row with its summary in memory, as the reader pane hands them.
int heldRun(int n) {
  const double before = bench::residentMegabytes();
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
  const double after = bench::residentMegabytes();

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

MessageSummary frameSummary(qint64 id) {
  static const QString subjects[] = {QStringLiteral("Re: Weather in the north"),
                                     QStringLiteral("Nodelist changes this week"),
                                     QStringLiteral("Ищу старые эхи")};
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = 1;
  f.state = MessageState(id % 3 != 0, id % 17 == 0, 0);
  f.envelope.subject = subjects[id % 3];
  f.envelope.from = MessageAddressee(QStringLiteral("Ann Example"));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1700000000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// One frame: the model's update, then the view's pending layout and a paint, in milliseconds.
struct Frame {
  double model = 0, layout = 0, paint = 0;
  double total() const { return model + layout + paint; }
};

Frame frameOf(MessageList& list, const std::function<void()>& change) {
  Frame f;
  QElapsedTimer t;
  t.start();
  change();
  f.model = double(t.nsecsElapsed()) / 1e6;
  t.restart();
  list.settleLayout();
  f.layout = double(t.nsecsElapsed()) / 1e6;
  t.restart();
  list.viewport()->repaint();
  f.paint = double(t.nsecsElapsed()) / 1e6;
  // The summaries read for the rows in view land and are painted outside the figure.
  QApplication::processEvents();
  list.viewport()->repaint();
  return f;
}

int framesRun(int n) {
  MessageList list;
  list.resize(900, 700);
  list.setColumnLayout(columnLayout(MessageColumnsSpec(), 900));
  list.show();
  QApplication::processEvents();
  list.rowsModel()->setSummaryReader([](QList<qint64> ids) -> QCoro::Task<QList<MessageSummary>> {
    QList<MessageSummary> out;
    out.reserve(ids.size());
    for (qint64 id : ids) out.append(frameSummary(id));
    co_return out;
  });
  QList<ThreadRow<qint64>> keys;
  keys.reserve(n + 1);
  for (int i = 0; i < n; ++i) keys.append(ThreadRow<qint64>{i + 1, i % 4, false});
  // Each key list is handed over as the caller's own (moved in, shared with no other list).
  const auto handOver = [&] {
    auto own = std::make_shared<QList<ThreadRow<qint64>>>(keys.cbegin(), keys.cend());
    return [&list, own] { list.setKeys(std::move(*own)); };
  };
  const Frame first = frameOf(list, handOver());
  // The rows in view are in the middle of the list; one row comes and goes above them.
  list.revealRow(n / 2);
  frameOf(list, [] {});
  qint64 next = n + 1;
  Frame inserted{1e300, 1e300, 1e300}, removed{1e300, 1e300, 1e300};
  const auto best = [](Frame& b, const Frame& f) {
    if (f.total() < b.total()) b = f;
  };
  for (int round = 0; round < 3; ++round) {
    keys.insert(n / 4, ThreadRow<qint64>{next++, 0, false});
    best(inserted, frameOf(list, handOver()));
    keys.removeAt(n / 4);
    best(removed, frameOf(list, handOver()));
  }
  QScrollBar* bar = list.verticalScrollBar();
  const Frame end = frameOf(list, [&] { bar->setValue(bar->maximum()); });
  const auto line = [n](const char* what, const Frame& f) {
    std::printf("%-9d %-22s %9.2f ms (model %8.2f, layout %8.2f, paint %6.2f)\n", n, what,
                f.total(), f.model, f.layout, f.paint);
  };
  line("first frame", first);
  line("one row inserted", inserted);
  line("one row removed", removed);
  line("jump to the end", end);
  std::printf("%-9d load average %.2f, resident %.0f MB\n", n, bench::loadAverage(),
              bench::residentMegabytes());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc > 3 && QByteArray(argv[1]) == "--open") {
    QApplication app(argc, argv);
    return open(QString::fromLocal8Bit(argv[2]));
  }
  if (argc > 2 && QByteArray(argv[1]) == "--frames-of") {
    QApplication app(argc, argv);
    return framesRun(QString::fromLatin1(argv[2]).toInt());
  }
  if (argc > 1 && QByteArray(argv[1]) == "--frames") {
    QList<QByteArray> sizes;
    for (int i = 2; i < argc; ++i) sizes.append(QByteArray(argv[i]));
    if (sizes.isEmpty()) sizes = {"10000", "100000", "1000000"};
    int failed = 0;
    for (const QByteArray& size : sizes) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        execl(argv[0], argv[0], "--frames-of", size.constData(), static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
  }
  if (argc > 1 && QByteArray(argv[1]) == "--held") {
    QApplication app(argc, argv);
    return heldRun(argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 1000000);
  }
  const qint64 n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
  QTemporaryDir tmp;
  const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
  const QString file = QDir(dir).filePath(QStringLiteral("list-%1.db").arg(n));
  std::printf("load average at start %.2f\n", bench::loadAverage());
  {
    QCoreApplication app(argc, argv);
    bool filled = false;
    if (QFile::exists(file)) {
      LarkwingDatabase db(file);
      DriftMessageRepository repo(db);
      filled = storedCount(repo) >= n;
    }
    if (!filled) {
      QFile::remove(file);
      fill(file, n);
    }
  }
  // The open in a process of its own.
  const QByteArray path = QFile::encodeName(file);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execl(argv[0], argv[0], "--open", path.constData(), "x", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
