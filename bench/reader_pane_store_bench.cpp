// The reader pane over the real store, offscreen, the way the desktop shell builds it: one echo
// group of a database file filled with 10,000, 100,000 and 1,000,000 messages (threads of five,
// a third of them unread), each opened in a fresh process in a desktop ReaderPane with its
// controller, its messages read and marked through the program's reader repository. Figures:
//   - open: from the pane's construction until the list has rows and the entry message's body
//     is shown;
//   - Down: the key sent to the list until the new message is shown and the list repainted
//     (average and worst of 10), each step followed by the same key in a bare QTreeView over a
//     plain model of as many rows (see BareView), and the ratio of the two (bare ÷ ours);
//   - read mark: M (mark unread, then read again) until the row under the cursor repaints with
//     its new state and the group's counters follow (average and worst of 4), each followed by
//     one row's change in the bare view, and the ratio of the two;
//   - the read mark again with the thread under the cursor folded;
//   - N: next unread until the new message is shown (average and worst of 5);
//   - sort changes: from threads (the default) to dates and back, until the list shows the
//     flat or threaded rows with the selection kept;
//   - the resident memory with the group open;
//   - the quick filter: each key of "Points" and of "Ищу" typed one after another, until the list
//     shows the first matching rows, and until it shows them all and the status counts them
//     (average and worst of each);
//   - mark all read (the reader's command, its question answered at once) until the counters
//     show no unread message, with the longest the event loop was held meanwhile (how usable the
//     list stays) and the steps taken meanwhile (one every 100 ms, Down, PageDown and N in turn:
//     until the new message and its body are shown, average and worst of all, and the worst of
//     each; a step that finds nothing to move to within 2 s is left out and counted apart), then
//     the same messages marked unread again (the undo, as its snack bar's action does it) until
//     the counters agree again. Space is not pressed: on a message its view shows whole it is N
//     once the body is laid out (until then it does nothing), and this pane has no message view
//     to page (the shell installs one);
//   - the group opened again in the same process, in threads and by date.
// The sizes run interleaved (every size once per round), each in its own process; beside each
// run the load average at its start and the share of one core the run's process used
// (CPU time over wall time) show how busy the machine was. Each run's process applies the
// program's look (style, palette and font of the default theme) first, as the program does.
//
// Usage: reader_pane_store_bench [rounds=2] [directory] [sizes=10000,100000,1000000]
//                                [--all-unread] [--marks-only] [--open-only]
// A directory that already holds the filled files reuses them. --all-unread marks every message
// of the file unread before a run opens the pane (so mark all read marks the whole group) and
// puts the third back as it was after it; --marks-only leaves out the steps, the sorts and the
// quick filter (the read marks, folded or not, and mark all read remain); --open-only ends each
// run once the group is open (the open alone, as a profile of it wants it).
// BENCH_MARKS=N takes N read marks in each of the two rounds of marks in place of 4 (an even
// number: unread, then read again).
// BENCH_PROFILE=down or mark repeats that step alone many times in each run and ends the run (for
// perf record). BENCH_CASES=steps runs, in place of the runs above, many steps in the group in threads with
// each step timed in its parts (see runSteps); BENCH_DEBUG prints every step.
#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/reader/message_list.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_pane_commands.h"
#include "app/theme/app_look.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/groups/group_providers.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/reader_message_repository.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/wendrick_theme.h"
#include "bench/bench_support.h"
#include "core/model/ftn_address.h"
#include "core/search/filters.h"
#include "core/search/saved_filter.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/sql_connection.h"
#include "sync/sync_engine.h"
#include "testing/await_task.h"
#include "testing/fake_secret_store.h"

using namespace lw;

namespace {

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

IncomingMessage benchMessage(qint64 i) {
  static const QString subjects[] = {
      QStringLiteral("Weather in the north"), QStringLiteral("Nodelist changes this week"),
      QStringLiteral("Ищу старые эхи"), QStringLiteral("Points wanted")};
  const qint64 root = i - i % 5;
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Sender %1").arg(i % 300),
                                     FtnAddress(2, 5020, int(1 + i % 300)));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = (i == root ? QString() : QStringLiteral("Re: ")) + subjects[(root / 5) % 4];
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
  f.envelope.writtenAt = NaiveDateTime(2024, 1 + int((i / 80000) % 12), 1 + int((i / 3000) % 28),
                                       int((i / 120) % 24), int((i / 2) % 60), int(i % 60));
  f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/%1").arg(1 + i % 300),
                              QStringLiteral("%1").arg(i + 1, 8, 16, QLatin1Char('0')));
  if (i != root)
    f.envelope.replyTo = FtnReplyId(QStringLiteral("2:5020/%1").arg(1 + (i - 1) % 300),
                                    QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')));
  f.area = QStringLiteral("BENCH.AREA");
  const QString body = QStringLiteral("Body of message %1.\nSecond line.").arg(i);
  f.body = EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

// Runs the event loop until `done` holds or `ms` have passed. The loop sleeps until an event
// comes (every change `done` waits for arrives as one), woken at least every millisecond, so the
// wait takes no core from the threads it waits for.
template <typename F>
double until(F&& done, int ms = 180000) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.setInterval(1);
  tick.start();
  while (!done() && t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return double(t.nsecsElapsed()) / 1e6;
}

struct Store {
  explicit Store(const QString& file)
      : db(file),
        servers(std::make_shared<DriftServerRepository>(
            db, std::make_shared<testing::FakeSecretStore>())),
        groups(std::make_shared<DriftGroupRepository>(db)),
        messages(std::make_shared<DriftMessageRepository>(db)) {}
  LarkwingDatabase db;
  std::shared_ptr<DriftServerRepository> servers;
  std::shared_ptr<DriftGroupRepository> groups;
  std::shared_ptr<DriftMessageRepository> messages;
};

// The group's id (the file's only echo group).
qint64 fill(const QString& file, qint64 n) {
  Store s(file);
  ServerConfig::Fields sf;
  sf.name = QStringLiteral("Bench");
  sf.kind = ServerKind::ftn;
  sf.userName = QStringLiteral("Jane Doe");
  sf.identity = NodeIdentity(*FtnAddress::tryParse(QStringLiteral("2:9999/999.1")));
  const qint64 server = testing::awaitTask(s.servers->upsert(ServerConfig(sf)));
  Group::Fields g;
  g.serverId = server;
  g.name = QStringLiteral("BENCH.AREA");
  g.kind = GroupKind::echo;
  g.subscribed = true;
  g.visible = true;
  const qint64 group = testing::awaitTask(s.groups->upsert(Group(g)));
  QElapsedTimer t;
  t.start();
  constexpr qint64 batch = 10000;
  for (qint64 start = 0; start < n; start += batch) {
    QList<DriftMessageRepository::NewMessage> list;
    for (qint64 i = start; i < std::min(n, start + batch); ++i)
      list.append({group, benchMessage(i), std::nullopt, 0, i % 3 != 0});
    testing::awaitTask(s.messages->insertBatch(std::move(list)));
  }
  std::fprintf(stderr, "filled %lld messages: %.0f messages/s\n", static_cast<long long>(n),
               double(n) / (double(t.elapsed()) / 1000.0));
  return group;
}

// Answers the question of mark all read as soon as it shows, every 5 ms while `timer` runs.
void answerQuestions(QTimer& timer) {
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
        if (auto* yes = d->findChild<QAbstractButton*>(QStringLiteral("confirmButton")))
          yes->click();
  });
  timer.start();
}

struct Steps {
  double average = 0;
  double worst = 0;
};

// The yardstick of the steps: a bare QTreeView over a plain model of the same row count (sender,
// subject and date of each row made up from its number, unread rows bold), as Qt draws it with no
// code of ours. Its Down is the key sent to the view until the view is repainted; its read mark
// one row's unread flag flipped (one dataChanged of that row) until the view is repainted.
class BareRows : public QAbstractTableModel {
 public:
  explicit BareRows(int rows) : _unread(size_t(rows), false) {
    for (int i = 0; i < rows; ++i) _unread[size_t(i)] = i % 3 == 0;
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(_unread.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : 3;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const int row = index.row();
    if (role == Qt::DisplayRole) {
      switch (index.column()) {
        case 0:
          return QStringLiteral("Sender %1").arg(row % 300);
        case 1:
          return QStringLiteral("Re: Weather in the north %1").arg(row);
        default:
          return QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(row) * 1000, Qt::UTC)
              .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
      }
    }
    if (role == Qt::FontRole && _unread[size_t(row)]) {
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    return {};
  }
  void flip(int row) {
    _unread[size_t(row)] = !_unread[size_t(row)];
    emit dataChanged(index(row, 0), index(row, 2), {Qt::FontRole});
  }

 private:
  std::vector<bool> _unread;
};

struct BareView {
  BareView(int rows, QSize size) : model(rows) {
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&model);
    view.resize(size);
    view.show();
    view.setCurrentIndex(model.index(0, 0));
    view.viewport()->repaint();
  }
  double down() {
    QElapsedTimer st;
    st.start();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&view, &key);
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    return double(st.nsecsElapsed()) / 1e6;
  }
  double mark() {
    QElapsedTimer st;
    st.start();
    model.flip(view.currentIndex().row());
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    return double(st.nsecsElapsed()) / 1e6;
  }
  BareRows model;
  QTreeView view;
};

void addStep(Steps& steps, double ms, int count) {
  steps.average += ms / count;
  steps.worst = std::max(steps.worst, ms);
}

// The store of the file behind the program's reader repository (repair of mis-decoded texts as
// the settings say), and the providers the shell gives a pane.
struct PaneWorld {
  explicit PaneWorld(const QString& file) : s(file) {
    storage->servers = s.servers;
    storage->groups = s.groups;
    storage->spool = std::make_shared<DriftSpoolRepository>(s.db);
    storage->savedFilters = std::make_shared<DriftSavedFilterRepository>(s.db);
    storage->messages = readerMessageRepository(
        {s.messages, s.servers, s.groups, std::make_shared<DriftFlagOpRepository>(s.db),
         [prefs = prefs] { return prefs->repairMojibake(); }});
  }
  Store s;
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  ProviderContainer scope{
      {prefsProvider.overrideWithValue(prefs), storageProvider.overrideWithValue(storage),
       uiLocaleProvider.overrideWithValue(QStringLiteral("en")),
       composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>()),
       syncEngineProvider.overrideWithValue(std::shared_ptr<SyncEngine>()),
       noticeProvider.overrideWithValue(NoticeSink([](QWidget*, const QString&) {}))}};
};

MessagesScreenInputs desktopInputs(qint64 groupId) {
  MessagesScreenInputs in;
  in.groupId = groupId;
  in.chrome = ReaderChrome::desktop;
  in.layout = MessagesLayout::verticalSplit;
  in.listStyle = MessageListStyle::auto_;
  in.look = ListLook::desktop;
  in.columns = MessageColumnsSpec{};
  return in;
}

// A desktop pane over the group, shown, once its list has rows and its entry message's body
// shows.
ReaderPane* shownPane(ProviderContainer& scope, qint64 groupId, ReaderPaneController& controller) {
  auto* pane = new ReaderPane(scope, desktopInputs(groupId), &controller);
  pane->resize(1200, 800);
  pane->show();
  MessageList* list = pane->list();
  until([&] {
    return pane->shownId() && list->rowsModel()->rowCount() > 0 &&
           !pane->contentBody()->toPlainText().isEmpty();
  });
  return pane;
}

// The quick filter, key by key ("Points", then "Ищу"): a key is timed until the list shows the
// first of its matching rows (once the rebuild it queued and the step after that frame have run,
// two turns of the event loop, and the list is repainted), and until it shows them all with the
// status counting them (a list held as key rows may show the first matches before it has judged
// all its rows).
struct FilterKeys {
  Steps first;
  Steps all;
};

FilterKeys typeQuickFilter(ReaderPane& pane, ReaderPaneController& controller) {
  FilterKeys filter;
  QList<QString> keys;
  for (const QString& word : {QStringLiteral("Points"), QStringLiteral("Ищу")})
    for (int n = 1; n <= word.size(); ++n) keys.append(word.left(n));
  const auto add = [n = double(keys.size())](Steps& steps, double ms) {
    steps.average += ms / n;
    steps.worst = std::max(steps.worst, ms);
  };
  for (const QString& key : keys) {
    MessagesScreenInputs typed = pane.inputs();
    typed.quickFilter = key;
    QElapsedTimer st;
    st.start();
    pane.setInputs(typed, &controller);
    bool turned = false;
    QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { turned = true; }); });
    until([&] { return turned && pane.listedFilter().first == key; });
    pane.list()->viewport()->repaint();
    add(filter.first, double(st.nsecsElapsed()) / 1e6);
    if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
      std::fprintf(stderr, "filter key %s %.1f ms\n", qPrintable(key),
                   double(st.nsecsElapsed()) / 1e6);
    // The status is published after the frame of the build that counted the matches.
    until([&] { return pane.listedFilter() == std::pair(key, true); });
    bool published = false;
    QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { published = true; }); });
    until([&] { return published && controller.status().filterTotal > 0; });
    pane.list()->viewport()->repaint();
    add(filter.all, double(st.nsecsElapsed()) / 1e6);
  }
  return filter;
}

struct Options {
  bool allUnread = false;
  bool marksOnly = false;
  bool openOnly = false;
};

// Every message of the file unread, or back to the third the fill left unread.
void setUnread(Store& s, bool all) {
  testing::awaitTask(s.db.worker().run([all](SqlConnection& c) {
    c.execute(all ? QStringLiteral("UPDATE messages SET is_read = 0 WHERE is_read <> 0")
                  : QStringLiteral("UPDATE messages SET is_read = ((id - (SELECT min(id) FROM "
                                   "messages)) % 3 <> 0)"));
  }));
}

// One run in this process: the pane opened over the file, then the steps.
int run(const QString& file, qint64 groupId, Options options) {
  const double load = bench::loadAverage();
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = processCpuSeconds();
  PaneWorld world(file);
  Store& s = world.s;
  if (options.allUnread) setUnread(s, true);
  std::shared_ptr<AppStorage>& storage = world.storage;
  ProviderContainer& scope = world.scope;

  ReaderPaneController controller;
  const MessagesScreenInputs in = desktopInputs(groupId);
  // The file open (its schema checked, the connection that reads beside the writer made) before
  // the clock starts, as the program has it open when a group is chosen.
  testing::awaitTask(s.db.worker().run([](SqlConnection&) {}));
  testing::awaitTask(s.db.worker().read([](SqlConnection&) {}));
  // BENCH_SORT=date: the group opened by date in place of threads.
  if (qEnvironmentVariable("BENCH_SORT") == QLatin1String("date"))
    scope
        .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(groupId))
        .set(MessageSortChoice{false, MessageSortMode::date});

  QElapsedTimer t;
  t.start();
  auto* pane = new ReaderPane(scope, in, &controller);
  pane->resize(1200, 800);
  pane->show();
  MessageList* list = pane->list();
  const auto shownWithBody = [&] {
    return pane->shownId() && list->rowsModel()->rowCount() > 0 &&
           !pane->contentBody()->toPlainText().isEmpty();
  };
  until(shownWithBody);
  const double openMs = double(t.nsecsElapsed()) / 1e6;
  if (qEnvironmentVariableIsSet("BENCH_DEBUG")) std::fprintf(stderr, "open %.1f ms\n", openMs);
  if (options.openOnly) {
    std::printf("RESULT open=%.1f load=%.2f busy=%.2f\n", openMs, load,
                (processCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9));
    std::fflush(stdout);
    std::_Exit(0);
  }
  until([] { return false; }, 300);
  const double rss = bench::residentMegabytes();

  const auto cursorId = [&]() -> std::optional<qint64> {
    const int c = list->rowsModel()->cursorIndex();
    if (c < 0 || c >= list->rowsModel()->rowCount()) return std::nullopt;
    return list->rowsModel()->idAt(c);
  };
  // The bare view beside the pane, as large as the list, its steps taken in turn with ours.
  BareView bare(list->rowsModel()->rowCount(), list->size());
  Steps bareDown;
  Steps bareMark;
  // Down is the key sent to the list, N the controller's command (as its key does).
  const auto step = [&](std::optional<VolumeNavAction> action, int count, Steps* beside) {
    Steps out;
    for (int k = 0; k < count; ++k) {
      const std::optional<qint64> before = pane->shownId();
      QElapsedTimer st;
      st.start();
      if (action) {
        controller.navigate(*action);
      } else {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(list, &key);
      }
      until([&] { return pane->shownId() != before && cursorId() == pane->shownId(); }, 60000);
      list->viewport()->repaint();
      const double ms = double(st.nsecsElapsed()) / 1e6;
      if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        std::fprintf(stderr, "step %d %.1f ms\n", k, ms);
      addStep(out, ms, count);
      if (beside) addStep(*beside, bare.down(), count);
    }
    return out;
  };
  // BENCH_PROFILE=down or mark: that step alone, many times, for a profile of it.
  const QString profiled = qEnvironmentVariable("BENCH_PROFILE");
  if (profiled == QLatin1String("down")) {
    step(std::nullopt, 400, nullptr);
    std::_Exit(0);
  }
  const Steps down = options.marksOnly ? Steps{} : step(std::nullopt, 10, &bareDown);
  // The counters stay watched, as the shell's status bar watches them.
  auto* counters = new WidgetWatch(pane, scope);
  counters->follow<AsyncValue<GroupCounts>>(groupCountsProvider(groupId),
                                            [](const AsyncValue<GroupCounts>&) {});
  until([&] { return scope.read(groupCountsProvider(groupId)).valueOrNull() != nullptr; });

  // The read mark: the row's unread role and the counters. Each mark starts once the counters
  // agree with the store (the marks of the steps before have landed).
  const auto storedUnread = [&] {
    std::optional<qint64> unread;
    auto sub =
        s.messages
            ->watchGroupWindow(groupId, MessageOrder::byArrival, false, false, std::nullopt, 1)
            .listen([&](const MessageWindow& w) { unread = w.unread; });
    until([&] { return unread.has_value(); });
    sub.cancel();
    return unread.value_or(-1);
  };
  const auto shownUnread = [&]() -> qint64 {
    const AsyncValue<GroupCounts> c = scope.read(groupCountsProvider(groupId));
    return c.valueOrNull() ? c.valueOrNull()->unread() : -1;
  };
  // BENCH_MARKS=N takes N read marks (an even number) in place of 4, for steadier averages.
  const int marksAsked = qEnvironmentVariableIntValue("BENCH_MARKS");
  const int markCount = marksAsked >= 2 ? marksAsked / 2 * 2 : 4;
  const auto marks = [&](Steps& mark, Steps* beside) {
    for (int k = 0; k < markCount; ++k) {
      const bool toUnread = k % 2 == 0;
      for (int tries = 0; tries < 100; ++tries) {
        const qint64 stored = storedUnread();
        if (until([&] { return shownUnread() == stored; }, 2000) < 2000) break;
      }
      const int row = list->rowsModel()->cursorIndex();
      const QModelIndex index = list->rowsModel()->index(row);
      const qint64 unread0 = shownUnread();
      QElapsedTimer st;
      st.start();
      controller.perform(toUnread ? ArticleAction::markUnread : ArticleAction::markRead);
      until(
          [&] {
            const qint64 unread = shownUnread();
            return index.data(MessageRowsModel::kUnreadRole).toBool() == toUnread &&
                   unread == unread0 + (toUnread ? 1 : -1);
          },
          120000);
      if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
        const AsyncValue<GroupCounts> c = scope.read(groupCountsProvider(groupId));
        std::fprintf(stderr, "mark %d row %d unread role %d counts %lld -> %lld\n", k, row,
                     int(index.data(MessageRowsModel::kUnreadRole).toBool()),
                     static_cast<long long>(unread0),
                     static_cast<long long>(c.valueOrNull() ? c.valueOrNull()->unread() : -1));
      }
      list->viewport()->repaint();
      const double ms = double(st.nsecsElapsed()) / 1e6;
      if (qEnvironmentVariableIsSet("BENCH_DEBUG")) std::fprintf(stderr, "mark %.1f ms\n", ms);
      addStep(mark, ms, markCount);
      if (beside) addStep(*beside, bare.mark(), markCount);
    }
  };
  Steps mark;
  if (profiled == QLatin1String("mark")) {
    for (int k = 0; k < 50; ++k) marks(mark, nullptr);
    std::_Exit(0);
  }
  marks(mark, &bareMark);
  // The same with the thread under the cursor folded (the fold keys: its root, then the fold),
  // then opened again.
  Steps foldedMark;
  controller.fold(false);
  controller.fold(false);
  until([&] { return !pane->state().folded.isEmpty(); });
  marks(foldedMark, nullptr);
  // Expanding from a row above the folded one first moves to it.
  for (int k = 0; k < 4 && !pane->state().folded.isEmpty(); ++k) {
    controller.fold(true);
    until([&] { return pane->state().folded.isEmpty(); }, 1000);
  }
  const Steps nextUnread =
      options.marksOnly ? Steps{} : step(VolumeNavAction::nextUnread, 5, nullptr);

  // The sort changed (the default is threads) to dates and back, the selection kept.
  const std::optional<qint64> kept = pane->shownId();
  double dateMs = 0;
  double threadMs = 0;
  if (!options.marksOnly) {
    const auto sortTo = [&](MessageSortMode mode) {
      const bool threaded = mode == MessageSortMode::thread;
      QElapsedTimer st;
      st.start();
      scope
          .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
              messageSortOverrideProvider(groupId))
          .set(MessageSortChoice{false, mode});
      until([&] {
        MessageRowsModel* m = list->rowsModel();
        if (controller.status().threaded != threaded || cursorId() != kept || m->rowCount() < 5)
          return false;
        bool deep = false;
        for (int i = 0; i < 5; ++i)
          deep = deep || m->data(m->index(i), MessageRowsModel::kDepthRole).toInt() > 0;
        return deep == threaded;
      });
      list->viewport()->repaint();
      return double(st.nsecsElapsed()) / 1e6;
    };
    dateMs = sortTo(MessageSortMode::date);
    threadMs = sortTo(MessageSortMode::thread);
  }
  const double rssAfter = bench::residentMegabytes();

  FilterKeys filter;
  if (!options.marksOnly) {
    filter = typeQuickFilter(*pane, controller);
    MessagesScreenInputs cleared = pane->inputs();
    cleared.quickFilter.clear();
    pane->setInputs(cleared, &controller);
    until([] { return false; }, 200);
  }

  // Mark all read through the reader's command; its question is answered as soon as it shows.
  const QList<qint64> unreadIds = testing::awaitTask(s.messages->queryUnreadIds(groupId));
  QTimer answer;
  answerQuestions(answer);
  double held = 0;
  Steps during;
  int stepsDuring = 0;
  // The keys taken in turn while mark all read runs, the worst of each, and the steps that had
  // nowhere to go (N with no unread message left below the cursor).
  enum MeanwhileKey { keyDown, keyPageDown, keyNext, meanwhileKeys };
  std::array<double, meanwhileKeys> worstOf{};
  int nowhere = 0;
  int nextKey = keyDown;
  const auto press = [&](int key) {
    switch (key) {
      case keyDown:
        controller.navigate(VolumeNavAction::nextArticle);
        break;
      case keyPageDown: {
        QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(list, &pageDown);
        break;
      }
      default:
        controller.navigate(VolumeNavAction::nextUnread);
    }
  };
  QElapsedTimer st;
  st.start();
  controller.perform(ArticleAction::markAllRead);
  {
    QElapsedTimer gap;
    gap.start();
    QElapsedTimer limit;
    limit.start();
    QElapsedTimer sinceStep;
    sinceStep.start();
    // A Down step under way: the message it left, and since when.
    std::optional<qint64> leaving;
    QElapsedTimer stepTime;
    bool stepping = false;
    int stepKey = keyDown;
    while (shownUnread() != 0 && limit.elapsed() < 600000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      held = std::max(held, double(gap.nsecsElapsed()) / 1e6);
      gap.restart();
      if (stepping && pane->shownId() != leaving && cursorId() == pane->shownId() &&
          !pane->contentBody()->toPlainText().isEmpty()) {
        const double ms = double(stepTime.nsecsElapsed()) / 1e6;
        during.average += ms;
        during.worst = std::max(during.worst, ms);
        worstOf[stepKey] = std::max(worstOf[stepKey], ms);
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
          std::fprintf(stderr, "meanwhile key %d %.1f ms\n", stepKey, ms);
        ++stepsDuring;
        stepping = false;
        sinceStep.restart();
      } else if (stepping && stepTime.elapsed() >= 2000) {
        ++nowhere;
        stepping = false;
        sinceStep.restart();
      }
      // Steps start once the question is answered (the progress bar shows).
      if (!stepping && sinceStep.elapsed() >= 100 && pane->markAllProgress()->isVisible()) {
        leaving = pane->shownId();
        stepKey = nextKey;
        nextKey = (nextKey + 1) % meanwhileKeys;
        stepTime.start();
        press(stepKey);
        stepping = true;
      }
    }
    if (stepsDuring > 0) during.average /= stepsDuring;
  }
  const double markAllMs = double(st.nsecsElapsed()) / 1e6;
  answer.stop();
  st.restart();
  testing::awaitTask(storage->messages->markRead(unreadIds, false));
  until([&] { return shownUnread() == qint64(unreadIds.size()); }, 600000);
  const double undoMs = double(st.nsecsElapsed()) / 1e6;
  if (options.allUnread) setUnread(s, false);

  // The group opened again in this process (its file's pages cached), in threads and by date:
  // from the pane's construction until the list has rows and the entry message's body is shown.
  const auto reopen = [&](MessageSortMode mode) {
    delete pane;
    scope
        .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(groupId))
        .set(MessageSortChoice{false, mode});
    QElapsedTimer st;
    st.start();
    pane = new ReaderPane(scope, in, &controller);
    pane->resize(1200, 800);
    pane->show();
    list = pane->list();
    until(shownWithBody);
    return double(st.nsecsElapsed()) / 1e6;
  };
  const double reopenThreadMs = reopen(MessageSortMode::thread);
  const double reopenDateMs = reopen(MessageSortMode::date);

  const double busy = (processCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
  std::printf(
      "RESULT open=%.1f down=%.1f/%.1f baredown=%.1f/%.1f downratio=%.2f mark=%.1f/%.1f "
      "baremark=%.1f/%.1f markratio=%.2f foldmark=%.1f/%.1f next=%.1f/%.1f "
      "date=%.1f thread=%.1f "
      "rss=%.0f rss2=%.0f filter=%.1f/%.1f filterall=%.1f/%.1f markall=%.0f held=%.0f during=%.1f/%.1f/%d "
      "keys=%.0f/%.0f/%.0f/%d undo=%.0f unread=%lld reopen=%.1f/%.1f load=%.2f busy=%.2f\n",
      openMs, down.average, down.worst, bareDown.average, bareDown.worst,
      down.average > 0 ? bareDown.average / down.average : 0.0, mark.average, mark.worst,
      bareMark.average, bareMark.worst, mark.average > 0 ? bareMark.average / mark.average : 0.0,
      foldedMark.average, foldedMark.worst, nextUnread.average, nextUnread.worst, dateMs, threadMs,
      rss, rssAfter, filter.first.average, filter.first.worst, filter.all.average, filter.all.worst,
      markAllMs, held, during.average, during.worst, stepsDuring, worstOf[keyDown],
      worstOf[keyPageDown], worstOf[keyNext], nowhere, undoMs,
      static_cast<long long>(unreadIds.size()), reopenThreadMs, reopenDateMs, load, busy);
  std::fflush(stdout);
  delete pane;
  // The file closed as the program's quit closes it (the log folded into the file), so that the
  // next run opens it as the program's next start does; the rest of the exit is not measured.
  testing::awaitTask(s.db.worker().close());
  std::_Exit(0);
}

// The file's personal view (made once).
qint64 personalViewOf(Store& s, qint64 groupId) {
  const std::optional<Group> group = testing::awaitTask(s.groups->getById(groupId));
  for (const Group& g : testing::awaitTask(s.groups->getByServer(group->serverId())))
    if (g.kind() == GroupKind::personal) return g.id();
  Group::Fields g;
  g.serverId = group->serverId();
  g.name = QStringLiteral("Personal");
  g.kind = GroupKind::personal;
  return testing::awaitTask(s.groups->upsert(Group(g)));
}

// The cases in which the pane used to hold the whole list, each in its own process:
//   view: the starred view (every message starred), unread only, by date: open, Down, a read
//     mark, the quick filter's keys;
//   viewthreads: the same view by threads: open, Down, a read mark;
//   viewblocked: the view by date with a sender blocked: open, Down, a read mark;
//   viewrepairblocked: the same with repair of mis-decoded texts on;
//   viewpersonal: the personal view, unread only, by date, every message addressed to the user
//     (the server's user name set to the messages' recipient for the run): open, Down, a read
//     mark;
//   viewpin: the view by date, sent to a message of the group it does not list (a starred
//     message unstarred): until it is shown;
//   repairfilter: the group with repair of mis-decoded texts on: the quick filter's keys;
//   repairblocked: the group with repair on and a sender blocked: open, Down;
//   filterview: a filter group whose saved filter keeps the senders whose names start with
//     "Sender 1" (111 of the 300, 37 % of the messages), read ones shown, by date, its counters
//     watched (as the folder pane watches them) from before it opens: open, Down, a read mark
//     until its row and the counters follow, N;
//   filterthreads: the same filter group in threads: open, Down, a read mark, N;
//   unreadthreads: the group unread only in threads (every step leaves the message read before
//     behind, its replies placed again as threads of their own): open, Down, a read mark.
// Printed: CASE name= open= down= mark= next= filter= pin= keyed= rss= load=.
int runSteps(const QString& file, qint64 groupId);

int runCase(const QString& name, const QString& file, qint64 groupId, qint64 starredId,
            qint64 filterId) {
  if (name == u"steps") return runSteps(file, groupId);
  const double load = bench::loadAverage();
  PaneWorld world(file);
  ProviderContainer& scope = world.scope;
  const bool view = name.startsWith(u"view");
  const bool personal = name == u"viewpersonal";
  const bool filterGroup = name.startsWith(u"filter");
  const bool unreadThreads = name == u"unreadthreads";
  const qint64 shown = personal      ? personalViewOf(world.s, groupId)
                       : view        ? starredId
                       : filterGroup ? filterId
                                     : groupId;
  const auto userName = [&world](const QString& user) {
    testing::awaitTask(world.s.db.worker().run([user](SqlConnection& c) {
      c.execute(QStringLiteral("UPDATE servers SET user_name = ?"), {user});
    }));
  };
  if (personal) userName(QStringLiteral("All"));
  if (name.contains(u"repair")) testing::awaitTask(world.prefs->setRepairMojibake(true));
  if (filterGroup && name != u"filterthreads")
    scope
        .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(shown))
        .set(MessageSortChoice{false, MessageSortMode::date});
  // The group's counters stay watched, as the folder pane watches them: they are there before
  // the group is opened.
  std::optional<GroupCounts> counts;
  ProviderSubscription countsWatch;
  if (filterGroup) {
    countsWatch = scope.listen<AsyncValue<GroupCounts>>(
        filterCountsProvider(shown), [&counts](const AsyncValue<GroupCounts>& c) {
          if (c.valueOrNull()) counts = *c.valueOrNull();
        });
    until([&] { return counts.has_value(); });
  }
  if (name.endsWith(u"blocked"))
    scope.notifier<BlockedSendersNotifier>(blockedSendersProvider)
        .block({QStringLiteral("Sender 7"), QString()});
  if (view || unreadThreads) {
    scope.notifier<SettableNotifier<std::optional<bool>>>(showReadOverrideProvider(shown))
        .set(false);
    if (name != u"viewthreads" && !unreadThreads)
      scope
          .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
              messageSortOverrideProvider(shown))
          .set(MessageSortChoice{false, MessageSortMode::date});
  }
  ReaderPaneController controller;
  QElapsedTimer t;
  t.start();
  auto* pane = shownPane(scope, shown, controller);
  MessageList* list = pane->list();
  const double openMs = double(t.nsecsElapsed()) / 1e6;
  until([] { return false; }, 300);
  const auto cursorId = [&]() -> std::optional<qint64> {
    const int c = list->rowsModel()->cursorIndex();
    if (c < 0 || c >= list->rowsModel()->rowCount()) return std::nullopt;
    return list->rowsModel()->idAt(c);
  };
  const auto timed = [](auto&& act, auto&& done) {
    QElapsedTimer st;
    st.start();
    act();
    until(done, 60000);
    return double(st.nsecsElapsed()) / 1e6;
  };
  Steps down;
  if (name != u"repairfilter" && name != u"viewpin") {
    for (int k = 0; k < 10; ++k) {
      const std::optional<qint64> before = pane->shownId();
      const double ms =
          timed([&] { controller.navigate(VolumeNavAction::nextArticle); },
                [&] { return pane->shownId() != before && cursorId() == pane->shownId(); });
      list->viewport()->repaint();
      down.average += ms / 10;
      down.worst = std::max(down.worst, ms);
    }
  }
  Steps mark;
  if (filterGroup) {
    for (int k = 0; k < 4; ++k) {
      const bool toUnread = k % 2 == 0;
      // Each mark starts once the last one's writes have settled.
      until([&] { return counts.has_value(); });
      until([] { return false; }, 200);
      const qint64 unread0 = counts ? counts->unread() : -1;
      const int row = list->rowsModel()->cursorIndex();
      const QModelIndex index = list->rowsModel()->index(row);
      const double ms = timed(
          [&] {
            controller.perform(toUnread ? ArticleAction::markUnread : ArticleAction::markRead);
          },
          [&] {
            return index.data(MessageRowsModel::kUnreadRole).toBool() == toUnread && counts &&
                   counts->unread() == unread0 + (toUnread ? 1 : -1);
          });
      if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        std::fprintf(stderr, "mark %d row %d unread role %d counts %lld -> %lld: %.1f ms\n", k, row,
                     int(index.data(MessageRowsModel::kUnreadRole).toBool()),
                     static_cast<long long>(unread0),
                     static_cast<long long>(counts ? counts->unread() : -1), ms);
      list->viewport()->repaint();
      mark.average += ms / 4;
      mark.worst = std::max(mark.worst, ms);
    }
  }
  Steps next;
  if (filterGroup) {
    for (int k = 0; k < 5; ++k) {
      const std::optional<qint64> before = pane->shownId();
      const double ms =
          timed([&] { controller.navigate(VolumeNavAction::nextUnread); },
                [&] { return pane->shownId() != before && cursorId() == pane->shownId(); });
      list->viewport()->repaint();
      next.average += ms / 5;
      next.worst = std::max(next.worst, ms);
    }
  }
  if (name == u"view" || name == u"viewthreads" || (view && name.endsWith(u"blocked")) ||
      personal || unreadThreads) {
    for (int k = 0; k < 4; ++k) {
      const bool toUnread = k % 2 == 0;
      const std::optional<qint64> marked = cursorId();
      // A row the user marks read leaves a view's unread-only list (only one the reader marked
      // itself stays as its ghost).
      const double ms = timed(
          [&] {
            controller.perform(toUnread ? ArticleAction::markUnread : ArticleAction::markRead);
          },
          [&] {
            // A view's keys come anew after every change: the cursor row is looked up again.
            MessageRowsModel* m = list->rowsModel();
            if (cursorId() != marked) return !toUnread;
            return m->index(m->cursorIndex()).data(MessageRowsModel::kUnreadRole).toBool() ==
                   toUnread;
          });
      list->viewport()->repaint();
      mark.average += ms / 4;
      mark.worst = std::max(mark.worst, ms);
      until([] { return false; }, 100);
    }
  }
  FilterKeys filter;
  if (name == u"view" || name == u"repairfilter") {
    // The view's ids read again after the last read mark are not the first key's.
    until([] { return false; }, 300);
    filter = typeQuickFilter(*pane, controller);
  }
  double pinMs = 0;
  if (name == u"viewpin") {
    // A message of the group that the view no longer lists.
    const qint64 target = list->rowsModel()->idAt(list->rowsModel()->rowCount() / 2);
    testing::awaitTask(world.s.messages->setStarred(target, false));
    until([&] { return pane->state().shownIndexOf(target) < 0; });
    MessagesScreenInputs sent = pane->inputs();
    sent.openMessageId = target;
    sent.openSerial = 1;
    pinMs = timed([&] { pane->setInputs(sent, &controller); },
                  [&] { return pane->shownId() == target && cursorId() == target; });
    testing::awaitTask(world.s.messages->setStarred(target, true));
  }
  std::printf(
      "CASE name=%s open=%.1f down=%.1f/%.1f mark=%.1f/%.1f next=%.1f/%.1f filter=%.1f/%.1f "
      "filterall=%.1f/%.1f pin=%.1f "
      "keyed=%d rss=%.0f load=%.2f\n",
      qPrintable(name), openMs, down.average, down.worst, mark.average, mark.worst, next.average,
      next.worst, filter.first.average, filter.first.worst, filter.all.average, filter.all.worst,
      pinMs, int(pane->keyedList()), bench::residentMegabytes(), load);
  std::fflush(stdout);
  delete pane;
  if (personal) userName(QStringLiteral("Jane Doe"));
  std::_Exit(0);
}

// The "steps" case: many steps in the group in threads, each timed in its parts, to find where a
// slow step's time goes. N 300 times with a read mark between (M on the message left, every
// seventh step), Down and PageDown 100 times each, N 100 times and Down 50 times from the middle
// of the list, then N while mark all read runs (and the marks undone after). Each step's parts, from the key: the key's own call (the seek and the selection),
// until the pane shows the new message, until the list's cursor is on it, until its body shows,
// and the list's repaint. Printed: STEPS key=avg/worst/over-16-ms call= shown= cursor= body=
// paint= (the worst of each part) stalls= (steps over a second, each with its state).
int runSteps(const QString& file, qint64 groupId) {
  const double load = bench::loadAverage();
  PaneWorld world(file);
  ProviderContainer& scope = world.scope;
  ReaderPaneController controller;
  auto* pane = shownPane(scope, groupId, controller);
  MessageList* list = pane->list();
  until([] { return false; }, 300);
  auto* counters = new WidgetWatch(pane, scope);
  counters->follow<AsyncValue<GroupCounts>>(groupCountsProvider(groupId),
                                            [](const AsyncValue<GroupCounts>&) {});
  const auto cursorId = [&]() -> std::optional<qint64> {
    const int c = list->rowsModel()->cursorIndex();
    if (c < 0 || c >= list->rowsModel()->rowCount()) return std::nullopt;
    return list->rowsModel()->idAt(c);
  };
  const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
  struct Parts {
    Steps total;
    int over = 0;
    int count = 0;
    std::array<double, 5> worst{};
  };
  std::map<QString, Parts> parts;
  QStringList stalls;
  // One step: false when it went nowhere within `limit` ms.
  const auto step = [&](const QString& key, const std::function<void()>& press, int limit) {
    const std::optional<qint64> before = pane->shownId();
    const QString bodyBefore = pane->contentBody()->toPlainText();
    QElapsedTimer st;
    st.start();
    press();
    const double call = double(st.nsecsElapsed()) / 1e6;
    double shown = -1, cursor = -1, body = -1;
    while (st.elapsed() < limit) {
      const double now = double(st.nsecsElapsed()) / 1e6;
      if (shown < 0 && pane->shownId() != before) shown = now;
      if (shown >= 0 && cursor < 0 && cursorId() == pane->shownId()) cursor = now;
      if (shown >= 0 && body < 0 && pane->contentBody()->toPlainText() != bodyBefore) body = now;
      if (shown >= 0 && cursor >= 0 && body >= 0) break;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double ready = double(st.nsecsElapsed()) / 1e6;
    list->viewport()->repaint();
    const double ms = double(st.nsecsElapsed()) / 1e6;
    const bool moved = shown >= 0 && cursor >= 0 && body >= 0;
    if (!moved || ms > 1000) {
      const ReaderPaneState& state = pane->state();
      MessageRowsModel* m = list->rowsModel();
      const int c = m->cursorIndex();
      const bool inView =
          c >= 0 && list->visualRect(m->index(c)).intersects(list->viewport()->rect());
      stalls << QStringLiteral(
                    "%1:%2ms(shown %3 cursor %4 body %5 from %6 now %7 cursorId %8 "
                    "selected %9 in-view %10)")
                    .arg(key, QString::number(ms, 'f', 0), QString::number(shown, 'f', 0),
                         QString::number(cursor, 'f', 0), QString::number(body, 'f', 0),
                         QString::number(before.value_or(-1)),
                         QString::number(pane->shownId().value_or(-1)),
                         QString::number(cursorId().value_or(-1)),
                         QString::number(state.selection.selectedId.value_or(-1)))
                    .arg(int(inView));
    }
    if (!moved) return false;
    Parts& p = parts[key];
    p.total.average += ms;
    p.total.worst = std::max(p.total.worst, ms);
    p.over += ms > 16 ? 1 : 0;
    ++p.count;
    const std::array<double, 5> each{call, shown - call, cursor - shown,
                                     std::max(0.0, body - std::max(shown, cursor)), ms - ready};
    for (size_t k = 0; k < each.size(); ++k) p.worst[k] = std::max(p.worst[k], each[k]);
    if (debug)
      std::fprintf(stderr, "%s %.1f ms: call %.1f shown %.1f cursor %.1f body %.1f paint %.1f\n",
                   qPrintable(key), ms, each[0], each[1], each[2], each[3], each[4]);
    return true;
  };
  const auto navigate = [&](VolumeNavAction action) {
    return [&controller, action] { controller.navigate(action); };
  };
  for (int k = 0; k < 300; ++k) {
    const std::optional<qint64> left = pane->shownId();
    step(QStringLiteral("N"), navigate(VolumeNavAction::nextUnread), 5000);
    if (k % 7 == 6 && left) {
      testing::awaitTask(world.storage->messages->markRead({*left}, false));
      until([] { return false; }, 20);
    }
  }
  for (int k = 0; k < 100; ++k)
    step(QStringLiteral("Down"), navigate(VolumeNavAction::nextArticle), 5000);
  for (int k = 0; k < 100; ++k)
    step(
        QStringLiteral("PgDn"),
        [list] {
          QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
          QApplication::sendEvent(list, &pageDown);
        },
        5000);
  // From the middle of the list (sent there as a search hit is), where a row looked for from the
  // top lies half a million rows down.
  {
    MessageRowsModel* m = list->rowsModel();
    const qint64 middle = m->idAt(m->rowCount() / 2);
    MessagesScreenInputs sent = pane->inputs();
    sent.openMessageId = middle;
    sent.openSerial = 1;
    pane->setInputs(sent, &controller);
    until([&] { return pane->shownId() == middle && cursorId() == middle; }, 10000);
    for (int k = 0; k < 100; ++k)
      step(QStringLiteral("N-middle"), navigate(VolumeNavAction::nextUnread), 5000);
    for (int k = 0; k < 50; ++k)
      step(QStringLiteral("Down-middle"), navigate(VolumeNavAction::nextArticle), 5000);
  }
  // N while mark all read runs, its question answered at once.
  const QList<qint64> unreadIds = testing::awaitTask(world.s.messages->queryUnreadIds(groupId));
  QTimer answer;
  answerQuestions(answer);
  controller.perform(ArticleAction::markAllRead);
  const auto unread = [&]() -> qint64 {
    const AsyncValue<GroupCounts> c = scope.read(groupCountsProvider(groupId));
    return c.valueOrNull() ? c.valueOrNull()->unread() : -1;
  };
  until([&] { return pane->markAllProgress()->isVisible(); }, 10000);
  while (unread() != 0 && pane->markAllProgress()->isVisible()) {
    step(QStringLiteral("N-markall"), navigate(VolumeNavAction::nextUnread), 2000);
    until([] { return false; }, 20);
  }
  until([&] { return unread() == 0; }, 600000);
  answer.stop();
  testing::awaitTask(world.storage->messages->markRead(unreadIds, false));
  until([&] { return unread() == qint64(unreadIds.size()); }, 600000);

  QString out = QStringLiteral("STEPS");
  for (auto& [key, p] : parts)
    out += QStringLiteral(" %1=%2/%3/%4 %1parts=%5/%6/%7/%8/%9")
               .arg(key, QString::number(p.total.average / std::max(1, p.count), 'f', 1),
                    QString::number(p.total.worst, 'f', 1), QString::number(p.over),
                    QString::number(p.worst[0], 'f', 1), QString::number(p.worst[1], 'f', 1),
                    QString::number(p.worst[2], 'f', 1), QString::number(p.worst[3], 'f', 1),
                    QString::number(p.worst[4], 'f', 1));
  out += QStringLiteral(" load=%1 stalls=%2 %3")
             .arg(QString::number(load, 'f', 2), QString::number(stalls.size()), stalls.join(u' '));
  std::printf("CASE %s\n", qPrintable(out));
  std::fflush(stdout);
  delete pane;
  std::_Exit(0);
}

// The file's starred view, every message starred (made once).
qint64 starredViewOf(const QString& file, qint64 groupId) {
  QFile m(file + QStringLiteral(".starred"));
  if (m.open(QIODevice::ReadOnly)) return m.readAll().trimmed().toLongLong();
  Store s(file);
  const std::optional<Group> group = testing::awaitTask(s.groups->getById(groupId));
  Group::Fields g;
  g.serverId = group->serverId();
  g.name = QStringLiteral("Starred");
  g.kind = GroupKind::starred;
  const qint64 starred = testing::awaitTask(s.groups->upsert(Group(g)));
  const QList<MessageThreadKey> keys = testing::awaitTask(s.messages->threadKeys(groupId));
  QList<std::pair<qint64, bool>> all;
  for (const MessageThreadKey& k : keys) all.append({k.id, true});
  testing::awaitTask(s.messages->setFlags(std::move(all), {}, {}));
  if (m.open(QIODevice::WriteOnly)) m.write(QByteArray::number(starred));
  return starred;
}

// The file's filter group of the senders whose names start with "Sender 1" (made once).
qint64 filterGroupOf(const QString& file, qint64 groupId) {
  QFile m(file + QStringLiteral(".filter"));
  if (m.open(QIODevice::ReadOnly)) return m.readAll().trimmed().toLongLong();
  Store s(file);
  DriftSavedFilterRepository filters(s.db);
  const std::optional<Group> group = testing::awaitTask(s.groups->getById(groupId));
  const qint64 filterId = testing::awaitTask(filters.upsert(SavedFilter(
      0, QStringLiteral("Senders 1"),
      std::make_shared<FilterAnd>(QList<FilterNodePtr>{
          std::make_shared<FilterCondition>(FilterField::fromName, FilterRelation::startsWith,
                                            StringFilterValue{QStringLiteral("Sender 1")})}))));
  Group::Fields g;
  g.serverId = group->serverId();
  g.name = QStringLiteral("Senders 1");
  g.kind = GroupKind::filter;
  g.subscribed = true;
  g.visible = true;
  g.filterId = filterId;
  const qint64 id = testing::awaitTask(s.groups->upsert(Group(g)));
  if (m.open(QIODevice::WriteOnly)) m.write(QByteArray::number(id));
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  Options options;
  options.allUnread = args.removeAll(QStringLiteral("--all-unread")) > 0;
  options.marksOnly = args.removeAll(QStringLiteral("--marks-only")) > 0;
  options.openOnly = args.removeAll(QStringLiteral("--open-only")) > 0;
  if (args.size() > 2 && args.at(0) == QLatin1String("--run")) {
    QApplication app(argc, argv);
    applyLook(app, WendrickTheme(), kDefaultTextSize);
    return run(args.at(1), args.at(2).toLongLong(), options);
  }
  if (args.size() > 5 && args.at(0) == QLatin1String("--case")) {
    QApplication app(argc, argv);
    applyLook(app, WendrickTheme(), kDefaultTextSize);
    return runCase(args.at(1), args.at(2), args.at(3).toLongLong(), args.at(4).toLongLong(),
                   args.at(5).toLongLong());
  }
  const int rounds = args.size() > 0 ? args.at(0).toInt() : 2;
  QTemporaryDir tmp;
  const QString dir = args.size() > 1 ? args.at(1) : tmp.path();
  QList<qint64> sizes{10000, 100000, 1000000};
  if (args.size() > 2) {
    sizes.clear();
    for (const QString& part : args.at(2).split(u',')) sizes.append(part.toLongLong());
  }
  QStringList passed;
  if (options.allUnread) passed << QStringLiteral("--all-unread");
  if (options.marksOnly) passed << QStringLiteral("--marks-only");
  if (options.openOnly) passed << QStringLiteral("--open-only");
  QDir().mkpath(dir);
  std::map<qint64, qint64> groupOf;
  {
    QCoreApplication app(argc, argv);
    for (qint64 n : sizes) {
      const QString file = QDir(dir).filePath(QStringLiteral("reader_%1.db").arg(n));
      const QString marker = file + QStringLiteral(".group");
      QFile m(marker);
      if (m.open(QIODevice::ReadOnly)) {
        groupOf[n] = m.readAll().trimmed().toLongLong();
        continue;
      }
      QFile::remove(file);
      groupOf[n] = fill(file, n);
      if (m.open(QIODevice::WriteOnly)) m.write(QByteArray::number(groupOf[n]));
    }
  }
  // BENCH_CASES=view,repairfilter,...: those cases instead of the runs above, each round.
  const QStringList cases = qEnvironmentVariable("BENCH_CASES").split(u',', Qt::SkipEmptyParts);
  if (!cases.isEmpty()) {
    std::map<qint64, qint64> starredOf;
    std::map<qint64, qint64> filterOf;
    {
      QCoreApplication app(argc, argv);
      // The steps case reads the group alone.
      for (qint64 n : sizes) {
        const QString file = QDir(dir).filePath(QStringLiteral("reader_%1.db").arg(n));
        const bool stepsOnly = cases == QStringList{QStringLiteral("steps")};
        starredOf[n] = stepsOnly ? 0 : starredViewOf(file, groupOf[n]);
        filterOf[n] = stepsOnly ? 0 : filterGroupOf(file, groupOf[n]);
      }
    }
    for (int r = 1; r <= rounds; ++r) {
      for (qint64 n : sizes) {
        for (const QString& name : cases) {
          QProcess p;
          p.start(QString::fromLocal8Bit(argv[0]),
                  {QStringLiteral("--case"), name,
                   QDir(dir).filePath(QStringLiteral("reader_%1.db").arg(n)),
                   QString::number(groupOf[n]), QString::number(starredOf[n]),
                   QString::number(filterOf[n])});
          p.waitForFinished(-1);
          const QString out = QString::fromUtf8(p.readAllStandardOutput());
          const int at = out.indexOf(QStringLiteral("CASE "));
          std::printf(
              "%-8lld %5d %s\n", static_cast<long long>(n), r,
              at < 0 ? qPrintable(
                           QStringLiteral("case %1 failed: %2")
                               .arg(name, QString::fromUtf8(p.readAllStandardError()).right(400)))
                     : qPrintable(out.mid(at + 5).trimmed()));
          std::fflush(stdout);
        }
      }
    }
    return 0;
  }
  std::printf(
      "%-8s %5s %9s %15s %15s %6s %15s %15s %6s %15s %15s %9s %9s %7s %7s %15s %15s %8s %10s %8s "
      "%18s %18s %8s %15s %5s %5s\n",
      "messages", "round", "open ms", "Down ms avg/max", "bare Down", "ratio", "mark ms avg/max",
      "bare mark", "ratio", "folded mark ms", "N ms avg/max", "date ms", "thread ms", "RSS MB",
      "RSS2 MB", "filter ms avg/max", "filter all ms", "unread", "markall ms", "held ms",
      "steps meanwhile", "Dn/PgDn/N/nowhere", "undo ms", "reopen thr/date", "load", "busy");
  for (int r = 1; r <= rounds; ++r) {
    for (qint64 n : sizes) {
      const QString file = QDir(dir).filePath(QStringLiteral("reader_%1.db").arg(n));
      QProcess p;
      // BENCH_DEBUG's lines come from the run's own process.
      if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p.start(QString::fromLocal8Bit(argv[0]),
              QStringList{QStringLiteral("--run"), file, QString::number(groupOf[n])} + passed);
      p.waitForFinished(-1);
      const QString out = QString::fromUtf8(p.readAllStandardOutput());
      const int at = out.indexOf(QStringLiteral("RESULT "));
      if (at < 0) {
        std::printf("%-8lld %5d run failed: %s\n", static_cast<long long>(n), r,
                    qPrintable(QString::fromUtf8(p.readAllStandardError()).right(400)));
        continue;
      }
      std::map<QString, QString> v;
      for (const QString& kv : out.mid(at + 7).trimmed().split(u' ')) {
        const int eq = kv.indexOf(u'=');
        v[kv.left(eq)] = kv.mid(eq + 1);
      }
      std::printf(
          "%-8lld %5d %9s %15s %15s %6s %15s %15s %6s %15s %15s %9s %9s %7s %7s %15s %15s %8s %10s "
          "%8s %18s %18s %8s %15s %5s %5s\n",
          static_cast<long long>(n), r, qPrintable(v["open"]), qPrintable(v["down"]),
          qPrintable(v["baredown"]), qPrintable(v["downratio"]), qPrintable(v["mark"]),
          qPrintable(v["baremark"]), qPrintable(v["markratio"]), qPrintable(v["foldmark"]),
          qPrintable(v["next"]), qPrintable(v["date"]), qPrintable(v["thread"]),
          qPrintable(v["rss"]), qPrintable(v["rss2"]), qPrintable(v["filter"]),
          qPrintable(v["filterall"]), qPrintable(v["unread"]), qPrintable(v["markall"]),
          qPrintable(v["held"]), qPrintable(v["during"]), qPrintable(v["keys"]),
          qPrintable(v["undo"]), qPrintable(v["reopen"]), qPrintable(v["load"]),
          qPrintable(v["busy"]));
      std::fflush(stdout);
    }
  }
  return 0;
}
