#include "db/message_sort_keys.h"

#include <QDateTime>
#include <QtEndian>
#include <array>
#include <optional>
#include <sqlite3.h>

#include "core/runtime/errors.h"
#include "core/runtime/naive_date_time.h"
#include "core/text/text.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"

namespace lw {
namespace {
namespace message_sort_keys_detail {

qint64 floorSeconds(qint64 millis) {
  const qint64 q = millis / 1000;
  return (millis % 1000 != 0 && millis < 0) ? q - 1 : q;
}

// The stored form "YYYY-MM-DDTHH:MM:SS" read without a regex: nothing for any other text, else
// whether it names a calendar date-time and its seconds.
struct Canonical {
  bool valid = false;
  qint64 seconds = 0;
};
std::optional<Canonical> canonicalSeconds(QStringView t) {
  if (t.size() != 19 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' ||
      t[16] != u':')
    return std::nullopt;
  const auto number = [&t](qsizetype from, qsizetype length, int& out) {
    out = 0;
    for (qsizetype i = from; i < from + length; ++i) {
      const char16_t c = t[i].unicode();
      if (c < u'0' || c > u'9') return false;
      out = out * 10 + (c - u'0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
      !number(14, 2, minute) || !number(17, 2, second))
    return std::nullopt;
  const NaiveDateTime value(year, month, day, hour, minute, second);
  if (!value.isCalendarValid()) return Canonical{};
  return Canonical{true, floorSeconds(value.asUtc().toMSecsSinceEpoch())};
}

}  // namespace message_sort_keys_detail
}  // namespace

QByteArray foldedKeyBytes(QStringView text) {
  const QString folded = lowerCase(text);
  QByteArray out(folded.size() * 2, Qt::Uninitialized);
  char* p = out.data();
  for (const QChar c : folded) {
    qToBigEndian<quint16>(c.unicode(), p);
    p += 2;
  }
  return out;
}

std::optional<QByteArray> foldedKeyPastPrefix(QByteArray prefix) {
  while (!prefix.isEmpty() && quint8(prefix.back()) == 0xFF) prefix.chop(1);
  if (prefix.isEmpty()) return std::nullopt;
  prefix.back() = char(quint8(prefix.back()) + 1);
  return prefix;
}

qint64 dateKeyOfColumns(const SqlValue& writtenAt, const SqlValue& arrivedAt) {
  if (writtenAt.isText()) {
    if (const auto canonical = message_sort_keys_detail::canonicalSeconds(writtenAt.toText())) {
      if (canonical->valid) return canonical->seconds;
      return message_sort_keys_detail::floorSeconds(arrivedAt.isNull() ? 0 : arrivedAt.toInteger());
    }
    try {
      if (const auto written = naiveFromTextOrNull(writtenAt.toText()))
        return message_sort_keys_detail::floorSeconds(written->asUtc().toMSecsSinceEpoch());
    } catch (const FormatError&) {
      // Text that is no date-time: the arrival orders the row.
    }
  }
  return message_sort_keys_detail::floorSeconds(arrivedAt.isNull() ? 0 : arrivedAt.toInteger());
}

namespace {
namespace message_sort_keys_detail {

// The fields of a date-time in the stored form "YYYY-MM-DDTHH:MM:SS", read in place: year, month,
// day, hour, minute, second; none when the text has another shape or a non-digit.
std::optional<std::array<int, 6>> storedDateTimeFields(QByteArrayView t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  bool digits = true;
  const auto number = [&t, &digits](qsizetype from, qsizetype length) {
    int out = 0;
    for (qsizetype i = from; i < from + length; ++i) {
      const char c = t[i];
      digits = digits && c >= '0' && c <= '9';
      out = out * 10 + (c - '0');
    }
    return out;
  };
  const std::array<int, 6> fields{number(0, 4),  number(5, 2),  number(8, 2),
                                  number(11, 2), number(14, 2), number(17, 2)};
  if (!digits) return std::nullopt;
  return fields;
}

}  // namespace message_sort_keys_detail
}  // namespace

namespace {
namespace message_sort_keys_detail {

// The seconds since 1970 of the stored form's fields read as UTC; none when they name no date-time
// of the calendar.
std::optional<qint64> storedSeconds(const std::array<int, 6>& fields) {
  const auto [year, month, day, hour, minute, second] = fields;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  static constexpr int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool valid = year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
                     day <= monthDays[month - 1] + (month == 2 && leap) && hour <= 23 &&
                     minute <= 59 && second <= 59;
  if (!valid) return std::nullopt;
  // Days since 1970-01-01 of the proleptic Gregorian date, from years that start in March.
  const qint64 y = year - (month <= 2);
  const qint64 era = y / 400;
  const qint64 yearOfEra = y - era * 400;
  const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const qint64 days = era * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace message_sort_keys_detail
}  // namespace

std::optional<qint64> dateKeyOfStoredText(QByteArrayView writtenAt, const SqlValue& arrivedAt) {
  const std::optional<std::array<int, 6>> fields =
      message_sort_keys_detail::storedDateTimeFields(writtenAt);
  if (!fields) return std::nullopt;
  if (const std::optional<qint64> seconds = message_sort_keys_detail::storedSeconds(*fields))
    return *seconds;
  return message_sort_keys_detail::floorSeconds(arrivedAt.isNull() ? 0 : arrivedAt.toInteger());
}

RowTimes rowTimesOfColumns(QByteArrayView writtenAt, qint64 arrivedAt) {
  if (const std::optional<std::array<int, 6>> fields =
          message_sort_keys_detail::storedDateTimeFields(writtenAt)) {
    // The stored form has whole seconds: its chrono time is its key's.
    if (const std::optional<qint64> seconds = message_sort_keys_detail::storedSeconds(*fields))
      return {*seconds, *seconds * 1000};
    return {message_sort_keys_detail::floorSeconds(arrivedAt), arrivedAt};
  }
  const SqlValue written = writtenAt.isNull() ? SqlValue() : SqlValue(QString::fromUtf8(writtenAt));
  return {dateKeyOfColumns(written, SqlValue(arrivedAt)),
          chronoMillisOfColumns(writtenAt, arrivedAt)};
}

qint64 chronoMillisOfColumns(QByteArrayView writtenAt, qint64 arrivedAt) {
  if (writtenAt.isNull()) return arrivedAt;
  const QByteArrayView t = writtenAt;
  std::optional<NaiveDateTime> written;
  if (const std::optional<std::array<int, 6>> f =
          message_sort_keys_detail::storedDateTimeFields(t)) {
    // The stored form, read in place.
    written = NaiveDateTime((*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4], (*f)[5]);
  }
  if (!written) {
    try {
      written = naiveFromTextOrNull(QString::fromUtf8(t));
    } catch (const FormatError&) {
      // Text that is no date-time: the arrival places the row.
    }
  }
  if (!written || !written->isCalendarValid()) return arrivedAt;
  const QDateTime utc = written->asUtc();
  return utc.isValid() ? utc.toMSecsSinceEpoch() : arrivedAt;
}

void registerMessageSortFunctions(SqlConnection& connection) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  connection.registerScalarFunction(
      QStringLiteral("fido_fold_key"), 1, flags, [](const QList<SqlValue>& args) {
        const SqlValue& v = args.at(0);
        return SqlValue(foldedKeyBytes(v.isText() ? v.toText() : QString()));
      });
  // Every index of dates calls this for each row a write touches: the stored form is read in
  // place, any other text the general way.
  connection.registerInPlaceScalarFunction(
      QStringLiteral("fido_date_key"), 2, flags, [](const SqlArgumentsView& args) {
        const SqlValue arrivedAt = args.value(1);
        if (args.isText(0))
          if (const std::optional<qint64> key = dateKeyOfStoredText(args.utf8(0), arrivedAt))
            return SqlValue(*key);
        return SqlValue(dateKeyOfColumns(args.value(0), arrivedAt));
      });
}

QString messageOrderKeySql(MessageOrder order) {
  switch (order) {
    case MessageOrder::byDate:
      return QStringLiteral("fido_date_key(written_at, arrived_at)");
    case MessageOrder::byArrival:
      return QStringLiteral("((arrived_at - (((arrived_at % 1000) + 1000) % 1000)) / 1000)");
    case MessageOrder::bySubject:
      return QStringLiteral("fido_fold_key(subject)");
    case MessageOrder::byFrom:
      return QStringLiteral("fido_fold_key(from_name)");
  }
  throw ArgumentError(QStringLiteral("Unknown message order"));
}

SqlValue messageOrderKeyValue(MessageOrder order, const MessageSortKey& key) {
  if (order == MessageOrder::bySubject || order == MessageOrder::byFrom) {
    // The cursor holds the lower-cased text itself: its bytes as fido_fold_key lays them out.
    QByteArray bytes(std::get<QString>(key).size() * 2, Qt::Uninitialized);
    char* p = bytes.data();
    for (const QChar c : std::get<QString>(key)) {
      qToBigEndian<quint16>(c.unicode(), p);
      p += 2;
    }
    return SqlValue(std::move(bytes));
  }
  return SqlValue(std::get<qint64>(key));
}

}  // namespace lw
