/*
 * Formats a time for one of three uses (header, row or message) according to the date style. A
 * DateStamps object holds the settings it was created with, and its three public formatters share
 * one function that picks a pattern and a matching numeric fallback. The platform locale comes
 * from a notifier that is updated when the system's locales change, and dateStampsOf gathers these
 * values into a new object.
 */
#include "backend/locale/date_stamps.h"

#include <QLocale>
#include <QStringList>

#include "backend/locale/date_format.h"
#include "backend/settings/setting_notifiers.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace date_stamps_detail {

// The header pattern shows seconds; the row and message patterns do not.
struct StylePatterns {
  const char* header;
  const char* row;
  const char* message;
};

// dayMonth, dayMonthYear, dayMonthName, dayMonthNameYear.
constexpr StylePatterns kPatterns[] = {
    {"dd.MM.yyyy HH:mm:ss", "dd.MM.yy HH:mm", "dd.MM HH:mm"},
    {"dd.MM.yyyy HH:mm:ss", "dd.MM.yy HH:mm", "dd.MM.yy HH:mm"},
    {"d MMM yyyy HH:mm:ss", "d MMM yy HH:mm", "d MMM HH:mm"},
    {"d MMM yyyy HH:mm:ss", "d MMM yy HH:mm", "d MMM yy HH:mm"},
};

}  // namespace date_stamps_detail

DateStamps::DateStamps(DateStyle style, QString listPattern, QString headerPattern,
                       std::optional<QString> uiLocale, QString platformLocale,
                       std::optional<bool> alwaysUse24HourFormat)
    : _style(style),
      _listPattern(std::move(listPattern)),
      _headerPattern(std::move(headerPattern)),
      _uiLocale(std::move(uiLocale)),
      _platformLocale(std::move(platformLocale)),
      _alwaysUse24(alwaysUse24HourFormat.value_or(false)) {}

// Holds every value that can affect the output, so a new setting must be added here as well. A
// missing interface locale and an empty one share a key because they also format alike.
QString DateStamps::key() const {
  return QStringList{enumName(_style), _listPattern,
                     _headerPattern,   _uiLocale.value_or(QString()),
                     _platformLocale,  _alwaysUse24 ? QStringLiteral("24") : QStringLiteral("12")}
      .join(u'|');
}

QString DateStamps::header(const QDateTime& time) const {
  return format(time, Use::header);
}
QString DateStamps::row(const QDateTime& time) const {
  return format(time, Use::row);
}
QString DateStamps::message(const QDateTime& time) const {
  return format(time, Use::message);
}

QString DateStamps::format(const QDateTime& time, Use use) const {
  using date_stamps_detail::kPatterns;
  if (_style == DateStyle::system) {
    // Only the header asks for seconds, and only this style uses the 24-hour flag.
    return systemDateText(time, _platformLocale, use == Use::header, _alwaysUse24);
  }
  QString pattern;
  if (_style == DateStyle::custom) {
    // A custom style has just two patterns, so rows and messages share the list pattern.
    pattern = use == Use::header ? _headerPattern : _listPattern;
  } else {
    // The style's number is the row index, so the four styles must number 0 to 3 in table order,
    // and system and custom must have been handled above.
    const auto& p = kPatterns[static_cast<int>(_style)];
    pattern = QString::fromLatin1(use == Use::header ? p.header
                                  : use == Use::row  ? p.row
                                                     : p.message);
  }
  // These two styles leave the year out of messages, so their fallback does too: "05.03 07:08"
  // instead of "05.03.24 07:08".
  const bool noYear = _style == DateStyle::dayMonth || _style == DateStyle::dayMonthName;
  auto fallback = [use, noYear](const QDateTime& t) {
    if (use == Use::header) return fullNumericDate(t);
    if (use == Use::message && noYear) return shortNumericDate(t);
    return numericDate(t);
  };
  return formatDatePattern(pattern, time, fallback, _uiLocale);
}

QString PlatformLocaleNotifier::build() {
  return QLocale::system().name();
}

void PlatformLocaleNotifier::didChangeLocales(const std::optional<QStringList>& locales) {
  // An absent or empty list carries no preference, so the system locale's name is used, as in
  // build.
  setState(locales && !locales->isEmpty() ? locales->first() : QLocale::system().name());
}

const NotifierProvider<PlatformLocaleNotifier> platformLocaleProvider{
    QStringLiteral("platformLocale"), [] { return std::make_unique<PlatformLocaleNotifier>(); }};

// The settings are read once, so a later change needs a new DateStamps.
DateStamps dateStampsOf(ProviderContainer& scope, const std::optional<QString>& viewLocale,
                        bool alwaysUse24HourFormat) {
  return DateStamps(scope.read(dateStyleProvider), scope.read(listDatePatternProvider),
                    scope.read(headerDatePatternProvider), viewLocale,
                    scope.read(platformLocaleProvider), alwaysUse24HourFormat);
}

}  // namespace lw
