/*
 * Keeps the choice of message list columns as a value that is read from JSON, changed by copying
 * and written back as JSON. Reading repairs its input, so that the order names every column once
 * and widths stay within their limits. The visible list says only which columns are on, while the
 * order list decides where they stand. Comparison and hashing both go through the written text,
 * which makes the JSON form the definition of equality.
 */
#include "backend/desktop/message_columns.h"

#include <QHash>
#include <cmath>

namespace lw {

namespace message_columns_detail {

using C = MessageColumn;

constexpr double kMinWidth = 40;
constexpr double kMaxWidth = 600;

const QList<MessageColumn>& defaultVisible() {
  static const QList<MessageColumn> columns{C::from, C::to, C::subject, C::date};
  return columns;
}

// Keeps a list free of duplicates in first-seen order; the size test in fromJson depends on that.
void addOnce(QList<MessageColumn>& list, MessageColumn column) {
  if (!list.contains(column)) list.append(column);
}

// Non-strings and unknown names both give nothing, so fromJson skips a bad entry and keeps the
// rest of the list.
std::optional<MessageColumn> columnNamed(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return tryEnumFromName<MessageColumn>(QString::fromStdString(value.get<std::string>()));
}

Json columnName(MessageColumn column) {
  return enumName(column).toStdString();
}

}  // namespace message_columns_detail

using namespace message_columns_detail;

MessageColumnsSpec::MessageColumnsSpec() : _visible(defaultVisible()), _order(defaultOrder()) {}

const QList<MessageColumn>& MessageColumnsSpec::defaultOrder() {
  static const QList<MessageColumn> order{C::from, C::to, C::subject, C::date, C::score};
  return order;
}

// Stored columns come first and missing ones follow in default order: {date, from} becomes date,
// from, to, subject, score.
QList<MessageColumn> MessageColumnsSpec::normalizedOrder(const QList<MessageColumn>& order) {
  QList<MessageColumn> out;
  for (MessageColumn c : order) addOnce(out, c);
  for (MessageColumn c : defaultOrder()) addOnce(out, c);
  return out;
}

MessageColumnsSpec MessageColumnsSpec::fromJson(const Json& value) {
  MessageColumnsSpec spec;
  if (!value.is_object()) return spec;
  // An array under "visible" is taken at its word, so an empty one leaves just the subject; a
  // missing or malformed field brings in the default columns.
  spec._visible = {C::subject};
  const auto visible = value.find("visible");
  if (visible != value.end() && visible->is_array()) {
    for (const Json& e : *visible) {
      if (auto c = columnNamed(e)) addOnce(spec._visible, *c);
    }
  } else {
    for (MessageColumn c : defaultVisible()) addOnce(spec._visible, c);
  }
  const auto widths = value.find("widths");
  if (widths != value.end() && widths->is_object()) {
    for (MessageColumn c : {C::from, C::to, C::date, C::score}) {
      const auto w = widths->find(enumName(c).toStdString());
      if (w == widths->end() || !w->is_number()) continue;
      const double width = w->get<double>();
      // Tested before the clamp because NaN compares false with both limits and would pass through
      // it.
      if (!std::isfinite(width)) continue;
      spec._widths.insert(c, std::clamp(width, kMinWidth, kMaxWidth));
    }
  }
  const auto order = value.find("order");
  // toJson writes an order each time, so a text it saved with "to" hidden has one and is not
  // mistaken for the older form below.
  const bool noOrder = order == value.end() || order->is_null();
  // Texts written before the "to" column existed: show it.
  if (noOrder && spec._visible.size() == 3 && spec._visible.contains(C::subject) &&
      spec._visible.contains(C::from) && spec._visible.contains(C::date)) {
    for (MessageColumn c : defaultVisible()) addOnce(spec._visible, c);
  }
  QList<MessageColumn> stored;
  if (!noOrder && order->is_array()) {
    for (const Json& e : *order) {
      if (auto c = columnNamed(e)) stored.append(*c);
    }
  }
  spec._order = normalizedOrder(stored);
  return spec;
}

QString MessageColumnsSpec::encode() const {
  return writeJson(toJson());
}

Json MessageColumnsSpec::toJson() const {
  Json visible = Json::array();
  visible.push_back("subject");
  // A fixed sequence instead of insertion order lets two specs with the same columns on encode
  // alike, however they were switched on.
  for (MessageColumn c : {C::from, C::to, C::date, C::score}) {
    if (_visible.contains(c)) visible.push_back(columnName(c));
  }
  Json widths = Json::object();
  for (MessageColumn c : enumValues<MessageColumn>()) {
    if (_widths.contains(c)) widths[enumName(c).toStdString()] = _widths.value(c);
  }
  Json order = Json::array();
  for (MessageColumn c : _order) order.push_back(columnName(c));
  Json out = Json::object();
  out["visible"] = std::move(visible);
  out["widths"] = std::move(widths);
  out["order"] = std::move(order);
  return out;
}

bool MessageColumnsSpec::shows(MessageColumn column) const {
  return column == C::subject || _visible.contains(column);
}

QList<MessageColumn> MessageColumnsSpec::shown() const {
  QList<MessageColumn> out;
  for (MessageColumn c : _order) {
    if (shows(c)) out.append(c);
  }
  return out;
}

QList<MessageColumn> MessageColumnsSpec::fixed() const {
  QList<MessageColumn> out = shown();
  out.removeAll(C::subject);
  return out;
}

MessageColumnsSpec MessageColumnsSpec::withWidth(MessageColumn column,
                                                 std::optional<double> width) const {
  MessageColumnsSpec out = *this;
  if (!width || !std::isfinite(*width)) {
    out._widths.remove(column);
  } else {
    // A width of 12 is stored as 40, and 900 as 600.
    out._widths.insert(column, std::clamp(*width, kMinWidth, kMaxWidth));
  }
  return out;
}

MessageColumnsSpec MessageColumnsSpec::withVisible(MessageColumn column, bool show) const {
  if (column == C::subject) return *this;
  MessageColumnsSpec out = *this;
  if (show) {
    addOnce(out._visible, column);
  } else {
    out._visible.removeAll(column);
  }
  return out;
}

MessageColumnsSpec MessageColumnsSpec::reorder(const QList<MessageColumn>& columns) const {
  // With distinct columns here and no repeats in the order, no more slots can match than the list
  // has entries, which keeps `next` in range below.
  for (qsizetype i = 0; i < columns.size(); ++i) {
    if (columns.indexOf(columns[i], i + 1) >= 0) return *this;
  }
  MessageColumnsSpec out = *this;
  qsizetype next = 0;
  // From the default order, {date, from} puts date in the slot of from and from in the slot of
  // date: date, to, subject, from, score.
  for (MessageColumn& slot : out._order) {
    if (columns.contains(slot)) slot = columns[next++];
  }
  return out;
}

bool MessageColumnsSpec::operator==(const MessageColumnsSpec& other) const {
  return encode() == other.encode();
}

// Hashes the same text that operator== compares, so equal specs get equal hashes.
size_t qHash(const MessageColumnsSpec& spec, size_t seed) {
  return qHash(spec.encode(), seed);
}

}  // namespace lw
