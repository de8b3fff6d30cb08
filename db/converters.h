// The generic column converters: points in time as epoch milliseconds, lists as compact JSON.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

// The local date-time of an instant given in milliseconds since the Unix epoch. Values beyond
// plus or minus 8.64e15 fail with a RangeError.
QDateTime dateTimeFromMillis(qint64 millis);
std::optional<QDateTime> dateTimeFromMillisOrNull(std::optional<qint64> millis);
// Whole milliseconds since the epoch; nothing for nothing (or an invalid date-time).
std::optional<qint64> dateTimeToMillisOrNull(const std::optional<QDateTime>& dateTime);
// Milliseconds of an instant held in microseconds, rounded towards minus infinity
// (-500 µs gives -1).
qint64 millisFromMicros(qint64 micros);
// A count or limit held as an int, for an INTEGER column; nothing for nothing.
inline std::optional<qint64> widenedOrNull(const std::optional<int>& value) {
  if (!value) return std::nullopt;
  return qint64(*value);
}

// A JSON array of texts. Text that is not JSON fails with a FormatError; anything but an array
// of texts fails with a TypeError.
QStringList stringListFromJson(QStringView json);
// The JSON integers of an array, in order; every other element is skipped, and JSON that is not
// an array gives an empty list. Text that is not JSON fails with a FormatError.
QList<qint64> intListFromJson(QStringView json);
// Compact JSON, "[]" for the empty list.
QString stringListToJson(const QStringList& list);
QString intListToJson(const QList<qint64>& list);

}  // namespace lw
