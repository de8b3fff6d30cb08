/*
 * Checks new-mail notifications from the choice of language and text to delivery over D-Bus. The
 * earlier tests call the text, language and preference code directly with fixed inputs. The last
 * one runs the real sink against a fake notification service, both connected to a private
 * dbus-daemon, so the session bus of the desktop is not touched. The two ends share one thread, so
 * messages and replies move on only while the test pumps the event loop.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/dbus_notification_sink.h"
#include "backend/sync/new_mail_notification.h"
#include "testing/await_task.h"
#include "testing/test_support.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

// The groups share server 1, so a test can tell them apart only by id, name and kind.
Group notifyGroup(qint64 id, QString name, GroupKind kind) {
  Group::Fields f;
  f.id = id;
  f.serverId = 1;
  f.name = std::move(name);
  f.kind = kind;
  return Group(f);
}

TEST(NewMailNotification, TitleAndBodyNameTheGroupsInTheirOrderWithThePluralOfTheTotal) {
  QList<NotifyEntry> entries = {{1, notifyGroup(2, "FIDO.TEST", GroupKind::echo)},
                                {2, notifyGroup(1, "netmail", GroupKind::netmail)}};
  // The echo group starts first, so the expected text holds only if the sort moves netmail ahead
  // of it. Afterwards entries[1] is FIDO.TEST with count 1, which the singular check below relies
  // on.
  std::sort(entries.begin(), entries.end(), [](const NotifyEntry& a, const NotifyEntry& b) {
    return notifyGroupOrder(a.group, b.group);
  });
  const AppLocalizations& en = lookupBackgroundL10n(AppLanguageChoice::en, "ru_RU");
  const DesktopNotification n = newMailNotification(entries, en);
  EXPECT_EQ(n.title, "New mail");
  EXPECT_EQ(n.body, "3 new messages: Netmail (2), FIDO.TEST (1)");
  EXPECT_EQ(n.defaultAction, "Open");
  EXPECT_EQ(newMailNotification({entries[1]}, en).body, "1 new message: FIDO.TEST (1)");
}

TEST(NewMailNotification, TextsOutsideAViewFollowTheLanguageOrThePlatformAndFallBackToEnglish) {
  struct Case {
    AppLanguageChoice language;
    const char* platform;
    const char* expected;
  };
  // An explicit language beats the platform: nl stays nl under ru_RU. With the system choice,
  // "ru_RU", "ca-ES" and plain "es" show that either separator, or no region, is accepted, while
  // de_DE falls back to en.
  const QList<Case> cases = {
      {AppLanguageChoice::nl, "ru_RU", "nl"},     {AppLanguageChoice::system, "ru_RU", "ru"},
      {AppLanguageChoice::system, "ca-ES", "ca"}, {AppLanguageChoice::system, "es", "es"},
      {AppLanguageChoice::system, "de_DE", "en"}, {AppLanguageChoice::system, "", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(appLanguageCode(lookupBackgroundL10n(c.language, c.platform).language()), c.expected);
  }
}

TEST(NewMailNotification, TheFirstStartSwitchesNotificationsOnAndAStoredChoiceStays) {
  testing::VirtualTime time;
  PrefsStore fresh;
  EXPECT_FALSE(fresh.notificationsEnabledExplicit());
  testing::awaitTask(migrateNotificationsDefault(fresh, time));
  EXPECT_EQ(fresh.notificationsEnabledExplicit(), true);

  // A stored "off" must survive the migration, or each start could undo the user's choice.
  PrefsStore off;
  testing::awaitTask(off.setNotificationsEnabled(false));
  testing::awaitTask(migrateNotificationsDefault(off, time));
  EXPECT_EQ(off.notificationsEnabledExplicit(), false);
}

TEST(SyncIntervalSetting, ADamagedIntervalReadsAsTheNearestAllowedValue) {
  // The allowed range is 1 to 1440, both ends included: -30 reads as 1 and 100000 as 1440. The
  // check goes through setter and getter together, so it does not pin down which of them clamps.
  for (const auto& [stored, read] : QList<std::pair<qint64, int>>{
           {0, 1}, {-30, 1}, {1, 1}, {45, 45}, {1440, 1440}, {100000, 1440}}) {
    SCOPED_TRACE(stored);
    PrefsStore prefs;
    testing::awaitTask(prefs.setSyncIntervalMinutes(int(stored)));
    EXPECT_EQ(prefs.syncIntervalMinutes(), read);
  }
}

// The notification service of the desktop, as a test plays it on a private bus.
class FakeNotifications : public QDBusVirtualObject {
 public:
  struct Call {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
  };
  QList<Call> calls;

  // Accepts only Notify with its eight arguments. Returning false leaves a message unhandled, and
  // Qt then answers the caller with an error. The icon at index 2 and the hints and timeout at the
  // end are not recorded.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QStringLiteral("Notify")) return false;
    const QList<QVariant> a = message.arguments();
    if (a.size() != 8) return false;
    calls.append(Call{a[0].toString(), a[1].toUInt(), a[3].toString(), a[4].toString(),
                      a[5].toStringList()});
    // The call is appended first, so ids start at 41 and the second is 42. The cast makes the
    // reply carry an unsigned 32-bit D-Bus value instead of the wider type of the sum.
    connection.send(message.createReply(QVariant::fromValue(uint(40 + calls.size()))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

// A private session bus: dbus-daemon on a socket in a temporary directory.
struct PrivateBus {
  QProcess daemon;
  QString address;
  // Returns false if the program is not found, does not start or prints no address. With --nofork
  // the daemon remains the child process that the destructor can kill.
  bool start() {
    const QString program = testing::findProgram(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) return false;
    daemon.start(program, {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(10000)) return false;
    // Waits for a whole line, so a partly written address is never used. The ten seconds apply to
    // each wait, not to the loop as a whole.
    while (!daemon.canReadLine())
      if (!daemon.waitForReadyRead(10000)) return false;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    return !address.isEmpty();
  }
  // Also runs when a test skips or fails early. Waiting after the kill lets the process end before
  // its QProcess is destroyed.
  ~PrivateBus() {
    daemon.kill();
    daemon.waitForFinished(5000);
  }
};

// Runs pending events until the condition holds or ten seconds pass. The final call to done()
// counts a condition met by the last round of events.
template <typename Pred>
bool pumpUntil(Pred done) {
  QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

TEST(DbusNotificationSink, ShowsThroughTheServiceAndReplacesItsLastNotification) {
  PrivateBus bus;
  if (!bus.start()) {
    if (testing::requirePeers()) FAIL() << "dbus-daemon did not start";
    GTEST_SKIP() << "no dbus-daemon";
  }
  // Two differently named connections make client and service separate peers on the bus, though
  // they live in one process.
  QDBusConnection client = QDBusConnection::connectToBus(bus.address, "larkwing-client");
  ASSERT_TRUE(client.isConnected());
  DbusNotificationSink sink(client);
  EXPECT_FALSE(sink.available());  // nobody serves notifications yet

  QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-notifications");
  FakeNotifications fake;
  // The object goes up before the service name, so a client that sees the name can already reach
  // the object.
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &fake));
  ASSERT_TRUE(service.registerService(DbusNotificationSink::serviceName));
  EXPECT_TRUE(sink.available());

  sink.show(DesktopNotification{"New mail", "1 new message: Netmail (1)", "Open"});
  ASSERT_TRUE(pumpUntil([&] { return fake.calls.size() == 1; }));
  EXPECT_EQ(fake.calls[0].app, "Larkwing");
  EXPECT_EQ(fake.calls[0].replaces, 0u);
  EXPECT_EQ(fake.calls[0].summary, "New mail");
  EXPECT_EQ(fake.calls[0].body, "1 new message: Netmail (1)");
  EXPECT_EQ(fake.calls[0].actions, (QStringList{"default", "Open"}));
  // Let the reply with the id arrive, then the next notification replaces the first.
  ASSERT_TRUE(pumpUntil([&] { return sink.lastId() == 41; }));
  // This notification has no default action, so its action list must arrive empty.
  sink.show(DesktopNotification{"New mail", "2 new messages: Netmail (2)", {}});
  ASSERT_TRUE(pumpUntil([&] { return fake.calls.size() == 2; }));
  EXPECT_EQ(fake.calls[1].replaces, 41u);
  EXPECT_TRUE(fake.calls[1].actions.isEmpty());

  // Qt keeps connections by name for the whole process, so both names are released for later use.
  service.unregisterService(DbusNotificationSink::serviceName);
  QDBusConnection::disconnectFromBus("fake-notifications");
  QDBusConnection::disconnectFromBus("larkwing-client");
}

}  // namespace
}  // namespace lw
