/*
 * Turns the raw text and stored values of the settings screen into what may be saved or shown. The
 * commit functions take a field's text and give the value to write, or nothing for an address that
 * must not be written. The label functions map stored choices to texts of the AppLocalizations
 * passed in. Writing is left to the caller: no function here touches the settings store, and the
 * only state kept is two constant lists. The last-run line checks its JSON record field by field
 * before formatting, so a damaged record gives no line instead of a partial one.
 */
#include "backend/settings/setting_field_rules.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <limits>

#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace setting_field_rules_detail {

// The locale's abbreviated month and day: English puts the month first, the program's other
// languages the day.
QString monthDayPattern(const QLocale& locale) {
  return locale.language() == QLocale::English ? QStringLiteral("MMM d") : QStringLiteral("d MMM");
}

// A record field that must be an integer when present: its value, `absent` when missing, none
// for a value of another kind.
std::optional<qint64> integerField(const Json& record, const char* name, qint64 absent) {
  const auto it = record.find(name);
  if (it == record.end()) return absent;
  if (!it->is_number_integer()) return std::nullopt;
  // The signed range ends at 9223372036854775807. A larger unsigned number would come out of
  // get<std::int64_t> as a negative one, so it counts as a value of the wrong kind.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace setting_field_rules_detail
}  // namespace

QString committedText(const QString& text) {
  return trimText(text);
}

std::optional<QString> committableUrl(const QString& text) {
  const QString trimmed = trimText(text);
  if (trimmed.isEmpty()) return trimmed;
  // Strict parsing refuses stray characters such as a space in the path, which the tolerant mode
  // would quietly encode.
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (url.scheme().toLower() != QStringLiteral("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return trimmed;
}

// With bounds 1 and 1440, "0042" gives 42, "9999" gives 1440 and "0" gives 1. The fallback's value
// is clamped as well, and an empty std::function is allowed: the minimum then takes its place. The
// minimum must not exceed the maximum, as std::clamp requires.
int committedNumber(const QString& text, int minimum, int maximum,
                    const std::function<int()>& fallback) {
  bool ok = false;
  qint64 value = 0;
  // Decimal digits only: toLongLong alone would also take a sign, blanks and "0x".
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= u'0' && c <= u'9';
  });
  // Digits alone can still overflow. toLongLong then clears ok, so 25 digits lead to the fallback
  // and not to the maximum.
  if (digits) value = text.toLongLong(&ok, 10);
  if (!ok) value = fallback ? fallback() : minimum;
  // The clamp runs on 64 bits before narrowing; cast to int first, 4294967297 would become 1
  // instead of the maximum.
  return int(std::clamp<qint64>(value, minimum, maximum));
}

const QList<int>& purgePeriodChoices() {
  static const QList<int> choices = {-1, 0, 1, 2, 6, 12, 24};
  return choices;
}

// Every negative number reads as never, in step with PrefsStore::purgePeriod(), which gives
// nothing for one.
QString purgePeriodLabel(const AppLocalizations& texts, int hours) {
  if (hours < 0) return texts.purgePeriodNever();
  if (hours == 0) return texts.purgePeriodEverySync();
  return texts.purgePeriodHoursOption(hours);
}

const QList<MessageSortMode>& settingsSortModes() {
  static const QList<MessageSortMode> modes = {
      MessageSortMode::thread,  MessageSortMode::threadActivity, MessageSortMode::date,
      MessageSortMode::arrival, MessageSortMode::subject,        MessageSortMode::from};
  return modes;
}

QString settingsSortModeLabel(const AppLocalizations& texts, MessageSortMode mode) {
  // Without a default label the compiler can warn about a new enumerator that has no text. The
  // return after the switch covers a number outside the enumeration.
  switch (mode) {
    case MessageSortMode::thread:
      return texts.sortModeThread();
    case MessageSortMode::threadActivity:
      return texts.sortModeThreadActivity();
    case MessageSortMode::date:
      return texts.fieldDate();
    case MessageSortMode::arrival:
      return texts.sortModeArrival();
    case MessageSortMode::subject:
      return texts.fieldSubject();
    case MessageSortMode::from:
      return texts.fieldFrom();
  }
  return texts.sortModeThread();
}

QString volumeActionLabel(const AppLocalizations& texts, VolumeNavAction action) {
  switch (action) {
    case VolumeNavAction::prevArticle:
      return texts.volumeActionPrevArticle();
    case VolumeNavAction::nextArticle:
      return texts.volumeActionNextArticle();
    case VolumeNavAction::prevUnread:
      return texts.volumeActionPrevUnread();
    case VolumeNavAction::nextUnread:
      return texts.volumeActionNextUnread();
    case VolumeNavAction::prevThread:
      return texts.volumeActionPrevThread();
    case VolumeNavAction::nextThread:
      return texts.volumeActionNextThread();
    case VolumeNavAction::nextUnreadThread:
      return texts.volumeActionNextUnreadThread();
    case VolumeNavAction::firstArticle:
      return texts.volumeActionFirstArticle();
    case VolumeNavAction::lastArticle:
      return texts.volumeActionLastArticle();
    case VolumeNavAction::firstUnread:
      return texts.volumeActionFirstUnread();
    case VolumeNavAction::lastUnread:
      return texts.volumeActionLastUnread();
    case VolumeNavAction::none:
      return texts.volumeActionNone();
  }
  return texts.volumeActionNone();
}

QString launchTargetSubtitle(const AppLocalizations& texts,
                             const std::optional<LaunchTargetDisplay>& target) {
  if (!target) return texts.settingsLaunchGroupOff();
  if (target->group)
    return displayName(*target->group, texts) + QStringLiteral(" · ") + target->server.name();
  return texts.settingsLaunchServerList(target->server.name());
}

QString templatesSubtitle(const AppLocalizations& texts, const QList<ComposeTemplate>* templates) {
  if (!templates || templates->isEmpty()) return texts.templatesSectionSubtitle();
  QStringList names;
  names.reserve(templates->size());
  for (const ComposeTemplate& t : *templates) names << t.name();
  return names.join(QStringLiteral(", "));
}

std::optional<QString> backgroundLastRunText(const std::optional<QString>& stored,
                                             const AppLocalizations& texts, const QLocale& locale,
                                             const QTimeZone& zone) {
  using setting_field_rules_detail::integerField;
  if (!stored) return std::nullopt;
  Json record;
  try {
    record = parseJson(*stored);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  if (!record.is_object()) return std::nullopt;
  // Presence is tested apart from the type, because integerField would turn a missing time into 0
  // and the line would show a date in 1970.
  const auto atField = record.find("at");
  if (atField == record.end()) return std::nullopt;
  const std::optional<qint64> at = integerField(record, "at", 0);
  const std::optional<qint64> received = integerField(record, "received", 0);
  const std::optional<qint64> purged = integerField(record, "purged", 0);
  if (!at || !received || !purged) return std::nullopt;

  std::optional<QString> reason;
  const auto ok = record.find("ok");
  if (ok != record.end()) {
    if (!ok->is_boolean()) return std::nullopt;
    // "skipped" counts by its presence, whatever its value. A record without "ok" is not treated
    // as failed.
    if (!ok->get<bool>() && !record.contains("skipped")) {
      const auto error = record.find("error");
      const auto errors = record.find("errors");
      // A string in "error" wins over the "errors" list; an "error" of another kind is passed over
      // and the list is tried.
      if (error != record.end() && error->is_string()) {
        reason = jsonToString(*error);
      } else if (errors != record.end()) {
        if (!errors->is_array()) return std::nullopt;
        if (!errors->empty()) {
          // Only the first entry is shown; one that is no string appears as its JSON text.
          const Json& first = errors->front();
          reason = first.is_string() ? jsonToString(first) : writeJson(first);
        }
      }
    }
  }

  // "at" counts milliseconds since the epoch: 86400000 in UTC gives "Jan 2 00:00" for an English
  // locale.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(*at, zone);
  const QString date = locale.toString(
      when, setting_field_rules_detail::monthDayPattern(locale) + QStringLiteral(" HH:mm"));
  QString text = texts.settingsBackgroundLastRun(date, *received);
  if (*purged > 0) text += u' ' + texts.settingsLastRunPurgedSuffix(*purged);
  if (reason) text += u' ' + texts.settingsLastRunFailedSuffix(*reason);
  return text;
}

// QString::number ignores the user's locale, which keeps the full stop in every language: 1572864
// / 1048576 gives "1.5".
QString compactedMegabytes(qint64 bytes) {
  return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

}  // namespace lw
