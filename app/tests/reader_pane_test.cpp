// The reader pane over held providers, offscreen: the entry selection and its marking, the
// status published to the controller after the frame, the content host, list-only opening and a
// layout change, the quick filter and multi-selection, modifier clicks, columns or cards by the
// list's width, the phone app bar with its overflow menu and view sheet, the controller after the
// pane is gone, and screenshots of the split layouts.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotimer.h>
#include <utility>

#include "app/screens/reader/message_list.h"
#include "app/screens/reader/message_list_header.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_pane_commands.h"
#include "app/screens/reader/reader_phone_chrome.h"
#include "app/screens/reader/reader_split_view.h"
#include "app/tests/reader_keys_fake.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/groups/group_providers.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/mojibake_repairing_message_repository.h"
#include "backend/reader/search_highlight.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/charset/mojibake_repair.h"
#include "core/runtime/async.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/search/filters.h"
#include "core/search/saved_filter.h"
#include "core/search/search_text.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "testing/async_testing.h"

namespace reader_pane_widget_test {

using namespace lw;

template <typename P>
bool settle(P done, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}
void turns() {
  settle([] { return false; }, 60);
}

MessageSummary message(qint64 id, bool read, const QString& subject) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = 7;
  f.state = MessageState(read, false, 0);
  f.envelope.subject = subject;
  f.envelope.from = MessageAddressee(QStringLiteral("Ann Example"));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1700000000 + id * 60, Qt::UTC);
  return MessageSummary(std::move(f));
}

struct World;
class HeldMessages : public StreamNotifier<QList<MessageSummary>> {
 public:
  explicit HeldMessages(World& w) : StreamNotifier({}), _w(w) {}
  AsyncValue<QList<MessageSummary>> build() override;
  void put(QList<MessageSummary> m) { setState(AsyncValue<QList<MessageSummary>>::data(m)); }

 private:
  World& _w;
};

struct World {
  QList<MessageSummary> messages{message(1, true, QStringLiteral("Nodelist changes")),
                                 message(2, false, QStringLiteral("Weather in the north")),
                                 message(3, false, QStringLiteral("Re: Weather in the north")),
                                 message(4, false, QStringLiteral("Points wanted"))};
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  ProviderContainer scope{{
      prefsProvider.overrideWithValue(prefs),
      groupMessagesProvider.overrideWith(
          [this](const qint64&) { return std::make_unique<HeldMessages>(*this); }),
      lw::testing::keyedListOverride(),
      groupProvider.overrideWith([](const qint64&) {
        return std::make_unique<FutureNotifier<std::optional<Group>>>(
            [](Ref&) -> QCoro::Task<std::optional<Group>> { co_return std::nullopt; });
      }),
      messageSummaryProvider.overrideWith([](const qint64&) {
        return std::make_unique<FutureNotifier<std::optional<MessageSummary>>>(
            [](Ref&) -> QCoro::Task<std::optional<MessageSummary>> { co_return std::nullopt; });
      }),
      messageBodyProvider.overrideWith([](const qint64& id) {
        return std::make_unique<FutureNotifier<std::optional<MessageBody>>>(
            [id](Ref&) -> QCoro::Task<std::optional<MessageBody>> {
              const QString text = QStringLiteral("Body of message %1.\nSecond line.").arg(id);
              co_return MessageBody(id, EncodedText(text, text.toUtf8(), QStringLiteral("UTF-8")));
            });
      }),
  }};
};

AsyncValue<QList<MessageSummary>> HeldMessages::build() {
  return AsyncValue<QList<MessageSummary>>::data(_w.messages);
}

MessagesScreenInputs desktopInputs(MessagesLayout layout) {
  MessagesScreenInputs in;
  in.groupId = 7;
  in.chrome = ReaderChrome::desktop;
  in.layout = layout;
  in.listStyle = MessageListStyle::auto_;
  in.look = ListLook::desktop;
  return in;
}

// A desktop pane over the world's group, shown as a window of its own.
std::unique_ptr<ReaderPane> shownPane(World& world, ReaderPaneController& controller) {
  auto pane = std::make_unique<ReaderPane>(
      world.scope, desktopInputs(MessagesLayout::horizontalSplit), &controller);
  pane->resize(1000, 600);
  pane->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  return pane;
}

TEST(ReaderPane, EntrySelectionMarkingStatusAndContent) {
  World world;
  ReaderPaneController controller;
  QList<qint64> confirmed;
  QList<ReaderPaneStatus> published;
  QObject::connect(&controller, &ReaderPaneController::statusChanged,
                   [&](const ReaderPaneStatus& s) { published << s; });
  auto pane = std::make_unique<ReaderPane>(
      world.scope, desktopInputs(MessagesLayout::horizontalSplit), &controller);
  pane->setReadConfirmation([&](const MessageSummary& m) { confirmed << m.id(); });
  pane->resize(1000, 600);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  EXPECT_EQ(controller.attached(), pane.get());
  ASSERT_TRUE(settle([&] { return controller.status().hasRows; }));
  // The earliest unread message is the entry row; the frame marked it.
  EXPECT_EQ(controller.status().selectedId, 2);
  EXPECT_EQ(controller.status().selectedCount, 1);
  EXPECT_TRUE(controller.status().contentVisible);
  EXPECT_EQ(confirmed, QList<qint64>{2});
  EXPECT_EQ(pane->list()->rowsModel()->cursorIndex(), 1);
  EXPECT_EQ(pane->contentSubject()->text(), u"Weather in the north");
  EXPECT_TRUE(
      settle([&] { return pane->contentBody()->toPlainText().startsWith(u"Body of message 2"); }));
  EXPECT_EQ(pane->list()->rowsModel()->rowCount(), 4);
  // The list is held as key rows unless the environment asks for the whole list.
  EXPECT_EQ(pane->keyedList(), qgetenv("LARKWING_KEYED_READER") != "0");
  // The list placed that selection: it is not a reading position.
  EXPECT_EQ(world.prefs->lastReadMessage(7), std::nullopt);

  // A tap selects, marks and remembers.
  emit pane->list()->rowTapped(3);
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 4; }));
  EXPECT_EQ(confirmed, (QList<qint64>{2, 4}));
  EXPECT_TRUE(settle([&] { return world.prefs->lastReadMessage(7) == 4; }));
  EXPECT_EQ(world.prefs->lastReadTop(7), 4);
  EXPECT_TRUE(settle([&] { return pane->contentSubject()->text() == u"Points wanted"; }));

  // Select all through the controller: the summary stands in the content's place. The live
  // selection tells so at once; the published status only after the frame.
  ASSERT_EQ(controller.status().selectedCount, 1);
  controller.selectAllRows();
  EXPECT_EQ(controller.liveSelection(), (std::pair<int, std::optional<qint64>>{4, 4}));
  EXPECT_EQ(controller.status().selectedCount, 1);
  ASSERT_TRUE(settle([&] { return controller.status().selectedCount == 4; }));
  EXPECT_FALSE(controller.status().contentVisible);
  EXPECT_FALSE(controller.status().allRead);
  // A quick-filter change ends it; a blank filter filters nothing.
  MessagesScreenInputs in = pane->inputs();
  in.quickFilter = QStringLiteral("   ");
  pane->setInputs(in, &controller);
  turns();
  EXPECT_EQ(controller.status().selectedCount, 4);
  EXPECT_EQ(controller.status().filterTotal, 0);
  in.quickFilter = QStringLiteral("weather");
  pane->setInputs(in, &controller);
  ASSERT_TRUE(settle([&] { return controller.status().filterTotal == 4; }));
  EXPECT_EQ(controller.status().selectedCount, 1);
  EXPECT_EQ(controller.status().filterMatches, 2);

  // An equal status notified nobody: no two neighbours are equal.
  for (int i = 1; i < published.size(); ++i) EXPECT_FALSE(published[i] == published[i - 1]);

  // Gone: the controller answers (0, none), completes a leave at once and drops commands.
  pane.reset();
  EXPECT_EQ(controller.attached(), nullptr);
  EXPECT_EQ(controller.liveSelection(), (std::pair<int, std::optional<qint64>>{0, std::nullopt}));
  EXPECT_TRUE(controller.requestLeave().isReady());
  const ReaderPaneStatus last = controller.status();
  controller.selectAllRows();
  controller.navigate(VolumeNavAction::nextArticle);
  turns();
  EXPECT_EQ(controller.status(), last);
}

TEST(ReaderPane, AStepTakenWhileAFrameWaitsRevealsAndShowsTheNewMessage) {
  // A frame queued for the row under the cursor (its summary read) that runs after a step to a
  // row far off screen: the step's message is still scrolled into view, read and shown. (The
  // stale frame used to count as its reveal: the row stayed off screen and nothing was shown.)
  World world;
  world.messages.clear();
  for (qint64 id = 1; id <= 300; ++id)
    world.messages.append(message(id, id < 3, QStringLiteral("Subject %1").arg(id)));
  ReaderPaneController controller;
  auto pane = shownPane(world, controller);
  ASSERT_TRUE(settle([&] { return pane->shownId() == 3; }));
  MessageRowsModel* model = pane->list()->rowsModel();
  struct Step {
    VolumeNavAction action;
    qint64 to;
  };
  for (const Step& step :
       {Step{VolumeNavAction::lastArticle, 300}, Step{VolumeNavAction::firstArticle, 1},
        Step{VolumeNavAction::lastArticle, 300}}) {
    const QModelIndex cursor = model->index(model->cursorIndex());
    emit model->dataChanged(cursor, cursor);
    controller.navigate(step.action);
    EXPECT_TRUE(settle([&] { return pane->shownId() == step.to; })) << step.to;
    EXPECT_EQ(pane->contentSubject()->text(), QStringLiteral("Subject %1").arg(step.to));
    const QRect row = pane->list()->visualRect(model->index(model->cursorIndex()));
    EXPECT_TRUE(pane->list()->viewport()->rect().intersects(row)) << step.to;
  }
}

// A read the list waits for that fails (the entry row's candidates, the quick filter's ids) shows
// as a failed read of the list; Retry reads the list and them again.
TEST(ReaderPane, AFailedEntryOrQuickFilterReadShowsAsAFailedReadOfTheList) {
  if (qgetenv("LARKWING_KEYED_READER") == "0") GTEST_SKIP() << "key rows only";
  World world;
  const auto failing = [](const char* what) {
    return [what](auto&&...) -> QCoro::Task<EntryCandidates> {
      throw lw::StateError(QString::fromLatin1(what));
      co_return EntryCandidates{};
    };
  };
  ReaderPane::setEntryReader(failing("entry read failed"));
  ReaderPaneController controller;
  auto pane = shownPane(world, controller);
  ASSERT_TRUE(settle([&] { return pane->statePane()->state() == AsyncStatePane::State::error; }));
  EXPECT_TRUE(pane->statePane()->messageLabel()->text().contains(u"entry read failed"));
  ReaderPane::setEntryReader(lw::testing::readHeldEntryCandidates);
  pane->statePane()->retry();
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 2; }));
  EXPECT_EQ(pane->statePane()->state(), AsyncStatePane::State::content);

  ReaderPane::setFilterReader([](auto&&...) -> QCoro::Task<QSet<qint64>> {
    throw lw::StateError(QStringLiteral("filter read failed"));
    co_return QSet<qint64>{};
  });
  MessagesScreenInputs in = pane->inputs();
  in.quickFilter = QStringLiteral("weather");
  pane->setInputs(in, &controller);
  ASSERT_TRUE(settle([&] { return pane->statePane()->state() == AsyncStatePane::State::error; }));
  EXPECT_TRUE(pane->statePane()->messageLabel()->text().contains(u"filter read failed"));
  ReaderPane::setFilterReader(lw::testing::readHeldFilterIds);
  pane->statePane()->retry();
  ASSERT_TRUE(settle([&] { return controller.status().filterMatches == 2; }));
  EXPECT_EQ(pane->statePane()->state(), AsyncStatePane::State::content);
}

// Reads of the quick filter's texts the size of its chunks: the first `passes` go through, the
// later ones wait while the gate is shut.
struct ChunkGate {
  int passes = 0;
  bool shut = false;
};

QCoro::Task<QList<MessageSummary>> gatedSummaries(std::shared_ptr<ChunkGate> gate,
                                                  ProviderContainer& scope, QList<qint64> ids) {
  if (ids.size() >= 400 && gate->passes-- <= 0)
    while (gate->shut) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
  co_return co_await lw::testing::readHeldSummaries(scope, std::move(ids));
}

// With texts shown repaired, the quick filter of key rows judges their summaries a chunk at a
// time: its first matches are shown, without a count, as soon as they fill the screen below the
// selected row; the rest and the count follow, the same as the whole list's. A text typed
// meanwhile takes over, and the first text typed again is judged to its end; a text that narrows
// the last one is judged among its matches.
TEST(ReaderPane, AQuickFilterJudgedInChunksShowsItsFirstMatchesThenAllOfThem) {
  World world;
  const QString subjects[] = {QStringLiteral("Points wanted"), QStringLiteral("Weather report"),
                              QStringLiteral("Chess club"), QStringLiteral("Nodelist changes")};
  world.messages.clear();
  for (qint64 id = 1; id <= 3000; ++id)
    world.messages.append(message(id, id % 3 == 0, subjects[id % 4]));
  world.scope.notifier<PrefNotifier<bool>>(repairMojibakeProvider).set(true);
  const auto gate = std::make_shared<ChunkGate>();
  ReaderPane::setFilterTextsReader([gate](ProviderContainer& scope, QList<qint64> ids) {
    return gatedSummaries(gate, scope, std::move(ids));
  });
  const std::shared_ptr<void> restore(nullptr, [gate](void*) {
    gate->shut = false;
    ReaderPane::setFilterTextsReader(lw::testing::readHeldFilterTexts);
  });
  const bool keyed = qgetenv("LARKWING_KEYED_READER") != "0";
  ReaderPaneController controller;
  auto pane = shownPane(world, controller);
  ASSERT_TRUE(settle([&] { return controller.status().hasRows; }));
  EXPECT_EQ(pane->keyedList(), keyed);
  emit pane->list()->rowTapped(0);
  const QList<qint64> all = pane->state().rowOrder();
  ASSERT_EQ(all.size(), 3000);
  ASSERT_TRUE(settle([&] { return pane->state().selection.selectedId == all.first(); }));
  // The rows the whole list shows for a text (the selected one stays listed), and its count.
  const auto matching = [&](const QString& text) {
    const SearchMatcher matcher(text);
    std::pair<QList<qint64>, int> out{{}, 0};
    for (const qint64 id : all) {
      const MessageSummary& m = world.messages[id - 1];
      const bool matches = matcher.matchesTokens(m) || matcher.matchesLegacy(m);
      out.second += matches ? 1 : 0;
      if (matches || id == all.first()) out.first.append(id);
    }
    return out;
  };
  const auto type = [&](const QString& text) {
    MessagesScreenInputs in = pane->inputs();
    in.quickFilter = text;
    pane->setInputs(in, &controller);
  };
  const auto showsAllOf = [&](const QString& text) {
    const std::pair<QList<qint64>, int> matched = matching(text);
    const int count = matched.second;
    return settle([&] {
             return pane->listedFilter() == std::pair(text, true) &&
                    controller.status().filterMatches == count &&
                    controller.status().filterTotal == 3000;
           }) &&
           pane->state().rowOrder() == matched.first;
  };

  const QString points = QStringLiteral("Points");
  gate->passes = 1;
  gate->shut = true;
  type(points);
  if (keyed) {
    ASSERT_TRUE(settle([&] { return pane->listedFilter() == std::pair(points, false); }));
    turns();
    const QList<qint64> first = pane->state().rowOrder();
    const QList<qint64> whole = matching(points).first;
    EXPECT_GT(first.size(), 100);
    EXPECT_LT(first.size(), whole.size());
    EXPECT_EQ(first, whole.mid(0, first.size()));
    EXPECT_EQ(controller.status().filterMatches, 0);
    EXPECT_EQ(controller.status().filterTotal, 0);
    type(QStringLiteral("Chess"));
    turns();
    type(points);
    turns();
  }
  gate->shut = false;
  EXPECT_TRUE(showsAllOf(points));
  for (const QString& text :
       {QStringLiteral("Chess"), QStringLiteral("Points wan"), QStringLiteral("club, north")}) {
    type(text);
    EXPECT_TRUE(showsAllOf(text)) << qPrintable(text);
  }
}

// The rows take the theme's colours, and follow a change of theme.
TEST(ReaderPane, RowsFollowTheTheme) {
  World world;
  ReaderPaneController controller;
  ReaderPane pane(world.scope, desktopInputs(MessagesLayout::horizontalSplit), &controller);
  pane.resize(1000, 600);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return controller.status().hasRows; }));
  const auto rowsTheme = [&] { return pane.list()->rowDelegate()->style().theme.kind(); };
  EXPECT_EQ(rowsTheme(), world.scope.read(wendrickThemeProvider).kind());
  for (const WendrickThemeKind kind : {WendrickThemeKind::black, WendrickThemeKind::white}) {
    world.scope.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
    EXPECT_TRUE(settle([&] { return rowsTheme() == kind; })) << int(kind);
  }
}

// The pane's notices are shown in the message area of its window.
TEST(ReaderPane, ANoticeIsShownInTheWindowsMessageArea) {
  World world;
  // The messages after the entry row all score below 0, and negative scores are skipped.
  for (qsizetype i = 2; i < world.messages.size(); ++i)
    world.messages[i] = world.messages[i].withState(MessageState(false, false, -5));
  QWidget window;
  window.resize(1000, 600);
  auto* pane =
      new ReaderPane(world.scope, desktopInputs(MessagesLayout::horizontalSplit), nullptr, &window);
  pane->resize(1000, 600);
  auto* area = new SnackBarHost(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(settle([&] { return pane->state().selection.selectedId == 2; }));
  area->showMessage(QStringLiteral("an older message"));
  pane->navigate(VolumeNavAction::nextArticle);
  ASSERT_TRUE(settle([&] { return !pane->lastNotice().isEmpty(); }));
  EXPECT_EQ(pane->lastNotice(), u"No more messages with positive score");
  EXPECT_EQ(area->currentText(), pane->lastNotice());
  EXPECT_EQ(pane->state().selection.selectedId, 2);
}

// Go to parent over the program's reader repository: a listed parent is selected; one that is not
// stored gives the notice; a second request while one runs is ignored; in the starred view the
// parent opens in its own group.
class ReaderPaneParentTest : public ::testing::Test, protected lw::testing::StoreScope {
 protected:
  qint64 insert(qint64 group, const QString& subject, const QString& serial,
                std::optional<QString> replyTo, int minute,
                const QString& from = QStringLiteral("Ann")) {
    IncomingMessage::Fields f;
    f.envelope.from = MessageAddressee(from, FtnAddress(2, 5020, 1));
    f.envelope.to = MessageAddressee(QStringLiteral("All"));
    f.envelope.subject = subject;
    f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/1"), serial);
    if (replyTo) f.envelope.replyTo = FtnReplyId(QStringLiteral("2:5020/1"), *replyTo);
    f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1767225600 + minute * 60, Qt::UTC);
    f.body = EncodedText(subject, subject.toUtf8(), QStringLiteral("utf-8"));
    return lw::testing::runTask(messages->insert(group, IncomingMessage(f)));
  }
  MessageSummary summary(qint64 id) { return *lw::testing::runTask(messages->getSummary(id)); }
  // A pane over `in` filling `window`, its group's list unread-only in `mode`, the window shown.
  ReaderPane* showUnreadOnly(const MessagesScreenInputs& in, MessageSortMode mode,
                             QWidget& window) {
    ProviderContainer& scope = open();
    scope.notifier<SettableNotifier<std::optional<bool>>>(showReadOverrideProvider(in.groupId))
        .set(false);
    scope
        .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(in.groupId))
        .set(MessageSortChoice{false, mode});
    window.resize(1000, 600);
    return showPane(scope, in, window);
  }
  // The rows keepsItsShownAndItsSentTo reads: A, B and C (a reply to B), then Other, by date.
  struct ViewRows {
    qint64 a, b, c, other;
  };
  ViewRows insertViewRows(qint64 echo) {
    return {insert(echo, QStringLiteral("A"), QStringLiteral("cc01"), std::nullopt, 1),
            insert(echo, QStringLiteral("B"), QStringLiteral("cc03"), std::nullopt, 3),
            insert(echo, QStringLiteral("C"), QStringLiteral("cc04"), QStringLiteral("cc03"), 4),
            insert(echo, QStringLiteral("Other"), QStringLiteral("cc05"), {}, 5)};
  }
  // A view's unread-only list by date over `in`, listing a, b and c and not `other`: the entry
  // row is marked read and stays listed until another is chosen; a message the view does not
  // hold that the reader is sent to is listed while selected and leaves when another row is
  // chosen; b, chosen last, is left (read).
  void keepsItsShownAndItsSentTo(ReaderPane* pane, MessagesScreenInputs& in, qint64 a, qint64 b,
                                 qint64 c, qint64 other) {
    const bool keyed = qgetenv("LARKWING_KEYED_READER") != "0";
    const auto isRead = [&](qint64 id) { return summary(id).state().isRead(); };
    ASSERT_TRUE(lw::testing::settleUntil([&] { return isRead(a); }));
    lw::testing::spinFor(100);
    EXPECT_EQ(pane->keyedList(), keyed);
    EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({a, b, c}));
    EXPECT_EQ(pane->state().selection.selectedId, a);
    emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(c)));
    ASSERT_TRUE(lw::testing::settleUntil(
        [&] { return isRead(c) && pane->state().rowOrder().indexOf(a) < 0; }));
    EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({b, c}));
    in.openMessageId = other;
    in.openSerial = 1;
    pane->setInputs(in, nullptr);
    // (c, read and no longer selected, may leave the whole list a turn later.)
    ASSERT_TRUE(lw::testing::settleUntil([&] {
      return pane->state().selection.selectedId == other &&
             pane->state().shownIndexOf(other) >= 0 &&
             pane->state().rowOrder() == QList<qint64>({b, other});
    }));
    EXPECT_EQ(pane->keyedList(), keyed);
    emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(b)));
    ASSERT_TRUE(lw::testing::settleUntil(
        [&] { return isRead(b) && pane->state().rowOrder() == QList<qint64>({b}); }));
    EXPECT_EQ(pane->keyedList(), keyed);
  }
  // A pane over `in` filling `window`, the window shown.
  ReaderPane* showPane(ProviderContainer& scope, const MessagesScreenInputs& in, QWidget& window) {
    auto* pane = new ReaderPane(scope, in, nullptr, &window);
    pane->resize(1000, 600);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return pane;
  }
};

TEST_F(ReaderPaneParentTest, GoToParentSelectsReportsIsSingleFlightAndLeavesAView) {
  useReaderRepository();
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.parent"));
  const qint64 root = insert(echo, QStringLiteral("Root"), QStringLiteral("aa01"), std::nullopt, 1);
  const qint64 child =
      insert(echo, QStringLiteral("Re: Root"), QStringLiteral("aa02"), QStringLiteral("aa01"), 2);
  const qint64 orphan =
      insert(echo, QStringLiteral("Re: gone"), QStringLiteral("aa03"), QStringLiteral("ffff"), 3);
  ProviderContainer& scope = open();
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = echo;
  auto* pane = new ReaderPane(scope, in, nullptr, &window);
  pane->resize(1000, 600);
  auto* area = new SnackBarHost(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(lw::testing::settleUntil([&] { return pane->state().shownCount() == 3; }));

  // The parent is listed: it is selected.
  const int childRow = int(pane->state().rowOrder().indexOf(child));
  emit pane->list()->rowTapped(childRow);
  ASSERT_TRUE(
      lw::testing::settleUntil([&] { return pane->state().selection.selectedId == child; }));
  QCoro::Task<> toRoot = pane->goToParent(summary(child));
  ASSERT_TRUE(lw::testing::settleUntil([&] { return pane->state().selection.selectedId == root; }));
  EXPECT_FALSE(pane->goingToParent());

  // Not stored: the notice, once, though asked twice while the first request runs.
  const int orphanRow = int(pane->state().rowOrder().indexOf(orphan));
  emit pane->list()->rowTapped(orphanRow);
  ASSERT_TRUE(
      lw::testing::settleUntil([&] { return pane->state().selection.selectedId == orphan; }));
  QStringList shown;
  QObject::connect(pane, &ReaderPane::noticeShown, [&shown](const QString& t) { shown << t; });
  // Read before: reading spins the event loop, which would let the first request end.
  const MessageSummary orphanSummary = summary(orphan);
  QCoro::Task<> first = pane->goToParent(orphanSummary);
  EXPECT_TRUE(pane->goingToParent());
  QCoro::Task<> second = pane->goToParent(orphanSummary);
  ASSERT_TRUE(lw::testing::settleUntil([&] { return !pane->goingToParent(); }));
  lw::testing::spinFor(60);
  EXPECT_EQ(shown,
            QStringList{QStringLiteral("The replied-to message is not in the message base")});
  EXPECT_EQ(area->currentText(), shown.value(0));
  EXPECT_EQ(pane->state().selection.selectedId, orphan);

  // The starred view: the parent, though listed there too, opens in its own group.
  lw::testing::runTask(messages->setStarred(root, true));
  lw::testing::runTask(messages->setStarred(child, true));
  const qint64 starred = addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  in.groupId = starred;
  auto* view = new ReaderPane(scope, in, nullptr, &window);
  view->resize(1000, 600);
  view->show();
  ASSERT_TRUE(lw::testing::settleUntil([&] { return view->state().shownCount() == 2; }));
  std::optional<std::pair<qint64, qint64>> opened;
  QObject::connect(view, &ReaderPane::openInOwnGroup,
                   [&opened](qint64 g, qint64 m) { opened = std::pair(g, m); });
  emit view->list()->rowTapped(int(view->state().rowOrder().indexOf(child)));
  ASSERT_TRUE(
      lw::testing::settleUntil([&] { return view->state().selection.selectedId == child; }));
  QCoro::Task<> own = view->goToParent(summary(child));
  ASSERT_TRUE(lw::testing::settleUntil([&] { return opened.has_value(); }));
  EXPECT_EQ(*opened, std::pair(echo, root));
  EXPECT_EQ(view->state().selection.selectedId, child);
  close();
}

// An unread-only list over the store, held as key rows: the shown message stays listed once read
// until another is chosen, and a read message the reader is sent to is listed while selected.
TEST_F(ReaderPaneParentTest, AnUnreadOnlyListKeepsItsShownAndItsSentToMessages) {
  useReaderRepository();
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.unread"));
  const qint64 a = insert(echo, QStringLiteral("A"), QStringLiteral("bb01"), std::nullopt, 1);
  const qint64 b = insert(echo, QStringLiteral("B"), QStringLiteral("bb02"), std::nullopt, 2);
  insert(echo, QStringLiteral("C"), QStringLiteral("bb03"), std::nullopt, 3);
  ProviderContainer& scope = open();
  scope.notifier<SettableNotifier<std::optional<bool>>>(showReadOverrideProvider(echo)).set(false);
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = echo;
  auto* pane = showPane(scope, in, window);
  const auto isRead = [&](qint64 id) { return summary(id).state().isRead(); };
  // The entry row is shown and marked, and stays listed.
  ASSERT_TRUE(lw::testing::settleUntil([&] { return isRead(a); }));
  lw::testing::spinFor(100);
  EXPECT_EQ(pane->keyedList(), qgetenv("LARKWING_KEYED_READER") != "0");
  EXPECT_EQ(pane->state().rowOrder().size(), 3);
  EXPECT_EQ(pane->state().selection.selectedId, a);
  // Another row: the read one leaves the list.
  emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(b)));
  ASSERT_TRUE(lw::testing::settleUntil(
      [&] { return isRead(b) && pane->state().rowOrder().indexOf(a) < 0; }));
  EXPECT_EQ(pane->state().rowOrder().size(), 2);
  EXPECT_EQ(pane->state().selection.selectedId, b);
  // Sent to the read message: it is listed again while selected.
  in.openMessageId = a;
  in.openSerial = 1;
  pane->setInputs(in, nullptr);
  ASSERT_TRUE(lw::testing::settleUntil([&] {
    return pane->state().selection.selectedId == a && pane->state().shownIndexOf(a) >= 0;
  }));
  EXPECT_EQ(pane->keyedList(), qgetenv("LARKWING_KEYED_READER") != "0");
  close();
}

// A starred view's unread-only list by date over the store, held as key rows: the message the
// reader marked read stays listed until another is chosen; a message the view does not hold that
// the reader is sent to (unread, or read already and of another server) is listed in its place
// while selected, and leaves when another row is chosen.
TEST_F(ReaderPaneParentTest, AViewsUnreadOnlyListKeepsItsShownAndItsSentToMessagesAsKeyRows) {
  useReaderRepository();
  storage->savedFilters = std::make_shared<lw::DriftSavedFilterRepository>(db);
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.view"));
  const ViewRows rows = insertViewRows(echo);
  const qint64 a = rows.a, b = rows.b, c = rows.c, other = rows.other;
  const qint64 foreign = insert(addGroup(addServer(QStringLiteral("Net")), QStringLiteral("net.b")),
                                QStringLiteral("Foreign"), QStringLiteral("cc02"), {}, 2);
  lw::testing::runTask(messages->markRead({foreign}, true));
  for (const qint64 id : {a, b, c}) lw::testing::runTask(messages->setStarred(id, true));
  const qint64 starred = addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  QWidget window;
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = starred;
  auto* pane = showUnreadOnly(in, MessageSortMode::date, window);
  keepsItsShownAndItsSentTo(pane, in, a, b, c, other);
  if (HasFatalFailure()) return;
  const bool keyed = qgetenv("LARKWING_KEYED_READER") != "0";
  // Unread again, b stays listed beside the next message the reader is sent to.
  lw::testing::runTask(messages->markRead({b}, false));
  in.openMessageId = foreign;
  in.openSerial = 2;
  pane->setInputs(in, nullptr);
  ASSERT_TRUE(lw::testing::settleUntil([&] {
    return pane->state().selection.selectedId == foreign &&
           pane->state().rowOrder() == QList<qint64>({foreign, b});
  }));
  lw::testing::spinFor(100);
  EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({foreign, b}));
  EXPECT_EQ(pane->state().shownIndexOf(foreign), 0);
  EXPECT_EQ(pane->keyedList(), keyed);
  emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(b)));
  ASSERT_TRUE(
      lw::testing::settleUntil([&] { return pane->state().rowOrder() == QList<qint64>({b}); }));
  EXPECT_EQ(pane->keyedList(), keyed);
  close();
}

// A starred view's unread-only list in threads over the store, held as key rows: a thread spans
// two groups; the message the reader marked read stays listed until another is chosen; a read
// mark repaints its row and the list stays.
TEST_F(ReaderPaneParentTest, AViewsUnreadOnlyThreadsAreHeldAsKeyRows) {
  useReaderRepository();
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 first = addGroup(server, QStringLiteral("fido.first"));
  const qint64 second = addGroup(server, QStringLiteral("fido.second"));
  const qint64 lone = insert(first, QStringLiteral("Lone"), QStringLiteral("ee02"), {}, 1);
  const qint64 root = insert(first, QStringLiteral("Root"), QStringLiteral("ee01"), {}, 2);
  const qint64 reply =
      insert(second, QStringLiteral("Re: Root"), QStringLiteral("ee03"), QStringLiteral("ee01"), 4);
  const qint64 late = insert(second, QStringLiteral("Late"), QStringLiteral("ee04"), {}, 3);
  for (const qint64 id : {root, lone, reply, late})
    lw::testing::runTask(messages->setStarred(id, true));
  const qint64 starred = addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  QWidget window;
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = starred;
  auto* pane = showUnreadOnly(in, MessageSortMode::thread, window);
  const auto isRead = [&](qint64 id) { return summary(id).state().isRead(); };
  ASSERT_TRUE(lw::testing::settleUntil([&] { return isRead(lone); }));
  lw::testing::spinFor(100);
  EXPECT_EQ(pane->keyedList(), qgetenv("LARKWING_KEYED_READER") != "0");
  EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({lone, root, reply, late}));
  EXPECT_EQ(pane->state().selection.selectedId, lone);
  emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(late)));
  ASSERT_TRUE(lw::testing::settleUntil(
      [&] { return isRead(late) && pane->state().rowOrder().indexOf(lone) < 0; }));
  EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({root, reply, late}));
  // Marked unread and read again from the list: the row follows, the list stays.
  MessageRowsModel* rows = pane->list()->rowsModel();
  const auto unreadShown = [&] {
    return rows->index(int(pane->state().rowOrder().indexOf(late)))
        .data(MessageRowsModel::kUnreadRole)
        .toBool();
  };
  lw::testing::runTask(messages->markRead({late}, false));
  ASSERT_TRUE(lw::testing::settleUntil(unreadShown));
  lw::testing::runTask(messages->markRead({late}, true));
  ASSERT_TRUE(lw::testing::settleUntil([&] { return !unreadShown(); }));
  EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({root, reply, late}));
  // Late unread again; the root read, then its reply chosen: the root leaves, and the reply,
  // whose parent is gone, is a thread of its own placed by its date, after the late message.
  lw::testing::runTask(messages->markRead({late}, false));
  ASSERT_TRUE(lw::testing::settleUntil(unreadShown));
  emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(root)));
  ASSERT_TRUE(lw::testing::settleUntil([&] { return isRead(root); }));
  emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(reply)));
  ASSERT_TRUE(lw::testing::settleUntil(
      [&] { return isRead(reply) && pane->state().rowOrder().indexOf(root) < 0; }));
  EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({late, reply}));
  EXPECT_EQ(pane->state().selection.selectedId, reply);
  EXPECT_EQ(pane->keyedList(), qgetenv("LARKWING_KEYED_READER") != "0");
  close();
}

// A group's unread-only list in threads over the store, held as key rows: when the root of a
// thread is read and left, its reply is a thread of its own, placed among the others by its own
// date (by the root's date and by activity alike): A (1), B (3), C (4, a reply to A), A read,
// then C chosen, shows B, C.
TEST_F(ReaderPaneParentTest, AReplyWhoseReadParentLeftAnUnreadOnlyThreadListIsPlacedByItsDate) {
  useReaderRepository();
  const qint64 server = addServer(QStringLiteral("Fido"));
  const struct {
    MessageSortMode mode;
    const char* group;
  } rounds[] = {{MessageSortMode::thread, "fido.threads"},
                {MessageSortMode::threadActivity, "fido.activity"}};
  for (const auto& round : rounds) {
    const qint64 echo = addGroup(server, QString::fromLatin1(round.group));
    const qint64 a = insert(echo, QStringLiteral("A"), QStringLiteral("ab01"), std::nullopt, 1);
    const qint64 b = insert(echo, QStringLiteral("B"), QStringLiteral("ab03"), std::nullopt, 3);
    const qint64 c =
        insert(echo, QStringLiteral("Re: A"), QStringLiteral("ab04"), QStringLiteral("ab01"), 4);
    QWidget window;
    MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
    in.groupId = echo;
    auto* pane = showUnreadOnly(in, round.mode, window);
    const auto isRead = [&](qint64 id) { return summary(id).state().isRead(); };
    ASSERT_TRUE(lw::testing::settleUntil([&] { return isRead(a); })) << round.group;
    lw::testing::spinFor(100);
    EXPECT_EQ(pane->keyedList(), qgetenv("LARKWING_KEYED_READER") != "0");
    emit pane->list()->rowTapped(int(pane->state().rowOrder().indexOf(c)));
    ASSERT_TRUE(lw::testing::settleUntil([&] {
      return isRead(c) && pane->state().rowOrder().indexOf(a) < 0;
    })) << round.group;
    EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({b, c})) << round.group;
    EXPECT_EQ(pane->state().selection.selectedId, c) << round.group;
    delete pane;
  }
  close();
}

// A filter group's unread-only list by date and in threads over the store, its rows found by the
// store and held as key rows: the message the reader marked read stays listed until another is
// chosen; a message the group does not hold that the reader is sent to is listed in its place
// while selected, and leaves when another row is chosen.
TEST_F(ReaderPaneParentTest, AFilterGroupsUnreadOnlyListKeepsItsShownMessageAsKeyRows) {
  useReaderRepository();
  storage->savedFilters = std::make_shared<lw::DriftSavedFilterRepository>(db);
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.view"));
  const ViewRows rows = insertViewRows(echo);
  const qint64 a = rows.a, b = rows.b, c = rows.c, other = rows.other;
  // The subjects before "d": A, B and C.
  Group::Fields f;
  f.serverId = server;
  f.name = QStringLiteral("Before D");
  f.kind = GroupKind::filter;
  f.filterId = lw::testing::runTask(storage->savedFilters->upsert(lw::SavedFilter(
      0, f.name,
      std::make_shared<lw::FilterCondition>(lw::FilterField::subject, lw::FilterRelation::lessThan,
                                            lw::StringFilterValue{QStringLiteral("d")}))));
  // One group of the filter for each sort, each opened afresh.
  const qint64 byDate = lw::testing::runTask(groups->upsert(Group(f)));
  f.name = QStringLiteral("Before D in threads");
  const qint64 inThreads = lw::testing::runTask(groups->upsert(Group(f)));
  for (const MessageSortMode mode : {MessageSortMode::date, MessageSortMode::thread}) {
    SCOPED_TRACE(lw::enumName(mode).toStdString());
    const bool threads = mode == MessageSortMode::thread;
    lw::testing::runTask(messages->markRead({a, b, c, other}, false));
    QWidget window;
    MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
    in.groupId = threads ? inThreads : byDate;
    auto* pane = showUnreadOnly(in, mode, window);
    // In threads C answers B.
    ASSERT_TRUE(lw::testing::settleUntil([&] {
      return pane->state().rowOrder() == QList<qint64>({a, b, c});
    }));
    EXPECT_EQ(pane->list()->rowsModel()->index(2).data(MessageRowsModel::kDepthRole).toInt(),
              threads ? 1 : 0);
    keepsItsShownAndItsSentTo(pane, in, a, b, c, other);
    if (HasFatalFailure()) return;
    delete pane;
  }
  close();
}

// The quick filter of a view, and of a group whose texts are shown repaired, over the store with
// the list held as key rows: the matches are those of the summaries as the list shows them.
TEST_F(ReaderPaneParentTest, TheQuickFilterOfAViewAndOverRepairedTextsMatchesWhatTheListShows) {
  storage->messages = lw::readerMessageRepository({messages, servers, groups,
                                                   std::make_shared<lw::DriftFlagOpRepository>(db),
                                                   [this] { return prefs->repairMojibake(); }});
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.filter"));
  const qint64 other = addGroup(server, QStringLiteral("fido.other"));
  // Stored mis-decoded: "Привет" read as Windows-1251.
  const QString mojibake = QString::fromUtf8("РџСЂРёРІРµС‚ all");
  const qint64 golf = insert(echo, QStringLiteral("Golf today"), QStringLiteral("dd01"), {}, 1);
  const qint64 hello = insert(echo, mojibake, QStringLiteral("dd02"), {}, 2);
  insert(echo, QStringLiteral("Chess"), QStringLiteral("dd03"), {}, 3);
  const qint64 golf2 = insert(other, QStringLiteral("More golf"), QStringLiteral("dd04"), {}, 4);
  for (const qint64 id : {golf, hello, golf2}) lw::testing::runTask(messages->setStarred(id, true));
  const qint64 starred = addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  ProviderContainer& scope = open();
  const bool keyed = qgetenv("LARKWING_KEYED_READER") != "0";
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = starred;
  in.quickFilter = QStringLiteral("golf");
  auto* view = showPane(scope, in, window);
  ASSERT_TRUE(lw::testing::settleUntil([&] { return view->state().shownCount() == 2; }));
  EXPECT_EQ(view->state().rowOrder(), QList<qint64>({golf, golf2}));
  EXPECT_EQ(view->keyedList(), keyed);
  in.quickFilter = QStringLiteral("golf tod");
  view->setInputs(in, nullptr);
  ASSERT_TRUE(lw::testing::settleUntil([&] { return view->state().shownCount() == 1; }));
  EXPECT_EQ(view->state().rowOrder(), QList<qint64>({golf}));
  delete view;

  // The group: with repair on, the repaired subject matches; with it off, the stored one (the
  // selected message stays listed, matched or not).
  in.groupId = echo;
  in.quickFilter = QString::fromUtf8("привет");
  scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(true);
  ReaderPaneController controller;
  auto* pane = new ReaderPane(scope, in, &controller, &window);
  pane->resize(1000, 600);
  pane->show();
  const auto matches = [&](int n) {
    return lw::testing::settleUntil([&] { return controller.status().filterMatches == n; });
  };
  ASSERT_TRUE(matches(1));
  EXPECT_EQ(pane->state().rowOrder(), QList<qint64>({hello}));
  EXPECT_EQ(pane->keyedList(), keyed);
  scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(false);
  ASSERT_TRUE(matches(0));
  // Its charset toggle shows the one message repaired.
  scope.read(lw::mojibakeRepositoryProvider)->setOverride(hello, true);
  ASSERT_TRUE(matches(1));
  scope.read(lw::mojibakeRepositoryProvider)->setOverride(hello, false);
  ASSERT_TRUE(matches(0));
  in.quickFilter = QString::fromUtf8("РџСЂРёРІРµС‚");
  pane->setInputs(in, &controller);
  ASSERT_TRUE(matches(1));
  EXPECT_EQ(pane->keyedList(), keyed);
  delete pane;
  close();
}

// A view's quick filter over the store reads its rows' texts once: a text typed after the first,
// narrowing or not, judges them without reading them again, and counts all its matches; a charset
// toggle that shows a message otherwise reads them again, and the message is judged as shown.
TEST_F(ReaderPaneParentTest, AViewsQuickFilterReadsItsTextsOnceUntilTheyAreShownOtherwise) {
  if (qgetenv("LARKWING_KEYED_READER") == "0") GTEST_SKIP() << "key rows only";
  storage->messages = lw::readerMessageRepository({messages, servers, groups,
                                                   std::make_shared<lw::DriftFlagOpRepository>(db),
                                                   [this] { return prefs->repairMojibake(); }});
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.texts"));
  const qint64 other = addGroup(server, QStringLiteral("fido.other"));
  // "Привет all" read as Windows-1251.
  const qint64 hello =
      insert(echo, QString::fromUtf8("РџСЂРёРІРµС‚ all"), QStringLiteral("ee01"), {}, 1);
  const qint64 golf = insert(echo, QStringLiteral("Golf today"), QStringLiteral("ee02"), {}, 2,
                             QStringLiteral("Привет Bob"));
  const qint64 golf2 = insert(other, QStringLiteral("More golf"), QStringLiteral("ee03"), {}, 3);
  const qint64 chess = insert(other, QStringLiteral("Chess, golf"), QStringLiteral("ee04"), {}, 4);
  for (const qint64 id : {hello, golf, golf2, chess})
    lw::testing::runTask(messages->setStarred(id, true));
  const qint64 starred = addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  ProviderContainer& scope = open();
  auto textsRead = std::make_shared<QList<qint64>>();
  ReaderPane::setFilterTextsReader([textsRead](ProviderContainer& s, QList<qint64> ids) {
    textsRead->append(ids);
    return lw::testing::readHeldFilterTexts(s, std::move(ids));
  });
  const std::shared_ptr<void> restore(
      nullptr, [](void*) { ReaderPane::setFilterTextsReader(lw::testing::readHeldFilterTexts); });
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = starred;
  ReaderPaneController controller;
  auto* view = new ReaderPane(scope, in, &controller, &window);
  view->resize(1000, 600);
  window.show();
  ASSERT_TRUE(lw::testing::settleUntil([&] { return view->state().shownCount() == 4; }));
  ASSERT_TRUE(view->keyedList());
  const qint64 selected = *view->state().selection.selectedId;
  const QList<qint64> all = view->state().rowOrder();
  // The entry message is marked read, and the view's keys come again keeping it listed.
  ASSERT_TRUE(lw::testing::settleUntil([&] { return summary(selected).state().isRead(); }));
  lw::testing::settleUntil([] { return false; }, 100);
  // Text, the ids it matches, and whether it reads texts.
  const struct {
    QString text;
    QSet<qint64> matches;
    bool reads;
  } cases[] = {
      {QStringLiteral("golf"), {golf, golf2, chess}, true},
      {QStringLiteral("golf to"), {golf}, false},
      {QString::fromUtf8("привет"), {golf}, false},
      {QStringLiteral("chess, g"), {chess}, false},
  };
  for (const auto& c : cases) {
    textsRead->clear();
    in.quickFilter = c.text;
    view->setInputs(in, &controller);
    QList<qint64> want;
    for (const qint64 id : all)
      if (c.matches.contains(id) || id == selected) want.append(id);
    EXPECT_TRUE(lw::testing::settleUntil([&] {
      return view->listedFilter() == std::pair(c.text, true) &&
             controller.status().filterMatches == c.matches.size() &&
             controller.status().filterTotal == 4;
    })) << qPrintable(c.text);
    EXPECT_EQ(view->state().rowOrder(), want) << qPrintable(c.text);
    EXPECT_EQ(!textsRead->isEmpty(), c.reads) << qPrintable(c.text);
  }
  // The toggle shows the stored subject repaired: its texts are read again, and it matches.
  in.quickFilter = QString::fromUtf8("привет");
  view->setInputs(in, &controller);
  ASSERT_TRUE(lw::testing::settleUntil([&] {
    return view->listedFilter() == std::pair(in.quickFilter, true) &&
           controller.status().filterMatches == 1;
  }));
  textsRead->clear();
  scope.read(lw::mojibakeRepositoryProvider)->setOverride(hello, true);
  EXPECT_TRUE(lw::testing::settleUntil([&] { return controller.status().filterMatches == 2; }));
  EXPECT_TRUE(view->state().rowOrder().contains(hello));
  EXPECT_FALSE(textsRead->isEmpty());
  delete view;
  close();
}

// A blocked sender in a group whose texts are shown repaired, over the store: the sender is known
// by the name as shown (stored mis-decoded), so the rows are those of the names as shown, and a
// reply to a blocked message is threaded as if its parent were gone; with repair off the stored
// name is not blocked. The key rows leave the blocked senders out themselves, but while a
// message's charset toggle shows it otherwise, when the whole list is held.
TEST_F(ReaderPaneParentTest, ABlockedSenderIsLeftOutByTheNameAsShownWithRepairOn) {
  storage->messages = lw::readerMessageRepository({messages, servers, groups,
                                                   std::make_shared<lw::DriftFlagOpRepository>(db),
                                                   [this] { return prefs->repairMojibake(); }});
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.blocked"));
  // "Привет all" read as Windows-1251.
  const QString stored = QString::fromUtf8("РџСЂРёРІРµС‚ all");
  const QString shown = QString::fromUtf8("Привет all");
  ASSERT_EQ(repairMojibake(stored).text, shown);
  const qint64 root = insert(echo, QStringLiteral("Root"), QStringLiteral("ee01"), {}, 1);
  const qint64 blocked = insert(echo, QStringLiteral("Re: Root"), QStringLiteral("ee02"),
                                QStringLiteral("ee01"), 2, stored);
  const qint64 reply =
      insert(echo, QStringLiteral("Re: Root"), QStringLiteral("ee03"), QStringLiteral("ee02"), 3);
  const qint64 other = insert(echo, QStringLiteral("Other"), QStringLiteral("ee04"), {}, 4);
  ProviderContainer& scope = open();
  scope.notifier<BlockedSendersNotifier>(blockedSendersProvider).block({shown, QString()});
  const bool keyed = qgetenv("LARKWING_KEYED_READER") != "0";
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = echo;
  in.openMessageId = root;
  auto* pane = showPane(scope, in, window);
  // The rows as (id, depth).
  const auto rows = [&] {
    QList<std::pair<qint64, int>> out;
    MessageRowsModel* model = pane->list()->rowsModel();
    for (int i = 0; i < model->rowCount(); ++i)
      out.append({model->idAt(i), model->index(i).data(MessageRowsModel::kDepthRole).toInt()});
    return out;
  };
  using Rows = QList<std::pair<qint64, int>>;
  const auto showsRows = [&](const Rows& want) {
    return lw::testing::settleUntil([&] { return rows() == want; });
  };
  struct Case {
    const char* what;
    bool repair;
    std::optional<bool> toggle;
    Rows rows;
    bool keyRows;
  };
  const Case cases[] = {
      {"repair on", true, std::nullopt, {{root, 0}, {reply, 0}, {other, 0}}, keyed},
      {"repair off", false, std::nullopt, {{root, 0}, {blocked, 1}, {reply, 2}, {other, 0}}, keyed},
      {"repair off, shown repaired by its toggle",
       false,
       true,
       {{root, 0}, {reply, 0}, {other, 0}},
       false},
      {"repair on, shown as stored by its toggle",
       true,
       false,
       {{root, 0}, {blocked, 1}, {reply, 2}, {other, 0}},
       false},
  };
  for (const Case& c : cases) {
    scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(c.repair);
    if (c.toggle) scope.read(lw::mojibakeRepositoryProvider)->setOverride(blocked, *c.toggle);
    EXPECT_TRUE(showsRows(c.rows)) << c.what;
    EXPECT_EQ(pane->keyedList(), c.keyRows) << c.what;
  }
  delete pane;
  close();
}

// A starred view by date while senders are blocked, over the store: the rows are those of the
// names as shown (an exact name, a long one found by its first word, one stored mis-decoded and
// blocked by its repaired name with repair on), held as key rows but while a charset toggle is
// set.
TEST_F(ReaderPaneParentTest, AViewLeavesOutBlockedSendersByTheirNamesAsShown) {
  storage->messages = lw::readerMessageRepository({messages, servers, groups,
                                                   std::make_shared<lw::DriftFlagOpRepository>(db),
                                                   [this] { return prefs->repairMojibake(); }});
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.viewblocked"));
  const qint64 other = addGroup(server, QStringLiteral("fido.viewblocked2"));
  const QString stored = QString::fromUtf8("РџСЂРёРІРµС‚ all");
  const QString shown = QString::fromUtf8("Привет all");
  const QString longName = QStringLiteral("Carl Dee Eve Fay Gus");
  const qint64 ann = insert(echo, QStringLiteral("A"), QStringLiteral("ff01"), {}, 1);
  const qint64 bob =
      insert(other, QStringLiteral("B"), QStringLiteral("ff02"), {}, 2, QStringLiteral("Bob"));
  const qint64 mis = insert(echo, QStringLiteral("C"), QStringLiteral("ff03"), {}, 3, stored);
  const qint64 carl = insert(echo, QStringLiteral("D"), QStringLiteral("ff04"), {}, 4, longName);
  const qint64 carlOther =
      insert(other, QStringLiteral("E"), QStringLiteral("ff05"), {}, 5, QStringLiteral("Carl Dee"));
  for (const qint64 id : {ann, bob, mis, carl, carlOther})
    lw::testing::runTask(messages->setStarred(id, true));
  const qint64 starred = addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  ProviderContainer& scope = open();
  scope.notifier<SettableNotifier<std::optional<bool>>>(showReadOverrideProvider(starred))
      .set(false);
  scope
      .notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
          messageSortOverrideProvider(starred))
      .set(MessageSortChoice{false, MessageSortMode::date});
  auto& blocked = scope.notifier<BlockedSendersNotifier>(blockedSendersProvider);
  const bool keyed = qgetenv("LARKWING_KEYED_READER") != "0";
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = starred;
  in.openMessageId = ann;
  auto* pane = showPane(scope, in, window);
  const auto showsRows = [&](const QList<qint64>& want) {
    return lw::testing::settleUntil([&] { return pane->state().rowOrder() == want; });
  };
  ASSERT_TRUE(showsRows({ann, bob, mis, carl, carlOther}));
  struct Case {
    const char* what;
    QList<BlockedSender> block;
    bool repair;
    std::optional<bool> toggle;
    QList<qint64> rows;
    bool keyRows;
  };
  const Case cases[] = {
      {"an exact name",
       {{QStringLiteral("bob"), QString()}},
       false,
       {},
       {ann, mis, carl, carlOther},
       keyed},
      {"a long name by its first word",
       {{longName, QString()}},
       false,
       {},
       {ann, bob, mis, carlOther},
       keyed},
      {"the name as shown, repair off",
       {{shown, QString()}},
       false,
       {},
       {ann, bob, mis, carl, carlOther},
       keyed},
      {"the name as shown, repair on",
       {{shown, QString()}},
       true,
       {},
       {ann, bob, carl, carlOther},
       keyed},
      {"the stored name, repair on",
       {{stored, QString()}},
       true,
       {},
       {ann, bob, mis, carl, carlOther},
       keyed},
      {"repair on, shown as stored by its toggle",
       {{shown, QString()}},
       true,
       false,
       {ann, bob, mis, carl, carlOther},
       false},
  };
  for (const Case& c : cases) {
    for (const BlockedSender& was : scope.read(blockedSendersProvider)) blocked.unblock(was);
    for (const BlockedSender& b : c.block) blocked.block(b);
    scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(c.repair);
    if (c.toggle) scope.read(lw::mojibakeRepositoryProvider)->setOverride(mis, *c.toggle);
    EXPECT_TRUE(lw::testing::settleUntil([&] {
      return pane->state().rowOrder() == c.rows && pane->keyedList() == c.keyRows;
    })) << c.what;
    lw::testing::spinFor(50);
    EXPECT_EQ(pane->state().rowOrder(), c.rows) << c.what;
  }
  delete pane;
  close();
}

// Go to newest over the store: with scoring on or senders blocked it reads past scores of −100
// or less and blocked senders; with neither, the newest message is taken as it is.
TEST_F(ReaderPaneParentTest, GoToNewestSkipsLowScoresAndBlockedSenders) {
  useReaderRepository();
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 echo = addGroup(server, QStringLiteral("fido.newest"));
  const qint64 first = insert(echo, QStringLiteral("First"), QStringLiteral("bb01"), {}, 1);
  const qint64 kept = insert(echo, QStringLiteral("Kept"), QStringLiteral("bb02"), {}, 2);
  insert(echo, QStringLiteral("Blocked"), QStringLiteral("bb03"), {}, 3, QStringLiteral("Bob"));
  const qint64 low = insert(echo, QStringLiteral("Low"), QStringLiteral("bb04"), {}, 4);
  lw::testing::runTask(messages->setScore(low, -100));
  ProviderContainer& scope = open();
  const BlockedSender bob{QStringLiteral("Bob"), QString()};
  scope.notifier<BlockedSendersNotifier>(blockedSendersProvider).block(bob);
  QWidget window;
  window.resize(1000, 600);
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.groupId = echo;
  in.openMessageId = first;
  auto* pane = showPane(scope, in, window);
  // The group is known: the newest messages are read from the store.
  ASSERT_TRUE(lw::testing::settleUntil([&] {
    return pane->state().selection.selectedId == first &&
           ReaderPaneCommands::of(pane)->groupPath().has_value();
  }));
  QCoro::Task<> past = pane->jumpToNewest();
  EXPECT_TRUE(lw::testing::settleUntil([&] { return pane->state().selection.selectedId == kept; }))
      << pane->state().selection.selectedId.value_or(0);

  scope.notifier<ScoringPrefsNotifier>(scoringPrefsProvider).setEnabled(false);
  scope.notifier<BlockedSendersNotifier>(blockedSendersProvider).unblock(bob);
  QCoro::Task<> newest = pane->jumpToNewest();
  EXPECT_TRUE(lw::testing::settleUntil([&] { return pane->state().selection.selectedId == low; }))
      << pane->state().selection.selectedId.value_or(0);
  // The pane's read marks reach the store before it closes.
  delete pane;
  lw::testing::spinFor(100);
  close();
}

TEST(ReaderPane, ListOnlyOpensOnDoubleClickAndALayoutChangeClosesIt) {
  World world;
  ReaderPaneController controller;
  MessagesScreenInputs in = desktopInputs(MessagesLayout::listOnly);
  in.openMessageId = 3;
  ReaderPane pane(world.scope, in, &controller);
  pane.resize(800, 500);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return controller.status().hasRows; }));
  EXPECT_EQ(controller.status().selectedId, 3);
  EXPECT_FALSE(controller.status().contentVisible);
  EXPECT_TRUE(pane.split()->listShown());
  // A click only selects in the desktop list-only layout.
  emit pane.list()->rowTapped(1);
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 2; }));
  EXPECT_FALSE(pane.state().contentOpen());
  emit pane.list()->rowDoubleTapped(1);
  ASSERT_TRUE(settle([&] { return controller.status().contentVisible; }));
  EXPECT_FALSE(pane.split()->listShown());
  EXPECT_TRUE(pane.split()->contentShown());
  // The same message to open with a new serial: selected again, the content closed.
  in.openSerial = 1;
  pane.setInputs(in, &controller);
  EXPECT_FALSE(pane.state().contentOpen());
  ASSERT_TRUE(settle(
      [&] { return controller.status().selectedId == 3 && !controller.status().contentVisible; }));
  EXPECT_TRUE(pane.split()->listShown());
  emit pane.list()->rowDoubleTapped(int(pane.state().rowOrder().indexOf(3)));
  ASSERT_TRUE(settle([&] { return controller.status().contentVisible; }));
  ASSERT_TRUE(pane.state().contentOpen());
  in.layout = MessagesLayout::verticalSplit;
  pane.setInputs(in, &controller);
  EXPECT_FALSE(pane.state().contentOpen());
  // A changed controller: the old one no longer reaches the pane.
  ReaderPaneController other;
  pane.setInputs(in, &other);
  EXPECT_EQ(controller.attached(), nullptr);
  EXPECT_EQ(other.attached(), &pane);
}

TEST(ReaderPane, ASearchHitIsHighlightedUntilTheUserMovesOn) {
  World world;
  ReaderPaneController controller;
  using Request = std::optional<SearchHighlightRequest>;
  auto& hit = world.scope.notifier<SettableNotifier<Request>>(searchHighlightProvider);
  hit.set(SearchHighlightRequest{3, QStringLiteral("second"), 42});
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.openMessageId = 3;
  in.quickFilter = QStringLiteral(" weather ");
  ReaderPane pane(world.scope, in, &controller);
  pane.resize(1000, 600);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 3; }));
  // The requested message shows the request's query with its stamp, and the hit is marked.
  ASSERT_TRUE(settle([&] { return !pane.contentBody()->extraSelections().isEmpty(); }));
  EXPECT_EQ(pane.shownHighlight(), (MessageHighlight{QStringLiteral("second"), 42}));
  ASSERT_EQ(pane.contentBody()->extraSelections().size(), 1);
  EXPECT_EQ(pane.contentBody()->extraSelections()[0].cursor.selectedText(), u"Second");
  // Staying on the message keeps the request.
  turns();
  EXPECT_EQ(world.scope.read(searchHighlightProvider),
            Request(SearchHighlightRequest{3, QStringLiteral("second"), 42}));
  // Moving on (the filter shows messages 2 and 3): the request is cleared after the frame, and
  // the quick filter's text is the highlight, trimmed and without a stamp.
  emit pane.list()->rowTapped(0);
  ASSERT_TRUE(settle([&] { return !world.scope.read(searchHighlightProvider).has_value(); }));
  ASSERT_TRUE(settle([&] { return pane.shownId() == 2; }));
  EXPECT_EQ(pane.shownHighlight(), (MessageHighlight{QStringLiteral("weather"), std::nullopt}));
  ASSERT_TRUE(settle([&] { return pane.contentBody()->toPlainText().startsWith(u"Body of"); }));
  EXPECT_TRUE(pane.contentBody()->extraSelections().isEmpty());
}

// A group of exactly one message has rows; in list-only, a new open serial for the same message
// selects it again and closes the open content.
TEST(ReaderPane, OneRowHasRowsAndANewOpenSerialClosesTheContent) {
  World world;
  world.messages = {message(5, false, QStringLiteral("Alone"))};
  ReaderPaneController controller;
  MessagesScreenInputs in = desktopInputs(MessagesLayout::listOnly);
  in.openMessageId = 5;
  ReaderPane pane(world.scope, in, &controller);
  pane.resize(800, 500);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return controller.status().hasRows; }));
  EXPECT_EQ(controller.status().selectedId, 5);
  controller.openSelected();
  ASSERT_TRUE(settle([&] { return controller.status().contentVisible; }));
  // The same id and serial: nothing changes.
  pane.setInputs(in, &controller);
  turns();
  EXPECT_TRUE(pane.state().contentOpen());
  in.openSerial = 1;
  pane.setInputs(in, &controller);
  EXPECT_FALSE(pane.state().contentOpen());
  ASSERT_TRUE(settle([&] { return !controller.status().contentVisible; }));
  EXPECT_EQ(controller.status().selectedId, 5);
  EXPECT_TRUE(pane.split()->listShown());
}

// Modifier clicks on the list itself: Shift selects the range, a plain click ends it, Control
// adds a row.
TEST(ReaderPane, ModifierClicksOnTheList) {
  World world;
  ReaderPaneController controller;
  MessagesScreenInputs in = desktopInputs(MessagesLayout::horizontalSplit);
  in.openMessageId = 1;
  ReaderPane pane(world.scope, in, &controller);
  pane.resize(1000, 600);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 1; }));
  MessageList* list = pane.list();
  const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, r.center());
  };
  struct Step {
    int row;
    Qt::KeyboardModifiers modifiers;
    int count;
    qint64 selected;
  };
  const Step steps[] = {{3, Qt::ShiftModifier, 4, 4},
                        {1, Qt::NoModifier, 1, 2},
                        {3, Qt::ControlModifier, 2, 4},
                        {3, Qt::ControlModifier, 1, 2}};
  for (const Step& s : steps) {
    click(s.row, s.modifiers);
    EXPECT_TRUE(settle([&] {
      return controller.status().selectedCount == s.count &&
             controller.status().selectedId == s.selected;
    })) << "row "
        << s.row << " modifiers " << int(s.modifiers) << ": " << controller.status().selectedCount;
  }
  EXPECT_TRUE(controller.status().contentVisible);
}

// List style auto: cards while the list is narrower than 560, columns from 560; switching
// between them scrolls the list back to the selected row.
TEST(ReaderPane, ColumnsFrom560WideAndSwitchingScrollsBackToTheSelection) {
  World world;
  world.messages.clear();
  for (qint64 id = 1; id <= 60; ++id)
    world.messages.append(message(id, true, QStringLiteral("Message %1").arg(id)));
  ReaderPaneController controller;
  MessagesScreenInputs in = desktopInputs(MessagesLayout::listOnly);
  in.openMessageId = 50;
  ReaderPane pane(world.scope, in, &controller);
  pane.resize(500, 400);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 50; }));
  EXPECT_FALSE(pane.header()->isVisible());
  MessageList* list = pane.list();
  const auto selectedInView = [&] {
    const int row = list->rowsModel()->cursorIndex();
    return row >= 0 &&
           list->viewport()->rect().contains(list->visualRect(list->model()->index(row, 0)));
  };
  ASSERT_TRUE(settle(selectedInView));
  QWidget* band = pane.split()->list();
  const int margin = pane.width() - band->width();
  const auto widen = [&](int listWidth) {
    pane.resize(listWidth + margin, 400);
    return settle([&] { return band->width() == listWidth; });
  };
  for (const std::pair<int, bool>& c : {std::pair{560, true}, std::pair{559, false}}) {
    const int width = c.first;
    const bool columns = c.second;
    // Scrolled away by hand: nothing brings the row back while the shape stays.
    list->verticalScrollBar()->setValue(0);
    turns();
    ASSERT_FALSE(selectedInView());
    ASSERT_TRUE(widen(width)) << width;
    EXPECT_TRUE(settle([&] { return pane.header()->isVisible() == columns; })) << width;
    EXPECT_TRUE(settle(selectedInView)) << width;
  }
}

QStringList menuTexts(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions())
    out << (a->isSeparator() ? QStringLiteral("─") : QString(a->text()).remove(QLatin1Char('&')));
  return out;
}

MessagesScreenInputs phoneInputs() {
  MessagesScreenInputs in;
  in.groupId = 7;
  in.layout = MessagesLayout::verticalSplit;
  return in;
}

// The phone frame: without a selection the overflow menu holds "View…", one divider and the
// group's items; with one, the message's items between two dividers. "View…" opens the view
// sheet, whose choices apply at once and leave it open.
TEST(ReaderPane, ThePhoneAppBarOverflowMenuAndViewSheet) {
  World empty;
  empty.messages.clear();
  ReaderPane bare(empty.scope, phoneInputs());
  bare.resize(480, 800);
  bare.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bare));
  ASSERT_NE(bare.appBar(), nullptr);
  ASSERT_TRUE(settle([&] { return bare.statePane()->state() == AsyncStatePane::State::empty; }));
  turns();
  EXPECT_EQ(bare.appBar()->title()->text(), u"…");
  EXPECT_EQ(menuTexts(bare.appBar()->overflowMenu()),
            (QStringList{"View…", "─", "Mark all read", "Search"}));
  EXPECT_FALSE(bare.appBar()->replyButton()->isVisible());
  EXPECT_EQ(bare.appBar()->newestButton()->toolTip(), u"Go to the newest message");
  EXPECT_EQ(bare.appBar()->markAllReadButton()->toolTip(), u"Mark all read");

  World world;
  ReaderPane pane(world.scope, phoneInputs());
  pane.resize(480, 800);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  ASSERT_TRUE(settle([&] { return pane.state().selection.selectedId == 2; }));
  turns();
  QMenu* overflow = pane.appBar()->overflowMenu();
  const QStringList items = menuTexts(overflow);
  ASSERT_GE(items.size(), 4);
  EXPECT_EQ(items.mid(0, 2), (QStringList{"View…", "─"}));
  EXPECT_EQ(items.count("─"), 2);
  EXPECT_EQ(items.mid(items.lastIndexOf("─"), 3), (QStringList{"─", "Mark all read", "Search"}));

  // "View…" opens the sheet.
  for (QAction* a : overflow->actions())
    if (a->text().remove(QLatin1Char('&')) == u"View…") a->trigger();
  ASSERT_TRUE(settle([&] { return pane.viewSheet() && pane.viewSheet()->isVisible(); }));
  ReaderViewSheet* sheet = pane.viewSheet();
  EXPECT_EQ(menuTexts(sheet),
            (QStringList{"Sort", "Thread", "Thread (latest reply)", "Date", "Arrival", "Subject",
                         "From", "Descending", "─", "Layout", "Auto", "Content only", "List only",
                         "Vertical split", "Horizontal split", "─", "Show read"}));
  const MessageSortChoice before = world.scope.read(messageSortProvider(7));
  EXPECT_TRUE(sheet->sortAction(before.mode)->isChecked());
  const auto click = [&](QAction* a) {
    QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->actionGeometry(a).center());
  };
  click(sheet->sortAction(MessageSortMode::date));
  EXPECT_EQ(world.scope.read(messageSortProvider(7)),
            (MessageSortChoice{before.descending, MessageSortMode::date}));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->sortAction(MessageSortMode::date)->isChecked());
  EXPECT_FALSE(sheet->sortAction(before.mode)->isChecked());
  click(sheet->descendingAction());
  EXPECT_EQ(world.scope.read(messageSortProvider(7)),
            (MessageSortChoice{!before.descending, MessageSortMode::date}));
  EXPECT_EQ(sheet->descendingAction()->isChecked(), !before.descending);
  click(sheet->layoutAction(MessagesLayout::listOnly));
  EXPECT_EQ(world.scope.read(messagesLayoutProvider), MessagesLayout::listOnly);
  EXPECT_TRUE(sheet->layoutAction(MessagesLayout::listOnly)->isChecked());
  EXPECT_FALSE(sheet->layoutAction(MessagesLayout::automatic)->isChecked());
  const bool showRead = world.scope.read(showReadProvider(7));
  click(sheet->showReadAction());
  EXPECT_EQ(world.scope.read(showReadProvider(7)), !showRead);
  EXPECT_EQ(sheet->showReadAction()->isChecked(), !showRead);
  EXPECT_TRUE(sheet->isVisible());
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(settle([&] { return pane.viewSheet() == nullptr; }));
}

TEST(ReaderPane, Screenshots) {
  for (const auto& [name, layout, size] :
       {std::tuple{"reader-pane-wide", MessagesLayout::horizontalSplit, QSize(1000, 520)},
        std::tuple{"reader-pane-classic", MessagesLayout::verticalSplit, QSize(800, 640)}}) {
    World world;
    ReaderPaneController controller;
    ReaderPane pane(world.scope, desktopInputs(layout), &controller);
    pane.resize(size);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    ASSERT_TRUE(settle([&] { return controller.status().hasRows; }));
    settle([&] { return !pane.contentBody()->toPlainText().isEmpty(); });
    EXPECT_TRUE(lw::testing::saveScreenshot(&pane, pane.grab(), QString::fromLatin1(name)));
  }
}

}  // namespace reader_pane_widget_test
