// A wall-clock date and time without a zone, as a message header states it. Nothing guarantees
// that the fields form a real date (a value from the network may say month 13); out-of-range
// fields carry over when the value is turned into an instant (January 32 is February 1).
#pragma once

#include <QDateTime>
#include <QString>
#include <compare>
#include <optional>

namespace lw {

// The integer in decimal, padded on the left with "0" to at least two characters ("07", "12";
// -1 stays "-1").
QString twoDigits(qint64 n);

class NaiveDateTime {
 public:
  NaiveDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
      : _year(year), _month(month), _day(day), _hour(hour), _minute(minute), _second(second) {}

  // The fields of the date-time as they read in the zone it carries; nothing is converted.
  static NaiveDateTime fromDateTime(const QDateTime& dateTime);

  int year() const { return _year; }
  int month() const { return _month; }
  int day() const { return _day; }
  int hour() const { return _hour; }
  int minute() const { return _minute; }
  int second() const { return _second; }

  // Orders like the calendar for calendar-valid values: every year counts 13 months and every
  // month 32 days. Equality, hash and ordering all go by this key.
  qint64 ordinalKey() const;

  // Years 1 to 9999, and every field within its calendar range (29 February only in leap years).
  bool isCalendarValid() const;
  std::optional<NaiveDateTime> orNullIfInvalid() const;

  // The fields read as a UTC or a local date-time; out-of-range fields carry over.
  QDateTime asUtc() const;
  QDateTime asLocal() const;

  int compareTo(const NaiveDateTime& other) const;
  // "2024-03-05 07:08:09": the year unpadded, the other fields as at least two digits.
  QString toString() const;

  bool operator==(const NaiveDateTime& other) const { return ordinalKey() == other.ordinalKey(); }
  std::strong_ordering operator<=>(const NaiveDateTime& other) const {
    return ordinalKey() <=> other.ordinalKey();
  }

 private:
  int _year;
  int _month;
  int _day;
  int _hour;
  int _minute;
  int _second;
};

size_t qHash(const NaiveDateTime& value, size_t seed = 0);

}  // namespace lw
