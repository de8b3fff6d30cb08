// The launch target (its text form, the stored keys, the start location, its display) and
// blocked senders (the stored entries, the matching rule, the prepared matcher).
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_storage.h"
#include "backend/groups/blocked_senders.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/launch_target_display.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/startup/startup.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace launch_and_blocked_test {

using lw::BlockedSender;
using lw::LaunchTarget;
using lw::MessageAddressee;
using lw::testing::runTask;
using lw::testing::spinUntil;

// Expected and parsed values are both optionals, so a refused text has to come back as nullopt and
// not as a target with some default id. The kind is matched with its case ("Group:12" is refused)
// and needs its colon, and the id must be a number from 1 up: "group:0" and "group:-4" are refused
// like "group:x". A null string and an absent one both give no target.
TEST(LaunchTarget, ParsesOnlyGroupOrServerWithAnIdAboveZero) {
  const struct {
    std::optional<QString> text;
    std::optional<LaunchTarget> expected;
  } cases[] = {
      {QStringLiteral("group:12"), LaunchTarget::group(12)},
      {QStringLiteral("server:3"), LaunchTarget::server(3)},
      {QStringLiteral("group:0"), std::nullopt},
      {QStringLiteral("group:-4"), std::nullopt},
      {QStringLiteral("group:"), std::nullopt},
      {QStringLiteral("group:x"), std::nullopt},
      {QStringLiteral("Group:12"), std::nullopt},
      {QStringLiteral("folder:12"), std::nullopt},
      {QStringLiteral("group12"), std::nullopt},
      {QString(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LaunchTarget::tryParse(c.text), c.expected) << c.text.value_or("none").toStdString();
  // Group 5 and server 5 share the id, so equality and the hash must both take in the kind as
  // well.
  EXPECT_NE(LaunchTarget::group(5), LaunchTarget::server(5));
  EXPECT_NE(qHash(LaunchTarget::group(5)), qHash(LaunchTarget::server(5)));
  // toString is for reading, while encode gives the stored form: "server:3" is a text tryParse
  // accepts in the table above.
  EXPECT_EQ(LaunchTarget::group(5).toString(), QStringLiteral("LaunchTarget.group(5)"));
  EXPECT_EQ(LaunchTarget::server(3).encode(), QStringLiteral("server:3"));
}

// Members are built in the order they are declared, and that order matters: the database file lies
// in dir, the repositories use db, and scope takes storage and prefs. Destruction runs the other
// way, so the database is gone before its temporary directory is removed.
class LaunchLocation : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("launch.db")};
  // The lambda runs once, while the fixture is built. Both repositories work on the same db, so a
  // group can be stored under a server that the other repository has just added.
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->servers = std::make_shared<lw::DriftServerRepository>(
        db, std::make_shared<lw::testing::FakeSecretStore>());
    s->groups = std::make_shared<lw::DriftGroupRepository>(db);
    return s;
  }();
  std::shared_ptr<lw::PrefsStore> prefs = std::make_shared<lw::PrefsStore>();
  // The overrides hand the providers the same storage and prefs objects that the test bodies use
  // directly, so a row added through storage is visible to a provider read from scope.
  lw::ProviderContainer scope{
      {lw::storageProvider.overrideWithValue(storage), lw::prefsProvider.overrideWithValue(prefs)}};

  // The id is left unset, so upsert adds a new row and returns the id it was given; the tests
  // build expected paths and targets from that result, not from fixed numbers.
  qint64 addServer(const QString& name) {
    lw::ServerConfig::Fields f;
    f.name = name;
    return runTask(storage->servers->upsert(lw::ServerConfig(std::move(f))));
  }
  qint64 addGroup(qint64 serverId, const QString& name) {
    lw::Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    return runTask(storage->groups->upsert(lw::Group(std::move(f))));
  }
  // Tells whether the key is present, whatever its value, which lets a test distinguish a removed
  // key from one that merely no longer has an effect.
  bool stored(const char* key) { return prefs->backend().find(QString::fromLatin1(key)); }
};

// Walks through three states of the preferences: no key at all gives the root "/", an id under the
// old key launch_group is read as a group target, and a target stored by the setter replaces that
// old key.
TEST_F(LaunchLocation, GroupsAndServersThatExistAndTheLegacyKey) {
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 group = addGroup(server, QStringLiteral("RU.GOLF"));
  EXPECT_EQ(runTask(lw::launchLocation(*prefs, *storage)), QStringLiteral("/"));
  // Written through the backend because setLaunchTarget would not leave this key in place, as the
  // check after the setter below shows.
  runTask(prefs->backend().setInt(QStringLiteral("launch_group"), group));
  EXPECT_EQ(prefs->launchTarget(), LaunchTarget::group(group));
  // The target holds just the group id, so the server part of the path has to come from the stored
  // group. With server 1 and group 1 the result is "/server/1/group/1".
  EXPECT_EQ(
      runTask(lw::launchLocation(*prefs, *storage)),
      QStringLiteral("/server/%1/group/%2").arg(QString::number(server), QString::number(group)));
  runTask(prefs->setLaunchTarget(LaunchTarget::server(server)));
  // The setter must drop the old key; otherwise two targets would be stored, and the old one could
  // come back once the new one is cleared.
  EXPECT_FALSE(stored("launch_group"));
  EXPECT_EQ(runTask(lw::launchLocation(*prefs, *storage)),
            QStringLiteral("/server/") + QString::number(server));
}

// A target that points at a missing row must not stop the start: the location falls back to "/",
// and the stored keys are cleared so that the next start does not look for the same missing row.
TEST_F(LaunchLocation, ATargetWhoseGroupIsGoneGivesTheServerListAndLeavesNoKey) {
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 group = addGroup(server, QStringLiteral("RU.GOLF"));
  // The text form is written directly so that both keys can be present at once; setLaunchTarget
  // would remove launch_group.
  runTask(prefs->backend().setString(QStringLiteral("launch_target"),
                                     QStringLiteral("group:%1").arg(group)));
  // The old key must go together with the new one. Were launch_target alone removed, the next read
  // would fall back to launch_group and find a target again.
  runTask(prefs->backend().setInt(QStringLiteral("launch_group"), 7));
  runTask(storage->groups->remove(group));
  EXPECT_EQ(runTask(lw::launchLocation(*prefs, *storage)), QStringLiteral("/"));
  EXPECT_FALSE(stored("launch_target"));
  EXPECT_FALSE(stored("launch_group"));

  // No server has this id, since one server was added and the id lies 40 above it. A server target
  // is checked for existence just as a group target is.
  runTask(prefs->setLaunchTarget(LaunchTarget::server(server + 40)));
  EXPECT_EQ(runTask(lw::launchLocation(*prefs, *storage)), QStringLiteral("/"));
  EXPECT_FALSE(stored("launch_target"));
}

// Follows one provider through four targets: none, an existing group, an existing server and a
// group that does not exist. The display is computed asynchronously, so each step waits for the
// state it expects before reading it.
TEST_F(LaunchLocation, TheDisplayNamesTheGroupAndItsServerOrNothing) {
  const qint64 server = addServer(QStringLiteral("Fido"));
  const qint64 group = addGroup(server, QStringLiteral("RU.GOLF"));
  using Display = lw::AsyncValue<std::optional<lw::LaunchTargetDisplay>>;
  // Declared before the subscription because the callback writes to it by reference: locals are
  // destroyed in reverse order, so it outlives keep.
  std::optional<Display> last;
  auto keep =
      scope.listen<Display>(lw::launchTargetDisplayProvider, [&](const Display& v) { last = v; });
  // Two levels have to be told apart: hasValue says the load has finished, while the optional
  // inside value() says whether there is anything to show. The predicates below test the first
  // before they touch the second.
  auto settled = [&] { return scope.read(lw::launchTargetDisplayProvider).hasValue(); };
  ASSERT_TRUE(spinUntil(settled));
  EXPECT_FALSE(scope.read(lw::launchTargetDisplayProvider).value().has_value());

  auto& launch =
      scope.notifier<lw::PrefNotifier<std::optional<LaunchTarget>>>(lw::launchTargetProvider);
  launch.set(LaunchTarget::group(group));
  // Waiting for settled() alone would not do: the empty display from before the change also counts
  // as settled, so the loop waits until a display is really there.
  ASSERT_TRUE(spinUntil([&] {
    return settled() && scope.read(lw::launchTargetDisplayProvider).value().has_value();
  }));
  const auto shown = *scope.read(lw::launchTargetDisplayProvider).value();
  ASSERT_TRUE(shown.group.has_value());
  EXPECT_EQ(shown.group->name(), QStringLiteral("RU.GOLF"));
  EXPECT_EQ(shown.server.name(), QStringLiteral("Fido"));

  launch.set(LaunchTarget::server(server));
  // The previous display already has a value, so the wait looks for what is different about a
  // server target: a display that is present but has no group.
  ASSERT_TRUE(spinUntil([&] {
    const auto v = scope.read(lw::launchTargetDisplayProvider);
    return v.hasValue() && v.value() && !v.value()->group;
  }));
  EXPECT_EQ(scope.read(lw::launchTargetDisplayProvider).value()->server.id(), server);

  // No group has this id. The provider must settle on an empty display, not on an error and not on
  // the server display shown before.
  launch.set(LaunchTarget::group(group + 99));
  ASSERT_TRUE(
      spinUntil([&] { return settled() && !scope.read(lw::launchTargetDisplayProvider).value(); }));
}

// A line is a version, a name and an address separated by "|". The version must be exactly "v1",
// name and address are trimmed, and anything after the third field is dropped. The address may be
// empty but its field must exist: "v1|Joe||" decodes, "v1|Joe Fido" does not. A name that is blank
// after trimming refuses the line.
TEST(BlockedSender, DecodesThreeFieldsAndDropsTheRest) {
  const struct {
    const char* line;
    std::optional<BlockedSender> expected;
  } cases[] = {
      {"v1|Joe Fido|2:5020/1", BlockedSender{"Joe Fido", "2:5020/1"}},
      {"v1| Joe Fido | 2:5020/1 |extra", BlockedSender{"Joe Fido", "2:5020/1"}},
      {"v1|Joe||", BlockedSender{"Joe", ""}},
      {"v2|Joe Fido|2:5020/1", std::nullopt},
      {"V1|Joe Fido|2:5020/1", std::nullopt},
      {"v1|  |2:5020/1", std::nullopt},
      {"v1|Joe Fido", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BlockedSender::decode(QString::fromUtf8(c.line)), c.expected) << c.line;
  // Lines that do not decode are skipped without failing the rest, and the order is kept: of the
  // three lines, the "v0" one falls out and A and C remain.
  EXPECT_EQ(BlockedSender::decodeAll({"v1|A|", "v0|B|", "v1|C|x"}),
            (QList<BlockedSender>{{"A", ""}, {"C", "x"}}));
}

// The address is held in parsed form here, while rawSender passes no FTN address and gives the
// text instead. The two helpers therefore reach the two ways of comparing addresses.
MessageAddressee ftnSender(const char* name, const char* address) {
  return MessageAddressee(QString::fromUtf8(name), lw::FtnAddress::tryParse(address));
}
MessageAddressee rawSender(const char* name, const char* raw) {
  return MessageAddressee(QString::fromUtf8(name), std::nullopt, QString::fromUtf8(raw));
}

// Each row is put to three forms of the same rule: the entry's own matches, the prepared matcher
// and the overload that takes a list. All must give the same answer, so a change to the rule has
// to reach each of them.
TEST(BlockedSender, MatchesByNameThenByAddress) {
  const struct {
    BlockedSender entry;
    MessageAddressee sender;
    bool blocked;
  } cases[] = {
      // An entry without address blocks the name whatever the address.
      {{"Joe Fido", ""}, ftnSender("Joe Fido", "2:5020/1"), true},
      {{"Joe Fido", ""}, rawSender("Joe Fido", "joe@example.org"), true},
      // A sender without any address is blocked by an entry of the name with an address.
      {{"Joe Fido", "2:5020/1"}, MessageAddressee(QStringLiteral("Joe Fido")), true},
      // ASCII letters fold, other letters do not.
      {{"joe FIDO", ""}, ftnSender("Joe Fido", "2:5020/1"), true},
      {{"Иван", ""}, ftnSender("иван", "2:5020/1"), false},
      {{"Иван", ""}, ftnSender("Иван", "2:5020/1"), true},
      {{"Joe Fido", ""}, ftnSender("Joe Fidoe", "2:5020/1"), false},
      // "|" in a sender's name reads as a space.
      {{"Joe Fido", ""}, ftnSender("Joe|Fido", "2:5020/1"), true},
      {{"Joe Fido", ""}, ftnSender(" Joe Fido ", "2:5020/1"), true},
      {{"Joe Fido", ""}, ftnSender("|JOE|fido\u00a0|", "2:5020/1"), true},
      {{"A B C D E F", ""}, ftnSender("a|b c|d e|F", "2:5020/1"), true},
      // FTN addresses: a zone-less entry matches any zone; point 0 is no point.
      {{"Joe Fido", "5020/1"}, ftnSender("Joe Fido", "2:5020/1"), true},
      {{"Joe Fido", "5020/1"}, ftnSender("Joe Fido", "2:5020/2"), false},
      {{"Joe Fido", "2:5020/1.0"}, ftnSender("Joe Fido", "2:5020/1"), true},
      {{"Joe Fido", "2:5020/1"}, ftnSender("Joe Fido", "2:5020/1.3"), false},
      {{"Joe Fido", "1:5020/1"}, ftnSender("Joe Fido", "2:5020/1"), false},
      // Other addresses compare with ASCII letters folded.
      {{"Joe Fido", "Joe@Example.ORG"}, rawSender("Joe Fido", "joe@example.org"), true},
      {{"Joe Fido", "joe@example.org"}, rawSender("Joe Fido", "ann@example.org"), false},
      {{"Joe Fido", "2:5020/1"}, rawSender("Joe Fido", "joe@example.org"), false},
  };
  QList<BlockedSender> all;
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry.matches(c.sender), c.blocked)
        << c.entry.encode().toStdString() << " vs " << c.sender.display().toStdString();
    EXPECT_EQ(lw::isBlockedSender(c.sender, lw::BlockedSenderMatcher({c.entry})), c.blocked)
        << c.entry.encode().toStdString() << " vs " << c.sender.display().toStdString();
    EXPECT_EQ(lw::isBlockedSender(c.sender, QList<BlockedSender>{c.entry}), c.blocked);
    // A blocked sender's name is one of the names a store looks under, or starts with a prefix.
    const lw::BlockedSenderNames names =
        lw::blockedSenderNames(lw::BlockedSenderMatcher({c.entry}));
    // Both sides are lowered in full, which folds more than the ASCII letters the rule itself
    // folds. That suits a search for candidates: it may find names the matcher then rejects.
    const QString name = c.sender.name().toLower();
    const auto lower = [](const QString& n) { return n.toLower(); };
    // Reads as "if blocked, then findable": a row that is not blocked passes at once. For a
    // blocked sender, a name missing from both the names and the prefixes would mean that a store
    // lookup skips a message the matcher would block.
    EXPECT_TRUE(!c.blocked ||
                std::any_of(names.names.cbegin(), names.names.cend(),
                            [&](const QString& n) { return name == lower(n); }) ||
                std::any_of(names.prefixes.cbegin(), names.prefixes.cend(),
                            [&](const QString& p) { return name.startsWith(lower(p)); }))
        << c.sender.display().toStdString();
  }
  // Several entries of one name: any of them blocks.
  const lw::BlockedSenderMatcher two({{"Joe", "2:5020/1"}, {"joe", "joe@example.org"}});
  EXPECT_TRUE(lw::isBlockedSender(ftnSender("JOE", "2:5020/1"), two));
  EXPECT_TRUE(lw::isBlockedSender(rawSender("Joe", "JOE@example.org"), two));
  // The name fits both entries but neither address does: one is a different node, the other is not
  // an FTN address. Having several entries for a name must not turn them into a block on the name
  // alone.
  EXPECT_FALSE(lw::isBlockedSender(ftnSender("Joe", "2:5020/9"), two));
  // A matcher built from no entries blocks nobody.
  EXPECT_FALSE(lw::isBlockedSender(ftnSender("Joe", "2:5020/1"), lw::BlockedSenderMatcher()));
}

// The matcher is derived from the blocked list, so blocking and unblocking through the notifier
// must show in the next read. There is no waiting between the change and the read, so the update
// has to be visible at once.
TEST(BlockedSender, TheMatcherFollowsTheBlockedList) {
  lw::ProviderContainer scope;
  auto keep =
      scope.listen<lw::BlockedSenderMatcher>(lw::blockedSenderMatcherProvider, [](const auto&) {});
  EXPECT_TRUE(scope.read(lw::blockedSenderMatcherProvider).isEmpty());
  auto& blocked = scope.notifier<lw::BlockedSendersNotifier>(lw::blockedSendersProvider);
  blocked.block({QStringLiteral("Joe Fido"), QString()});
  EXPECT_TRUE(lw::isBlockedSender(ftnSender("joe fido", "2:5020/1"),
                                  scope.read(lw::blockedSenderMatcherProvider)));
  // The entry was added as "Joe Fido" and is removed as "JOE FIDO": removal has to fold case as
  // matching does, or an entry that blocks a sender could not be taken off under the same name.
  blocked.unblock({QStringLiteral("JOE FIDO"), QString()});
  EXPECT_TRUE(scope.read(lw::blockedSenderMatcherProvider).isEmpty());
}

}  // namespace launch_and_blocked_test
