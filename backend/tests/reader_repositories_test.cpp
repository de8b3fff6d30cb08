// The reader's repository chain: text repair over a scripted store (which list and page objects
// come back, overrides against the setting, the memo, re-emission on a toggle, bodies), and flag
// capture over a real database (which servers and groups queue what, identities, merging, and
// when the capture runs against the local write).
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

#include "backend/reader/flag_capturing_message_repository.h"
#include "backend/reader/mojibake_repairing_message_repository.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace reader_repositories_test {

using lw::FlagOp;
using lw::Group;
using lw::GroupKind;
using lw::MessageBody;
using lw::MessageSummary;
using lw::MessageWindow;
using lw::ServerKind;
using lw::testing::runTask;
using Summaries = QList<MessageSummary>;

// The repair tests turn on this pair: kRepaired is what the repository is expected to make of
// kMojibake, with 6 letters standing where there were 12 characters. A text that needs no repair,
// such as "plain", has to come through unchanged.
const QString kMojibake = QString::fromUtf8("РџСЂРёРІРµС‚");
const QString kRepaired = QString::fromUtf8("Привет");

// The sender gets an FTN address and a raw text besides its name, so that a test can see whether
// they survive when only the name is repaired. The article number is derived from the id, so
// message 1 carries 71, which the override test checks after the repair.
MessageSummary summary(qint64 id, QString subject, QString from = QStringLiteral("Ann"),
                       QString to = QStringLiteral("All")) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = 1;
  f.envelope.subject = std::move(subject);
  f.envelope.from = lw::MessageAddressee(std::move(from), lw::FtnAddress::tryParse("2:9999/48.1"),
                                         QStringLiteral("raw from"));
  f.envelope.to = lw::MessageAddressee(std::move(to));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  f.articleNumber = 70 + id;
  return MessageSummary(std::move(f));
}

// A store whose answers the test holds: the same list and page objects every time, a hot stream
// per watched group list, and a count of the lists asked for. Answers are returned as copies
// (which share the held data): a co_return of a member as it stands would move from it.
class ScriptedStore : public lw::WindowedMessageRepository {
 public:
  // Qt lists share their data between copies until one is changed. A caller that passes this list
  // on untouched therefore still returns true from isSharedWith(), while one that builds a new
  // list does not, even if the contents are equal.
  Summaries list;
  lw::Page<MessageSummary> page;
  QHash<qint64, MessageSummary> summaries;
  QHash<qint64, MessageBody> bodies;
  // One controller feeds watchQuery(), watchPersonal(), watchStarred() and watchGroup() alike, so
  // an add() reaches the listeners of all four. The window streams do not use it.
  lw::StreamController<Summaries> groupStream;
  // Raised only by query() and watchGroup(). The other list methods leave it alone, so a test can
  // rely on it only for those two.
  int listQueries = 0;
  // Set by watchListWindow() and getListPage() alone. Being optional, it can be reset between two
  // calls, so that a test can tell which of them reached the store.
  std::optional<lw::MessageListSpec> lastSpec;

  // Writes are accepted and dropped: the id is 0 and nothing is kept. Tests fill list, page,
  // summaries and bodies directly instead.
  QCoro::Task<qint64> insert(qint64, lw::IncomingMessage,
                             std::optional<lw::BadMailReason>) override {
    co_return 0;
  }
  QCoro::Task<> replaceContent(qint64, lw::IncomingMessage) override { co_return; }
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override {
    if (const auto it = summaries.constFind(id); it != summaries.cend()) co_return *it;
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
    if (const auto it = bodies.constFind(id); it != bodies.cend()) co_return *it;
    co_return std::nullopt;
  }
  QCoro::Task<lw::Page<MessageSummary>> getPage(qint64, int, lw::MessageOrder,
                                                std::optional<QString>, bool) override {
    co_return lw::Page<MessageSummary>(page);
  }
  QCoro::Task<> remove(QList<qint64>) override { co_return; }
  // The filter and the group are ignored and the held list is the answer to any query. What a test
  // sees differ from that list was therefore done by the repository above the store.
  QCoro::Task<Summaries> query(std::shared_ptr<const lw::FilterNode>,
                               std::optional<qint64>) override {
    ++listQueries;
    co_return Summaries(list);
  }
  lw::EventStream<Summaries> watchQuery(std::shared_ptr<const lw::FilterNode>) override {
    return groupStream.stream();
  }
  QCoro::Task<Summaries> queryPersonal(qint64, QString) override { co_return Summaries(list); }
  lw::EventStream<Summaries> watchPersonal(qint64, QString, lw::MessageOrder, bool, bool) override {
    return groupStream.stream();
  }
  QCoro::Task<Summaries> queryStarred(qint64) override { co_return Summaries(list); }
  lw::EventStream<Summaries> watchStarred(qint64, lw::MessageOrder, bool, bool) override {
    return groupStream.stream();
  }
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64) override { co_return QList<qint64>{}; }
  lw::EventStream<Summaries> watchGroup(qint64, lw::MessageOrder, bool, bool) override {
    ++listQueries;
    return groupStream.stream();
  }
  QCoro::Task<> setScore(qint64, qint64) override { co_return; }
  QCoro::Task<> clearArticleNumbers(qint64) override { co_return; }
  QCoro::Task<QList<qint64>> findByIdentity(qint64, std::optional<lw::FtnMsgId>,
                                            std::optional<QString>) override {
    co_return QList<qint64>{};
  }
  QCoro::Task<QList<qint64>> groupsWithMsgId(qint64, lw::FtnMsgId) override {
    co_return QList<qint64>{};
  }
  QCoro::Task<> markRead(QList<qint64>, bool) override { co_return; }
  QCoro::Task<> setStarred(qint64, bool) override { co_return; }
  QCoro::Task<Summaries> searchText(QString, std::optional<qint64>, std::optional<qint64>,
                                    std::optional<QList<qint64>>, int) override {
    co_return Summaries(list);
  }
  lw::EventStream<MessageWindow> watchGroupWindow(qint64, lw::MessageOrder, bool, bool,
                                                  std::optional<QString>, int) override {
    // The window is put together from the list when this function runs, not when the stream is
    // made, and its total is the size of that list. The sink is not closed, so a listener gets one
    // window and no end. The captured pointer requires the store to outlive the stream.
    return lw::EventStream<MessageWindow>([this](lw::StreamSink<MessageWindow> sink) {
      sink.add(MessageWindow{list, std::nullopt, list.size(), 0});
    });
  }
  lw::EventStream<MessageWindow> watchListWindow(lw::MessageListSpec spec, std::optional<QString>,
                                                 int) override {
    // The spec is recorded as soon as the method is called, before anyone listens. The group id 0
    // and the other arguments passed on have no effect, because watchGroupWindow() ignores its
    // parameters.
    lastSpec = spec;
    return watchGroupWindow(0, spec.order, spec.descending, spec.unreadOnly, std::nullopt, 0);
  }
  QCoro::Task<lw::Page<MessageSummary>> getListPage(lw::MessageListSpec spec, int,
                                                    std::optional<QString>) override {
    lastSpec = spec;
    co_return lw::Page<MessageSummary>(page);
  }
  QCoro::Task<QList<lw::MessageThreadKey>> threadKeys(qint64, bool) override {
    co_return QList<lw::MessageThreadKey>{};
  }
  QCoro::Task<Summaries> getSummaries(QList<qint64>) override { co_return Summaries(list); }
};

// Each test starts with the setting off and three messages in the store. The tests change the
// setting, the overrides or the store's contents and then compare what the repository returns with
// what the store holds.
class RepairTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  bool setting = false;
  // The setting is passed as a function, so a test can flip the member after the repository is
  // built and see the change in its next call. The store has to be declared above this member,
  // since members are initialised in that order and the repository is given the pointer here.
  lw::MojibakeRepairingMessageRepository repo{store, [this] { return setting; }};

  void SetUp() override {
    // Messages 1 and 3 have a broken subject, while message 2 has a good subject and a broken
    // sender. An override on 1 can thus be told apart from the setting by looking at 3, and
    // message 2 shows that names are repaired as well as subjects.
    store->list = {summary(1, kMojibake), summary(2, QStringLiteral("plain"), kMojibake),
                   summary(3, kMojibake)};
    store->page = lw::Page<MessageSummary>{store->list, QStringLiteral("next")};
  }
  QStringList subjects(const Summaries& list) {
    QStringList out;
    for (const auto& m : list) out << m.subject();
    return out;
  }
};

// Equal contents would not be enough here: isSharedWith() holds only if the repository handed on
// the store's data without building a list of its own. The query, the page and the watched stream
// are each checked for it.
TEST_F(RepairTest, WithRepairOffEverywhereListsAndPagesAreTheStoresOwnObjects) {
  const Summaries queried = runTask(repo.query(nullptr, std::nullopt));
  EXPECT_TRUE(queried.isSharedWith(store->list));
  const auto page = runTask(repo.getPage(1, 50, lw::MessageOrder::byDate));
  EXPECT_TRUE(page.items.isSharedWith(store->page.items));
  EXPECT_EQ(page.nextCursor, QStringLiteral("next"));
  Summaries seen;
  auto sub = repo.watchGroup(1).listen([&](const Summaries& l) { seen = l; });
  // The listener is called within add(), so the result can be checked on the next line without
  // running an event loop.
  store->groupStream.add(store->list);
  EXPECT_TRUE(seen.isSharedWith(store->list));
  sub.cancel();

  // An override on a message that needs no repair: still the very objects.
  store->list = {summary(2, QStringLiteral("plain"), QStringLiteral("Bob"))};
  // Assigning the list makes the page share its data, which is why the page can be compared with
  // store->list below. A new message with the sender "Bob" is needed because message 2 of the
  // fixture has a broken sender, and the override would then really change it.
  store->page.items = store->list;
  // The override switches repair on for this message, so the shortcut for "off everywhere" no
  // longer applies. The list must still be passed on as it is, because the repair finds nothing to
  // change in it.
  repo.setOverride(2, true);
  EXPECT_TRUE(runTask(repo.query(nullptr, std::nullopt)).isSharedWith(store->list));
  EXPECT_TRUE(
      runTask(repo.getPage(1, 50, lw::MessageOrder::byDate)).items.isSharedWith(store->list));
}

TEST_F(RepairTest, OverridesBeatTheSettingBothWaysAndTouchOnlyTheirMessage) {
  struct Case {
    bool setting;
    std::optional<bool> override1;
    QString first, third;
  };
  // Without an override both messages follow the setting. With one, message 1 goes against the
  // setting and message 3 still follows it: in the last row the setting is on, yet message 1 stays
  // broken while message 3 is repaired.
  const Case cases[] = {
      {false, std::nullopt, kMojibake, kMojibake},
      {false, true, kRepaired, kMojibake},
      {true, std::nullopt, kRepaired, kRepaired},
      {true, false, kMojibake, kRepaired},
  };
  for (const Case& c : cases) {
    // Overrides live in the repository, so each case gets a new one. With the fixture's
    // repository, the override of the second case would still be in force in the third.
    lw::MojibakeRepairingMessageRepository fresh{store, [&c] { return c.setting; }};
    if (c.override1) fresh.setOverride(1, *c.override1);
    const Summaries out = runTask(fresh.query(nullptr, std::nullopt));
    EXPECT_EQ(subjects(out), QStringList({c.first, QStringLiteral("plain"), c.third}))
        << c.setting << " " << c.override1.value_or(false);
    // The neighbour's repaired sender keeps its address and raw text.
    const auto& from = out[1].from();
    // Message 2 never has an override in this table, so its sender follows the setting alone,
    // whatever was chosen for message 1.
    EXPECT_EQ(from.name(), c.setting ? kRepaired : kMojibake);
    EXPECT_EQ(from.raw(), QStringLiteral("raw from"));
    EXPECT_EQ(from.ftn(), lw::FtnAddress::tryParse("2:9999/48.1"));
    EXPECT_EQ(out[0].articleNumber(), 71);
  }
}

// Two things are checked for both the window and the page: the list spec arrives at the store
// unchanged, and the items that come back are repaired while the total and the cursor stay as the
// store gave them.
TEST_F(RepairTest, ListWindowsAndPagesReachTheStoreWithTheirListAndComeBackRepaired) {
  setting = true;
  const lw::MessageListSpec spec{lw::MessageListScope::personal(7, QStringLiteral("Bob")),
                                 lw::MessageOrder::bySubject, true, true};
  const QStringList repaired{kRepaired, QStringLiteral("plain"), kRepaired};
  MessageWindow window;
  auto sub = repo.watchListWindow(spec, std::nullopt, 50).listen([&](const MessageWindow& w) {
    window = w;
  });
  // The scripted window is delivered during listen(), so the subscription can be cancelled at once
  // and the window is already filled.
  sub.cancel();
  ASSERT_TRUE(store->lastSpec);
  EXPECT_EQ(store->lastSpec->scope.kind, lw::MessageListScope::Kind::personal);
  EXPECT_EQ(store->lastSpec->scope.userName, QStringLiteral("Bob"));
  EXPECT_EQ(subjects(window.items), repaired);
  EXPECT_EQ(window.total, 3);
  EXPECT_EQ(window.items[1].from().name(), kRepaired);

  // Cleared so that the next assertion proves getListPage() itself passed the spec on, and does
  // not find the one left by the window.
  store->lastSpec.reset();
  const auto page = runTask(repo.getListPage(spec, 50, std::nullopt));
  ASSERT_TRUE(store->lastSpec);
  EXPECT_EQ(store->lastSpec->order, lw::MessageOrder::bySubject);
  EXPECT_EQ(subjects(page.items), repaired);
  EXPECT_EQ(page.nextCursor, QStringLiteral("next"));

  // Repair off: the store's own objects.
  setting = false;
  EXPECT_TRUE(runTask(repo.getListPage(spec, 50, std::nullopt)).items.isSharedWith(store->list));
}

TEST_F(RepairTest, AMemoMissAtTwentyThousandEntriesLeavesOnlyTheNewEntry) {
  setting = true;
  Summaries many;
  for (int i = 0; i < 20000; ++i) {
    const QString s = QStringLiteral("subject %1").arg(i);
    // The same text serves as subject, sender and recipient, so each message adds one memo entry
    // instead of three. That is how 20000 messages come to exactly 20000 entries.
    many.append(summary(i + 1, s, s, s));
  }
  (void)repo.repairList(many);
  EXPECT_EQ(repo.memoSize(), 20000);
  (void)repo.repairList(many.mid(0, 10));  // hits change nothing
  EXPECT_EQ(repo.memoSize(), 20000);
  const QString fresh = QStringLiteral("one more");
  (void)repo.repairList({summary(99999, fresh, fresh, fresh)});
  // A new text that meets a full memo empties it first and is then stored, so the size goes from
  // 20000 to 1 and not to 20001. This keeps the memo bounded, at the price of working out the
  // older texts again when they next come by.
  EXPECT_EQ(repo.memoSize(), 1);
}

// The repository keeps the last list the store sent and repairs it afresh on each override change.
// The listener sees the new state at once, and the store is not asked again.
TEST_F(RepairTest, ATogglePutsTheLastListOutAgainWithoutAQueryUntilTheStreamEnds) {
  QList<Summaries> seen;
  bool done = false;
  auto sub = repo.watchGroup(1).listen([&](const Summaries& l) { seen.append(l); }, {},
                                       [&] { done = true; });
  store->groupStream.add(store->list);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(subjects(seen[0])[0], kMojibake);
  // The change goes out during this call. Message 1 is now repaired and message 3 is not, which
  // shows that the list was worked out anew under the current overrides.
  repo.setOverride(1, true);
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(subjects(seen[1]), QStringList({kRepaired, QStringLiteral("plain"), kMojibake}));
  // The one query counted is the watchGroup() call above. A second would mean that the toggle had
  // gone back to the store.
  EXPECT_EQ(store->listQueries, 1);
  repo.setOverride(1, true);  // the same value again still counts as a change
  EXPECT_EQ(seen.size(), 3);
  // Each setOverride() call raises the epoch by one, even when the value is the same, so two calls
  // give 2. The watched streams listen to it to learn that they must emit again.
  EXPECT_EQ(repo.epoch().value(), 2);

  store->groupStream.close();
  EXPECT_TRUE(done);
  // The source has ended, so this change must reach nobody: the listener's count stays at 3 and
  // the epoch has no listener left. A stream that stayed attached would go on emitting after its
  // own end.
  repo.setOverride(3, true);
  EXPECT_EQ(seen.size(), 3);
  EXPECT_EQ(repo.epoch().listenerCount(), 0);
}

// Only the decoded text may change. The raw bytes, the codec, the warnings and the header lines
// describe the message as it arrived and have to stay the same after the repair.
TEST_F(RepairTest, RepairedBodiesKeepTheirRawBytesCodecAndWarnings) {
  const QByteArray raw = kMojibake.toUtf8();
  store->bodies.insert(1, MessageBody(1, lw::EncodedText(kMojibake, raw, "CP1251", {"w1"}),
                                      std::nullopt, {"Header: x"}, QByteArray("as it arrived")));
  EXPECT_EQ(runTask(repo.getBody(1))->body().text(), kMojibake);
  repo.setOverride(1, true);
  const auto body = runTask(repo.getBody(1));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->body().text(), kRepaired);
  EXPECT_EQ(body->body().raw(), raw);
  EXPECT_EQ(body->body().codec(), QStringLiteral("CP1251"));
  EXPECT_EQ(body->body().warnings(), QStringList({"w1"}));
  EXPECT_EQ(body->rawHeaderLines(), QStringList({"Header: x"}));
  EXPECT_EQ(body->rawBytes(), QByteArray("as it arrived"));
}

// The answer tells whether a repair would change anything, not whether it is switched on. Message
// 1 qualifies by its body alone and message 3 by its subject alone, with no body stored. Message 2
// has nothing to repair, and 404 is not in the store, which gives false and not an error.
TEST_F(RepairTest, RepairAvailableIgnoresTheSettingAndTheOverrides) {
  store->summaries.insert(1, summary(1, QStringLiteral("plain ascii")));
  store->bodies.insert(1, MessageBody(1, lw::EncodedText(kMojibake, {}, "UTF-8")));
  store->summaries.insert(2, summary(2, QStringLiteral("plain"), QStringLiteral("Bob")));
  store->bodies.insert(2, MessageBody(2, lw::EncodedText("nothing to do", {}, "UTF-8")));
  store->summaries.insert(3, summary(3, kMojibake));
  repo.setOverride(1, false);
  repo.setOverride(3, false);
  EXPECT_TRUE(runTask(repo.repairAvailable(1)));
  EXPECT_FALSE(runTask(repo.repairAvailable(2)));
  EXPECT_TRUE(runTask(repo.repairAvailable(3)));
  EXPECT_FALSE(runTask(repo.repairAvailable(404)));
}

// ---- Flag capture over a real database ---------------------------------------------------------

// Records, at each enqueue, the local state of the message the operation is about.
class WitnessingFlagOps : public lw::FlagOpRepository {
 public:
  WitnessingFlagOps(std::shared_ptr<lw::FlagOpRepository> inner,
                    std::shared_ptr<lw::DriftMessageRepository> messages)
      : _inner(std::move(inner)), _messages(std::move(messages)) {}
  // While this is empty nothing is witnessed. Once set, it must be the id of a stored message,
  // because the summary is dereferenced without a check.
  std::optional<qint64> watchId;
  QList<lw::MessageState> seen;
  int enqueues = 0;  // operations, one by one or in batches
  int batches = 0;

  QCoro::Task<> enqueue(FlagOp op) override {
    ++enqueues;
    // The state is read before the operation is passed on, so it shows the message as it stood
    // when the capture queued it. This is what lets a test tell whether the local write came
    // before or after.
    if (watchId) seen.append((co_await _messages->getSummary(*watchId))->state());
    co_await _inner->enqueue(op);
  }
  QCoro::Task<> enqueueAll(QList<FlagOp> ops) override {
    // A batch counts with all its operations here and once in batches: 1201 marks in one call give
    // 1201 and 1. The state is witnessed once per batch, not once per operation.
    enqueues += int(ops.size());
    ++batches;
    if (watchId) seen.append((co_await _messages->getSummary(*watchId))->state());
    co_await _inner->enqueueAll(ops);
  }
  QCoro::Task<QList<FlagOp>> pending(qint64 serverId) override { return _inner->pending(serverId); }
  QCoro::Task<> remove(FlagOp op) override { return _inner->remove(op); }

 private:
  std::shared_ptr<lw::FlagOpRepository> _inner;
  std::shared_ptr<lw::DriftMessageRepository> _messages;
};

// Counts group reads on the way to the store.
class CountingGroups : public lw::GroupRepository {
 public:
  explicit CountingGroups(lw::LarkwingDatabase& db) : _inner(db) {}
  int reads = 0;
  QCoro::Task<std::optional<Group>> getById(qint64 id) override {
    // Only look-ups by id are counted, and at the call itself, as this method is no coroutine and
    // just hands on the inner task. Look-ups by name or by server do not show in the number.
    ++reads;
    return _inner.getById(id);
  }
  QCoro::Task<std::optional<Group>> getByName(qint64 serverId, QString name) override {
    return _inner.getByName(serverId, std::move(name));
  }
  QCoro::Task<QList<Group>> getByServer(qint64 serverId) override {
    return _inner.getByServer(serverId);
  }
  lw::EventStream<QList<Group>> watchByServer(qint64 serverId) override {
    return _inner.watchByServer(serverId);
  }
  QCoro::Task<> setDescription(qint64 id, QString d) override {
    return _inner.setDescription(id, std::move(d));
  }
  QCoro::Task<> markEntered(qint64 id) override { return _inner.markEntered(id); }
  QCoro::Task<> markPurged(qint64 id, QDateTime at) override { return _inner.markPurged(id, at); }
  lw::EventStream<lw::GroupCounts> watchCounts(qint64 groupId) override {
    return _inner.watchCounts(groupId);
  }
  QCoro::Task<qint64> upsert(Group group) override { return _inner.upsert(std::move(group)); }
  QCoro::Task<> remove(qint64 id) override { return _inner.remove(id); }

 private:
  lw::DriftGroupRepository _inner;
};

class CaptureTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The order of these members matters. The directory must exist before the database file is
  // opened in it and must be removed after the database is closed, and the repositories below are
  // built over this database.
  lw::LarkwingDatabase db{dir.filePath("capture.db")};
  std::shared_ptr<lw::DriftMessageRepository> plain =
      std::make_shared<lw::DriftMessageRepository>(db);
  std::shared_ptr<lw::DriftServerRepository> servers = std::make_shared<lw::DriftServerRepository>(
      db, std::make_shared<lw::testing::FakeSecretStore>());
  std::shared_ptr<CountingGroups> groups = std::make_shared<CountingGroups>(db);
  // The witness reads through the plain repository, the same one the capture writes to, so it sees
  // the local state directly and without passing through the capture.
  std::shared_ptr<WitnessingFlagOps> flagOps =
      std::make_shared<WitnessingFlagOps>(std::make_shared<lw::DriftFlagOpRepository>(db), plain);
  lw::FlagCapturingMessageRepository capture{plain, servers, groups, flagOps};

  qint64 addServer(ServerKind kind) {
    lw::ServerConfig::Fields f;
    f.name = QStringLiteral("server %1").arg(int(kind));
    f.kind = kind;
    f.host = QStringLiteral("127.0.0.1");
    return runTask(servers->upsert(lw::ServerConfig(std::move(f))));
  }
  qint64 addGroup(qint64 serverId, GroupKind kind, QString name) {
    Group::Fields f;
    f.serverId = serverId;
    f.kind = kind;
    f.name = std::move(name);
    return runTask(groups->upsert(Group(std::move(f))));
  }
  // Messages are inserted through the plain repository, so setting up a test queues nothing. The
  // uid becomes the article number, and leaving it empty gives a message that the server's folder
  // has no number for.
  qint64 addMessage(qint64 groupId, std::optional<qint64> uid,
                    std::optional<QString> messageId = std::nullopt,
                    std::optional<lw::FtnMsgId> msgId = std::nullopt) {
    lw::IncomingMessage::Fields f;
    f.envelope.subject = QStringLiteral("subject");
    f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"));
    f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(5000, Qt::UTC);
    f.envelope.nntpMessageId = std::move(messageId);
    f.envelope.msgId = std::move(msgId);
    f.articleNumber = uid;
    f.body = lw::EncodedText("body", "body", "UTF-8");
    return runTask(plain->insert(groupId, lw::IncomingMessage(f)));
  }
  QList<FlagOp> pending(qint64 serverId) { return runTask(flagOps->pending(serverId)); }
};

TEST_F(CaptureTest, OnlyImapEchoAndNetmailGroupsQueueAndEveryMessageIsMarkedLocally) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 ftn = addServer(ServerKind::ftn);
  const qint64 nntp = addServer(ServerKind::nntp);
  struct Case {
    qint64 server;
    GroupKind kind;
    const char* name;
    std::optional<QString> folder;
  };
  // An IMAP echo group queues under its own name, while the netmail group queues under INBOX
  // although it is called "Netmail". Rows without a folder must queue nothing: the sent, starred
  // and bad mail groups on IMAP, and the groups of the other two servers.
  const Case cases[] = {
      {imap, GroupKind::echo, "Lists/rust", QStringLiteral("Lists/rust")},
      {imap, GroupKind::netmail, "Netmail", QStringLiteral("INBOX")},
      {imap, GroupKind::sent, "Sent", std::nullopt},
      {imap, GroupKind::starred, "Starred", std::nullopt},
      {imap, GroupKind::badMail, "Bad mail", std::nullopt},
      {ftn, GroupKind::echo, "RU.GOLF", std::nullopt},
      {ftn, GroupKind::netmail, "Netmail", std::nullopt},
      {nntp, GroupKind::echo, "comp.lang.c", std::nullopt},
  };
  QList<qint64> ids;
  for (const Case& c : cases)
    ids << addMessage(addGroup(c.server, c.kind, c.name), 100 + ids.size());
  groups->reads = 0;
  runTask(capture.markRead(ids, true));
  // Each of the eight messages has its own group, so one call that looks up every group once makes
  // eight reads.
  EXPECT_EQ(groups->reads, int(std::size(cases)));  // each group once in the call
  EXPECT_TRUE(pending(ftn).isEmpty());
  EXPECT_TRUE(pending(nntp).isEmpty());
  QStringList folders;
  for (const FlagOp& op : pending(imap)) {
    folders << op.folder();
    EXPECT_EQ(op.isRead(), true);
    // The mark that was not touched stays empty instead of false, so the queued change says
    // nothing about the star.
    EXPECT_EQ(op.isStarred(), std::nullopt);
  }
  QStringList expected;
  for (const Case& c : cases)
    if (c.folder) expected << *c.folder;
  EXPECT_EQ(folders, expected);
  for (const qint64 id : ids) EXPECT_TRUE(runTask(plain->getSummary(id))->state().isRead());

  // Starring in the sent group stars locally and queues nothing.
  runTask(capture.setStarred(ids[2], true));
  EXPECT_TRUE(runTask(plain->getSummary(ids[2]))->state().isStarred());
  EXPECT_EQ(pending(imap).size(), expected.size());
}

// With neither an article number nor an identity there is nothing by which the server's copy could
// be found, so both marks stay local.
TEST_F(CaptureTest, AMessageWithoutArticleNumberIsMarkedLocallyAndQueuesNothing) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 id = addMessage(addGroup(imap, GroupKind::echo, "INBOX.lists"), std::nullopt);
  runTask(capture.markRead({id}, true));
  runTask(capture.setStarred(id, true));
  EXPECT_TRUE(pending(imap).isEmpty());
  const auto state = runTask(plain->getSummary(id))->state();
  EXPECT_TRUE(state.isRead());
  EXPECT_TRUE(state.isStarred());
}

// A held copy without an article number but with an identity (it lost its UID when the server
// renumbered the folder, and no fetch has matched it again yet): its marks are queued to wait
// for it by identity, each message in a slot of its own, so that the pull after the re-match
// never reverts them. An FTN group's message of the same kind queues nothing.
TEST_F(CaptureTest, AMessageWithAnIdentityButNoArticleNumberQueuesAChangeThatWaitsForIt) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 ftn = addServer(ServerKind::ftn);
  const qint64 group = addGroup(imap, GroupKind::echo, "Echoes/x/KILL");
  const qint64 a = addMessage(group, std::nullopt, QStringLiteral("<a@x>"));
  const qint64 numbered = addMessage(group, 9, QStringLiteral("<n@x>"));
  const qint64 b = addMessage(group, std::nullopt, QStringLiteral("<b@x>"));
  const qint64 echo =
      addMessage(addGroup(ftn, GroupKind::echo, "RU.GOLF"), std::nullopt, std::nullopt,
                 lw::FtnMsgId(QStringLiteral("2:5020/1"), QStringLiteral("1a")));
  runTask(capture.markRead({a, numbered, b, echo}, true));
  runTask(capture.setStarred(a, true));
  runTask(capture.setStarred(echo, true));
  QStringList rows;
  for (const FlagOp& op : pending(imap))
    rows << QStringLiteral("%1 %2 %3 %4")
                .arg(QString::number(op.uid()), op.isRead() == true ? "read" : "-",
                     op.isStarred() == true ? "starred" : "-", op.identity().value_or("none"));
  // The waiting changes take the slots -1 and -2 in the order they are queued; b is the third
  // message stored and still gets -2, so the slot does not come from its id. Starring a finds its
  // waiting row by identity and adds to it instead of taking a new slot. The rows come back in the
  // order they were queued, not sorted by uid.
  EXPECT_EQ(rows, (QStringList{"-1 read starred rfc:<a@x>", "9 read - rfc:<n@x>",
                               "-2 read - rfc:<b@x>"}));
  EXPECT_TRUE(pending(ftn).isEmpty());
  for (const qint64 id : {a, numbered, b, echo})
    EXPECT_TRUE(runTask(plain->getSummary(id))->state().isRead());
  EXPECT_TRUE(runTask(plain->getSummary(a))->state().isStarred());
  EXPECT_TRUE(runTask(plain->getSummary(echo))->state().isStarred());
}

// A group found to queue nothing (an FTN echo whose messages carry MSGIDs, a news group whose
// messages carry article numbers) is not looked up again: its marks are written with the store's
// own look-up, alone or among marks that are captured, one call or many ids at once.
TEST_F(CaptureTest, AGroupKnownToQueueNothingIsMarkedWithoutLookingItUpAgain) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 echoGroup = addGroup(addServer(ServerKind::ftn), GroupKind::echo, "RU.GOLF");
  const qint64 newsGroup = addGroup(addServer(ServerKind::nntp), GroupKind::echo, "comp.lang.c");
  QList<qint64> echoes;
  for (int i = 0; i < 601; ++i)
    echoes << addMessage(echoGroup, std::nullopt, std::nullopt,
                         lw::FtnMsgId(QStringLiteral("2:5020/1"), QString::number(i, 16)));
  const qint64 news1 = addMessage(newsGroup, 11, QStringLiteral("<n1@x>"));
  const qint64 news2 = addMessage(newsGroup, 12, QStringLiteral("<n2@x>"));
  const qint64 mail = addMessage(addGroup(imap, GroupKind::echo, "work"), 7);
  const auto isRead = [&](qint64 id) { return runTask(plain->getSummary(id))->state().isRead(); };

  groups->reads = 0;
  runTask(capture.markRead({echoes[0], news1}, true));
  // The first call has to look up both groups to learn that they queue nothing. The next call
  // marks other messages of the same groups and makes no read, so what is remembered belongs to
  // the group and not to the message.
  EXPECT_EQ(groups->reads, 2);
  groups->reads = 0;
  runTask(capture.markRead({echoes[1], news2}, true));
  EXPECT_EQ(groups->reads, 0);
  for (const qint64 id : {echoes[0], echoes[1], news1, news2}) EXPECT_TRUE(isRead(id));

  // Among a mark that is captured: the captured one queues, every one is written.
  runTask(capture.markRead({echoes[0], mail, news1}, false));
  // Only the IMAP group is looked up, since the other two are already known to queue nothing.
  EXPECT_EQ(groups->reads, 1);
  const QList<FlagOp> ops = pending(imap);
  ASSERT_EQ(ops.size(), 1);
  EXPECT_EQ(ops[0].uid(), 7);
  EXPECT_EQ(ops[0].isRead(), false);
  for (const qint64 id : {echoes[0], mail, news1}) EXPECT_FALSE(isRead(id));

  // Many at once, more than a capture reads in one batch.
  groups->reads = 0;
  runTask(capture.markRead(echoes, true));
  EXPECT_EQ(groups->reads, 0);
  for (const qint64 id : {echoes.first(), echoes[300], echoes.last()}) EXPECT_TRUE(isRead(id));
  // The one operation is still the mail's from the step above; marking 601 echo messages has added
  // nothing.
  EXPECT_EQ(pending(imap).size(), 1);
}

// The two marks run in opposite orders. For read, the operation is queued while the message is
// still unread locally; for starred, the local write comes first. The witness shows this by the
// state it finds at each enqueue, and its two entries show that each call queued once.
TEST_F(CaptureTest, ReadIsCapturedBeforeItsWriteAndStarredAfterIt) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 id = addMessage(addGroup(imap, GroupKind::echo, "work"), 7);
  flagOps->watchId = id;
  runTask(capture.markRead({id}, true));
  runTask(capture.setStarred(id, true));
  ASSERT_EQ(flagOps->seen.size(), 2);
  EXPECT_FALSE(flagOps->seen[0].isRead());    // queued while still unread
  EXPECT_TRUE(flagOps->seen[1].isStarred());  // queued once starred
}

// setFlags goes mark by mark through the captured writes: the store's own setFlags, one
// transaction past the capture, would change the messages locally and queue nothing.
TEST_F(CaptureTest, SetFlagsCapturesEveryMarkAndWritesItLocally) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 group = addGroup(imap, GroupKind::echo, "work");
  const qint64 starred = addMessage(group, 1);
  const qint64 read = addMessage(group, 2);
  const qint64 unread = addMessage(group, 3);
  // Marked read through the plain repository, so that nothing is queued by this step and the later
  // unread mark is a real change.
  runTask(plain->markRead({unread}, true));
  runTask(capture.setFlags({{starred, true}}, {read}, {unread}));
  // Each queued mark by its uid: (read, starred).
  using Marks = std::pair<std::optional<bool>, std::optional<bool>>;
  QHash<qint64, Marks> queued;
  for (const FlagOp& op : pending(imap))
    queued.insert(op.uid(), Marks(op.isRead(), op.isStarred()));
  ASSERT_EQ(queued.size(), 3);
  // Each operation carries only the flag it was made for. Star, read and unread give three
  // different pairs, so a mark that landed on the wrong message would show.
  EXPECT_EQ(queued.value(1), Marks(std::nullopt, true));
  EXPECT_EQ(queued.value(2), Marks(true, std::nullopt));
  EXPECT_EQ(queued.value(3), Marks(false, std::nullopt));
  EXPECT_TRUE(runTask(plain->getSummary(starred))->state().isStarred());
  EXPECT_TRUE(runTask(plain->getSummary(read))->state().isRead());
  EXPECT_FALSE(runTask(plain->getSummary(unread))->state().isRead());
}

TEST_F(CaptureTest, TheRfcIdentityWinsAndReadThenStarLeavesOneRowWithBothFlags) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 group = addGroup(imap, GroupKind::echo, "work");
  const qint64 both =
      addMessage(group, 1, QStringLiteral(" <a@b.example> "),
                 lw::FtnMsgId(QStringLiteral("2:9999/48.1"), QStringLiteral("1a2b")));
  const qint64 ftnOnly =
      addMessage(group, 2, std::nullopt, lw::FtnMsgId(QStringLiteral("2:9999/48.1"), "9f"));
  const qint64 none = addMessage(group, 3);
  runTask(capture.markRead({both, ftnOnly, none}, true));
  runTask(capture.setStarred(both, true));
  const QList<FlagOp> ops = pending(imap);
  // Four marks were made but three rows are left, because the star on uid 1 joined its read row.
  // That row also keeps its first place in the queue.
  ASSERT_EQ(ops.size(), 3);
  EXPECT_EQ(ops[0].uid(), 1);
  EXPECT_EQ(ops[0].identity(), QStringLiteral("rfc:<a@b.example>"));
  EXPECT_EQ(ops[0].isRead(), true);
  EXPECT_EQ(ops[0].isStarred(), true);
  EXPECT_EQ(ops[1].identity(), QStringLiteral("ftn:2:9999/48.1 9f"));
  EXPECT_EQ(ops[2].identity(), std::nullopt);
}

TEST_F(CaptureTest, MarkingManyIdsReadsSummariesInBatchesAndQueuesOnePerMessage) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 group = addGroup(imap, GroupKind::echo, "bulk");
  QList<qint64> ids;
  for (int i = 0; i < 1201; ++i) ids << addMessage(group, 1000 + i);
  ids << 999999;  // not stored: skipped
  runTask(capture.markRead(ids, true));
  EXPECT_EQ(flagOps->enqueues, 1201);
  EXPECT_EQ(flagOps->batches, 1);  // one transaction for the whole mark
  const QList<FlagOp> ops = pending(imap);
  ASSERT_EQ(ops.size(), 1201);
  EXPECT_EQ(ops.first().uid(), 1000);
  // The 1201 messages have the uids 1000 to 2200, so the first and last operations show that the
  // order of the ids held across the batches. The unknown id adds no operation and does not stop
  // the call.
  EXPECT_EQ(ops.last().uid(), 2200);
}

// Only the messages with an article number are captured, in the order the ids were given,
// whatever messages without one stand among them; every message is marked locally.
TEST_F(CaptureTest, MessagesWithoutArticleNumbersAmongManyAreSkippedInTheGivenOrder) {
  const qint64 imap = addServer(ServerKind::imap);
  const qint64 group = addGroup(imap, GroupKind::echo, "mixed");
  QList<qint64> ids;
  QList<qint64> uids;
  for (int i = 0; i < 700; ++i) {
    const bool numbered = i % 3 != 0;
    // Prepending makes the given order the reverse of the stored one, so a result sorted by id
    // would fail. Every third message has no number, and the expected uids run from 5698 down to
    // 5001.
    ids.prepend(addMessage(group, numbered ? std::optional<qint64>(5000 + i) : std::nullopt));
    if (numbered) uids.prepend(5000 + i);
  }
  runTask(capture.markRead(ids, true));
  QList<qint64> queued;
  for (const FlagOp& op : pending(imap)) queued << op.uid();
  EXPECT_EQ(queued, uids);
  // Both ends of the list are messages without a number (i = 699 and i = 0), so this checks that
  // those left out of the queue are still marked locally.
  for (const qint64 id : {ids.first(), ids.last()})
    EXPECT_TRUE(runTask(plain->getSummary(id))->state().isRead());
}

}  // namespace reader_repositories_test
