/*
 * Converts stored column values to C++ values and back: epoch milliseconds to local date-times,
 * and JSON text to lists. The two list readers differ in strictness: the text reader throws at the
 * first element of another kind, while the integer reader drops what it cannot use. No state is
 * kept between calls.
 */
#include "db/converters.h"

#include "core/runtime/errors.h"
#include "core/runtime/json.h"

namespace lw {

namespace {
namespace converters_detail {
constexpr qint64 kMaxMillis = 8'640'000'000'000'000LL;

// C++ division truncates towards zero, so an inexact quotient of operands with opposite signs is
// lowered by one: -1500 / 1000 gives -1, remainder -500, hence -2.
qint64 floorDiv(qint64 a, qint64 b) {
  qint64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace converters_detail
}  // namespace

QDateTime dateTimeFromMillis(qint64 millis) {
  // Both limits are themselves accepted.
  if (millis > converters_detail::kMaxMillis || millis < -converters_detail::kMaxMillis)
    throw RangeError(QStringLiteral("Milliseconds out of range: %1").arg(millis));
  return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
}

std::optional<QDateTime> dateTimeFromMillisOrNull(std::optional<qint64> millis) {
  if (!millis) return std::nullopt;
  return dateTimeFromMillis(*millis);
}

std::optional<qint64> dateTimeToMillisOrNull(const std::optional<QDateTime>& dateTime) {
  if (!dateTime || !dateTime->isValid()) return std::nullopt;
  return dateTime->toMSecsSinceEpoch();
}

qint64 millisFromMicros(qint64 micros) {
  return converters_detail::floorDiv(micros, 1000);
}

QStringList stringListFromJson(QStringView json) {
  const Json value = parseJson(json);
  if (!value.is_array())
    throw TypeError(
        QStringLiteral("Expected a JSON array of texts, found %1").arg(jsonKindName(value)));
  QStringList out;
  out.reserve(qsizetype(value.size()));
  for (const Json& element : value) {
    if (!element.is_string())
      throw TypeError(
          QStringLiteral("Expected a text in the JSON array, found %1").arg(jsonKindName(element)));
    out << jsonToString(element);
  }
  return out;
}

QList<qint64> intListFromJson(QStringView json) {
  const Json value = parseJson(json);
  QList<qint64> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    // An unsigned number also counts as an integer in this library, so it is excluded here and
    // range-checked below.
    if (element.is_number_integer() && !element.is_number_unsigned()) {
      out << element.get<qint64>();
    } else if (element.is_number_unsigned()) {
      const auto u = element.get<std::uint64_t>();
      // A larger value would turn negative in the cast, so it is skipped.
      if (u <= std::uint64_t(std::numeric_limits<qint64>::max())) out << qint64(u);
    }
  }
  return out;
}

QString stringListToJson(const QStringList& list) {
  return writeJson(jsonStringList(list));
}

QString intListToJson(const QList<qint64>& list) {
  // Starting from an explicit array makes an empty list "[]" rather than null.
  Json array = Json::array();
  for (qint64 v : list) array.push_back(v);
  return writeJson(array);
}

}  // namespace lw
