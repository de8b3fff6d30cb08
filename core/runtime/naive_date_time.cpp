/*
 * Turns six loose date and time fields into seconds and back with 64-bit arithmetic, so that
 * out-of-range fields carry over instead of failing. epochSeconds folds the fields into seconds,
 * civilFromSeconds splits seconds into normal fields, and the validity check compares both ends of
 * that round trip. The conversions to QDateTime first pass a range check that throws RangeError;
 * comparison and hashing use the ordinal key alone.
 */
#include "core/runtime/naive_date_time.h"

#include <QDate>
#include <QTime>

#include "core/runtime/errors.h"

namespace lw {
namespace {
namespace naive_date_time_detail {

// Rounds down where C++ division rounds toward zero: second -1 belongs to day -1, which leaves a
// remainder of 86399 rather than a negative time of day.
qint64 floorDiv(qint64 a, qint64 b) {
  const qint64 q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (astronomical years: year 0 exists).
qint64 daysFromCivil(qint64 y, int m, int d) {
  // January and February count with the year before, so a leap day comes last in the shifted year.
  y -= m <= 2;
  const qint64 era = floorDiv(y, 400);
  const qint64 yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 April gives (153 + 2) / 5 = 31.
  const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  qint64 year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

Civil civilFromSeconds(qint64 secs) {
  const qint64 days = floorDiv(secs, 86400);
  const qint64 rem = secs - days * 86400;
  const qint64 z = days + 719468;
  const qint64 era = floorDiv(z, 146097);
  const qint64 doe = z - era * 146097;
  // Takes the leap days out before dividing: the last day of an era, 146096, gives 145999 / 365 =
  // 399, not 400.
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d, int(rem / 3600), int(rem / 60 % 60), int(rem % 60)};
}

// Seconds since the epoch of the six fields read as UTC, carrying over out-of-range fields.
qint64 epochSeconds(const NaiveDateTime& v) {
  // Months carry into years before the days are added: month 13 of 2023 makes 24288 months, which
  // is January 2024.
  const qint64 months = qint64(v.year()) * 12 + (v.month() - 1);
  const qint64 y = floorDiv(months, 12);
  const int m = int(months - y * 12) + 1;
  const qint64 days = daysFromCivil(y, m, 1) + (qint64(v.day()) - 1);
  return days * 86400 + qint64(v.hour()) * 3600 + qint64(v.minute()) * 60 + v.second();
}

// The instants a date-time can take: 100,000,000 days either side of the epoch.
constexpr qint64 kMaxEpochSeconds = qint64(100'000'000) * 86400;

qint64 checkedEpochSeconds(const NaiveDateTime& v) {
  const qint64 secs = epochSeconds(v);
  if (secs > kMaxEpochSeconds || secs < -kMaxEpochSeconds) {
    throw RangeError(QStringLiteral("Date-time out of range: ") + v.toString());
  }
  return secs;
}

}  // namespace naive_date_time_detail
}  // namespace

QString twoDigits(qint64 n) {
  return QString::number(n).rightJustified(2, u'0');
}

NaiveDateTime NaiveDateTime::fromDateTime(const QDateTime& dateTime) {
  const QDate d = dateTime.date();
  const QTime t = dateTime.time();
  // QDate has no year 0: its year -1 is the astronomical year 0.
  const int year = d.year() < 0 ? d.year() + 1 : d.year();
  return NaiveDateTime(year, d.month(), d.day(), t.hour(), t.minute(), t.second());
}

qint64 NaiveDateTime::ordinalKey() const {
  // Fields are not normalised here: January 32 and February 1 are the same instant but have
  // different keys (64 and 65 in the month and day part).
  return ((((qint64(_year) * 13 + _month) * 32 + _day) * 24 + _hour) * 60 + _minute) * 60 + _second;
}

bool NaiveDateTime::isCalendarValid() const {
  if (_year < 1 || _year > 9999) return false;
  const naive_date_time_detail::Civil c =
      naive_date_time_detail::civilFromSeconds(naive_date_time_detail::epochSeconds(*this));
  // A field out of range comes back changed: 30 February 2023 returns as 2 March.
  return c.year == _year && c.month == _month && c.day == _day && c.hour == _hour &&
         c.minute == _minute && c.second == _second;
}

std::optional<NaiveDateTime> NaiveDateTime::orNullIfInvalid() const {
  if (isCalendarValid()) return *this;
  return std::nullopt;
}

QDateTime NaiveDateTime::asUtc() const {
  return QDateTime::fromMSecsSinceEpoch(naive_date_time_detail::checkedEpochSeconds(*this) * 1000,
                                        Qt::UTC);
}

QDateTime NaiveDateTime::asLocal() const {
  const naive_date_time_detail::Civil c =
      naive_date_time_detail::civilFromSeconds(naive_date_time_detail::checkedEpochSeconds(*this));
  // The reverse of the year shift in fromDateTime: astronomical year 0 becomes QDate's -1.
  const int qYear = int(c.year <= 0 ? c.year - 1 : c.year);
  const QDateTime local(QDate(qYear, c.month, c.day), QTime(c.hour, c.minute, c.second),
                        Qt::LocalTime);
  if (local.isValid()) return local;
  // A wall-clock time skipped by a daylight-saving change: read it with the offset in force
  // before the change, which moves it forward by the length of the gap.
  const qint64 fieldsAsUtcMs = naive_date_time_detail::checkedEpochSeconds(*this) * 1000;
  // A full day back lies before the change even where local time runs many hours ahead of UTC.
  // With an offset of +1 hour, a skipped 02:30 becomes 01:30 UTC and reads 03:30.
  const int offsetBefore =
      QDateTime::fromMSecsSinceEpoch(fieldsAsUtcMs - qint64(86400) * 1000, Qt::UTC)
          .toLocalTime()
          .offsetFromUtc();
  return QDateTime::fromMSecsSinceEpoch(fieldsAsUtcMs - qint64(offsetBefore) * 1000, Qt::LocalTime);
}

int NaiveDateTime::compareTo(const NaiveDateTime& other) const {
  const qint64 a = ordinalKey();
  const qint64 b = other.ordinalKey();
  return a < b ? -1 : (a > b ? 1 : 0);
}

QString NaiveDateTime::toString() const {
  return QString::number(_year) + u'-' + twoDigits(_month) + u'-' + twoDigits(_day) + u' ' +
         twoDigits(_hour) + u':' + twoDigits(_minute) + u':' + twoDigits(_second);
}

size_t qHash(const NaiveDateTime& value, size_t seed) {
  return ::qHash(value.ordinalKey(), seed);
}

}  // namespace lw
