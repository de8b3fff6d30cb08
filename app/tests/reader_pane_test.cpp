// The reader pane over held providers, offscreen: the entry selection and its marking, the
// status published to the controller after the frame, the content host, list-only opening and a
// layout change, the quick filter and multi-selection, the controller after the pane is gone, and
// screenshots of the split layouts.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/reader/message_list.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_split_view.h"
#include "backend/groups/group_providers.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/search_highlight.h"
#include "backend/settings/prefs_store.h"
#include "testing/screenshots.h"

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
  EXPECT_FALSE(pane->list()->rowsModel()->rows().isEmpty());
  // The list placed that selection: it is not a reading position.
  EXPECT_EQ(world.prefs->lastReadMessage(7), std::nullopt);

  // A tap selects, marks and remembers.
  emit pane->list()->rowTapped(3);
  ASSERT_TRUE(settle([&] { return controller.status().selectedId == 4; }));
  EXPECT_EQ(confirmed, (QList<qint64>{2, 4}));
  EXPECT_TRUE(settle([&] { return world.prefs->lastReadMessage(7) == 4; }));
  EXPECT_EQ(world.prefs->lastReadTop(7), 4);
  EXPECT_TRUE(settle([&] { return pane->contentSubject()->text() == u"Points wanted"; }));

  // Select all through the controller: the summary stands in the content's place.
  controller.selectAllRows();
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

  // Gone: the controller answers (0, none) and completes a leave at once.
  pane.reset();
  EXPECT_EQ(controller.attached(), nullptr);
  EXPECT_EQ(controller.liveSelection(), (std::pair<int, std::optional<qint64>>{0, std::nullopt}));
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
    EXPECT_TRUE(pane.grab().save(lw::testing::screenshotPath(QString::fromLatin1(name))));
  }
}

}  // namespace reader_pane_widget_test
