// The counts of a filter list (watchFilterCounts): its rows, its unread rows and its latest
// arrival, counted again whole unless a change of flags alone left every row where it was.
#include <QList>
#include <algorithm>
#include <optional>
#include <vector>

#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/repositories/messages/message_repository_p.h"

namespace lw {

namespace {
namespace message_filter_counts_detail {

// What a watch of a filter list's counts keeps between its runs: the listed ids in id order and
// whether each is read.
struct FilterCountsState {
  // The two lists run in parallel: read[i] belongs to ids[i]. The ids must stay ascising for the
  // binary search in withFilterFlagsChanged().
  QList<qint64> ids;
  QList<bool> read;
  GroupCounts counts{0, 0, 0, 0};
};

// Counts the whole list from the table and builds the state that later runs start from.
FilterCountsState readFilterCounts(SqlConnection& c, const QString& where,
                                   const SqlParams& params) {
  struct Row {
    qint64 id;
    bool read;
  };
  std::vector<Row> rows;
  qint64 unread = 0;
  std::optional<qint64> last;
  c.selectEach(QStringLiteral("SELECT id, is_read, arrived_at FROM messages WHERE ") + where,
               params, [&](const SqlRowView& r) {
                 const bool read = r.integer(1) != 0;
                 rows.push_back(Row{r.integer(0), read});
                 if (!read) ++unread;
                 // The first row compares its arrival with itself, so no made-up starting value
                 // can win. With no rows the time stays absent.
                 last = std::max(last.value_or(r.integer(2)), r.integer(2));
               });
  // The query promises no order, and the search by id depends on one.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  FilterCountsState state;
  state.ids.reserve(qsizetype(rows.size()));
  state.read.reserve(qsizetype(rows.size()));
  for (const Row& row : rows) {
    state.ids << row.id;
    state.read << row.read;
  }
  // An empty list gives a total and unread count of 0 and no last arrival.
  state.counts = GroupCounts(state.ids.size(), unread, 0, 0,
                             last ? std::optional(dateTimeFromMillis(*last)) : std::nullopt);
  return state;
}

// The counts after a change of the flags of the rows `changed` alone; none when a row joins or
// leaves the list.
std::optional<FilterCountsState> withFilterFlagsChanged(SqlConnection& c, const QString& where,
                                                        const SqlParams& params,
                                                        const FilterCountsState& before,
                                                        const QSet<qint64>& changed) {
  // Works on a copy, so a run that is given up halfway leaves the previous state unchanged.
  FilterCountsState state = before;
  qint64 unread = state.counts.unread();
  SqlParams all = params;
  // The changed ids travel as one JSON parameter, added last because its placeholder follows those
  // of the condition.
  all << sqlList(QList<qint64>(changed.begin(), changed.end()));
  bool moved = false;
  // The condition is selected as a column, not used to restrict the rows, so that a row that no
  // longer matches is still seen. A deleted row would not show up at all and would stay counted,
  // which is why this is for changes of flags alone.
  c.selectWhile(QStringLiteral("SELECT id, is_read, (%1) FROM messages WHERE id IN (SELECT value "
                               "FROM json_each(?))")
                    .arg(where),
                all, [&](const SqlRowView& r) {
                  const qint64 id = r.integer(0);
                  const auto it = std::lower_bound(state.ids.cbegin(), state.ids.cend(), id);
                  const bool listed = it != state.ids.cend() && *it == id;
                  // Being listed before and matching now must agree. If they differ, the row has
                  // joined or left the list, and reading stops because the result will be
                  // discarded.
                  if (listed != (r.integer(2) != 0)) {
                    moved = true;
                    return false;
                  }
                  // The row was not listed and still does not match, so it has no part in the
                  // counts.
                  if (!listed) return true;
                  const qsizetype at = it - state.ids.cbegin();
                  const bool read = r.integer(1) != 0;
                  // Adds the new unread value and takes off the old one: read to unread gives 1 -
                  // 0 = +1, unread to read gives 0 - 1 = -1, and an unchanged row gives 0.
                  unread += qint64(!read) - qint64(!state.read.at(at));
                  state.read[at] = read;
                  return true;
                });
  if (moved) return std::nullopt;
  const GroupCounts& was = before.counts;
  // The same rows are listed as before, so the total and the last arrival carry over.
  state.counts = GroupCounts(was.total(), unread, 0, 0, was.lastMessage());
  return state;
}

}  // namespace message_filter_counts_detail
}  // namespace

EventStream<GroupCounts> DriftMessageRepository::watchFilterCounts(
    qint64 serverId, std::shared_ptr<const FilterNode> tree) {
  using message_filter_counts_detail::FilterCountsState;
  const MessageListScope scope = MessageListScope::filtered(serverId, tree);
  // The two selections are kept apart: this one tests the changed rows, and the one below serves
  // the full count.
  const RowSelect select = filterSelect(serverId, *tree);
  const RowSelect whole = filterSelect(serverId, *tree, true);
  return _database.worker()
      .watchChanges<FilterCountsState>(
          listTables(scope), listKeys(scope),
          [select, whole](SqlConnection& c, const WatchChanges& changes,
                          const FilterCountsState* previous) {
            // The first run has no previous state and counts in full. So does a run where
            // everything may have changed, or where the flag update returned nothing because a row
            // moved.
            if (previous && !changes.everything)
              if (auto changed = message_filter_counts_detail::withFilterFlagsChanged(
                      c, select.where, select.params, *previous, changes.flagRows))
                return std::move(*changed);
            return message_filter_counts_detail::readFilterCounts(c, whole.where, whole.params);
          })
      .map([](const FilterCountsState& state) { return state.counts; });
}

}  // namespace lw
