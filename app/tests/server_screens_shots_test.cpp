// The server setup screens with sample data, light and dark, at 1x and 2x, and in Russian, saved
// under <build>/screenshots/ to be looked at: the wizard's review, the server list and the
// editor of a new server; and every state of the editor in the light theme.
#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <array>
#include <gtest/gtest.h>

#include "app/desktop/desktop_dialog.h"
#include "app/providers/ui_providers.h"
#include "app/screens/servers/server_edit_page.h"
#include "app/screens/servers/server_list_screen.h"
#include "app/screens/servers/welcome_screen.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/form_text_field.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/server_sync_status_provider.h"
#include "backend/theme/theme_providers.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace server_screens_shots_test {

// Three fixed servers with the ids 1 to 3. The classes below answer by the same ids, so each row
// shows a different state: 1 is receiving and has new messages, 2 has failed and has unsent ones,
// 3 is idle after a successful exchange.
class Servers : public StreamNotifier<QList<ServerConfig>> {
 public:
  Servers() : StreamNotifier({}) {}
  AsyncValue<QList<ServerConfig>> build() override {
    QList<ServerConfig> out;
    const char* names[] = {"Fidonet via 2:5020/1042", "fsxNet", "Larkwing news"};
    const char* descriptions[] = {"", "Weekend link", ""};
    for (int i = 0; i < 3; ++i) {
      ServerConfig::Fields f;
      f.id = i + 1;
      f.name = QString::fromUtf8(names[i]);
      f.description = QString::fromUtf8(descriptions[i]);
      // Only the last server, "Larkwing news", is of the NNTP kind; the first two are FTN.
      f.kind = i == 2 ? ServerKind::nntp : ServerKind::ftn;
      out.append(ServerConfig(f));
    }
    return AsyncValue<QList<ServerConfig>>::data(out);
  }
};
class Counts : public ServerCountsNotifier {
 public:
  explicit Counts(qint64 id) : ServerCountsNotifier(id), _id(id) {}
  // Server 1 alone has counters; the others get value-initialised ones and so show a row without a
  // badge.
  ServerCounts build() override { return _id == 1 ? ServerCounts{3, 12} : ServerCounts{}; }

 private:
  qint64 _id;
};
class Unsent : public StreamNotifier<qint64> {
 public:
  explicit Unsent(qint64 id) : StreamNotifier({}), _id(id) {}
  // Two unsent messages for server 2, the one whose exchange failed, and 0 for the others.
  AsyncValue<qint64> build() override { return AsyncValue<qint64>::data(_id == 2 ? 2 : 0); }

 private:
  qint64 _id;
};
class Status : public ServerSyncStatusNotifier {
 public:
  explicit Status(qint64 id) : ServerSyncStatusNotifier(id), _id(id) {}
  ServerSyncStatus build() override {
    // Server 1 returns here, so the idle state below is built for servers 2 and 3 only.
    if (_id == 1) return SyncRunning{SyncPhase::receiving, 4, 0};
    SyncIdle idle;
    idle.ok = _id != 2;
    // A fixed time in UTC, so that the moment shown does not depend on when the pictures are
    // taken.
    idle.at = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // The failure goes together with ok being false; server 3 keeps ok true and has no failure.
    if (_id == 2) {
      idle.failure = SyncFailure(SyncFailureKind::other, SyncPhase::connecting, u"refused"_qs);
    }
    return idle;
  }

 private:
  qint64 _id;
};

// Draws the page twice and saves both pictures, the second under the name with "@2x". A picture
// that saveScreenshot() turns down fails the test but does not stop the others.
void save(QWidget& page, const QString& name) {
  for (int scale : {1, 2}) {
    // The pixmap grows with the scale while its device pixel ratio keeps the logical size the
    // same. A page of 640 by 320 becomes 1280 by 640 pixels at scale 2, drawn finer and not laid
    // out wider.
    QPixmap shot(page.size() * scale);
    shot.setDevicePixelRatio(scale);
    page.render(&shot);
    EXPECT_TRUE(
        lw::testing::saveScreenshot(&page, shot, name + (scale == 2 ? u"@2x"_qs : QString())));
  }
}

// The repositories the server screens read, over `db`.
std::shared_ptr<AppStorage> serverStorage(LarkwingDatabase& db) {
  // Only these three repositories are filled in, so a screen that starts to read another one needs
  // it added here. Secrets go to a fake store, which keeps the tests away from the system's own.
  auto storage = std::make_shared<AppStorage>();
  storage->servers =
      std::make_shared<DriftServerRepository>(db, std::make_shared<testing::FakeSecretStore>());
  storage->groups = std::make_shared<DriftGroupRepository>(db);
  storage->composeTemplates = std::make_shared<DriftComposeTemplateRepository>(db);
  return storage;
}

TEST(ServerScreensShots, Screenshots) {
  // Declared before the database, so that the database is closed before the directory and the file
  // in it are removed.
  QTemporaryDir dir;
  LarkwingDatabase db(dir.filePath(u"shots.db"_qs));
  const std::shared_ptr<AppStorage> storage = serverStorage(db);
  // The look is applied to the whole application, so the test has to run under a QApplication and
  // not a bare QCoreApplication.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    QLocale::setDefault(QLocale(locale));
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Russian is taken in the light theme only. That leaves three rounds, English light, English
      // dark and Russian light, with three screens at two scales each: 18 pictures.
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      // A new container for each round, because the language is given as a fixed value and the
      // screens must not carry anything over from the round before.
      ProviderContainer scope{{
          prefsProvider.overrideWithValue(std::make_shared<PrefsStore>()),
          storageProvider.overrideWithValue(storage),
          uiLocaleProvider.overrideWithValue(locale),
          serversProvider.overrideWith([] { return std::make_unique<Servers>(); }),
          visibleGroupsProvider.overrideWith([](Ref&, const qint64&) {
            // Five default groups for whichever server asks, so the rows have a group count to
            // show.
            return AsyncValue<QList<Group>>::data(QList<Group>(5, Group(Group::Fields{})));
          }),
          serverCountsProvider.overrideWith(
              [](const qint64& id) { return std::make_unique<Counts>(id); }),
          serverUnsentProvider.overrideWith(
              [](const qint64& id) { return std::make_unique<Unsent>(id); }),
          serverSyncStatusProvider.overrideWith(
              [](const qint64& id) { return std::make_unique<Status>(id); }),
      }};
      // The theme is set in two places: in the provider, for widgets that read it there, and on
      // the application through applyLook(). Both come before the screens are built, so that they
      // are drawn in one theme from the start.
      scope.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      const WendrickTheme theme = WendrickTheme::forKind(kind);
      applyLook(*app, theme, kDefaultTextSize);
      // Gives "light", "dark" or "light-ru"; English adds nothing to the name.
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);

      WelcomeScreen wizard(scope);
      wizard.resize(760, 620);
      wizard.show();
      // Leaves the opening step. From here the fields of a step are filled in before the call that
      // continues from it: address and host, then point number and user name, then the password,
      // after which the review is shown.
      wizard.continueStep();
      wizard.field(WelcomeField::bossAddress)->setText(u"2:5020/1042"_qs);
      wizard.field(WelcomeField::host)->setText(u"bbs.example.org"_qs);
      wizard.continueStep();
      wizard.field(WelcomeField::pointNumber)->setText(u"7"_qs);
      wizard.field(WelcomeField::userName)->setText(u"Point User"_qs);
      wizard.continueStep();
      wizard.field(WelcomeField::password)->setText(u"secret7"_qs);
      wizard.continueStep();
      // Lets pending layout and update events run, so that the picture shows the step just
      // reached.
      QApplication::processEvents();
      save(wizard, u"welcome-review-"_qs + suffix);

      ServerListScreen list(scope);
      list.resize(640, 320);
      list.show();
      QApplication::processEvents();
      save(list, u"server-list-"_qs + suffix);

      // Without an id the editor opens for a new server.
      ServerEditPage editor(scope, std::nullopt);
      editor.resize(640, 900);
      editor.show();
      QApplication::processEvents();
      save(editor, u"server-edit-new-"_qs + suffix);
    }
  }
  // The default locale and the look belong to the whole process, so they are put back for the
  // tests that run after this one.
  QLocale::setDefault(QLocale(u"en"_qs));
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

// Every state of the server editor a person meets: each kind, new and stored, as a page and as
// the desktop dialog, before and after saving shows the fields' errors, in English and Russian.
// The screen check finds any row drawn lower than it needs or a text cut, whatever kind was shown
// before.
TEST(ServerScreensShots, EveryServerEditorStateShowsItsRowsWhole) {
  QTemporaryDir dir;
  LarkwingDatabase db(dir.filePath(u"editor.db"_qs));
  const std::shared_ptr<AppStorage> storage = serverStorage(db);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
  // The order has to follow the values of ServerKind: the same k picks the name here and is cast
  // to the kind below.
  const std::array<QString, 3> kindNames{u"ftn"_qs, u"nntp"_qs, u"imap"_qs};
  // The ids the database gives the stored servers, used later to open the editor on each of them.
  std::array<qint64, 3> stored{};
  for (int k = 0; k < 3; ++k) {
    ServerConfig::Fields f;
    f.name = u"Stored "_qs + kindNames[size_t(k)];
    f.kind = ServerKind(k);
    f.host = u"host.example"_qs;
    f.username = u"reader"_qs;
    f.password = u"secret"_qs;
    // Only the FTN kind has addresses: 2:9999/10.56 is point 56 of node 2:9999/10, and that node
    // is its uplink.
    if (f.kind == ServerKind::ftn) {
      f.identity = NodeIdentity(FtnAddress::parse(u"2:9999/10.56"_qs));
      f.uplink = FtnAddress::parse(u"2:9999/10"_qs);
    }
    // Waits for the storage task to finish, since its result is the id the editor needs.
    stored[size_t(k)] = lw::testing::runTask(storage->servers->upsert(ServerConfig(f)));
  }
  // A typo in each field that can have one: the name left blank, a port out of range, a pin one
  // digit short, and whatever else the kind requires.
  const auto breakFields = [](ServerEditPage& editor) {
    editor.field(EditField::name)->setText(QString());
    // Ports end at 65535, so 70000 is a number but not a port.
    editor.field(EditField::port)->setText(u"70000"_qs);
    editor.field(EditField::certPin)->setText(QString(63, u'a'));
    editor.field(EditField::keepDays)->setText(u"0"_qs);
    editor.field(EditField::ownAddress)->setText(u"bogus"_qs);
    for (EditField f : {EditField::name, EditField::port, EditField::certPin, EditField::keepDays,
                        EditField::ownAddress}) {
      // Setting a text from code is not typing; a QLineEdit, for one, does not emit textEdited for
      // it. The signal is sent by hand so that the editor takes the new text as a person's edit.
      emit editor.field(f)->textEdited(editor.field(f)->text());
    }
    // Saving with these values is what brings up the errors checked and photographed afterwards.
    editor.save();
    QApplication::processEvents();
  };
  const auto shoot = [](QWidget& screen, QWidget& editor, const QString& name) {
    QApplication::processEvents();
    // The picture has the size of the outer window, so for a dialog it also takes in what lies
    // around it, while the check is handed the editor itself.
    QPixmap shot(screen.size());
    editor.window()->render(&shot);
    EXPECT_TRUE(lw::testing::saveScreenshot(&editor, shot, name));
  };
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    ProviderContainer scope{{
        prefsProvider.overrideWithValue(std::make_shared<PrefsStore>()),
        storageProvider.overrideWithValue(storage),
        uiLocaleProvider.overrideWithValue(locale),
    }};
    // Taken from the same container as the editor, so the errors are compared in the language
    // being shown.
    const AppLocalizations& t = uiTexts(scope);
    // Two languages, page or dialog, new or stored, and three kinds make 24 states; each is taken
    // before and after the errors appear, which gives 48 pictures.
    for (bool inDialog : {false, true}) {
      for (bool isNew : {true, false}) {
        for (int k = 0; k < 3; ++k) {
          const QString name = u"server-editor-"_qs + (isNew ? u"new-"_qs : u"stored-"_qs) +
                               kindNames[size_t(k)] + (inDialog ? u"-dialog"_qs : u"-page"_qs) +
                               (locale == u"en" ? QString() : u"-"_qs + locale);
          // Names the state in the message of a failure, as the same checks run for all of them.
          SCOPED_TRACE(name.toStdString());
          QWidget window;
          // The dialog gets a wider window than the page, as it is shown inside it and needs room
          // around.
          window.resize(inDialog ? 1000 : 640, inDialog ? 760 : 900);
          auto* editor = new ServerEditPage(
              scope, isNew ? std::nullopt : std::optional<qint64>(stored[size_t(k)]));
          QVBoxLayout* layout = nullptr;
          DesktopDialogHost* host = nullptr;
          if (inDialog) {
            host = new DesktopDialogHost(&window);
          } else {
            layout = new QVBoxLayout(&window);
            // Without margins the editor fills the window, as a page does.
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(editor);
          }
          window.show();
          if (host) host->open(editor, DesktopDialogSize::form);
          // The editor loads asynchronously; a picture taken or a field changed before it is done
          // would not show the state under test.
          ASSERT_TRUE(lw::testing::settleUntil([&] { return !editor->loading(); }));
          if (isNew) {
            // Through every kind before this one, as a person switching back and forth would.
            for (int before = 0; before < 3; ++before)
              editor->kindSegment(ServerKind(before))->click();
            // Comes back to the wanted kind after the loop has gone through all three. For k = 0
            // the clicks go 0, 1, 2, 0, so rows that belong to the other kinds have been shown and
            // hidden again by then.
            editor->kindSegment(ServerKind(k))->click();
          }
          // Has to come before breakFields(), which changes the fields and cannot be undone on
          // this editor.
          shoot(window, *editor, name);
          breakFields(*editor);
          shoot(window, *editor, name + u"-errors"_qs);
          // The name is required whatever the kind, so this is checked in all the states.
          EXPECT_EQ(editor->field(EditField::name)->error(), t.commonRequired());
          // The error on the certificate pin is expected for NNTP and IMAP only.
          if (ServerKind(k) != ServerKind::ftn) {
            EXPECT_EQ(editor->field(EditField::certPin)->error(), t.serverEditCertPinInvalid());
          }
        }
      }
    }
  }
  // Only the look has to be put back here, as this test leaves the default QLocale alone.
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

}  // namespace server_screens_shots_test
}  // namespace lw
