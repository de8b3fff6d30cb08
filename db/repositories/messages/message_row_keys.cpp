// The key rows of a group's list (watchRowKeys): read from the order's index, the index of unread
// rows and the index of negative scores, in threads from the index of thread identities; after a
// change of flags alone only the changed rows are read again. And where a reader opens a group
// (entryCandidates), among the rows its key rows list.
#include <QList>
#include <QSet>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <tuple>
#include <utility>
#include <vector>

#include "db/larkwing_database.h"
#include "db/message_sort_keys.h"
#include "db/repositories/messages/message_repository_p.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace message_row_keys_detail {

// A watch of key rows between its runs: the last value, where its rows stand, and the rows of an
// unread-only list kept listed for having turned read while it lives.
struct RowKeysState {
  MessageRowKeys keys;
  std::shared_ptr<const message_repository_detail::IdPlaces> places;
  QSet<qint64> turnedRead;
  // The rows left out for their sender.
  QSet<qint64> blocked;
};

// The rows an unread-only list holds beyond its unread ones, in id order: those that turned read
// while the watch lives (with keepTurnedRead), and the kept ones.
QList<qint64> extraRowsOf(const RowKeysSpec& spec, const QSet<qint64>& turnedRead) {
  QList<qint64> out;
  if (!spec.unreadOnly) return out;
  if (spec.keepTurnedRead) out = QList<qint64>(turnedRead.begin(), turnedRead.end());
  out += spec.keep;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The group's ids in one of its indexes' order of rows (id order within a key).
QList<qint64> indexIds(SqlConnection& c, const QString& sql, qint64 groupId, qsizetype expected) {
  QList<qint64> ids;
  ids.reserve(expected);
  c.selectEach(sql, {groupId}, [&ids](const SqlRowView& r) { ids << r.integer(0); });
  return ids;
}

// The group's unread ids, in id order.
QList<qint64> unreadIdsOf(SqlConnection& c, qint64 groupId, qsizetype expected) {
  return indexIds(c,
                  QStringLiteral("SELECT id FROM messages INDEXED BY idx_messages_group_read WHERE "
                                 "group_id = ? AND is_read = 0"),
                  groupId, expected);
}

// The group's messages scoring below 0 (id, score), lowest score first.
QList<std::pair<qint64, qint64>> negativeScoresOf(SqlConnection& c, qint64 groupId) {
  QList<std::pair<qint64, qint64>> out;
  c.selectEach(QStringLiteral("SELECT id, score FROM messages INDEXED BY "
                              "idx_messages_group_negative WHERE group_id = ? AND score < 0"),
               {groupId}, [&out](const SqlRowView& r) {
                 out.append({r.integer(0), r.integer(1)});
               });
  return out;
}

// A whole group's ids in a time order (q: along the order's index, the group's rows alone), with
// its unread ids, read at once on several connections: the list in parts of its key range, each
// part a range of the index read on its own, the unread ids beside them. The parts' bounds are
// keys of rows sampled across the group's id range, so that each part holds about as many rows.
// None where the file, the order or the group does not lend itself to it (the caller reads on
// its own connection alone).
struct OrderedIds {
  QList<qint64> ids;
  QList<qint64> unread;
};

std::optional<OrderedIds> orderedIdsInParts(SqlConnection& c,
                                            const message_repository_detail::ListQuery& q,
                                            qint64 groupId, qsizetype expected,
                                            qsizetype unreadExpected) {
  const char* file = sqlite3_db_filename(c.handle(), "main");
  const int count = message_repository_detail::partCount();
  if (!file || !*file || !sqlite3_get_autocommit(c.handle()) || count < 2 ||
      expected < message_repository_detail::threadKeysInPartsFrom ||
      (q.order != MessageOrder::byDate && q.order != MessageOrder::byArrival))
    return std::nullopt;
  const QString key = messageOrderKeySql(q.order);
  // A key without a value sorts before every other and lies in no range: such a group is read
  // in one.
  if (c.selectOne(QStringLiteral("SELECT 1 FROM %1 WHERE (%2) AND %3 IS NULL LIMIT 1")
                      .arg(q.from, q.where, key),
                  q.params))
    return std::nullopt;
  const std::optional<std::pair<qint64, qint64>> span =
      message_repository_detail::groupIdSpan(c, groupId);
  if (!span) return std::nullopt;
  const qint64 lo = span->first, hi = span->second;
  if (hi - lo < 2 * qint64(count) || hi - lo > (qint64(1) << 48)) return std::nullopt;
  constexpr int samples = 64;
  const QString sample =
      QStringLiteral(
          "SELECT %1 FROM messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = ?1 "
          "AND id >= ?2 ORDER BY id LIMIT 1")
          .arg(key);
  std::vector<qint64> keys;
  keys.reserve(samples);
  for (int i = 0; i < samples; ++i)
    if (const auto row =
            c.selectOne(sample, {groupId, lo + (hi - lo) * (2 * i + 1) / (2 * samples)});
        row && row->at(0).isInteger())
      keys.push_back(row->at(0).toInteger());
  if (keys.size() < size_t(count)) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  // Part k holds the keys from bounds[k - 1] up to before bounds[k] (the first from the lowest,
  // the last to the highest).
  std::vector<qint64> bounds;
  for (int k = 1; k < count; ++k) bounds.push_back(keys[keys.size() * size_t(k) / size_t(count)]);
  const auto partQuery = [&](int k) {
    message_repository_detail::ListQuery part = q;
    part.where = QStringLiteral("(") + q.where + QStringLiteral(")");
    if (k > 0) {
      part.where += QStringLiteral(" AND %1 >= ?").arg(key);
      part.params << bounds[size_t(k - 1)];
    }
    if (k < count - 1) {
      part.where += QStringLiteral(" AND %1 < ?").arg(key);
      part.params << bounds[size_t(k)];
    }
    return part;
  };
  std::vector<QList<qint64>> parts(static_cast<size_t>(count));
  const auto readPart = [&](SqlConnection& on, int k) {
    const message_repository_detail::ListQuery part = partQuery(k);
    QList<qint64>& ids = parts[size_t(k)];
    ids.reserve(expected / count + expected / 8 + 1024);
    on.selectEach(message_repository_detail::listSql(part, false, QStringLiteral("id")),
                  message_repository_detail::listParams(part, std::nullopt, -1),
                  [&ids](const SqlRowView& r) { ids << r.integer(0); });
  };
  OrderedIds out;
  // A job for each part and one more for the unread ids; what another connection could not read,
  // this one reads after its own part.
  const std::optional<std::vector<char>> ran =
      message_repository_detail::runInParts(c, count + 1, [&](SqlConnection& on, int k) {
        if (k < count)
          readPart(on, k);
        else
          out.unread = unreadIdsOf(on, groupId, unreadExpected);
      });
  if (!ran) return std::nullopt;
  const std::vector<char>& done = *ran;
  for (int k = 1; k < count; ++k)
    if (!done[size_t(k)]) {
      parts[size_t(k)].clear();
      readPart(c, k);
    }
  if (!done[size_t(count)]) out.unread = unreadIdsOf(c, groupId, unreadExpected);
  qsizetype total = 0;
  for (const QList<qint64>& part : parts) total += part.size();
  out.ids.reserve(total);
  // Newest first: the part of the highest keys first.
  for (int i = 0; i < count; ++i) {
    QList<qint64>& part = parts[size_t(q.descending ? count - 1 - i : i)];
    out.ids += part;
    part = {};
  }
  return out;
}

// The whole key rows of the list, read from the indexes alone (the few rows kept beyond the
// unread ones of an unread-only list from their table rows).
RowKeysState readRowKeys(SqlConnection& c, const RowKeysSpec& spec,
                         const QSet<qint64>& turnedRead) {
  RowKeysState state;
  state.turnedRead = spec.unreadOnly && spec.keepTurnedRead ? turnedRead : QSet<qint64>();
  MessageRowKeys& out = state.keys;
  const QList<qint64> extra = extraRowsOf(spec, state.turnedRead);
  std::tie(out.total, out.unread) = message_repository_detail::groupCounts(c, spec.groupId);
  const QList<std::pair<qint64, qint64>> negatives = negativeScoresOf(c, spec.groupId);
  const QList<qint64> blocked =
      spec.blocked ? message_repository_detail::blockedIdsOf(c, spec.groupId, *spec.blocked)
                   : QList<qint64>();
  state.blocked = QSet<qint64>(blocked.begin(), blocked.end());
  // The hidden ones in id order (so the unread among them come in id order too); kept rows are
  // never hidden, blocked ones are left out for their sender.
  QList<qint64> hidden;
  for (const auto& [id, score] : negatives)
    if (spec.hiddenScore && score <= *spec.hiddenScore && !spec.keep.contains(id) &&
        !state.blocked.contains(id))
      hidden.append(id);
  std::sort(hidden.begin(), hidden.end());
  // Every row left out, in id order.
  QList<qint64> leftOut = hidden + blocked;
  std::sort(leftOut.begin(), leftOut.end());
  if (spec.threaded) {
    message_repository_detail::ThreadKeysRead read = message_repository_detail::threadKeysOf(
        c, spec.groupId, spec.unreadOnly, extra,
        spec.unreadOnly ? out.unread + extra.size() : out.total);
    QList<MessageThreadKey>& keys = read.keys;
    if (!leftOut.isEmpty()) {
      // The keys are in id order: the few left out found by search, the rest closed up.
      std::vector<bool> drop(size_t(keys.size()), false);
      for (qint64 id : std::as_const(leftOut)) {
        const auto it = std::lower_bound(
            keys.cbegin(), keys.cend(), id,
            [](const MessageThreadKey& k, qint64 wanted) { return k.id < wanted; });
        if (it == keys.cend() || it->id != id) continue;
        drop[size_t(it - keys.cbegin())] = true;
        if (!it->isRead && !state.blocked.contains(id)) out.hiddenUnread.append(id);
      }
      // Each key's new index (or -1), and the runs with it, in the same order.
      std::vector<qint32> moved(read.runs.empty() ? 0 : size_t(keys.size()));
      qsizetype to = 0;
      for (qsizetype i = 0; i < keys.size(); ++i) {
        if (!moved.empty()) moved[size_t(i)] = drop[size_t(i)] ? -1 : qint32(to);
        if (!drop[size_t(i)]) keys[to++] = keys[i];
      }
      keys.resize(to);
      for (ThreadKeyRun& run : read.runs) {
        size_t kept = 0;
        for (const quint64 item : run.items)
          if (const qint32 now = moved[quint32(item)]; now >= 0)
            run.items[kept++] = (item >> 32) << 32 | quint32(now);
        run.items.resize(kept);
      }
    }
    out.rows = read.runs.empty()
                   ? flattenThreadKeys(keys, spec.byActivity, spec.descending)
                   : flattenThreadKeys(keys, spec.byActivity, spec.descending, read.runs);
    read.runs = {};
    state.places = std::make_shared<message_repository_detail::IdPlaces>(
        out.rows.size(), [&out](qsizetype i) { return out.rows[i].item; });
    out.flags.resize(out.rows.size());
    quint8* flags = out.flags.data();
    const bool dated = spec.unreadOnly && spec.keepTurnedRead;
    if (dated) out.dateKeys.resize(out.rows.size());
    for (const MessageThreadKey& k : std::as_const(keys)) {
      if (const qsizetype at = state.places->find(k.id); at >= 0) {
        flags[at] = k.isRead ? MessageListIds::read : 0;
        if (dated) out.dateKeys[at] = k.dateKey;
      }
    }
    const bool large = keys.size() >= message_repository_detail::threadKeysInPartsFrom;
    keys = {};
    if (large) message_repository_detail::releaseFreedMemory();
  } else {
    // Few unread rows of an unread-only list: those rows sorted, not a walk over the whole group.
    const bool fewUnread = spec.unreadOnly && 8 * out.unread < out.total;
    message_repository_detail::ListQuery q{
        fewUnread ? QStringLiteral("messages INDEXED BY idx_messages_group_read")
                  : QStringLiteral("messages INDEXED BY ") +
                        QString::fromLatin1(message_repository_detail::orderIndex(spec.order)),
        fewUnread ? QStringLiteral("group_id = ? AND is_read = 0") : QStringLiteral("group_id = ?"),
        {spec.groupId},
        spec.order,
        spec.descending};
    if (fewUnread && !extra.isEmpty()) {
      // The unread rows and the few kept beyond them, sorted together.
      const QString columns =
          QStringLiteral("id, group_id, written_at, arrived_at, subject, from_name");
      q.from = QStringLiteral("(SELECT ") + columns +
               QStringLiteral(
                   " FROM messages INDEXED BY idx_messages_group_read WHERE group_id "
                   "= ?1 AND is_read = 0 UNION ALL SELECT ") +
               columns +
               QStringLiteral(
                   " FROM messages WHERE id IN (SELECT value FROM json_each(?2)) AND "
                   "group_id = ?1 AND is_read <> 0)");
      q.where = QStringLiteral("1");
      q.params = {spec.groupId, sqlList(extra)};
    }
    std::optional<OrderedIds> inParts =
        fewUnread ? std::nullopt : orderedIdsInParts(c, q, spec.groupId, out.total, out.unread);
    const QList<qint64> unread =
        inParts ? std::move(inParts->unread) : unreadIdsOf(c, spec.groupId, out.unread);
    const message_repository_detail::IdPlaces unreadAt(
        unread.size(), [&unread](qsizetype i) { return unread[i]; });
    for (qint64 id : std::as_const(hidden))
      if (unreadAt.find(id) >= 0) out.hiddenUnread.append(id);
    QList<qint64> ids;
    if (inParts) {
      ids = std::move(inParts->ids);
      inParts.reset();
    } else {
      ids.reserve(fewUnread ? out.unread + extra.size() : out.total);
      c.selectEach(message_repository_detail::listSql(q, false, QStringLiteral("id")),
                   message_repository_detail::listParams(q, std::nullopt, -1),
                   [&ids](const SqlRowView& r) { ids << r.integer(0); });
    }
    if (spec.unreadOnly && !fewUnread)
      ids.removeIf([&unreadAt, &extra](qint64 id) {
        return unreadAt.find(id) < 0 && !std::binary_search(extra.cbegin(), extra.cend(), id);
      });
    if (!leftOut.isEmpty()) {
      // The few rows left out found by their places, not each row looked up among them.
      const message_repository_detail::IdPlaces all(ids.size(),
                                                    [&ids](qsizetype i) { return ids[i]; });
      std::vector<bool> drop(size_t(ids.size()), false);
      for (qint64 id : std::as_const(leftOut))
        if (const qsizetype at = all.find(id); at >= 0) drop[size_t(at)] = true;
      qsizetype to = 0;
      for (qsizetype i = 0; i < ids.size(); ++i)
        if (!drop[size_t(i)]) ids[to++] = ids[i];
      ids.resize(to);
    }
    out.rows.resize(ids.size());
    ThreadRow<qint64>* rows = out.rows.data();
    for (qsizetype i = 0; i < ids.size(); ++i) rows[i] = ThreadRow<qint64>{ids[i], 0, false};
    state.places = std::make_shared<message_repository_detail::IdPlaces>(
        ids.size(), [&ids](qsizetype i) { return ids[i]; });
    out.flags.fill(MessageListIds::read, ids.size());
    quint8* flags = out.flags.data();
    for (qint64 id : unread)
      if (const qsizetype at = state.places->find(id); at >= 0) flags[at] = 0;
  }
  quint8* flags = out.flags.data();
  for (const auto& [id, score] : negatives)
    if (const qsizetype at = state.places->find(id); at >= 0)
      flags[at] |= MessageListIds::negativeScore;
  if (spec.unreadOnly) out.total = out.unread;
  out.turnedRead = message_repository_detail::sortedIds(state.turnedRead);
  return state;
}

// The key rows after a change of the flags of the rows `changed` alone: those rows read again and
// changed in place. None when the change adds a row to the list or takes one out of threads: then
// the whole list is read again.
std::optional<RowKeysState> withFlagsChanged(SqlConnection& c, const RowKeysSpec& spec,
                                             const RowKeysState& before,
                                             const QSet<qint64>& changed) {
  RowKeysState state = before;
  MessageRowKeys& out = state.keys;
  out.changedIds = QList<qint64>();
  const QList<qint64> ids(changed.begin(), changed.end());
  QList<qsizetype> dropped;
  bool fail = false;
  c.selectWhile(
      QStringLiteral("SELECT id, group_id, is_read, score FROM messages WHERE id IN (SELECT value "
                     "FROM json_each(?))"),
      {sqlList(ids)}, [&](const SqlRowView& r) {
        if (r.integer(1) != spec.groupId) return true;
        const qint64 id = r.integer(0);
        // Left out for its sender whatever its flags.
        if (before.blocked.contains(id)) return true;
        const bool read = r.integer(2) != 0;
        const qint64 score = r.integer(3);
        const bool kept = spec.keep.contains(id);
        const bool hidden = !kept && spec.hiddenScore && score <= *spec.hiddenScore;
        const qsizetype at = before.places->find(id);
        // A listed row of an unread-only list that turns read stays, with keepTurnedRead.
        const bool keptRead = spec.unreadOnly && spec.keepTurnedRead && read &&
                              (at >= 0 || state.turnedRead.contains(id));
        const bool listed = kept || (!hidden && (!(spec.unreadOnly && read) || keptRead));
        if (keptRead && !hidden) state.turnedRead.insert(id);
        if (hidden) {
          const bool known = out.hiddenUnread.contains(id);
          if (!read && !known) {
            out.hiddenUnread.insert(
                std::lower_bound(out.hiddenUnread.begin(), out.hiddenUnread.end(), id), id);
          } else if (read && known) {
            out.hiddenUnread.removeOne(id);
          }
        }
        if (at < 0) {
          fail = listed;
          return !fail;
        }
        if (!listed) {
          fail = spec.threaded;
          dropped.append(at);
          return !fail;
        }
        // Named even when its flags come back as they were: a holder of its summary may have
        // read it between two writes that this run sees as one (unread, then read again).
        out.flags[at] = message_repository_detail::rowFlags(read, score);
        out.changedIds->append(id);
        return true;
      });
  if (fail) return std::nullopt;
  std::tie(out.total, out.unread) = message_repository_detail::groupCounts(c, spec.groupId);
  if (spec.unreadOnly) out.total = out.unread;
  if (!dropped.isEmpty()) {
    // Rows left a flat list: the rest close up, and the rows are no longer the same.
    message_repository_detail::closeUp(dropped, out.rows, out.flags);
    state.places = std::make_shared<message_repository_detail::IdPlaces>(
        out.rows.size(), [&out](qsizetype i) { return out.rows[i].item; });
    out.changedIds.reset();
  }
  out.turnedRead = message_repository_detail::sortedIds(state.turnedRead);
  return state;
}

// An unread row by its exact time.
struct TimedRow {
  qint64 chrono = 0;
  qint64 id = 0;
  bool operator<(const TimedRow& o) const {
    return std::tie(chrono, id) < std::tie(o.chrono, o.id);
  }
};

std::optional<qint64> idOf(const std::optional<TimedRow>& row) {
  return row ? std::optional<qint64>(row->id) : std::nullopt;
}

void takeEarlier(std::optional<TimedRow>& best, const TimedRow& row) {
  if (!best || row < *best) best = row;
}

// The answers of entryCandidates, inside one read.
EntryCandidates entryCandidatesOf(SqlConnection& c, const EntrySpec& spec) {
  // The unread rows the key rows leave out.
  QSet<qint64> leftOut;
  if (spec.hiddenScore)
    for (const auto& [id, score] : negativeScoresOf(c, spec.groupId))
      if (score <= *spec.hiddenScore && !spec.keep.contains(id)) leftOut.insert(id);
  if (spec.blocked)
    for (qint64 id : message_repository_detail::blockedIdsOf(c, spec.groupId, *spec.blocked))
      leftOut.insert(id);
  const QString key = QStringLiteral("fido_date_key(written_at, arrived_at)");
  const QString from = QStringLiteral(
      " FROM messages INDEXED BY idx_messages_group_unread_date WHERE group_id = ? AND "
      "is_read = 0");
  const auto timed = [](const SqlRowView& r) {
    return TimedRow{chronoMillisOfColumns(r.bytes(1), r.integer(2)), r.integer(0)};
  };
  // The rows of one second, with their exact times (those not left out, and with an id above
  // `above` when given).
  const auto second = [&](qint64 k, std::optional<qint64> above) {
    QList<TimedRow> rows;
    c.selectEach(QStringLiteral("SELECT id, written_at, arrived_at") + from +
                     QStringLiteral(" AND ") + key + QStringLiteral(" = ? AND id > ?"),
                 {spec.groupId, k, above.value_or(std::numeric_limits<qint64>::min())},
                 [&](const SqlRowView& r) {
                   if (!leftOut.contains(r.integer(0))) rows << timed(r);
                 });
    return rows;
  };
  // The first second from `start` on (backwards with `descending`) holding a row not left out
  // (with an id above `above` when given).
  const auto firstSecond = [&](std::optional<qint64> start, bool descending,
                               std::optional<qint64> above) {
    std::optional<qint64> found;
    const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    SqlParams params{spec.groupId};
    QString sql = QStringLiteral("SELECT ") + key + QStringLiteral(", id") + from;
    if (start) {
      sql += QStringLiteral(" AND ") + key +
             (descending ? QStringLiteral(" <= ?") : QStringLiteral(" >= ?"));
      params << *start;
    }
    if (above) {
      sql += QStringLiteral(" AND id > ?");
      params << *above;
    }
    sql += QStringLiteral(" ORDER BY ") + key + dir + QStringLiteral(", id") + dir;
    c.selectWhile(sql, params, [&](const SqlRowView& r) {
      if (leftOut.contains(r.integer(1))) return true;
      found = r.integer(0);
      return false;
    });
    return found;
  };
  const auto earliestOf = [](const QList<TimedRow>& rows) {
    std::optional<TimedRow> best;
    for (const TimedRow& row : rows) takeEarlier(best, row);
    return best;
  };
  EntryCandidates out;
  if (const auto k = firstSecond(std::nullopt, false, std::nullopt))
    out.earliest = idOf(earliestOf(second(*k, std::nullopt)));
  if (const auto k = firstSecond(std::nullopt, true, std::nullopt)) {
    const QList<TimedRow> rows = second(*k, std::nullopt);
    if (!rows.isEmpty()) out.latest = std::max_element(rows.cbegin(), rows.cend())->id;
  }
  if (!spec.position || !spec.messageId || !out.earliest) return out;
  const qint64 p = *spec.position, m = *spec.messageId;
  // At the position or after it: the position's own second judged row by row, else the next
  // second holding a row (all of whose rows are after it).
  const qint64 s0 = (p - ((p % 1000) + 1000) % 1000) / 1000;
  std::optional<TimedRow> firstNew;
  for (const TimedRow& row : second(s0, std::nullopt))
    if (row.chrono > p || (row.chrono == p && row.id >= m)) takeEarlier(firstNew, row);
  if (!firstNew)
    if (const auto k = firstSecond(s0 + 1, false, std::nullopt))
      firstNew = earliestOf(second(*k, std::nullopt));
  // Above the top: the rows themselves when few, else the first second holding one.
  if (spec.top) {
    constexpr int few = 4096;
    QList<TimedRow> above;
    c.selectWhile(QStringLiteral("SELECT id, written_at, arrived_at FROM messages INDEXED BY "
                                 "idx_messages_group_read WHERE group_id = ? AND is_read = 0 AND "
                                 "id > ?"),
                  {spec.groupId, *spec.top}, [&](const SqlRowView& r) {
                    if (!leftOut.contains(r.integer(0))) above << timed(r);
                    return above.size() <= few;
                  });
    if (above.size() <= few) {
      for (const TimedRow& row : std::as_const(above)) takeEarlier(firstNew, row);
    } else if (const auto k = firstSecond(std::nullopt, false, spec.top)) {
      if (const auto best = earliestOf(second(*k, spec.top))) takeEarlier(firstNew, *best);
    }
  }
  out.firstNew = idOf(firstNew);
  return out;
}

}  // namespace message_row_keys_detail
}  // namespace

namespace message_repository_detail {

QList<qint64> sortedIds(const QSet<qint64>& ids) {
  QList<qint64> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace message_repository_detail

EventStream<MessageRowKeys> DriftMessageRepository::watchRowKeys(RowKeysSpec spec) {
  using message_row_keys_detail::RowKeysState;
  const MessageListScope scope = MessageListScope::group(spec.groupId);
  return _database.worker()
      .watchChanges<RowKeysState>(
          listTables(scope), listKeys(scope),
          [spec](SqlConnection& c, const WatchChanges& changes, const RowKeysState* previous) {
            if (previous && !changes.everything)
              if (auto changed = message_row_keys_detail::withFlagsChanged(c, spec, *previous,
                                                                           changes.flagRows))
                return std::move(*changed);
            const QList<qint64>& seed = spec.turnedRead;
            return message_row_keys_detail::readRowKeys(
                c, spec, previous ? previous->turnedRead : QSet<qint64>(seed.begin(), seed.end()));
          })
      .map([](const RowKeysState& state) { return state.keys; });
}

QCoro::Task<EntryCandidates> DriftMessageRepository::entryCandidates(EntrySpec spec) {
  auto task = _database.worker().read(
      [spec](SqlConnection& c) { return message_row_keys_detail::entryCandidatesOf(c, spec); });
  EntryCandidates out = co_await task;
  co_return out;
}

}  // namespace lw
