// The mail activity log on screen: the empty text, lines with the server's name, protocol detail
// only while asked for, warnings in the warning colour, Copy with every line and Clear at once;
// and the outcome notices in the window with their way to the log.
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/sync/log_screen.h"
#include "app/screens/sync/sync_snack_bar_listener.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/sync_services.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/enum_names.h"
#include "testing/async_testing.h"
#include "testing/fake_outbound_stores.h"
#include "testing/virtual_time.h"

namespace lw {
namespace log_screen_test {

// Supplies one server, id 1 named "Uplink", as a value that is ready on the first build, so the
// tests need neither a database nor a wait for the list. Any other id has no name to show.
class HeldServers : public StreamNotifier<QList<ServerConfig>> {
 public:
  // The default is the kind that a fresh ServerConfig has; a test names a kind when the wording
  // under test depends on it.
  explicit HeldServers(ServerKind kind = ServerConfig::Fields{}.kind)
      : StreamNotifier({}), _kind(kind) {}
  AsyncValue<QList<ServerConfig>> build() override {
    ServerConfig::Fields f;
    f.id = 1;
    f.name = u"Uplink"_qs;
    f.kind = _kind;
    return AsyncValue<QList<ServerConfig>>::data({ServerConfig(f)});
  }

 private:
  ServerKind _kind;
};

// Fixture in which an event added to the stream passes through the real log model to the screen.
// The member order matters: the model is built from the stream and the clock, and the scope from
// the prefs and the model, so each is declared after what it needs.
class LogScreenTest : public ::testing::Test {
 protected:
  // The default locale belongs to the whole process, so it is set before each test and does not
  // depend on the machine or on an earlier test.
  void SetUp() override { QLocale::setDefault(QLocale(u"en"_qs)); }
  // Sends one log line the way a sync would and lets the event loop run, so that the model and the
  // screen have caught up when the caller checks them. Without a server given, the line belongs to
  // id 1.
  void log(SyncLogLevel level, const QString& text, qint64 server = 1) {
    events.add(ServerSyncEvent{server, SyncTrigger::manual, SyncLog{level, text}});
    QApplication::processEvents();
  }
  QStringList shown(const LogScreen& screen) {
    QStringList out;
    for (int i = 0; i < screen.list()->count(); ++i) out << screen.list()->item(i)->text();
    return out;
  }

  testing::VirtualTime time;
  StreamController<ServerSyncEvent> events;
  // The model is shared by all screens of a test, so lines logged for one screen are still there
  // for the next until they are cleared.
  std::shared_ptr<SyncLogModel> model =
      std::make_shared<SyncLogModel>(std::nullopt, events.stream(), time, time);
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  ProviderContainer scope{{
      prefsProvider.overrideWithValue(prefs),
      uiLocaleProvider.overrideWithValue(u"en"_qs),
      syncLogProvider.overrideWithValue(model),
      serversProvider.overrideWith([] { return std::make_unique<HeldServers>(); }),
  }};
};

TEST_F(LogScreenTest, ShowsTheLinesFiltersDetailCopiesAndClears) {
  LogScreen screen(scope);
  screen.show();
  EXPECT_TRUE(screen.emptyLabel()->isVisible());
  EXPECT_EQ(screen.emptyLabel()->text(), u"No mail activity yet"_qs);

  log(SyncLogLevel::debug, u"M_NUL SYS binkd"_qs);
  // Detail alone: still empty.
  EXPECT_TRUE(screen.emptyLabel()->isVisible());
  log(SyncLogLevel::info, u"session up"_qs);
  // Server 9 is not in the held list, so its line falls back to the bare id, as in "[9]", where
  // server 1 shows as "[Uplink]".
  log(SyncLogLevel::warning, u"slow link"_qs, 9);
  // Three lines were logged and two are listed, as the debug line is held back. The texts are
  // compared by their ends because the start of a line is not under test.
  ASSERT_EQ(screen.list()->count(), 2);
  EXPECT_TRUE(shown(screen)[0].endsWith(u"[Uplink] session up"_qs));
  EXPECT_TRUE(shown(screen)[1].endsWith(u"[9] warning: slow link"_qs));
  const WendrickTheme theme = scope.read(wendrickThemeProvider);
  EXPECT_EQ(screen.list()->item(1)->foreground().color(), toQColor(theme.fields().scoreNegative));
  EXPECT_EQ(screen.list()->item(0)->foreground().color(),
            toQColor(theme.fields().messageForeground));

  // The debug line logged earlier appears now, so the filter applies to what is listed and not to
  // what the model keeps. The choice is stored in the prefs at once.
  screen.detailsButton()->click();
  EXPECT_TRUE(prefs->logShowDebug());
  EXPECT_EQ(screen.list()->count(), 3);
  screen.detailsButton()->click();
  EXPECT_EQ(screen.list()->count(), 2);

  // The copy has every line, detail included, with the server's id.
  screen.copyButton()->click();
  const QString report = QApplication::clipboard()->text();
  EXPECT_TRUE(report.contains(u"[1] M_NUL SYS binkd"_qs));
  EXPECT_TRUE(report.contains(u"[9] warning: slow link"_qs));
  EXPECT_EQ(screen.messages()->currentText(), u"Diagnostics copied to clipboard"_qs);

  // Clearing empties the model itself and not just the list, which then brings the empty text
  // back.
  screen.clearButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(model->lines().isEmpty());
  EXPECT_TRUE(screen.emptyLabel()->isVisible());
}

TEST_F(LogScreenTest, ALanguageChosenRelabelsIt) {
  // This scope leaves out the fixture's fixed interface locale, so that the language follows the
  // app's language setting.
  ProviderContainer following{{
      prefsProvider.overrideWithValue(prefs),
      syncLogProvider.overrideWithValue(model),
      serversProvider.overrideWith([] { return std::make_unique<HeldServers>(); }),
  }};
  following.notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider)
      .set(AppLanguageChoice::en);
  LogScreen screen(following);
  EXPECT_EQ(screen.windowTitle(), u"Mail activity"_qs);
  following.notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider)
      .set(AppLanguageChoice::ru);
  QApplication::processEvents();
  // The expected texts come from the catalogue, so the test checks the relabelling and does not
  // break when a translation is reworded.
  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  EXPECT_EQ(screen.windowTitle(), ru.logTitle());
  EXPECT_EQ(screen.emptyLabel()->text(), ru.logEmpty());
  EXPECT_EQ(screen.detailsButton()->text(), ru.logShowProtocolDetails());
  EXPECT_EQ(screen.clearButton()->accessibleName(), ru.commonClear());
}

TEST_F(LogScreenTest, ItsOwnTitleMonospaceAndMessageBackgroundInEveryPreset) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (WendrickThemeKind kind : {WendrickThemeKind::white, WendrickThemeKind::black,
                                 WendrickThemeKind::blue, WendrickThemeKind::custom}) {
    SCOPED_TRACE(int(kind));
    scope.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
    // The theme is read after the kind has been set, so the colours expected below belong to this
    // pass.
    const WendrickTheme theme = scope.read(wendrickThemeProvider);
    applyLook(*app, theme, kDefaultTextSize);
    LogScreen screen(scope);
    screen.resize(640, 360);
    screen.show();
    QApplication::processEvents();
    EXPECT_EQ(screen.windowTitle(), u"Mail activity"_qs);
    EXPECT_EQ(QFontInfo(screen.list()->font()).family(), u"JetBrains Mono"_qs);
    // The empty state stands on the message background.
    const QImage empty = screen.emptyLabel()->grab().toImage();
    // The pixel lies close to the corner, away from the text. The label is grabbed by itself,
    // which also works in later passes, when the line logged in the pass before keeps the empty
    // text hidden.
    EXPECT_EQ(empty.pixelColor(2, 2).rgba(), theme.fields().messageBackground);
    // Protocol details, off and on, drawn apart; its code icon struck through while off.
    QToolButton* details = screen.detailsButton();
    // Both pictures come from the same icon, which must carry separate images for its unchecked
    // and checked states.
    EXPECT_NE(details->icon().pixmap(QSize(22, 22), QIcon::Normal, QIcon::Off).toImage(),
              details->icon().pixmap(QSize(22, 22), QIcon::Normal, QIcon::On).toImage());
    // The sample lies just inside the left edge at half height, so it takes the button's
    // background and not the icon.
    const QColor off = details->grab().toImage().pixelColor(3, details->height() / 2);
    details->click();
    QApplication::processEvents();
    ASSERT_TRUE(details->isChecked());
    const QColor on = details->grab().toImage().pixelColor(3, details->height() / 2);
    // A contrast ratio is asked for, not mere inequality, so that two nearly equal shades fail.
    EXPECT_GE(contrastRatio(on.rgba(), off.rgba()), 3.0);
    log(SyncLogLevel::info, u"session up"_qs);
    QPixmap shot(screen.size());
    screen.render(&shot);
    EXPECT_TRUE(testing::saveScreenshot(&screen, shot, u"log-details-"_qs + enumName(kind)));
    // The setting lives in the prefs that all passes share, so it is switched off again; otherwise
    // the next pass would start with details on, and its click would turn them off and fail the
    // check above.
    details->click();
  }
  // Puts the default look back, since it applies to the whole application.
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

}  // namespace log_screen_test
}  // namespace lw

namespace lw {
namespace log_screen_test {

TEST(SyncSnackBarListenerTest, OutcomesShowInTheWindowAndAFailureOffersTheLog) {
  QLocale::setDefault(QLocale(u"en"_qs));
  StreamController<SyncOutcomeReport> reports;
  ProviderContainer scope{{
      uiLocaleProvider.overrideWithValue(u"en"_qs),
      syncOutcomeReportsProvider.overrideWithValue(reports.stream()),
      serversProvider.overrideWith([] { return std::make_unique<HeldServers>(); }),
  }};
  QMainWindow window;
  Router router(&window, [] { return false; });
  window.setCentralWidget(router.view());
  window.show();
  int opened = 0;
  // The callback stands in for opening the log, and the counter shows how often it was asked for.
  new SyncSnackBarListener(router, scope, [&] { ++opened; });

  SyncCompleted ok;
  ok.result.ok = true;
  reports.add(SyncOutcomeReport{1, ok});
  QApplication::processEvents();
  ASSERT_TRUE(router.messages()->isShowingMessage());
  const QString okText = router.messages()->currentText();
  EXPECT_FALSE(okText.isEmpty());
  // The same button is used for both notices: hidden after a success, shown after a failure. The
  // pointer found here is therefore used again below.
  auto* action = router.messages()->findChild<QPushButton*>();
  ASSERT_TRUE(action);
  EXPECT_FALSE(action->isVisible());

  SyncCompleted failed;
  failed.result.ok = false;
  failed.result.errors = {u"connection refused"_qs};
  reports.add(SyncOutcomeReport{1, failed});
  // The outcome arrives through the stream, so the event loop has to run before the notice can
  // change.
  QApplication::processEvents();
  EXPECT_NE(router.messages()->currentText(), okText);
  ASSERT_TRUE(action->isVisible());
  action->click();
  EXPECT_EQ(opened, 1);
}

// After a mail exchange with trouble the notice reads the server's queue: what was sent, what may
// have been (a post whose verdict or sent mark was lost stays in flight), what still waits.
TEST(SyncSnackBarListenerTest, AMailExchangeWithTroubleSaysWhatBecameOfItsPosts) {
  QLocale::setDefault(QLocale(u"en"_qs));
  auto spool = std::make_shared<testing::FakeSpoolRepository>();
  // Two posts go into the queue of server 1. The one without a session id is still waiting, and
  // the one with "<a@b>" is in flight, so its fate is open.
  for (const std::optional<QString>& inFlightAs :
       {std::optional<QString>(), std::optional(u"<a@b>"_qs)})
    testing::runTask(spool->upsert(
        SpoolEntry(SpoolEntry::Fields{.serverId = 1,
                                      .direction = SpoolDirection::outbound,
                                      .sessionId = inFlightAs,
                                      .filename = u"smtp_1.eml"_qs,
                                      .receivedAt = QDateTime::currentDateTimeUtc()})));
  // The storage gets a spool alone, which is what the notice needs to count the posts.
  auto storage = std::make_shared<AppStorage>();
  storage->spool = spool;
  StreamController<SyncOutcomeReport> reports;
  ProviderContainer scope{{
      uiLocaleProvider.overrideWithValue(u"en"_qs),
      syncOutcomeReportsProvider.overrideWithValue(reports.stream()),
      serversProvider.overrideWith([] { return std::make_unique<HeldServers>(ServerKind::imap); }),
      storageProvider.overrideWithValue(storage),
  }};
  QMainWindow window;
  Router router(&window, [] { return false; });
  window.setCentralWidget(router.view());
  window.show();
  new SyncSnackBarListener(router, scope, [] {});

  SyncCompleted warned;
  // The exchange counts as successful and the trouble is carried by the warning count, so this
  // covers a notice that is neither a plain success nor a failure.
  warned.result.ok = true;
  warned.result.sent = 1;
  warned.warningCount = 1;
  reports.add(SyncOutcomeReport{1, warned});
  // The notice appears after the queue has been read asynchronously, so the test waits for it, for
  // up to five seconds, instead of running the event loop once.
  ASSERT_TRUE(testing::spinUntil([&] { return router.messages()->isShowingMessage(); }, 5000));
  // The "1 message sent" comes from the result, "may already have been sent" from the post in
  // flight, and "still waiting" from the post without a session id.
  EXPECT_EQ(router.messages()->currentText(),
            u"Mail exchange complete — 0 received, 1 warning; 1 message sent; 1 message may "
            u"already have been sent; 1 message is still waiting to be sent"_qs);
}

}  // namespace log_screen_test
}  // namespace lw
