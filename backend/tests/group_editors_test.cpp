// The backend of the group settings, the filter group editor and the file requests over a real
// database: saving a filter group as one unit and undoing it, unique names, the request file in
// the spool, the settings' modes, policy line and refresh window, the editor's rows, checks and
// rescoring, and "Purge now" under the server's lease.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/groups/file_request_queue.h"
#include "backend/groups/filter_edit_logic.h"
#include "backend/groups/filter_group_save.h"
#include "backend/groups/group_settings_logic.h"
#include "backend/groups/score_scope_choice.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/sync/lease_guarded_action.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/json.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_status_db.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace group_editors_test {

using lw::FilterField;
using lw::FilterNodePtr;
using lw::FilterRelation;
using lw::Group;
using lw::GroupKind;
using lw::testing::runTask;

// The expected messages in these tests are the English texts, so every check that takes
// localizations is given this instance instead of the machine's language.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

// Builds a new node on each call, so two trees with the same content are different objects.
// Comparing the pointers only shows whether it is the same object; use treeText to compare the
// content.
FilterNodePtr subjectContains(const QString& text) {
  return std::make_shared<lw::FilterCondition>(FilterField::subject, FilterRelation::contains,
                                               lw::StringFilterValue{text});
}

// Compares trees by their JSON text, because a tree read back from the database is never the same
// object as the one that was saved. The node must not be null, as it is dereferenced at once.
QString treeText(const FilterNodePtr& node) {
  return lw::writeJson(lw::filterNodeToJson(*node));
}

// Each test gets its own temporary directory and database. Members are initialised in the order of
// declaration, and that order matters: the directory must exist before the database, the database
// before the repositories, and the repositories before storage and serverId. Destruction runs in
// reverse, so the database is closed before its directory is removed.
class GroupEditorsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("editors.db")};
  std::shared_ptr<lw::DriftServerRepository> servers = std::make_shared<lw::DriftServerRepository>(
      db, std::make_shared<lw::testing::FakeSecretStore>());
  std::shared_ptr<lw::DriftGroupRepository> groups = std::make_shared<lw::DriftGroupRepository>(db);
  std::shared_ptr<lw::DriftMessageRepository> messages =
      std::make_shared<lw::DriftMessageRepository>(db);
  std::shared_ptr<lw::DriftSavedFilterRepository> filters =
      std::make_shared<lw::DriftSavedFilterRepository>(db);
  std::shared_ptr<lw::DriftSpoolRepository> spool = std::make_shared<lw::DriftSpoolRepository>(db);
  lw::DriftDraftRepository drafts{db};
  lw::DriftDupeIndex dupes{db};
  // The lambda runs at once during construction and hands over the same repository objects the
  // fixture holds. What the code under test writes through storage can therefore be read back with
  // group(), allFilters() and the other helpers.
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->servers = servers;
    s->groups = groups;
    s->messages = messages;
    s->savedFilters = filters;
    s->spool = spool;
    return s;
  }();
  // This initialiser already writes to the database through servers, so it has to stay below that
  // member.
  qint64 serverId = addServer(lw::ServerKind::ftn);

  // Every server gets the same name, "Uplink", whatever its kind. An error text that quotes the
  // server's name therefore contains that word even when no uplink address was given.
  qint64 addServer(lw::ServerKind kind, std::optional<int> keepCount = std::nullopt,
                   std::optional<lw::FtnAddress> uplink = std::nullopt) {
    lw::ServerConfig::Fields f;
    f.name = QStringLiteral("Uplink");
    f.kind = kind;
    f.keepCount = keepCount;
    f.uplink = uplink;
    return runTask(servers->upsert(lw::ServerConfig(f)));
  }
  // Dereferences the result without a check, so the id must belong to a stored server. The copy is
  // a snapshot; later writes don't show in it.
  lw::ServerConfig server(qint64 id) { return *runTask(servers->getById(id)); }
  // The group is always filed under the fixture's own serverId, also in tests that add further
  // servers. Names must be unique there: a second group called "Taken" makes the write fail, which
  // the undo test relies on.
  qint64 addGroup(const QString& name, GroupKind kind = GroupKind::echo,
                  std::optional<int> keepCount = std::nullopt) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    f.kind = kind;
    f.keepCountOverride = keepCount;
    return runTask(groups->upsert(Group(f)));
  }
  Group group(qint64 id) { return *runTask(groups->getById(id)); }
  // Takes the first value of the watching stream as a snapshot of what is stored now, so call it
  // again after each write.
  QList<lw::SavedFilter> allFilters() { return runTask(lw::firstValue(filters->watchAll())); }
  // All messages share one fixed arrival time, so nothing depends on the clock, and the subject is
  // the only thing that tells two messages of a group apart.
  qint64 addMessage(qint64 groupId, const QString& subject) {
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"), lw::FtnAddress(2, 5020, 1));
    f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
    f.envelope.subject = subject;
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
    f.area = QStringLiteral("AREA");
    f.body = lw::EncodedText(QStringLiteral("text"), QByteArray("text"), QStringLiteral("utf-8"));
    return runTask(messages->insert(groupId, lw::IncomingMessage(f)));
  }
  // The scores are sorted ascending to be independent of the order in which the list delivers
  // messages. In exchange the result doesn't say which message has which score: {0, 5} only tells
  // that one of the two has 5.
  QList<qint64> scores(qint64 groupId) {
    QList<qint64> out;
    for (const auto& m : runTask(lw::firstValue(messages->watchGroup(groupId))))
      out << m.state().score();
    std::sort(out.begin(), out.end());
    return out;
  }
  // Describes a new filter group: the scope and both existing ids keep their defaults. A test that
  // edits a stored group sets existingGroupId and existingFilterId itself. An empty delta means no
  // score rule, which is not the same as a delta of 0.
  lw::FilterGroupSave saveOf(QString name, FilterNodePtr root, std::optional<qint64> delta) {
    lw::FilterGroupSave s;
    s.name = std::move(name);
    s.root = std::move(root);
    s.delta = delta;
    s.serverId = serverId;
    return s;
  }
};

// saveFilterGroup and uniquifyGroupName

TEST_F(GroupEditorsTest, ANewScoredFilterGroupIsOneFilterAndOneGroupOfTheSameName) {
  // The returned id is the group's, not the filter's. The filter is reached through the group's
  // filterId, and the delta of -5 ends up as the filter's single score rule.
  const qint64 gid =
      runTask(lw::saveFilterGroup(*storage, saveOf("Bores", subjectContains("bore"), -5)));
  const Group g = group(gid);
  const QList<lw::SavedFilter> all = allFilters();
  // ASSERT rather than EXPECT, since first() on an empty list would be undefined behaviour; the
  // test has to stop here if nothing was stored.
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(g.kind(), GroupKind::filter);
  EXPECT_TRUE(g.visible());
  EXPECT_TRUE(g.subscribed());
  EXPECT_EQ(g.filterId(), all.first().id());
  EXPECT_EQ(g.name(), QStringLiteral("Bores"));
  EXPECT_EQ(all.first().name(), QStringLiteral("Bores"));
  ASSERT_EQ(all.first().scoreRules().size(), 1);
  EXPECT_EQ(all.first().scoreRules().first().delta(), -5);
}

TEST_F(GroupEditorsTest, AScoreRuleMatchingEverythingIsRefusedBeforeAnyWrite) {
  try {
    // FAIL returns from the test instead of throwing, so a save that wrongly succeeds is reported
    // as such and never reaches the catch.
    runTask(lw::saveFilterGroup(*storage, saveOf("All", lw::FilterAll::instance(), 3)));
    FAIL() << "saved";
  } catch (const lw::ArgumentError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("a score rule must not match every message in the store"));
  }
  // An empty list shows that the check comes before the filter is written, not merely that the
  // group write failed later.
  EXPECT_TRUE(allFilters().isEmpty());
  // Without a score the same tree is a filter group listing everything.
  runTask(lw::saveFilterGroup(*storage, saveOf("All", lw::FilterAll::instance(), std::nullopt)));
  EXPECT_EQ(allFilters().size(), 1);
}

TEST_F(GroupEditorsTest, EditingKeepsTheGroupsOtherSettingsAndDropsAClearedScore) {
  const qint64 gid =
      runTask(lw::saveFilterGroup(*storage, saveOf("Bores", subjectContains("bore"), -5)));
  // Sets something the save request has no field for. It can only survive the edit if the save
  // starts from the stored group instead of building a new one.
  runTask(groups->upsert(group(gid).copyWith({.notifyOverride = true})));
  lw::FilterGroupSave edit = saveOf("Dull", subjectContains("dull"), std::nullopt);
  // Both ids together turn the save into an update: the same group id comes back, and there is
  // still one filter instead of a second one next to it.
  edit.existingGroupId = gid;
  edit.existingFilterId = group(gid).filterId();
  EXPECT_EQ(runTask(lw::saveFilterGroup(*storage, edit)), gid);
  const QList<lw::SavedFilter> all = allFilters();
  ASSERT_EQ(all.size(), 1);
  EXPECT_TRUE(all.first().scoreRules().isEmpty());
  EXPECT_EQ(group(gid).name(), QStringLiteral("Dull"));
  EXPECT_EQ(group(gid).notifyOverride(), true);
}

TEST_F(GroupEditorsTest, AFailingGroupWriteUndoesTheFilterWrite) {
  // An ordinary group takes the name first. The filter can still be written under it, but the
  // group that follows collides, so the failure falls between the two writes.
  addGroup(QStringLiteral("Taken"));
  // A new filter is deleted again.
  EXPECT_THROW(
      runTask(lw::saveFilterGroup(*storage, saveOf("Taken", subjectContains("x"), std::nullopt))),
      lw::Error);
  EXPECT_TRUE(allFilters().isEmpty());

  // An edited one is back as it was: tree, rules, scope and name.
  lw::FilterGroupSave first = saveOf("Bores", subjectContains("bore"), -5);
  // The first version has a server scope and the edit a global one. Together with the name, the
  // tree and the cleared score, each part differs, so a part left out of the undo would show up
  // below.
  first.scope = lw::ServerScoreScope{serverId};
  const qint64 gid = runTask(lw::saveFilterGroup(*storage, first));
  lw::FilterGroupSave edit = saveOf("Taken", subjectContains("other"), std::nullopt);
  edit.scope = lw::GlobalScoreScope{};
  edit.existingGroupId = gid;
  edit.existingFilterId = group(gid).filterId();
  EXPECT_THROW(runTask(lw::saveFilterGroup(*storage, edit)), lw::Error);
  const QList<lw::SavedFilter> all = allFilters();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all.first().name(), QStringLiteral("Bores"));
  // Compared as text because the stored tree is a new object after loading.
  EXPECT_EQ(treeText(all.first().root()), treeText(subjectContains("bore")));
  ASSERT_EQ(all.first().scoreRules().size(), 1);
  EXPECT_EQ(all.first().scoreRules().first().delta(), -5);
  EXPECT_EQ(all.first().scope(), lw::ScoreScope(lw::ServerScoreScope{serverId}));
  EXPECT_EQ(group(gid).name(), QStringLiteral("Bores"));
}

TEST_F(GroupEditorsTest, UniqueNamesCountUpIgnoringCase) {
  // Both existing names differ from the wanted one in case only. "Rule" collides with "rule",
  // "Rule 2" with "RULE 2", so the first free name is "Rule 3", written in the caller's own
  // spelling.
  addGroup(QStringLiteral("rule"));
  addGroup(QStringLiteral("RULE 2"));
  EXPECT_EQ(runTask(lw::uniquifyGroupName(*groups, serverId, QStringLiteral("Rule"))),
            QStringLiteral("Rule 3"));
  // A free name comes back unchanged, without a number.
  EXPECT_EQ(runTask(lw::uniquifyGroupName(*groups, serverId, QStringLiteral("Fresh"))),
            QStringLiteral("Fresh"));
}

// File requests

TEST(FileRequestText, ErrorsAreLineNumberedAndCharactersBeyondLatin1Refused) {
  // lines counts the requests that were parsed, not the lines of the text: blank lines and lines
  // with an error add nothing.
  struct Case {
    QString text;
    QStringList errors;
    int lines;
  };
  const Case cases[] = {
      {"\n  \n\r\n", {}, 0},
      {"a.zip\nфайл.zip", {"line 2: not a file name: \"файл.zip\""}, 1},
      {"a.zip !пароль", {"line 1: bad password token \"!пароль\""}, 0},
      {"café.zip !mot", {}, 1},
      {"a.zip extra", {"line 1: unexpected token \"extra\""}, 0},
      {"a.zip +5 -6", {"line 1: bad time token \"-6\""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto [errors, lines] = lw::parseFileRequestText(c.text);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(lines.size(), c.lines);
  }
}

TEST(FileRequestText, LinesAreWrittenNamePasswordPlusMinusWithCrLfOneBytePerCharacter) {
  // The two numbers are the plus and the minus time, in that order. The second line has neither
  // password nor times and so comes out as the bare name.
  const QList<lw::FileRequestLine> lines{
      lw::FileRequestLine(QStringLiteral("café.zip"), QStringLiteral("pw"), 5, 7),
      lw::FileRequestLine(QStringLiteral("FILES"))};
  // The é must become the single byte E9. In UTF-8 it would take two bytes.
  EXPECT_EQ(lw::fileRequestBytes(lines), QByteArray("caf\xE9.zip !pw +5 -7\r\nFILES\r\n"));
  // The tokens may be typed in another order than they are written: +3 stands before !pw here, yet
  // the password comes first in the output.
  const auto [errors, parsed] = lw::parseFileRequestText(QStringLiteral("b.zip +3 !pw"));
  EXPECT_EQ(lw::fileRequestBytes(parsed), QByteArray("b.zip !pw +3\r\n"));
  // The middle part is the time in microseconds written in base 36: 1767225600123456 gives the ten
  // digits hefg8dwf9c. Two requests made in the same microsecond therefore get the same name.
  EXPECT_EQ(lw::fileRequestSpoolName(1767225600123456LL), QStringLiteral("req-hefg8dwf9c.req"));
}

TEST_F(GroupEditorsTest, ARequestIsSpooledUnderTheUplinksRequestNameAndCollidesInOneMicrosecond) {
  // The wire name is derived from the uplink's address as net and node, four hex digits each: net
  // 345 is 0159 and node 6 is 0006, which gives 01590006.req.
  const lw::ServerConfig point =
      server(addServer(lw::ServerKind::ftn, std::nullopt, lw::FtnAddress(2, 345, 6)));
  // The directory is not created here, so queueing has to create both it and the server's folder
  // inside it.
  const QString root = dir.filePath("spool");
  const QList<lw::FileRequestLine> lines{lw::FileRequestLine(QStringLiteral("FILES"))};
  // The time is passed in to make the file name predictable. Without it, as in the last call of
  // this test, the parameter's default applies.
  const qint64 id = runTask(lw::queueFileRequest(lines, point, *spool, root, 1767225600123456LL));
  const lw::SpoolEntry entry = *runTask(spool->getById(id));
  EXPECT_EQ(entry.filename(), QStringLiteral("req-hefg8dwf9c.req"));
  EXPECT_EQ(entry.wireName(), QStringLiteral("01590006.req"));
  EXPECT_EQ(entry.kind(), lw::SpoolFileKind::req);
  // Files lie in one folder per server under their local name. The wire name is kept only in the
  // spool entry, so several requests to one uplink can wait side by side.
  QFile file(root + QStringLiteral("/server_") + QString::number(point.id()) +
             QStringLiteral("/req-hefg8dwf9c.req"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("FILES\r\n"));
  try {
    // The same time gives the same file name, and the second request is refused with an error
    // instead of being accepted under that name.
    runTask(lw::queueFileRequest(lines, point, *spool, root, 1767225600123456LL));
    FAIL() << "queued twice";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("outbound spool collision: req-hefg8dwf9c.req already queued"));
  }
  try {
    // The fixture's server was added without an uplink, and without that address there is no wire
    // name to build.
    runTask(lw::queueFileRequest(lines, server(serverId), *spool, root));
    FAIL() << "queued without uplink";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("server Uplink has no uplink"));
  }
}

// Group settings

TEST(GroupSettingsModes, StoredValuesOpenAndSaveInTheirModes) {
  using M = lw::RetentionOverrideMode;
  struct Case {
    std::optional<int> stored;
    M mode;
    QString text;
  };
  // A stored null inherits, 0 and anything below means unlimited, and a positive number is a
  // custom limit. Only the custom mode fills the text, so the -3 doesn't appear in the field.
  const Case cases[] = {{std::nullopt, M::inherit, ""},
                        {0, M::unlimited, ""},
                        {-3, M::unlimited, ""},
                        {30, M::custom, "30"}};
  for (const Case& c : cases) {
    const lw::RetentionOverrideEdit edit = lw::retentionModeOf(c.stored);
    EXPECT_EQ(edit.mode, c.mode);
    EXPECT_EQ(edit.text, c.text);
  }
  // There are two layers of optional because a stored null is itself a valid value, meaning
  // inherit. The inner layer is what gets stored; an empty outer one means that the text can't be
  // read and nothing should be saved.
  EXPECT_EQ(lw::retentionStoredOf({M::unlimited, ""}), std::optional<std::optional<int>>(0));
  EXPECT_EQ(lw::retentionStoredOf({M::custom, " 12 "}), std::optional<std::optional<int>>(12));
  EXPECT_EQ(lw::retentionStoredOf({M::custom, "x"}), std::nullopt);
  // 0 and negative numbers are refused as custom limits because, once stored, they would open
  // again as unlimited.
  for (const char* bad : {"", "0", "-2", "1.5", "abc"}) {
    EXPECT_EQ(lw::retentionNumberError(en(), QString::fromUtf8(bad)),
              QStringLiteral("Enter a positive number or leave empty"))
        << bad;
  }
  EXPECT_EQ(lw::retentionNumberError(en(), QStringLiteral(" 7 ")), std::nullopt);
}

TEST_F(GroupEditorsTest, EditStateIsCleanWhenChangedBackAndSavingTrimsAndDropsGoneTemplates) {
  Group::Fields f = group(addGroup(QStringLiteral("AREA"))).fields();
  f.keepDaysOverride = 0;
  f.templateIdOverride = 99;
  const Group loaded(f);
  // A snapshot of the values at load. Whether something has changed is decided by comparing with
  // it, not by a flag set on typing, so typing 5 and deleting it again counts as unchanged.
  const lw::GroupSettingsEdit atLoad = lw::groupSettingsEditOf(loaded);
  lw::GroupSettingsEdit edit = atLoad;
  edit.keepCount.text = QStringLiteral("5");
  EXPECT_NE(edit, atLoad);
  edit.keepCount.text.clear();
  EXPECT_EQ(edit, atLoad);
  // A single space counts as a change in the editor, but the save trims it to nothing and stores
  // no override.
  edit.description = QStringLiteral(" ");
  EXPECT_NE(edit, atLoad);
  // The list holds only the seeded default, so the group's template id 99 finds no match. The
  // choice then shows as 0, and saving clears the override instead of keeping the dead id.
  const QList<lw::ComposeTemplate> templates{lw::ComposeTemplate::seededDefault()};
  EXPECT_EQ(lw::templateChoiceOf(loaded.templateIdOverride(), templates), 0);
  const Group saved = lw::groupWithSettings(loaded, edit, templates);
  EXPECT_EQ(saved.descriptionOverride(), std::nullopt);
  // The 0 must stay a 0: it means unlimited, whereas null would fall back to the server's setting.
  EXPECT_EQ(saved.keepDaysOverride(), 0);
  EXPECT_EQ(saved.templateIdOverride(), std::nullopt);
  EXPECT_EQ(saved.name(), QStringLiteral("AREA"));
}

TEST_F(GroupEditorsTest, ThePolicyLineTheRefreshWindowAndTheDefaults) {
  using M = lw::RetentionOverrideMode;
  const lw::ServerConfig ftn = server(serverId);
  const Group echo = group(addGroup(QStringLiteral("AREA")));
  struct Case {
    lw::RetentionOverrideEdit days;
    lw::RetentionOverrideEdit count;
    bool purgeRead;
    QString line;
  };
  // Limits without effect add no part to the line, and when none remain it says "keep everything".
  // Inherited values come from the server, which sets no limit here. If one number can't be read,
  // as with 3x, the whole line is empty rather than showing half a policy.
  const Case cases[] = {
      {{M::custom, "30"},
       {M::custom, "500"},
       true,
       "Effective policy: 30 days · 500 messages · purge read"},
      {{M::inherit, ""}, {M::unlimited, ""}, false, "Effective policy: keep everything"},
      {{M::custom, "3x"}, {M::inherit, ""}, false, ""},
  };
  for (const Case& c : cases) {
    lw::GroupSettingsEdit edit;
    edit.keepDays = c.days;
    edit.keepCount = c.count;
    edit.purgeRead = c.purgeRead;
    EXPECT_EQ(lw::effectivePolicyLine(en(), echo, ftn, edit), c.line);
  }
  EXPECT_EQ(lw::effectivePolicyLine(en(), std::nullopt, ftn, {}), QString());

  // The echo group has no limit of its own and takes the keep count of the server passed in. 2000
  // gives a window of 500, not 2000; without a keep count, or without a group, the window is 100.
  const lw::ServerConfig nntp = server(addServer(lw::ServerKind::nntp, 2000));
  const lw::ServerConfig imap = server(addServer(lw::ServerKind::imap));
  EXPECT_EQ(lw::groupRefreshWindow(echo, nntp), 500);
  EXPECT_EQ(lw::groupRefreshWindow(echo, imap), 100);
  EXPECT_EQ(lw::groupRefreshWindow(std::nullopt, nntp), 100);
  // The decision depends on the kinds of the group and the server passed in. All groups here are
  // stored under the FTN server, so the pairs with NNTP and IMAP also show that the group's own
  // server id is not consulted.
  EXPECT_TRUE(lw::groupCanRefresh(echo, nntp));
  EXPECT_FALSE(lw::groupCanRefresh(echo, ftn));
  const Group netmail = group(addGroup(QStringLiteral("Netmail"), GroupKind::netmail));
  EXPECT_TRUE(lw::groupCanRefresh(netmail, imap));
  EXPECT_FALSE(lw::groupCanRefresh(netmail, nntp));

  // Echo groups show the notify setting only under further conditions, while netmail shows it even
  // with no override stored.
  EXPECT_TRUE(lw::groupNotifyShown(GroupKind::netmail, std::nullopt));
  EXPECT_FALSE(lw::groupNotifyShown(GroupKind::echo, std::nullopt));
  EXPECT_EQ(lw::inheritedTemplateName(ftn, {}), QStringLiteral("Default"));
}

TEST_F(GroupEditorsTest, PurgeNowUsesTheSavedSettingsAndStepsBackForARunningExchange) {
  lw::RetentionPurger purger(*servers, *groups, *messages, drafts, dupes, [] { return -1; });
  // The status database holds the leases. It lies in the test's own directory, so no other run can
  // hold one.
  auto status = std::make_shared<lw::SyncStatusDb>(lw::SyncStatusDb::inDir(dir.path()));
  int refreshed = 0;
  // The purger lives on the stack, so it is wrapped in a shared_ptr that shares no ownership and
  // won't delete it. It is declared before the container and therefore outlives it; swapping the
  // two would leave the container with a dangling pointer during destruction.
  lw::ProviderContainer scope{
      {lw::retentionProvider.overrideWithValue(
           std::shared_ptr<lw::RetentionPurger>(std::shared_ptr<void>(), &purger)),
       lw::syncStatusProvider.overrideWithValue(status),
       lw::externalRefreshProvider.overrideWithValue(
           std::function<void()>([&refreshed] { ++refreshed; }))}};
  // Three messages and a keep count of 1 leave two to purge. The netmail group below has the same
  // limit but a single message, so it is already within it.
  const qint64 echoId = addGroup(QStringLiteral("AREA"), GroupKind::echo, 1);
  for (const char* s : {"a", "b", "c"}) addMessage(echoId, QString::fromLatin1(s));
  const qint64 netmailId = addGroup(QStringLiteral("Netmail"), GroupKind::netmail, 1);
  addMessage(netmailId, QStringLiteral("n"));

  struct Run {
    QStringList log;
  };
  // The callbacks share ownership of the log, so it stays valid even if one is kept longer than
  // this call. The group is read again for each purge, so the stored settings count.
  const auto purge = [&](qint64 gid) {
    auto run = std::make_shared<Run>();
    runTask(lw::purgeGroupNow(scope, en(), group(gid),
                              {.started = [run] { run->log << "started"; },
                               .done = [run](const QString& m) { run->log << m; },
                               .released = [run] { run->log << "released"; }}));
    return run->log;
  };
  // Takes the lease as a running exchange would, under another holder's name. The key has to be
  // the one purgeGroupNow asks for, server_ plus the id, or the purge would simply go ahead.
  ASSERT_TRUE(status->tryAcquireLease(QStringLiteral("server_") + QString::number(serverId),
                                      QStringLiteral("sync-1")));
  // Only the message arrives: neither started nor released is called when the lease was not
  // obtained, so a caller must not wait for released to end its busy state.
  EXPECT_EQ(purge(echoId),
            QStringList({"A mail exchange is running — try again when it finishes"}));
  // Released with the same key and holder it was taken with.
  status->releaseLease(QStringLiteral("server_") + QString::number(serverId),
                       QStringLiteral("sync-1"));
  // The message comes before released. That the purge below can start at all shows that this one
  // gave its lease back.
  EXPECT_EQ(purge(echoId), QStringList({"started", "Purged 2 messages (2 unread)", "released"}));
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(purge(netmailId), QStringList({"started", "Nothing to purge", "released"}));
}

// The score scope field's rules

TEST(ScoreScopeRules, ScopesShowAsTheirChoice) {
  using C = lw::ScoreScopeChoice;
  // current is the group the scope is being edited for; it is empty when there is none yet.
  struct Case {
    lw::ScoreScope scope;
    std::optional<qint64> current;
    C choice;
  };
  // The same scope can show as different choices: a list holding only group 5 is "this group"
  // while group 5 is open, but a chosen list when no group is. An empty list is still a list and
  // must not turn into "all".
  const Case cases[] = {
      {lw::GlobalScoreScope{}, 5, C::all},
      {lw::ServerScoreScope{1}, 5, C::thisServer},
      {lw::GroupScoreScope{{5}}, 5, C::thisGroup},
      {lw::GroupScoreScope{{5}}, std::nullopt, C::chooseGroups},
      {lw::GroupScoreScope{{5, 6}}, 5, C::chooseGroups},
      {lw::GroupScoreScope{}, 5, C::chooseGroups},
  };
  for (const Case& c : cases) EXPECT_EQ(lw::scoreScopeChoiceFor(c.scope, c.current), c.choice);
  // Without a current group there is one choice less to offer.
  EXPECT_EQ(lw::scoreScopeChoicesOffered(5).size(), 4);
  EXPECT_EQ(lw::scoreScopeChoicesOffered(std::nullopt).size(), 3);
  // Only an empty group list chooses nothing. The global scope names no group either, but it
  // covers everything.
  EXPECT_TRUE(lw::scoreScopeChoosesNothing(lw::GroupScoreScope{}));
  EXPECT_FALSE(lw::scoreScopeChoosesNothing(lw::GlobalScoreScope{}));
}

// The filter group editor

TEST(FilterEditRows, StoredTreesDecomposeIntoRowsOrAreKept) {
  const FilterNodePtr a = subjectContains("a");
  // Same relation and value type as the subject condition, so it is the field alone that keeps
  // this one from becoming a row.
  const FilterNodePtr body = std::make_shared<lw::FilterCondition>(
      FilterField::body, FilterRelation::contains, lw::StringFilterValue{QStringLiteral("b")});
  struct Case {
    const char* what;
    FilterNodePtr root;
    bool matchAll;
    int rows;
    bool editable;
  };
  // Zero rows can mean two things, and editable tells them apart: FilterAll really has no
  // conditions, while an empty AND, a NOT or a nested tree can't be shown as rows. It is all or
  // nothing: the nested tree gives 0 rows, not the one that would fit.
  const Case cases[] = {
      {"all", lw::FilterAll::instance(), true, 0, true},
      {"and", std::make_shared<lw::FilterAnd>(QList<FilterNodePtr>{a, a}), true, 2, true},
      {"or", std::make_shared<lw::FilterOr>(QList<FilterNodePtr>{a}), false, 1, true},
      {"one", a, true, 1, true},
      {"empty and", std::make_shared<lw::FilterAnd>(QList<FilterNodePtr>{}), true, 0, false},
      {"not", std::make_shared<lw::FilterNot>(a), true, 0, false},
      {"nested",
       std::make_shared<lw::FilterAnd>(
           QList<FilterNodePtr>{a, std::make_shared<lw::FilterOr>(QList<FilterNodePtr>{a})}),
       true, 0, false},
      {"body", body, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const lw::FilterDecomposition d = lw::decomposeFilter(*c.root);
    EXPECT_EQ(d.matchAll, c.matchAll);
    EXPECT_EQ(d.rows.size(), c.rows);
    EXPECT_EQ(d.editable, c.editable);
  }
}

TEST(FilterEditRows, AKeptTreeIsWrittenAgainUntilARowReplacesIt) {
  const FilterNodePtr kept = std::make_shared<lw::FilterNot>(subjectContains("a"));
  lw::FilterEditState state = lw::filterEditStateOf(
      QStringLiteral("Odd"), lw::SavedFilter(4, QStringLiteral("Odd"), kept, {}, {}));
  EXPECT_TRUE(state.rows.isEmpty());
  ASSERT_TRUE(state.keptRoot);
  // With no rows, the kept tree decides. Without it an empty row list would be saved as a filter
  // that matches everything, and merely renaming such a group would destroy its conditions.
  auto save = std::get<lw::FilterEditSave>(lw::checkFilterEdit(en(), state));
  // Compares the pointers, so it is the very same tree and not a rebuilt one.
  EXPECT_EQ(save.root, kept);
  // keptRoot is still set at this point; a single row is enough to take precedence over it. The
  // result is an AND of one condition, not a combination with the old tree.
  state.rows << lw::FilterEditRow{FilterField::subject, FilterRelation::contains, "b"};
  save = std::get<lw::FilterEditSave>(lw::checkFilterEdit(en(), state));
  EXPECT_EQ(treeText(save.root),
            treeText(std::make_shared<lw::FilterAnd>(QList<FilterNodePtr>{subjectContains("b")})));
}

TEST(FilterEditRows, OneAnyConditionIsAnOrOfOneAndNoRowsListEverything) {
  lw::FilterEditState state;
  state.name = QStringLiteral("Any");
  // With a single row, any and all match the same messages, so the choice has to be kept in the
  // shape of the tree. A bare condition would open again with matchAll set, hence the OR around
  // one node.
  state.matchAll = false;
  state.rows << lw::FilterEditRow{FilterField::subject, FilterRelation::contains, "a"};
  const auto save = std::get<lw::FilterEditSave>(lw::checkFilterEdit(en(), state));
  const lw::FilterEditState reopened =
      lw::filterEditStateOf(state.name, lw::SavedFilter(1, state.name, save.root));
  EXPECT_FALSE(reopened.matchAll);
  EXPECT_EQ(reopened.rows, state.rows);

  // matchAll is still false here. An empty OR is not written; no rows give FilterAll in either
  // mode.
  state.rows.clear();
  const auto all = std::get<lw::FilterEditSave>(lw::checkFilterEdit(en(), state));
  EXPECT_TRUE(std::dynamic_pointer_cast<const lw::FilterAll>(all.root));
  EXPECT_TRUE(
      lw::filterEditStateOf(state.name, lw::SavedFilter(1, state.name, all.root)).rows.isEmpty());
  // The same rule saveFilterGroup enforces with an exception, caught earlier here and returned as
  // a text the user can act on.
  state.scoreText = QStringLiteral("5");
  EXPECT_EQ(std::get<QString>(lw::checkFilterEdit(en(), state)),
            QStringLiteral("This rule would score every message in the store. Add a condition, "
                           "clear the score adjustment, or delete the rule."));
}

TEST(FilterEditRows, ChecksRunInOrder) {
  using R = lw::FilterEditRow;
  struct Case {
    QString name;
    QList<R> rows;
    QString score;
    lw::ScoreScope scope;
    QString error;
  };
  const R good{FilterField::subject, FilterRelation::contains, "x"};
  // Most cases contain more than one mistake, and the expected text is that of the first check to
  // fail: name, then the rows from top to bottom, then the score text, then the scope. So "5x"
  // with an empty group list complains about the number, and only a valid 5 brings up the missing
  // group. The last case is valid and has its spaces trimmed to -5.
  const Case cases[] = {
      {" ", {R{FilterField::date, FilterRelation::lessThan, "soon"}}, "x", {}, "Name is required"},
      {"N",
       {good, R{FilterField::date, FilterRelation::lessThan, "soon"}},
       "x",
       {},
       "Date condition: Dates are yyyy-mm-dd"},
      {"N",
       {R{FilterField::score, FilterRelation::lessThan, "-x"}},
       "",
       {},
       "Score condition: Score is a number"},
      {"N",
       {R{FilterField::to, FilterRelation::equals, "  "}},
       "",
       {},
       "To condition: Value is required"},
      {"N", {good}, "5x", lw::GroupScoreScope{}, "Score adjustment is a number, e.g. -5"},
      {"N",
       {good},
       "5",
       lw::GroupScoreScope{},
       "Select at least one group, or change what the rule applies to."},
      {"N", {good}, " -5 ", lw::ServerScoreScope{1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    lw::FilterEditState state;
    state.name = c.name;
    state.rows = c.rows;
    state.scoreText = c.score;
    state.scope = c.scope;
    // The result holds either the error text or the save, never both, so the type is checked
    // before std::get, which would throw on the wrong one.
    const auto result = lw::checkFilterEdit(en(), state);
    if (c.error.isEmpty()) {
      ASSERT_TRUE(std::holds_alternative<lw::FilterEditSave>(result));
      EXPECT_EQ(std::get<lw::FilterEditSave>(result).delta, -5);
    } else {
      ASSERT_TRUE(std::holds_alternative<QString>(result));
      EXPECT_EQ(std::get<QString>(result), c.error);
    }
  }
}

TEST(FilterEditRows, ValuesRenderAsTheyAreEditedAndASeedOpensAsItsBaseline) {
  EXPECT_EQ(lw::renderFilterValue(lw::IntFilterValue{-3}), QStringLiteral("-3"));
  // Text is shown with its spaces, because they are part of what the condition looks for.
  EXPECT_EQ(lw::renderFilterValue(lw::StringFilterValue{QStringLiteral(" a ")}),
            QStringLiteral(" a "));
  // A time after the date is accepted when typing but not shown again: both inputs come back as
  // the plain date.
  for (const char* typed : {"2025-03-04", "2025-03-04T10:20:30"}) {
    const auto value = lw::parseFilterValue(en(), FilterField::date, QString::fromLatin1(typed));
    EXPECT_EQ(lw::renderFilterValue(std::get<lw::FilterValue>(value)),
              QStringLiteral("2025-03-04"));
  }
  lw::FilterSeed seed;
  seed.seedName = QStringLiteral("From Ann");
  seed.seedConditions = {{FilterField::fromName, FilterRelation::contains, "Ann"},
                         {FilterField::fromAddress, FilterRelation::contains, "2:5020/1"},
                         {FilterField::subject, FilterRelation::contains, "golf"}};
  seed.seedScore = 10;
  seed.seedAbsolute = true;
  seed.seedScope = lw::ServerScoreScope{3};
  const lw::FilterEditState state = lw::filterEditStateNew(seed);
  EXPECT_EQ(state.rows.size(), 3);
  EXPECT_EQ(state.scoreText, QStringLiteral("10"));
  EXPECT_TRUE(state.absolute);
  EXPECT_EQ(state.scope, lw::ScoreScope(lw::ServerScoreScope{3}));
  // Without a seed the editor starts with one row to fill in rather than none.
  EXPECT_EQ(lw::filterEditStateNew(std::nullopt).rows.size(), 1);
}

TEST_F(GroupEditorsTest, SavingAndDeletingRescoreTheOldRulesAndTheNewTree) {
  const qint64 area = addGroup(QStringLiteral("AREA"));
  addMessage(area, QStringLiteral("alpha"));
  addMessage(area, QStringLiteral("beta"));
  lw::FilterEditState state;
  state.name = QStringLiteral("Alpha");
  state.rows << lw::FilterEditRow{FilterField::subject, FilterRelation::contains, "alpha"};
  state.scoreText = QStringLiteral("5");
  auto save = std::get<lw::FilterEditSave>(lw::checkFilterEdit(en(), state));
  // The last two arguments are the existing group and its filter; both are empty for a new one. Of
  // the two messages only alpha matches, so one is rescored.
  const lw::FilterSaveOutcome created = runTask(lw::saveFilterEdit(
      storage, en(), save, false, lw::GlobalScoreScope{}, serverId, std::nullopt, std::nullopt));
  EXPECT_EQ(created.message, QStringLiteral("Rule saved — 1 stored message rescored"));
  EXPECT_EQ(scores(area), QList<qint64>({0, 5}));

  // The old rule's messages are scored again too: alpha loses its 5, beta gets 3.
  const Group g = group(created.groupId);
  // Loaded before the edit is saved, because afterwards the old conditions are no longer in the
  // database and the messages they had scored could not be found.
  const std::optional<lw::SavedFilter> loaded = runTask(filters->getById(*g.filterId()));
  // The name stays "Alpha", so this also shows that a group doesn't collide with its own name when
  // it is saved again.
  state.rows.first().value = QStringLiteral("beta");
  state.scoreText = QStringLiteral("3");
  save = std::get<lw::FilterEditSave>(lw::checkFilterEdit(en(), state));
  const lw::FilterSaveOutcome edited = runTask(lw::saveFilterEdit(
      storage, en(), save, false, lw::GlobalScoreScope{}, serverId, g.id(), loaded));
  // The old tree matches alpha and the new one beta, which makes two.
  EXPECT_EQ(edited.message, QStringLiteral("Rule saved — 2 stored messages rescored"));
  EXPECT_EQ(scores(area), QList<qint64>({0, 3}));

  // The filter is passed along so that beta, the one message it still scores, can be set back to 0
  // once the rule is gone.
  const lw::FilterDeleteOutcome deleted = runTask(lw::deleteFilterGroup(
      storage, en(), group(g.id()), runTask(filters->getById(*g.filterId()))));
  EXPECT_TRUE(deleted.deleted);
  EXPECT_EQ(deleted.message, QStringLiteral("1 stored message rescored"));
  EXPECT_EQ(scores(area), QList<qint64>({0, 0}));
  // Both halves of the pair are gone, the filter as well as the group that showed it.
  EXPECT_TRUE(allFilters().isEmpty());
  EXPECT_FALSE(runTask(groups->getById(g.id())));
}

}  // namespace group_editors_test
