// The reader pane's commands over held providers and recording fakes, offscreen: the dispatcher
// through the controller (navigation, layout, no pane), star toggling, the row menu (selection,
// items, the shell's status), and the flows: deleting (with the question and a failing delete),
// marking all read with Undo, settling negative scores, replies through the group picker, a flow
// whose pane goes during a wait, saving, sharing, reporting, blocking, the areafix picker and
// the bad-mail re-toss.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "app/providers/ui_providers.h"
#include "app/screens/reader/reader_action_flows.h"
#include "app/screens/reader/reader_flow_services.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_pane_commands.h"
#include "app/screens/reader/reader_phone_chrome.h"
#include "app/screens/reader/share_service.h"
#include "app/tests/reader_keys_fake.h"
#include "app/tests/shown_texts.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/settings/settings_enums.h"
#include "core/compose/compose_service.h"
#include "core/text/utf8.h"
#include "ftn/bad_mail_retoss.h"
#include "testing/fake_group_repository.h"
#include "testing/stub_message_repository.h"

namespace reader_commands_widget_test {

using namespace lw;

// Spins the event loop until `done` holds or `ms` have gone by. The predicate is tried before any
// event is handled, so a condition that already holds returns at once. Each pass works on events
// for at most about 5 ms, which keeps the time limit roughly true.
template <typename P>
bool settle(P done, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asked once more rather than returning a flag, so a condition met by the last pass before the
  // time ran out still counts as success.
  return done();
}
// Runs the event loop for the full time, since its predicate can't become true. It serves where
// there is no condition to wait for: to let queued work finish, or to give something that must not
// happen a chance to happen.
void turns(int ms = 60) {
  settle([] { return false; }, ms);
}

// Finds a dialog by object name among the top-level windows. Visibility is part of the match, so a
// dialog that was closed but not yet destroyed is not taken for an open one; null means none is
// showing.
QDialog* openDialog(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible())
      return d;
  return nullptr;
}
// Gives a null string when no question is open or it has no title label, so a comparison with the
// expected title fails without dereferencing a null pointer.
QString confirmTitle() {
  QDialog* d = openDialog(QStringLiteral("confirmDialog"));
  auto* l = d ? d->findChild<QLabel*>(QStringLiteral("confirmTitle")) : nullptr;
  return l ? l->text() : QString();
}
// Answers the open question.
void answer(bool yes) {
  // The question is opened by a coroutine and may need some turns to appear. A failed assertion
  // here leaves this helper alone: the calling test records the failure and runs on.
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")) != nullptr; }));
  // The click is delivered synchronously, but what the flow does after its question may need
  // further turns, so callers wait for the effect with settle() or turns() afterwards.
  openDialog(QStringLiteral("confirmDialog"))
      ->findChild<QPushButton*>(yes ? QStringLiteral("confirmButton")
                                    : QStringLiteral("cancelButton"))
      ->click();
}

// Builds a message of group 7, the group that Screen opens. The sender is the same for each id,
// and the arrival time grows by a minute per id: message 2 arrives at 1700000120, message 1 at
// 1700000060. A higher id is therefore a newer message.
MessageSummary message(qint64 id, bool read, qint64 score = 0, bool starred = false) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = 7;
  f.state = MessageState(read, starred, score);
  f.envelope.subject = QStringLiteral("Subject ") + QString::number(id);
  f.envelope.from = MessageAddressee(QStringLiteral("Bob Sender"),
                                     FtnAddress::parse(QStringLiteral("2:9999/48.1")));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1700000000 + id * 60, Qt::UTC);
  return MessageSummary(std::move(f));
}

// Messages in memory that record every write.
class Messages : public lw::testing::StubMessageRepository {
 public:
  // What the repository answers from. The writes below are recorded and leave this list alone, so
  // a message that was "deleted" or "marked read" is still found here as it was. Tests can thus
  // run several flows over the same rows.
  QList<MessageSummary> list;
  QHash<qint64, QString> bodies;
  // One entry per call, as (ids, read) in call order. The number of entries therefore tells
  // whether a flow wrote its messages in one batch or in several.
  QList<std::pair<QList<qint64>, bool>> marks;
  QList<std::pair<qint64, bool>> stars;
  QList<QList<qint64>> removes;
  // When set, remove() throws a StateError with this text; when empty, deleting succeeds.
  std::optional<QString> failRemove;
  // Runs at each delete, before it fails or succeeds.
  std::function<void()> onRemove;
  // Runs at each read mark, before it completes.
  std::function<void()> onMark;

  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override {
    for (const MessageSummary& m : list)
      if (m.id() == id) co_return m;
    co_return std::nullopt;
  }
  // Answers from `bodies` alone, so a message without an entry there has no body. This is separate
  // from World's messageBodyProvider, which gives each message the text "Body".
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
    if (!bodies.contains(id)) co_return std::nullopt;
    const QString t = bodies.value(id);
    co_return MessageBody(id, EncodedText(t, t.toUtf8(), QStringLiteral("UTF-8")));
  }
  // Gives the newest messages first, cut to `limit`, and no cursor for a next page. It sorts a
  // copy because the order of `list` is also the order in which queryUnreadIds() reports ids.
  // Group, order and cursor are ignored.
  QCoro::Task<Page<MessageSummary>> getPage(qint64, int limit, MessageOrder, std::optional<QString>,
                                            bool) override {
    QList<MessageSummary> sorted = list;
    std::sort(sorted.begin(), sorted.end(),
              [](const MessageSummary& a, const MessageSummary& b) { return a.id() > b.id(); });
    co_return Page<MessageSummary>{sorted.mid(0, limit), std::nullopt};
  }
  // Ids come in list order, whatever the group, and reflect the read state the messages were built
  // with, not marks recorded since.
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64) override {
    QList<qint64> ids;
    for (const MessageSummary& m : list)
      if (!m.state().isRead()) ids << m.id();
    co_return ids;
  }
  // The mark is recorded before the hook runs, so a hook that looks at `marks` finds its own call
  // already there.
  QCoro::Task<> markRead(QList<qint64> ids, bool read) override {
    marks << std::pair(ids, read);
    if (onMark) onMark();
    co_return;
  }
  QCoro::Task<> setStarred(qint64 id, bool starred) override {
    stars << std::pair(id, starred);
    co_return;
  }
  // The order matters: the call is recorded, the hook looks at the state of the screen, and then
  // the failure is thrown. A failed delete is therefore still listed in `removes`, which lets a
  // test check what the flow tried to delete.
  QCoro::Task<> remove(QList<qint64> ids) override {
    removes << ids;
    if (onRemove) onRemove();
    if (failRemove) throw StateError(*failRemove);
    co_return;
  }
};

// Drafts prepared on request, after an optional wait.
class Compose : public ComposeService {
 public:
  // Each prepare call adds its line before any wait, so a call shows up here even if its draft is
  // never used.
  QStringList calls;
  int waitMs = 0;
  QCoro::Task<Draft> prepareNew(qint64 groupId) override {
    calls << QStringLiteral("new %1").arg(groupId);
    co_return co_await draft();
  }
  // Writes the options as a compact line: an absent target group becomes 0 and the two flags
  // become 0 or 1. A reply to the recipient of message 2 with no group chosen reads "reply 2 to 0
  // r1 o0".
  QCoro::Task<Draft> prepareReply(qint64 id, ReplyOptions o) override {
    calls << QStringLiteral("reply %1 to %2 r%3 o%4")
                 .arg(QString::number(id), QString::number(o.targetGroup.value_or(0)),
                      QString::number(o.toRecipient), QString::number(o.toOriginalSender));
    co_return co_await draft();
  }
  QCoro::Task<Draft> prepareForward(qint64 id, qint64 group) override {
    calls << QStringLiteral("forward %1 to %2").arg(QString::number(id), QString::number(group));
    co_return co_await draft();
  }
  QCoro::Task<> queueForSend(Draft) override { co_return; }
  QCoro::Task<> queueAreafix(qint64, AreafixRequest) override { co_return; }

 private:
  QCoro::Task<Draft> draft() {
    // With `waitMs` at 0 the draft is ready without suspending. A positive value suspends the
    // caller, which gives a test the time to delete the pane between the request and the draft.
    if (waitMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(waitMs));
    Draft::Fields f;
    f.subject = QStringLiteral("prepared");
    co_return Draft(std::move(f));
  }
};

// Records what would be shared. The pair is stored as subject then text, the reverse of the
// parameter order of share().
class Share : public ShareService {
 public:
  QList<std::pair<QString, QString>> shared;  // (subject, text)
  QCoro::Task<> share(QString text, QString subject, std::optional<QRect>) override {
    shared << std::pair(subject, text);
    co_return;
  }
};

// Hands the list of messages over as ready data straight from build(), so a pane has its rows
// without a repository query. The list is fixed at construction: changing Messages::list later
// doesn't change the rows.
class Held : public StreamNotifier<QList<MessageSummary>> {
 public:
  explicit Held(QList<MessageSummary> m) : StreamNotifier({}), _m(std::move(m)) {}
  AsyncValue<QList<MessageSummary>> build() override {
    return AsyncValue<QList<MessageSummary>>::data(_m);
  }

 private:
  QList<MessageSummary> _m;
};

// Builds the server with id 3, the one World's groups belong to. Without an uplink both the uplink
// address and the own identity stay unset; with one, the identity 2:9999/48.1 is a point of the
// uplink 2:9999/48.
ServerConfig server(ServerKind kind, bool uplink) {
  ServerConfig::Fields f;
  f.id = 3;
  f.name = QStringLiteral("Fido Point");
  f.kind = kind;
  if (uplink) {
    f.uplink = FtnAddress::parse(QStringLiteral("2:9999/48"));
    f.identity = NodeIdentity(FtnAddress::parse(QStringLiteral("2:9999/48.1")));
  }
  return ServerConfig(std::move(f));
}

// The state behind a screen: recording fakes, plus a provider container whose overrides lead to
// them. The overrides capture `this`, so a World must stay where it was built and must outlive the
// Screen made over it. Many of its fields are read when a provider is built or a seam is called,
// so a test can set them after construction.
struct World {
  std::shared_ptr<Messages> messages = std::make_shared<Messages>();
  std::shared_ptr<lw::testing::FakeGroupRepository> groups =
      std::make_shared<lw::testing::FakeGroupRepository>();
  std::shared_ptr<Compose> compose = std::make_shared<Compose>();
  std::shared_ptr<Share> share = std::make_shared<Share>();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  GroupKind kind = GroupKind::echo;
  ServerKind serverKind = ServerKind::ftn;
  bool uplink = true;
  // Read when busyServersProvider opens its stream. A change made later is seen after the provider
  // is invalidated and read again.
  BusyServers busy;
  // The path the save chooser answers with; left empty, the chooser returns no path.
  std::optional<QString> savePath;
  // What the seams saw.
  QList<Draft> composers;
  QStringList navigated;
  // One entry per opening of the group picker, as the server id, a space and the title, for
  // example "3 Forward to group".
  QStringList picks;
  // The group the picker returns. Empty stands for a picker that was dismissed.
  std::optional<Group> pickAnswer;
  int retosses = 0;
  // Declared last so that it is destroyed first: members go in reverse order, and the providers in
  // the container refer to the fakes and fields above. A new field that an override uses belongs
  // before this line.
  std::unique_ptr<ProviderContainer> scope;

  World(QList<MessageSummary> list) {
    // The repository gets one copy of the list and the override of groupMessagesProvider captures
    // another. The rows on screen and the repository's answers start out equal but are independent
    // afterwards.
    messages->list = list;
    auto storage = std::make_shared<AppStorage>();
    storage->messages = messages;
    storage->groups = groups;
    ReaderFlowServices services;
    services.openComposer = [this](QWidget*, ProviderContainer&, const Draft& d) {
      composers << d;
    };
    services.navigate = [this](QWidget*, const QString& to) { navigated << to; };
    services.pickGroup = [this](QWidget*, ProviderContainer&, qint64 serverId,
                                QString title) -> QCoro::Task<std::optional<Group>> {
      picks << QString::number(serverId) + u' ' + title;
      co_return pickAnswer;
    };
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs),
        storageProvider.overrideWithValue(storage),
        composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>(compose)),
        shareServiceProvider.overrideWithValue(std::shared_ptr<ShareService>(share)),
        readerFlowServicesProvider.overrideWithValue(services),
        savePathChooserProvider.overrideWithValue(
            SavePathChooser([this](QWidget*, const QString&, const QRect&) { return savePath; })),
        groupMessagesProvider.overrideWith(
            [list](const qint64&) { return std::make_unique<Held>(list); }),
        lw::testing::keyedListOverride(),
        groupProvider.overrideWith([this](const qint64& id) {
          // Any id yields a group of server 3 with the same name, and its kind is taken from the
          // field when the provider is built. A test that needs another kind sets it before the
          // Screen is created.
          return std::make_unique<FutureNotifier<std::optional<Group>>>(
              [this, id](Ref&) -> QCoro::Task<std::optional<Group>> {
                Group::Fields f;
                f.id = id;
                f.serverId = 3;
                f.name = QStringLiteral("R50.SYSOP");
                f.kind = kind;
                co_return Group(std::move(f));
              });
        }),
        serverConfigProvider.overrideWith(
            [this](Ref&, const qint64&) -> std::optional<ServerConfig> {
              return server(serverKind, uplink);
            }),
        messageSummaryProvider.overrideWith([this](const qint64& id) {
          return std::make_unique<FutureNotifier<std::optional<MessageSummary>>>(
              [this, id](Ref&) -> QCoro::Task<std::optional<MessageSummary>> {
                co_return co_await messages->getSummary(id);
              });
        }),
        messageBodyProvider.overrideWith([](const qint64& id) {
          return std::make_unique<FutureNotifier<std::optional<MessageBody>>>(
              [id](Ref&) -> QCoro::Task<std::optional<MessageBody>> {
                // A fixed text for whatever id is asked, so the content pane has something to
                // show. Flows that read the repository get Messages::bodies instead, and a test
                // can tell the two sources apart by the text.
                co_return MessageBody(id, EncodedText(QStringLiteral("Body"), QByteArray("Body"),
                                                      QStringLiteral("UTF-8")));
              });
        }),
        busyServersProvider.overrideWith([this] {
          return std::make_unique<StreamNotifier<BusyServers>>([this](Ref&) {
            // Copied here because the inner function may run later and must not depend on the
            // field. The stream then sends this one value and closes, so it doesn't follow later
            // changes of `busy`.
            const BusyServers now = busy;
            return EventStream<BusyServers>([now](StreamSink<BusyServers> sink) {
              sink.add(now);
              sink.close();
            });
          });
        }),
        retossBadMailProvider.overrideWithValue(std::function<QCoro::Task<RetossReport>(qint64)>(
            [this](qint64) -> QCoro::Task<RetossReport> {
              ++retosses;
              // The two numbers reappear in the message shown to the user: 3 re-tossed and 1 left
              // quarantined.
              co_return RetossReport{3, 1};
            })),
    });
  }
};

// A pane in a window with a message area.
struct Screen {
  // Held by reference: the World has to be declared before the Screen in a test, so that it is
  // destroyed after it.
  World& world;
  QWidget window;
  SnackBarHost* snack;
  ReaderPaneController controller;
  // The pane is a child of `window`, which deletes it in the end. Some tests delete it earlier to
  // play a pane that goes away; the guarded pointer then turns null by itself.
  QPointer<ReaderPane> pane;

  Screen(World& w, ReaderChrome chrome = ReaderChrome::desktop,
         MessagesLayout layout = MessagesLayout::horizontalSplit)
      : world(w) {
    window.resize(900, 600);
    MessagesScreenInputs in;
    in.groupId = 7;
    in.chrome = chrome;
    in.layout = layout;
    in.listStyle = MessageListStyle::auto_;
    in.look = ListLook::desktop;
    // The controller is attached in the desktop chrome alone. On a phone screen the pane gets
    // none, so tests there go through commands() instead of `controller`.
    pane = new ReaderPane(*w.scope, in, chrome == ReaderChrome::desktop ? &controller : nullptr,
                          &window);
    pane->resize(900, 600);
    // A child of the window, not of the pane, so snackText() can still be read after a test has
    // deleted the pane.
    snack = new SnackBarHost(&window);
    window.show();
    // Rows can be clicked once they are listed, so the constructor waits for the first of them. A
    // timeout isn't reported here; it shows up as a failure in the test's own checks.
    settle([this] { return pane->state().shownCount() > 0; });
    turns();
  }
  // Dereferences the pane's commands, so it may be called only while the pane is alive.
  ReaderPaneCommands& commands() { return *ReaderPaneCommands::of(pane); }
  // Ctrl-clicks rows into the multi-selection (the first click moves the cursor).
  void mark(QList<int> rows) {
    // The first press is a plain one and the later presses carry the second flag, in step with the
    // clicks below. `rows` must not be empty, because its first element is read without a check.
    pane->state().rowPointerDown(false, false);
    pane->state().clickRow(rows[0], true);
    for (int i = 1; i < rows.size(); ++i) {
      pane->state().rowPointerDown(false, true);
      pane->state().clickRow(rows[i], true);
    }
    turns();
  }
  void select(int row) {
    pane->state().tapRow(row, true);
    turns();
  }
  QString snackText() const { return snack->currentText(); }
};

// ---- Dispatch, stars and the row menu ------------------------------------------------------------

TEST(ReaderCommandsPane, DispatchThroughTheController) {
  World w({message(1, true), message(2, false), message(3, false)});
  Screen s(w, ReaderChrome::desktop, MessagesLayout::listOnly);
  s.select(1);
  // Rows are counted from 0 in list order, so row 1 is message 2. The routes expected below are
  // built from this id, group 7 and server 3.
  ASSERT_EQ(s.pane->state().selection.selectedId, 2);
  s.controller.perform(ArticleAction::viewRaw);
  s.controller.perform(ArticleAction::search);
  EXPECT_EQ(w.navigated,
            (QStringList{"/server/3/group/7/message/2/raw", "/server/3/group/7/search"}));
  // A layout action closes the open content first, then stores the layout.
  ASSERT_TRUE(s.pane->state().contentOpen());
  s.controller.perform(ArticleAction::layoutVerticalSplit);
  EXPECT_FALSE(s.pane->state().contentOpen());
  EXPECT_EQ(w.scope->read(messagesLayoutProvider), MessagesLayout::verticalSplit);
  // Mark unread of the one selected message writes it; compose goes to the compose service.
  s.controller.perform(ArticleAction::markUnread);
  // Checked directly after perform(), without a turn of the event loop: the mark has to be written
  // within the call itself.
  EXPECT_EQ(w.messages->marks.last(), (std::pair(QList<qint64>{2}, false)));
  s.controller.perform(ArticleAction::composeNew);
  ASSERT_TRUE(settle([&] { return w.composers.size() == 1; }));
  EXPECT_EQ(w.compose->calls, QStringList{"new 7"});
  // Nothing runs without an attached pane.
  delete s.pane;
  s.controller.perform(ArticleAction::search);
  EXPECT_EQ(w.navigated.size(), 2);
}

TEST(ReaderCommandsPane, StarToggleAndBulkMarkOfTheSelection) {
  World w({message(1, false, 0, true), message(2, false), message(3, false), message(4, true)});
  Screen s(w);
  s.mark({0, 1, 2});
  ASSERT_EQ(s.pane->state().multi.count(), 3);
  // The selection is mixed, as message 1 already has a star. The toggle then stars the rest:
  // messages 2 and 3 are written and message 1 gets no write.
  s.controller.toggleStar();
  EXPECT_EQ(w.messages->stars, (QList<std::pair<qint64, bool>>{{2, true}, {3, true}}));
  w.messages->marks.clear();
  s.controller.perform(ArticleAction::markRead);
  // The three marked messages go out in one call. Message 1 is included here, since its star has
  // no bearing on its being unread.
  EXPECT_EQ(w.messages->marks, (QList<std::pair<QList<qint64>, bool>>{{{1, 2, 3}, true}}));
  EXPECT_EQ(s.pane->state().selection.lastMarkedId, 3);
}

TEST(ReaderCommandsPane, RowMenuSelectionItemsAndShellStatus) {
  World w({message(1, true), message(2, false), message(3, false), message(4, false)});
  Screen s(w);
  s.mark({1, 2});
  // A row outside the multi-selection is selected first; the menu acts on it alone.
  s.commands().showRowMenu(0, QPoint(10, 10));
  EXPECT_FALSE(s.pane->state().multi.active());
  EXPECT_EQ(s.pane->state().selection.selectedId, 1);
  ASSERT_TRUE(s.commands().openRowMenu());
  s.commands().openRowMenu()->close();
  turns();
  // A row inside keeps it, and the menu's "Mark read" marks all of it.
  s.mark({1, 2, 3});
  s.commands().showRowMenu(2, QPoint(10, 10));
  EXPECT_EQ(s.pane->state().multi.count(), 3);
  QMenu* menu = s.commands().openRowMenu();
  ASSERT_TRUE(menu);
  QAction* markRead = nullptr;
  // The item is found by the action number kept in its data rather than by its text, which depends
  // on the language.
  for (QAction* a : menu->actions())
    if (ArticleAction(a->data().toInt()) == ArticleAction::markRead) markRead = a;
  ASSERT_TRUE(markRead);
  // Emptied so that the comparison below sees just what the menu item writes.
  w.messages->marks.clear();
  markRead->trigger();
  EXPECT_EQ(w.messages->marks, (QList<std::pair<QList<qint64>, bool>>{{{2, 3, 4}, true}}));
  menu->close();
  turns();

  // In the shell the row's status goes to the shell's menu instead.
  std::optional<std::pair<QPoint, ReaderPaneStatus>> handed;
  s.commands().setShellRowMenu(
      [&](QPoint at, const ReaderPaneStatus& st) { handed = std::pair(at, st); });
  s.commands().showRowMenu(3, QPoint(5, 6));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->first, QPoint(5, 6));
  // Row 3 is still one of the three marked rows, so the status names the row under the menu,
  // message 4, while the count covers the whole selection.
  EXPECT_EQ(handed->second.selectedId, 4);
  EXPECT_EQ(handed->second.selectedCount, 3);
  EXPECT_FALSE(handed->second.allRead);
  EXPECT_TRUE(handed->second.canBlockSender);
}

TEST(ReaderCommandsPane, PhoneRowMenuItemsInOrder) {
  World w({message(1, false), message(2, false)});
  Screen s(w, ReaderChrome::phone, MessagesLayout::verticalSplit);
  s.commands().showRowMenu(1, QPoint(10, 10));
  QMenu* menu = s.commands().openRowMenu();
  ASSERT_TRUE(menu);
  QList<ArticleAction> actions;
  for (QAction* a : menu->actions()) actions << ArticleAction(a->data().toInt());
  // The row is unread but open in the content pane: "Mark unread".
  EXPECT_EQ(
      actions,
      (QList<ArticleAction>{
          ArticleAction::reply, ArticleAction::replyToRecipient, ArticleAction::replyInGroup,
          ArticleAction::forward, ArticleAction::markUnread, ArticleAction::remove,
          ArticleAction::viewRaw, ArticleAction::share, ArticleAction::createScoreRule,
          ArticleAction::blockSender, ArticleAction::reportMessage, ArticleAction::lookupSender}));
  EXPECT_EQ(menu->actions()[4]->text(), QStringLiteral("&Mark unread"));
  menu->close();
}

// The reader's phone frame relabels at once on a change of language: the app bar's buttons, the
// counters, the overflow menu, the list and the pane say what a reader opened in the new
// language says.
TEST(ReaderCommandsPane, ThePhoneFrameRelabelsAtOnceWhenTheLanguageChanges) {
  World w({message(1, false), message(2, false)});
  const auto choose = [&](AppLanguageChoice choice) {
    w.scope->notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider).set(choice);
    turns();
  };
  // Set explicitly before the first screen is built, so the texts to compare with don't depend on
  // the language of the machine.
  choose(AppLanguageChoice::en);
  Screen s(w, ReaderChrome::phone, MessagesLayout::verticalSplit);
  s.select(0);
  const QMap<QString, QString> english = lw::testing::shownTexts(&s.window);

  choose(AppLanguageChoice::ru);
  const QMap<QString, QString> relabelled = lw::testing::shownTexts(&s.window);
  // The yardstick: a second reader over the same World, built after the change and brought to the
  // same state as the first. Texts the first reader failed to relabel then differ from those of
  // this one.
  Screen fresh(w, ReaderChrome::phone, MessagesLayout::verticalSplit);
  fresh.select(0);
  const QMap<QString, QString> russian = lw::testing::shownTexts(&fresh.window);

  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  ASSERT_TRUE(s.pane->appBar());
  EXPECT_EQ(s.pane->appBar()->markAllReadButton()->toolTip(), ru.messagesMarkAllRead());
  EXPECT_EQ(s.pane->appBar()->menuButton()->accessibleName(), ru.desktopMenuButton());
  int changed = 0;
  // Counts the texts that differ between the languages. Without this check the last comparison
  // would also pass if the language had not changed at all, because both readers would then show
  // the same English texts.
  for (auto it = english.begin(); it != english.end(); ++it)
    if (russian.value(it.key()) != it.value()) ++changed;
  EXPECT_GE(changed, 10) << "the two languages should differ";
  // The differences are compared as a string so that a failure prints them instead of a bare
  // false.
  EXPECT_EQ(lw::testing::textDifferences(relabelled, russian).toStdString(), "");
}

// ---- Flows: deleting, marking, leaving -------------------------------------------------------------

TEST(ReaderCommandsPane, DeleteAsksOnceAndClearsBeforeDeleting) {
  World w({message(1, true), message(2, false), message(3, false), message(4, false),
           message(5, false)});
  Screen s(w);
  s.select(1);
  // Two levels on purpose: the outer one tells whether the delete ran at all, the inner one holds
  // the selection at that moment. An empty inner value means that nothing was selected any more,
  // which a single level could not tell from a delete that never came.
  std::optional<std::optional<qint64>> selectedAtDelete;
  w.messages->onRemove = [&] { selectedAtDelete = s.pane->state().selection.selectedId; };
  s.controller.perform(ArticleAction::remove);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")) != nullptr; }));
  EXPECT_EQ(confirmTitle(), QStringLiteral("Delete message?"));
  answer(true);
  ASSERT_TRUE(settle([&] { return w.messages->removes.size() == 1; }));
  EXPECT_EQ(w.messages->removes[0], QList<qint64>{2});
  ASSERT_TRUE(selectedAtDelete);
  EXPECT_EQ(*selectedAtDelete, std::nullopt);  // onConfirmed ran first

  // Four marked: the many-form title; cancelling leaves the selection alone.
  s.mark({1, 2, 3, 4});
  // The rows are unchanged by the first delete, since the fake only records it. Rows 1 to 4 are
  // therefore messages 2 to 5, message 2 among them.
  s.controller.perform(ArticleAction::remove);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")) != nullptr; }));
  EXPECT_EQ(confirmTitle(), QStringLiteral("Delete 4 messages?"));
  answer(false);
  turns();
  EXPECT_EQ(s.pane->state().multi.count(), 4);
  EXPECT_EQ(w.messages->removes.size(), 1);

  // A failing delete is reported (the selection was already cleared).
  w.messages->failRemove = QStringLiteral("database is locked");
  s.controller.perform(ArticleAction::remove);
  answer(true);
  ASSERT_TRUE(settle([&] { return !s.snackText().isEmpty(); }));
  EXPECT_EQ(s.snackText(), QStringLiteral("Error: database is locked"));
  EXPECT_FALSE(s.pane->state().multi.active());
  // The failed attempt is listed because the fake records a delete before it throws.
  EXPECT_EQ(w.messages->removes.last(), (QList<qint64>{2, 3, 4, 5}));
}

TEST(ReaderCommandsPane, MarkAllReadWithUndoAndWithNothingUnread) {
  World none({message(1, true), message(2, true), message(3, true)});
  none.kind = GroupKind::starred;  // the newest is found among the listed rows
  {
    Screen s(none);
    s.select(0);
    // With nothing unread the command skips question and marking, and just moves from message 1 to
    // the newest one, message 3.
    s.controller.perform(ArticleAction::markAllRead);
    // No question, no marking, and still the newest message.
    ASSERT_TRUE(settle([&] { return s.pane->state().selection.selectedId == 3; }));
    EXPECT_EQ(openDialog(QStringLiteral("confirmDialog")), nullptr);
    EXPECT_TRUE(none.messages->marks.isEmpty());
  }
  World w({message(1, true), message(2, false), message(3, false), message(4, false)});
  Screen s(w);
  s.controller.perform(ArticleAction::markAllRead);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")) != nullptr; }));
  EXPECT_EQ(confirmTitle(), QStringLiteral("Mark all read?"));
  answer(true);
  // Message 1 was read from the start, so three of the four messages count.
  ASSERT_TRUE(settle([&] { return s.snackText() == QStringLiteral("Marked read: 3"); }));
  w.messages->marks.clear();
  QPushButton* undo = nullptr;
  for (QPushButton* b : s.snack->findChildren<QPushButton*>())
    if (b->isVisible()) undo = b;
  ASSERT_TRUE(undo);
  undo->click();
  ASSERT_TRUE(settle([&] { return !w.messages->marks.isEmpty(); }));
  // Undo returns just the messages that this command had marked to unread. Message 1 is absent, as
  // it was read before; including it would change a state the user had set.
  EXPECT_EQ(w.messages->marks, (QList<std::pair<QList<qint64>, bool>>{{{2, 3, 4}, false}}));
}

TEST(ReaderCommandsPane, MarkAllReadOfManyMarksByChunksWithProgress) {
  // One chunk and one more unread: two marks, the bar over the list shown meanwhile.
  QList<MessageSummary> list;
  // Message 1 is read, which leaves markAllChunk + 1 unread messages. Were the chunk 4, there
  // would be ids 1 to 6 with 2 to 6 unread: the first mark would take 2 to 5 and the second just
  // 6.
  for (qint64 id = 1; id <= markAllChunk + 2; ++id) list << message(id, id == 1);
  World w(list);
  Screen s(w);
  QProgressBar* bar = s.pane->markAllProgress();
  ASSERT_TRUE(bar);
  QList<int> shown;
  // Notes the bar's value at the moment of each mark, or -1 if it is hidden then, so a bar that
  // isn't shown fails the comparison too. Visibility is asked relative to the pane, which leaves
  // out whether the window itself is on screen.
  w.messages->onMark = [&] { shown << (bar->isVisibleTo(s.pane) ? bar->value() : -1); };
  s.controller.perform(ArticleAction::markAllRead);
  answer(true);
  const QString done = QStringLiteral("Marked read: %1").arg(markAllChunk + 1);
  ASSERT_TRUE(settle([&] { return s.snackText() == done; }));
  ASSERT_EQ(w.messages->marks.size(), 2);
  EXPECT_EQ(w.messages->marks[0].first.size(), markAllChunk);
  EXPECT_EQ(w.messages->marks[0].first.first(), 2);
  EXPECT_EQ(w.messages->marks[1].first, QList<qint64>{markAllChunk + 2});
  // Per thousand: nothing marked before the first chunk, all but one before the second.
  EXPECT_EQ(shown, (QList<int>{0, int(markAllChunk * 1000 / (markAllChunk + 1))}));
  EXPECT_FALSE(bar->isVisibleTo(s.pane));
}

TEST(ReaderCommandsPane, SettlingNegativesAsksOnceAndMarkReadDoesNotAsk) {
  World w({message(1, false, -5), message(2, false, -3), message(3, false)});
  Screen s(w);
  ASSERT_EQ(s.pane->state().selection.unreadNegatives.size(), 2);
  bool left = false;
  // The lambda takes its references as parameters instead of capturing them. The closure is a
  // temporary that is gone once this statement ends, while parameters live in the coroutine's
  // frame and stay valid across its waits.
  detach(
      [](Screen& s, bool& left) -> QCoro::Task<> {
        co_await s.controller.requestLeave();
        left = true;
      }(s, left),
      QStringLiteral("leave"));
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")) != nullptr; }));
  EXPECT_EQ(confirmTitle(), QStringLiteral("Mark negative-scored read?"));
  // Declining doesn't hold the user back: the leave completes, the pending negatives are dropped
  // and nothing is written.
  answer(false);
  ASSERT_TRUE(settle([&] { return left; }));
  EXPECT_TRUE(s.pane->state().selection.unreadNegatives.isEmpty());
  EXPECT_TRUE(w.messages->marks.isEmpty());

  // markRead: marked without a question.
  w.scope->notifier<ScoringPrefsNotifier>(scoringPrefsProvider)
      .setUnreadAction(ScoreUnreadAction::markRead);
  bool settled = false;
  detach(
      [](World& w, bool& settled) -> QCoro::Task<> {
        QList<qint64> pending;
        pending << 1 << 2;
        // No parent widget is given, which this path can do without because no question is opened.
        QCoro::Task<bool> flow =
            settleUnreadNegativesFlow(nullptr, *w.scope, pending, [&settled] { settled = true; });
        co_await std::move(flow);
      }(w, settled),
      QStringLiteral("settle"));
  ASSERT_TRUE(settle([&] { return !w.messages->marks.isEmpty(); }));
  // Checked as soon as the mark is seen, so the callback has to have run by then.
  EXPECT_TRUE(settled);
  EXPECT_EQ(openDialog(QStringLiteral("confirmDialog")), nullptr);
  EXPECT_EQ(w.messages->marks[0], (std::pair(QList<qint64>{1, 2}, true)));
}

// ---- Flows: replies -----------------------------------------------------------------------------

TEST(ReaderCommandsPane, RepliesThroughThePickerAndAPaneThatGoes) {
  World w({message(1, false), message(2, false)});
  Screen s(w);
  s.select(1);
  // Dismissed picker: no composer.
  s.controller.perform(ArticleAction::replyInGroup);
  ASSERT_TRUE(settle([&] { return w.picks.size() == 1; }));
  turns();
  EXPECT_EQ(w.picks[0], QStringLiteral("3 Reply in which group?"));
  EXPECT_TRUE(w.composers.isEmpty());
  // A dismissed picker ends the flow before the compose service is asked, so there is no unused
  // draft either.
  EXPECT_TRUE(w.compose->calls.isEmpty());
  // A chosen group: the reply goes there.
  Group::Fields target;
  target.id = 12;
  target.serverId = 3;
  w.pickAnswer = Group(target);
  s.controller.perform(ArticleAction::forward);
  ASSERT_TRUE(settle([&] { return w.composers.size() == 1; }));
  EXPECT_EQ(w.picks[1], QStringLiteral("3 Forward to group"));
  EXPECT_EQ(w.compose->calls, QStringList{"forward 2 to 12"});
  s.controller.perform(ArticleAction::replyToRecipient);
  ASSERT_TRUE(settle([&] { return w.composers.size() == 2; }));
  // This reply doesn't go through the picker, so the target group is absent and recorded as 0,
  // though a picker answer is still set.
  EXPECT_EQ(w.compose->calls.last(), QStringLiteral("reply 2 to 0 r1 o0"));
  // The pane goes while the draft is prepared: nothing opens.
  w.compose->waitMs = 40;
  s.controller.perform(ArticleAction::reply);
  // Deleted while the draft is still waiting out its 40 ms. The 150 ms below outlast that wait, so
  // the flow does resume and has to notice that its pane is gone.
  delete s.pane;
  turns(150);
  // The third call shows that the draft was really requested; the unchanged number of composers
  // then shows that the flow stopped after the wait, not before it.
  EXPECT_EQ(w.compose->calls.size(), 3);
  EXPECT_EQ(w.composers.size(), 2);
}

// ---- Flows: saving, sharing, reporting -------------------------------------------------------------

TEST(ReaderCommandsPane, SaveShareAndReport) {
  World w({message(1, false), message(2, false)});
  // Differs from the "Body" that the pane displays, so the checks below show that the saved text
  // is taken from the repository.
  w.messages->bodies.insert(2, QStringLiteral("Hello\nthere"));
  QTemporaryDir dir;
  w.savePath = dir.filePath(QStringLiteral("saved.txt"));
  Screen s(w);
  s.select(1);
  s.controller.saveSelectedAs();
  ASSERT_TRUE(settle([&] { return QFile::exists(*w.savePath); }));
  QFile file(*w.savePath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString saved = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(saved.endsWith(QStringLiteral("\n\nHello\nthere\n"))) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QStringLiteral("\nSubj: Subject 2\nArea: R50.SYSOP\n")));
  ASSERT_TRUE(settle([&] { return s.snackText().startsWith(QStringLiteral("Saved to ")); }));

  s.controller.perform(ArticleAction::share);
  ASSERT_TRUE(settle([&] { return w.share->shared.size() == 1; }));
  EXPECT_EQ(w.share->shared[0].first, QStringLiteral("Subject 2"));
  // Sharing and saving give the same text, except that the file ends with one more line break.
  EXPECT_EQ(w.share->shared[0].second + u'\n', saved);

  // FTN with an uplink: "Netmail" is created once, and a draft goes to the uplink's sysop.
  s.controller.perform(ArticleAction::reportMessage);
  ASSERT_TRUE(settle([&] { return w.composers.size() == 1; }));
  s.controller.perform(ArticleAction::reportMessage);
  ASSERT_TRUE(settle([&] { return w.composers.size() == 2; }));
  // Two reports and one group: the second report finds the group that the first one created.
  ASSERT_EQ(w.groups->rows().size(), 1);
  EXPECT_EQ(w.groups->rows()[0].name(), QStringLiteral("Netmail"));
  EXPECT_EQ(w.groups->rows()[0].kind(), GroupKind::netmail);
  const Draft& report = w.composers[0];
  EXPECT_EQ(report.groupId(), w.groups->rows()[0].id());
  EXPECT_EQ(report.to().name(), QStringLiteral("SysOp"));
  EXPECT_EQ(report.to().ftn(), FtnAddress::parse(QStringLiteral("2:9999/48")));
  EXPECT_EQ(report.subject(), QStringLiteral("Report: Subject 2"));
  EXPECT_TRUE(report.sendUtf8());
  EXPECT_TRUE(
      report.text().startsWith(QStringLiteral("Content report from a user of Fido Point.")));
  // NNTP: shared as "Content report".
  w.serverKind = ServerKind::nntp;
  // The configuration built for the FTN server is kept until it is invalidated; without this the
  // next report would still see the old kind.
  w.scope->invalidate(serverConfigProvider(3));
  s.controller.perform(ArticleAction::reportMessage);
  ASSERT_TRUE(settle([&] { return w.share->shared.size() == 2; }));
  EXPECT_EQ(w.share->shared[1].first, QStringLiteral("Content report"));
  EXPECT_EQ(w.composers.size(), 2);
}

// ---- Flows: tools --------------------------------------------------------------------------------

TEST(ReaderCommandsPane, BlockAreafixAndRetoss) {
  // Takes the fields of an ordinary message and changes the sender alone, so the blank name is the
  // one thing that can make the flow behave differently.
  MessageSummary::Fields blank = message(3, false).fields();
  blank.envelope.from = MessageAddressee(QStringLiteral("   "));
  World w({message(1, false), message(2, false), MessageSummary(blank)});
  Screen s(w);
  // A blank sender name does nothing.
  detach(blockSenderFlow(s.pane, *w.scope, 3), QStringLiteral("block"));
  turns();
  EXPECT_EQ(openDialog(QStringLiteral("confirmDialog")), nullptr);
  // Blocking twice keeps one entry.
  for (int i = 0; i < 2; ++i) {
    detach(blockSenderFlow(s.pane, *w.scope, 2), QStringLiteral("block"));
    answer(true);
    ASSERT_TRUE(settle([&] { return s.snackText() == QStringLiteral("Blocked Bob Sender"); }));
    // Clears the message so that the wait in the second round can't be met by the text left from
    // the first. The same is done below before the next flow is started.
    s.snack->dismiss();
  }
  const QList<BlockedSender> blocked = w.scope->read(blockedSendersProvider);
  ASSERT_EQ(blocked.size(), 1);
  EXPECT_EQ(blocked[0].name, QStringLiteral("Bob Sender"));
  EXPECT_EQ(blocked[0].address, QStringLiteral("2:9999/48.1"));

  // An areafix reply without a list.
  w.messages->bodies.insert(1, QStringLiteral("\n\n"));
  detach(areafixPickerFlow(s.pane, *w.scope, 7, 1), QStringLiteral("areafix"));
  ASSERT_TRUE(settle([&] { return !s.snackText().isEmpty(); }));
  EXPECT_EQ(s.snackText(), QStringLiteral("No area list found in this reply"));
  s.snack->dismiss();

  // Re-toss: ignored while the server syncs, else the counts.
  w.busy = {3};
  w.scope->invalidate(busyServersProvider);
  // The read makes the invalidated provider build again with the new set of busy servers, and the
  // turns after it let the stream deliver that value. Starting the flow earlier could let it see
  // the old state.
  w.scope->read(busyServersProvider);
  turns();
  detach(retossBadMailFlow(s.pane, *w.scope, 7), QStringLiteral("retoss"));
  turns();
  // Server 3, to which group 7 belongs, is in the busy set, so the flow ends without a re-toss and
  // without a message.
  EXPECT_EQ(w.retosses, 0);
  EXPECT_TRUE(s.snackText().isEmpty());
  w.busy = {};
  w.scope->invalidate(busyServersProvider);
  w.scope->read(busyServersProvider);
  turns();
  detach(retossBadMailFlow(s.pane, *w.scope, 7), QStringLiteral("retoss"));
  ASSERT_TRUE(settle([&] { return !s.snackText().isEmpty(); }));
  EXPECT_EQ(w.retosses, 1);
  EXPECT_EQ(s.snackText(), QStringLiteral("Re-tossed 3 messages — 1 left quarantined"));
}

TEST(ReaderCommandsPane, ShareServiceMailtoAndClipboard) {
  const QUrl url = shareMailtoUrl(QStringLiteral("A & B"), QStringLiteral("x=1\nnext"));
  EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
  // Characters that have a meaning in a query must be escaped: a bare "&" in the subject would
  // start a new field. So "A & B" becomes A%20%26%20B, with %20 for a space, and the line break in
  // the body becomes %0A.
  EXPECT_EQ(url.toString(QUrl::FullyEncoded),
            QStringLiteral("mailto:?subject=A%20%26%20B&body=x%3D1%0Anext"));
  QUrl opened;
  ClipboardMailShareService service([&](QUrl u) -> QCoro::Task<bool> {
    opened = u;
    co_return true;
  });
  bool done = false;
  detach(
      [](ClipboardMailShareService& s, bool& done) -> QCoro::Task<> {
        const QString text = QStringLiteral("text");
        const QString subject = QStringLiteral("subj");
        auto sharing = s.share(text, subject, std::nullopt);
        co_await sharing;
        done = true;
      }(service, done),
      QStringLiteral("share"));
  ASSERT_TRUE(settle([&] { return done; }));
  EXPECT_EQ(opened, shareMailtoUrl(QStringLiteral("subj"), QStringLiteral("text")));
  // The clipboard is filled although the opener reported success, with the subject, a blank line
  // and the text.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("subj\n\ntext"));
}

}  // namespace reader_commands_widget_test

namespace reader_commands_widget_test {

// Flows whose pane goes while they ask stop without acting.
TEST(ReaderCommandsPane, FlowsStopWhenThePaneGoesDuringTheQuestion) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> start;
  };
  const std::vector<Case> cases = {
      {"delete", [](Screen& s) { s.controller.perform(ArticleAction::remove); }},
      {"mark all read", [](Screen& s) { s.controller.perform(ArticleAction::markAllRead); }},
      {"block", [](Screen& s) { s.controller.perform(ArticleAction::blockSender); }},
  };
  // Each case gets a World and a Screen of its own, so marks, deletes or messages of one flow
  // can't show up in the checks of the next. Both messages are unread, which the second case needs
  // for its question to appear.
  for (const Case& c : cases) {
    World w({message(1, false), message(2, false)});
    Screen s(w);
    s.select(1);
    c.start(s);
    ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")) != nullptr; }))
        << c.name;
    // Happens while the question is still open, so nobody answers it. The dialog has to disappear
    // with the pane, and the waiting flow must not take that for a yes.
    delete s.pane;
    turns();
    EXPECT_EQ(openDialog(QStringLiteral("confirmDialog")), nullptr) << c.name;
    EXPECT_TRUE(w.messages->removes.isEmpty()) << c.name;
    EXPECT_TRUE(w.messages->marks.isEmpty()) << c.name;
    EXPECT_TRUE(w.scope->read(blockedSendersProvider).isEmpty()) << c.name;
    EXPECT_TRUE(s.snackText().isEmpty()) << c.name;
  }
}

}  // namespace reader_commands_widget_test
