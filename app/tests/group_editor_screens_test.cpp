// The group settings screen, the filter group editor, the score scope field and the file request
// dialog, offscreen over a real database: what they open with, when they count as edited, what
// saving writes, the inline errors, "Purge now" under the server's lease, rescoring and deleting,
// and the request file in the spool.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/file_request_dialog.h"
#include "app/screens/groups/filter_edit_screen.h"
#include "app/screens/groups/group_editor_routes.h"
#include "app/screens/groups/group_settings_screen.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/score_scope_field.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/lease_guarded_action.h"
#include "backend/theme/wendrick_theme.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/json.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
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

namespace lw {
namespace group_editor_screens_test {

using lw::testing::runTask;

// Runs the event loop (with deferred deletes) until the condition holds or ten seconds passed.
template <typename P>
bool settle(P done) {
  // A timeout comes back as false rather than as a test failure, so callers wrap the call in
  // ASSERT_TRUE when the following lines rely on the condition.
  return lw::testing::settleUntil(done, 10'000);
}

// Hidden windows count as absent, so a closed dialog still waiting for deletion is not found. The
// null result lets tests poll with settle until a dialog appears, or check that none did.
QWidget* window(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

// A single leaf condition. Tests put it under an Or as the expected tree and under a Not as a tree
// the editor's rows cannot show.
FilterNodePtr subjectContains(const QString& text) {
  return std::make_shared<FilterCondition>(FilterField::subject, FilterRelation::contains,
                                           StringFilterValue{text});
}

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// directory, the database file in it, the repositories over the database, then the purger, the
// storage and the container. Keep that order when adding a member.
class GroupEditorScreens : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("screens.db")};
  std::shared_ptr<DriftServerRepository> servers =
      std::make_shared<DriftServerRepository>(db, std::make_shared<lw::testing::FakeSecretStore>());
  std::shared_ptr<DriftGroupRepository> groups = std::make_shared<DriftGroupRepository>(db);
  std::shared_ptr<DriftMessageRepository> messages = std::make_shared<DriftMessageRepository>(db);
  std::shared_ptr<DriftSavedFilterRepository> filters =
      std::make_shared<DriftSavedFilterRepository>(db);
  std::shared_ptr<DriftSpoolRepository> spool = std::make_shared<DriftSpoolRepository>(db);
  std::shared_ptr<DriftComposeTemplateRepository> templates =
      std::make_shared<DriftComposeTemplateRepository>(db);
  DriftDraftRepository drafts{db};
  DriftDupeIndex dupes{db};
  // Takes the repositories by reference, so it has to stay declared below them.
  RetentionPurger purger{*servers, *groups, *messages, drafts, dupes, [] { return -1; }};
  // The test and the screens share this one object, so a lease the test takes here is the one a
  // screen runs into.
  std::shared_ptr<SyncStatusDb> status =
      std::make_shared<SyncStatusDb>(SyncStatusDb::inDir(dir.path()));
  // The lambda runs during construction and copies the repository pointers, so it must stay below
  // them; higher up it would read members that do not exist yet.
  std::shared_ptr<AppStorage> storage = [this] {
    auto s = std::make_shared<AppStorage>();
    s->servers = servers;
    s->groups = groups;
    s->messages = messages;
    s->savedFilters = filters;
    s->spool = spool;
    s->composeTemplates = templates;
    return s;
  }();
  // Texts sent to the notice sink land here instead of on screen. Tests remove what they have
  // checked with takeLast, so that waiting for a non-empty list really waits for the next notice.
  QStringList notices;
  std::unique_ptr<ProviderContainer> scope;
  // Zero means not set yet; SetUp stores the id of the server most tests use.
  qint64 serverId = 0;

  void SetUp() override {
    // Pins the locale so that formatted text does not depend on the machine running the tests.
    QLocale::setDefault(QLocale(u"en"_qs));
    // Templates already in the new database go first, so each test starts with none and a made-up
    // template id cannot match one by accident.
    for (const ComposeTemplate& t : runTask(templates->getAll()))
      runTask(templates->remove(t.id()));
    makeScope(u"en"_qs);
    serverId = addServer(ServerKind::ftn);
  }
  // Calling this again destroys the previous container, so screens built on it must be gone by
  // then.
  void makeScope(const QString& locale) {
    // The purger is a fixture member. It is passed as a shared_ptr that carries its address but
    // owns nothing, so the container never tries to delete it.
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(std::make_shared<PrefsStore>()),
        storageProvider.overrideWithValue(storage), uiLocaleProvider.overrideWithValue(locale),
        retentionProvider.overrideWithValue(
            std::shared_ptr<RetentionPurger>(std::shared_ptr<void>(), &purger)),
        syncStatusProvider.overrideWithValue(status),
        spoolRootProvider.overrideWithValue(std::optional<QString>(dir.filePath("spool"))),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices.append(text); }))});
  }
  // Drops the container while the database and the repositories it refers to still exist.
  void TearDown() override { scope.reset(); }

  // The optional arguments serve single tests: the keep count feeds the refresh hint, and the
  // uplink decides whether the file request dialog opens at all.
  qint64 addServer(ServerKind kind, std::optional<int> keepCount = std::nullopt,
                   std::optional<FtnAddress> uplink = std::nullopt) {
    ServerConfig::Fields f;
    f.name = u"Uplink"_qs;
    f.kind = kind;
    f.keepCount = keepCount;
    f.uplink = uplink;
    // The settings screen shows this name in its "Server default (CP866)" entry.
    f.defaultCharset = u"CP866"_qs;
    return runTask(servers->upsert(ServerConfig(f)));
  }
  qint64 addGroup(Group::Fields f) {
    // A group without a server goes to the one made in SetUp; a test that sets its own server id
    // keeps it.
    if (f.serverId == 0) f.serverId = serverId;
    return runTask(groups->upsert(Group(f)));
  }
  qint64 addGroup(const QString& name, GroupKind kind = GroupKind::echo) {
    Group::Fields f;
    f.name = name;
    f.kind = kind;
    return addGroup(f);
  }
  // Reads the row from the database each time, so a check sees what was stored, not what the
  // screen holds. The optional is dereferenced unchecked: the group must exist.
  Group group(qint64 id) { return *runTask(groups->getById(id)); }
  // Messages differ in nothing but their subject, so subject conditions are what tells them apart.
  // The arrival time is fixed to keep runs independent of the clock.
  void addMessage(qint64 groupId, const QString& subject) {
    IncomingMessage::Fields f;
    f.envelope.from = MessageAddressee(u"Ann"_qs, FtnAddress(2, 5020, 1));
    f.envelope.to = MessageAddressee(u"All"_qs);
    f.envelope.subject = subject;
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
    f.area = u"AREA"_qs;
    f.body = EncodedText(u"text"_qs, QByteArray("text"), u"utf-8"_qs);
    runTask(messages->insert(groupId, IncomingMessage(f)));
  }

  template <typename S>
  void show(S& screen, QMainWindow& host) {
    // The host takes ownership of the screen. That is why tests create screens with a plain new
    // and never delete them.
    host.setCentralWidget(&screen);
    host.resize(760, 640);
    host.show();
    // Keyboard focus exists only in the active window, so focus checks and typing into the focused
    // widget depend on this wait.
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    // The form is filled after an asynchronous load; checks made earlier would see its empty
    // state.
    ASSERT_TRUE(settle([&] { return !screen.isLoading(); }));
  }
  // Sends real key events, because setText does not emit textEdited as typing does. The old text
  // is selected first, so the new text replaces it.
  static void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    // Clicking the keys of an empty string would send nothing and leave the old text, so the
    // selection is deleted with Backspace instead.
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
  }
};

// Group settings

TEST_F(GroupEditorScreens, AStoredZeroOpensAsUnlimitedAndSavesZeroAgain) {
  Group::Fields f;
  f.name = u"AREA"_qs;
  // Zero is a stored override and differs from no value, which leaves the choice to the server.
  f.keepDaysOverride = 0;
  const qint64 gid = addGroup(f);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  EXPECT_EQ(screen->title()->text(), u"Group settings: AREA"_qs);
  EXPECT_TRUE(screen->daysMode(RetentionOverrideMode::unlimited)->isChecked());
  // The number field belongs to the custom mode and stays hidden in the others.
  EXPECT_FALSE(screen->daysEdit()->isVisible());
  EXPECT_FALSE(screen->edited());
  EXPECT_FALSE(screen->notifySwitch()->isChecked());
  runTask(screen->save());
  // An empty optional does not equal 0, so this also fails if saving dropped the override.
  EXPECT_EQ(group(gid).keepDaysOverride(), 0);
}

TEST_F(GroupEditorScreens, ASpaceInTheDescriptionIsAnEditButStoresNoOverride) {
  const qint64 gid = addGroup(u"AREA"_qs);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  EXPECT_EQ(screen->descriptionHint()->text(),
            u"No description from the server yet; write your own"_qs);
  // One key and one Backspace bring back the loaded text. The guard compares with the loaded
  // state, so the screen is clean again even though it was touched.
  type(screen->descriptionEdit(), u"x"_qs);
  EXPECT_TRUE(screen->guard()->isDirty());
  QTest::keyClick(screen->descriptionEdit(), Qt::Key_Backspace);
  EXPECT_FALSE(screen->guard()->isDirty()) << "changed and changed back";
  // The edit check looks at the raw text, so a lone space makes the form dirty, while saving
  // treats the same text as no description.
  type(screen->descriptionEdit(), u" "_qs);
  EXPECT_TRUE(screen->guard()->isDirty());
  runTask(screen->save());
  EXPECT_EQ(group(gid).descriptionOverride(), std::nullopt);
}

TEST_F(GroupEditorScreens, AGoneTemplateShowsTheServersAndSavingClearsIt) {
  Group::Fields f;
  f.name = u"Netmail"_qs;
  f.kind = GroupKind::netmail;
  // No template has this id, since SetUp removed them all.
  f.templateIdOverride = 77;
  const qint64 gid = addGroup(f);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  // Templates arrive separately from the rest of the form, so the end of loading is not enough to
  // check the box.
  ASSERT_TRUE(settle([&] { return screen->templatesLoaded(); }));
  EXPECT_EQ(screen->templateBox()->currentText(), u"Server’s (Default)"_qs);
  EXPECT_EQ(screen->charsetBox()->itemText(0), u"Server default (CP866)"_qs);
  // Entry 0 is the server default, so twelve named charsets follow it.
  EXPECT_EQ(screen->charsetBox()->count(), 13);
  EXPECT_TRUE(screen->notifySwitch()->isChecked()) << "netmail notifies by default";
  // Falling back to the server's template is not counted as an edit, although saving will change
  // the stored row.
  EXPECT_FALSE(screen->edited());
  screen->notifySwitch()->click();
  EXPECT_TRUE(screen->edited());
  screen->notifySwitch()->click();
  EXPECT_FALSE(screen->edited()) << "toggled twice";
  // Saving writes even without edits, which is how the stale 77 gets cleared. The switch, back at
  // its default, must be stored as no override and not as an explicit "on".
  runTask(screen->save());
  EXPECT_EQ(group(gid).templateIdOverride(), std::nullopt);
  EXPECT_EQ(group(gid).notifyOverride(), std::nullopt);
}

TEST_F(GroupEditorScreens, ACustomNumberIsCheckedInlineAndBlocksSaving) {
  const qint64 gid = addGroup(u"AREA"_qs);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  EXPECT_EQ(screen->policyLine()->text(), u"Effective policy: keep everything"_qs);
  // Choosing the custom mode reveals the number field, which has to be visible before the test can
  // type into it.
  screen->daysMode(RetentionOverrideMode::custom)->click();
  ASSERT_TRUE(screen->daysEdit()->isVisible());
  type(screen->daysEdit(), u"30"_qs);
  screen->countMode(RetentionOverrideMode::custom)->click();
  type(screen->countEdit(), u"500"_qs);
  screen->purgeReadSwitch()->click();
  // The line follows the unsaved form: 30 days, 500 messages and the read switch all show before
  // anything is stored.
  EXPECT_EQ(screen->policyLine()->text(),
            u"Effective policy: 30 days · 500 messages · purge read"_qs);
  // The field accepts the letter, so the check is the form's own work and shows up as an inline
  // error.
  type(screen->daysEdit(), u"3x"_qs);
  EXPECT_TRUE(screen->daysError()->isVisible());
  EXPECT_EQ(screen->daysError()->text(), u"Enter a positive number or leave empty"_qs);
  // With one invalid number there is no policy to describe, so the line goes blank instead of
  // showing the last valid one.
  EXPECT_EQ(screen->policyLine()->text(), QString());
  runTask(screen->save());
  EXPECT_EQ(group(gid).keepDaysOverride(), std::nullopt) << "nothing written";
  type(screen->daysEdit(), u"30"_qs);
  EXPECT_FALSE(screen->daysError()->isVisible());
  // The refused save left the form alone, so correcting the days is enough: the count and the read
  // switch chosen earlier are stored now too.
  runTask(screen->save());
  EXPECT_EQ(group(gid).keepDaysOverride(), 30);
  EXPECT_EQ(group(gid).keepCountOverride(), 500);
  EXPECT_TRUE(group(gid).purgeRead());
}

TEST_F(GroupEditorScreens, TheRefreshHintNamesAtMostFiveHundredAndAHundredWithoutALimit) {
  struct Case {
    ServerKind kind;
    std::optional<int> keepCount;
    bool offered;
    qint64 count;
  };
  // A keep count of 2000 is capped at 500, and a server without a limit gets 100. The ftn server
  // has no refresh button, so its count is never compared.
  const Case cases[] = {{ServerKind::nntp, 2000, true, 500},
                        {ServerKind::imap, std::nullopt, true, 100},
                        {ServerKind::ftn, 50, false, 0}};
  for (const Case& c : cases) {
    Group::Fields f;
    f.serverId = addServer(c.kind, c.keepCount);
    f.name = u"group"_qs;
    const qint64 gid = addGroup(f);
    QMainWindow host;
    auto* screen = new GroupSettingsScreen(*scope, gid);
    show(*screen, host);
    // The button is not created at all where refreshing is not offered, hence the null check
    // rather than a visibility check.
    ASSERT_EQ(screen->refreshButton() != nullptr, c.offered);
    if (c.offered) {
      EXPECT_FALSE(screen->refreshButton()->isEnabled()) << "no sync engine";
      EXPECT_EQ(screen->refreshHint()->text(), uiTexts(*scope).groupSettingsRefreshHint(c.count));
    }
  }
}

TEST_F(GroupEditorScreens, PurgeNowPurgesByTheSavedSettingsAndStepsBackForAnExchange) {
  Group::Fields f;
  f.name = u"AREA"_qs;
  // Keeping one of the three messages below leaves exactly two to purge.
  f.keepCountOverride = 1;
  const qint64 gid = addGroup(f);
  for (const QString& s : {u"a"_qs, u"b"_qs, u"c"_qs}) addMessage(gid, s);
  const qint64 netmail = addGroup(u"Netmail"_qs, GroupKind::netmail);
  addMessage(netmail, u"n"_qs);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  // Unsaved: keep everything. The purge still keeps one message.
  screen->countMode(RetentionOverrideMode::unlimited)->click();
  // Must match the key under which the screen takes its lease, or the two would not collide.
  const QString key = u"server_"_qs + QString::number(serverId);
  // Plays a running exchange by holding the lease under another owner's name, so the screen's own
  // attempt is refused.
  ASSERT_TRUE(status->tryAcquireLease(key, u"sync-9"_qs));
  screen->purgeButton()->click();
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices.takeLast(), u"A mail exchange is running — try again when it finishes"_qs);
  // A refused purge has to leave the busy state, or the second click below would have no effect.
  EXPECT_FALSE(screen->isPurging());
  // The owner name has to be the one that took the lease.
  status->releaseLease(key, u"sync-9"_qs);
  screen->purgeButton()->click();
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  // Three messages less the one the saved setting keeps makes two. Had the unsaved "unlimited"
  // choice counted, nothing would have been purged.
  EXPECT_EQ(notices.takeLast(), u"Purged 2 messages (2 unread)"_qs);
  // The notice may arrive before the busy state ends, so the button is checked after a separate
  // wait.
  ASSERT_TRUE(settle([&] { return !screen->isPurging(); }));
  EXPECT_TRUE(screen->purgeButton()->isEnabled());

  QMainWindow netmailHost;
  auto* netmailScreen = new GroupSettingsScreen(*scope, netmail);
  show(*netmailScreen, netmailHost);
  netmailScreen->purgeButton()->click();
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  // This group holds one message, and neither it nor its server sets a keep count.
  EXPECT_EQ(notices.takeLast(), u"Nothing to purge"_qs);
}

TEST_F(GroupEditorScreens, LeavingWithEditsAsksAndEveryControlIsNamed) {
  const qint64 gid = addGroup(u"AREA"_qs);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  // The search is recursive, so it also covers controls nested inside composite widgets.
  for (QWidget* w : screen->findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QComboBox*>(w)) {
      const auto* button = qobject_cast<QAbstractButton*>(w);
      // A button may rely on its visible text; line edits and combo boxes need an accessible name
      // of their own.
      const bool named = !w->accessibleName().isEmpty() || (button && !button->text().isEmpty());
      EXPECT_TRUE(named) << w->metaObject()->className();
    }
  }
  // Keyboard only: Tab reaches the description field, typing makes the screen dirty.
  screen->descriptionEdit()->setFocus();
  // Typing goes to whichever widget has the focus, not straight to the field, so this passes only
  // if the field really took the keyboard.
  QTest::keyClicks(QApplication::focusWidget(), u"Mine"_qs);
  EXPECT_TRUE(screen->guard()->isDirty());
  // The guard answers no at once and asks the user later, so the question has to be waited for.
  EXPECT_FALSE(screen->guard()->allowsPop());
  ASSERT_TRUE(settle([&] { return screen->guard()->question() != nullptr; }));
  screen->guard()->question()->findChild<QPushButton*>(u"cancelButton"_qs)->click();
  EXPECT_EQ(group(gid).descriptionOverride(), std::nullopt);
}

// The score scope field

TEST_F(GroupEditorScreens, TheScopeFieldReportsChoicesAndKeepsItsChoiceWhenThePickerIsCancelled) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  // A starred group cannot carry a score scope; it is here to show that the picker is not offered
  // it.
  addGroup(u"Starred"_qs, GroupKind::starred);
  QMainWindow host;
  auto* field = new ScoreScopeField(*scope, serverId, std::nullopt);
  host.setCentralWidget(field);
  host.show();
  QList<ScoreScope> reported;
  QObject::connect(field, &ScoreScopeField::scopeChanged,
                   [&](const ScoreScope& s) { reported << s; });
  // No value means the picker was cancelled; an empty set means the user confirmed with nothing
  // selected. The field must tell the two apart.
  std::optional<QSet<qint64>> answer;
  QList<qint64> offered;
  // Stands in for the picker dialog: it records the groups on offer and answers at once with
  // whatever the test has put in answer.
  field->setPicker([&](QWidget*, const QList<Group>& eligible, const QSet<qint64>&) {
    offered.clear();
    for (const Group& g : eligible) offered << g.id();
    return answer;
  });
  // The eligible groups come from this provider, so the picker is not opened before they are
  // loaded.
  ASSERT_TRUE(settle([&] { return scope->read(groupsProvider(serverId)).hasValue(); }));
  EXPECT_EQ(field->choiceBox()->count(), 3) << "no current group: no \"This group only\"";
  field->choiceBox()->setCurrentIndex(1);
  // Changing the index from code does not emit activated, which Qt keeps for choices by the user,
  // so the test emits it itself.
  emit field->choiceBox()->activated(1);
  ASSERT_EQ(reported.size(), 1);
  EXPECT_EQ(reported.last(), ScoreScope(ServerScoreScope{serverId}));
  emit field->choiceBox()->activated(2);
  ASSERT_TRUE(settle([&] { return !offered.isEmpty(); }));
  EXPECT_EQ(offered, QList<qint64>{echo});
  EXPECT_EQ(reported.size(), 1) << "cancelled";
  EXPECT_EQ(field->choiceBox()->currentIndex(), 1);
  answer = QSet<qint64>{};
  emit field->choiceBox()->activated(2);
  // Confirming an empty selection is a real choice and is reported, unlike the cancelled one
  // before it.
  ASSERT_EQ(reported.size(), 2);
  EXPECT_EQ(field->chosenLabel()->text(), u"No groups selected"_qs);
  answer = QSet<qint64>{echo};
  field->chooseButton()->click();
  EXPECT_EQ(field->chosenLabel()->text(), u"ECHO"_qs);
  field->setEnabled(false);
  field->chooseButton()->click();
  // The three reports are the server, the empty selection and ECHO; the click on the disabled
  // field added none.
  EXPECT_EQ(reported.size(), 3);
}

// The filter group editor

TEST_F(GroupEditorScreens, ASeedOfThreeConditionsOpensPrefilledAndClean) {
  FilterSeed seed;
  seed.seedName = u"From Ann"_qs;
  seed.seedConditions = {{FilterField::fromName, FilterRelation::contains, u"Ann"_qs},
                         {FilterField::fromAddress, FilterRelation::contains, u"2:5020/1"_qs},
                         {FilterField::subject, FilterRelation::contains, u"golf"_qs}};
  seed.seedScore = -5;
  seed.seedAbsolute = true;
  seed.seedScope = ServerScoreScope{serverId};
  QMainWindow host;
  auto* screen = new FilterEditScreen(*scope, serverId, std::nullopt, seed);
  show(*screen, host);
  EXPECT_EQ(screen->title()->text(), u"New filter group"_qs);
  EXPECT_FALSE(screen->deleteButton()->isVisible());
  EXPECT_EQ(screen->rows().size(), 3);
  EXPECT_EQ(screen->rows()[1].value->text(), u"2:5020/1"_qs);
  EXPECT_EQ(screen->scoreEdit()->text(), u"-5"_qs);
  EXPECT_TRUE(screen->absoluteSwitch()->isChecked());
  EXPECT_EQ(screen->scopeField()->value(), ScoreScope(ServerScoreScope{serverId}));
  // The seeded values are the starting state the form compares with, so a prefilled form can be
  // left without a question.
  EXPECT_FALSE(screen->edited());
  type(screen->rows()[2].value, u"chess"_qs);
  EXPECT_TRUE(screen->guard()->isDirty());
}

// Both forms open ready for typing: the keys in their first field, not on the header's buttons.
TEST_F(GroupEditorScreens, TheFormsOpenWithTheKeysInTheirFirstField) {
  const qint64 gid = addGroup(u"AREA"_qs);
  {
    // The inner block destroys this window before the next one opens, so the two do not compete
    // for the focus.
    QMainWindow host;
    auto* screen = new FilterEditScreen(*scope, serverId, std::nullopt, std::nullopt);
    show(*screen, host);
    // The result is not checked here, so that after a timeout the expectation below can name the
    // widget that had the focus instead.
    settle([&] { return QApplication::focusWidget() == screen->nameEdit(); });
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, screen->nameEdit())
        << (focused ? focused->objectName().toStdString() + " " + focused->metaObject()->className()
                    : std::string("none"));
  }
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  // Waits for any focus other than the save button; the checks below then decide whether the
  // widget is acceptable.
  settle([&] {
    QWidget* now = QApplication::focusWidget();
    return now && now->objectName() != u"groupSettingsSave"_qs;
  });
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_NE(focused->objectName(), u"groupSettingsSave"_qs);
  EXPECT_TRUE(screen->isAncestorOf(focused)) << focused->metaObject()->className();
  EXPECT_EQ(qobject_cast<QToolButton*>(focused), nullptr) << "the keys start on a header button";
}

TEST_F(GroupEditorScreens, OneAnyConditionIsStoredAsAnOrAndReopensSo) {
  const qint64 area = addGroup(u"AREA"_qs);
  // Two messages of which the rule matches one, so the rescored count shows that the condition was
  // applied.
  addMessage(area, u"alpha"_qs);
  addMessage(area, u"beta"_qs);
  QMainWindow host;
  auto* screen = new FilterEditScreen(*scope, serverId, std::nullopt, std::nullopt);
  show(*screen, host);
  ASSERT_EQ(screen->rows().size(), 1);
  EXPECT_FALSE(screen->edited());
  // Each refused save reports one problem: first the name, then the condition's value, then the
  // score. The test fixes them in that order.
  runTask(screen->save());
  EXPECT_EQ(notices.takeLast(), u"Name is required"_qs);
  type(screen->nameEdit(), u"Alpha"_qs);
  runTask(screen->save());
  EXPECT_EQ(notices.takeLast(), u"Sender (name and address) condition: Value is required"_qs);
  screen->rows()[0].field->setCurrentIndex(4);  // Subject
  emit screen->rows()[0].field->activated(4);
  type(screen->rows()[0].value, u"alpha"_qs);
  // With a single condition, "any" and "all" match the same messages. The choice survives
  // reopening only because it is stored as an Or with one child.
  screen->anyButton()->click();
  type(screen->scoreEdit(), u" 5x"_qs);
  runTask(screen->save());
  EXPECT_EQ(notices.takeLast(), u"Score adjustment is a number, e.g. -5"_qs);
  // Blanks around the number are accepted, and the reopened form shows a plain 5.
  type(screen->scoreEdit(), u" 5 "_qs);
  runTask(screen->save());
  EXPECT_EQ(screen->lastMessage(), u"Rule saved — 1 stored message rescored"_qs);
  // Saving creates two linked records: a group with the rule's name, and the saved filter its
  // filterId points to.
  const std::optional<Group> saved = runTask(groups->getByName(serverId, u"Alpha"_qs));
  ASSERT_TRUE(saved);
  const std::optional<SavedFilter> filter = runTask(filters->getById(*saved->filterId()));
  ASSERT_TRUE(filter);
  // Comparing the JSON compares the whole tree by content, whichever node objects hold it.
  EXPECT_EQ(writeJson(filterNodeToJson(*filter->root())),
            writeJson(filterNodeToJson(FilterOr({subjectContains(u"alpha"_qs)}))));

  QMainWindow again;
  auto* reopened = new FilterEditScreen(*scope, serverId, saved->id(), std::nullopt);
  show(*reopened, again);
  EXPECT_EQ(reopened->title()->text(), u"Edit filter group"_qs);
  EXPECT_TRUE(reopened->anyButton()->isChecked());
  EXPECT_EQ(reopened->rows().size(), 1);
  EXPECT_EQ(reopened->scoreEdit()->text(), u"5"_qs);
  EXPECT_FALSE(reopened->edited());

  // Deleting asks once, Enter never confirms; then the old rule's message is scored again.
  detach(reopened->deleteGroup(), u"delete"_qs);
  ASSERT_TRUE(settle([] { return window(u"confirmDialog"_qs) != nullptr; }));
  QWidget* confirmation = window(u"confirmDialog"_qs);
  EXPECT_NE(confirmation->findChild<QLabel*>(), nullptr);
  confirmation->findChild<QPushButton*>(u"confirmButton"_qs)->click();
  ASSERT_TRUE(settle([&] { return !reopened->lastMessage().isEmpty(); }));
  // The one message the rule had matched is scored again without it.
  EXPECT_EQ(reopened->lastMessage(), u"1 stored message rescored"_qs);
  EXPECT_FALSE(runTask(groups->getById(saved->id())));
  EXPECT_FALSE(runTask(filters->getById(*saved->filterId())));
}

TEST_F(GroupEditorScreens, NoRowsListEverythingAndATreeTheRowsCannotShowIsKept) {
  QMainWindow host;
  auto* screen = new FilterEditScreen(*scope, serverId, std::nullopt, std::nullopt);
  show(*screen, host);
  type(screen->nameEdit(), u"Everything"_qs);
  // A new form starts with one empty row; removing it leaves a rule without conditions.
  screen->rows()[0].remove->click();
  EXPECT_TRUE(screen->rows().isEmpty());
  type(screen->scoreEdit(), u"3"_qs);
  // A score with no conditions would reach every message, so saving is refused until the score is
  // cleared. The same empty rule without a score is allowed.
  runTask(screen->save());
  EXPECT_EQ(notices.takeLast(),
            u"This rule would score every message in the store. Add a condition, clear the "
            u"score adjustment, or delete the rule."_qs);
  type(screen->scoreEdit(), QString());
  runTask(screen->save());
  const std::optional<Group> all = runTask(groups->getByName(serverId, u"Everything"_qs));
  ASSERT_TRUE(all);
  const std::optional<SavedFilter> allFilter = runTask(filters->getById(*all->filterId()));
  // No rows are stored as an explicit match-everything node, not as a missing root.
  EXPECT_TRUE(std::dynamic_pointer_cast<const FilterAll>(allFilter->root()));

  // A Not: no rows, a notice, and the Not written again with a new name.
  const qint64 filterId = runTask(filters->upsert(
      SavedFilter(0, u"Odd"_qs, std::make_shared<FilterNot>(subjectContains(u"x"_qs)))));
  Group::Fields f;
  f.name = u"Odd"_qs;
  f.kind = GroupKind::filter;
  f.filterId = filterId;
  const qint64 odd = addGroup(f);
  QMainWindow oddHost;
  auto* oddScreen = new FilterEditScreen(*scope, serverId, odd, std::nullopt);
  show(*oddScreen, oddHost);
  EXPECT_TRUE(oddScreen->rows().isEmpty());
  EXPECT_TRUE(oddScreen->keptNotice()->isVisible());
  EXPECT_FALSE(oddScreen->edited());
  // Renaming the group also renames its saved filter, while the tree behind it stays as it was.
  type(oddScreen->nameEdit(), u"Odder"_qs);
  runTask(oddScreen->save());
  // Looked up by the old id: the edit updates the existing filter instead of replacing it with a
  // new one.
  const std::optional<SavedFilter> kept = runTask(filters->getById(filterId));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name(), u"Odder"_qs);
  EXPECT_TRUE(std::dynamic_pointer_cast<const FilterNot>(kept->root()));
}

// File requests

TEST_F(GroupEditorScreens, TheFileRequestDialogChecksLinesAndQueuesTheRequest) {
  QMainWindow host;
  auto* caller = new QWidget;
  host.setCentralWidget(caller);
  host.show();
  // No uplink: no dialog.
  runTask(showFileRequestDialog(caller, *scope, serverId));
  // The call has already finished here, since a server without an uplink has nobody to send the
  // request to.
  EXPECT_EQ(window(u"fileRequestWindow"_qs), nullptr);

  const qint64 point = addServer(ServerKind::ftn, std::nullopt, FtnAddress(2, 345, 6));
  bool finished = false;
  // The coroutine reaches its captures through this lambda object, so the lambda must be a named
  // local that outlives the dialog; a temporary would leave the captures dangling.
  auto flow = [&]() -> QCoro::Task<> {
    co_await showFileRequestDialog(caller, *scope, point);
    finished = true;
  };
  // The task ends when the dialog closes, so it runs detached while the test works the dialog.
  detach(flow(), u"file request"_qs);
  ASSERT_TRUE(settle([] { return window(u"fileRequestWindow"_qs) != nullptr; }));
  auto* dialog = window(u"fileRequestWindow"_qs)->findChild<FileRequestDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The field has the focus once the window is active (activation comes through the event loop).
  EXPECT_TRUE(settle([&] { return QApplication::focusWidget() == dialog->field(); }));
  // Blanks alone count as no file name.
  QTest::keyClicks(dialog->field(), u"  "_qs);
  dialog->sendButton()->click();
  EXPECT_EQ(dialog->errorLabel()->text(), u"Enter at least one file name"_qs);
  dialog->field()->setPlainText(u"FILES\nфайл.zip"_qs);
  EXPECT_FALSE(dialog->errorLabel()->isVisible()) << "typing clears the error";
  dialog->sendButton()->click();
  // Lines are counted from 1, and a single bad line holds back the whole request, including the
  // valid first line.
  EXPECT_EQ(dialog->errorLabel()->text(), u"line 2: not a file name: \"файл.zip\""_qs);
  dialog->field()->setPlainText(u"FILES !secret\nNODELIST.Z?? +100"_qs);
  dialog->sendButton()->click();
  ASSERT_TRUE(settle([&] { return finished; }));
  // The number in the notice is the count of requested lines, two here, although one spool entry
  // carries them both.
  EXPECT_EQ(notices.takeLast(), uiTexts(*scope).fileRequestQueuedSnack(2));
  const QList<SpoolEntry> queued = runTask(spool->pendingSend(point));
  ASSERT_EQ(queued.size(), 1);
  // The name is the uplink's net and node as four hex digits each: net 345 is 0159 and node 6 is
  // 0006.
  EXPECT_EQ(queued.first().wireName(), u"01590006.req"_qs);
  // The file in the spool has a name of its own; the wire name is kept beside it in the entry.
  EXPECT_TRUE(queued.first().filename().startsWith(u"req-"_qs));
}

// Routed: wide windows beside the main window, the seed carried by the navigation, the leave
// question of a dirty page, and the page closed after saving.
TEST_F(GroupEditorScreens, TheRoutesOpenWindowsThatAskBeforeLeavingAndCloseAfterSaving) {
  QMainWindow main;
  Router router{&main, [] { return true; }};
  main.resize(1100, 800);
  main.setCentralWidget(router.view());
  // A plain label serves as the page at the bottom of the stack, so a stack of one route means
  // that the pushed pages are closed.
  router.registerScreen(RouteId::desktop,
                        [](const RouteState&) { return new QLabel(u"shell"_qs); });
  registerGroupEditorScreens(router, *scope);
  main.show();
  router.go(u"/desktop"_qs);
  FilterSeed seed;
  seed.seedName = u"Seeded"_qs;
  seed.seedConditions = {{FilterField::subject, FilterRelation::contains, u"golf"_qs}};
  const QString location = u"/server/"_qs + QString::number(serverId) + u"/filter/new"_qs;
  auto push = router.push(location, std::any(seed));
  // The page is on top as soon as push returns; what still takes time is loading its contents,
  // awaited below.
  auto* editor = qobject_cast<FilterEditScreen*>(router.topPage());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->window()->windowFlags() & Qt::Window);
  // Non-modal, so the main window stays usable while the editor is open.
  EXPECT_EQ(editor->window()->windowModality(), Qt::NonModal);
  EXPECT_EQ(editor->window()->windowTitle(), u"New filter group"_qs);
  ASSERT_TRUE(settle([&] { return !editor->isLoading(); }));
  EXPECT_EQ(editor->nameEdit()->text(), u"Seeded"_qs);
  type(editor->nameEdit(), u"Edited"_qs);
  // The name was edited, so the pop is held back until the question is answered.
  router.maybePop();
  ASSERT_TRUE(settle([&] { return editor->guard()->question() != nullptr; }));
  editor->guard()->question()->findChild<QPushButton*>(u"discardButton"_qs)->click();
  ASSERT_TRUE(settle([&] { return router.stackRoutes().size() == 1; }));

  const qint64 gid = addGroup(u"AREA"_qs);
  auto settings = router.push(u"/server/"_qs + QString::number(serverId) + u"/group/"_qs +
                              QString::number(gid) + u"/settings"_qs);
  auto* screen = qobject_cast<GroupSettingsScreen*>(router.topPage());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(settle([&] { return !screen->isLoading(); }));
  EXPECT_EQ(screen->window()->windowTitle(), u"Group settings: AREA"_qs);
  type(screen->descriptionEdit(), u"Mine"_qs);
  screen->saveButton()->click();
  // Saving makes the form clean, so the page closes without the leave question.
  ASSERT_TRUE(settle([&] { return router.stackRoutes().size() == 1; }));
  EXPECT_EQ(group(gid).descriptionOverride(), u"Mine"_qs);
}

TEST_F(GroupEditorScreens, AMissingGroupShowsTheBareFormAndSavingWritesNothing) {
  QMainWindow host;
  // No group has this id, so the screen finishes loading with nothing to show.
  auto* screen = new GroupSettingsScreen(*scope, 4242);
  show(*screen, host);
  EXPECT_EQ(screen->title()->text(), u"Group settings"_qs);
  EXPECT_EQ(screen->policyLine()->text(), QString());
  // Both controls depend on the loaded group or its server, so here they are never created.
  EXPECT_EQ(screen->refreshButton(), nullptr);
  EXPECT_EQ(screen->notifySwitch(), nullptr);
  // Neither the purge nor the save has a group to act on; both end silently, without a notice.
  screen->purgeButton()->click();
  runTask(screen->save());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(GroupEditorScreens, AFailedSaveKeepsTheEditsAndSaysWhy) {
  const qint64 gid = addGroup(u"AREA"_qs);
  QMainWindow host;
  auto* screen = new GroupSettingsScreen(*scope, gid);
  show(*screen, host);
  type(screen->descriptionEdit(), u"Mine"_qs);
  // Removes the group behind the open screen's back, so the update finds no row and fails.
  runTask(groups->remove(gid));
  runTask(screen->save());
  ASSERT_FALSE(notices.isEmpty());
  EXPECT_EQ(notices.last(),
            u"Could not save: Cannot update missing group "_qs + QString::number(gid));
  EXPECT_FALSE(screen->isSaving());
  // The user must be able to try again, so the button comes back and the typed text still counts
  // as unsaved.
  EXPECT_TRUE(screen->saveButton()->isEnabled());
  EXPECT_TRUE(screen->guard()->isDirty());
  EXPECT_EQ(screen->descriptionEdit()->text(), u"Mine"_qs);
}

// Screenshots of the three screens, light and dark, at 1× and 2×.
TEST_F(GroupEditorScreens, Screenshots) {
  Group::Fields f;
  f.name = u"RU.GOLF"_qs;
  f.description = u"Golf talk"_qs;
  f.keepDaysOverride = 30;
  const qint64 gid = addGroup(f);
  FilterSeed seed;
  seed.seedName = u"From Ann"_qs;
  seed.seedConditions = {{FilterField::fromName, FilterRelation::contains, u"Ann"_qs}};
  seed.seedScore = 10;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const std::pair<WendrickThemeKind, QString> looks[] = {{WendrickThemeKind::white, u"en"_qs},
                                                         {WendrickThemeKind::black, u"en"_qs},
                                                         {WendrickThemeKind::white, u"ru"_qs}};
  for (const auto& [kind, locale] : looks) {
    applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
    // SetUp already made an English container. Another locale needs a new one, made before this
    // round's screens; those of the last round died with their hosts.
    if (locale != u"en") makeScope(locale);
    // Gives names such as group-settings-dark@2x or filter-edit-light-ru.
    const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                           (locale == u"en" ? QString() : u"-"_qs + locale);
    QMainWindow settingsHost, filterHost;
    auto* settings = new GroupSettingsScreen(*scope, gid);
    auto* filter = new FilterEditScreen(*scope, serverId, std::nullopt, seed);
    show(*settings, settingsHost);
    show(*filter, filterHost);
    const QList<std::pair<QWidget*, QString>> pages = {{settings, u"group-settings-"_qs},
                                                       {filter, u"filter-edit-"_qs}};
    for (const auto& [page, name] : pages) {
      for (int scale : {1, 2}) {
        // The pixmap has size times scale real pixels, and the ratio set below makes the page
        // paint at its normal logical size: 2× adds detail, not layout space.
        QPixmap shot(page->size() * scale);
        shot.setDevicePixelRatio(scale);
        page->render(&shot);
        EXPECT_TRUE(lw::testing::saveScreenshot(
            page, shot, name + suffix + (scale == 2 ? u"@2x"_qs : QString())));
      }
    }
  }
}

}  // namespace group_editor_screens_test
}  // namespace lw
