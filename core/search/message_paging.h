// Sort orders of message lists, their sort keys and comparator, and keyset paging over a list
// that is already sorted. A page cursor names the position after the last item seen (its sort
// key and id), so paging goes on correctly when items are added or removed between pages.
#pragma once

#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <variant>

#include "core/runtime/enum_names.h"

namespace lw {

class MessageSummary;

enum class MessageOrder { byDate, byArrival, bySubject, byFrom };

template <>
struct EnumInfo<MessageOrder> {
  static constexpr const char* typeName = "MessageOrder";
  static constexpr std::array names{"byDate", "byArrival", "bySubject", "byFrom"};
};

// Whole seconds since 1970 (rounded down) for the time orders, lower-cased text for the others.
using MessageSortKey = std::variant<qint64, QString>;

template <typename T>
struct Page {
  QList<T> items;
  // Absent on the last page.
  std::optional<QString> nextCursor;
};

// byDate: the written time read as UTC, else the arrival; byArrival: the arrival; bySubject: the
// subject lower-cased; byFrom: the sender's name lower-cased.
MessageSortKey messageSortKey(MessageOrder order, const MessageSummary& summary);
// Integers numerically, texts by UTF-16 code units; fails with a TypeError for keys of two kinds.
int compareSortKeys(const MessageSortKey& a, const MessageSortKey& b);

using MessageCompare = std::function<int(const MessageSummary&, const MessageSummary&)>;
// By sort key, then by id (smaller first); `descending` negates the whole result.
MessageCompare messageComparator(MessageOrder order, bool descending);

// The cursor {"k":key,"id":id} of an item.
QString pageCursor(const MessageSortKey& key, qint64 id);

// A cursor read back: the sort key and id of the last item seen.
struct PageCursor {
  MessageSortKey key;
  qint64 id = 0;
};
// Reads a cursor for a list of the order; fails as pageSorted does.
PageCursor readPageCursor(const QString& cursor, MessageOrder order);

// The page of `sorted` (the whole list in the order of messageComparator(order, descending))
// that follows the cursor's position, or the first page without a cursor. A cursor that is not
// {"k": non-null, "id": integer} fails with a FormatError "Malformed page cursor"; one whose key
// is of the other kind than the order's fails with a TypeError. The start is found by binary
// search, so paging through a list costs O(log n) per page beyond copying it.
Page<MessageSummary> pageSorted(const QList<MessageSummary>& sorted,
                                const std::optional<QString>& cursor, bool descending, int limit,
                                MessageOrder order);

}  // namespace lw
