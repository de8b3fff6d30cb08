/*
 * Shows new-mail notifications by calling the freedesktop notification service over D-Bus. A
 * caller can ask available() first, since show() makes no check of its own and reports a failed
 * call later from the reply. The id in each answer goes into state shared with the reply handler,
 * and the next call sends it back as the notification to replace.
 */
#include "backend/sync/dbus_notification_sink.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>
#include <cstdio>

namespace lw {

const QString DbusNotificationSink::serviceName = QStringLiteral("org.freedesktop.Notifications");

DbusNotificationSink::DbusNotificationSink(QDBusConnection bus, QString appName)
    : _bus(std::move(bus)), _appName(std::move(appName)) {}

DbusNotificationSink::~DbusNotificationSink() = default;

bool DbusNotificationSink::available() const {
  if (!_bus.isConnected()) return false;
  QDBusConnectionInterface* bus = _bus.interface();
  if (!bus) return false;
  // An error reply yields false from value(), so a failed query falls through to the list of
  // services the bus can start.
  if (bus->isServiceRegistered(serviceName).value()) return true;
  const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(serviceName);
}

void DbusNotificationSink::show(const DesktopNotification& notification) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(serviceName, QStringLiteral("/org/freedesktop/Notifications"),
                                     serviceName, QStringLiteral("Notify"));
  QStringList actions;
  // The service reads actions as pairs of key and label; the key "default" stands for a click on
  // the notification itself.
  if (!notification.defaultAction.isEmpty())
    actions << QStringLiteral("default") << notification.defaultAction;
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
  // Argument order and integer types must match the signature of Notify: the replaced id is
  // unsigned, with 0 asking for a new notification, and the final signed -1 leaves the expiry time
  // to the service.
  call << _appName << *_lastId << QStringLiteral("mail-unread") << notification.title
       << notification.body << actions << hints << qint32(-1);
  auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call));
  // The handler captures the shared id and not `this`, so a reply that arrives after the sink is
  // destroyed still has a valid place to write.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [lastId = _lastId](QDBusPendingCallWatcher* w) {
                     const QDBusPendingReply<quint32> reply = *w;
                     if (reply.isError()) {
                       const QByteArray text = reply.error().message().toUtf8();
                       std::fprintf(stderr, "larkwing: desktop notification failed: %s\n",
                                    text.constData());
                     } else {
                       *lastId = reply.value();
                     }
                     w->deleteLater();
                   });
}

}  // namespace lw
