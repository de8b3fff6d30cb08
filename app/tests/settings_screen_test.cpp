// The settings screen offscreen: the four text fields and their commit triggers, the two-pane
// and single-list layouts, every control's key and stored value, the defaults of a fresh store,
// the sections' rules (startup and templates rows, scoring, upload hosts and credentials, the
// schedule's interval fields, notifications, purging, compaction) and the volume keys screen;
// screenshots.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/settings/desktop_section.h"
#include "app/screens/settings/look_section.h"
#include "app/screens/settings/nodelist_section.h"
#include "app/screens/settings/notifications_purging_backup_sections.h"
#include "app/screens/settings/scoring_upload_schedule_sections.h"
#include "app/screens/settings/setting_fields.h"
#include "app/screens/settings/settings_routes.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/spelling_section.h"
#include "app/screens/settings/startup_quoting_sections.h"
#include "app/screens/settings/volume_keys_screen.h"
#include "app/tests/screen_check.h"
#include "app/tests/settings_sections_support.h"
#include "app/theme/app_look.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/backup/backup_service.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/notification_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/enum_names.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "sync/sync_status_db.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace settings_screen_test {

using testing::runTask;

using settings_sections_test::choose;
using settings_sections_test::settle;
using settings_sections_test::typeAndLeave;

// Unlike the sections' pump, leaves deferred deletes for later.
void pump() {
  // Handling one event can post another, as a layout request leads to a repaint, so a single round
  // would not be enough. The count is fixed and waits for no condition; tests that depend on a
  // task finishing use settle() instead.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// The texts in the order the drop-down shows them, so a comparison checks the order as well as the
// content.
QStringList itemsOf(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// The screen's window is lower than the sections', so that its pages scroll.
class Host : public settings_sections_test::Host {
 public:
  explicit Host(QWidget* content) : settings_sections_test::Host(content, 560) {}
};

// ---- The fields alone --------------------------------------------------------------------------

TEST(SettingFields, AddressFieldWritesOnlyHttpsAddresses) {
  QStringList written;
  auto* field = new UrlField(u""_qs, u"Upload API URL"_qs, u"Must be an https:// address"_qs,
                             [&written](QString url) { written << url; });
  Host host(field);
  typeAndLeave(host, field->edit(), u"HTTPS://host"_qs);
  // The scheme is recognised in capitals too, and the address is written as it was typed, without
  // lowering the case.
  EXPECT_EQ(written, QStringList({"HTTPS://host"}));
  EXPECT_EQ(field->message(), std::nullopt);
  // Refused are a scheme with no host behind it, a scheme other than https and a bare host name.
  for (const QString& refused : {u"https://"_qs, u"http://host"_qs, u"host"_qs}) {
    typeAndLeave(host, field->edit(), refused);
    EXPECT_EQ(written.size(), 1) << refused.toStdString();
    EXPECT_EQ(field->message(), u"Must be an https:// address"_qs);
    // The typed text stays for the user to mend.
    EXPECT_EQ(field->text(), refused);
  }
  typeAndLeave(host, field->edit(), u""_qs);
  // An empty text is no mistake but the way to clear the address: it is written as an empty
  // string, and the error left by the refused text goes away.
  EXPECT_EQ(written, QStringList({"HTTPS://host", ""}));
  EXPECT_EQ(field->message(), std::nullopt);
}

TEST(SettingFields, NumberFieldClampsFallsBackAndShowsWhatItWrote) {
  QList<int> written;
  // The field asks for the stored value through a callback when it needs one to fall back on. The
  // writer below just records and leaves this number alone, so the fallback stays 72 in each case,
  // even after 200 was written.
  int stored = 72;
  auto* field = new NumberField(
      72, u"Quote wrap width"_qs, 20, 200, [&stored] { return stored; },
      [&written](int value) { written << value; });
  Host host(field);
  // Numbers out of range go to the nearer bound: 5 becomes 20 and 999 becomes 200. Where no number
  // can be read, from an empty field or from digits too many for an int, the stored 72 is used.
  const struct {
    QString typed;
    int written;
  } cases[] = {{u"5"_qs, 20},
               {u"999"_qs, 200},
               {u""_qs, 72},
               {u"1234567890123456789012345"_qs, 72},
               {u"1a2b0"_qs, 120}};  // letters are dropped as they are typed
  for (const auto& c : cases) {
    written.clear();
    typeAndLeave(host, field->edit(), c.typed);
    // Exactly one write for each commit, also when the value is the fallback.
    EXPECT_EQ(written, QList<int>({c.written})) << c.typed.toStdString();
    EXPECT_EQ(field->text(), QString::number(c.written)) << c.typed.toStdString();
  }
}

TEST(SettingFields, EnterCommitsAndLeavingCommitsAgain) {
  QList<int> written;
  auto* field = new NumberField(
      72, u"Width"_qs, 20, 200, [] { return 72; }, [&](int v) { written << v; });
  Host host(field);
  field->edit()->setFocus();
  // Focus may arrive some events after it was asked for, and keys typed earlier would be lost on
  // the field. ASSERT ends the test here, as the steps below mean nothing without focus.
  ASSERT_TRUE(settle([&] { return field->edit()->hasFocus(); }));
  field->edit()->selectAll();
  QTest::keyClicks(field->edit(), u"90"_qs);
  QTest::keyClick(field->edit(), Qt::Key_Return);
  EXPECT_EQ(written, QList<int>({90}));
  host.elsewhere->setFocus();
  ASSERT_TRUE(settle([&] { return host.elsewhere->hasFocus(); }));
  // Leaving the field writes again although Enter has already written the same 90, so a writer
  // must bear being called twice with one value.
  EXPECT_EQ(written, QList<int>({90, 90}));
}

TEST(SettingFields, FocusedFieldCommitsWhenDestroyed) {
  // The writers below hold references to these two lists and are called while the fields are being
  // destroyed, so the lists have to outlive the fields.
  QStringList plain;
  QStringList urls;
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  auto* field = new PlainField(u""_qs, {.label = u"Name"_qs}, [&](QString t) { plain << t; });
  auto* url = new UrlField(u""_qs, u"Address"_qs, u"Must be an https:// address"_qs,
                           [&](QString t) { urls << t; });
  layout->addWidget(field);
  layout->addWidget(url);
  Host host(box);
  field->edit()->setFocus();
  ASSERT_TRUE(settle([&] { return field->edit()->hasFocus(); }));
  QTest::keyClicks(field->edit(), u"  Ann Point  "_qs);
  // Deleted with the focus still in it and with neither Enter nor a move elsewhere. The typed name
  // must be written all the same, without the blanks around it.
  delete field;
  EXPECT_EQ(plain, QStringList({"Ann Point"}));
  // An address field going away writes a valid address and nothing else.
  url->edit()->setFocus();
  ASSERT_TRUE(settle([&] { return url->edit()->hasFocus(); }));
  QTest::keyClicks(url->edit(), u"http://plain"_qs);
  // The text is refused as in a normal commit, but there is no field left to show a message on, so
  // it is simply dropped.
  delete url;
  EXPECT_TRUE(urls.isEmpty());
}

TEST(SettingFields, KeyFieldStartsHiddenAndItsEyeShowsTheText) {
  QStringList written;
  const KeyField::ToggleNames names{u"Show key"_qs, u"Hide key"_qs};
  auto* field = new KeyField(u"secret"_qs, u"API key"_qs, names, [&](QString k) { written << k; });
  Host host(field);
  EXPECT_TRUE(field->textHidden());
  EXPECT_EQ(field->edit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->toggleAction()->text(), u"Show key"_qs);
  // Kept to show that the eye changes its picture along with its text when it is toggled.
  const qint64 hiddenIcon = field->toggleAction()->icon().cacheKey();
  field->toggleAction()->trigger();
  EXPECT_FALSE(field->textHidden());
  EXPECT_EQ(field->toggleAction()->text(), u"Hide key"_qs);
  EXPECT_NE(field->toggleAction()->icon().cacheKey(), hiddenIcon);
  // The new key replaces the old text entirely and is trimmed. Typing while the text is shown
  // commits in the same way as while it is hidden.
  typeAndLeave(host, field->edit(), u" k-123 "_qs);
  EXPECT_EQ(written, QStringList({"k-123"}));
}

// ---- The screen --------------------------------------------------------------------------------

class SettingsScreens : public ::testing::Test {
 protected:
  // Each test gets a real database file in its own temporary directory, with the repositories,
  // backup service and first scope built on it. A test that changes something the scope reads when
  // it is built calls makeScope() again.
  void SetUp() override {
    QLocale::setDefault(QLocale(u"en"_qs));
    store = std::make_shared<DriftMailStore>(
        std::make_unique<LarkwingDatabase>(QDir(dir.path()).filePath("larkwing.db")), nullptr);
    DriftMailStore* s = store.get();
    // These pointers share ownership with the store while pointing at a part of it. The repository
    // is not a separate object to delete, and whoever holds one keeps the whole store alive.
    storage->servers = std::shared_ptr<ServerRepository>(store, &s->servers());
    storage->groups = std::shared_ptr<GroupRepository>(store, &s->groups());
    storage->composeTemplates =
        std::shared_ptr<ComposeTemplateRepository>(store, &s->composeTemplates());
    // The service is given the store and the preferences by reference, and a wrapper that runs an
    // action directly with an empty set of names.
    backup = std::make_shared<BackupService>(
        *store, *prefs, dir.path(),
        [](std::function<QCoro::Task<>(QSet<QString>)> action) -> QCoro::Task<> {
          // The task is kept in a local so that it lives until the await on it is over.
          auto acting = action({});
          co_await acting;
        });
    makeScope();
  }
  // The order matters. The widgets go first because they still use the scope, then the scope, and
  // the database is closed last, when neither can reach for it any more.
  void TearDown() override {
    host.reset();
    scope.reset();
    runTask(store->close());
  }
  // No locale: the language setting's.
  void makeScope(const std::optional<QString>& locale = u"en"_qs) {
    // The widgets of an earlier host hold a plain pointer to the old scope through their context,
    // so they are destroyed before that scope is replaced.
    host.reset();
    std::vector<Override> overrides{
        prefsProvider.overrideWithValue(prefs),
        storageProvider.overrideWithValue(storage),
        syncStatusProvider.overrideWithValue(status),
        backgroundSyncSupportedProvider.overrideWithValue(backgroundSupported),
        notificationsGrantedProvider.overrideWith([this] {
          // The answer is taken from the member when the task runs. A test sets granted first and
          // then makes a new scope, so that the question is asked again.
          return std::make_unique<FutureNotifier<std::optional<bool>>>(
              [this](Ref&) -> QCoro::Task<std::optional<bool>> { co_return granted; });
        }),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices << text; }))};
    if (locale) overrides.push_back(uiLocaleProvider.overrideWithValue(*locale));
    // Without these two overrides the scope has no backup service and no compaction, which is the
    // state in which the screen hides its backup section.
    if (withBackend) {
      overrides.push_back(backupServiceProvider.overrideWithValue(backup));
      overrides.push_back(compactProvider.overrideWithValue(
          std::function<QCoro::Task<qint64>()>([this]() -> QCoro::Task<qint64> {
            // Nothing is really compacted: the runs are counted, and the number of freed bytes
            // reported is the one the test chose.
            ++compactions;
            co_return freed;
          })));
    }
    scope = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  // The context points at the present scope and is not valid after the next makeScope(). Opening a
  // location records it and navigates nowhere.
  SettingsContext context() {
    SettingsContext c;
    c.scope = scope.get();
    c.open = [this](QWidget*, const QString& location) { opened << location; };
    return c;
  }
  // Assigning the host destroys the previous one, so a screen from an earlier call must not be
  // used after this. The pump lets the first layout happen before the test looks at sizes.
  SettingsScreen* screen(SettingsLayout layout) {
    auto* s = new SettingsScreen(context(), layout);
    host = std::make_unique<Host>(s);
    pump();
    return s;
  }
  // A failed search is reported by name and null is returned. A fatal ASSERT cannot be used here,
  // since gtest allows it just in functions returning void.
  template <typename W = QWidget>
  W* control(QWidget* root, const QString& name) {
    W* w = root->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // Null means that the key is absent, which the typed getters cannot tell from a stored value
  // equal to the default. Tests use it to prove that something was not written or was removed.
  const Json* stored(const QString& key) { return prefs->backend().find(key); }
  qint64 addServer(const QString& name) {
    ServerConfig::Fields f;
    f.name = name;
    return runTask(storage->servers->upsert(ServerConfig(std::move(f))));
  }
  qint64 addGroup(qint64 server, const QString& name) {
    Group::Fields f;
    f.serverId = server;
    f.name = name;
    f.kind = GroupKind::echo;
    return runTask(storage->groups->upsert(Group(f)));
  }

  // Declared first because the sync status below is opened from its path, and members are
  // initialised in the order of declaration. They are destroyed in reverse, so the directory is
  // removed after everything that keeps files in it.
  QTemporaryDir dir;
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<DriftMailStore> store;
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<BackupService> backup;
  std::shared_ptr<SyncStatusDb> status =
      std::make_shared<SyncStatusDb>(SyncStatusDb::inDir(dir.path()));
  // Three answers are possible: allowed, refused, and none at all for a platform that does not
  // say.
  std::optional<bool> granted;
  bool backgroundSupported = false;
  bool withBackend = true;
  int compactions = 0;
  qint64 freed = 0;
  QStringList notices;
  QStringList opened;
  // Stands before the host so that even without TearDown the widgets would be destroyed ahead of
  // their scope.
  std::unique_ptr<ProviderContainer> scope;
  std::unique_ptr<Host> host;
};

TEST_F(SettingsScreens, TwoPaneHasFourteenEntriesAndCommitsBeforeSwitching) {
  SettingsScreen* s = screen(SettingsLayout::twoPane);
  QListWidget* nav = s->navigation();
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(nav->width(), SettingsScreen::kNavigationWidth);
  ASSERT_EQ(nav->count(), 14);
  ASSERT_EQ(s->pages()->count(), 14);
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(nav->item(i)->data(SettingsScreen::kNavKeyRole).toString(),
              u"settings-nav-"_qs + QString::number(i));
  // In two panes Desktop is a section of its own, third in the list. This is where the count of 14
  // comes from; the single list has 13 and keeps it inside Look.
  EXPECT_EQ(nav->item(2)->text(), uiTexts(*scope).settingsSectionDesktop());
  EXPECT_EQ(s->sections().at(2)->objectName(), u"desktopSection"_qs);
  EXPECT_EQ(s->selectedIndex(), 0);

  // A width of 5 typed into Quoting and never left: choosing Scoring writes 20 first.
  s->select(4);
  auto* wrap = control<NumberField>(s, u"wrap_line_size"_qs);
  wrap->edit()->setFocus();
  ASSERT_TRUE(settle([&] { return wrap->edit()->hasFocus(); }));
  wrap->edit()->selectAll();
  QTest::keyClicks(wrap->edit(), u"5"_qs);
  // The row is set from code, with no key, click or focus change made by the test. The switch of
  // pages alone has to bring the field to commit, and 5 is raised to the minimum of 20.
  nav->setCurrentRow(7);
  EXPECT_EQ(prefs->wrapLineSize(), 20);
  EXPECT_EQ(wrap->text(), u"20"_qs);
  EXPECT_EQ(s->selectedIndex(), 7);
  EXPECT_EQ(s->pages()->currentIndex(), 7);

  // Each page keeps its scroll position while another is shown.
  host->window->resize(760, 300);
  // The window was just made 300 high so that this page is longer than its view and has something
  // to scroll.
  s->select(3);
  pump();
  QScrollBar* bar = s->scrollAreaOf(3)->verticalScrollBar();
  // With a shorter range the bar would clamp 40 to its own maximum, and the comparison at the end
  // would say nothing about the kept position.
  ASSERT_GT(bar->maximum(), 40);
  bar->setValue(40);
  s->select(0);
  pump();
  s->select(3);
  pump();
  EXPECT_EQ(bar->value(), 40);
}

TEST_F(SettingsScreens, SingleListHasThirteenSectionsWithDesktopInsideLook) {
  SettingsScreen* s = screen(SettingsLayout::singleList);
  EXPECT_EQ(s->navigation(), nullptr);
  // Compared as a whole, so the order is checked too. Desktop is missing from the list because it
  // is a child of Look here.
  QStringList names;
  for (SettingsSection* section : s->sections()) names << section->objectName();
  EXPECT_EQ(names, QStringList({"startupSection", "lookSection", "readingSection", "quotingSection",
                                "templatesSection", "spellingSection", "scoringSection",
                                "uploadSection", "scheduleSection", "nodelistSection",
                                "notificationsSection", "purgingSection", "backupSection"}));
  auto* look = control<LookSection>(s, u"lookSection"_qs);
  ASSERT_NE(look->desktop(), nullptr);
  EXPECT_TRUE(look->isAncestorOf(look->desktop()));
  // Exactly one, so Desktop does not also stand somewhere in the list by itself.
  EXPECT_EQ(s->findChildren<DesktopSection*>().size(), 1);
  // The flag brings two panes even without a widget to look at; without the flag the answer is the
  // single list.
  EXPECT_EQ(SettingsScreen::layoutFor(nullptr, true), SettingsLayout::twoPane);
  EXPECT_EQ(SettingsScreen::layoutFor(s, false), SettingsLayout::singleList);
}

TEST_F(SettingsScreens, EveryControlWritesItsKey) {
  const AppLocalizations& t = uiTexts(*scope);
  SettingsScreen* s = screen(SettingsLayout::singleList);
  // The volume rows belong to another screen and are not among the sections. They are built here
  // as a child of this one so that the same table can cover them.
  VolumeKeysRows* volume = new VolumeKeysRows(context(), s);
  enum class Act { click, pick };
  // Each value differs from the default, as a click can do no more than toggle. The order of rows
  // counts where one control governs others: scoring_enabled stands behind the two scoring rows it
  // greys, and volume_nav comes last because turning it off hides the other volume rows.
  // Enumerations are stored by name, the purge period as a number.
  const struct {
    QString control;
    Act act;
    QString label;
    QString key;
    Json value;
  } cases[] = {
      {u"quote_unwrap"_qs, Act::click, {}, u"quote_unwrap"_qs, false},
      {u"compose_swipe_animation"_qs, Act::click, {}, u"compose_swipe_animation"_qs, false},
      {u"overquoting_action"_qs, Act::pick, t.overquotingActionAuto(), u"overquoting_action"_qs,
       "autoDelete"},
      {u"reply_re"_qs, Act::pick, t.replyReNumeric(), u"reply_re"_qs, "numeric"},
      {u"confirm_links"_qs, Act::click, {}, u"confirm_links"_qs, false},
      {u"process_uue"_qs, Act::click, {}, u"process_uue"_qs, false},
      {u"message_footer_band"_qs, Act::click, {}, u"message_footer_band"_qs, false},
      {u"message_counter_placement"_qs, Act::pick, t.messageCounterPlacementHeader(),
       u"message_counter_placement"_qs, "header"},
      {u"pin_header"_qs, Act::click, {}, u"pin_header"_qs, true},
      {u"reflow_body"_qs, Act::click, {}, u"reflow_body"_qs, true},
      {u"ansi_art"_qs, Act::click, {}, u"ansi_art"_qs, false},
      {u"show_images_inline"_qs, Act::click, {}, u"show_images_inline"_qs, true},
      {u"sortby"_qs, Act::pick, t.fieldSubject(), u"sortby"_qs, "subject"},
      {u"sortorder"_qs, Act::click, {}, u"sortorder"_qs, true},
      {u"showread"_qs, Act::click, {}, u"showread"_qs, false},
      {u"entry_anchor"_qs, Act::pick, t.entryAnchorLastRead(), u"entry_anchor"_qs, "lastRead"},
      {u"repair_mojibake"_qs, Act::click, {}, u"repair_mojibake"_qs, true},
      {u"reply_to_self"_qs, Act::click, {}, u"reply_to_self"_qs, true},
      {u"reply_in_parent_charset"_qs, Act::click, {}, u"reply_in_parent_charset"_qs, false},
      {u"scoring_skip_negative"_qs, Act::click, {}, u"scoring_skip_negative"_qs, false},
      {u"scoring_unread_action"_qs, Act::pick, t.scoringUnreadActionMarkRead(),
       u"scoring_unread_action"_qs, "markRead"},
      {u"scoring_enabled"_qs, Act::click, {}, u"scoring_enabled"_qs, false},
      {u"pichosting"_qs, Act::pick, t.settingsUploadHostPostimages(), u"pichosting"_qs,
       "postimages"},
      {u"send_immediately"_qs, Act::click, {}, u"send_immediately"_qs, false},
      {u"schedule_enabled"_qs, Act::click, {}, u"schedule_enabled"_qs, true},
      {u"notifications_enabled"_qs, Act::click, {}, u"notifications_enabled"_qs, true},
      {u"purge_period"_qs, Act::pick, u"Every 6 h"_qs, u"purge_period"_qs, 6},
      {u"volume_page_scroll"_qs, Act::click, {}, u"volume_page_scroll"_qs, false},
      {u"volume_short_up"_qs, Act::pick, t.volumeActionFirstUnread(), u"volume_short_up"_qs,
       "firstUnread"},
      {u"volume_short_down"_qs, Act::pick, t.volumeActionNone(), u"volume_short_down"_qs, "none"},
      {u"volume_nav"_qs, Act::click, {}, u"volume_nav"_qs, false},
  };
  for (const auto& c : cases) {
    // The cast gives both branches one type, which the conditional needs, as the rows and the
    // screen are different classes.
    QWidget* root = c.control.startsWith(u"volume_") ? static_cast<QWidget*>(volume) : s;
    if (c.act == Act::click) {
      control<QCheckBox>(root, c.control)->click();
    } else {
      choose(control<QComboBox>(root, c.control), c.label);
    }
    const Json* value = stored(c.key);
    // Ends the test before the pointer is used if the control wrote under another key or not at
    // all.
    ASSERT_NE(value, nullptr) << c.key.toStdString();
    EXPECT_EQ(*value, c.value) << c.key.toStdString();
  }
  // Descending while sorting by subject keeps the subject.
  EXPECT_EQ(prefs->sortMode(), MessageSortMode::subject);
  EXPECT_TRUE(prefs->sortDescending());
  // The text fields of the screen write theirs.
  typeAndLeave(*host, control<NumberField>(s, u"overquoting_level_threshold"_qs)->edit(), u"0"_qs);
  // Zero is raised to the lowest threshold of 1; the wrap width below is lowered from 300 to its
  // maximum of 200.
  EXPECT_EQ(*stored(u"overquoting_level_threshold"_qs), 1);
  typeAndLeave(*host, control<NumberField>(s, u"wrap_line_size"_qs)->edit(), u"300"_qs);
  EXPECT_EQ(*stored(u"wrap_line_size"_qs), 200);
}

TEST_F(SettingsScreens, FreshStoreShowsEveryDefault) {
  SettingsScreen* s = screen(SettingsLayout::singleList);
  // Together with the list below, these are the expected states with nothing stored. A switch
  // whose default changes has to move from one list to the other, and its value in
  // EveryControlWritesItsKey turns round.
  const QStringList on = {"quote_unwrap",
                          "compose_swipe_animation",
                          "confirm_links",
                          "process_uue",
                          "message_footer_band",
                          "ansi_art",
                          "showread",
                          "reply_in_parent_charset",
                          "scoring_enabled",
                          "scoring_skip_negative",
                          "send_immediately"};
  const QStringList off = {"pin_header",       "reflow_body",          "show_images_inline",
                           "sortorder",        "repair_mojibake",      "reply_to_self",
                           "schedule_enabled", "notifications_enabled"};
  for (const QString& name : on)
    EXPECT_TRUE(control<QCheckBox>(s, name)->isChecked()) << name.toStdString();
  for (const QString& name : off)
    EXPECT_FALSE(control<QCheckBox>(s, name)->isChecked()) << name.toStdString();
  const QList<std::pair<QString, QString>> choices = {
      {u"overquoting_action"_qs, u"Ask before sending"_qs},
      {u"reply_re"_qs, u"Leave the subject unchanged"_qs},
      {u"message_counter_placement"_qs, u"Bottom of the reader"_qs},
      {u"sortby"_qs, u"Thread"_qs},
      {u"entry_anchor"_qs, u"First new message"_qs},
      {u"scoring_unread_action"_qs, u"Ask to mark read"_qs},
      {u"pichosting"_qs, uiTexts(*scope).settingsUploadHostCatbox()},
      {u"purge_period"_qs, u"Every 12 h"_qs}};
  for (const auto& [name, text] : choices)
    EXPECT_EQ(control<QComboBox>(s, name)->currentText(), text) << name.toStdString();
  EXPECT_EQ(control<NumberField>(s, u"wrap_line_size"_qs)->text(), u"72"_qs);
  EXPECT_EQ(control<NumberField>(s, u"overquoting_level_threshold"_qs)->text(), u"4"_qs);
  EXPECT_FALSE(control<ScheduleSection>(s, u"scheduleSection"_qs)->intervalsShown());
  // The default host needs no credentials, so no field stands below the drop-down.
  EXPECT_EQ(control<UploadSection>(s, u"uploadSection"_qs)->shownFields(), QStringList());

  // Lives on the stack and without a host window, so it is gone before TearDown removes the scope
  // it refers to.
  VolumeKeysScreen volume(*scope);
  EXPECT_TRUE(control<QCheckBox>(&volume, u"volume_nav"_qs)->isChecked());
  EXPECT_TRUE(control<QCheckBox>(&volume, u"volume_page_scroll"_qs)->isChecked());
  EXPECT_EQ(control<QComboBox>(&volume, u"volume_short_up"_qs)->currentText(),
            u"Previous message"_qs);
  EXPECT_EQ(control<QComboBox>(&volume, u"volume_short_down"_qs)->currentText(), u"Next unread"_qs);
  // Nothing was written just by showing the defaults.
  EXPECT_TRUE(prefs->backend().keys().isEmpty())
      << prefs->backend().keys().join(u',').toStdString();
}

TEST_F(SettingsScreens, UnknownNamesShowDefaultsAndTheSortListKeepsItsOrder) {
  // Written past the typed setters, which take enumeration values and so could not store a name
  // that no longer means anything.
  runTask(prefs->backend().setString(u"overquoting_action"_qs, u"sometimes"_qs));
  runTask(prefs->backend().setString(u"sortby"_qs, u"size"_qs));
  runTask(prefs->backend().setString(u"volume_short_up"_qs, u"jump"_qs));
  // The plain on/off key, with no placement stored beside it. The drop-down must read false as Off
  // and not show its usual default.
  runTask(prefs->backend().setBool(u"message_counter"_qs, false));
  SettingsScreen* s = screen(SettingsLayout::singleList);
  EXPECT_EQ(control<QComboBox>(s, u"overquoting_action"_qs)->currentText(),
            u"Ask before sending"_qs);
  EXPECT_EQ(control<QComboBox>(s, u"sortby"_qs)->currentText(), u"Thread"_qs);
  EXPECT_EQ(control<QComboBox>(s, u"message_counter_placement"_qs)->currentText(), u"Off"_qs);
  // Both the wording and the order are fixed here, so an entry added to the sort modes has to be
  // placed on purpose.
  EXPECT_EQ(itemsOf(control<QComboBox>(s, u"sortby"_qs)),
            QStringList({"Thread", "Thread (latest reply)", "Date", "Arrival", "Subject", "From"}));
  EXPECT_EQ(itemsOf(control<QComboBox>(s, u"reply_re"_qs)).size(), 4);
  EXPECT_EQ(itemsOf(control<QComboBox>(s, u"overquoting_action"_qs)),
            QStringList({"Do nothing", "Ask before sending", "Delete automatically"}));
  VolumeKeysScreen volume(*scope);
  EXPECT_EQ(control<QComboBox>(&volume, u"volume_short_up"_qs)->currentText(),
            u"Previous message"_qs);
  EXPECT_EQ(control<QComboBox>(&volume, u"volume_short_up"_qs)->count(), 12);
}

TEST_F(SettingsScreens, StartupRowNamesTheLaunchTarget) {
  const qint64 fido = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(fido, u"RU.GOLF"_qs);
  // The cases run in this order on one database. The last one has the same target as the one
  // before it, but its group is deleted first, so the stored target points at nothing and the row
  // has to say Off.
  const struct {
    std::optional<LaunchTarget> target;
    bool deleteGroup;
    QString subtitle;
  } cases[] = {
      {std::nullopt, false, u"Off — the app starts on the server list"_qs},
      {LaunchTarget::server(fido), false, u"Fido · group list"_qs},
      {LaunchTarget::group(golf), false, u"RU.GOLF · Fido"_qs},
      {LaunchTarget::group(golf), true, u"Off — the app starts on the server list"_qs},
  };
  for (const auto& c : cases) {
    if (c.deleteGroup) runTask(storage->groups->remove(golf));
    runTask(prefs->setLaunchTarget(c.target));
    // A new scope for each case, so the section reads the target just stored and nothing kept from
    // the previous round.
    makeScope();
    auto* section = new StartupSection(context());
    host = std::make_unique<Host>(section);
    // The names come from the database, so the row gets its text some time after it was built.
    EXPECT_TRUE(settle([&] { return section->launchRow()->description() == c.subtitle; }))
        << section->launchRow()->description().toStdString();
    section->launchRow()->click();
  }
  // One location for each of the four cases: the row also opens the launch screen while it says
  // Off, which is how a target gets chosen in the first place.
  EXPECT_EQ(opened.size(), 4);
  EXPECT_EQ(opened.first(), u"/settings/launch"_qs);
}

TEST_F(SettingsScreens, TemplatesRowListsTheTemplatesByName) {
  auto* section = new TemplatesSection(context());
  host = std::make_unique<Host>(section);
  EXPECT_EQ(section->manageRow()->objectName(), u"settings-templates"_qs);
  // With no templates the row shows the general explanation in place of a list of names.
  EXPECT_TRUE(settle([&] {
    return section->manageRow()->description() == uiTexts(*scope).templatesSectionSubtitle();
  }));
  // Added while the section is already open and not in order of name, so the row has to follow the
  // database and sort the names itself.
  for (const QString& name : {u"beta"_qs, u"Alpha"_qs, u"gamma"_qs})
    runTask(storage->composeTemplates->upsert(ComposeTemplate(0, name, {}, {}, {}, {}, {}, false)));
  EXPECT_TRUE(settle([&] {
    return section->manageRow()->description() == u"Alpha, beta, gamma"_qs;
  })) << section->manageRow()->description().toStdString();
  // The row answers the keyboard as it does the mouse.
  QTest::keyClick(section->manageRow(), Qt::Key_Return);
  EXPECT_EQ(opened, QStringList({"/settings/templates"}));
}

TEST_F(SettingsScreens, ScoringOffGreysItsRowsButNotBlockedSenders) {
  auto* section = new ScoringSection(context());
  host = std::make_unique<Host>(section);
  auto* skip = control<QCheckBox>(section, u"scoring_skip_negative"_qs);
  auto* unread = control<QComboBox>(section, u"scoring_unread_action"_qs);
  EXPECT_TRUE(skip->isEnabled());
  control<QCheckBox>(section, u"scoring_enabled"_qs)->click();
  EXPECT_FALSE(skip->isEnabled());
  EXPECT_FALSE(unread->isEnabled());
  skip->click();  // greyed: nothing changes
  // A disabled button ignores click(), so the key is still absent. A stored value equal to the
  // default would fail here too.
  EXPECT_EQ(stored(u"scoring_skip_negative"_qs), nullptr);
  auto* blocked = control<SettingsLinkRow>(section, u"settings-blocked"_qs);
  EXPECT_TRUE(blocked->isEnabled());
  blocked->click();
  EXPECT_EQ(opened, QStringList({"/settings/blocked"}));
}

TEST_F(SettingsScreens, EachUploadHostShowsExactlyItsFields) {
  const AppLocalizations& t = uiTexts(*scope);
  // Stored before the section is built, so that the key field has something to go back to after
  // the uncommitted text further down.
  runTask(prefs->setUploadPostimagesApiKey(u"stored-key"_qs));
  auto* section = new UploadSection(context());
  host = std::make_unique<Host>(section);
  auto* kind = control<QComboBox>(section, u"pichosting"_qs);
  // Lists for each host the keys of the fields that must show, in their order. Going through them
  // in one section also checks that the fields of the previous host disappear; the last two need
  // none.
  const struct {
    QString label;
    QStringList fields;
  } cases[] = {
      {t.settingsUploadHostImageban(),
       {"pichosting_imageban_client_id", "pichosting_imageban_secret_key"}},
      {t.settingsUploadHostPostimages(), {"pichosting_postimages_api_key"}},
      {t.settingsUploadHostCustom(), {"pichosting_custom_url"}},
      {t.settingsUploadHostCatbox(), {}},
      {t.settingsUploadHostNullPointer(), {}},
  };
  for (const auto& c : cases) {
    choose(kind, c.label);
    EXPECT_EQ(section->shownFields(), c.fields) << c.label.toStdString();
  }
  // Text left in a field without committing it is gone when its kind is chosen again.
  choose(kind, t.settingsUploadHostPostimages());
  // The same field object is used through all the switches below. Changing the host hides and
  // refills it and does not build another.
  auto* key = control<KeyField>(section, u"pichosting_postimages_api_key"_qs);
  EXPECT_EQ(key->text(), u"stored-key"_qs);
  // Set without focus, so there is no leaving that could commit it.
  key->setText(u"typed, never left"_qs);
  choose(kind, t.settingsUploadHostCatbox());
  choose(kind, t.settingsUploadHostPostimages());
  EXPECT_EQ(key->text(), u"stored-key"_qs);
  // The custom address: http refused, empty stored.
  choose(kind, t.settingsUploadHostCustom());
  auto* url = control<UrlField>(section, u"pichosting_custom_url"_qs);
  typeAndLeave(*host, url->edit(), u"http://up.example"_qs);
  // The refused address left the store as it was. Its message then has to give way once a valid
  // one is entered.
  EXPECT_EQ(prefs->uploadCustomUrl(), QString());
  EXPECT_EQ(url->message(), t.settingsUrlInvalid());
  typeAndLeave(*host, url->edit(), u"https://up.example/api"_qs);
  EXPECT_EQ(prefs->uploadCustomUrl(), u"https://up.example/api"_qs);
  typeAndLeave(*host, url->edit(), u""_qs);
  // An emptied address is kept as an empty string under its key, unlike the date patterns of the
  // Look section, whose keys are removed.
  EXPECT_EQ(*stored(u"pichosting_custom_url"_qs), "");
}

TEST_F(SettingsScreens, UploadKeysGoToTheSecretStore) {
  auto secrets = std::make_shared<testing::FakeSecretStore>();
  // From here on the preferences send the upload keys to the secret store. The scope is made anew
  // afterwards, so the section starts with this arrangement.
  runTask(prefs->useSecretStore(secrets));
  runTask(prefs->setUploadHost(UploadHostKind::postimages));
  makeScope();
  auto* section = new UploadSection(context());
  host = std::make_unique<Host>(section);
  auto* key = control<KeyField>(section, u"pichosting_postimages_api_key"_qs);
  key->edit()->setFocus();
  ASSERT_TRUE(settle([&] { return key->edit()->hasFocus(); }));
  QTest::keyClicks(key->edit(), u"k-123"_qs);
  // Straight to the host drop-down: leaving the field stores the key.
  auto* kind = control<QComboBox>(section, u"pichosting"_qs);
  // Moves the focus as a user does who goes straight from typing to the next control. No Enter is
  // pressed.
  kind->setFocus();
  // Writing a secret is a task of its own, so its arrival has to be waited for.
  ASSERT_TRUE(
      settle([&] { return secrets->values.contains(u"pichosting_postimages_api_key"_qs); }));
  EXPECT_EQ(secrets->values.value(u"pichosting_postimages_api_key"_qs), u"k-123"_qs);
  // The key must not lie in the ordinary preferences as well, where it would be readable beside
  // the other settings.
  EXPECT_EQ(stored(u"pichosting_postimages_api_key"_qs), nullptr);
}

TEST_F(SettingsScreens, IntervalFieldsFollowTheTimerAndTheStoredBackgroundFlag) {
  auto* section = new ScheduleSection(context());
  host = std::make_unique<Host>(section);
  EXPECT_FALSE(section->intervalsShown());
  control<QCheckBox>(section, u"schedule_enabled"_qs)->click();
  EXPECT_TRUE(section->intervalsShown());
  // The defaults: an exchange each 30 minutes, and a retry interval of 0.
  EXPECT_EQ(section->intervalField()->text(), u"30"_qs);
  EXPECT_EQ(section->retryField()->text(), u"0"_qs);
  // The exchange interval is held between 1 and 1440 minutes, 1440 being one day, so 0 becomes 1
  // and 5000 becomes 1440. The retry interval may be 0, which is written as it stands.
  const struct {
    NumberField* field;
    QString typed;
    QString key;
    int written;
  } cases[] = {{section->intervalField(), u"0"_qs, u"sync_interval_minutes"_qs, 1},
               {section->intervalField(), u"5000"_qs, u"sync_interval_minutes"_qs, 1440},
               {section->retryField(), u"0"_qs, u"retry_interval_minutes"_qs, 0},
               {section->retryField(), u"45"_qs, u"retry_interval_minutes"_qs, 45}};
  for (const auto& c : cases) {
    typeAndLeave(*host, c.field->edit(), c.typed);
    EXPECT_EQ(*stored(c.key), c.written) << c.typed.toStdString();
    EXPECT_EQ(c.field->text(), QString::number(c.written));
  }
  // The schedule in effect has the last committed interval at once, without the scope being made
  // again.
  EXPECT_EQ(scope->read(syncScheduleProvider).intervalMinutes, 1440);
  // Turning the timer off removes them; a focused one commits first.
  section->intervalField()->edit()->setFocus();
  ASSERT_TRUE(settle([&] { return section->intervalField()->edit()->hasFocus(); }));
  section->intervalField()->edit()->selectAll();
  QTest::keyClicks(section->intervalField()->edit(), u"15"_qs);
  // click() from code does not move the focus, so the interval field is still focused when it is
  // taken away. The 15 typed into it has to be written before it goes.
  control<QCheckBox>(section, u"schedule_enabled"_qs)->click();
  EXPECT_FALSE(section->intervalsShown());
  EXPECT_EQ(*stored(u"sync_interval_minutes"_qs), 15);

  // A stored background flag (a restored backup) shows them while the timer is off, also where
  // the background switch itself is not offered.
  runTask(prefs->setBackgroundSyncEnabled(true));
  auto* again = new ScheduleSection(context());
  host = std::make_unique<Host>(again);
  EXPECT_TRUE(again->intervalsShown());
  // The stored flag is on, but backgroundSupported is false in this scope, so the switch is not
  // there at all, not merely hidden.
  EXPECT_EQ(again->findChild<QCheckBox*>(u"background_sync_enabled"_qs), nullptr);
}

TEST_F(SettingsScreens, BackgroundSwitchShowsTheLastRunWhereOffered) {
  backgroundSupported = true;
  runTask(prefs->setBackgroundSyncEnabled(true));
  // A finished run as the background exchange would record it: its time in milliseconds, that it
  // went well, and two messages received.
  status->writeLastRun(u"{\"at\":1765634700000,\"ok\":true,\"received\":2}"_qs);
  makeScope();
  auto* section = new ScheduleSection(context());
  host = std::make_unique<Host>(section);
  auto* background = control<QCheckBox>(section, u"background_sync_enabled"_qs);
  EXPECT_TRUE(background->isChecked());
  // The description is checked at its start and its end. The time between them depends on the time
  // zone of the machine and is left out.
  EXPECT_TRUE(background->accessibleDescription().startsWith(u"Last background exchange "_qs))
      << background->accessibleDescription().toStdString();
  EXPECT_TRUE(background->accessibleDescription().endsWith(u": 2 messages received"_qs));
  // Turned off, the switch goes back to its general explanation. The intervals go too, because the
  // timer is off as well and nothing else needs them.
  background->click();
  EXPECT_EQ(background->accessibleDescription(), uiTexts(*scope).settingsBackgroundSyncSubtitle());
  EXPECT_FALSE(section->intervalsShown());
}

TEST_F(SettingsScreens, NotificationRowsFollowTheSwitchAndThePlatformsAnswer) {
  granted = false;
  makeScope();
  auto* section = new NotificationsSection(context());
  host = std::make_unique<Host>(section);
  // Gives the platform's answer time to arrive, so that the hidden warning below is due to the
  // switch being off and not to an answer still on its way.
  pump();
  // Off: the groups row is greyed and no warning shows, whatever the platform says.
  EXPECT_FALSE(section->groupsRow()->isEnabled());
  EXPECT_TRUE(SettingsSection::rowOf(section->warningRow())->isHidden());
  control<QCheckBox>(section, u"notifications_enabled"_qs)->click();
  EXPECT_EQ(*stored(u"notifications_enabled"_qs), true);
  EXPECT_TRUE(section->groupsRow()->isEnabled());
  // With the switch on, the refusal already known to the scope has to bring up the warning.
  // settle() waits, as the row may follow some events later.
  EXPECT_TRUE(settle([&] { return !SettingsSection::rowOf(section->warningRow())->isHidden(); }));
  section->groupsRow()->click();
  EXPECT_EQ(opened, QStringList({"/settings/notifications"}));

  // No answer (this desktop): no warning row.
  granted = std::nullopt;
  makeScope();
  auto* quiet = new NotificationsSection(context());
  host = std::make_unique<Host>(quiet);
  pump();
  // The switch is still stored as on, as the enabled groups row below shows, so it is the lack of
  // an answer that keeps the warning away.
  EXPECT_TRUE(SettingsSection::rowOf(quiet->warningRow())->isHidden());
  EXPECT_TRUE(quiet->groupsRow()->isEnabled());
}

TEST_F(SettingsScreens, PurgeChoicesAndAStoredPeriodOutsideThem) {
  SettingsScreen* s = screen(SettingsLayout::singleList);
  auto* period = control<QComboBox>(s, u"purge_period"_qs);
  EXPECT_EQ(itemsOf(period),
            QStringList({"Never", uiTexts(*scope).purgePeriodEverySync(), "Every 1 h", "Every 2 h",
                         "Every 6 h", "Every 12 h", "Every 24 h"}));
  EXPECT_EQ(period->currentText(), u"Every 12 h"_qs);
  choose(period, u"Never"_qs);
  // Never is stored as -1 and not by removing the key, since an absent key means the default of 12
  // hours.
  EXPECT_EQ(*stored(u"purge_period"_qs), -1);

  runTask(prefs->setPurgePeriodHours(3));
  auto* section = new PurgingSection(context());
  host = std::make_unique<Host>(section);
  // 3 hours is none of the offered periods. The drop-down then shows no choice at all, so it does
  // not claim a period that is not in effect.
  EXPECT_EQ(control<QComboBox>(section, u"purge_period"_qs)->currentIndex(), -1);
}

TEST_F(SettingsScreens, CompactionIsRefusedUnderALeaseAndReportsMegabytes) {
  auto* section = new BackupSection(context());
  host = std::make_unique<Host>(section);
  EXPECT_FALSE(section->isHidden());
  EXPECT_FALSE(SettingsSection::rowOf(section->compactRow())->isHidden());
  // A held lease stands for an exchange in progress. It must be released under the same name and
  // owner before the second attempt can run.
  ASSERT_TRUE(status->tryAcquireLease(u"server_1"_qs, u"sync-1"_qs));
  // The method is awaited directly and not started by a click on the row, so the notice is there
  // when the next line looks for it.
  runTask(section->compactDatabase());
  EXPECT_EQ(notices, QStringList({"A mail exchange is running — try again when it finishes"}));
  EXPECT_EQ(compactions, 0);
  status->releaseLease(u"server_1"_qs, u"sync-1"_qs);
  // 1.5 times 1024 times 1024 bytes, so the notice must say 1.5 MB: a megabyte is counted as
  // 1048576 bytes.
  freed = 1572864;
  runTask(section->compactDatabase());
  EXPECT_EQ(compactions, 1);
  EXPECT_EQ(notices.last(), u"Database compacted — 1.5 MB reclaimed"_qs);
}

TEST_F(SettingsScreens, WithoutABackendThereIsNoBackupSection) {
  // Read while the scope is built, so it has to be set before makeScope().
  withBackend = false;
  makeScope();
  SettingsScreen* s = screen(SettingsLayout::singleList);
  QStringList shown;
  // The section is still in the list and merely hidden, so the list by itself would not show the
  // difference.
  for (SettingsSection* section : s->sections())
    if (!section->isHidden()) shown << section->objectName();
  EXPECT_EQ(shown.last(), u"purgingSection"_qs);
  EXPECT_FALSE(shown.contains(u"backupSection"_qs));
}

TEST_F(SettingsScreens, VolumeKeysScreen) {
  VolumeKeysScreen* screenPage = new VolumeKeysScreen(*scope);
  host = std::make_unique<Host>(screenPage);
  VolumeKeysRows* rows = screenPage->rows();
  EXPECT_EQ(screenPage->windowTitle(), u"Volume keys"_qs);
  // Compared as a list in order: the main switch comes first, and the three below it are the rows
  // that disappear when it is turned off.
  EXPECT_EQ(rows->shownControls(), QStringList({"volume_nav", "volume_page_scroll",
                                                "volume_short_up", "volume_short_down"}));
  choose(control<QComboBox>(rows, u"volume_short_down"_qs), u"Do nothing"_qs);
  EXPECT_EQ(*stored(u"volume_short_down"_qs), "none");
  control<QCheckBox>(rows, u"volume_nav"_qs)->click();
  EXPECT_EQ(rows->shownControls(), QStringList({"volume_nav"}));
  // The hidden rows keep their stored values.
  EXPECT_EQ(prefs->volumeShortDown(), VolumeNavAction::none);
}

TEST_F(SettingsScreens, KeyboardWalkThroughTheTwoPaneScreen) {
  SettingsScreen* s = screen(SettingsLayout::twoPane);
  QListWidget* nav = s->navigation();
  nav->setFocus();
  ASSERT_TRUE(settle([&] { return nav->hasFocus(); }));
  QTest::keyClick(nav, Qt::Key_Down);
  QTest::keyClick(nav, Qt::Key_Down);
  // Two steps down from the first row. The page follows the current row, so moving with the arrows
  // is enough and no Enter is needed.
  EXPECT_EQ(s->selectedIndex(), 2);
  QTest::keyClick(nav, Qt::Key_End);
  EXPECT_EQ(s->selectedIndex(), 13);
  // Tab leaves the list for the page.
  QTest::keyClick(nav, Qt::Key_Tab);
  EXPECT_TRUE(s->pages()->isAncestorOf(QApplication::focusWidget()));
  EXPECT_FALSE(nav->accessibleName().isEmpty());
  // A scroll area has no visible text of its own, so each page needs a name for a screen reader to
  // announce.
  for (int i = 0; i < 14; ++i) EXPECT_FALSE(s->scrollAreaOf(i)->accessibleName().isEmpty());
}

TEST_F(SettingsScreens, RoutesBuildTheScreens) {
  QMainWindow window;
  bool desktop = true;
  // The router asks this function for the layout and does not keep an answer, so changing the
  // local variable further down is enough to switch it.
  Router router(&window, [&desktop] { return desktop; });
  window.setCentralWidget(router.view());
  registerSettingsScreens(router, *scope);
  // The desktop shell (the default layout): the settings window has the two panes.
  router.go(u"/settings"_qs);
  auto* twoPane = qobject_cast<SettingsScreen*>(router.topPage());
  ASSERT_NE(twoPane, nullptr);
  EXPECT_EQ(twoPane->layoutKind(), SettingsLayout::twoPane);
  router.go(u"/settings/volume"_qs);
  EXPECT_NE(qobject_cast<VolumeKeysScreen*>(router.topPage()), nullptr);
  // The phone layout: one list.
  scope->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
      .update([](const DesktopShellPrefs& p) {
        DesktopShellPrefs::Changes phone;
        phone.usePhoneLayout = true;
        return p.copyWith(phone);
      });
  // Both sides have to agree on the phone layout: the stored shell preferences, which were just
  // changed, and the router's function.
  desktop = false;
  // Leaves the pages opened so far, so that the next line opens the settings afresh under the new
  // layout.
  router.go(u"/"_qs);
  router.go(u"/settings"_qs);
  auto* single = qobject_cast<SettingsScreen*>(router.topPage());
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->layoutKind(), SettingsLayout::singleList);
}

TEST_F(SettingsScreens, ALanguageChosenRebuildsTheOpenScreenInIt) {
  runTask(prefs->setLanguage(AppLanguageChoice::en));
  // No fixed locale, so the texts follow the language setting. With the usual override, choosing a
  // language would change nothing on screen.
  makeScope(std::nullopt);
  for (SettingsLayout layout : {SettingsLayout::twoPane, SettingsLayout::singleList}) {
    // The first round leaves the setting on Russian. Each round has to start in English for the
    // choice below to be a change.
    scope->notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider)
        .set(AppLanguageChoice::en);
    pump();
    SettingsScreen* s = screen(layout);
    // In two panes the drop-down stands on a page that is not shown at first and could not take
    // the focus there.
    if (layout == SettingsLayout::twoPane) s->select(int(SettingsSectionId::look));
    auto* language = control<QComboBox>(s, u"language"_qs);
    language->setFocus(Qt::TabFocusReason);
    choose(language, u"Русский"_qs);
    const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
    // The rebuild comes after the choice and not within it. The screen object stays the same while
    // its contents are replaced, so language is an old pointer from here on and the control is
    // looked up again by name.
    ASSERT_TRUE(settle([&] { return s->windowTitle() == ru.settingsTitle(); }));
    pump();
    EXPECT_EQ(control<QLabel>(s, u"settingsScreenTitle"_qs)->text(), ru.settingsTitle());
    EXPECT_EQ(control<QComboBox>(s, u"language"_qs)->currentText(), u"Русский"_qs);
    // The keyboard is still on the language drop-down, the new one.
    EXPECT_EQ(QApplication::focusWidget(), control<QComboBox>(s, u"language"_qs)) << int(layout);
    // The section headers are checked beside the window title, so a rebuild that renewed just the
    // frame would be noticed.
    EXPECT_EQ(s->section(SettingsSectionId::look)->header()->title(), ru.settingsSectionLook());
    if (layout == SettingsLayout::twoPane) {
      // Still on Look.
      EXPECT_EQ(s->selectedIndex(), int(SettingsSectionId::look));
      EXPECT_EQ(s->pages()->currentIndex(), int(SettingsSectionId::look));
      EXPECT_EQ(s->navigation()->item(1)->text(), ru.settingsSectionLook());
    }
    // Closes the screen before the next round sets the language back, which would otherwise
    // rebuild a screen that no one looks at any more.
    host.reset();
  }
}

// A point of a segment's fill, off its label.
QColor segmentFill(QAbstractButton* b) {
  // Five pixels in from the left edge at half height, taken from what the button really paints and
  // not from its palette.
  return b->grab().toImage().pixelColor(5, b->height() / 2);
}

TEST_F(SettingsScreens, EveryChoiceRowShowsItsValueInEveryPreset) {
  runTask(prefs->setCustomTheme(
      QStringLiteral(R"({"v":1,"messageBackground":"#FF14202C","messageForeground":"#FFE0E6EC",)"
                     R"("rowSelectedBackground":"#FF2A3A4A","link":"#FF7FB2FF"})")));
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // All four kinds, the custom one with the colours stored above. Each gets a new scope, so no
  // colour is left over from the kind before.
  for (WendrickThemeKind kind : {WendrickThemeKind::white, WendrickThemeKind::black,
                                 WendrickThemeKind::blue, WendrickThemeKind::custom}) {
    const QString kindName = enumName(kind);
    SCOPED_TRACE(kindName.toStdString());
    makeScope();
    scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
    // Sets the look for the whole application and not just for this window, which is why the test
    // puts the white one back at its end.
    applyLook(*app, scope->read(wendrickThemeProvider), kDefaultTextSize);
    SettingsScreen* s = screen(SettingsLayout::twoPane);
    host->window->resize(900, 760);
    for (int page : {int(SettingsSectionId::desktop), int(SettingsSectionId::look)}) {
      s->select(page);
      SettingsSection* section = s->sections()[page];
      QList<QAbstractButton*> segments;
      // Checkable and in a button group picks out the segments and leaves out check boxes that
      // stand alone and plain buttons.
      for (QAbstractButton* b : section->findChildren<QAbstractButton*>())
        if (b->isCheckable() && b->group()) segments << b;
      ASSERT_FALSE(segments.isEmpty());
      // The split segments stand low on Look's page.
      s->scrollAreaOf(page)->ensureWidgetVisible(segments.last());
      for (int i = 0; i < 5; ++i) pump();
      // Each row: its current value checked, and drawn apart from the values beside it.
      QSet<QButtonGroup*> groups;
      // The segments of a row share one group, so the set brings them down to one entry for each
      // row.
      for (QAbstractButton* b : segments) groups.insert(b->group());
      for (QButtonGroup* group : groups) {
        QAbstractButton* on = nullptr;
        for (QAbstractButton* b : group->buttons())
          if (b->isChecked()) on = b;
        // Without a checked segment there is nothing to compare with. The name of the first button
        // in the message tells which row it was.
        ASSERT_NE(on, nullptr) << group->buttons().first()->objectName().toStdString();
        for (QAbstractButton* off : group->buttons()) {
          if (off == on) continue;
          // Equal colours have a ratio of 1, so 3.0 demands a plain difference in brightness
          // between the chosen value and each of its neighbours, whatever their hues.
          EXPECT_GE(contrastRatio(segmentFill(on).rgba(), segmentFill(off).rgba()), 3.0)
              << on->objectName().toStdString() << " beside " << off->objectName().toStdString();
        }
      }
      QPixmap shot(s->size());
      s->render(&shot);
      EXPECT_TRUE(testing::saveScreenshot(
          s, shot,
          u"settings-choices-"_qs +
              (page == int(SettingsSectionId::look) ? u"look-"_qs : u"desktop-"_qs) + kindName));
    }
  }
  // The tests share one application object, so the look has to be put back for those that run
  // after this one.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

TEST_F(SettingsScreens, Screenshots) {
  const qint64 fido = addServer(u"Fido"_qs);
  // This and the next two settings fill the pages shown below: a named launch target on page 0, an
  // upload host with two credential fields on page 8, and the interval fields on page 9.
  runTask(prefs->setLaunchTarget(LaunchTarget::group(addGroup(fido, u"RU.GOLF"_qs))));
  runTask(prefs->setUploadHost(UploadHostKind::imageban));
  runTask(prefs->setScheduleEnabled(true));
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QList<std::tuple<QString, WendrickThemeKind, int>> shots = {
      {u"en"_qs, WendrickThemeKind::white, 0},
      {u"en"_qs, WendrickThemeKind::black, 0},
      {u"ru"_qs, WendrickThemeKind::white, 8},
      {u"en"_qs, WendrickThemeKind::white, 9}};
  // Language, theme and page of each picture. The scope is made with the language, while the theme
  // is set through its notifier afterwards.
  for (const auto& [locale, kind, page] : shots) {
    makeScope(locale);
    scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
    applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
    SettingsScreen* s = screen(SettingsLayout::twoPane);
    s->select(page);
    host->window->resize(900, 640);
    // Five pumps of twenty rounds each, so the new size and the chosen page are laid out before
    // the picture is taken.
    for (int i = 0; i < 5; ++i) pump();
    for (int scale : {1, 2}) {
      // At scale 2 the pixmap has twice the pixels each way and a pixel ratio of 2, so the same
      // layout is drawn finer and not larger.
      QPixmap shot(s->size() * scale);
      shot.setDevicePixelRatio(scale);
      s->render(&shot);
      // The name is put together from page, theme, language and scale. Page 8 in Russian on white
      // gives settings-8-light-ru, with @2x behind it for the double size; English adds nothing.
      const QString name = u"settings-"_qs + QString::number(page) + u"-"_qs +
                           (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                           (locale == u"en" ? QString() : u"-"_qs + locale) +
                           (scale == 2 ? u"@2x"_qs : QString());
      EXPECT_TRUE(testing::saveScreenshot(s, shot, name));
    }
  }
  // Back to an English scope, since the language of the last picture was passed to makeScope() and
  // is not kept anywhere.
  makeScope();
  auto* volume = new VolumeKeysScreen(*scope);
  host = std::make_unique<Host>(volume);
  pump();
  QPixmap shot(volume->size());
  volume->render(&shot);
  EXPECT_TRUE(testing::saveScreenshot(volume, shot, u"settings-volume-light"_qs));
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

// Every section in Russian, whose texts run longest, passes the screen check: no label cut, no
// field lower than its text.
TEST_F(SettingsScreens, EverySectionInRussianPassesTheScreenCheck) {
  const qint64 fido = addServer(u"Fido"_qs);
  runTask(prefs->setLaunchTarget(LaunchTarget::group(addGroup(fido, u"RU.GOLF"_qs))));
  // With the timer on, the interval fields are shown as well and so are part of what is checked.
  runTask(prefs->setScheduleEnabled(true));
  makeScope(u"ru"_qs);
  SettingsScreen* s = screen(SettingsLayout::twoPane);
  host->window->resize(900, 640);
  for (int page = 0; page < kSettingsSectionCount; ++page) {
    // That test draws the page under the same name, so drawing it here as well would write the
    // same picture twice.
    if (page == 8) continue;  // the Screenshots test shows it
    s->select(page);
    for (int i = 0; i < 5; ++i) pump();
    QPixmap shot(s->size());
    s->render(&shot);
    EXPECT_TRUE(testing::saveScreenshot(s, shot,
                                        u"settings-"_qs + QString::number(page) + u"-light-ru"_qs));
  }
}

}  // namespace settings_screen_test
}  // namespace lw
