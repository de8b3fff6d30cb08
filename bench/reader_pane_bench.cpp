// The reader pane's rules and list over a large group, offscreen: one read mark from the new
// list (every summary read back anew, as from the store) to the repaint (the selection resolved
// against the list, the rows handed to the list widget, one repaint), flat, threaded and with a
// quick filter; and holding next-article over 1,000 messages (each step: the navigation, the
// resolution, the rows, a repaint), with the reading position written to an in-memory settings
// store each time. Each figure is the best of a few runs; the messages are synthetic summaries
// held in memory.
//
// Usage: reader_pane_bench [messages=100000]
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "app/screens/reader/message_list.h"
#include "backend/reader/reader_pane_layout.h"
#include "backend/reader/reader_pane_state.h"
#include "backend/reader/reader_volume_nav.h"
#include "backend/settings/prefs_store.h"
#include "bench/bench_support.h"
#include "core/runtime/async.h"

using namespace lw;

namespace {

QList<MessageSummary> syntheticMessages(int n) {
  QList<MessageSummary> out;
  out.reserve(n);
  const QString subjects[] = {QStringLiteral("Weather in the north"),
                              QStringLiteral("Nodelist changes this week"),
                              QStringLiteral("Ищу старые эхи")};
  const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  for (int i = 0; i < n; ++i) {
    MessageSummary::Fields f;
    f.id = i + 1;
    f.groupId = 1;
    f.state = MessageState(i % 3 != 0, false, 0);
    // Threads of five: a root and four replies to it.
    const int root = i - i % 5;
    f.envelope.subject = (i % 5 ? QStringLiteral("Re: ") : QString()) + subjects[(root / 5) % 3];
    f.envelope.from = MessageAddressee(QStringLiteral("Ann Example"));
    f.envelope.to = MessageAddressee(QStringLiteral("All"));
    f.envelope.arrivedAt = base.addSecs(i);
    f.envelope.msgId = FtnMsgId(QStringLiteral("2:9999/10"), QString::number(i + 1, 16));
    if (i % 5)
      f.envelope.replyTo = FtnReplyId(QStringLiteral("2:9999/10"), QString::number(root + 1, 16));
    out.append(MessageSummary(std::move(f)));
  }
  return out;
}

struct Bench {
  ReaderPaneState state;
  MessageList list;
  QuickFilterCache cache;
  QString filter;
  MessageSortChoice sort;
  QList<MessageSummary> messages;
  ReaderResolution last;

  Bench(MessageSortChoice s, QString f, ReaderPaneHooks hooks)
      : state(ReaderChrome::desktop, MessagesLayout::horizontalSplit, std::nullopt,
              std::move(hooks)),
        filter(std::move(f)),
        sort(s) {
    list.resize(700, 700);
    list.show();
  }

  void show() {
    ReaderListInput in;
    in.anchor = [](const QList<MessageSummary>& m, const QList<ReaderRow>& rows) {
      return entryAnchorId(m, rows, {}, GroupEntryAnchor::firstNew);
    };
    if (auto m = cache.matcherFor(filter, messages)) in.matcher = *m;
    in.folded = state.folded;
    in.messages = messages;
    in.lookup = [](qint64) { return SummaryLookup{}; };
    in.sort = sort;
    last = state.resolve(in);
    list.setRows(last.rows);
    list.setCursorIndex(last.index);
    list.viewport()->repaint();
    QApplication::processEvents();
  }
};

double readMark(Bench& b, int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    // The list as the store reads it back: every summary built anew (outside the timing).
    QList<MessageSummary> next;
    next.reserve(b.messages.size());
    for (const MessageSummary& m : b.messages) next.append(MessageSummary(m.fields()));
    MessageSummary& m = next[(r * 7919) % next.size()];
    m = m.withState(MessageState(!m.state().isRead(), false, 0));
    QElapsedTimer t;
    t.start();
    b.messages = std::move(next);
    b.show();
    best = std::min(best, double(t.nsecsElapsed()) / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int n = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
  const QList<MessageSummary> messages = syntheticMessages(n);

  struct Case {
    const char* name;
    MessageSortChoice sort;
    QString filter;
  };
  const Case cases[] = {
      {"flat (date)", {false, MessageSortMode::date}, {}},
      {"threaded", {false, MessageSortMode::thread}, {}},
      {"quick filter \"north\"", {false, MessageSortMode::date}, QStringLiteral("north")}};
  std::printf("messages %d\n", n);
  for (const Case& c : cases) {
    Bench b(c.sort, c.filter, {});
    b.messages = messages;
    QElapsedTimer t;
    t.start();
    b.show();
    const double first = double(t.nsecsElapsed()) / 1e6;
    const double mark = readMark(b, 5);
    std::printf("%-24s first build %8.1f ms, one read mark to repaint %8.1f ms (%lld rows)\n",
                c.name, first, mark, qlonglong(b.last.rows.size()));
  }

  // Holding next-article: 1,000 steps, each remembering the position.
  auto prefs = std::make_shared<PrefsStore>();
  int writes = 0;
  ReaderPaneHooks hooks;
  hooks.rememberPosition = [&](qint64 id, std::optional<qint64> p, std::optional<qint64> top) {
    ++writes;
    detach(prefs->setLastReadMessage(1, id, p, top), QStringLiteral("bench position"));
  };
  Bench b({false, MessageSortMode::date}, {}, hooks);
  b.messages = messages;
  b.show();
  ContentScrollerRegistry registry;
  ReaderVolumeNav::Callbacks cb;
  cb.rows = [&] { return b.state.selection.visibleRows; };
  cb.unreadRows = [&] { return b.state.selection.matchedRows; };
  cb.currentId = [&] { return b.state.selection.selectedId; };
  cb.contentVisible = [&] { return b.state.contentVisible(); };
  cb.mounted = [] { return true; };
  cb.goTo = [&](int i, const QList<ReaderRow>& rows) { b.state.navigateToRow(rows[i]); };
  cb.onNoPositiveScore = [] {};
  cb.scoring = [] { return ScoringPrefs{}; };
  cb.bodyLoading = [](qint64) { return false; };
  cb.setHostNavEnabled = [](bool) {};
  ReaderVolumeNav nav(registry, cb);
  QElapsedTimer t;
  t.start();
  double worst = 0;
  for (int i = 0; i < 1000; ++i) {
    QElapsedTimer step;
    step.start();
    nav.perform(VolumeNavAction::nextArticle);
    b.show();
    worst = std::max(worst, double(step.nsecsElapsed()) / 1e6);
  }
  const double total = double(t.nsecsElapsed()) / 1e6;
  std::printf(
      "next-article x1000: %.1f ms in all, %.2f ms a step, worst %.2f ms; %d position "
      "writes, stored %lld\n",
      total, total / 1000, worst, writes, qlonglong(prefs->lastReadMessage(1).value_or(-1)));
  return 0;
}
