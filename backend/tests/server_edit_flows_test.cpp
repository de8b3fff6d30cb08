// The server editor's save and delete over a real database: the expiry question, the special
// groups per kind, a failed save that is retried without a second server, the launch target and
// group-list settings a deletion cleans up, rescoring only with collected conditions, and the
// deletion refused while the server's exchange runs.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "backend/servers/server_edit_flows.h"
#include "backend/settings/setting_notifiers.h"
#include "core/search/filters.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace server_edit_flows_test {

using lw::EditField;
using lw::Group;
using lw::GroupKind;
using lw::LaunchTarget;
using lw::testing::runTask;

// The database's groups, with upserts that fail while `failUpserts` is above 0.
class FlakyGroups : public lw::GroupRepository {
 public:
  // Forwards every call except upsert unchanged, so groups written through this class land in the
  // same database that the other repositories of the fixture use.
  explicit FlakyGroups(lw::LarkwingDatabase& db) : _inner(db) {}
  // Counts down by one with each failure. With 1, the first upsert throws and the next one goes
  // through, which is what a retry test needs.
  int failUpserts = 0;

  QCoro::Task<std::optional<Group>> getByName(qint64 s, QString n) override {
    return _inner.getByName(s, std::move(n));
  }
  QCoro::Task<std::optional<Group>> getById(qint64 id) override { return _inner.getById(id); }
  QCoro::Task<QList<Group>> getByServer(qint64 s) override { return _inner.getByServer(s); }
  lw::EventStream<QList<Group>> watchByServer(qint64 s) override { return _inner.watchByServer(s); }
  QCoro::Task<> setDescription(qint64 id, QString d) override {
    return _inner.setDescription(id, std::move(d));
  }
  QCoro::Task<> markEntered(qint64 id) override { return _inner.markEntered(id); }
  QCoro::Task<> markPurged(qint64 id, QDateTime at) override {
    return _inner.markPurged(id, std::move(at));
  }
  lw::EventStream<lw::GroupCounts> watchCounts(qint64 g) override { return _inner.watchCounts(g); }
  QCoro::Task<qint64> upsert(Group g) override {
    if (failUpserts > 0) {
      --failUpserts;
      // The text reaches the user: the failed-save test expects it after the prefix, as "Could not
      // save: disk full".
      throw lw::StateError(QStringLiteral("disk full"));
    }
    return _inner.upsert(std::move(g));
  }
  QCoro::Task<> remove(qint64 id) override { return _inner.remove(id); }

 private:
  lw::DriftGroupRepository _inner;
};

// Plays the user and records what the flows ask of the screen. One object serves a whole test, so
// lists and counters pile up over several saves or deletions; tests clear the lists or compare a
// counter with its earlier value.
class FakeScreen : public lw::ServerEditScreen {
 public:
  bool answer = true;
  bool shown = true;
  QStringList asked, snacks;
  int closed = 0, wentHome = 0, fieldErrors = 0;
  QCoro::Task<bool> confirm(QString label, QString title, QString body) override {
    // Only the title is kept, because the tests tell the expiry question from the deletion
    // question by it.
    asked << title;
    (void)label;
    (void)body;
    co_return answer;
  }
  bool isShown() const override { return shown; }
  void showFieldErrors(const QList<std::pair<EditField, QString>>& errors) override {
    fieldErrors += errors.size();
  }
  void close() override { ++closed; }
  void goToServerList() override { ++wentHome; }
  void showSnack(QString text) override { snacks << text; }
};

class ServerEditFlowsTest : public ::testing::Test {
 protected:
  // Member order matters here: db opens a file in dir, storage is built from db and groups, and
  // scope hands out storage and guard. Destruction runs the other way, so the directory goes last,
  // after the database that lives in it.
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("flows.db")};
  // Kept under its concrete type as well as inside storage, so that a test can set failUpserts on
  // the very object the flow writes through.
  std::shared_ptr<FlakyGroups> groups = std::make_shared<FlakyGroups>(db);
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->servers = std::make_shared<lw::DriftServerRepository>(
        db, std::make_shared<lw::testing::FakeSecretStore>());
    s->groups = groups;
    s->messages = std::make_shared<lw::DriftMessageRepository>(db);
    s->savedFilters = std::make_shared<lw::DriftSavedFilterRepository>(db);
    s->composeTemplates = std::make_shared<lw::DriftComposeTemplateRepository>(db);
    return s;
  }();
  // The override below returns a copy of this guard at the moment it runs. A test therefore has to
  // fill in the guard before the flow asks for it.
  lw::ServerExchangeGuard guard;
  lw::ProviderContainer scope{
      {lw::storageProvider.overrideWithValue(storage),
       lw::serverExchangeGuardProvider.overrideWith([this](lw::Ref&) { return guard; })}};
  // The language is fixed, so the expected questions and messages do not depend on the machine's
  // locale.
  const lw::AppLocalizations& en = lw::lookupAppLocalizations(QStringLiteral("en"));
  FakeScreen screen;

  // Reads the database again on each call, so the expectations see what was really stored and not
  // what the model holds.
  QList<lw::ServerConfig> servers() { return runTask(storage->servers->getAll()); }
  QStringList groupNames(qint64 serverId) {
    QStringList out;
    for (const Group& g : runTask(storage->groups->getByServer(serverId))) out << g.name();
    return out;
  }
  // Fills in the FTN addresses for every kind. For IMAP and NNTP they are surplus text, which must
  // neither fail validation nor end up in the stored server.
  static void fillNew(lw::ServerEditModel& m, lw::ServerKind kind) {
    m.load(std::nullopt);
    m.setKind(kind);
    m.setText(EditField::name, QStringLiteral("Uplink"));
    m.setText(EditField::host, QStringLiteral("bbs.example"));
    m.setText(EditField::username, QStringLiteral("ann"));
    m.setText(EditField::password, QStringLiteral("secret"));
    m.setText(EditField::ownAddress, QStringLiteral("2:9999/10.7"));
    m.setText(EditField::uplink, QStringLiteral("2:9999/10"));
  }
  // Writes to the repository directly instead of going through the editor's save, so deletion
  // tests control which groups the server has.
  qint64 addServer(const QString& name) {
    lw::ServerConfig::Fields f;
    f.name = name;
    return runTask(storage->servers->upsert(lw::ServerConfig(std::move(f))));
  }
  // filterId ties a filter group to its saved filter; groups of other kinds leave it empty.
  qint64 addGroup(qint64 serverId, const QString& name, GroupKind kind,
                  std::optional<qint64> filterId = std::nullopt) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    f.kind = kind;
    f.filterId = filterId;
    return runTask(storage->groups->upsert(Group(std::move(f))));
  }
};

TEST_F(ServerEditFlowsTest, ANewServerIsStoredWithItsSpecialGroupsAfterTheExpiryQuestion) {
  struct Case {
    lw::ServerKind kind;
    QStringList groups;
  };
  const Case cases[] = {
      {lw::ServerKind::ftn, {"Netmail", "Starred", "Personal"}},
      {lw::ServerKind::imap, {"Netmail", "Starred", "Personal"}},
      {lw::ServerKind::nntp, {"Starred", "Personal"}},
  };
  for (const Case& c : cases) {
    lw::ServerEditModel model;
    fillNew(model, c.kind);
    // A limit on a server that had none is what raises the question; without this line save would
    // have nothing to ask.
    model.setText(EditField::keepCount, QStringLiteral("500"));
    // The form has to be valid for each kind, so that a save that stores nothing can be put down
    // to the declined question alone.
    ASSERT_TRUE(model.validate(en).isEmpty());
    lw::ServerEditActions actions(scope, model, screen, en);
    const qsizetype before = servers().size();

    screen.answer = false;  // declined: nothing stored, the form stays
    screen.asked.clear();
    runTask(actions.save());
    EXPECT_EQ(screen.asked, QStringList({QStringLiteral("Enable message expiry?")}));
    EXPECT_EQ(servers().size(), before);
    // A declined save must lower the saving flag too, since the same actions object saves again a
    // few lines below.
    EXPECT_FALSE(actions.saving());

    screen.answer = true;
    // Earlier rounds of the loop have already closed the screen, so only the difference counts.
    const int closed = screen.closed;
    runTask(actions.save());
    ASSERT_EQ(servers().size(), before + 1);
    // Relies on getAll listing the newest server last.
    const lw::ServerConfig stored = servers().last();
    EXPECT_EQ(stored.keepCount(), 500);
    EXPECT_EQ(groupNames(stored.id()), c.groups);
    EXPECT_EQ(screen.closed, closed + 1);
    EXPECT_EQ(stored.answerPing(), false);
    // All three forms carried an own address, but only the FTN server may keep it as its identity.
    EXPECT_EQ(stored.identity().has_value(), c.kind == lw::ServerKind::ftn);
  }
  // A server that already had a limit is saved without the question, whatever the new limits.
  lw::ServerEditModel model(servers().first().id());
  // This is the FTN server from the first round, stored with keepCount 500. The edit swaps that
  // for 30 days, so a limit exists before and after.
  model.load(servers().first());
  model.setText(EditField::keepDays, QStringLiteral("30"));
  model.setText(EditField::keepCount, QString());
  lw::ServerEditActions actions(scope, model, screen, en);
  screen.asked.clear();
  runTask(actions.save());
  EXPECT_EQ(screen.asked, QStringList());
  EXPECT_EQ(servers().first().keepDays(), 30);
}

TEST_F(ServerEditFlowsTest, AFailedSaveKeepsTheFormAndARetryStoresNoSecondServer) {
  lw::ServerEditModel model;
  fillNew(model, lw::ServerKind::ftn);
  model.setText(EditField::name, QStringLiteral("Edited"));
  lw::ServerEditActions actions(scope, model, screen, en);
  groups->failUpserts = 1;  // the server is stored, its Netmail group is not
  runTask(actions.save());
  // The message joins a fixed prefix with the text of the exception thrown by the group upsert.
  EXPECT_EQ(screen.snacks, QStringList({QStringLiteral("Could not save: disk full")}));
  EXPECT_FALSE(actions.saving());
  EXPECT_EQ(screen.closed, 0);
  // The form still counts as unsaved, although the server row itself is already in the database.
  EXPECT_TRUE(model.edited());
  // The server row is not rolled back when a group fails. The retry must therefore find it by id,
  // or it would insert a second one.
  ASSERT_EQ(servers().size(), 1);

  // failUpserts is down to 0 now, so this run updates the row and also adds the groups that the
  // first run did not reach.
  runTask(actions.save());
  ASSERT_EQ(servers().size(), 1) << "the retry updated the stored server";
  EXPECT_EQ(groupNames(servers().first().id()), QStringList({"Netmail", "Starred", "Personal"}));
  EXPECT_EQ(screen.closed, 1);

  // A server deleted behind the editor's back: the repository refuses, the form stays.
  const qint64 id = servers().first().id();
  // Loaded before the removal, so the model still holds the id of a row that is about to vanish.
  // Saving it is then an update without a target, not an insert.
  lw::ServerEditModel stale(id);
  stale.load(servers().first());
  runTask(storage->servers->remove(id));
  lw::ServerEditActions staleActions(scope, stale, screen, en);
  screen.snacks.clear();
  runTask(staleActions.save());
  EXPECT_EQ(screen.snacks,
            QStringList({QStringLiteral("Could not save: Cannot update missing server ") +
                         QString::number(id)}));
  EXPECT_TRUE(servers().isEmpty());
}

TEST_F(ServerEditFlowsTest, DeletingCleansUpTheLaunchTargetAndTheGroupListSettings) {
  // The notifier changes the live setting that scope.read returns further down, so the test sees
  // both sides of the same state.
  auto& launch =
      scope.notifier<lw::PrefNotifier<std::optional<LaunchTarget>>>(lw::launchTargetProvider);
  const qint64 other = addServer(QStringLiteral("Other"));
  const qint64 otherGroup = addGroup(other, QStringLiteral("other.echo"), GroupKind::echo);
  struct Case {
    const char* what;
    bool targetsDeleted;  // server target when !group
    bool group;
    bool cleared;
  };
  // The launch target is cleared only when it points into the deleted server, whether at the
  // server itself or at one of its groups. A target elsewhere must survive unchanged.
  const Case cases[] = {
      {"this server", true, false, true},
      {"a group of this server", true, true, true},
      {"another server", false, false, false},
      {"a group of another server", false, true, false},
  };
  for (const Case& c : cases) {
    const qint64 id = addServer(QStringLiteral("Doomed"));
    const qint64 echo = addGroup(id, QStringLiteral("doomed.echo"), GroupKind::echo);
    // Worked through: {true, true} gives the group doomed.echo, {false, true} gives other.echo,
    // {true, false} the doomed server and {false, false} the server Other.
    const LaunchTarget target = c.group ? LaunchTarget::group(c.targetsDeleted ? echo : otherGroup)
                                        : LaunchTarget::server(c.targetsDeleted ? id : other);
    launch.set(target);
    // Both settings are written for this id first, so that the key check at the end of the round
    // has something to look for.
    scope.notifier<lw::ServerPrefNotifier<bool>>(lw::unreadGroupsOnlyProvider(id)).set(true);
    scope.notifier<lw::ServerPrefNotifier<bool>>(lw::showInvisibleGroupsProvider(id)).set(true);

    lw::ServerEditModel model(id);
    model.load(runTask(storage->servers->getById(id)));
    lw::ServerEditActions actions(scope, model, screen, en);
    screen.asked.clear();
    const int home = screen.wentHome;
    runTask(actions.remove());
    EXPECT_EQ(screen.asked, QStringList({QStringLiteral("Delete server?")})) << c.what;
    EXPECT_EQ(screen.wentHome, home + 1) << c.what;
    EXPECT_FALSE(runTask(storage->servers->getById(id)).has_value()) << c.what;
    EXPECT_EQ(scope.read(lw::launchTargetProvider),
              c.cleared ? std::nullopt : std::optional<LaunchTarget>(target))
        << c.what;
    auto prefs = scope.read(lw::prefsProvider);
    // Compares the stored setting with the live one. Clearing only one of them would let the old
    // target come back or linger until a restart.
    EXPECT_EQ(prefs->launchTarget(), scope.read(lw::launchTargetProvider)) << c.what;
    for (const QString& key :
         {QStringLiteral("unread_groups_only_"), QStringLiteral("show_invisible_")}) {
      // The key itself must be gone; a value reset to false would still fail here.
      EXPECT_FALSE(prefs->backend().keys().contains(key + QString::number(id))) << c.what;
    }
  }
  // Declining the question deletes nothing.
  screen.answer = false;
  // Uses the server Other, which none of the rounds above deleted, so its survival can only come
  // from the declined question.
  lw::ServerEditModel model(other);
  model.load(runTask(storage->servers->getById(other)));
  lw::ServerEditActions actions(scope, model, screen, en);
  runTask(actions.remove());
  EXPECT_TRUE(runTask(storage->servers->getById(other)).has_value());
}

TEST_F(ServerEditFlowsTest, DeletingRescoresOnlyWithTheScoreRulesOfItsFilterGroups) {
  // Another server's message scored +5 by a rule that lives only in the doomed server's filter:
  // once that filter goes with the server, rescoring its condition brings the score back to 0.
  const qint64 keep = addServer(QStringLiteral("Keep"));
  // The message sits on the kept server, so it outlives both deletions and its score can still be
  // read.
  const qint64 keepEcho = addGroup(keep, QStringLiteral("keep.echo"), GroupKind::echo);
  lw::IncomingMessage::Fields m;
  m.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"));
  m.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
  // Contains "golf", so the condition built below matches this message in both rounds.
  m.envelope.subject = QStringLiteral("golf results");
  m.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  m.body = lw::EncodedText(QStringLiteral("b"), QByteArray("b"), QStringLiteral("UTF-8"));
  const qint64 message =
      runTask(storage->messages->insert(keepEcho, lw::IncomingMessage(m), std::nullopt));

  for (const bool withRules : {false, true}) {
    // The score is set by hand at the start of each round, so neither round depends on what the
    // other left behind.
    runTask(storage->messages->setScore(message, 5));
    const auto golf = std::make_shared<const lw::FilterCondition>(
        lw::FilterField::subject, lw::FilterRelation::contains,
        lw::StringFilterValue{QStringLiteral("golf")});
    QList<lw::ScoreRule> rules;
    // The filter's condition matches in both rounds, but only a score rule makes the deletion
    // rescore. Its value equals the score set above, so without the rule nothing of the 5 remains.
    if (withRules) rules.append(lw::ScoreRule(golf, 5));
    const qint64 filter = runTask(
        storage->savedFilters->upsert(lw::SavedFilter(0, QStringLiteral("golf"), golf, rules)));
    const qint64 id = addServer(QStringLiteral("Doomed"));
    addGroup(id, QStringLiteral("golf"), GroupKind::filter, filter);

    lw::ServerEditModel model(id);
    model.load(runTask(storage->servers->getById(id)));
    lw::ServerEditActions actions(scope, model, screen, en);
    runTask(actions.remove());
    // The filter goes with its group, so its rules have to be collected before the deletion;
    // afterwards they can no longer be read.
    EXPECT_FALSE(runTask(storage->savedFilters->getById(filter)).has_value());
    EXPECT_EQ(runTask(storage->messages->getSummary(message))->state().score(), withRules ? 0 : 5)
        << (withRules ? "rescored with the collected rule" : "nothing collected, nothing rescored");
  }
}

TEST_F(ServerEditFlowsTest, DeletingIsRefusedWhileTheServersExchangeRuns) {
  const qint64 id = addServer(QStringLiteral("Busy"));
  // The test takes leases through this handle and the guard looks them up through its copy, so
  // both must work on the same directory.
  lw::SyncStatusDb status = lw::SyncStatusDb::inDir(dir.path());
  qint64 syncing = id;
  // Captures syncing by reference, so a later change to the variable also reaches the copy of the
  // guard that the provider returns.
  guard.isSyncing = [&syncing](qint64 serverId) { return serverId == syncing; };
  guard.statusDb = status;
  lw::ServerEditModel model(id);
  model.load(runTask(storage->servers->getById(id)));
  lw::ServerEditActions actions(scope, model, screen, en);
  const QString busy = QStringLiteral("A mail exchange is running — try again when it finishes");

  runTask(actions.remove());  // the engine runs (or has queued) a sync of the server
  EXPECT_EQ(screen.snacks, QStringList({busy}));

  // isSyncing now answers false for this server, which leaves the lease as the only reason to
  // refuse.
  syncing = 0;
  // For id 3 the key is "server_3". It has to match the key the deletion looks up, or the lease
  // taken here would go unnoticed.
  const QString key = QStringLiteral("server_") + QString::number(id);
  ASSERT_TRUE(status.tryAcquireLease(key, QStringLiteral("app-1")));  // a session holds the lease
  runTask(actions.remove());
  EXPECT_EQ(screen.snacks, QStringList({busy, busy}));
  EXPECT_TRUE(runTask(storage->servers->getById(id)).has_value());
  // A refusal must leave the user on the editor as well as keep the server.
  EXPECT_EQ(screen.wentHome, 0);

  status.releaseLease(key, QStringLiteral("app-1"));
  runTask(actions.remove());
  EXPECT_FALSE(runTask(storage->servers->getById(id)).has_value());
  // A different owner takes the lease, so this fails if the deletion leaves one of its own on the
  // key.
  EXPECT_TRUE(status.tryAcquireLease(key, QStringLiteral("app-2"))) << "the lease was released";
}

}  // namespace server_edit_flows_test
