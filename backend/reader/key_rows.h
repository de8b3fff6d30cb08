// A group's list as the reader holds it without its summaries: one key row (id, depth, orphan)
// and one flag byte per row, in list order, as groupRowKeysProvider gives them (both lists shared
// with the provider's value, never copied). What the reader's rules ask of a row that is not on
// screen (unread, a negative score, its place in a thread) is answered from these alone.
//
// The row functions of reader_rows_generic.h run over any list of rows that offers the accessors
// below (rowCountOf, rowIdAt, rowDepthAt, rowUnreadAt, rowNegativeAt): the reader's rows with
// their summaries, key rows, and a subset of either (IndexedRows).
#pragma once

#include <QList>

#include "backend/reader/reader_rows.h"
#include "core/search/threading.h"

namespace lw {

struct GroupRowKeys;

struct KeyRows {
  // The bits of a row's flags (those of MessageListIds::flags).
  static constexpr quint8 readFlag = 1;
  static constexpr quint8 negativeFlag = 2;

  QList<ThreadRow<qint64>> rows;
  // One per row.
  QList<quint8> flags;
  // One per row in threads of a list that keeps its rows turned read (GroupRowKeys::dateKeys),
  // else empty.
  QList<qint64> dateKeys;

  qsizetype size() const { return rows.size(); }
  bool isEmpty() const { return rows.isEmpty(); }
  qint64 idAt(qsizetype i) const { return rows[i].item; }
  int depthAt(qsizetype i) const { return rows[i].depth; }
  bool unreadAt(qsizetype i) const { return (flags[i] & readFlag) == 0; }
  bool negativeAt(qsizetype i) const { return (flags[i] & negativeFlag) != 0; }

  // The provider's rows and flags, shared.
  static KeyRows of(const GroupRowKeys& keys);
  // The key rows of the reader's rows: their ids, depths, read state and negative scores.
  static KeyRows fromRows(const QList<ReaderRow>& rows);
  // The rows at these indices, in their order.
  KeyRows rowsAt(const QList<qint32>& indices) const;
  // The row carrying `id`, looked for outwards from the row `hint` (a list holds an id once);
  // -1.
  qsizetype indexOf(qint64 id, qsizetype hint = -1) const;
};

inline qsizetype rowCountOf(const KeyRows& rows) {
  return rows.size();
}
inline qint64 rowIdAt(const KeyRows& rows, qsizetype i) {
  return rows.idAt(i);
}
inline int rowDepthAt(const KeyRows& rows, qsizetype i) {
  return rows.depthAt(i);
}
inline bool rowUnreadAt(const KeyRows& rows, qsizetype i) {
  return rows.unreadAt(i);
}
inline bool rowNegativeAt(const KeyRows& rows, qsizetype i) {
  return rows.negativeAt(i);
}

inline qsizetype rowCountOf(const QList<ReaderRow>& rows) {
  return rows.size();
}
inline qint64 rowIdAt(const QList<ReaderRow>& rows, qsizetype i) {
  return rows[i].item.id();
}
inline int rowDepthAt(const QList<ReaderRow>& rows, qsizetype i) {
  return rows[i].depth;
}
inline bool rowUnreadAt(const QList<ReaderRow>& rows, qsizetype i) {
  return !rows[i].item.state().isRead();
}
inline bool rowNegativeAt(const QList<ReaderRow>& rows, qsizetype i) {
  return rows[i].item.state().score() < 0;
}

// Messages in a list, as rows without depths (the entry row looks among them).
inline qsizetype rowCountOf(const QList<MessageSummary>& messages) {
  return messages.size();
}
inline qint64 rowIdAt(const QList<MessageSummary>& messages, qsizetype i) {
  return messages[i].id();
}
inline bool rowUnreadAt(const QList<MessageSummary>& messages, qsizetype i) {
  return !messages[i].state().isRead();
}

// The rows of `base` at `indices` (ascending), as a list of rows of their own.
template <typename Rows>
struct IndexedRows {
  const Rows& base;
  const QList<qint32>& indices;
};

template <typename Rows>
qsizetype rowCountOf(const IndexedRows<Rows>& rows) {
  return rows.indices.size();
}
template <typename Rows>
qint64 rowIdAt(const IndexedRows<Rows>& rows, qsizetype i) {
  return rowIdAt(rows.base, rows.indices[i]);
}
template <typename Rows>
int rowDepthAt(const IndexedRows<Rows>& rows, qsizetype i) {
  return rowDepthAt(rows.base, rows.indices[i]);
}
template <typename Rows>
bool rowUnreadAt(const IndexedRows<Rows>& rows, qsizetype i) {
  return rowUnreadAt(rows.base, rows.indices[i]);
}
template <typename Rows>
bool rowNegativeAt(const IndexedRows<Rows>& rows, qsizetype i) {
  return rowNegativeAt(rows.base, rows.indices[i]);
}

}  // namespace lw
