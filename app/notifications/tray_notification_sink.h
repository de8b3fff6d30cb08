// The tray icon as the fallback for desktop notifications, where no freedesktop notification
// service runs. The icon appears with the first notification it shows.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "sync/new_mail_notifier.h"

namespace lw {

class TrayNotificationSink final : public NotificationSink {
 public:
  // `icon` is the application's icon, shown in the tray.
  explicit TrayNotificationSink(QIcon icon);
  ~TrayNotificationSink() override;

  // The desktop has a system tray whose icons can show messages.
  bool available() const override;
  void show(const DesktopNotification& notification) override;

 private:
  QIcon _icon;
  std::unique_ptr<QSystemTrayIcon> _tray;
};

}  // namespace lw
