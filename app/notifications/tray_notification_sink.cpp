/*
 * Shows desktop notifications as messages of a single tray icon, created on first use and kept for
 * later ones.
 */
#include "app/notifications/tray_notification_sink.h"

namespace lw {

namespace {
namespace tray_notification_sink_detail {

constexpr int kShownMillis = 10'000;

}  // namespace tray_notification_sink_detail
}  // namespace

TrayNotificationSink::TrayNotificationSink(QIcon icon) : _icon(std::move(icon)) {}

TrayNotificationSink::~TrayNotificationSink() = default;

bool TrayNotificationSink::available() const {
  return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void TrayNotificationSink::show(const DesktopNotification& notification) {
  if (!available()) return;
  if (!_tray) _tray = std::make_unique<QSystemTrayIcon>(_icon);
  // Qt shows messages only for a visible icon, so the icon must be shown before showMessage().
  if (!_tray->isVisible()) _tray->show();
  _tray->showMessage(notification.title, notification.body, QSystemTrayIcon::Information,
                     tray_notification_sink_detail::kShownMillis);
}

}  // namespace lw
