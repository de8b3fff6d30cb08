// Desktop notifications through the freedesktop notification service
// ("org.freedesktop.Notifications" on the session bus). The tray icon of the application is the
// fallback where no such service runs (see FirstAvailableNotificationSink).
#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

#include "sync/new_mail_notifier.h"

namespace lw {

class DbusNotificationSink final : public NotificationSink {
 public:
  static const QString serviceName;  // "org.freedesktop.Notifications"

  // Talks to the service on `bus` (the session bus unless told otherwise) as `appName`.
  explicit DbusNotificationSink(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString appName = QStringLiteral("Larkwing"));
  ~DbusNotificationSink() override;

  // The bus is connected and the service runs or can be started by the bus.
  bool available() const override;
  // Sends the notification without waiting; the next one replaces it on screen. A failed call
  // is written to standard error and otherwise ignored.
  void show(const DesktopNotification& notification) override;
  // The id the service gave the last notification it answered (0 before the first answer).
  quint32 lastId() const { return *_lastId; }

 private:
  QDBusConnection _bus;
  QString _appName;
  // The id the service gave the last notification (0 before the first answer).
  std::shared_ptr<quint32> _lastId = std::make_shared<quint32>(0);
};

}  // namespace lw
