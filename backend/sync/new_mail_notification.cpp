/*
 * Builds the text of a new-mail notification in the user's language and passes it to a sink.
 * showNewMailNotification picks the catalogue, newMailNotification fills title, body and action
 * from the entries, and the sink does the display. Separately, migrateNotificationsDefault settles
 * the stored on/off preference from the platform's permission answer.
 */
#include "backend/sync/new_mail_notification.h"

#include <QLocale>
#include <QRegularExpression>
#include <chrono>

#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/async.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"

namespace lw {

const AppLocalizations& lookupBackgroundL10n(AppLanguageChoice language,
                                             const QString& platformLocale) {
  QString code;
  if (language == AppLanguageChoice::system) {
    code = platformLocale;
    // Turns "de_DE" or "de-DE" into "de"; a name without a separator gives -1 and is kept whole.
    const qsizetype cut = code.indexOf(QRegularExpression(QStringLiteral("[_-]")));
    if (cut >= 0) code.truncate(cut);
  } else {
    code = enumName(language);
  }
  try {
    // An unknown code is signalled by ArgumentError, which the handler turns into the English
    // texts, so callers need not handle it.
    return lookupAppLocalizations(code);
  } catch (const ArgumentError&) {
    return lookupAppLocalizations(QStringLiteral("en"));
  }
}

const AppLocalizations& lookupBackgroundL10n(AppLanguageChoice language) {
  return lookupBackgroundL10n(language, QLocale::system().name());
}

QString describeNotifyEntries(const QList<NotifyEntry>& entries, const AppLocalizations& l10n) {
  QStringList parts;
  parts.reserve(entries.size());
  for (const NotifyEntry& e : entries)
    parts.append(displayName(e.group, l10n) + QStringLiteral(" (") + QString::number(e.count) +
                 u')');
  return parts.join(QStringLiteral(", "));
}

DesktopNotification newMailNotification(const QList<NotifyEntry>& entries,
                                        const AppLocalizations& l10n) {
  return DesktopNotification{l10n.notificationNewMailTitle(),
                             l10n.notificationNewMailBodyGroups(
                                 totalNotifyCount(entries), describeNotifyEntries(entries, l10n)),
                             l10n.notificationDefaultAction()};
}

void showNewMailNotification(const QList<NotifyEntry>& entries, AppLanguageChoice language,
                             NotificationSink& sink) {
  if (entries.isEmpty()) return;
  sink.show(newMailNotification(entries, lookupBackgroundL10n(language)));
}

// Equal groups give false in both directions, which a sort predicate must do; `<=` would break
// that ordering rule.
bool notifyGroupOrder(const Group& a, const Group& b) {
  return compareGroups(a, b) < 0;
}

QCoro::Task<std::optional<bool>> notificationsGranted() {
  co_return std::nullopt;  // the desktop's notification service asks for no permission
}

QCoro::Task<> requestNotificationPermission() {
  co_return;
}

QCoro::Task<> migrateNotificationsDefault(PrefsStore& prefs, TimerService& timers) {
  if (prefs.notificationsEnabledExplicit()) co_return;
  std::optional<bool> granted;
  // The preference is written after the try block because a handler may not contain co_await; a
  // time-out therefore just clears the answer and goes on.
  try {
    auto ask = withTimeout(notificationsGranted(), std::chrono::milliseconds(2000), timers);
    granted = co_await ask;
  } catch (...) {
    granted.reset();  // a time-out or an error counts as no answer
  }
  // Comparing an optional with false makes an empty one count as different, so no answer and true
  // both store on, and just an explicit false stores off.
  co_await prefs.setNotificationsEnabled(granted != false);
}

}  // namespace lw
