// Dates and times after the user's date style: a subset of the LDML date patterns over the
// month and day names of QLocale (always ASCII digits), the fixed numeric forms every failure
// falls back to, the platform's own numeric form, and the process-wide cache of prepared
// formatters (at most 32, emptied when full).
//
// Pattern letters: d dd (day), M MM MMM MMMM (month), y yy yyyy (year), H HH (hour 0-23),
// h hh (hour 1-12), a (AM/PM), m mm, s ss, E EEE EEEE (weekday), text in single quotes, ''
// for a quote. Any other ASCII letter makes the pattern invalid.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace lw {

// "05.03.2024 07:08:09": day, month, the year in full, time with seconds.
QString fullNumericDate(const QDateTime& time);
// "05.03.24 07:08".
QString numericDate(const QDateTime& time);
// "05.03 07:08".
QString shortNumericDate(const QDateTime& time);
// "07:08:09".
QString clockTime(const QDateTime& time);

// The pattern in the locale (names from the locale, ASCII digits); the fallback's text when the
// pattern is invalid, the locale has no date data or the result is blank.
QString formatDatePattern(const QString& pattern, const QDateTime& time,
                          const std::function<QString(const QDateTime&)>& fallback,
                          const std::optional<QString>& localeName);

// The platform locale's numeric date and its time (24-hour when asked, else the locale's own
// clock), with or without seconds; the numeric forms when the locale has no date data.
QString systemDateText(const QDateTime& time, const QString& platformLocale, bool withSeconds,
                       bool alwaysUse24HourFormat);

// For tests: how many formatters the cache holds.
int dateFormatterCacheSize();

}  // namespace lw
