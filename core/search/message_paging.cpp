/*
 * Derives sort keys from message summaries, compares them and cuts pages out of an already sorted
 * list. A page ends with a cursor holding the key and id of its last item; the next call reads it
 * back and searches for the first item beyond that position. The list, the cursor and the call
 * must share one order and direction, because the search relies on the ordering that
 * messageComparator defines.
 */
#include "core/search/message_paging.h"

#include "core/model/message_types.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/text/text.h"

namespace lw {
namespace {
namespace message_paging_detail {

// Division truncates toward zero, so negative times need a step down: -1500 ms gives -1 and then
// -2, while -2000 ms stays -2. Times before 1970 thus round the same way as later ones.
qint64 floorSeconds(qint64 millis) {
  const qint64 q = millis / 1000;
  return (millis % 1000 != 0 && millis < 0) ? q - 1 : q;
}

bool isTimeOrder(MessageOrder order) {
  return order == MessageOrder::byDate || order == MessageOrder::byArrival;
}

[[noreturn]] void malformed(const QString& cursor) {
  throw FormatError(QStringLiteral("Malformed page cursor"), cursor);
}

}  // namespace message_paging_detail
}  // namespace

MessageSortKey messageSortKey(MessageOrder order, const MessageSummary& summary) {
  switch (order) {
    case MessageOrder::byDate:
      return message_paging_detail::floorSeconds(
          summary.writtenAt() ? summary.writtenAt()->asUtc().toMSecsSinceEpoch()
                              : summary.arrivedAt().toMSecsSinceEpoch());
    case MessageOrder::byArrival:
      return message_paging_detail::floorSeconds(summary.arrivedAt().toMSecsSinceEpoch());
    case MessageOrder::bySubject:
      return lowerCase(summary.subject());
    case MessageOrder::byFrom:
      return lowerCase(summary.from().name());
  }
  // Reached just for a value outside the enum; such messages would tie and be ordered by id.
  return qint64(0);
}

int compareSortKeys(const MessageSortKey& a, const MessageSortKey& b) {
  if (a.index() != b.index()) {
    throw TypeError(QStringLiteral("Cannot compare a number sort key with a text sort key"));
  }
  if (const auto* x = std::get_if<qint64>(&a)) {
    const qint64 y = std::get<qint64>(b);
    return *x < y ? -1 : (*x > y ? 1 : 0);
  }
  const int c = std::get<QString>(a).compare(std::get<QString>(b));
  // compare promises a sign, not a size. Reducing it to -1, 0 or 1 lets callers negate the result
  // without overflow.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

MessageCompare messageComparator(MessageOrder order, bool descending) {
  return [order, descending](const MessageSummary& a, const MessageSummary& b) {
    int c = compareSortKeys(messageSortKey(order, a), messageSortKey(order, b));
    // The id breaks ties, so messages with distinct ids have a fixed order and a cursor can point
    // between equal keys. Descending reverses this too: with equal keys, id 5 comes before id 3.
    if (c == 0) c = a.id() < b.id() ? -1 : (a.id() > b.id() ? 1 : 0);
    return descending ? -c : c;
  };
}

QString pageCursor(const MessageSortKey& key, qint64 id) {
  Json cursor = Json::object();
  if (const auto* n = std::get_if<qint64>(&key)) {
    cursor["k"] = *n;
  } else {
    cursor["k"] = jsonString(std::get<QString>(key));
  }
  cursor["id"] = id;
  return writeJson(cursor);
}

// The cursor does not record its order and just the kind of key is checked: one made for byDate
// also reads for byArrival. Callers must keep the order unchanged between pages.
PageCursor readPageCursor(const QString& cursor, MessageOrder order) {
  Json decoded;
  try {
    decoded = parseJson(cursor);
  } catch (const FormatError&) {
    message_paging_detail::malformed(cursor);
  }
  if (!decoded.is_object()) message_paging_detail::malformed(cursor);
  const auto k = decoded.find("k");
  const auto id = decoded.find("id");
  if (k == decoded.end() || k->is_null() || id == decoded.end() || !id->is_number_integer() ||
      (id->is_number_unsigned() &&
       id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))) {
    message_paging_detail::malformed(cursor);
  }
  PageCursor out;
  if (message_paging_detail::isTimeOrder(order)) {
    if (!k->is_number_integer() ||
        (k->is_number_unsigned() &&
         k->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))) {
      throw TypeError(QStringLiteral("Page cursor key ") + QString::fromStdString(k->dump()) +
                      QStringLiteral(" does not fit the order ") + enumText(order));
    }
    out.key = k->get<qint64>();
  } else {
    if (!k->is_string()) {
      throw TypeError(QStringLiteral("Page cursor key ") + QString::fromStdString(k->dump()) +
                      QStringLiteral(" does not fit the order ") + enumText(order));
    }
    out.key = jsonToString(*k);
  }
  out.id = id->get<qint64>();
  return out;
}

Page<MessageSummary> pageSorted(const QList<MessageSummary>& sorted,
                                const std::optional<QString>& cursor, bool descending, int limit,
                                MessageOrder order) {
  qsizetype start = 0;
  if (cursor) {
    const PageCursor read = readPageCursor(*cursor, order);
    const MessageSortKey& key = read.key;
    const qint64 cursorId = read.id;
    // Items up to the cursor's position come first in a sorted list, so the first item after
    // it is a partition point.
    const auto after = [&](const MessageSummary& item) {
      // Must mirror messageComparator, id tie-break and direction included; if they differ, the
      // search may skip or repeat items.
      int c = compareSortKeys(messageSortKey(order, item), key);
      if (c == 0) c = item.id() < cursorId ? -1 : (item.id() > cursorId ? 1 : 0);
      return descending ? c < 0 : c > 0;
    };
    // The item the cursor came from need not exist any more, since the search looks for a position
    // and not for a match.
    start = std::partition_point(sorted.begin(), sorted.end(),
                                 [&](const MessageSummary& item) { return !after(item); }) -
            sorted.begin();
  }
  // A negative limit counts as 0, and the end never passes the end of the list.
  const qsizetype end = std::min<qsizetype>(sorted.size(), start + std::max(limit, 0));
  Page<MessageSummary> page;
  page.items = sorted.mid(start, end - start);
  // With a limit of 0 the page is empty, so there is no last item to build a cursor from and none
  // is set, even if items follow.
  if (end < sorted.size() && !page.items.isEmpty()) {
    const MessageSummary& last = page.items.last();
    page.nextCursor = pageCursor(messageSortKey(order, last), last.id());
  }
  return page;
}

}  // namespace lw
