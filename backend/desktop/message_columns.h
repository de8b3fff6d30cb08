// Which columns the message list shows in column style, in which order, and how wide the fixed
// ones are. Stored as the "columns" field of the desktop shell preferences.
#pragma once

#include <QList>
#include <QMap>
#include <optional>

#include "backend/reader/reader_types.h"
#include "core/runtime/json.h"

namespace lw {

// An immutable value; every operation returns a new one. The subject column is always shown and
// takes the width the fixed columns leave; its position can change like any other's.
class MessageColumnsSpec {
 public:
  // The default: from, to, subject and date shown, no widths, the default order.
  MessageColumnsSpec();

  // Reads any JSON value forgivingly: what is malformed falls back to the defaults part by part.
  static MessageColumnsSpec fromJson(const Json& value);
  // {"visible": [...], "widths": {...}, "order": [...]}.
  Json toJson() const;

  // The columns the user switched on, in insertion order (subject may or may not be among them).
  const QList<MessageColumn>& visible() const { return _visible; }
  // The user's widths (40..600); a column without one uses the list's default width.
  const QMap<MessageColumn, double>& widths() const { return _widths; }
  // The stored order, normalised: every column exactly once.
  const QList<MessageColumn>& order() const { return _order; }

  bool shows(MessageColumn column) const;
  // `order` filtered by `shows`: the columns on screen, left to right.
  QList<MessageColumn> shown() const;
  // `shown` without the subject: the columns with a fixed width.
  QList<MessageColumn> fixed() const;

  // None, infinity or NaN remove the column's width; any other width is clamped to 40..600.
  MessageColumnsSpec withWidth(MessageColumn column, std::optional<double> width) const;
  // Shows or hides a column; the subject stays shown.
  MessageColumnsSpec withVisible(MessageColumn column, bool show) const;
  // Gives the slots of the listed columns, left to right, the listed columns in turn; the others
  // keep their places. A list that names a column twice changes nothing.
  MessageColumnsSpec reorder(const QList<MessageColumn>& columns) const;

  // Equal when the JSON texts are.
  bool operator==(const MessageColumnsSpec& other) const;
  QString encode() const;

  // The order of a new list: from, to, subject, date, score.
  static const QList<MessageColumn>& defaultOrder();

 private:
  static QList<MessageColumn> normalizedOrder(const QList<MessageColumn>& order);

  QList<MessageColumn> _visible;
  QMap<MessageColumn, double> _widths;
  QList<MessageColumn> _order;
};

size_t qHash(const MessageColumnsSpec& spec, size_t seed = 0);

}  // namespace lw
