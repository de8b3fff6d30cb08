#include <gtest/gtest.h>

#include "app/notifications/tray_notification_sink.h"

namespace lw {
namespace {

// Stands for the desktop service when it is missing.
struct MissingService : NotificationSink {
  bool available() const override { return false; }
  void show(const DesktopNotification&) override { ADD_FAILURE() << "shown while missing"; }
};

TEST(TrayNotificationSink, WithoutATrayNothingIsAvailableAndShowingIsHarmless) {
  // The offscreen platform of the tests has no system tray.
  TrayNotificationSink tray{QIcon()};
  MissingService service;
  FirstAvailableNotificationSink sink({&service, &tray});
  EXPECT_EQ(tray.available(), QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(sink.available());
  sink.show(DesktopNotification{QStringLiteral("New mail"), QStringLiteral("1 new message"), {}});
  tray.show(DesktopNotification{QStringLiteral("New mail"), QStringLiteral("1 new message"), {}});
}

}  // namespace
}  // namespace lw
