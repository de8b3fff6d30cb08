// The Notifications, Purging and Backup sections of the settings screen.
//
//   NotificationsSection  the new-mail switch (turning it on asks for the platform's permission,
//                         then asks notificationsGrantedProvider again); a warning row while it
//                         is on and the platform answered "refused" (no answer shows nothing);
//                         "Groups that notify…" ("/settings/notifications"), usable only while
//                         the switch is on
//   PurgingSection        the purge period: Never, every exchange, 1, 2, 6, 12 or 24 hours; a
//                         stored period that is none of these selects nothing
//   BackupSection         export and import (the backup flows) and, when the backend offers it,
//                         compacting the database file; takes no room at all without a backup
//                         service (no opened backend). Compacting is refused while any server
//                         lease is active
#pragma once

#include <QCoro/QCoroTask>

#include "app/screens/settings/settings_section.h"

class QCheckBox;
class QComboBox;

namespace lw {

class NotificationsSection : public SettingsSection {
  Q_OBJECT

 public:
  NotificationsSection(const SettingsContext& context, QWidget* parent = nullptr);
  SettingsLinkRow* warningRow() const { return _warning; }
  SettingsLinkRow* groupsRow() const { return _groups; }

 private:
  void showRows();
  QCoro::Task<> askPermission();

  QCheckBox* _switch;
  SettingsLinkRow* _warning;
  SettingsLinkRow* _groups;
  bool _notifications = false;
  // The platform's last answer: refused, granted, or none.
  std::optional<bool> _granted;
};

class PurgingSection : public SettingsSection {
  Q_OBJECT

 public:
  PurgingSection(const SettingsContext& context, QWidget* parent = nullptr);
};

class BackupSection : public SettingsSection {
  Q_OBJECT

 public:
  BackupSection(const SettingsContext& context, QWidget* parent = nullptr);
  SettingsLinkRow* compactRow() const { return _compact; }
  // Runs the compaction as its row does; completes when it has reported.
  QCoro::Task<> compactDatabase();

 private:
  void showRows();

  SettingsLinkRow* _export;
  SettingsLinkRow* _import;
  SettingsLinkRow* _compact;
};

}  // namespace lw
