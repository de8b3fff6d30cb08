// The key rows of the personal, the starred and a filter list (watchListKeys): read in one sorted
// read, or in parts of the ids at once for a large list, their rows settled into the listed, the
// hidden and the counted ones; after a change of flags alone only the changed rows are read again.
#include <QList>
#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "db/larkwing_database.h"
#include "db/message_sort_keys.h"
#include "db/message_thread_ids.h"
#include "db/repositories/messages/message_repository_p.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace message_list_keys_detail {

// What a watch of the keys of the personal or the starred list keeps between its runs.
struct ListKeysState {
  MessageListKeys keys;
  std::shared_ptr<const message_repository_detail::IdPlaces> places =
      std::make_shared<message_repository_detail::IdPlaces>();
  QSet<qint64> turnedRead;
  // The rows of the list left out for their score that its counts count: all of them, or the
  // unread ones for an unread-only list.
  QSet<qint64> hidden;
  // The rows left out for their sender.
  QSet<qint64> blocked;
  // The kept rows listed that the list does not hold (not counted).
  QSet<qint64> outside;
};

bool hiddenBy(const ListKeysSpec& spec, qint64 score) {
  return spec.hiddenScore && score <= *spec.hiddenScore;
}

// One listed row of the personal or the starred list as its keys are read: the key of its time
// order, and in threads its thread identities' hashes (hasThread, hasParent: not NULL). While it
// is read, its marks tell whether the list's counts count it and whether its score hides it.
struct ListKeyRow {
  static constexpr quint8 counted = 1, hidden = 2;
  qint64 key;
  qint64 id;
  qint64 chrono;
  quint8 flags;
  quint8 marks = 0;
  bool hasThread = false;
  bool hasParent = false;
  qint64 thread = 0;
  qint64 parent = 0;
};

// The row's thread identities from its columns `from` and `from + 1` (threadKeySql's last two).
// False when its references could not be read (the summary fails on them).
bool threadHashesOf(const SqlRowView& r, int from, ListKeyRow& row) {
  row.hasThread = !r.isNull(from);
  if (row.hasThread) row.thread = r.integer(from);
  row.hasParent = !r.isNull(from + 1);
  if (!row.hasParent) return true;
  if (!r.isInteger(from + 1)) return false;
  row.parent = r.integer(from + 1);
  return true;
}

// The rows, by date oldest first, flattened into threads (ListKeysSpec::threaded) into `out`:
// its list's ids, flags and chrono times in thread order with its threadRows. The keys stand for
// the rows by their places, which follow the date order as the ids do among equal dates, so the
// threads are those of the rows themselves.
void threadListRows(const std::vector<ListKeyRow>& rows, const ListKeysSpec& spec,
                    MessageListKeys& out) {
  const auto n = qsizetype(rows.size());
  // Each row's thread identity, then its parent's, numbered in one run.
  std::vector<qint64> hashes;
  hashes.reserve(2 * size_t(n));
  for (const ListKeyRow& row : rows) {
    if (row.hasThread) hashes.push_back(row.thread);
    if (row.hasParent) hashes.push_back(row.parent);
  }
  std::vector<qint32> numbers(hashes.size());
  message_repository_detail::ThreadHashNumbering(n).numberAll(
      hashes.data(), qsizetype(hashes.size()), numbers.data());
  hashes = {};
  QList<MessageThreadKey> keys(n);
  size_t next = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const ListKeyRow& row = rows[size_t(i)];
    MessageThreadKey& key = keys[i];
    key.id = i;
    key.dateKey = row.key;
    key.isRead = (row.flags & MessageListIds::read) != 0;
    if (row.hasThread) key.threadId = numbers[next++];
    if (row.hasParent) key.parentId = numbers[next++];
  }
  numbers = {};
  const QList<ThreadRow<qint64>> flat =
      flattenThreadKeys(keys, spec.byActivity, spec.list.descending);
  keys = {};
  MessageListIds& list = out.list;
  list.ids.resize(flat.size());
  list.flags.resize(flat.size());
  list.chrono.resize(flat.size());
  out.threadRows.resize(flat.size());
  const bool dated = spec.list.unreadOnly && spec.keepTurnedRead;
  if (dated) out.dateKeys.resize(flat.size());
  for (qsizetype k = 0; k < flat.size(); ++k) {
    const ListKeyRow& row = rows[size_t(flat[k].item)];
    list.ids[k] = row.id;
    list.flags[k] = row.flags;
    list.chrono[k] = row.chrono;
    out.threadRows[k] = ThreadRow<qint64>{row.id, flat[k].depth, flat[k].orphan};
    if (dated) out.dateKeys[k] = row.key;
  }
}

// A list of at least this many rows is read in parts at once, as a large group's thread keys are.
constexpr qsizetype listKeysInPartsFrom = message_repository_detail::threadKeysInPartsFrom;

// A part of the rows of a list read in parts of its ids at once (see selectInParts).
struct ListKeyPart {
  std::vector<ListKeyRow> rows;
  // The first row whose references could not be read.
  std::optional<qint64> unreadable;

  // Room for as many rows as the part has ids, made before it reads, so that it grows no more
  // while it reads (the pages are only made present as they are filled).
  void reserve(qint64 ids) { rows.reserve(size_t(std::min<qint64>(ids, qint64(1) << 26))); }
};

// A part of the distinct sender names of a list's rows.
struct SenderNamesPart {
  QStringList names;

  void reserve(qint64) {}
};

// The least and the greatest id of the table when they are far enough apart for a list of its
// rows to be read in parts.
std::optional<std::pair<qint64, qint64>> partedIdSpan(SqlConnection& c) {
  // Each end on its own, so that each is one seek.
  const auto span = c.selectOne(
      QStringLiteral("SELECT (SELECT min(id) FROM messages), (SELECT max(id) FROM messages)"));
  if (!span || span->at(0).isNull() ||
      span->at(1).toInteger() - span->at(0).toInteger() < listKeysInPartsFrom)
    return std::nullopt;
  return std::pair(span->at(0).toInteger(), span->at(1).toInteger());
}

// Reads `sql` with `params` and then the least and the greatest id of a part bound after them, in
// `parts.size()` parts of the ids from `lo` to `hi` at once (runInParts), each row given to
// `read` with its part and each part then to `finish` on the same thread. False where that
// cannot be done (a file in memory, a transaction open on `c`, a part that failed): the caller
// then reads in one.
template <typename Part>
bool selectInParts(SqlConnection& c, const QString& sql, const SqlParams& params, qint64 lo,
                   qint64 hi, std::vector<Part>& parts,
                   const std::function<void(Part&, const SqlRowView&)>& read,
                   const std::function<void(Part&)>& finish = {}) {
  const auto count = qint64(parts.size());
  if (count < 2 || lo < 0 || hi - lo < count) return false;
  const qint64 step = (hi - lo) / count + 1;
  const std::optional<std::vector<char>> done =
      message_repository_detail::runInParts(c, int(count), [&](SqlConnection& on, int k) {
        SqlParams bound = params;
        bound << lo + step * k << lo + step * (k + 1) - 1;
        Part& part = parts[size_t(k)];
        part.reserve(step);
        on.selectEach(sql, bound, [&](const SqlRowView& r) { read(part, r); });
        if (finish) finish(part);
      });
  return done && std::all_of(done->cbegin(), done->cend(), [](char d) { return d != 0; });
}

// The list's rows whose sender `blocked` blocks, in id order.
// `partWhere` and `expected` as readListKeys takes them: the distinct names of a large list are
// read in parts.
QList<qint64> blockedInList(SqlConnection& c, const ListKeysSpec& spec, const QString& where,
                            const SqlParams& params, const QString& partWhere, qsizetype expected) {
  if (!spec.blocked) return {};
  const auto storedNames = [&]() -> QStringList {
    if (!partWhere.isEmpty() && (expected < 0 || expected >= listKeysInPartsFrom) &&
        message_repository_detail::partCount() > 1)
      if (const auto span = partedIdSpan(c)) {
        std::vector<SenderNamesPart> parts(
            static_cast<size_t>(message_repository_detail::partCount()));
        const std::function<void(SenderNamesPart&, const SqlRowView&)> read =
            [](SenderNamesPart& part, const SqlRowView& r) { part.names << r.value(0).toText(); };
        if (selectInParts(
                c, QStringLiteral("SELECT DISTINCT from_name FROM messages WHERE ") + partWhere,
                params, span->first, span->second, parts, read)) {
          QSet<QString> seen;
          QStringList out;
          for (const SenderNamesPart& part : parts)
            for (const QString& name : part.names)
              if (!seen.contains(name)) {
                seen.insert(name);
                out << name;
              }
          return out;
        }
      }
    return message_repository_detail::storedSenderNamesWhere(c, where, params);
  };
  return message_repository_detail::blockedIdsWhere(c, where, params, QStringLiteral("messages"),
                                                    *spec.blocked, storedNames);
}

// A kept row as the list sees it: whether the list holds it, and whether its sender is blocked.
struct KeptRow {
  qint64 id = 0;
  bool read = false;
  bool inList = false;
  bool blocked = false;
};

QList<KeptRow> keptRowsOf(SqlConnection& c, const ListKeysSpec& spec, const QString& where,
                          const SqlParams& params) {
  QList<KeptRow> out;
  if (spec.keep.isEmpty()) return out;
  SqlParams all = params;
  all << sqlList(spec.keep);
  c.selectEach(QStringLiteral("SELECT id, is_read, (%1), from_name, from_ftn, from_raw FROM "
                              "messages WHERE id IN (SELECT value FROM json_each(?))")
                   .arg(where),
               all, [&](const SqlRowView& r) {
                 const auto optionalText = [&r](int column) {
                   return r.isNull(column) ? std::nullopt
                                           : std::optional<QString>(r.value(column).toText());
                 };
                 const bool blocked =
                     spec.blocked && spec.blocked->blocks(addresseeFromColumns(
                                         r.value(3).toText(), optionalText(4), optionalText(5)));
                 out.append(KeptRow{r.integer(0), r.integer(1) != 0, r.integer(2) != 0, blocked});
               });
  return out;
}

// The whole key rows of the list of `where` (with its `params`), in one read in list order: the
// hidden rows among them are counted and set apart, the rest listed.
// `partWhere`, when given, is the list's selection with the least and the greatest id of a part
// bound after `params`; `expected` the number of rows the list is expected to hold (negative:
// not known).
ListKeysState readListKeys(SqlConnection& c, const ListKeysSpec& spec, const QString& where,
                           const SqlParams& params, const QSet<qint64>& turnedRead,
                           const QString& partWhere = QString(), qsizetype expected = -1) {
  ListKeysState state;
  const bool unreadOnly = spec.list.unreadOnly;
  const QList<qint64> kept = unreadOnly && spec.keepTurnedRead
                                 ? message_repository_detail::sortedIds(turnedRead)
                                 : QList<qint64>();
  const QList<qint64> blocked = blockedInList(c, spec, where, params, partWhere, expected);
  state.blocked = QSet<qint64>(blocked.begin(), blocked.end());
  // The kept rows the list's read leaves out (read ones of an unread-only list, and those the
  // list does not hold) are read beside it.
  QList<qint64> beside;
  for (const KeptRow& row : keptRowsOf(c, spec, where, params)) {
    if (row.blocked) state.blocked.insert(row.id);
    if (state.blocked.contains(row.id)) continue;
    if (!row.inList) state.outside.insert(row.id);
    if (!row.inList ||
        (unreadOnly && row.read && !std::binary_search(kept.cbegin(), kept.cend(), row.id)))
      beside.append(row.id);
  }
  MessageListKeys& out = state.keys;
  MessageListIds& list = out.list;
  // The keys of the time orders are whole numbers: those rows are read as the selection gives
  // them and sorted here, by key and then id, which costs far less than SQLite's sort of them.
  // Threads are made of the rows by date.
  const bool byDate = spec.threaded || spec.list.order == MessageOrder::byDate;
  const bool timeKeys = byDate || spec.list.order == MessageOrder::byArrival;
  // The columns by name, as a list of rows read beside another passes them on, and as they are
  // read from the table (the thread identities computed there).
  QString columns = timeKeys ? QStringLiteral("id, is_read, score, written_at, arrived_at")
                             : QStringLiteral(
                                   "id, is_read, score, written_at, arrived_at, "
                                   "subject, from_name");
  QString fromRows = columns;
  if (spec.threaded) {
    columns += QStringLiteral(", thread_hash, parent_hash");
    fromRows += QStringLiteral(", ") + messageThreadHashSql() +
                QStringLiteral(" AS thread_hash, ") + messageThreadParentHashSql() +
                QStringLiteral(" AS parent_hash");
  }
  // The starred rows' index, and the recipients' of the personal list, hold their read flags
  // and all a time order reads.
  const QString unread = QStringLiteral("is_read = 0");
  message_repository_detail::ListQuery q{QStringLiteral("messages"), where, params, spec.list.order,
                                         spec.list.descending};
  if (unreadOnly && kept.isEmpty()) {
    q.where = QStringLiteral("(%1) AND %2").arg(where, unread);
  } else if (unreadOnly) {
    // The unread rows and the few kept beyond them, each read along its own way.
    q.from = QStringLiteral(
                 "(SELECT %1 FROM messages WHERE (%2) AND %3 UNION ALL SELECT %1 FROM messages "
                 "WHERE (%2) AND is_read <> 0 AND id IN (SELECT value FROM json_each(?)))")
                 .arg(fromRows, where, unread);
    q.where = QStringLiteral("1");
    q.params = params + params;
    q.params << sqlList(kept);
  }
  // What the list's own read selects: from the table the columns as read there, from the rows
  // of the unread and kept ones by name.
  const QString selected = !unreadOnly || kept.isEmpty() ? fromRows : columns;
  QString listColumns = selected;
  if (!beside.isEmpty()) {
    q.from = QStringLiteral(
                 "(SELECT %1, 1 AS counted FROM %2 WHERE %3 UNION ALL SELECT %4, 0 FROM messages "
                 "WHERE id IN (SELECT value FROM json_each(?)))")
                 .arg(selected, q.from, q.where, fromRows);
    q.where = QStringLiteral("1");
    q.params << sqlList(beside);
    listColumns = columns + QStringLiteral(", counted");
  }
  // The key of a time order as messageOrderKeySql gives it and the chrono time, from the row's
  // columns.
  const auto timesOf = [byDate, timeKeys](QByteArrayView written, qint64 arrived) {
    if (byDate) return rowTimesOfColumns(written, arrived);
    return RowTimes{timeKeys ? dateKeyOfColumns(SqlValue(), SqlValue(arrived)) : 0,
                    chronoMillisOfColumns(written, arrived)};
  };
  const int countedColumn = timeKeys && !spec.threaded ? 5 : 7;
  // Each row as its part reads it, touching nothing but the part (the parts may be read at
  // once): left out for its sender; marked as counted and as hidden for its score; its keys, and
  // in threads its identities, read unless its score hides it.
  const auto readRow = [&](ListKeyPart& part, const SqlRowView& r) {
    const qint64 id = r.integer(0);
    if (state.blocked.contains(id)) return;
    const bool read = r.integer(1) != 0;
    const qint64 score = r.integer(2);
    ListKeyRow& row = part.rows.emplace_back(
        ListKeyRow{0, id, 0, message_repository_detail::rowFlags(read, score)});
    if (beside.isEmpty() || r.integer(countedColumn) != 0) row.marks |= ListKeyRow::counted;
    if (hiddenBy(spec, score) && !spec.keep.contains(id)) {
      row.marks |= ListKeyRow::hidden;
      return;
    }
    const RowTimes times = timesOf(r.bytes(3), r.integer(4));
    row.key = times.dateKey;
    row.chrono = times.chrono;
    if (spec.threaded && !threadHashesOf(r, 5, row) && !part.unreadable) part.unreadable = id;
  };
  // The rows of a time order by key and then id (threads are made of them oldest first), each
  // part's on its own as soon as it is read; the parts are merged once settled.
  const bool newestFirst = spec.list.descending && !spec.threaded;
  const auto before = [newestFirst](const ListKeyRow& a, const ListKeyRow& b) {
    return newestFirst ? std::tie(b.key, b.id) < std::tie(a.key, a.id)
                       : std::tie(a.key, a.id) < std::tie(b.key, b.id);
  };
  const auto sortPart = [&](ListKeyPart& part) {
    if (timeKeys) std::sort(part.rows.begin(), part.rows.end(), before);
  };
  std::vector<ListKeyPart> parts(1);
  // A large list of the table's rows as they come (no order asked of SQLite, no row read beside
  // it) is read in parts of the ids at once.
  bool inParts = false;
  if (timeKeys && !partWhere.isEmpty() && beside.isEmpty() && (!unreadOnly || kept.isEmpty()) &&
      (expected < 0 || expected >= listKeysInPartsFrom) &&
      message_repository_detail::partCount() > 1) {
    if (const auto span = partedIdSpan(c)) {
      const QString partSql =
          QStringLiteral("SELECT %1 FROM messages WHERE %2")
              .arg(listColumns,
                   unreadOnly ? QStringLiteral("(%1) AND %2").arg(partWhere, unread) : partWhere);
      parts = std::vector<ListKeyPart>(size_t(message_repository_detail::partCount()));
      inParts = selectInParts<ListKeyPart>(c, partSql, params, span->first, span->second, parts,
                                           readRow, sortPart);
      if (!inParts) parts = std::vector<ListKeyPart>(1);
    }
  }
  if (!inParts)
    c.selectEach(
        timeKeys ? QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(listColumns, q.from, q.where)
                 : message_repository_detail::listSql(q, false, listColumns),
        timeKeys ? q.params : message_repository_detail::listParams(q, std::nullopt, -1),
        [&](const SqlRowView& r) { readRow(parts[0], r); });
  if (!inParts) sortPart(parts[0]);
  for (const ListKeyPart& part : parts)
    if (part.unreadable) message_repository_detail::failOnReferences(c, *part.unreadable);
  // The rows counted, the hidden ones set apart, the rest listed.
  const auto settle = [&](std::vector<ListKeyRow>& read) {
    auto to = read.begin();
    for (const ListKeyRow& row : read) {
      const bool isRead = (row.flags & MessageListIds::read) != 0;
      const bool counted = (row.marks & ListKeyRow::counted) != 0;
      if (counted && !isRead) ++list.unread;
      if (counted && (!unreadOnly || !isRead)) ++list.total;
      if (row.marks & ListKeyRow::hidden) {
        if (!unreadOnly || !isRead) state.hidden.insert(row.id);
        if (!isRead) out.hiddenUnread.append(row.id);
        continue;
      }
      // A row kept for having turned read stays kept while it is in the list.
      if (counted && unreadOnly &&
          (isRead || std::binary_search(kept.cbegin(), kept.cend(), row.id)))
        state.turnedRead.insert(row.id);
      *to++ = row;
    }
    read.erase(to, read.end());
  };
  std::vector<ListKeyRow> rows;
  if (parts.size() == 1) {
    settle(parts[0].rows);
    rows = std::move(parts[0].rows);
  } else {
    size_t n = 0;
    for (ListKeyPart& part : parts) {
      settle(part.rows);
      n += part.rows.size();
    }
    rows.reserve(n);
    // Each part's end, then runs of parts merged two by two.
    std::vector<size_t> ends;
    for (ListKeyPart& part : parts) {
      rows.insert(rows.end(), part.rows.begin(), part.rows.end());
      ends.push_back(rows.size());
      part.rows = {};
    }
    for (size_t width = 1; width < ends.size(); width *= 2)
      for (size_t k = 0; k + width < ends.size(); k += 2 * width) {
        const size_t from = k == 0 ? 0 : ends[k - 1];
        const size_t middle = ends[k + width - 1];
        const size_t to = ends[std::min(k + 2 * width, ends.size()) - 1];
        std::inplace_merge(rows.begin() + qsizetype(from), rows.begin() + qsizetype(middle),
                           rows.begin() + qsizetype(to), before);
      }
  }
  parts = {};
  // The parts' rows were partly made in the arenas of the threads that read them.
  if (inParts) message_repository_detail::releaseFreedMemory();
  if (spec.threaded) {
    threadListRows(rows, spec, out);
  } else {
    list.ids.reserve(qsizetype(rows.size()));
    list.flags.reserve(qsizetype(rows.size()));
    list.chrono.reserve(qsizetype(rows.size()));
    for (const ListKeyRow& row : rows) {
      list.ids << row.id;
      list.flags << row.flags;
      list.chrono << row.chrono;
    }
  }
  rows = {};
  std::sort(out.hiddenUnread.begin(), out.hiddenUnread.end());
  state.places = std::make_shared<message_repository_detail::IdPlaces>(
      list.ids.size(), [&list](qsizetype i) { return list.ids[i]; });
  out.turnedRead = message_repository_detail::sortedIds(state.turnedRead);
  return state;
}

// The key rows after a change of the flags of the rows `changed` alone (see watchListKeys):
// those rows read again, with whether they are in the list, and changed in place; none when a
// row joins the list.
std::optional<ListKeysState> withListFlagsChanged(SqlConnection& c, const ListKeysSpec& spec,
                                                  const QString& where, const SqlParams& params,
                                                  const ListKeysState& before,
                                                  const QSet<qint64>& changed) {
  ListKeysState state = before;
  MessageListKeys& out = state.keys;
  MessageListIds& list = out.list;
  out.changedIds = QList<qint64>();
  const bool unreadOnly = spec.list.unreadOnly;
  SqlParams all = params;
  all << sqlList(QList<qint64>(changed.begin(), changed.end()));
  QList<qsizetype> dropped;
  bool joins = false;
  c.selectWhile(
      QStringLiteral("SELECT id, is_read, score, (%1) FROM messages WHERE id IN (SELECT value "
                     "FROM json_each(?))")
          .arg(where),
      all, [&](const SqlRowView& r) {
        const qint64 id = r.integer(0);
        // Left out for its sender whatever its flags.
        if (before.blocked.contains(id)) return true;
        const bool read = r.integer(1) != 0;
        const qint64 score = r.integer(2);
        const bool inList = r.integer(3) != 0;
        const bool kept = spec.keep.contains(id);
        const bool hidden = inList && !kept && hiddenBy(spec, score);
        const qsizetype at = before.places->find(id);
        // What the counts counted of it before, and what they count now.
        const auto unreadHidden =
            std::lower_bound(out.hiddenUnread.begin(), out.hiddenUnread.end(), id);
        const bool wasUnreadHidden = unreadHidden != out.hiddenUnread.end() && *unreadHidden == id;
        const bool wasHidden = state.hidden.contains(id);
        const bool wasOutside = state.outside.contains(id);
        const bool wasReadRow = at >= 0 && (list.flags.at(at) & MessageListIds::read) != 0;
        const bool wasUnread = (at >= 0 && !wasReadRow && !wasOutside) || wasUnreadHidden;
        const bool wasCounted = unreadOnly ? wasUnread : (at >= 0 && !wasOutside) || wasHidden;
        // A row new to the list was never judged by its sender: the list is read again.
        if (spec.blocked && inList && at < 0 && !wasHidden && !wasUnreadHidden) {
          joins = true;
          return false;
        }
        list.unread += qint64(inList && !read) - qint64(wasUnread);
        list.total += qint64(inList && (!unreadOnly || !read)) - qint64(wasCounted);
        if (wasUnreadHidden) out.hiddenUnread.erase(unreadHidden);
        if (wasHidden) state.hidden.remove(id);
        if (hidden && (!unreadOnly || !read)) state.hidden.insert(id);
        if (hidden && !read)
          out.hiddenUnread.insert(
              std::lower_bound(out.hiddenUnread.begin(), out.hiddenUnread.end(), id), id);
        // A listed row of an unread-only list that turns read stays, with keepTurnedRead.
        const bool keptRead = unreadOnly && spec.keepTurnedRead && inList && read && !hidden &&
                              (at >= 0 || state.turnedRead.contains(id));
        if (keptRead)
          state.turnedRead.insert(id);
        else if (!inList || hidden)
          state.turnedRead.remove(id);
        const bool listed = kept || (inList && !hidden && (!(unreadOnly && read) || keptRead));
        if (kept && !inList)
          state.outside.insert(id);
        else
          state.outside.remove(id);
        if (at < 0) {
          joins = listed;
          return !joins;
        }
        if (!listed) {
          dropped.append(at);
          return true;
        }
        // Named even when its flags come back as they were: a holder of its summary may have
        // read it between two writes that this run sees as one (unread, then read again).
        list.flags[at] = message_repository_detail::rowFlags(read, score);
        out.changedIds->append(id);
        return true;
      });
  if (joins || (spec.threaded && !dropped.isEmpty())) return std::nullopt;
  if (!dropped.isEmpty()) {
    // Rows left the list: the rest close up, and the rows are no longer the same.
    message_repository_detail::closeUp(dropped, list.ids, list.flags, list.chrono);
    state.places = std::make_shared<message_repository_detail::IdPlaces>(
        list.ids.size(), [&list](qsizetype i) { return list.ids[i]; });
    out.changedIds.reset();
  }
  out.turnedRead = message_repository_detail::sortedIds(state.turnedRead);
  return state;
}

}  // namespace message_list_keys_detail
}  // namespace

EventStream<MessageListKeys> DriftMessageRepository::watchListKeys(ListKeysSpec spec) {
  using message_list_keys_detail::ListKeysState;
  const MessageListScope& scope = spec.list.scope;
  // A personal list without a name, or a group's, lists nothing here.
  RowSelect select{QStringLiteral("0"), {}};
  if (scope.kind == MessageListScope::Kind::personal && !scope.userName.isEmpty())
    select = personalSelect(scope.id, scope.userName, false);
  else if (scope.kind == MessageListScope::Kind::starred)
    select = starredSelect(scope.id, false);
  // The read of the whole list may take another way to the same rows.
  RowSelect whole = select;
  // A part of the whole list: its rows between two ids bound after the list's parameters.
  const QString range = QStringLiteral(" AND +id BETWEEN ? AND ?");
  QString part =
      select.where == u"0" ? QString() : QStringLiteral("(%1)").arg(select.where) + range;
  if (scope.kind == MessageListScope::Kind::filter && scope.filter) {
    select = filterSelect(scope.id, *scope.filter);
    whole = filterSelect(scope.id, *scope.filter, true);
    part = QStringLiteral("id IN (SELECT id FROM messages WHERE (%1)").arg(select.where) + range +
           QStringLiteral(")");
  }
  return _database.worker()
      .watchChanges<ListKeysState>(
          listTables(scope), listKeys(scope),
          [spec, select, whole, part](SqlConnection& c, const WatchChanges& changes,
                                      const ListKeysState* previous) {
            if (previous && !changes.everything)
              if (auto changed = message_list_keys_detail::withListFlagsChanged(
                      c, spec, select.where, select.params, *previous, changes.flagRows))
                return std::move(*changed);
            const QList<qint64>& seed = spec.turnedRead;
            // The size the list had, where it was read before.
            const qsizetype expected =
                previous ? previous->keys.list.ids.size() + previous->hidden.size() : -1;
            return message_list_keys_detail::readListKeys(
                c, spec, whole.where, whole.params,
                previous ? previous->turnedRead : QSet<qint64>(seed.begin(), seed.end()), part,
                expected);
          })
      .map([](const ListKeysState& state) { return state.keys; });
}

}  // namespace lw
