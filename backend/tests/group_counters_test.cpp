// The group list's derived providers and the counters over a real database: the unread-only
// rule, the template fallback chain, a group loaded once, filter counters kept to their server,
// server totals without hidden groups; and, over fakes, the unsent and outbox recounts after a
// completed sync that never publish an older count.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/groups/group_counts_batch.h"
#include "backend/groups/group_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "core/search/filters.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_outbound_stores.h"
#include "testing/fake_secret_store.h"

namespace group_counters_test {

using lw::AsyncValue;
using lw::Group;
using lw::GroupKind;
using lw::testing::runTask;
using lw::testing::spinUntil;

// The recipient and subject vary by caller. Arrival time and body are the same for all messages
// built here, so a test must tell messages apart by subject, group or id and not by date.
lw::IncomingMessage message(const QString& to, const QString& subject) {
  lw::IncomingMessage::Fields m;
  m.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"));
  m.envelope.to = lw::MessageAddressee(to);
  m.envelope.subject = subject;
  m.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  m.body = lw::EncodedText(QStringLiteral("b"), QByteArray("b"), QStringLiteral("UTF-8"));
  return lw::IncomingMessage(m);
}

// Members are built top to bottom and destroyed in reverse, and the fixture relies on it: the
// database opens inside the temporary directory, the repositories use the database, and the
// container reads the storage. Reordering the fields would let one be used before it exists or
// after it is gone.
class GroupCountersTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("counters.db")};
  // Only the repositories these tests reach are filled in. Drafts and the spool are not set here,
  // so a provider that needs them cannot be read through this storage.
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->servers = std::make_shared<lw::DriftServerRepository>(
        db, std::make_shared<lw::testing::FakeSecretStore>());
    s->groups = std::make_shared<lw::DriftGroupRepository>(db);
    s->messages = std::make_shared<lw::DriftMessageRepository>(db);
    s->savedFilters = std::make_shared<lw::DriftSavedFilterRepository>(db);
    s->composeTemplates = std::make_shared<lw::DriftComposeTemplateRepository>(db);
    s->addressBook = std::make_shared<lw::DriftAddressBookRepository>(
        db, std::make_shared<lw::testing::FakeSecretStore>());
    return s;
  }();
  lw::ProviderContainer scope{{lw::storageProvider.overrideWithValue(storage)}};
  // Subscriptions held for the whole test. Declared after the container, they are destroyed before
  // it.
  std::vector<lw::ProviderSubscription> keep;

  // Inserts a server and returns its row id. The server name is "point" for each one, so tests
  // tell servers apart by user name or id.
  qint64 addServer(const QString& userName, std::optional<qint64> templateId = std::nullopt) {
    lw::ServerConfig::Fields f;
    f.name = QStringLiteral("point");
    f.userName = userName;
    f.templateId = templateId;
    return runTask(storage->servers->upsert(lw::ServerConfig(std::move(f))));
  }
  // Inserts a group and returns its row id. The two optional ids are stored as given, which lets a
  // test point a group at a filter or template that has no row.
  qint64 addGroup(qint64 serverId, const QString& name, GroupKind kind, bool visible = true,
                  std::optional<qint64> filterId = std::nullopt,
                  std::optional<qint64> templateOverride = std::nullopt) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    f.kind = kind;
    f.visible = visible;
    f.filterId = filterId;
    f.templateIdOverride = templateOverride;
    return runTask(storage->groups->upsert(Group(std::move(f))));
  }
  // A read message takes two writes: it is inserted first and then marked read by its id. The
  // recipient is "All", so none of this mail is addressed to a server's user name.
  qint64 addMessage(qint64 groupId, const QString& subject, bool read = false) {
    const qint64 id = runTask(
        storage->messages->insert(groupId, message(QStringLiteral("All"), subject), std::nullopt));
    if (read) runTask(storage->messages->markRead({id}, true));
    return id;
  }
  // The callback does nothing, because tests poll the value with a read. The subscription is what
  // matters: it keeps the provider listened to until the fixture ends.
  template <typename T>
  void listen(const lw::ProviderOf<T>& provider) {
    keep.push_back(scope.listen<T>(provider, [](const T&) {}));
  }
  // A provider that is still loading and a list that is really empty both give an empty result
  // here. Wait for an expected size before comparing names, or the two cases look alike.
  QStringList filteredNames(qint64 serverId) {
    QStringList out;
    const auto value = scope.read(lw::filteredGroupsProvider(serverId));
    if (const auto* list = value.valueOrNull())
      for (const Group& g : *list) out << g.name();
    return out;
  }
  // Waits until the database has answered every watched query of the last change.
  void settle() { lw::testing::settleEvents(150); }
};

// Seven groups go in and four survive the rule. Netmail, Sent and Starred stay without any mail,
// and ru.unread stays for its one unread message. Personal, the filter group without a filter and
// ru.read drop out.
TEST_F(GroupCountersTest, UnreadOnlyKeepsSomeKindsAndGroupsWithUnreadMail) {
  const qint64 s = addServer(QStringLiteral("Ann Point"));
  addGroup(s, QStringLiteral("Netmail"), GroupKind::netmail);
  addGroup(s, QStringLiteral("Sent"), GroupKind::sent);
  addGroup(s, QStringLiteral("Starred"), GroupKind::starred);
  addGroup(s, QStringLiteral("Personal"), GroupKind::personal);
  addGroup(s, QStringLiteral("no filter"), GroupKind::filter);
  const qint64 unread = addGroup(s, QStringLiteral("ru.unread"), GroupKind::echo);
  const qint64 allRead = addGroup(s, QStringLiteral("ru.read"), GroupKind::echo);
  const qint64 last = addMessage(unread, QStringLiteral("news"));
  addMessage(allRead, QStringLiteral("old"), true);
  listen(lw::filteredGroupsProvider(s));
  listen(lw::serversProvider);
  // Both values must have arrived before the switch is turned on. Otherwise a short list could
  // simply mean that the groups had not loaded yet.
  ASSERT_TRUE(spinUntil(
      [&] { return filteredNames(s).size() == 7 && scope.read(lw::serversProvider).hasValue(); }));

  scope.notifier<lw::ServerPrefNotifier<bool>>(lw::unreadGroupsOnlyProvider(s)).set(true);
  // This reads straight after the switch, with no event processing in between, so the counters
  // have had no chance to answer. An unknown count must not hide a group, or the list would
  // flicker empty on every start of the rule.
  EXPECT_EQ(filteredNames(s).size(), 7) << "counters still loading keep every group";
  settle();
  ASSERT_TRUE(spinUntil([&] { return filteredNames(s).size() == 4; }));
  EXPECT_EQ(filteredNames(s), QStringList({"Netmail", "Sent", "Starred", "ru.unread"}));

  // Marking the only unread message takes ru.unread from 1 to 0 unread. The list has to shrink
  // from four to three without the switch or the group being touched again.
  runTask(storage->messages->markRead({last}, true));
  ASSERT_TRUE(spinUntil([&] { return filteredNames(s).size() == 3; }))
      << "the echo leaves as its last unread message is read";
  EXPECT_EQ(filteredNames(s), QStringList({"Netmail", "Sent", "Starred"}));
}

// The chain is checked from the top down: the template picked by the user, the group's override,
// the server's template, the default. An id whose template was removed counts as absent, and the
// search goes on to the next step.
TEST_F(GroupCountersTest, TheTemplateOfAGroupFallsBackThroughPickOverrideServerAndDefault) {
  // Passes id 0 for a new row and returns the id the repository assigned. The cases below compare
  // those returned ids.
  auto add = [&](const char* name) {
    return runTask(storage->composeTemplates->upsert(
        lw::ComposeTemplate(0, QString::fromUtf8(name), {}, {}, {}, {}, {}, false)));
  };
  // This one is inserted first and also sorts first by name, and it is the template expected when
  // nothing else in the chain applies.
  const int first = add("First (default)");
  const int forServer = add("Server");
  const int forGroup = add("Group");
  const int deleted = add("Gone");
  // After this the id names no template, yet it is still used below, once as a pick and once as a
  // group's override.
  runTask(storage->composeTemplates->remove(deleted));
  const qint64 s = addServer(QStringLiteral("Ann"), forServer);
  const qint64 bare = addServer(QStringLiteral("Bob"));
  // Its override exists, so it decides the result whenever the pick is unusable, even though its
  // server has a template of its own.
  const qint64 overridden =
      addGroup(s, QStringLiteral("a"), GroupKind::echo, true, std::nullopt, forGroup);
  // Its override points at the removed template, so resolution must pass over it and reach the
  // server's template.
  const qint64 stale =
      addGroup(s, QStringLiteral("b"), GroupKind::echo, true, std::nullopt, deleted);
  // Neither this group nor its server names a template, which leaves only the default.
  const qint64 plain = addGroup(bare, QStringLiteral("c"), GroupKind::echo);
  struct Case {
    lw::ResolvedTemplateKey key;
    int expected;
  };
  // The key holds the pick, the group and the server, in that order. In the third case both the
  // pick and the override are the removed template, so two steps are skipped before forServer is
  // reached.
  const Case cases[] = {
      {{deleted, overridden, s}, forGroup},  // a deleted pick falls to the group's override
      {{first, overridden, s}, first},       // an existing pick wins
      {{deleted, stale, s}, forServer},      // then the server's template
      {{deleted, plain, bare}, first},       // then the default
  };
  // All the cases are subscribed to before the first wait, so the providers stay alive while the
  // loop below goes through them one by one.
  for (const Case& c : cases) listen(lw::resolvedTemplateProvider(c.key));
  for (const Case& c : cases) {
    ASSERT_TRUE(
        spinUntil([&] { return scope.read(lw::resolvedTemplateProvider(c.key)).has_value(); }));
    EXPECT_EQ(scope.read(lw::resolvedTemplateProvider(c.key))->id(), c.expected);
  }
  // No server was given the id 999. The group and the default template do exist, so the expected
  // empty result shows that the default is not used when the server is missing.
  EXPECT_EQ(scope.read(lw::resolvedTemplateProvider({std::nullopt, plain, 999})), std::nullopt)
      << "no server: none";
}

// Both listeners are attached before any row is written, so the rows can only show up if the
// providers follow later changes.
TEST_F(GroupCountersTest, TheAddressBookAndTemplatesAreWatched) {
  listen(lw::addressBookProvider);
  listen(lw::composeTemplatesProvider);
  lw::AddressBookEntry::Fields e;
  e.name = QStringLiteral("Bob Node");
  runTask(storage->addressBook->upsert(lw::AddressBookEntry(e)));
  // "b" is written before "A", so a list in insertion order would put "b" first and fail the check
  // at the end.
  runTask(storage->composeTemplates->upsert(
      lw::ComposeTemplate(0, QStringLiteral("b"), {}, {}, {}, {}, {}, false)));
  runTask(storage->composeTemplates->upsert(
      lw::ComposeTemplate(0, QStringLiteral("A"), {}, {}, {}, {}, {}, false)));
  // The address book and the templates are updated separately. The wait needs both, since one may
  // be ready while the other still shows its earlier value.
  ASSERT_TRUE(spinUntil([&] {
    const auto book = scope.read(lw::addressBookProvider);
    const auto templates = scope.read(lw::composeTemplatesProvider);
    return book.hasValue() && book.value().size() == 1 && templates.hasValue() &&
           templates.value().size() == 2;
  }));
  EXPECT_EQ(scope.read(lw::addressBookProvider).value().first().name(), QStringLiteral("Bob Node"));
  EXPECT_EQ(scope.read(lw::composeTemplatesProvider).value().first().name(), QStringLiteral("A"))
      << "by name ignoring case";
}

// The provider holds a loaded snapshot and does not follow the row, so code that renames a group
// has to invalidate it to make the new name visible.
TEST_F(GroupCountersTest, AGroupIsLoadedOnceUntilInvalidated) {
  const qint64 s = addServer(QStringLiteral("Ann"));
  const qint64 g = addGroup(s, QStringLiteral("before"), GroupKind::filter);
  EXPECT_EQ(runTask(lw::readFuture(scope, lw::groupProvider(g)))->name(), "before");
  Group renamed = *runTask(storage->groups->getById(g));
  // The copy keeps the id and changes just the name, so the upsert updates the existing row and
  // does not add a second group.
  runTask(storage->groups->upsert(renamed.copyWith({.name = QStringLiteral("after")})));
  // Gives a watched query time to deliver the rename. Without this pause the check for "before"
  // would pass even if the provider did follow the row.
  settle();
  EXPECT_EQ(scope.read(lw::groupProvider(g)).value()->name(), "before");
  scope.invalidate(lw::groupProvider(g));
  EXPECT_EQ(runTask(lw::readFuture(scope, lw::groupProvider(g)))->name(), "after");
  // An id without a row completes with an empty optional, and not with an error.
  EXPECT_EQ(runTask(lw::readFuture(scope, lw::groupProvider(g + 100))), std::nullopt);
}

// Two filter groups on different servers share one saved filter. The counts must differ by server:
// the filter chooses by subject, and the group's server limits where it looks.
TEST_F(GroupCountersTest, FilterCountsOnlyTheirServersMessagesAndZeroWithoutAFilter) {
  const qint64 a = addServer(QStringLiteral("Ann"));
  const qint64 b = addServer(QStringLiteral("Bob"));
  addMessage(addGroup(a, QStringLiteral("a.echo"), GroupKind::echo), QStringLiteral("golf 1"));
  const qint64 bEcho = addGroup(b, QStringLiteral("b.echo"), GroupKind::echo);
  addMessage(bEcho, QStringLiteral("golf 2"));
  addMessage(bEcho, QStringLiteral("golf 3"), true);
  addMessage(bEcho, QStringLiteral("chess"));
  // Matches "golf 1", "golf 2" and "golf 3" but not "chess". Across both servers that would be
  // three messages, a number neither group may show.
  const auto golf = std::make_shared<const lw::FilterCondition>(
      lw::FilterField::subject, lw::FilterRelation::contains,
      lw::StringFilterValue{QStringLiteral("golf")});
  const qint64 filter =
      runTask(storage->savedFilters->upsert(lw::SavedFilter(0, QStringLiteral("golf"), golf)));
  const qint64 aFilter = addGroup(a, QStringLiteral("golf"), GroupKind::filter, true, filter);
  const qint64 bFilter = addGroup(b, QStringLiteral("golf"), GroupKind::filter, true, filter);
  const qint64 none = addGroup(b, QStringLiteral("none"), GroupKind::filter);
  // Points at a filter id that was not created. It has to behave like the group with no filter at
  // all: zero counters and no error.
  const qint64 gone = addGroup(b, QStringLiteral("gone"), GroupKind::filter, true, filter + 50);

  auto counts = [&](qint64 group) {
    return runTask(lw::readFuture(scope, lw::filterCountsProvider(group)));
  };
  const lw::GroupCounts ofA = counts(aFilter);
  EXPECT_EQ(std::make_pair(ofA.total(), ofA.unread()), std::make_pair(qint64(1), qint64(1)));
  const lw::GroupCounts ofB = counts(bFilter);
  // Server B has two matching messages, one of them marked read, so the total is 2 and the unread
  // count is 1.
  EXPECT_EQ(std::make_pair(ofB.total(), ofB.unread()), std::make_pair(qint64(2), qint64(1)));
  // Both the group without a filter and the one whose filter is absent get complete zero counters
  // and no last message, so a row can be drawn for them as for an empty group.
  for (const qint64 g : {none, gone}) {
    const lw::GroupCounts zero = counts(g);
    EXPECT_EQ(std::make_tuple(zero.total(), zero.unread(), zero.unsent(), zero.fresh()),
              std::make_tuple(qint64(0), qint64(0), qint64(0), qint64(0)));
    EXPECT_EQ(zero.lastMessage(), std::nullopt);
  }
  // The row of a filter group reads these counters.
  const Group row = *runTask(storage->groups->getById(bFilter));
  // The addresses are compared, not the values: the choice for a filter group must give the very
  // same provider object that the family returns for this id.
  EXPECT_EQ(&lw::countsProviderFor(row), &lw::filterCountsProvider(bFilter));
}

// With the hidden group included the totals would be 3, so 2 proves it was left out. The
// preference that shows hidden groups changes what is listed, not what is summed.
TEST_F(GroupCountersTest, ServerTotalsLeaveHiddenGroupsOutWhetherOrNotTheyAreShown) {
  const qint64 s = addServer(QStringLiteral("Ann"));
  const qint64 shown = addGroup(s, QStringLiteral("shown"), GroupKind::echo);
  const qint64 hidden = addGroup(s, QStringLiteral("hidden"), GroupKind::echo, false);
  addMessage(shown, QStringLiteral("1"));
  addMessage(shown, QStringLiteral("2"));
  addMessage(hidden, QStringLiteral("3"));
  // A second container over the same storage and database, which differs in taking its counters
  // from the batched source. Both ways of counting must give the same totals.
  lw::ProviderContainer batched{{lw::storageProvider.overrideWithValue(storage),
                                 lw::serverGroupCountsSourceProvider.overrideWithValue(
                                     std::make_shared<lw::DriftServerGroupCountsSource>(db))}};
  for (lw::ProviderContainer* sc : {&scope, &batched}) {
    // Lives for one pass of the outer loop, so the totals stay subscribed while the preference is
    // switched from false to true.
    auto sub = sc->listen<lw::ServerCounts>(lw::serverCountsProvider(s), [](const auto&) {});
    for (const bool showInvisible : {false, true}) {
      sc->notifier<lw::ServerPrefNotifier<bool>>(lw::showInvisibleGroupsProvider(s))
          .set(showInvisible);
      // Reaching 2 is not enough, since the hidden group's count might arrive later. The pause
      // after it gives a wrongly included third message time to appear before the exact
      // comparison.
      ASSERT_TRUE(spinUntil([&] { return sc->read(lw::serverCountsProvider(s)).unread == 2; }));
      settle();
      // The fields are fresh and then unread. No group here was ever entered, so both messages of
      // the shown group count as fresh as well as unread.
      EXPECT_EQ(sc->read(lw::serverCountsProvider(s)), (lw::ServerCounts{2, 2}))
          << (sc == &batched ? "batched" : "per group");
    }
  }
}

// The per-group query serves as the reference, and the batched counters must match it for each
// group, field by field. A change to how one of them counts needs the same change in the other.
TEST_F(GroupCountersTest, BatchedCountersEqualThePerGroupQueryOnASeededDatabase) {
  // Two servers; groups with read and unread mail, one entered before more mail came (fresh),
  // drafts, an empty group, a hidden group.
  lw::DriftDraftRepository draftRepo(db);
  const qint64 a = addServer(QStringLiteral("Ann"));
  const qint64 b = addServer(QStringLiteral("Bob"));
  QList<qint64> all;
  for (qint64 server : {a, b}) {
    const qint64 busy = addGroup(server, QStringLiteral("busy"), GroupKind::echo);
    const qint64 entered = addGroup(server, QStringLiteral("entered"), GroupKind::echo);
    const qint64 empty = addGroup(server, QStringLiteral("empty"), GroupKind::echo);
    const qint64 hidden = addGroup(server, QStringLiteral("hidden"), GroupKind::echo, false);
    const qint64 netmail = addGroup(server, QStringLiteral("Netmail"), GroupKind::netmail);
    // The order matters to the checks below, which pick groups by position: for the first server 0
    // is busy, 1 is entered, 2 is empty, 3 is hidden and 4 is Netmail.
    all << busy << entered << empty << hidden << netmail;
    // Messages 0, 3 and 6 are marked read, which leaves four unread of seven.
    for (int i = 0; i < 7; ++i) addMessage(busy, QStringLiteral("m%1").arg(i), i % 3 == 0);
    addMessage(entered, QStringLiteral("old"));
    // The mark must fall between "old" and the two later messages. Entering the group earlier
    // would make "old" fresh too, and entering it later would leave nothing fresh.
    runTask(storage->groups->markEntered(entered));
    addMessage(entered, QStringLiteral("new"));
    addMessage(entered, QStringLiteral("new, read"), true);
    addMessage(hidden, QStringLiteral("h"));
    // Netmail is listed twice on purpose and gets two drafts. The group called empty gets one, so
    // it has unsent work without a single message.
    for (qint64 g : {netmail, netmail, empty}) {
      lw::Draft::Fields d;
      d.serverId = server;
      d.groupId = g;
      runTask(draftRepo.upsert(lw::Draft(d)));
    }
  }
  lw::ProviderContainer batched{{lw::storageProvider.overrideWithValue(storage),
                                 lw::serverGroupCountsSourceProvider.overrideWithValue(
                                     std::make_shared<lw::DriftServerGroupCountsSource>(db))}};
  // Takes the first value of the repository's own query and the value from the batched container,
  // and compares them for all ten groups. The label tells which stage failed.
  auto compareAll = [&](const char* when) {
    for (qint64 g : all) {
      const lw::GroupCounts query = runTask(lw::firstValue(storage->groups->watchCounts(g)));
      const lw::GroupCounts fromMap = runTask(lw::readFuture(batched, lw::groupCountsProvider(g)));
      EXPECT_EQ(fromMap, query) << when << ", group " << g;
    }
  };
  compareAll("seeded");
  // "old" and "new" are unread, and "new, read" only adds to the total, which gives 3 and 2. Only
  // "new" is both unread and later than the entry mark, so fresh is 1.
  const lw::GroupCounts entered = runTask(lw::readFuture(batched, lw::groupCountsProvider(all[1])));
  EXPECT_EQ(std::make_tuple(entered.total(), entered.unread(), entered.fresh()),
            std::make_tuple(qint64(3), qint64(2), qint64(1)));
  EXPECT_EQ(runTask(lw::readFuture(batched, lw::groupCountsProvider(all[4]))).unsent(), 2);

  // A change reaches the batched counters, and they still agree.
  std::vector<lw::ProviderSubscription> listening;
  // Subscribes to all the batched counters before the change, so that it has to reach them as an
  // update to live providers.
  for (qint64 g : all) {
    listening.push_back(batched.listen<AsyncValue<lw::GroupCounts>>(lw::groupCountsProvider(g),
                                                                    [](const auto&) {}));
  }
  runTask(storage->messages->markRead(runTask(storage->messages->queryUnreadIds(all[0])), true));
  // The comparison has to wait for this. The direct query sees the change at once, while the
  // batched value may still be the earlier one.
  ASSERT_TRUE(spinUntil([&] {
    const auto v = batched.read(lw::groupCountsProvider(all[0]));
    return v.hasValue() && v.value().unread() == 0;
  }));
  compareAll("after marking read");
}

// ---- Unsent and outbox over fakes ---------------------------------------------------------------

class FakeDrafts : public lw::DraftRepository {
 public:
  // Tests push complete draft lists through this controller. The other methods return empty
  // results, since the counters under test need only the watched list.
  lw::StreamController<QList<lw::Draft>> lists;
  QCoro::Task<qint64> upsert(lw::Draft) override { co_return 0; }
  QCoro::Task<qint64> insertQueued(lw::Draft, lw::QueuedDraft) override { co_return 0; }
  QCoro::Task<> remove(qint64) override { co_return; }
  lw::EventStream<QList<lw::Draft>> watchAll() override { return lists.stream(); }
  QCoro::Task<QSet<qint64>> referencedMessageIds() override { co_return {}; }
  QCoro::Task<QSet<QString>> attachmentRels() override { co_return {}; }
  QCoro::Task<> markQueued(qint64, lw::QueuedDraft) override { co_return; }
  QCoro::Task<std::optional<lw::QueuedDraft>> queuedMark(qint64) override {
    co_return std::nullopt;
  }
};

// pendingSend waits until the test opens its gate, so counts can be made to finish out of order.
class GatedSpool : public lw::testing::FakeSpoolRepository {
 public:
  // While false, calls go straight through. Once true, every call to pendingSend adds a gate and
  // waits for it.
  bool gated = false;
  // One entry per waiting call, in the order the calls came. Gates stay in the list after they are
  // opened, so the size is also the number of gated counts started so far.
  std::vector<lw::Completer<>> gates;
  QCoro::Task<QList<lw::SpoolEntry>> pendingSend(qint64 serverId) override {
    if (gated) {
      gates.emplace_back();
      // The task is taken before suspending, so nothing refers into the vector during the wait.
      // Another call may append a gate meanwhile and move the elements.
      auto wait = gates.back().task();
      co_await wait;
    }
    // The spool is read only after the gate opens, so a count sees the entries of that moment and
    // not those from when it was asked for.
    auto read = FakeSpoolRepository::pendingSend(serverId);
    co_return co_await read;
  }
};

lw::Draft draft(qint64 serverId) {
  lw::Draft::Fields f;
  f.serverId = serverId;
  return lw::Draft(f);
}
// An outbound entry with the status "received" is one that pendingSend is expected to return: the
// test below counts it in the outbox.
lw::SpoolEntry outbound(qint64 serverId) {
  lw::SpoolEntry::Fields f;
  f.serverId = serverId;
  f.direction = lw::SpoolDirection::outbound;
  f.status = lw::SpoolStatus::received;
  return lw::SpoolEntry(f);
}

// Runs the counters without a database or a real exchange: drafts and spool are fakes, and
// completed syncs come from a stream the test controls. The streams are declared before the
// container, which listens to them, and so outlive it.
class UnsentCountsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeDrafts> drafts = std::make_shared<FakeDrafts>();
  std::shared_ptr<GatedSpool> spool = std::make_shared<GatedSpool>();
  lw::StreamController<lw::ServerSyncEvent> syncEvents;
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->drafts = drafts;
    s->spool = spool;
    return s;
  }();
  lw::ProviderContainer scope{{lw::storageProvider.overrideWithValue(storage),
                               lw::syncCompletionEventsProvider.overrideWith(
                                   [this](lw::Ref&) { return syncEvents.stream(); })}};
  // Only the server id varies. The counters are expected to react to any completed sync, whichever
  // server it belongs to.
  void completeSyncOf(qint64 serverId) {
    syncEvents.add(lw::ServerSyncEvent{serverId, lw::SyncTrigger::manual, lw::SyncCompleted{}});
  }
};

TEST_F(UnsentCountsTest, ACompletedSyncOfAnyServerRecountsUnsentAndOutbox) {
  const qint64 a = 1, b = 2;
  QList<qint64> unsentB, outboxB;
  auto s1 = scope.listen<AsyncValue<qint64>>(lw::serverUnsentProvider(b), [&](const auto& v) {
    if (v.hasValue()) unsentB << v.value();
  });
  auto s2 = scope.listen<AsyncValue<qint64>>(lw::serverOutboxCountProvider(b), [&](const auto& v) {
    if (v.hasValue()) outboxB << v.value();
  });
  runTask(spool->upsert(outbound(b)));
  // Server B owns two of the three drafts. With its one spool entry that makes 3 unsent, while the
  // outbox counts the spool alone and shows 1.
  drafts->lists.add({draft(a), draft(b), draft(b)});
  ASSERT_TRUE(spinUntil([&] { return !unsentB.isEmpty() && !outboxB.isEmpty(); }));
  EXPECT_EQ(unsentB.last(), 3);
  EXPECT_EQ(outboxB.last(), 1);

  // The spool changes without a drafts change: only a completed sync (here of server A) shows it.
  runTask(spool->upsert(outbound(b)));
  // This entry belongs to server A. It must never show up in B's numbers, though it is A's sync
  // that triggers the recount.
  runTask(spool->upsert(outbound(a)));
  lw::testing::settleEvents();
  EXPECT_EQ(unsentB.last(), 3);
  completeSyncOf(a);
  drafts->lists.add({draft(b), draft(b)});  // the rebuilt member hears the drafts again
  // B now has two spool entries, so the outbox goes from 1 to 2 and unsent to 2 drafts plus 2
  // entries, which is 4.
  ASSERT_TRUE(spinUntil([&] { return outboxB.last() == 2; }));
  EXPECT_EQ(unsentB.last(), 4);
}

// Counts wait on the spool, so a slow one could overwrite a newer one. The gates force that
// situation: counts from one subscription run one after another, and a count started before a sync
// is thrown away.
TEST_F(UnsentCountsTest, CountsArePublishedInOrderAndAnInvalidatedCountIsDropped) {
  const qint64 s = 1;
  QList<qint64> seen;
  auto sub = scope.listen<AsyncValue<qint64>>(lw::serverUnsentProvider(s), [&](const auto& v) {
    if (v.hasValue()) seen << v.value();
  });
  // From here each count stops at its own gate, and the test decides when it finishes.
  spool->gated = true;
  drafts->lists.add({draft(s)});
  drafts->lists.add({draft(s), draft(s), draft(s)});
  // Two lists were added but only the first count has started. The second is started once the
  // first is done, so the two cannot overtake each other.
  ASSERT_EQ(spool->gates.size(), 1u) << "one count at a time";
  spool->gates[0].complete();
  ASSERT_TRUE(spinUntil([&] { return spool->gates.size() == 2; }));
  spool->gates[1].complete();
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
  // The spool is empty, so each value is just the number of drafts in its list: 1, then 3.
  EXPECT_EQ(seen, QList<qint64>({1, 3}));

  // A sync completes while a count runs: that count is discarded, the fresh one is published.
  drafts->lists.add({draft(s), draft(s)});
  ASSERT_TRUE(spinUntil([&] { return spool->gates.size() == 3; }));
  // Server 7 is not the one being counted, yet its sync still restarts the counter while the count
  // at the third gate is waiting.
  completeSyncOf(7);
  drafts->lists.add({draft(s), draft(s), draft(s), draft(s)});
  // The new count starts although the third gate is still closed, so a rebuilt counter does not
  // queue behind the abandoned one.
  ASSERT_TRUE(spinUntil([&] { return spool->gates.size() == 4; }));
  spool->gates[3].complete();
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 3; }));
  // This count would give 2, from the list of two drafts. Publishing it now would replace the
  // newer 4, so the sequence must stay at 1, 3, 4.
  spool->gates[2].complete();  // the discarded count finishes late
  lw::testing::settleEvents();
  EXPECT_EQ(seen, QList<qint64>({1, 3, 4}));
}

}  // namespace group_counters_test

namespace group_counters_test {

// Server totals over controlled streams: a counter whose query fails keeps adding its last value;
// one that never had a value adds nothing.
TEST(ServerCountsTest, AFailedCounterAddsItsLastValue) {
  lw::StreamController<QList<Group>> groups;
  // One controller per group id, declared before the container because its overrides refer to this
  // map. An id outside 1 to 3 would make the lookup throw.
  std::map<qint64, std::shared_ptr<lw::StreamController<lw::GroupCounts>>> counters;
  for (qint64 id : {1, 2, 3})
    counters[id] = std::make_shared<lw::StreamController<lw::GroupCounts>>();
  lw::ProviderContainer scope{
      {lw::groupsProvider.overrideWith([&groups](const qint64&) {
         return std::make_unique<lw::StreamNotifier<QList<Group>>>(
             [&groups](lw::Ref&) { return groups.stream(); });
       }),
       lw::groupQueryCountsProvider.overrideWith([&counters](const qint64& id) {
         auto stream = counters.at(id)->stream();
         return std::make_unique<lw::StreamNotifier<lw::GroupCounts>>(
             [stream](lw::Ref&) { return stream; });
       })}};
  auto sub = scope.listen<lw::ServerCounts>(lw::serverCountsProvider(9), [](const auto&) {});
  QList<Group> list;
  for (qint64 id : {1, 2, 3}) {
    Group::Fields f;
    f.id = id;
    f.serverId = 9;
    f.name = QStringLiteral("g%1").arg(id);
    f.visible = true;
    list << Group(f);
  }
  // The list goes in before the counters, since it tells the totals which groups to add up.
  groups.add(list);
  counters[1]->add(lw::GroupCounts(10, 4, 0, 1));
  counters[2]->add(lw::GroupCounts(5, 2, 0, 2));
  // The arguments of a counter are total, unread, unsent and fresh. Groups 1 and 2 give fresh 1 +
  // 2 = 3 and unread 4 + 2 = 6. The sum is read without waiting, so values must pass through
  // synchronously.
  EXPECT_EQ(scope.read(lw::serverCountsProvider(9)), (lw::ServerCounts{3, 6}))
      << "group 3 has no value yet: it adds 0";
  counters[2]->addError(std::make_exception_ptr(lw::StateError(QStringLiteral("disk I/O error"))));
  // The group's own counter does report the error. Only the server total goes on using the value
  // from before it.
  EXPECT_TRUE(scope.read(lw::groupCountsProvider(2)).hasError());
  EXPECT_EQ(scope.read(lw::serverCountsProvider(9)), (lw::ServerCounts{3, 6}))
      << "the failed counter keeps its last value";
  counters[1]->add(lw::GroupCounts(10, 1, 0, 0));
  // Group 1 now adds 0 fresh and 1 unread, and group 2 still adds its last 2 and 2. A failed
  // counter therefore does not freeze the total for the others.
  EXPECT_EQ(scope.read(lw::serverCountsProvider(9)), (lw::ServerCounts{2, 3}));
}

}  // namespace group_counters_test
