#include "db/message_sort_keys.h"

#include <QtEndian>

#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"
#include <sqlite3.h>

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

std::optional<qint64> dateKeyOfStoredText(QByteArrayView writtenAt, const SqlValue& arrivedAt) {
  constexpr qsizetype length = 19;
  if (writtenAt.size() != length) return std::nullopt;
  char16_t text[length];
  for (qsizetype i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(writtenAt[i]);
    if (byte >= 0x80) return std::nullopt;
    text[i] = byte;
  }
  const auto canonical = message_sort_keys_detail::canonicalSeconds(QStringView(text, length));
  if (!canonical) return std::nullopt;
  if (canonical->valid) return canonical->seconds;
  return message_sort_keys_detail::floorSeconds(arrivedAt.isNull() ? 0 : arrivedAt.toInteger());
}

void registerMessageSortFunctions(SqlConnection& connection) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  connection.registerScalarFunction(
      QStringLiteral("fido_fold_key"), 1, flags, [](const QList<SqlValue>& args) {
        const SqlValue& v = args.at(0);
        return SqlValue(foldedKeyBytes(v.isText() ? v.toText() : QString()));
      });
  connection.registerScalarFunction(QStringLiteral("fido_date_key"), 2, flags,
                                    [](const QList<SqlValue>& args) {
                                      return SqlValue(dateKeyOfColumns(args.at(0), args.at(1)));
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
