/*
 * Builds three settings sections whose controls write to the preferences or start longer tasks.
 * Where rows depend on changing state, a showRows method works out their visibility from the
 * current values, and the provider callbacks lead back to it. Permission requests, backup flows
 * and compaction run as detached coroutines, so code after a wait has to allow for the section
 * being gone.
 */
#include "app/screens/settings/notifications_purging_backup_sections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>

#include "app/screens/backup/backup_flows.h"
#include "app/widgets/app_icons.h"
#include "backend/app_backend.h"
#include "backend/groups/notification_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_field_rules.h"
#include "backend/sync/new_mail_notification.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/sync_status_db.h"

namespace lw {

// ---- Notifications -----------------------------------------------------------------------------

NotificationsSection::NotificationsSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("notificationsSection"),
                      uiTexts(*context.scope).settingsSectionNotifications(), parent) {
  const AppLocalizations& t = texts();
  // A copy of the switch state is kept because showRows also runs when a permission answer
  // arrives. It must be set before the provider is followed below.
  _notifications = prefs().notificationsEnabled();
  _switch = addSwitch(QStringLiteral("notifications_enabled"), t.settingsNotificationsEnabled(),
                      t.settingsNotificationsEnabledSubtitle());
  _switch->setChecked(_notifications);
  // The clicked signal is not sent by setChecked, so showing the stored state neither writes it
  // nor asks for permission. The rows are updated from the new state at once, ahead of the
  // platform's reply.
  connect(_switch, &QCheckBox::clicked, this, [this](bool on) {
    write(prefs().setNotificationsEnabled(on));
    _notifications = on;
    showRows();
    if (on) detach(askPermission(), QStringLiteral("settings notification permission"));
  });

  _warning =
      addLink(QStringLiteral("settings-notifications-blocked"), QString(),
              t.settingsNotificationsBlocked(), t.settingsNotificationsBlockedHint(), QString());
  _warning->setIcon(appIcon(AppIcon::warning));
  // The theme's error colour, as the form fields show errors.
  QPalette warning = _warning->palette();
  // The colour is read before the palette is changed and then put into both text roles.
  const QColor error = warning.color(QPalette::BrightText);
  warning.setColor(QPalette::ButtonText, error);
  warning.setColor(QPalette::WindowText, error);
  _warning->setPalette(warning);
  connect(_warning, &QAbstractButton::clicked, this,
          [this] { detach(askPermission(), QStringLiteral("settings notification permission")); });

  _groups =
      addLink(QStringLiteral("settings-notify-groups"),
              QStringLiteral("preferences-desktop-notification-bell"), t.settingsNotifyGroups(),
              t.settingsNotifyGroupsSubtitle(), QStringLiteral("/settings/notifications"));

  // An answer still being fetched and one that holds no value both end as an empty optional, so
  // neither can bring up the warning.
  watch().follow<AsyncValue<std::optional<bool>>>(
      notificationsGrantedProvider, [this](const AsyncValue<std::optional<bool>>& granted) {
        const std::optional<bool>* answer = granted.valueOrNull();
        _granted = answer ? *answer : std::nullopt;
        showRows();
      });
}

// Comparing the optional with false is deliberate in effect: it holds for a refusal but not for an
// empty optional. Writing !_granted instead would show the warning before the platform has
// answered.
void NotificationsSection::showRows() {
  setRowVisible(_warning, _notifications && _granted == false);
  setRowEnabled(_groups, _notifications);
}

// Members must not be touched after the wait, which is why the container pointer is fetched first.
// Invalidating the provider brings the new answer to the section through the callback set up in
// its constructor.
QCoro::Task<> NotificationsSection::askPermission() {
  // The scope outlives the section; the answer is fetched again whether or not it still shows.
  ProviderContainer* s = &scope();
  co_await requestNotificationPermission();
  s->invalidate(notificationsGrantedProvider);
}

// ---- Purging -----------------------------------------------------------------------------------

PurgingSection::PurgingSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("purgingSection"),
                      uiTexts(*context.scope).settingsSectionPurging(), parent) {
  const AppLocalizations& t = texts();
  // Labels are made from the same list that later turns a position back into hours, so the two
  // cannot drift apart.
  QStringList labels;
  for (int hours : purgePeriodChoices()) labels << purgePeriodLabel(t, hours);
  QComboBox* period = addChoice(QStringLiteral("purge_period"), t.settingsPurgePeriod(),
                                t.settingsPurgePeriodHint(), labels);
  // A stored period outside the choices selects nothing until one is chosen.
  period->setCurrentIndex(purgePeriodChoices().indexOf(prefs().purgePeriodHours()));
  // Writing on activation alone means that a stored period missing from the choices survives
  // opening the screen.
  connect(period, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= purgePeriodChoices().size()) return;
    write(prefs().setPurgePeriodHours(purgePeriodChoices()[index]));
  });
}

// ---- Backup ------------------------------------------------------------------------------------

BackupSection::BackupSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("backupSection"),
                      uiTexts(*context.scope).settingsSectionBackup(), parent) {
  const AppLocalizations& t = texts();
  _export = addLink(QStringLiteral("settings-backup-export"), QStringLiteral("document-export"),
                    t.backupExportAction(), QString(), QString());
  _import = addLink(QStringLiteral("settings-backup-import"), QStringLiteral("document-import"),
                    t.backupImportAction(), QString(), QString());
  _compact = addLink(QStringLiteral("settings-compact-db"), QStringLiteral("package-x-generic"),
                     t.settingsCompactDb(), t.settingsCompactDbHint(), QString());
  connect(_export, &QAbstractButton::clicked, this, [this] {
    detach(exportBackupFlow(this, scope()), QStringLiteral("settings export backup"));
  });
  connect(_import, &QAbstractButton::clicked, this, [this] {
    detach(importBackupFlow(this, scope()), QStringLiteral("settings import backup"));
  });
  connect(_compact, &QAbstractButton::clicked, this,
          [this] { detach(compactDatabase(), QStringLiteral("settings compact")); });
  // Both callbacks ignore the value they receive, since showRows reads the two providers itself.
  // The call at the end sets the starting state and needs _compact to exist already.
  watch().watch<std::shared_ptr<BackupService>>(
      backupServiceProvider, [this](const std::shared_ptr<BackupService>&) { showRows(); });
  watch().watch<std::function<QCoro::Task<qint64>()>>(
      compactProvider, [this](const std::function<QCoro::Task<qint64>()>&) { showRows(); });
  showRows();
}

void BackupSection::showRows() {
  // Without a backup service (no opened backend) the section takes no room at all.
  if (!scope().read(backupServiceProvider)) {
    hide();
  } else if (parentWidget()) {
    show();  // never as a window of its own
  }
  // Comparing a std::function with nullptr asks whether it holds something to call, so the row
  // appears when the backend offers compaction.
  setRowVisible(_compact, scope().read(compactProvider) != nullptr);
}

// Every check comes before the wait, and the function is read afresh because it may have gone
// since the row was drawn. A failure is turned into a notice here and does not reach the caller as
// an exception.
QCoro::Task<> BackupSection::compactDatabase() {
  const std::function<QCoro::Task<qint64>()> compact = scope().read(compactProvider);
  if (!compact) co_return;
  const AppLocalizations* t = &texts();
  // An active lease ends the attempt with a busy notice before any compaction starts. Having no
  // status database does not count as busy.
  if (const std::shared_ptr<SyncStatusDb> status = scope().read(syncStatusProvider);
      status && status->anyActiveLease()) {
    notice(t->groupSettingsPurgeBusy());
    co_return;
  }
  QPointer<BackupSection> self(this);
  std::optional<qint64> freed;
  std::optional<QString> failure;
  try {
    freed = co_await compact();
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  // This test must precede both notices, which are calls on the section itself.
  if (!self) co_return;
  if (failure) {
    notice(t->commonCouldNotSave(*failure));
    co_return;
  }
  // Reading the optional needs no test: either the compaction returned and filled it, or the catch
  // block filled the failure text and the method has already ended.
  notice(t->settingsCompactDbDone(compactedMegabytes(*freed)));
}

}  // namespace lw
