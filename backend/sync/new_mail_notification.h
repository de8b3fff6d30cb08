// The texts and the platform side of new-mail notifications: the catalogue for code that runs
// outside any view, the notification's title and body, the desktop's notification permission
// (none to ask for here) and the one-time default of "notifications_enabled".
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "backend/settings/settings_enums.h"
#include "core/runtime/clock.h"
#include "sync/new_mail_notifier.h"

namespace lw {

class AppLocalizations;
class PrefsStore;

// The texts for the "language" setting; `system` takes the language code of the platform's
// locale name (up to the first "_" or "-"). A language without texts falls back to English.
const AppLocalizations& lookupBackgroundL10n(AppLanguageChoice language,
                                             const QString& platformLocale);
const AppLocalizations& lookupBackgroundL10n(AppLanguageChoice language);

// "Netmail (2), FIDO.TEST (1)": each group's display name with its count.
QString describeNotifyEntries(const QList<NotifyEntry>& entries, const AppLocalizations& l10n);
// Title "New mail", body "3 new messages: Netmail (2), FIDO.TEST (1)", default action "Open".
DesktopNotification newMailNotification(const QList<NotifyEntry>& entries,
                                        const AppLocalizations& l10n);
void showNewMailNotification(const QList<NotifyEntry>& entries, AppLanguageChoice language,
                             NotificationSink& sink);

// The standard group order for selectNotifyGroups.
bool notifyGroupOrder(const Group& a, const Group& b);

// Whether the platform allows notifications; none when it cannot tell (always here).
QCoro::Task<std::optional<bool>> notificationsGranted();
// Asks the platform for permission; nothing to ask here, so it completes at once.
QCoro::Task<> requestNotificationPermission();

// Once per start: when "notifications_enabled" was never stored, stores it as on unless the
// platform says no within 2 s. A stored value is never changed.
QCoro::Task<> migrateNotificationsDefault(PrefsStore& prefs, TimerService& timers);

}  // namespace lw
