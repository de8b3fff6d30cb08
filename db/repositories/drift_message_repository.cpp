#include "db/repositories/drift_message_repository.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <array>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <tuple>
#include <utility>
#include <vector>

#include "core/search/filters.h"
#include "core/runtime/json.h"
#include "core/search/search_text.h"
#include "core/text/text.h"
#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/message_filter_sql.h"
#include "db/message_quick_tokens.h"
#include "db/message_rare_chars.h"
#include "db/message_sort_keys.h"
#include "db/message_thread_ids.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"
#include <sqlite3.h>

namespace lw {

namespace {
namespace drift_message_repository_detail {

const QList<TableUpdate>& messageTables() {
  static const QList<TableUpdate> tables{
      {messagesTable()}, {messageBodiesTable()}, {messageFilesTable()}};
  return tables;
}

// The same tables, written only in rows of `groups`.
QList<TableUpdate> messageTablesOf(const QSet<qint64>& groups) {
  QList<TableUpdate> tables = messageTables();
  for (TableUpdate& table : tables) table.groups = groups;
  return tables;
}

// The messages table, written in rows of `groups` (of groups not known when empty).
QList<TableUpdate> messagesOnly(QSet<qint64> groups = {}) {
  return {{messagesTable(), UpdateKind::any, std::move(groups)}};
}

// The groups that hold the messages `ids` (one parameter, as sqlList gives it).
QSet<qint64> groupsOfIds(SqlConnection& c, const SqlValue& ids) {
  QSet<qint64> groups;
  c.selectEach(QStringLiteral("SELECT DISTINCT group_id FROM messages WHERE id IN (SELECT value "
                              "FROM json_each(?))"),
               {ids}, [&groups](const SqlRowView& r) { groups.insert(r.integer(0)); });
  return groups;
}

// Writes rows of the messages `ids` in one transaction and then tells the watchers of the
// messages' groups, and only them. `job(c, ids)` runs only when one of the messages exists;
// when none does, nothing is written and nobody is told.
template <typename Job>
QCoro::Task<> writeMessagesByIds(DatabaseWorker& worker, QList<TableUpdate> tables,
                                 const QList<qint64>& ids, Job job) {
  auto task = worker.transaction([ids = sqlList(ids), job = std::move(job)](Transaction& tx) {
    return tx.run([&ids, &job](SqlConnection& c) {
      QSet<qint64> groups = groupsOfIds(c, ids);
      if (!groups.isEmpty()) job(c, ids);
      return groups;
    });
  });
  const QSet<qint64> groups = co_await task;
  if (groups.isEmpty()) co_return;
  for (TableUpdate& table : tables) table.groups = groups;
  worker.notifyUpdates(tables);
}

// Writes the flag `changes` into the rows of the messages `ids` in one transaction, one
// statement per `perStatement` of them, telling only their groups' watchers, and which rows
// changed, once at the end. The ids go into the statements in ascending order, so that each
// statement writes rows that lie close together in the file (a list's order scatters them); with
// `unless`, a condition (with its parameter) that spares the rows the change would leave as they
// are.
QCoro::Task<> updateMessagesByIds(DatabaseWorker& worker, const QList<qint64>& ids,
                                  const MessagesCompanion& changes,
                                  std::optional<std::pair<QString, SqlValue>> unless = std::nullopt,
                                  qsizetype perStatement = DriftMessageRepository::batchSize) {
  // Every caller changes flags alone (read, starred, score).
  QList<TableUpdate> tables = messagesOnly();
  for (TableUpdate& table : tables) table.flagRows = ids;
  QList<qint64> sorted = ids;
  if (!std::is_sorted(sorted.cbegin(), sorted.cend())) std::sort(sorted.begin(), sorted.end());
  return writeMessagesByIds(
      worker, std::move(tables), ids,
      [changes = changes.toChangeSet(), sorted = std::move(sorted), unless = std::move(unless),
       perStatement](SqlConnection& c, const SqlValue&) {
        QString where = QStringLiteral("id IN (SELECT value FROM json_each(?))");
        if (unless) where += QStringLiteral(" AND ") + unless->first;
        for (qsizetype start = 0; start < sorted.size(); start += perStatement) {
          SqlParams params{sqlList(sorted.mid(start, perStatement))};
          if (unless) params << unless->second;
          messagesTable().update(c, changes, where, params);
        }
      });
}

// The summaries of the stored ones of `ids`, by id.
QHash<qint64, MessageSummary> summariesById(SqlConnection& c, const QList<qint64>& ids);

// A list read before with the rows `changed` read again in their places: what a list whose
// membership and order no flag decides becomes after a change of flags alone. A changed row that
// is gone from the store leaves the list.
QList<MessageSummary> withFlagsReadAgain(SqlConnection& c, const QList<MessageSummary>& before,
                                         const QSet<qint64>& changed) {
  QList<qint64> listed;
  QList<qsizetype> at;
  for (qsizetype i = 0; i < before.size() && listed.size() < changed.size(); ++i)
    if (changed.contains(before[i].id())) {
      listed.append(before[i].id());
      at.append(i);
    }
  QList<MessageSummary> out = before;
  if (listed.isEmpty()) return out;
  const QHash<qint64, MessageSummary> now = summariesById(c, listed);
  bool gone = false;
  for (qsizetype k = 0; k < listed.size(); ++k) {
    const auto it = now.constFind(listed[k]);
    if (it == now.cend())
      gone = true;
    else
      out[at[k]] = *it;
  }
  if (gone)
    out.removeIf([&now, &changed](const MessageSummary& m) {
      return changed.contains(m.id()) && !now.contains(m.id());
    });
  return out;
}

// How many messages the group holds, as its count row says (0 without one).
qint64 groupTotal(SqlConnection& c, qint64 groupId) {
  const auto counts = c.selectOne(
      QStringLiteral("SELECT total FROM group_message_counts WHERE group_id = ?"), {groupId});
  return counts ? counts->at(0).toInteger() : 0;
}

QString placeholders(qsizetype count) {
  QString out;
  out.reserve(int(count) * 2);
  for (qsizetype i = 0; i < count; ++i) out += i ? QStringLiteral(",?") : QStringLiteral("?");
  return out;
}

QString jsonList(const QStringList& list) {
  Json array = Json::array();
  for (const QString& s : list) array.push_back(jsonString(s));
  return writeJson(array);
}

// The columns a message's content fills, as a new message and replaceContent write them.
MessagesCompanion contentChanges(const IncomingMessage& m) {
  const AddresseeColumns from = addresseeToColumns(m.from());
  const AddresseeColumns to = addresseeToColumns(m.to());
  MessagesCompanion c;
  c.fromName = from.name;
  c.fromFtn = from.ftn;
  c.fromRaw = from.raw;
  c.toName = to.name;
  c.toFtn = to.ftn;
  c.toRaw = to.raw;
  c.subject = m.subject();
  c.writtenAt = m.writtenAt() && m.writtenAt()->isCalendarValid()
                    ? std::optional<QString>(naiveToText(*m.writtenAt()))
                    : std::nullopt;
  c.msgidOrigin = m.msgId() ? std::optional<QString>(m.msgId()->origin()) : std::nullopt;
  c.msgidSerial = m.msgId() ? std::optional<QString>(m.msgId()->serial()) : std::nullopt;
  c.replyOrigin = m.replyTo() ? std::optional<QString>(m.replyTo()->origin()) : std::nullopt;
  c.replySerial = m.replyTo() ? std::optional<QString>(m.replyTo()->serial()) : std::nullopt;
  c.nntpMessageId = m.nntpMessageId();
  c.nntpReferences = jsonList(m.references());
  c.articleNumber = m.articleNumber();
  c.attrs = qint64(m.attrs());
  c.security = m.security();
  return c;
}

MessagesCompanion newMessageChanges(const DriftMessageRepository::NewMessage& m) {
  MessagesCompanion c = contentChanges(m.message);
  c.groupId = m.groupId;
  c.arrivedAt = m.message.arrivedAt().toMSecsSinceEpoch();
  c.badMailReason = m.badMailReason;
  c.score = m.score;
  c.isRead = m.read;
  return c;
}

MessageBodiesCompanion bodyChanges(qint64 id, const IncomingMessage& m) {
  MessageBodiesCompanion b;
  b.messageId = id;
  b.bodyText = m.body().text();
  b.bodyCodec = m.body().codec();
  b.bodyRaw = m.body().raw();
  b.bodyWarnings = jsonList(m.body().warnings());
  b.ftnJson = ftnExtrasToJson(m.extras());
  b.rawHeaderLines = jsonList(m.rawHeaderLines());
  b.rawBytes = m.rawBytes();
  return b;
}

void insertBody(SqlConnection& c, qint64 id, const IncomingMessage& m) {
  messageBodiesTable().insert(c, bodyChanges(id, m).toChangeSet());
  // A body stored with its message is indexed with it; a later one (a replaced content) is
  // queued for the full-text index here.
  queueLateBody(c, id);
}

void deleteIds(SqlConnection& c, const QList<qint64>& ids) {
  // All inside the caller's transaction; the ids are one parameter.
  const SqlParams params{sqlList(ids)};
  c.execute(QStringLiteral("DELETE FROM message_bodies WHERE message_id IN (SELECT value FROM "
                           "json_each(?))"),
            params);
  c.execute(QStringLiteral("DELETE FROM message_files WHERE message_id IN (SELECT value FROM "
                           "json_each(?))"),
            params);
  c.execute(QStringLiteral("DELETE FROM messages WHERE id IN (SELECT value FROM json_each(?))"),
            params);
}

// How many rows the reads of this process have made summaries of.
std::atomic<qint64> rowsMadeSummaries{0};

QList<MessageSummary> summaries(const QList<SqlRow>& rows) {
  rowsMadeSummaries += rows.size();
  QList<MessageSummary> out;
  out.reserve(rows.size());
  for (const SqlRow& r : rows) out.append(summaryFromRow(MessageRow::fromRow(r)));
  return out;
}

QHash<qint64, MessageSummary> summariesById(SqlConnection& c, const QList<qint64>& ids) {
  QHash<qint64, MessageSummary> byId;
  constexpr qsizetype chunk = 30000;
  for (qsizetype from = 0; from < ids.size(); from += chunk) {
    const QList<qint64> part = ids.mid(from, chunk);
    SqlParams params(part.begin(), part.end());
    for (MessageSummary& m :
         summaries(c.select(QStringLiteral("SELECT * FROM messages WHERE id IN (%1)")
                                .arg(placeholders(part.size())),
                            params)))
      byId.insert(m.id(), std::move(m));
  }
  return byId;
}

// The summaries of `ids` in their order, the ids not among them left out.
QList<MessageSummary> inOrderOf(const QList<qint64>& ids,
                                const QHash<qint64, MessageSummary>& byId) {
  QList<MessageSummary> out;
  out.reserve(byId.size());
  for (qint64 id : ids)
    if (const auto it = byId.constFind(id); it != byId.cend()) out.append(*it);
  return out;
}

// A message as a filter sees it: the summary and, when the filter reads it, the body text (none
// for a message without a body row).
using FilterCandidates = QList<std::pair<MessageSummary, std::optional<QString>>>;

QString filterSelectSql(bool withBodies) {
  return withBodies ? QStringLiteral(
                          "SELECT messages.*, message_bodies.body_text AS "
                          "fido_filter_body FROM messages LEFT OUTER JOIN "
                          "message_bodies ON message_bodies.message_id = messages.id")
                    : QStringLiteral("SELECT * FROM messages");
}

FilterCandidates filterCandidates(const QList<SqlRow>& rows, bool withBodies) {
  FilterCandidates out;
  out.reserve(rows.size());
  for (const SqlRow& r : rows) {
    std::optional<QString> body;
    if (withBodies) {
      const SqlValue& v = r.at(u"fido_filter_body");
      if (!v.isNull()) body = v.toText();
    }
    out.append({summaryFromRow(MessageRow::fromRow(r)), std::move(body)});
  }
  return out;
}

QList<MessageSummary> accepted(const FilterNode& tree, const FilterCandidates& candidates) {
  QList<MessageSummary> kept;
  for (const auto& [summary, body] : candidates)
    if (tree.evaluate(FilterContext(summary, body))) kept.append(summary);
  return kept;
}

[[noreturn]] void malformedCursor(const QString& cursor) {
  throw FormatError(QStringLiteral("Malformed page cursor"), cursor);
}

std::pair<qint64, qint64> readIntegerCursor(const QString& cursor) {
  Json json;
  try {
    json = parseJson(cursor);
  } catch (const std::exception&) {
    malformedCursor(cursor);
  }
  if (!json.is_object() || !json.contains("k") || !json.contains("id")) malformedCursor(cursor);
  const Json& k = json["k"];
  const Json& id = json["id"];
  if (!k.is_number() || !id.is_number_integer()) malformedCursor(cursor);
  const qint64 key = k.is_number_float() ? qint64(k.get<double>()) : k.get<qint64>();
  return {key, id.get<qint64>()};
}

// The cursor of a list of the order: integer keys for the time orders (a key with a fraction is
// cut to whole seconds), texts for the others.
PageCursor readCursor(const QString& cursor, MessageOrder order) {
  if (order == MessageOrder::bySubject || order == MessageOrder::byFrom)
    return readPageCursor(cursor, order);
  const auto [key, id] = readIntegerCursor(cursor);
  return PageCursor{key, id};
}

const char* orderIndex(MessageOrder order) {
  switch (order) {
    case MessageOrder::byDate:
      return "idx_messages_group_date_key";
    case MessageOrder::byArrival:
      return "idx_messages_group_arrival_key";
    case MessageOrder::bySubject:
      return "idx_messages_group_subject_key";
    case MessageOrder::byFrom:
      return "idx_messages_group_from_key";
  }
  return "";
}

// How SQL reads the rows of a list: the table (naming the index to read where one is meant), the
// condition after WHERE with its parameters (plain placeholders), the order and its direction.
struct ListQuery {
  QString from;
  QString where;
  SqlParams params;
  MessageOrder order = MessageOrder::byDate;
  bool descending = false;
};

// The rows of a list after the cursor's position, in list order: the key first, the id for ties.
// The cursor's key and id and then the limit are bound after the condition's parameters.
QString listSql(const ListQuery& q, bool afterCursor, const QString& columns) {
  const QString key = messageOrderKeySql(q.order);
  const qsizetype bound = q.params.size();
  QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE (%3)").arg(columns, q.from, q.where);
  if (afterCursor) {
    // The first condition bounds the index range; the second drops the ties up to the cursor.
    const QString k = QString::number(bound + 1), id = QString::number(bound + 2);
    sql += q.descending
               ? QStringLiteral(" AND %1 <= ?%2 AND (%1 < ?%2 OR id < ?%3)").arg(key, k, id)
               : QStringLiteral(" AND %1 >= ?%2 AND (%1 > ?%2 OR id > ?%3)").arg(key, k, id);
  }
  const QString dir = q.descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
  sql += QStringLiteral(" ORDER BY %1 %2, id %2 LIMIT ?%3")
             .arg(key, dir, QString::number(bound + (afterCursor ? 3 : 1)));
  return sql;
}

// A negative limit reads the whole list.
SqlParams listParams(const ListQuery& q, const std::optional<PageCursor>& after, qint64 limit) {
  SqlParams params = q.params;
  if (after) params << messageOrderKeyValue(q.order, after->key) << after->id;
  params << limit;
  return params;
}

// The summaries of the rows with these ids, in the order of the ids (ids not stored left out).
QList<MessageSummary> summariesInOrder(SqlConnection& c, const QList<qint64>& ids) {
  if (ids.isEmpty()) return {};
  QHash<qint64, MessageSummary> byId;
  byId.reserve(ids.size());
  for (const SqlRow& r : c.select(
           QStringLiteral("SELECT * FROM messages WHERE id IN (SELECT value FROM json_each(?))"),
           {sqlList(ids)})) {
    MessageSummary m = summaryFromRow(MessageRow::fromRow(r));
    const qint64 id = m.id();
    byId.insert(id, std::move(m));
    ++rowsMadeSummaries;
  }
  QList<MessageSummary> out;
  out.reserve(ids.size());
  for (qint64 id : ids)
    if (const auto it = byId.constFind(id); it != byId.cend()) out.append(*it);
  return out;
}

// The rows read in list order as the query gives them: along an index that holds the order, or
// sorted by SQLite. A window of a sorted read keeps only its own rows in the sort (ids alone) and
// reads them whole afterwards.
QList<MessageSummary> listRows(SqlConnection& c, const ListQuery& q,
                               const std::optional<PageCursor>& after, qint64 limit, bool sorted) {
  if (!sorted || limit < 0)
    return summaries(
        c.select(listSql(q, after.has_value(), QStringLiteral("*")), listParams(q, after, limit)));
  QList<qint64> ids;
  c.selectEach(listSql(q, after.has_value(), QStringLiteral("id")), listParams(q, after, limit),
               [&ids](const SqlRowView& r) { ids << r.integer(0); });
  return summariesInOrder(c, ids);
}

// A group's rows and its unread rows, as the triggers on messages keep them (a group never
// written has no row yet).
std::pair<qint64, qint64> groupCounts(SqlConnection& c, qint64 groupId) {
  const auto counts = c.selectOne(
      QStringLiteral("SELECT total, unread FROM group_message_counts WHERE group_id = ?"),
      {groupId});
  return counts ? std::pair(counts->at(0).toInteger(), counts->at(1).toInteger())
                : std::pair(qint64(0), qint64(0));
}

// The first `limit` unread rows of the group's list after the cursor (limit > 0), `unread` of
// the group's `total` rows being unread. The order's index holds the group's rows, read and
// unread, so a walk along it passes over every read row before the ones it keeps; the unread
// rows alone are reached through (group_id, is_read), in rowid order, and must be sorted. When
// the unread rows are fewer than a walk is expected to pass over (read and unread spread alike),
// they are sorted; otherwise the walk goes ahead, for at most as many index rows as there are
// unread ones, and only when that falls short (the unread rows lie far along the order) they are
// sorted after all. Either way it costs at most about twice sorting the unread rows, and the
// walk's few rows where many are unread. The counts only choose the way: a walk cut short by its
// budget is finished by sorting, so counts that were off would cost time, never rows.
QList<MessageSummary> unreadGroupRows(SqlConnection& c, const MessageListSpec& spec,
                                      const std::optional<PageCursor>& after, qint64 limit) {
  const qint64 groupId = spec.scope.id;
  const auto [total, unread] = groupCounts(c, groupId);
  const ListQuery unreadRows{QStringLiteral("messages INDEXED BY idx_messages_group_read"),
                             QStringLiteral("group_id = ? AND is_read = 0"),
                             {groupId},
                             spec.order,
                             spec.descending};
  const ListQuery walk{
      QStringLiteral("messages INDEXED BY ") + QString::fromLatin1(orderIndex(spec.order)),
      QStringLiteral("group_id = ?"),
      {groupId},
      spec.order,
      spec.descending};
  if (limit < 0) {
    if (2 * unread <= total) return listRows(c, unreadRows, after, -1, true);
    ListQuery filtered = walk;
    filtered.where += QStringLiteral(" AND is_read = 0");
    return listRows(c, filtered, after, -1, false);
  }
  if (limit == 0) return {};
  if (double(limit) * double(total) > double(unread) * double(unread))
    return listRows(c, unreadRows, after, limit, true);
  QList<qint64> ids;
  qint64 walked = 0;
  c.selectWhile(listSql(walk, after.has_value(), QStringLiteral("id, is_read")),
                listParams(walk, after, unread), [&](const SqlRowView& r) {
                  ++walked;
                  if (r.integer(1) == 0) ids << r.integer(0);
                  return ids.size() < limit;
                });
  // The walk ended before its budget when it reached the end of the list.
  if (ids.size() == limit || walked < unread) return summariesInOrder(c, ids);
  return listRows(c, unreadRows, after, limit, true);
}

// The page of up to `limit` rows out of `rows`, which hold one more when more follow.
Page<MessageSummary> pageOf(QList<MessageSummary> rows, int limit, MessageOrder order) {
  Page<MessageSummary> page;
  const bool more = rows.size() > limit;
  if (more) rows.erase(rows.begin() + limit, rows.end());
  page.items = std::move(rows);
  if (more && !page.items.isEmpty())
    page.nextCursor = pageCursor(messageSortKey(order, page.items.last()), page.items.last().id());
  return page;
}

// The columns of a thread key, in the order ThreadKeyReader reads them, from the index that holds
// them all (no row of the table is read). With `extra`, the read rows of the ids of a JSON list
// (?2) come too, each read from its table row: the rows an unread-only list holds beyond its
// unread ones.
// With `between`, only the ids from ?2 to ?3 (a part of the group's rows; not with `extra`).
QString threadKeySql(bool unreadOnly, bool extra = false, bool between = false) {
  const QString columns = QStringLiteral("id, is_read, fido_date_key(written_at, arrived_at), ") +
                          messageThreadHashSql() + QStringLiteral(", ") +
                          messageThreadParentHashSql();
  QString sql =
      QStringLiteral("SELECT ") + columns +
      QStringLiteral(
          " FROM messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = ?1") +
      (unreadOnly ? QStringLiteral(" AND is_read = 0") : QString()) +
      (between ? QStringLiteral(" AND id BETWEEN ?2 AND ?3") : QString());
  if (extra)
    sql += QStringLiteral(" UNION ALL SELECT ") + columns +
           QStringLiteral(
               " FROM messages WHERE id IN (SELECT value FROM json_each(?2)) AND "
               "group_id = ?1 AND is_read <> 0");
  return sql + QStringLiteral(" ORDER BY id");
}

// Thread identities (their hashes) as numbers 0, 1, 2… in the order they are first met, so two
// identities get the same number exactly when their hashes are equal. Open addressing over the
// hashes' own low bits (they are digests), the table at most half full.
class ThreadHashNumbering {
 public:
  explicit ThreadHashNumbering(qsizetype expected) {
    size_t capacity = 1024;
    while (capacity < size_t(2 * expected)) capacity *= 2;
    resize(capacity);
  }

  // number() of each hash in turn; the table rows of a run of hashes fetched ahead of use.
  void numberAll(const qint64* hashes, qsizetype count, qint32* numbers) {
    constexpr qsizetype run = 16;
    for (qsizetype from = 0; from < count; from += run) {
      const qsizetype n = std::min(run, count - from);
      for (qsizetype k = 0; k < n; ++k) {
        const size_t at = slotOf(hashes[from + k]);
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(&_hashes[at]);
        __builtin_prefetch(&_numbers[at]);
#endif
        (void)at;
      }
      for (qsizetype k = 0; k < n; ++k) numbers[from + k] = number(hashes[from + k]);
    }
  }

  qint32 number(qint64 hash) {
    size_t at = slotOf(hash);
    for (; _numbers[at] >= 0; at = (at + 1) & _mask)
      if (_hashes[at] == hash) return _numbers[at];
    const qint32 added = _count++;
    _hashes[at] = hash;
    _numbers[at] = added;
    if (2 * size_t(_count) > _numbers.size()) grow();
    return added;
  }

 private:
  size_t slotOf(qint64 hash) const {
    return size_t(quint64(hash)) & _mask;
  }

  void resize(size_t capacity) {
    _hashes.assign(capacity, 0);
    _numbers.assign(capacity, -1);
    _mask = capacity - 1;
  }

  void grow() {
    std::vector<qint64> hashes = std::move(_hashes);
    std::vector<qint32> numbers = std::move(_numbers);
    resize(2 * numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (numbers[i] < 0) continue;
      size_t at = slotOf(hashes[i]);
      while (_numbers[at] >= 0) at = (at + 1) & _mask;
      _hashes[at] = hashes[i];
      _numbers[at] = numbers[i];
    }
  }

  std::vector<qint64> _hashes;
  std::vector<qint32> _numbers;
  size_t _mask = 0;
  qint32 _count = 0;
};

// A group of at least this many rows has its thread keys read in parts at once.
constexpr qsizetype threadKeysInPartsFrom = 20000;

// The least and the greatest id of the group's rows; none for a group without rows. Each end on
// its own: SQLite finds a lone min() or max() at the end of the index, but steps through every row
// for the two together.
std::optional<std::pair<qint64, qint64>> groupIdSpan(SqlConnection& c, qint64 groupId) {
  const auto span = c.selectOne(
      QStringLiteral("SELECT (SELECT min(id) FROM messages INDEXED BY "
                     "idx_messages_group_thread_hashes WHERE group_id = ?1), (SELECT max(id) FROM "
                     "messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = ?1)"),
      {groupId});
  if (!span || span->at(0).isNull()) return std::nullopt;
  return std::pair(span->at(0).toInteger(), span->at(1).toInteger());
}

// How many parts a large list or group is read in at once (less than two: read in one).
int partCount() {
  return std::min(4, int(std::thread::hardware_concurrency()));
}

// How long `c` waits for a lock, which the connections reading parts beside it wait as well.
int busyTimeoutOf(SqlConnection& c) {
  const auto busy = c.selectOne(QStringLiteral("PRAGMA busy_timeout"));
  return busy ? int(busy->at(0).toInteger()) : 0;
}

// A connection of its own to the file, made ready to read a part of a list beside the worker's on
// another thread: it only reads, knows the filter functions, and waits for a lock as long as the
// worker's does (`busyTimeoutMs`, from busyTimeoutOf): without a busy handler a lock held for a
// moment elsewhere (a checkpoint, a connection opening the log) failed a part at once, and the
// list was read again in one.
void preparePartConnection(SqlConnection& own, int busyTimeoutMs) {
  sqlite3_busy_timeout(own.handle(), busyTimeoutMs);
  own.executeScript(QStringLiteral("PRAGMA query_only = 1"));
  registerFilterFunctions(own);
}

// Runs `job(on, k)` for every k below `count` at once: the first on `c`, each other one on a
// connection of its own to the same file (preparePartConnection), on a thread of its own. Every
// write of this program goes through the worker `c` belongs to, which is running this, so every
// job reads the same rows. Gives which jobs ended (one flag each) once all have; the first job's
// failure is thrown then. None where that cannot be done (a file in memory, a transaction open
// on `c`).
std::optional<std::vector<char>> runInParts(SqlConnection& c, int count,
                                            const std::function<void(SqlConnection&, int)>& job) {
  const char* file = sqlite3_db_filename(c.handle(), "main");
  if (!file || !*file || !sqlite3_get_autocommit(c.handle()) || count < 1) return std::nullopt;
  const QString path = QString::fromUtf8(file);
  const int busyTimeoutMs = busyTimeoutOf(c);
  // Not a vector<bool>: the threads set their flags at once.
  std::vector<char> done(static_cast<size_t>(count), 0);
  std::vector<std::thread> threads;
  for (int k = 1; k < count; ++k)
    threads.emplace_back([&, k] {
      try {
        SqlConnection own(path);
        preparePartConnection(own, busyTimeoutMs);
        job(own, k);
        done[size_t(k)] = 1;
      } catch (...) {
        // Left undone: the caller reads it otherwise.
      }
    });
  std::exception_ptr failure;
  try {
    job(c, 0);
    done[0] = 1;
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return done;
}

// A group's thread keys in id order, numbered, and where they were read in parts, each part's
// keys sorted by date (a run of flattenThreadKeys, one per part in the parts' order), so that
// the thread order merges them instead of sorting the whole list.
struct ThreadKeysRead {
  QList<MessageThreadKey> keys;
  std::vector<ThreadKeyRun> runs;
};

// Reads thread keys row by row (threadKeySql). joined() gives the keys of one or more readers,
// their identities (each row's thread identity, then its parent's) numbered in the order of the
// rows.
class ThreadKeyReader {
 public:
  explicit ThreadKeyReader(qsizetype expected) {
    _keys.reserve(size_t(std::max<qsizetype>(expected, 16)));
    _identities.reserve(size_t(2 * std::max<qsizetype>(expected, 16)));
  }

  void read(const SqlRowView& r) {
    MessageThreadKey& key = _keys.emplace_back();
    key.id = r.integer(0);
    key.isRead = r.integer(1) != 0;
    key.dateKey = r.integer(2);
    const auto at = qint32(_keys.size() - 1);
    // NULL stands for no identity; anything but a number for references that cannot be read.
    if (!r.isNull(3)) _identities.push_back({r.integer(3), at, false});
    if (!r.isNull(4)) {
      if (!r.isInteger(4) && !_unreadable) _unreadable = key.id;
      _identities.push_back({r.integer(4), at, true});
    }
  }

  // The keys the readers read, one after another, numbered. Fails as the summary fails when a
  // row's references could not be read.
  static QList<MessageThreadKey> joined(SqlConnection& c, std::vector<ThreadKeyReader>& parts) {
    size_t rows = 0, identities = 0;
    for (const ThreadKeyReader& part : parts) {
      if (part._unreadable) failOnReferences(c, *part._unreadable);
      rows += part._keys.size();
      identities += part._identities.size();
    }
    std::vector<qint64> hashes;
    hashes.reserve(identities);
    for (const ThreadKeyReader& part : parts)
      for (const Identity& i : part._identities) hashes.push_back(i.hash);
    const std::vector<qint32> numbers = numbered(hashes);
    hashes = {};
    QList<MessageThreadKey> keys(static_cast<qsizetype>(rows));
    MessageThreadKey* to = keys.data();
    size_t number = 0;
    for (ThreadKeyReader& part : parts) {
      for (const Identity& i : part._identities)
        (i.parent ? part._keys[size_t(i.key)].parentId : part._keys[size_t(i.key)].threadId) =
            numbers[number++];
      std::copy(part._keys.begin(), part._keys.end(), to);
      to += part._keys.size();
      part = ThreadKeyReader(0);
    }
    return keys;
  }

  // References that the index could not read: they fail as the summary of the row fails.
  [[noreturn]] static void failOnReferences(SqlConnection& c, qint64 id) {
    const auto row =
        c.selectOne(QStringLiteral("SELECT nntp_references FROM messages WHERE id = ?"), {id});
    if (row) stringListFromJson(row->at(0).toText());
    throw StateError(QStringLiteral("Cannot read the references of message ") +
                     QString::number(id));
  }

 private:
  // An identity to number: its hash, the key it belongs to, which of its two.
  struct Identity {
    qint64 hash;
    qint32 key;
    bool parent;
  };

  // Numbers for the hashes, equal exactly where the hashes are. A long list is numbered by four
  // threads at once, each numbering the hashes of one quarter of their range: number k of
  // quarter q is 4k + q.
  static std::vector<qint32> numbered(const std::vector<qint64>& hashes) {
    std::vector<qint32> numbers(hashes.size());
    constexpr int ways = 4;
    if (hashes.size() < size_t(threadKeysInPartsFrom) || std::thread::hardware_concurrency() < 2) {
      ThreadHashNumbering numbering(qsizetype(hashes.size()));
      numbering.numberAll(hashes.data(), qsizetype(hashes.size()), numbers.data());
      return numbers;
    }
    // Every table is made here, so that the threads allocate nothing (memory freed in another
    // thread's arena is slow to go back to the system).
    struct Way {
      std::vector<qint64> hashes;
      std::vector<qint32> at;
      std::vector<qint32> numbers;
      std::optional<ThreadHashNumbering> numbering;
    };
    std::array<size_t, ways> sizes{};
    for (const qint64 hash : hashes) ++sizes[size_t(quint64(hash) >> 62)];
    std::vector<Way> each(ways);
    for (int way = 0; way < ways; ++way) {
      each[size_t(way)].hashes.reserve(sizes[size_t(way)]);
      each[size_t(way)].at.reserve(sizes[size_t(way)]);
      each[size_t(way)].numbers.resize(sizes[size_t(way)]);
      each[size_t(way)].numbering.emplace(qsizetype(sizes[size_t(way)]));
    }
    // The way of a hash is its top two bits; its slot in a table comes from its low bits.
    const auto numberWay = [&hashes, &numbers, &each](int way) {
      Way& w = each[size_t(way)];
      for (size_t k = 0; k < hashes.size(); ++k)
        if (int(quint64(hashes[k]) >> 62) == way) {
          w.hashes.push_back(hashes[k]);
          w.at.push_back(qint32(k));
        }
      w.numbering->numberAll(w.hashes.data(), qsizetype(w.hashes.size()), w.numbers.data());
      for (size_t k = 0; k < w.hashes.size(); ++k)
        numbers[size_t(w.at[k])] = ways * w.numbers[k] + way;
    };
    std::vector<std::thread> threads;
    for (int way = 1; way < ways; ++way) threads.emplace_back(numberWay, way);
    numberWay(0);
    for (std::thread& t : threads) t.join();
    return numbers;
  }

  std::vector<MessageThreadKey> _keys;
  std::vector<Identity> _identities;
  // The first row whose references could not be read.
  std::optional<qint64> _unreadable;
};

// Hands the memory the process has freed back to the system. The working memory of a large
// group's thread keys is freed partly in the arenas of the threads that read and numbered them,
// where it would otherwise stay with the process (a hundred megabytes for a million messages).
void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Zeroed memory straight from the system, handed back to it when freed. On Linux its pages are
// made present at once, so that the threads filling it take no page faults (the page faults of one
// process's threads slow each other down).
template <typename T>
class ZeroedMemory {
 public:
  ZeroedMemory() = default;
  explicit ZeroedMemory(size_t bytes) {
#if defined(__linux__)
    _mapped = std::max<size_t>(bytes, 1);
    void* at = mmap(nullptr, _mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    _base = at;
#else
    _base = std::calloc(bytes, 1);
    if (!_base) throw std::bad_alloc();
#endif
    _data = static_cast<T*>(_base);
  }
  ZeroedMemory(ZeroedMemory&& other) noexcept {
    *this = std::move(other);
  }
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
    std::swap(_base, other._base);
    std::swap(_data, other._data);
    std::swap(_mapped, other._mapped);
    return *this;
  }
  ~ZeroedMemory() {
    if (!_base) return;
#if defined(__linux__)
    munmap(_base, _mapped);
#else
    std::free(_base);
#endif
  }

  T* data() const {
    return _data;
  }

 private:
  void* _base = nullptr;
  T* _data = nullptr;
  size_t _mapped = 0;
};

// The thread identities of a large group's rows, filled by the threads that read its parts at once:
// for each identity (its hash), the least place of a row whose thread identity it is. A place is
// the row's part (its top two bits) and its index within the part, so places compare as the rows
// do in id order. Open addressing over the hashes' low bits (they are digests), at most half full
// while the group has the rows expected; a slot is claimed through its state before its hash is
// written.
class FirstPlaces {
 public:
  static constexpr quint32 none = std::numeric_limits<quint32>::max();
  static constexpr int partShift = 30;
  static constexpr quint32 indexMask = (quint32(1) << partShift) - 1;

  explicit FirstPlaces(size_t expected) {
    size_t capacity = 1024;
    while (capacity < 2 * expected) capacity *= 2;
    _mask = capacity - 1;
    _slots = ZeroedMemory<Slot>(capacity * sizeof(Slot));
  }

  // Records the row at `place` as having the thread identity `hash`; safe on several threads at
  // once. The hash's slot, or `none` when the table is full.
  quint32 add(qint64 hash, quint32 place) {
    size_t at = slotOf(hash);
    for (size_t probes = 0;; at = (at + 1) & _mask) {
      if (++probes > _mask) return none;
      Slot& slot = _slots.data()[at];
      std::atomic_ref<quint32> state(slot.state);
      quint32 seen = state.load(std::memory_order_acquire);
      if (seen == empty) {
        if (state.compare_exchange_strong(seen, claimed, std::memory_order_acq_rel)) {
          slot.hash = quint64(hash);
          state.store(written, std::memory_order_release);
          break;
        }
      }
      while (seen == claimed) seen = state.load(std::memory_order_acquire);
      if (slot.hash == quint64(hash)) break;
    }
    // The place is kept inverted (0: none yet), so the least place is the greatest value.
    std::atomic_ref<quint32> kept(_slots.data()[at].place);
    quint32 value = kept.load(std::memory_order_relaxed);
    while (value < ~place &&
           !kept.compare_exchange_weak(value, ~place, std::memory_order_relaxed)) {}
    return quint32(at);
  }

  // Once every add is done: the least place of the identity in `slot`.
  quint32 placeAt(quint32 slot) const { return ~_slots.data()[slot].place; }

  // Once every add is done: the least place of a row with the thread identity `hash`, or `none`.
  quint32 find(qint64 hash) const {
    for (size_t at = slotOf(hash); _slots.data()[at].state != empty; at = (at + 1) & _mask)
      if (_slots.data()[at].hash == quint64(hash)) return ~_slots.data()[at].place;
    return none;
  }

  // Fetches the slot of `hash` (or the slot `slot`) ahead of its use.
  void prefetch(qint64 hash) const { prefetchSlot(slotOf(hash)); }
  void prefetchSlot(size_t slot) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&_slots.data()[slot]);
#endif
    (void)slot;
  }

 private:
  static constexpr quint32 empty = 0, claimed = 1, written = 2;
  struct Slot {
    quint64 hash;
    quint32 place;
    quint32 state;
  };
  size_t slotOf(qint64 hash) const {
    return size_t(quint64(hash)) & _mask;
  }

  ZeroedMemory<Slot> _slots;
  size_t _mask = 0;
};

// One part of a large group's thread keys: its rows as read, then each one's thread identity
// entered in the shared FirstPlaces, and the parent identities to look up once every part is read.
// A row is kept as read (its id, date key and the two hashes, and a byte of marks) until its key
// is put in place: as little memory as the rows need, as every page of it is new to the process.
struct ThreadKeyPart {
  struct Row {
    qint64 id;
    qint64 dateKey;
    qint64 threadHash;
    qint64 parentHash;
  };
  static constexpr quint8 isRead = 1, hasThread = 2, hasParent = 4;

  ThreadKeyPart(int part, size_t expected) : part(part), expected(expected) {}

  // Room for the rows expected, made on the thread that reads them.
  void reserve() {
    rows.reserve(expected);
    marks.reserve(expected);
  }

  void read(const SqlRowView& r) {
    Row& row = rows.emplace_back();
    row.id = r.integer(0);
    quint8 mark = r.integer(1) != 0 ? isRead : 0;
    row.dateKey = r.integer(2);
    // NULL stands for no identity; anything but a number for references that cannot be read.
    if (!r.isNull(3)) {
      row.threadHash = r.integer(3);
      mark |= hasThread;
    }
    if (!r.isNull(4)) {
      if (!r.isInteger(4) && !unreadable) unreadable = row.id;
      row.parentHash = r.integer(4);
      mark |= hasParent;
      ++parents;
    }
    marks.push_back(mark);
  }

  // Enters the thread identities of the rows read, each slot fetched a run ahead of its use.
  void enterAll(FirstPlaces& places) {
    threadSlots.assign(rows.size(), FirstPlaces::none);
    if (rows.size() >= FirstPlaces::indexMask) {
      full = true;
      return;
    }
    constexpr size_t ahead = 16;
    const size_t size = rows.size();
    for (size_t k = 0; k < size && !full; ++k) {
      if (k + ahead < size && (marks[k + ahead] & hasThread))
        places.prefetch(rows[k + ahead].threadHash);
      if (!(marks[k] & hasThread)) continue;
      const quint32 slot =
          places.add(rows[k].threadHash, quint32(part) << FirstPlaces::partShift | quint32(k));
      full = slot == FirstPlaces::none;
      threadSlots[k] = slot;
    }
  }

  int part;
  size_t expected;
  std::vector<Row> rows;
  std::vector<quint8> marks;
  // The slot of each row's thread identity in `places`, or FirstPlaces::none.
  std::vector<quint32> threadSlots;
  // How many rows have a parent identity.
  size_t parents = 0;
  // The rows whose parent identity is no row's thread identity, with that identity.
  std::vector<std::pair<qint32, qint64>> unmatched;
  // The first row whose references could not be read.
  std::optional<qint64> unreadable;
  // The table had no room, or the part more rows than a place can tell.
  bool full = false;
  bool done = false;
};

// The thread keys of a large group read in parts of its id range at once: the first on `c`, each
// other one on a connection of its own to the same file, on a thread of its own. Every write of
// this program goes through the worker `c` belongs to, which is running this read, so every part
// reads the same rows. None where that cannot be done (a file in memory, a transaction open on
// `c`, a part that failed): the caller reads them in one.
// While they read, the parts enter each row's thread identity with its place in one table; then,
// on the same threads, they look up their rows' parents there and put their keys in place. A
// thread identity's number is the place of the first row that has it; a parent identity that no
// row has gets a number past every row, in the order such identities first come. Once placed,
// each part's keys are sorted by date on the part's thread (its run).
std::optional<ThreadKeysRead> threadKeysInParts(SqlConnection& c, qint64 groupId, bool unreadOnly,
                                                qsizetype expected) {
  const char* file = sqlite3_db_filename(c.handle(), "main");
  const int count = partCount();
  if (!file || !*file || !sqlite3_get_autocommit(c.handle()) || count < 2) return std::nullopt;
  const std::optional<std::pair<qint64, qint64>> span = groupIdSpan(c, groupId);
  if (!span) return std::nullopt;
  const qint64 lo = span->first, hi = span->second;
  if (lo < 0 || hi - lo < qint64(count) || hi - lo > (qint64(1) << 48)) return std::nullopt;
  const qint64 step = (hi - lo) / count + 1;
  const auto from = [&](int k) { return lo + step * k; };
  const QString path = QString::fromUtf8(file);
  const QString sql = threadKeySql(unreadOnly, false, true);
  const int busyTimeoutMs = busyTimeoutOf(c);
  // The table and the keys' list are made on a thread of their own while the parts read (the
  // list as long as the group is expected to be).
  std::optional<FirstPlaces> table;
  QList<MessageThreadKey> keys;
  std::exception_ptr unprepared;
  std::latch tableMade(1);
  std::thread preparing([&] {
    try {
      table.emplace(size_t(expected));
    } catch (...) {
      unprepared = std::current_exception();
    }
    tableMade.count_down();
    if (unprepared) return;
    try {
      keys.resize(expected);
    } catch (...) {
      unprepared = std::current_exception();
    }
  });
  std::vector<ThreadKeyPart> parts;
  parts.reserve(size_t(count));
  // Room for a part somewhat larger than its share, made by its thread before it reads (the
  // parts fill their first pages at once), so that it grows no more while it reads.
  for (int k = 0; k < count; ++k)
    parts.emplace_back(k, size_t(expected / count + expected / 8 + 1024));
  const auto readPart = [&](SqlConnection& on, int k) {
    ThreadKeyPart& part = parts[size_t(k)];
    part.reserve();
    on.selectEach(sql, {groupId, from(k), from(k + 1) - 1},
                  [&part](const SqlRowView& r) { part.read(r); });
    tableMade.wait();
    if (table) part.enterAll(*table);
    part.done = table.has_value();
  };
  std::vector<size_t> offsets(size_t(count), 0), sizes(size_t(count), 0);
  bool placing = false;
  const auto number = [&offsets](quint32 place) {
    return qint32(offsets[place >> FirstPlaces::partShift] + (place & FirstPlaces::indexMask));
  };
  const auto placePart = [&parts, &table, &keys, &number, &offsets](int k) {
    ThreadKeyPart& part = parts[size_t(k)];
    const FirstPlaces& places = *table;
    MessageThreadKey* to = keys.data() + offsets[size_t(k)];
    constexpr size_t ahead = 8;
    const size_t size = part.rows.size();
    for (size_t i = 0; i < size; ++i) {
      if (i + ahead < size && part.threadSlots[i + ahead] != FirstPlaces::none)
        places.prefetchSlot(part.threadSlots[i + ahead]);
      const ThreadKeyPart::Row& row = part.rows[i];
      MessageThreadKey& key = to[i];
      key = MessageThreadKey{};
      key.id = row.id;
      key.dateKey = row.dateKey;
      key.isRead = (part.marks[i] & ThreadKeyPart::isRead) != 0;
      if (part.threadSlots[i] != FirstPlaces::none)
        key.threadId = number(places.placeAt(part.threadSlots[i]));
    }
    for (size_t i = 0; i < size; ++i) {
      if (i + ahead < size && (part.marks[i + ahead] & ThreadKeyPart::hasParent))
        places.prefetch(part.rows[i + ahead].parentHash);
      if (!(part.marks[i] & ThreadKeyPart::hasParent)) continue;
      const quint32 found = places.find(part.rows[i].parentHash);
      if (found == FirstPlaces::none)
        part.unmatched.emplace_back(qint32(i), part.rows[i].parentHash);
      else
        to[i].parentId = number(found);
    }
  };
  // A part's keys sorted by date, once placed (a part whose keys cannot be sorted leaves the
  // runs unused: the whole list is sorted then).
  std::vector<std::optional<ThreadKeyRun>> runs(static_cast<size_t>(count));
  const auto sortPart = [&keys, &offsets, &sizes, &runs](int k) {
    runs[size_t(k)] =
        threadKeyRunOf(keys.constData(), qint32(offsets[size_t(k)]), qint32(sizes[size_t(k)]));
  };
  // Every part read (or failed), then the keys made ready to place; every part placed. The
  // threads sort their parts and close their connections only after placing, while the caller
  // goes on. What the parts used is freed here once they are done: freed on their threads, it
  // would hold up the page faults of the sorts.
  std::latch read(count), ready(1), placed(count);
  std::vector<std::thread> threads;
  for (int k = 1; k < count; ++k)
    threads.emplace_back([&, k] {
      std::optional<SqlConnection> own;
      try {
        own.emplace(path);
        preparePartConnection(*own, busyTimeoutMs);
        readPart(*own, k);
      } catch (...) {
        // Left undone: the caller reads the keys in one.
      }
      read.count_down();
      ready.wait();
      if (placing) placePart(k);
      placed.count_down();
      if (placing) {
        try {
          sortPart(k);
        } catch (...) {
          // Unsorted: the whole list is sorted then.
        }
      }
    });
  std::exception_ptr failure;
  try {
    readPart(c, 0);
  } catch (...) {
    failure = std::current_exception();
  }
  read.arrive_and_wait();
  preparing.join();
  size_t rows = 0;
  std::optional<qint64> unreadable;
  placing = !failure;
  for (size_t k = 0; k < parts.size(); ++k) {
    ThreadKeyPart& part = parts[k];
    placing = placing && part.done && !part.full;
    if (part.unreadable && !unreadable) unreadable = part.unreadable;
    offsets[k] = rows;
    sizes[k] = part.rows.size();
    rows += part.rows.size();
    part.unmatched.reserve(part.parents);
  }
  // No rows at all: the caller's read in one gives the empty list.
  placing = placing && !unprepared && !unreadable && rows > 0 &&
            rows < size_t(std::numeric_limits<qint32>::max() / 2);
  if (placing) {
    try {
      keys.resize(static_cast<qsizetype>(rows));
    } catch (...) {
      placing = false;
      failure = std::current_exception();
    }
  }
  ready.count_down();
  if (placing) placePart(0);
  placed.arrive_and_wait();
  if (failure) {
    for (std::thread& t : threads) t.join();
    std::rethrow_exception(failure);
  }
  if (!placing) {
    for (std::thread& t : threads) t.join();
    if (unreadable) ThreadKeyReader::failOnReferences(c, *unreadable);
    return std::nullopt;
  }
  size_t unmatched = 0;
  for (const ThreadKeyPart& part : parts) unmatched += part.unmatched.size();
  ThreadHashNumbering numbering{qsizetype(unmatched)};
  for (size_t k = 0; k < parts.size(); ++k) {
    const ThreadKeyPart& part = parts[k];
    MessageThreadKey* to = keys.data() + offsets[k];
    for (const auto& [i, hash] : part.unmatched)
      to[i].parentId = qint32(rows) + numbering.number(hash);
  }
  try {
    sortPart(0);
  } catch (...) {
    // Unsorted: the whole list is sorted then.
  }
  for (std::thread& t : threads) t.join();
  ThreadKeysRead out{std::move(keys), {}};
  if (std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.has_value(); }))
    for (std::optional<ThreadKeyRun>& run : runs) out.runs.push_back(*std::move(run));
  return out;
}

// The group's thread keys (threadKeySql), numbered; with `extra` the read rows of those ids too.
ThreadKeysRead threadKeysOf(SqlConnection& c, qint64 groupId, bool unreadOnly,
                            const QList<qint64>& extra, qsizetype expected) {
  if (extra.isEmpty() && expected >= threadKeysInPartsFrom)
    if (auto read = threadKeysInParts(c, groupId, unreadOnly, expected)) return *std::move(read);
  std::vector<ThreadKeyReader> parts;
  parts.emplace_back(expected);
  SqlParams params{groupId};
  if (!extra.isEmpty()) params << sqlList(extra);
  c.selectEach(threadKeySql(unreadOnly, !extra.isEmpty()), params,
               [&parts](const SqlRowView& r) { parts[0].read(r); });
  return {ThreadKeyReader::joined(c, parts), {}};
}

// Where each id of a list stands in it: an array over the span of the ids where they are dense
// (as a group's ids are), else the ids sorted with their places.
class IdPlaces {
 public:
  IdPlaces() = default;
  // `idAt(i)` gives the id at place i of `count`.
  template <typename IdAt>
  IdPlaces(qsizetype count, IdAt idAt) {
    if (count == 0) return;
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < count; ++i) {
      lo = std::min(lo, idAt(i));
      hi = std::max(hi, idAt(i));
    }
    if (hi - lo < 4 * qint64(count) + 4096) {
      _base = lo;
      _dense.assign(size_t(hi - lo + 1), -1);
      for (qsizetype i = 0; i < count; ++i) _dense[size_t(idAt(i) - lo)] = qint32(i);
      return;
    }
    _sorted.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) _sorted.emplace_back(idAt(i), qint32(i));
    std::sort(_sorted.begin(), _sorted.end());
  }
  // The place of the id, or -1.
  qsizetype find(qint64 id) const {
    if (!_dense.empty()) {
      const qint64 at = id - _base;
      return at < 0 || at >= qint64(_dense.size()) ? -1 : _dense[size_t(at)];
    }
    const auto it = std::lower_bound(_sorted.begin(), _sorted.end(), std::pair(id, qint32(-1)));
    return it != _sorted.end() && it->first == id ? it->second : -1;
  }

 private:
  qint64 _base = 0;
  std::vector<qint32> _dense;
  std::vector<std::pair<qint64, qint32>> _sorted;
};

// A watch of key rows between its runs: the last value, where its rows stand, and the rows of an
// unread-only list kept listed for having turned read while it lives.
struct RowKeysState {
  MessageRowKeys keys;
  std::shared_ptr<const IdPlaces> places;
  QSet<qint64> turnedRead;
  // The rows left out for their sender.
  QSet<qint64> blocked;
};

// The distinct sender names stored in the group, in binary order: one seek along
// idx_messages_group_from_name each, however many rows share a name.
QStringList storedSenderNamesOf(SqlConnection& c, qint64 groupId) {
  static const QString first = QStringLiteral(
      "SELECT from_name FROM messages INDEXED BY idx_messages_group_from_name WHERE group_id = ? "
      "ORDER BY from_name LIMIT 1");
  static const QString next = QStringLiteral(
      "SELECT from_name FROM messages INDEXED BY idx_messages_group_from_name WHERE group_id = ? "
      "AND from_name > ? ORDER BY from_name LIMIT 1");
  QStringList out;
  for (auto row = c.selectOne(first, {groupId}); row;
       row = c.selectOne(next, {groupId, out.last()}))
    out << row->at(0).toText();
  return out;
}

// The distinct sender names of the rows of `where` (bound with `params`).
QStringList storedSenderNamesWhere(SqlConnection& c, const QString& where,
                                   const SqlParams& params) {
  QStringList out;
  c.selectEach(QStringLiteral("SELECT DISTINCT from_name FROM messages WHERE %1").arg(where),
               params, [&out](const SqlRowView& r) { out << r.value(0).toText(); });
  return out;
}

// The messages of `where` (bound with `params`) whose sender the filter blocks, in id order: the
// rows whose folded sender name is one of its names or starts with one of its prefixes, read
// along the from order's index (for an empty prefix all the rows of `everyRow`, the table or an
// index to read them by), each judged. `where` names the groups the index is walked in. With
// everyStoredName, `storedNames` gives the distinct names of `where`'s rows; those the filter
// accepts alone join its names.
QList<qint64> blockedIdsWhere(SqlConnection& c, const QString& where, const SqlParams& params,
                              const QString& everyRow, const SenderFilter& filter,
                              const std::function<QStringList()>& storedNames) {
  QSet<qint64> judged;
  QList<qint64> out;
  const auto judge = [&](const QString& sql, const SqlParams& params) {
    c.selectEach(sql, params, [&](const SqlRowView& r) {
      const qint64 id = r.integer(0);
      if (judged.contains(id)) return;
      judged.insert(id);
      const auto optionalText = [&r](int column) {
        return r.isNull(column) ? std::nullopt : std::optional<QString>(r.value(column).toText());
      };
      if (filter.blocks(
              addresseeFromColumns(r.value(1).toText(), optionalText(2), optionalText(3))))
        out << id;
    });
  };
  const QString select = QStringLiteral(
                             "SELECT id, from_name, from_ftn, from_raw FROM messages INDEXED BY "
                             "idx_messages_group_from_key WHERE (%1) AND fido_fold_key(from_name) ")
                             .arg(where);
  const auto with = [&params](std::initializer_list<SqlValue> more) {
    SqlParams all = params;
    for (const SqlValue& v : more) all << v;
    return all;
  };
  QStringList names = filter.names;
  if (filter.everyStoredName)
    for (const QString& name : storedNames())
      if (filter.blocks(addresseeFromColumns(name, std::nullopt, std::nullopt))) names << name;
  // Names that fold alike are read once.
  QSet<QByteArray> keys;
  for (const QString& name : std::as_const(names)) {
    QByteArray key = foldedKeyBytes(name);
    if (keys.contains(key)) continue;
    keys.insert(key);
    judge(select + QStringLiteral("= ?"), with({SqlValue(std::move(key))}));
  }
  for (const QString& prefix : filter.namePrefixes) {
    if (prefix.isEmpty()) {
      // Every row, in the order `everyRow` holds them.
      judge(QStringLiteral("SELECT id, from_name, from_ftn, from_raw FROM %1 WHERE %2")
                .arg(everyRow, where),
            params);
      continue;
    }
    const QByteArray low = foldedKeyBytes(prefix);
    const std::optional<QByteArray> high = foldedKeyPastPrefix(low);
    if (!high) {
      judge(select + QStringLiteral(">= ?"), with({SqlValue(low)}));
      continue;
    }
    judge(select + QStringLiteral(">= ? AND fido_fold_key(from_name) < ?"),
          with({SqlValue(low), SqlValue(*high)}));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The group's messages whose sender the filter blocks, in id order (every row read in id order,
// as the table holds them, for an empty prefix).
QList<qint64> blockedIdsOf(SqlConnection& c, qint64 groupId, const SenderFilter& filter) {
  return blockedIdsWhere(c, QStringLiteral("group_id = ?"), {groupId},
                         QStringLiteral("messages INDEXED BY idx_messages_group_thread_hashes"),
                         filter, [&c, groupId] { return storedSenderNamesOf(c, groupId); });
}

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

// The value's list of the turned-read rows, in id order.
QList<qint64> sortedIds(const QSet<qint64>& ids) {
  QList<qint64> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

quint8 rowFlags(bool read, qint64 score) {
  return quint8((read ? MessageListIds::read : 0) |
                (score < 0 ? MessageListIds::negativeScore : 0));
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

std::optional<OrderedIds> orderedIdsInParts(SqlConnection& c, const ListQuery& q, qint64 groupId,
                                            qsizetype expected, qsizetype unreadExpected) {
  const char* file = sqlite3_db_filename(c.handle(), "main");
  const int count = partCount();
  if (!file || !*file || !sqlite3_get_autocommit(c.handle()) || count < 2 ||
      expected < threadKeysInPartsFrom ||
      (q.order != MessageOrder::byDate && q.order != MessageOrder::byArrival))
    return std::nullopt;
  const QString key = messageOrderKeySql(q.order);
  // A key without a value sorts before every other and lies in no range: such a group is read
  // in one.
  if (c.selectOne(QStringLiteral("SELECT 1 FROM %1 WHERE (%2) AND %3 IS NULL LIMIT 1")
                      .arg(q.from, q.where, key),
                  q.params))
    return std::nullopt;
  const std::optional<std::pair<qint64, qint64>> span = groupIdSpan(c, groupId);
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
    ListQuery part = q;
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
    const ListQuery part = partQuery(k);
    QList<qint64>& ids = parts[size_t(k)];
    ids.reserve(expected / count + expected / 8 + 1024);
    on.selectEach(listSql(part, false, QStringLiteral("id")), listParams(part, std::nullopt, -1),
                  [&ids](const SqlRowView& r) { ids << r.integer(0); });
  };
  OrderedIds out;
  // A job for each part and one more for the unread ids; what another connection could not read,
  // this one reads after its own part.
  const std::optional<std::vector<char>> ran =
      runInParts(c, count + 1, [&](SqlConnection& on, int k) {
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
  std::tie(out.total, out.unread) = groupCounts(c, spec.groupId);
  const QList<std::pair<qint64, qint64>> negatives = negativeScoresOf(c, spec.groupId);
  const QList<qint64> blocked =
      spec.blocked ? blockedIdsOf(c, spec.groupId, *spec.blocked) : QList<qint64>();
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
    ThreadKeysRead read = threadKeysOf(c, spec.groupId, spec.unreadOnly, extra,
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
    state.places = std::make_shared<IdPlaces>(out.rows.size(),
                                              [&out](qsizetype i) { return out.rows[i].item; });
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
    const bool large = keys.size() >= threadKeysInPartsFrom;
    keys = {};
    if (large) releaseFreedMemory();
  } else {
    // Few unread rows of an unread-only list: those rows sorted, not a walk over the whole group.
    const bool fewUnread = spec.unreadOnly && 8 * out.unread < out.total;
    ListQuery q{
        fewUnread
            ? QStringLiteral("messages INDEXED BY idx_messages_group_read")
            : QStringLiteral("messages INDEXED BY ") + QString::fromLatin1(orderIndex(spec.order)),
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
    const IdPlaces unreadAt(unread.size(), [&unread](qsizetype i) { return unread[i]; });
    for (qint64 id : std::as_const(hidden))
      if (unreadAt.find(id) >= 0) out.hiddenUnread.append(id);
    QList<qint64> ids;
    if (inParts) {
      ids = std::move(inParts->ids);
      inParts.reset();
    } else {
      ids.reserve(fewUnread ? out.unread + extra.size() : out.total);
      c.selectEach(listSql(q, false, QStringLiteral("id")), listParams(q, std::nullopt, -1),
                   [&ids](const SqlRowView& r) { ids << r.integer(0); });
    }
    if (spec.unreadOnly && !fewUnread)
      ids.removeIf([&unreadAt, &extra](qint64 id) {
        return unreadAt.find(id) < 0 && !std::binary_search(extra.cbegin(), extra.cend(), id);
      });
    if (!leftOut.isEmpty()) {
      // The few rows left out found by their places, not each row looked up among them.
      const IdPlaces all(ids.size(), [&ids](qsizetype i) { return ids[i]; });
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
    state.places = std::make_shared<IdPlaces>(ids.size(), [&ids](qsizetype i) { return ids[i]; });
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
  out.turnedRead = sortedIds(state.turnedRead);
  return state;
}

// Leaves out the places `dropped` of each of the lists (all of one length), the rest closing up
// in their order.
template <typename... Lists>
void closeUp(QList<qsizetype> dropped, Lists&... lists) {
  std::sort(dropped.begin(), dropped.end());
  const qsizetype size = std::get<0>(std::forward_as_tuple(lists...)).size();
  qsizetype to = 0, next = 0;
  for (qsizetype i = 0; i < size; ++i) {
    if (next < dropped.size() && dropped[next] == i) {
      ++next;
      continue;
    }
    ((lists[to] = lists[i]), ...);
    ++to;
  }
  (lists.resize(to), ...);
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
        const quint8 flags = rowFlags(read, score);
        if (out.flags.at(at) != flags) {
          out.flags[at] = flags;
          out.changedIds->append(id);
        }
        return true;
      });
  if (fail) return std::nullopt;
  std::tie(out.total, out.unread) = groupCounts(c, spec.groupId);
  if (spec.unreadOnly) out.total = out.unread;
  if (!dropped.isEmpty()) {
    // Rows left a flat list: the rest close up, and the rows are no longer the same.
    closeUp(dropped, out.rows, out.flags);
    state.places = std::make_shared<IdPlaces>(out.rows.size(),
                                              [&out](qsizetype i) { return out.rows[i].item; });
    out.changedIds.reset();
  }
  out.turnedRead = sortedIds(state.turnedRead);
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
    for (qint64 id : blockedIdsOf(c, spec.groupId, *spec.blocked)) leftOut.insert(id);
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

QList<qint64> idList(const QList<SqlRow>& rows) {
  QList<qint64> ids;
  ids.reserve(rows.size());
  for (const SqlRow& r : rows) ids << r.at(0).toInteger();
  return ids;
}

// The rows with these ids (in no particular order).
QList<MessageRow> rowsById(SqlConnection& c, const QList<qint64>& ids) {
  QList<MessageRow> rows;
  if (ids.isEmpty()) return rows;
  rows.reserve(ids.size());
  for (const SqlRow& r : c.select(
           QStringLiteral("SELECT * FROM messages WHERE id IN (%1)").arg(placeholders(ids.size())),
           SqlParams(ids.begin(), ids.end())))
    rows << MessageRow::fromRow(r);
  return rows;
}

// A message that a text search found, with its arrival as stored (the result's order).
struct TextHit {
  qint64 arrivedAt;
  MessageSummary summary;
};

void appendHits(std::vector<TextHit>& hits, const QList<MessageRow>& rows) {
  for (const MessageRow& r : rows) hits.push_back(TextHit{r.arrivedAt, summaryFromRow(r)});
}

// A native check before the substring function: the first character of the lower-cased needle
// that neither lower-casing nor the display of an addressee can produce (ASCII punctuation other
// than the separators and the address's own) stands as it is in one of the columns of a row that
// holds the needle, so rows without it are passed over before the function runs. Nothing for a
// needle without such a character. The order puts the characters that texts rarely hold first.
QString legacyPrecheckSql(const QString& needle, SqlParams& params) {
  static const QString rare = QStringLiteral("*~^|{}[]\\`#$%&=+;\"_'()!?-");
  for (const QChar c : rare) {
    if (!needle.contains(c)) continue;
    QStringList tests;
    for (const char* column :
         {"subject", "from_name", "from_ftn", "from_raw", "to_name", "to_ftn", "to_raw"}) {
      tests << QStringLiteral("instr(m.%1, ?) > 0").arg(QLatin1String(column));
      params << QString(c);
    }
    return QStringLiteral(" AND (") + tests.join(QStringLiteral(" OR ")) + u')';
  }
  return QString();
}

// The terms that pass over the rows without the needle's rare characters (db/message_rare_chars.h):
// the condition of idx_messages_group_rare_chars, written as the index has it so that the query
// may read that index, and every rare character of the needle held by the row, which SQLite tests
// on the mask in the index entry before it reads the row. Nothing for a needle without rare
// characters.
QString legacyRareCharsSql(const QString& needle, SqlParams& params) {
  const quint32 mask = rareCharacterMask(needle);
  if (mask == 0) return QString();
  static const QString rowMask = messageRareCharsSql(u"m");
  params << qint64(mask) << qint64(mask);
  return QStringLiteral(" AND ") + rowMask + QStringLiteral(" != 0 AND (") + rowMask +
         QStringLiteral(" & ?) = ?");
}

// The substring function over the columns of `m`, its needle bound last.
QString legacyMatchSql() {
  return QStringLiteral(
      " AND fido_legacy_match(?, m.subject, m.from_name, m.from_ftn, m.from_raw, m.to_name, "
      "m.to_ftn, m.to_raw)");
}

// The MATCH text of the terms (each as ftsMatchQuery writes it) over the subject, sender and
// recipient columns of the full-text index.
QString ftsTerms(const QList<QStringList>& terms) {
  QStringList parts;
  for (const QStringList& term : terms) {
    QStringList quoted;
    for (const QString& form : term) quoted << u'"' + form + QStringLiteral("\"*");
    parts << (quoted.size() == 1 ? quoted.first()
                                 : u'(' + quoted.join(QStringLiteral(" OR ")) + u')');
  }
  return QStringLiteral("{subject sender recipient} : (") + parts.join(QStringLiteral(" AND ")) +
         u')';
}

// The ids (ascending) of the group's messages that the headers index matches (`match` names header
// columns alone; the index's prefix entries serve terms of one or two letters): its rowids looked
// up one by one when they are few against the group, else merged with the group's ids read in
// order from its index.
QList<qint64> groupMatches(SqlConnection& c, const QString& match, qint64 groupId,
                           qsizetype* entries = nullptr) {
  ensureFullTextIndexed(c);
  std::vector<qint64> matches;
  c.selectEach(
      QStringLiteral("SELECT rowid FROM message_headers_fts WHERE message_headers_fts MATCH ?"),
      {match}, [&matches](const SqlRowView& r) { matches.push_back(r.integer(0)); });
  if (entries) *entries = qsizetype(matches.size());
  QList<qint64> ids;
  if (matches.empty()) return ids;
  const qint64 groupSize = groupTotal(c, groupId);
  if (qint64(matches.size()) * 16 < groupSize) {
    c.selectEach(QStringLiteral("SELECT id FROM messages WHERE id IN (SELECT value FROM "
                                "json_each(?)) AND group_id = ? ORDER BY id"),
                 {sqlList(QList<qint64>(matches.begin(), matches.end())), groupId},
                 [&ids](const SqlRowView& r) { ids << r.integer(0); });
    return ids;
  }
  // The index yields rowids in ascending order, and the group's (group_id, is_read) index its ids
  // in two ascending runs, the unread then the read ones (from the first match to the last): one
  // walk along both for each run, the runs merged at the end.
  if (!std::is_sorted(matches.begin(), matches.end())) std::sort(matches.begin(), matches.end());
  ids.reserve(qsizetype(std::min<qint64>(qint64(matches.size()), groupSize)));
  auto next = matches.cbegin();
  qint64 previous = std::numeric_limits<qint64>::min();
  qsizetype unreadRun = -1;
  c.selectEach(QStringLiteral("SELECT id FROM messages INDEXED BY idx_messages_group_read WHERE "
                              "group_id = ? AND is_read IN (0, 1) AND id BETWEEN ? AND ? ORDER BY "
                              "group_id, is_read, id"),
               {groupId, matches.front(), matches.back()}, [&](const SqlRowView& r) {
                 const qint64 id = r.integer(0);
                 if (id < previous) {  // the read run begins
                   unreadRun = ids.size();
                   next = matches.cbegin();
                 }
                 previous = id;
                 while (next != matches.cend() && *next < id) ++next;
                 if (next != matches.cend() && *next == id) ids << id;
               });
  if (unreadRun > 0 && unreadRun < ids.size())
    std::inplace_merge(ids.begin(), ids.begin() + unreadRun, ids.end());
  return ids;
}

// Terms that the full-text index holds for every row whose subject, sender or recipient (as the
// substring filter reads them) holds the lower-cased needle, so that their matches (with the rows
// of oddRowsSql) are the only rows the substring function need judge; nothing when the needle has
// none. They are the needle's runs of at least three ASCII letters and digits or Cyrillic letters
// that an ASCII character other than a letter or digit precedes and that one (or the needle's end)
// follows. Both the index's tokenizer and the matcher cut a token at such a character, and every
// character that lower-cases into such a run is folded alike by both, so the run starts a token in
// the index text of the column the occurrence lies in. That holds where the index text holds the
// shown text: the subject, an addressee's name, and its raw address when it has no FTN column. An
// occurrence could lie elsewhere only in an address as formatted, which the needle is kept out of
// by a character no formatted address holds, or across the ", ", " <" and ">" a display adds,
// which the needle is kept out of by holding none of ',', '<', '>'.
QList<QStringList> legacyIndexTerms(const QString& needle) {
  const auto asciiAlnum = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  const auto formatted = [&asciiAlnum](char16_t c) {
    return asciiAlnum(c) || c == u':' || c == u'/' || c == u'.' || c == u'@' || c == u'_' ||
           c == u'-';
  };
  const auto inRun = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= 0x0430 && c <= 0x044F) ||
           c == 0x0451;
  };
  const auto separator = [&asciiAlnum](char16_t c) { return c < 0x80 && !asciiAlnum(c); };
  QList<QStringList> terms;
  if (needle.contains(u',') || needle.contains(u'<') || needle.contains(u'>')) return terms;
  if (std::all_of(needle.cbegin(), needle.cend(), [&](QChar c) { return formatted(c.unicode()); }))
    return terms;
  const qsizetype size = needle.size();
  for (qsizetype start = 0; start < size;) {
    if (!inRun(needle[start].unicode())) {
      ++start;
      continue;
    }
    qsizetype end = start;
    while (end < size && inRun(needle[end].unicode())) ++end;
    if (end - start >= 3 && start > 0 && separator(needle[start - 1].unicode()) &&
        (end == size || separator(needle[end].unicode()))) {
      QString term = needle.mid(start, end - start);
      term.replace(QChar(0x0451), QChar(0x0435));  // the index holds "ё" as "е"
      terms << QStringList{term};
    }
    start = end;
  }
  return terms;
}

// The rows of the group whose display can show a raw address that the full-text index lacks (it
// holds the FTN column where there is one, and such a column need not parse). Its condition is
// written as idx_messages_group_odd_addresses states it, so that the planner reads that index
// alone rather than every row of the group.
QString oddRowsSql() {
  return QStringLiteral(
      "SELECT id FROM messages WHERE group_id = ? AND ((from_ftn IS NOT NULL AND from_raw <> '') "
      "OR (to_ftn IS NOT NULL AND to_raw <> ''))");
}

}  // namespace drift_message_repository_detail
}  // namespace

// What tells that no row changed: this connection's total_changes() and the data_version that
// moves with every other connection's commit. Read first in a job, it holds for the whole job.
struct RowsStamp {
  qint64 changes = -1;
  qint64 dataVersion = -1;

  static RowsStamp of(SqlConnection& c) {
    const auto row = c.selectOne(
        QStringLiteral("SELECT total_changes(), (SELECT data_version FROM pragma_data_version())"));
    return {row->at(0).toInteger(), row->at(1).toInteger()};
  }
  bool operator==(const RowsStamp&) const = default;
};

// What text searches learnt of a group's arrival index while no row changed (`stamp`): once
// `read`, its entries from the arrival `from` on, (arrival, id) in index order and, for each, the
// lowest id from it to the end.
struct TextSearchArrivals {
  qint64 groupId = 0;
  RowsStamp stamp;
  bool read = false;
  qint64 from = 0;
  std::vector<std::pair<qint64, qint64>> entries;
  std::vector<qint64> lowestFrom;
};

// The quick filter's last answer in a group, kept while no row changed (`stamp`, as it was when its
// job began): the matcher of its text and its ids, and how many entries of the index (of the
// whole file) the last read of its terms gave (-1: none was read).
struct QuickFilterMemo {
  qint64 groupId = 0;
  RowsStamp stamp;
  std::shared_ptr<const SearchMatcher> matcher;
  QSet<qint64> ids;
  qsizetype entries = -1;
};

namespace {
namespace drift_message_repository_detail {

// The ids among `ids` whose row the matcher keeps, judged by the token rule and the substring
// function in SQL.
QSet<qint64> judgedIds(SqlConnection& c, const QSet<qint64>& ids, const SearchMatcher& matcher) {
  QList<qint64> sorted(ids.cbegin(), ids.cend());
  std::sort(sorted.begin(), sorted.end());
  SqlParams params{sqlList(sorted)};
  QStringList tests;
  if (!matcher.terms().isEmpty()) {
    tests << messageQuickTokensSql(u"m");
    params << matcher.query();
  }
  if (matcher.legacy()) {
    const QString needle = lowerCase(matcher.query());
    tests << QStringLiteral("(1") + legacyPrecheckSql(needle, params) + legacyMatchSql() + u')';
    params << needle;
  }
  QSet<qint64> kept;
  c.selectEach(QStringLiteral("SELECT m.id FROM messages m WHERE m.id IN (SELECT value FROM "
                              "json_each(?)) AND (") +
                   tests.join(QStringLiteral(" OR ")) + u')',
               params, [&kept](const SqlRowView& r) { kept.insert(r.integer(0)); });
  return kept;
}

// Whether no message of the group that arrived at or after `earliest` has an id below `lowest`.
// The group has at most `highest - lowest + 1` ids from `lowest` up, so a scan of the entries
// from `earliest` on finds such a message, if there is one, within one more entries than that;
// past 100,000 entries the answer is not seen, and false. The first search after a change scans
// and stops at the first such entry; the next one reads the entries into `known` (when they are
// within the bound), which answers the searches after it that reach back no further, until a row
// changes.
bool noLowerIdArrivedSince(SqlConnection& c, TextSearchArrivals& known, qint64 groupId,
                           qint64 earliest, qint64 lowest) {
  const RowsStamp stamp = RowsStamp::of(c);
  const bool unchanged = known.groupId == groupId && known.stamp == stamp;
  if (!unchanged || !known.read || earliest < known.from) {
    const qint64 highest =
        c.selectOne(QStringLiteral("SELECT MAX(id) FROM messages WHERE group_id = ?"), {groupId})
            ->at(0)
            .toInteger();
    constexpr qint64 bound = 100000;
    const qint64 limit = std::min<qint64>(highest - lowest + 2, bound);
    if (!unchanged) {
      known = TextSearchArrivals{groupId, stamp, false, 0, {}, {}};
      if (limit < bound) {
        return c.selectOne(QStringLiteral("SELECT EXISTS (SELECT 1 FROM messages INDEXED BY "
                                          "idx_messages_group_arrived WHERE group_id = ? AND "
                                          "arrived_at >= ? AND id < ?)"),
                           {groupId, earliest, lowest})
                   ->at(0)
                   .toInteger() == 0;
      }
      const auto seen = c.selectOne(
          QStringLiteral("SELECT COUNT(*), MIN(id) FROM (SELECT id FROM messages INDEXED BY "
                         "idx_messages_group_arrived WHERE group_id = ? AND arrived_at >= ? LIMIT "
                         "?)"),
          {groupId, earliest, bound});
      return seen->at(0).toInteger() < bound && seen->at(1).toInteger() >= lowest;
    }
    std::vector<std::pair<qint64, qint64>> entries;
    c.selectEach(QStringLiteral("SELECT arrived_at, id FROM messages INDEXED BY "
                                "idx_messages_group_arrived WHERE group_id = ? AND arrived_at >= ? "
                                "ORDER BY arrived_at, id LIMIT ?"),
                 {groupId, earliest, limit}, [&entries](const SqlRowView& r) {
                   entries.emplace_back(r.integer(0), r.integer(1));
                 });
    if (qint64(entries.size()) >= limit) return false;
    known = TextSearchArrivals{groupId, stamp, true, earliest, std::move(entries), {}};
    known.lowestFrom.resize(known.entries.size());
    qint64 least = std::numeric_limits<qint64>::max();
    for (size_t i = known.entries.size(); i-- > 0;)
      known.lowestFrom[i] = least = std::min(least, known.entries[i].second);
  }
  const auto first = std::lower_bound(known.entries.cbegin(), known.entries.cend(),
                                      std::pair(earliest, std::numeric_limits<qint64>::min()));
  return first == known.entries.cend() ||
         known.lowestFrom[size_t(first - known.entries.cbegin())] >= lowest;
}

// The rows of the group's first `cap` matches newest arrival first, read in the full-text index's
// own order. The group's `cap` matches of the highest rowids (the index gives its rowids in order,
// so the read stops early) hold its first `cap` by arrival but for matches of a lower rowid that
// arrived at or after the earliest of them: a match that displaces one of them arrived no earlier
// than it, and only such matches are read. Messages mostly arrive in rowid order, so when it is
// seen cheaply that no message of the group that arrived at or after that earliest has a rowid
// below the lowest of theirs, there is none to read. Else the read of those matches costs a row
// each (a row read here, away from the rows just read, costs about what a hundred entries of the
// arrival index do), and is taken when the matches seem fewer than a hundredth of the entries the
// check would read (the `cap` matches span that many rowids, and the matches below are about as
// dense).
QList<MessageRow> firstMatchesInRowidOrder(SqlConnection& c, const QString& match, qint64 groupId,
                                           int cap, TextSearchArrivals& known) {
  QList<MessageRow> rows;
  rows.reserve(cap);
  for (const SqlRow& r : c.select(QStringLiteral("SELECT m.* FROM messages_fts CROSS JOIN messages "
                                                 "m ON m.id = messages_fts.rowid WHERE "
                                                 "messages_fts MATCH ? AND m.group_id = ? ORDER BY "
                                                 "messages_fts.rowid DESC LIMIT ?"),
                                  {match, groupId, qint64(cap)}))
    rows << MessageRow::fromRow(r);
  if (rows.size() < cap) return rows;    // every match the group has
  const qint64 lowest = rows.last().id;  // the rowids came in descending order
  qint64 earliest = rows.first().arrivedAt;
  for (const MessageRow& r : rows) earliest = std::min(earliest, r.arrivedAt);
  const double span = double(rows.first().id - lowest + 1);
  const double matchesBelow = double(cap) * double(lowest) / span;
  const bool answeredFromMemory = known.groupId == groupId && known.read &&
                                  earliest >= known.from && known.stamp == RowsStamp::of(c);
  if ((answeredFromMemory || 100 * matchesBelow > span) &&
      noLowerIdArrivedSince(c, known, groupId, earliest, lowest))
    return rows;

  // (arrived_at, id) of every candidate, newest first; the first `cap` are the answer.
  std::vector<std::pair<qint64, qint64>> keys;
  keys.reserve(size_t(cap));
  for (const MessageRow& r : rows) keys.emplace_back(r.arrivedAt, r.id);
  c.selectEach(
      QStringLiteral("SELECT m.arrived_at, m.id FROM messages_fts CROSS JOIN messages m ON "
                     "m.id = messages_fts.rowid WHERE messages_fts MATCH ? AND "
                     "messages_fts.rowid < ? AND m.group_id = ? AND m.arrived_at >= ?"),
      {match, lowest, groupId, earliest},
      [&keys](const SqlRowView& r) { keys.emplace_back(r.integer(0), r.integer(1)); });
  if (keys.size() == size_t(cap)) return rows;
  std::sort(keys.begin(), keys.end(), std::greater<>());
  keys.resize(size_t(cap));
  QSet<qint64> kept;
  QList<qint64> missing;
  for (const auto& [arrived, id] : keys) {
    kept.insert(id);
    if (id < lowest) missing << id;
  }
  rows.removeIf([&kept](const MessageRow& r) { return !kept.contains(r.id); });
  rows << rowsById(c, missing);
  return rows;
}

// The rows of the first `cap` full-text matches in one group, newest arrival first (ties by the
// larger id), exactly as `sortedSql` (with `params`) gives their ids, in no particular order. In
// a group that holds most of the file, firstMatchesInRowidOrder answers. Else reading the
// arrival of every match costs a row each; when the matches are many against the group's size,
// walking the group's arrival index newest first and keeping the entries that match costs less,
// as the walk ends at the cap. Only the cost differs between the three.
QList<MessageRow> firstMatches(SqlConnection& c, const QString& match, qint64 groupId, int cap,
                               const QString& sortedSql, const SqlParams& params,
                               TextSearchArrivals& known) {
  ensureFullTextIndexed(c);
  const auto counts =
      c.selectOne(QStringLiteral("SELECT total, (SELECT SUM(total) FROM group_message_counts) FROM "
                                 "group_message_counts WHERE group_id = ?"),
                  {groupId});
  const double groupSize = counts ? double(counts->at(0).toInteger()) : 0;
  if (counts && 2 * counts->at(0).toInteger() >= counts->at(1).toInteger())
    return firstMatchesInRowidOrder(c, match, groupId, cap, known);
  std::vector<qint64> matches;
  c.selectEach(QStringLiteral("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?"), {match},
               [&matches](const SqlRowView& r) { matches.push_back(r.integer(0)); });
  const double n = double(matches.size());
  // An index entry costs about a tenth of a row read.
  constexpr double entryCost = 0.1;
  if (n == 0 || n * n <= entryCost * cap * groupSize)
    return rowsById(c, idList(c.select(sortedSql, params)));
  std::sort(matches.begin(), matches.end());

  QList<qint64> ids;
  std::optional<std::pair<qint64, qint64>> last;  // (arrived_at, id) of the last entry read
  qsizetype chunk = 1024;
  for (;;) {
    QString sql = QStringLiteral(
        "SELECT arrived_at, id FROM messages INDEXED BY idx_messages_group_arrived WHERE "
        "group_id = ?");
    SqlParams walkParams{groupId};
    if (last) {
      sql += QStringLiteral(" AND arrived_at <= ? AND (arrived_at < ? OR id < ?)");
      walkParams << last->first << last->first << last->second;
    }
    sql += QStringLiteral(" ORDER BY arrived_at DESC, id DESC LIMIT ?");
    walkParams << qint64(chunk);
    qsizetype read = 0;
    c.selectEach(sql, walkParams, [&](const SqlRowView& r) {
      ++read;
      last = std::pair(r.integer(0), r.integer(1));
      if (ids.size() < cap && std::binary_search(matches.begin(), matches.end(), last->second))
        ids << last->second;
    });
    if (ids.size() >= cap || read < chunk) return rowsById(c, ids);
    chunk = std::min<qsizetype>(chunk * 2, 65536);
  }
}

}  // namespace drift_message_repository_detail
}  // namespace

DriftMessageRepository::DriftMessageRepository(LarkwingDatabase& database)
    : _database(database),
      _searchArrivals(std::make_shared<TextSearchArrivals>()),
      _quickFilterMemo(std::make_shared<QuickFilterMemo>()) {}

qint64 DriftMessageRepository::insertRows(SqlConnection& c, const NewMessage& m) {
  const ChangeSet header = drift_message_repository_detail::newMessageChanges(m).toChangeSet();
  const qint64 id = messagesTable().insert(c, header);
  GroupCountsTally counts;
  counts.add(header);
  counts.write(c);
  drift_message_repository_detail::insertBody(c, id, m.message);
  return id;
}

QList<qint64> DriftMessageRepository::insertAllRows(SqlConnection& c,
                                                    const QList<NewMessage>& messages) {
  QList<PreparedRow> rows;
  rows.reserve(messages.size());
  for (const NewMessage& m : messages) rows << prepareRow(m);
  return insertPreparedRows(c, std::move(rows));
}

DriftMessageRepository::PreparedRow DriftMessageRepository::prepareRow(const NewMessage& message) {
  namespace detail = drift_message_repository_detail;
  return PreparedRow{detail::newMessageChanges(message).toChangeSet(),
                     detail::bodyChanges(0, message.message).toChangeSet()};
}

QList<qint64> DriftMessageRepository::insertPreparedRows(SqlConnection& c,
                                                         QList<PreparedRow> rows) {
  QList<qint64> ids;
  if (rows.isEmpty()) return ids;
  ids.reserve(rows.size());
  // The ids AUTOINCREMENT would give one insert after the other: above the highest id the table
  // ever held. The caller's transaction holds the write lock, so nothing else takes them.
  qint64 next =
      1 + c.selectOne(QStringLiteral("SELECT max(COALESCE((SELECT seq FROM sqlite_sequence WHERE "
                                     "name = 'messages'), 0), COALESCE((SELECT max(id) FROM "
                                     "messages), 0))"))
              ->at(0)
              .toInteger();
  QList<ChangeSet> headers;
  QList<ChangeSet> bodies;
  headers.reserve(rows.size());
  bodies.reserve(rows.size());
  GroupCountsTally counts;
  for (PreparedRow& row : rows) {
    const qint64 id = next++;
    ids << id;
    row.header.set(u"id", SqlValue(id));
    row.body.set(u"message_id", SqlValue(id));
    counts.add(row.header);
    headers << std::move(row.header);
    bodies << std::move(row.body);
  }
  // One row per statement: a multi-row insert into messages kept a statement journal of every
  // index page of every group it touched.
  messagesTable().insertEach(c, std::move(headers));
  messageBodiesTable().insertAll(c, std::move(bodies));
  counts.write(c);
  return ids;
}

QCoro::Task<qint64> DriftMessageRepository::insert(qint64 groupId, IncomingMessage message,
                                                   std::optional<BadMailReason> badMailReason) {
  auto& worker = _database.worker();
  auto task = worker.transaction([groupId, message, badMailReason](Transaction& tx) {
    return tx.write(drift_message_repository_detail::messageTablesOf({groupId}),
                    [groupId, message, badMailReason](SqlConnection& c) {
                      return insertRows(c, NewMessage{groupId, message, badMailReason});
                    });
  });
  const qint64 id = co_await task;
  co_return id;
}

QCoro::Task<QList<qint64>> DriftMessageRepository::insertBatch(
    QList<NewMessage> messages, std::function<void(SqlConnection&)> alongside,
    QList<TableUpdate> alsoWritten) {
  if (messages.isEmpty() && !alongside) co_return QList<qint64>();
  QList<TableUpdate> tables = drift_message_repository_detail::messageTables();
  tables += alsoWritten;
  auto& worker = _database.worker();
  auto task = worker.transaction(
      [tables, messages = std::move(messages), alongside = std::move(alongside)](Transaction& tx) {
        return tx.write(tables, [&messages, &alongside](SqlConnection& c) {
          QList<qint64> ids = insertAllRows(c, messages);
          if (alongside) alongside(c);
          return ids;
        });
      });
  QList<qint64> ids = co_await task;
  co_return ids;
}

QCoro::Task<> DriftMessageRepository::replaceContent(qint64 id, IncomingMessage message) {
  auto task = drift_message_repository_detail::writeMessagesByIds(
      _database.worker(), drift_message_repository_detail::messageTables(), {id},
      [id, message = std::move(message)](SqlConnection& c, const SqlValue&) {
        messagesTable().update(
            c, drift_message_repository_detail::contentChanges(message).toChangeSet(),
            QStringLiteral("id = ?"), {id});
        // Deleting the body queues the message for the full-text index, which indexes it again.
        c.execute(QStringLiteral("DELETE FROM message_bodies WHERE message_id = ?"), {id});
        drift_message_repository_detail::insertBody(c, id, message);
      });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::remove(QList<qint64> ids) {
  if (ids.isEmpty()) co_return;
  auto task = drift_message_repository_detail::writeMessagesByIds(
      _database.worker(), drift_message_repository_detail::messageTables(), ids,
      [ids](SqlConnection& c, const SqlValue&) {
        drift_message_repository_detail::deleteIds(c, ids);
      });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::clearArticleNumbers(qint64 groupId) {
  auto task = _database.worker().write(
      drift_message_repository_detail::messagesOnly({groupId}), [groupId](SqlConnection& c) {
        MessagesCompanion cleared;
        cleared.articleNumber = std::optional<qint64>();
        messagesTable().update(c, cleared.toChangeSet(),
                               QStringLiteral("group_id = ? AND article_number IS NOT NULL"),
                               {groupId});
      });
  co_await task;
}

QCoro::Task<std::optional<MessageSummary>> DriftMessageRepository::getSummary(qint64 id) {
  auto task = _database.worker().read([id](SqlConnection& c) -> std::optional<MessageSummary> {
    auto row = c.selectOne(QStringLiteral("SELECT * FROM messages WHERE id = ?"), {id});
    if (!row) return std::nullopt;
    return summaryFromRow(MessageRow::fromRow(*row));
  });
  auto result = co_await task;
  co_return std::optional<MessageSummary>(result);
}

QCoro::Task<std::optional<MessageBody>> DriftMessageRepository::getBody(qint64 messageId) {
  auto task = _database.worker().read([messageId](SqlConnection& c) -> std::optional<MessageBody> {
    auto row = c.selectOne(QStringLiteral("SELECT * FROM message_bodies WHERE message_id = ?"),
                           {messageId});
    if (!row) return std::nullopt;
    return bodyFromRow(MessageBodyRow::fromRow(*row));
  });
  auto result = co_await task;
  co_return std::optional<MessageBody>(result);
}

QCoro::Task<QList<qint64>> DriftMessageRepository::findByIdentity(
    qint64 groupId, std::optional<FtnMsgId> msgId, std::optional<QString> nntpMessageId) {
  if (nntpMessageId && nntpMessageId->isEmpty()) nntpMessageId.reset();
  if (!msgId && !nntpMessageId) co_return QList<qint64>{};
  QString sql;
  SqlParams params{groupId};
  if (nntpMessageId) {
    sql = QStringLiteral(
        "SELECT id FROM messages WHERE group_id = ? AND nntp_message_id = ? "
        "ORDER BY id");
    params << *nntpMessageId;
  } else {
    sql = QStringLiteral(
        "SELECT id FROM messages WHERE group_id = ? AND msgid_origin = ? AND "
        "msgid_serial = ? ORDER BY id");
    params << msgId->origin() << msgId->serial();
  }
  auto task = _database.worker().run([sql, params](SqlConnection& c) {
    QList<qint64> ids;
    for (const SqlRow& r : c.select(sql, params)) ids.append(r.at(0).toInteger());
    return ids;
  });
  auto ids = co_await task;
  co_return QList<qint64>(ids);
}

bool DriftMessageRepository::holdsArticleIn(SqlConnection& c, qint64 groupId,
                                            const IncomingMessage& message) {
  if (!message.articleNumber()) return false;
  SqlParams params{groupId, *message.articleNumber()};
  QString sql =
      QStringLiteral("SELECT 1 FROM messages WHERE group_id = ? AND article_number = ? AND ");
  if (message.nntpMessageId() && !message.nntpMessageId()->isEmpty()) {
    sql += QStringLiteral("nntp_message_id = ?");
    params << *message.nntpMessageId();
  } else if (message.msgId()) {
    sql += QStringLiteral("msgid_origin = ? AND msgid_serial = ?");
    params << message.msgId()->origin() << message.msgId()->serial();
  } else {
    return false;
  }
  return c.selectOne(sql + QStringLiteral(" LIMIT 1"), params).has_value();
}

QList<qint64> DriftMessageRepository::groupsWithMsgIdIn(SqlConnection& c, qint64 serverId,
                                                        const FtnMsgId& msgId, bool echoOnly) {
  QList<qint64> ids;
  SqlParams params{serverId, msgId.origin(), msgId.serial(), msgId.origin(), msgId.serial()};
  QString sql = QStringLiteral(
      "SELECT DISTINCT messages.group_id FROM messages INNER JOIN \"groups\" ON \"groups\".id = "
      "messages.group_id WHERE \"groups\".server_id = ? AND ((messages.msgid_origin = ? AND "
      "messages.msgid_serial = ?) OR (? = 'NNTP' AND messages.nntp_message_id = ?))");
  if (echoOnly) {
    sql += QStringLiteral(" AND \"groups\".kind = ?");
    params.append(enumName(GroupKind::echo));
  }
  for (const SqlRow& r : c.select(sql, params)) ids.append(r.at(0).toInteger());
  return ids;
}

QCoro::Task<QList<qint64>> DriftMessageRepository::groupsWithMsgId(qint64 serverId,
                                                                   FtnMsgId msgId) {
  auto task = _database.worker().run(
      [serverId, msgId](SqlConnection& c) { return groupsWithMsgIdIn(c, serverId, msgId); });
  auto ids = co_await task;
  co_return QList<qint64>(ids);
}

QCoro::Task<Page<MessageSummary>> DriftMessageRepository::getPage(qint64 groupId, int limit,
                                                                  MessageOrder order,
                                                                  std::optional<QString> cursor,
                                                                  bool descending) {
  auto task = getListPage({MessageListScope::group(groupId), order, descending, false}, limit,
                          std::move(cursor));
  co_return co_await task;
}

QCoro::Task<Page<MessageSummary>> DriftMessageRepository::getListPage(
    MessageListSpec spec, int limit, std::optional<QString> cursor) {
  // A malformed cursor fails before anything is read.
  const std::optional<PageCursor> after =
      cursor ? std::optional(drift_message_repository_detail::readCursor(*cursor, spec.order))
             : std::nullopt;
  const int wanted = std::max(limit, 0);
  auto task = _database.worker().run(
      [spec, after, wanted](SqlConnection& c) { return readList(c, spec, after, wanted + 1); });
  QList<MessageSummary> rows = co_await task;
  co_return drift_message_repository_detail::pageOf(std::move(rows), wanted, spec.order);
}

QList<MessageSummary> DriftMessageRepository::readList(SqlConnection& c,
                                                       const MessageListSpec& spec,
                                                       const std::optional<PageCursor>& after,
                                                       qint64 limit) {
  const MessageListScope& scope = spec.scope;
  if (scope.kind != MessageListScope::Kind::group) {
    if (scope.kind == MessageListScope::Kind::personal && scope.userName.isEmpty()) return {};
    // Both selections are served by an index of their own (the recipient's name; the starred
    // rows where the file has that index) and sorted: their rows lie in many groups.
    const RowSelect select = scope.kind == MessageListScope::Kind::personal
                                 ? personalSelect(scope.id, scope.userName, spec.unreadOnly)
                                 : starredSelect(scope.id, spec.unreadOnly);
    return drift_message_repository_detail::listRows(
        c, {QStringLiteral("messages"), select.where, select.params, spec.order, spec.descending},
        after, limit, true);
  }
  if (spec.unreadOnly)
    return drift_message_repository_detail::unreadGroupRows(c, spec, after, limit);
  return drift_message_repository_detail::listRows(
      c,
      {QStringLiteral("messages INDEXED BY ") +
           QString::fromLatin1(drift_message_repository_detail::orderIndex(spec.order)),
       QStringLiteral("group_id = ?"),
       {scope.id},
       spec.order,
       spec.descending},
      after, limit, false);
}

MessageWindow DriftMessageRepository::readWindow(SqlConnection& c, const MessageListSpec& spec,
                                                 const std::optional<PageCursor>& after, int size) {
  MessageWindow window;
  const MessageListScope& scope = spec.scope;
  QList<MessageSummary> rows;
  if (scope.kind == MessageListScope::Kind::group) {
    rows = readList(c, spec, after, size + 1);
    // The counts that the triggers on messages keep.
    std::tie(window.total, window.unread) =
        drift_message_repository_detail::groupCounts(c, scope.id);
  } else if (scope.kind != MessageListScope::Kind::personal || !scope.userName.isEmpty()) {
    // One pass over the selection counts it and collects its ids; the window is then sorted out
    // of those rows alone (a selection without an index of its own is read once, not twice).
    const RowSelect select = scope.kind == MessageListScope::Kind::personal
                                 ? personalSelect(scope.id, scope.userName, false)
                                 : starredSelect(scope.id, false);
    QList<qint64> ids;
    c.selectEach(QStringLiteral("SELECT id, is_read FROM messages WHERE ") + select.where,
                 select.params, [&](const SqlRowView& r) {
                   ids << r.integer(0);
                   if (r.integer(1) == 0) ++window.unread;
                 });
    window.total = ids.size();
    QString where = QStringLiteral("id IN (SELECT value FROM json_each(?))");
    if (spec.unreadOnly) where += QStringLiteral(" AND +is_read = 0");
    rows = drift_message_repository_detail::listRows(
        c, {QStringLiteral("messages"), where, {sqlList(ids)}, spec.order, spec.descending}, after,
        size + 1, true);
  }
  Page<MessageSummary> page =
      drift_message_repository_detail::pageOf(std::move(rows), size, spec.order);
  window.items = std::move(page.items);
  window.nextCursor = std::move(page.nextCursor);
  if (spec.unreadOnly) window.total = window.unread;
  return window;
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::query(
    std::shared_ptr<const FilterNode> tree, std::optional<qint64> groupId) {
  const bool withBodies = treeUsesField(*tree, FilterField::body);
  QString sql = drift_message_repository_detail::filterSelectSql(withBodies);
  SqlParams params;
  if (groupId) {
    sql += QStringLiteral(" WHERE messages.group_id = ?");
    params << *groupId;
  }
  auto task = _database.worker().run([sql, params, withBodies](SqlConnection& c) {
    return drift_message_repository_detail::filterCandidates(c.select(sql, params), withBodies);
  });
  const drift_message_repository_detail::FilterCandidates candidates = co_await task;
  co_return drift_message_repository_detail::accepted(*tree, candidates);
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchQuery(
    std::shared_ptr<const FilterNode> tree) {
  const bool withBodies = treeUsesField(*tree, FilterField::body);
  QList<TableRef> tables{messagesTable()};
  if (withBodies) tables << messageBodiesTable();
  const QString sql = drift_message_repository_detail::filterSelectSql(withBodies);
  // The rows are read on the worker; the filter runs here, on the thread that listens.
  return _database.worker()
      .watch(tables,
             [sql, withBodies](SqlConnection& c) {
               return drift_message_repository_detail::filterCandidates(c.select(sql), withBodies);
             })
      .map([tree](const drift_message_repository_detail::FilterCandidates& candidates) {
        return drift_message_repository_detail::accepted(*tree, candidates);
      });
}

DriftMessageRepository::RowSelect DriftMessageRepository::personalSelect(qint64 serverId,
                                                                         const QString& userName,
                                                                         bool unreadOnly) {
  // to_name is declared NOCASE, so the comparison ignores the case of A to Z.
  RowSelect select{QStringLiteral("to_name = ? AND group_id IN (SELECT id FROM \"groups\" WHERE "
                                  "server_id = ? AND kind = ?)"),
                   {userName, serverId, enumName(GroupKind::echo)}};
  if (unreadOnly) select.where += QStringLiteral(" AND is_read = 0");
  return select;
}

DriftMessageRepository::RowSelect DriftMessageRepository::starredSelect(qint64 serverId,
                                                                        bool unreadOnly) {
  RowSelect select{QStringLiteral("is_starred = 1 AND group_id IN (SELECT id FROM \"groups\" "
                                  "WHERE server_id = ?)"),
                   {serverId}};
  // The unary plus keeps (group_id, is_read) from being chosen over an index of the starred
  // rows, which holds far fewer of them than the unread rows of the server's groups are.
  if (unreadOnly) select.where += QStringLiteral(" AND +is_read = 0");
  return select;
}

DriftMessageRepository::RowSelect DriftMessageRepository::filterSelect(qint64 serverId,
                                                                       const FilterNode& tree,
                                                                       bool wholeList) {
  const FilterWhere accepted = filterWhereSql(tree);
  RowSelect select{QStringLiteral("group_id IN (SELECT id FROM \"groups\" WHERE server_id = ?) "
                                  "AND %1")
                       .arg(accepted.sql),
                   {serverId}};
  select.params << accepted.params;
  if (wholeList)
    select.where = QStringLiteral("id IN (SELECT id FROM messages WHERE %1)").arg(select.where);
  return select;
}

QList<TableRef> DriftMessageRepository::listTables(const MessageListScope& scope) {
  if (scope.kind == MessageListScope::Kind::group) return {messagesTable()};
  if (scope.kind == MessageListScope::Kind::filter && scope.filter &&
      treeUsesField(*scope.filter, FilterField::body))
    return {messagesTable(), groupsTable(), messageBodiesTable()};
  // Which groups belong to the server (and which are echo groups) is read from groups.
  return {messagesTable(), groupsTable()};
}

QList<WatchKey> DriftMessageRepository::listKeys(const MessageListScope& scope) {
  // A group's list reads only that group's messages; the others read many groups'.
  if (scope.kind == MessageListScope::Kind::group) return {{messagesTable(), scope.id}};
  return {};
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::queryPersonal(qint64 serverId,
                                                                         QString userName) {
  if (userName.isEmpty()) co_return QList<MessageSummary>{};
  const MessageListSpec spec{MessageListScope::personal(serverId, std::move(userName))};
  auto task = _database.worker().run(
      [spec](SqlConnection& c) { return readList(c, spec, std::nullopt, -1); });
  co_return co_await task;
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchPersonal(
    qint64 serverId, QString userName, MessageOrder order, bool descending, bool unreadOnly) {
  if (userName.isEmpty()) {
    return EventStream<QList<MessageSummary>>([](StreamSink<QList<MessageSummary>> sink) {
      sink.add({});
      sink.close();
    });
  }
  const MessageListSpec spec{MessageListScope::personal(serverId, std::move(userName)), order,
                             descending, unreadOnly};
  return _database.worker().watch(listTables(spec.scope), [spec](SqlConnection& c) {
    return readList(c, spec, std::nullopt, -1);
  });
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::queryStarred(qint64 serverId) {
  const MessageListSpec spec{MessageListScope::starred(serverId)};
  auto task = _database.worker().run(
      [spec](SqlConnection& c) { return readList(c, spec, std::nullopt, -1); });
  co_return co_await task;
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchStarred(qint64 serverId,
                                                                        MessageOrder order,
                                                                        bool descending,
                                                                        bool unreadOnly) {
  const MessageListSpec spec{MessageListScope::starred(serverId), order, descending, unreadOnly};
  return _database.worker().watch(listTables(spec.scope), [spec](SqlConnection& c) {
    return readList(c, spec, std::nullopt, -1);
  });
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchGroup(qint64 groupId,
                                                                      MessageOrder order,
                                                                      bool descending,
                                                                      bool unreadOnly) {
  // The whole list in list order: a window without a limit and without counts. No flag decides
  // which rows a list of every message holds or their order, so after a change of flags alone
  // such a list reads only the changed rows again.
  const MessageListSpec spec{MessageListScope::group(groupId), order, descending, unreadOnly};
  return _database.worker().watchChanges<QList<MessageSummary>>(
      listTables(spec.scope), listKeys(spec.scope),
      [spec](SqlConnection& c, const WatchChanges& changes, const QList<MessageSummary>* previous) {
        if (previous && !changes.everything && !spec.unreadOnly)
          return drift_message_repository_detail::withFlagsReadAgain(c, *previous,
                                                                     changes.flagRows);
        return readList(c, spec, std::nullopt, -1);
      });
}

EventStream<MessageWindow> DriftMessageRepository::watchGroupWindow(
    qint64 groupId, MessageOrder order, bool descending, bool unreadOnly,
    std::optional<QString> after, int size) {
  return watchListWindow({MessageListScope::group(groupId), order, descending, unreadOnly},
                         std::move(after), size);
}

EventStream<MessageWindow> DriftMessageRepository::watchListWindow(MessageListSpec spec,
                                                                   std::optional<QString> after,
                                                                   int size) {
  // A malformed cursor fails here, before the stream is listened to.
  const std::optional<PageCursor> start =
      after ? std::optional(drift_message_repository_detail::readCursor(*after, spec.order))
            : std::nullopt;
  if (spec.scope.kind == MessageListScope::Kind::personal && spec.scope.userName.isEmpty()) {
    return EventStream<MessageWindow>([](StreamSink<MessageWindow> sink) {
      sink.add({});
      sink.close();
    });
  }
  const int wanted = std::max(size, 0);
  return _database.worker().watch(
      listTables(spec.scope), listKeys(spec.scope),
      [spec, start, wanted](SqlConnection& c) { return readWindow(c, spec, start, wanted); });
}

namespace {
namespace drift_message_repository_detail {

// What a watch of the keys of the personal or the starred list keeps between its runs.
struct ListKeysState {
  MessageListKeys keys;
  std::shared_ptr<const IdPlaces> places = std::make_shared<IdPlaces>();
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
  ThreadHashNumbering(n).numberAll(hashes.data(), qsizetype(hashes.size()), numbers.data());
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
constexpr qsizetype listKeysInPartsFrom = threadKeysInPartsFrom;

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
      runInParts(c, int(count), [&](SqlConnection& on, int k) {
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
        partCount() > 1)
      if (const auto span = partedIdSpan(c)) {
        std::vector<SenderNamesPart> parts(static_cast<size_t>(partCount()));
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
    return storedSenderNamesWhere(c, where, params);
  };
  return blockedIdsWhere(c, where, params, QStringLiteral("messages"), *spec.blocked, storedNames);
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
  const QList<qint64> kept =
      unreadOnly && spec.keepTurnedRead ? sortedIds(turnedRead) : QList<qint64>();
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
  ListQuery q{QStringLiteral("messages"), where, params, spec.list.order, spec.list.descending};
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
    ListKeyRow& row = part.rows.emplace_back(ListKeyRow{0, id, 0, rowFlags(read, score)});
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
      (expected < 0 || expected >= listKeysInPartsFrom) && partCount() > 1) {
    if (const auto span = partedIdSpan(c)) {
      const QString partSql =
          QStringLiteral("SELECT %1 FROM messages WHERE %2")
              .arg(listColumns,
                   unreadOnly ? QStringLiteral("(%1) AND %2").arg(partWhere, unread) : partWhere);
      parts = std::vector<ListKeyPart>(size_t(partCount()));
      inParts = selectInParts<ListKeyPart>(c, partSql, params, span->first, span->second, parts,
                                           readRow, sortPart);
      if (!inParts) parts = std::vector<ListKeyPart>(1);
    }
  }
  if (!inParts)
    c.selectEach(
        timeKeys ? QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(listColumns, q.from, q.where)
                 : listSql(q, false, listColumns),
        timeKeys ? q.params : listParams(q, std::nullopt, -1),
        [&](const SqlRowView& r) { readRow(parts[0], r); });
  if (!inParts) sortPart(parts[0]);
  for (const ListKeyPart& part : parts)
    if (part.unreadable) ThreadKeyReader::failOnReferences(c, *part.unreadable);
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
  if (inParts) releaseFreedMemory();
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
  state.places =
      std::make_shared<IdPlaces>(list.ids.size(), [&list](qsizetype i) { return list.ids[i]; });
  out.turnedRead = sortedIds(state.turnedRead);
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
        const quint8 flags = rowFlags(read, score);
        if (list.flags.at(at) != flags) {
          list.flags[at] = flags;
          out.changedIds->append(id);
        }
        return true;
      });
  if (joins || (spec.threaded && !dropped.isEmpty())) return std::nullopt;
  if (!dropped.isEmpty()) {
    // Rows left the list: the rest close up, and the rows are no longer the same.
    closeUp(dropped, list.ids, list.flags, list.chrono);
    state.places =
        std::make_shared<IdPlaces>(list.ids.size(), [&list](qsizetype i) { return list.ids[i]; });
    out.changedIds.reset();
  }
  out.turnedRead = sortedIds(state.turnedRead);
  return state;
}

}  // namespace drift_message_repository_detail
}  // namespace

MessageListIds DriftMessageRepository::readListIds(SqlConnection& c, const MessageListSpec& spec,
                                                   const ListIdsOptions& options) {
  MessageListIds out;
  const MessageListScope& scope = spec.scope;
  std::optional<drift_message_repository_detail::ListQuery> q;
  if (scope.kind == MessageListScope::Kind::group) {
    std::tie(out.total, out.unread) = drift_message_repository_detail::groupCounts(c, scope.id);
    // Along the order's index; an unread-only list skips the read rows of the same walk.
    q = drift_message_repository_detail::ListQuery{
        QStringLiteral("messages INDEXED BY ") +
            QString::fromLatin1(drift_message_repository_detail::orderIndex(spec.order)),
        spec.unreadOnly ? QStringLiteral("group_id = ? AND is_read = 0")
                        : QStringLiteral("group_id = ?"),
        {scope.id},
        spec.order,
        spec.descending};
  } else if (scope.kind != MessageListScope::Kind::personal || !scope.userName.isEmpty()) {
    const RowSelect select = scope.kind == MessageListScope::Kind::personal
                                 ? personalSelect(scope.id, scope.userName, false)
                                 : starredSelect(scope.id, false);
    c.selectEach(QStringLiteral("SELECT is_read FROM messages WHERE ") + select.where,
                 select.params, [&out](const SqlRowView& r) {
                   ++out.total;
                   if (r.integer(0) == 0) ++out.unread;
                 });
    QString where = select.where;
    if (spec.unreadOnly) where = QStringLiteral("(%1) AND +is_read = 0").arg(where);
    q = drift_message_repository_detail::ListQuery{QStringLiteral("messages"), where, select.params,
                                                   spec.order, spec.descending};
  }
  if (q) {
    if (options.hiddenScore) {
      // The unary plus keeps the score from choosing the index.
      q->where += QStringLiteral(" AND +score > ?");
      q->params << *options.hiddenScore;
    }
    const qint64 expected = spec.unreadOnly ? out.unread : out.total;
    out.ids.reserve(expected);
    if (options.rowKeys) {
      out.flags.reserve(expected);
      out.chrono.reserve(expected);
      c.selectEach(drift_message_repository_detail::listSql(
                       *q, false, QStringLiteral("id, is_read, score, written_at, arrived_at")),
                   drift_message_repository_detail::listParams(*q, std::nullopt, -1),
                   [&out](const SqlRowView& r) {
                     out.ids << r.integer(0);
                     quint8 flags = 0;
                     if (r.integer(1) != 0) flags |= MessageListIds::read;
                     if (r.integer(2) < 0) flags |= MessageListIds::negativeScore;
                     out.flags << flags;
                     out.chrono << chronoMillisOfColumns(r.bytes(3), r.integer(4));
                   });
    } else {
      c.selectEach(drift_message_repository_detail::listSql(*q, false, QStringLiteral("id")),
                   drift_message_repository_detail::listParams(*q, std::nullopt, -1),
                   [&out](const SqlRowView& r) { out.ids << r.integer(0); });
    }
  }
  if (spec.unreadOnly) out.total = out.unread;
  return out;
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchSummariesOf(
    std::shared_ptr<const WatchedIds> ids, MessageListScope scope) {
  return _database.worker().watch(listTables(scope), listKeys(scope), [ids](SqlConnection& c) {
    return drift_message_repository_detail::summariesInOrder(c, ids->get());
  });
}

EventStream<MessageListIds> DriftMessageRepository::watchListIds(MessageListSpec spec,
                                                                 ListIdsOptions options) {
  return _database.worker().watch(
      listTables(spec.scope), listKeys(spec.scope),
      [spec, options](SqlConnection& c) { return readListIds(c, spec, options); });
}

EventStream<MessageListKeys> DriftMessageRepository::watchListKeys(ListKeysSpec spec) {
  using drift_message_repository_detail::ListKeysState;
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
              if (auto changed = drift_message_repository_detail::withListFlagsChanged(
                      c, spec, select.where, select.params, *previous, changes.flagRows))
                return std::move(*changed);
            const QList<qint64>& seed = spec.turnedRead;
            // The size the list had, where it was read before.
            const qsizetype expected =
                previous ? previous->keys.list.ids.size() + previous->hidden.size() : -1;
            return drift_message_repository_detail::readListKeys(
                c, spec, whole.where, whole.params,
                previous ? previous->turnedRead : QSet<qint64>(seed.begin(), seed.end()), part,
                expected);
          })
      .map([](const ListKeysState& state) { return state.keys; });
}

namespace {
namespace drift_message_repository_detail {

// What a watch of a filter list's counts keeps between its runs: the listed ids in id order and
// whether each is read.
struct FilterCountsState {
  QList<qint64> ids;
  QList<bool> read;
  GroupCounts counts{0, 0, 0, 0};
};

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
                 last = std::max(last.value_or(r.integer(2)), r.integer(2));
               });
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  FilterCountsState state;
  state.ids.reserve(qsizetype(rows.size()));
  state.read.reserve(qsizetype(rows.size()));
  for (const Row& row : rows) {
    state.ids << row.id;
    state.read << row.read;
  }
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
  FilterCountsState state = before;
  qint64 unread = state.counts.unread();
  SqlParams all = params;
  all << sqlList(QList<qint64>(changed.begin(), changed.end()));
  bool moved = false;
  c.selectWhile(QStringLiteral("SELECT id, is_read, (%1) FROM messages WHERE id IN (SELECT value "
                               "FROM json_each(?))")
                    .arg(where),
                all, [&](const SqlRowView& r) {
                  const qint64 id = r.integer(0);
                  const auto it = std::lower_bound(state.ids.cbegin(), state.ids.cend(), id);
                  const bool listed = it != state.ids.cend() && *it == id;
                  if (listed != (r.integer(2) != 0)) {
                    moved = true;
                    return false;
                  }
                  if (!listed) return true;
                  const qsizetype at = it - state.ids.cbegin();
                  const bool read = r.integer(1) != 0;
                  unread += qint64(!read) - qint64(!state.read.at(at));
                  state.read[at] = read;
                  return true;
                });
  if (moved) return std::nullopt;
  const GroupCounts& was = before.counts;
  state.counts = GroupCounts(was.total(), unread, 0, 0, was.lastMessage());
  return state;
}

}  // namespace drift_message_repository_detail
}  // namespace

EventStream<GroupCounts> DriftMessageRepository::watchFilterCounts(
    qint64 serverId, std::shared_ptr<const FilterNode> tree) {
  using drift_message_repository_detail::FilterCountsState;
  const MessageListScope scope = MessageListScope::filtered(serverId, tree);
  const RowSelect select = filterSelect(serverId, *tree);
  const RowSelect whole = filterSelect(serverId, *tree, true);
  return _database.worker()
      .watchChanges<FilterCountsState>(
          listTables(scope), listKeys(scope),
          [select, whole](SqlConnection& c, const WatchChanges& changes,
                          const FilterCountsState* previous) {
            if (previous && !changes.everything)
              if (auto changed = drift_message_repository_detail::withFilterFlagsChanged(
                      c, select.where, select.params, *previous, changes.flagRows))
                return std::move(*changed);
            return drift_message_repository_detail::readFilterCounts(c, whole.where, whole.params);
          })
      .map([](const FilterCountsState& state) { return state.counts; });
}

EventStream<MessageRowKeys> DriftMessageRepository::watchRowKeys(RowKeysSpec spec) {
  using drift_message_repository_detail::RowKeysState;
  const MessageListScope scope = MessageListScope::group(spec.groupId);
  return _database.worker()
      .watchChanges<RowKeysState>(
          listTables(scope), listKeys(scope),
          [spec](SqlConnection& c, const WatchChanges& changes, const RowKeysState* previous) {
            if (previous && !changes.everything)
              if (auto changed = drift_message_repository_detail::withFlagsChanged(
                      c, spec, *previous, changes.flagRows))
                return std::move(*changed);
            const QList<qint64>& seed = spec.turnedRead;
            return drift_message_repository_detail::readRowKeys(
                c, spec, previous ? previous->turnedRead : QSet<qint64>(seed.begin(), seed.end()));
          })
      .map([](const RowKeysState& state) { return state.keys; });
}

QCoro::Task<EntryCandidates> DriftMessageRepository::entryCandidates(EntrySpec spec) {
  auto task = _database.worker().read([spec](SqlConnection& c) {
    return drift_message_repository_detail::entryCandidatesOf(c, spec);
  });
  EntryCandidates out = co_await task;
  co_return out;
}

QCoro::Task<QList<MessageThreadKey>> DriftMessageRepository::threadKeys(qint64 groupId,
                                                                        bool unreadOnly) {
  auto task = _database.worker().run([groupId, unreadOnly](SqlConnection& c) {
    return drift_message_repository_detail::threadKeysOf(
               c, groupId, unreadOnly, {},
               qsizetype(drift_message_repository_detail::groupTotal(c, groupId)))
        .keys;
  });
  QList<MessageThreadKey> keys = co_await task;
  co_return keys;
}

qint64 DriftMessageRepository::summariesRead() {
  return drift_message_repository_detail::rowsMadeSummaries.load();
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::getSummaries(QList<qint64> ids) {
  auto task = _database.worker().read([ids](SqlConnection& c) {
    return drift_message_repository_detail::inOrderOf(
        ids, drift_message_repository_detail::summariesById(c, ids));
  });
  QList<MessageSummary> out = co_await task;
  co_return out;
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::filterTexts(QList<qint64> ids) {
  auto task = _database.worker().read([ids](SqlConnection& c) {
    const auto text = [](const SqlValue& v) { return v.toText(); };
    const auto optionalText = [](const SqlValue& v) {
      return v.isNull() ? std::nullopt : std::optional(v.toText());
    };
    QHash<qint64, MessageSummary> byId;
    byId.reserve(ids.size());
    for (const SqlRow& r :
         c.select(QStringLiteral("SELECT id, group_id, subject, from_name, from_ftn, from_raw, "
                                 "to_name, to_ftn, to_raw FROM messages WHERE id IN (SELECT value "
                                 "FROM json_each(?))"),
                  {sqlList(ids)})) {
      MessageSummary::Fields f{
          MessageEnvelope::Fields{
              addresseeFromColumns(text(r.at(3)), optionalText(r.at(4)), optionalText(r.at(5))),
              addresseeFromColumns(text(r.at(6)), optionalText(r.at(7)), optionalText(r.at(8))),
              text(r.at(2))},
          r.at(0).toInteger(), r.at(1).toInteger()};
      byId.insert(f.id, MessageSummary(std::move(f)));
    }
    return drift_message_repository_detail::inOrderOf(ids, byId);
  });
  QList<MessageSummary> out = co_await task;
  co_return out;
}

QCoro::Task<QList<ArticleMarks>> DriftMessageRepository::articleMarks(qint64 groupId) {
  auto task = _database.worker().run([groupId](SqlConnection& c) {
    QList<ArticleMarks> out;
    for (const SqlRow& r : c.select(QStringLiteral("SELECT id, article_number, is_read, is_starred "
                                                   "FROM messages WHERE group_id = ? AND "
                                                   "article_number IS NOT NULL"),
                                    {groupId}))
      out.append({r.at(0).toInteger(), r.at(1).toInteger(), r.at(2).toInteger() != 0,
                  r.at(3).toInteger() != 0});
    return out;
  });
  auto marks = co_await task;
  co_return QList<ArticleMarks>(marks);
}

QCoro::Task<QList<qint64>> DriftMessageRepository::queryUnreadIds(qint64 groupId) {
  auto task = _database.worker().run([groupId](SqlConnection& c) {
    QList<qint64> ids;
    for (const SqlRow& r :
         c.select(QStringLiteral("SELECT id FROM messages WHERE group_id = ? AND is_read = 0"),
                  {groupId}))
      ids.append(r.at(0).toInteger());
    return ids;
  });
  auto ids = co_await task;
  co_return QList<qint64>(ids);
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::searchText(
    QString text, std::optional<qint64> groupId, std::optional<qint64> serverId,
    std::optional<QList<qint64>> withinIds, int limit) {
  constexpr int searchCap = 200;
  const int cap = std::clamp(limit, 0, searchCap);
  const SearchMatcher matcher(text);
  if (matcher.isEmpty()) co_return QList<MessageSummary>{};

  // Without ids one scope without an id limit; with ids one scope per 500 of them.
  QList<std::optional<QList<qint64>>> scopes;
  if (!withinIds) {
    scopes.append(std::nullopt);
  } else {
    const QList<qint64> ids = *withinIds;
    for (qsizetype start = 0; start < ids.size(); start += batchSize)
      scopes.append(ids.mid(start, batchSize));
  }
  auto scopeSql = [&](const std::optional<QList<qint64>>& scope, SqlParams& params) {
    QString sql;
    if (groupId) {
      sql += QStringLiteral(" AND m.group_id = ?");
      params << *groupId;
    }
    if (serverId) {
      sql += QStringLiteral(" AND m.group_id IN (SELECT id FROM \"groups\" WHERE server_id = ?)");
      params << *serverId;
    }
    if (scope) {
      QStringList marks;
      for (qint64 id : *scope) {
        marks << QStringLiteral("?");
        params << id;
      }
      sql += QStringLiteral(" AND m.id IN (") + marks.join(QStringLiteral(", ")) + u')';
    }
    return sql;
  };

  // Each scope in one job: the full-text part, then the substring part.
  const std::optional<QString> match = ftsMatchQuery(text);
  const QString needle = matcher.legacy() ? lowerCase(matcher.query()) : QString();
  std::vector<drift_message_repository_detail::TextHit> hits;
  for (const auto& scope : scopes) {
    QString ftsSql;
    SqlParams ftsParams;
    if (match) {
      ftsParams << *match;
      ftsSql = QStringLiteral(
          "SELECT m.id FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid WHERE "
          "messages_fts MATCH ?");
      ftsSql += scopeSql(scope, ftsParams);
      ftsSql += QStringLiteral(" ORDER BY m.arrived_at DESC, m.id DESC LIMIT %1").arg(searchCap);
    }
    QString legacySql;
    SqlParams legacyParams;
    if (matcher.legacy()) {
      // The substring filter of the matcher as one scan in SQL, newest first, stopping at the cap
      // (the first `searchCap` of each part hold the first `searchCap` of their union).
      const QString scopeTerms = scopeSql(scope, legacyParams);
      const QString rareTerms =
          drift_message_repository_detail::legacyRareCharsSql(needle, legacyParams);
      // A needle with rare characters walks the index of the rows that hold any (newest first in
      // one group), unless a list of ids names the few rows to read. The index is named: without
      // statistics the planner takes the group's arrival index, which reads every row.
      legacySql = QStringLiteral("SELECT m.* FROM messages m");
      if (!rareTerms.isEmpty() && !scope)
        legacySql += QStringLiteral(" INDEXED BY idx_messages_group_rare_chars");
      legacySql += QStringLiteral(" WHERE 1") + scopeTerms + rareTerms;
      legacySql += drift_message_repository_detail::legacyMatchSql();
      legacyParams << needle;
      legacySql += QStringLiteral(" ORDER BY m.arrived_at DESC, m.id DESC LIMIT %1").arg(searchCap);
    }
    // One group without other limits may walk its arrival index instead (see firstMatches).
    const std::optional<qint64> walkGroup = groupId && !serverId && !scope ? groupId : std::nullopt;
    auto task = _database.worker().run([ftsSql, ftsParams, legacySql, legacyParams,
                                        match = match.value_or(QString()), walkGroup,
                                        known = _searchArrivals](SqlConnection& c) {
      namespace detail = drift_message_repository_detail;
      std::vector<detail::TextHit> found;
      if (!ftsSql.isEmpty()) {
        ensureFullTextIndexed(c);
        detail::appendHits(
            found, walkGroup ? detail::firstMatches(c, match, *walkGroup, searchCap, ftsSql,
                                                    ftsParams, *known)
                             : detail::rowsById(c, detail::idList(c.select(ftsSql, ftsParams))));
      }
      if (!legacySql.isEmpty()) {
        QList<MessageRow> rows;
        for (const SqlRow& r : c.select(legacySql, legacyParams)) rows << MessageRow::fromRow(r);
        detail::appendHits(found, rows);
      }
      return found;
    });
    std::vector<drift_message_repository_detail::TextHit> found = co_await task;
    std::move(found.begin(), found.end(), std::back_inserter(hits));
  }
  // Newest arrival first, ties by the larger id; a message found twice is taken once.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return std::pair(a.arrivedAt, a.summary.id()) > std::pair(b.arrivedAt, b.summary.id());
  });
  QList<MessageSummary> out;
  out.reserve(std::min<qsizetype>(cap, qsizetype(hits.size())));
  QSet<qint64> taken;
  for (auto& hit : hits) {
    if (out.size() >= cap) break;
    if (taken.contains(hit.summary.id())) continue;
    taken.insert(hit.summary.id());
    out.append(std::move(hit.summary));
  }
  co_return out;
}

QCoro::Task<QSet<qint64>> DriftMessageRepository::quickFilterIds(qint64 groupId, QString text) {
  const auto matcher = std::make_shared<const SearchMatcher>(text);
  if (matcher->isEmpty()) co_return QSet<qint64>{};
  auto task = _database.worker().run([groupId, matcher, memo = _quickFilterMemo](SqlConnection& c) {
    namespace detail = drift_message_repository_detail;
    // Judging a row costs about 1.3 us; reading a short term from the index, 10-20 ms and more
    // (see below), and the substring path scans the group.
    constexpr qsizetype judgedAtMost = 30000;
    const RowsStamp stamp = RowsStamp::of(c);
    const bool known = memo->matcher && memo->groupId == groupId && memo->stamp == stamp;
    auto remember = [&](const QSet<qint64>& ids, qsizetype entries) {
      if (ids.size() <= judgedAtMost)
        *memo = QuickFilterMemo{groupId, stamp, matcher, ids, entries};
      else
        *memo = QuickFilterMemo{};
      return ids;
    };
    const QList<QStringList>& terms = matcher->terms();
    // The terms every spelling of which has three letters or more; the others are short.
    QList<QStringList> longTerms;
    for (const QStringList& term : terms) {
      if (std::all_of(term.cbegin(), term.cend(),
                      [](const QString& form) { return form.size() >= 3; }))
        longTerms << term;
    }
    const bool shortTerm = longTerms.size() < terms.size();
    // A text that narrows the last one: its ids are among the last ids. Judged when the index
    // would merge a short term, or when a substring would scan a group many times their number;
    // short terms alone are read from the index again when the last read of the index gave
    // fewer than about two and a half entries for each id to judge (an entry costs about
    // 0.7 us, for the rows of a group that fills most of the file; a judged id 1.3 to 2 us).
    if (known && (shortTerm || matcher->legacy()) && matcher->narrows(*memo->matcher)) {
      qsizetype bound = judgedAtMost;
      if (!shortTerm) {
        bound = qsizetype(detail::groupTotal(c, groupId) / 16);
      } else if (longTerms.isEmpty() && !matcher->legacy() && memo->entries >= 0) {
        bound = std::min(bound, 2 * memo->entries / 5);
      }
      if (memo->ids.size() <= bound)
        return remember(detail::judgedIds(c, memo->ids, *matcher), memo->entries);
    }
    QSet<qint64> ids;
    qsizetype entries = -1;
    if (known && !memo->matcher->legacy() && memo->matcher->terms() == terms) {
      // The same terms as the last text, which had no substring: the same token matches.
      ids = memo->ids;
      entries = memo->entries;
    } else if (!terms.isEmpty()) {
      // A term shorter than three letters reads the prefix entries of the headers index, which
      // hold every row of the file with a word it starts (a digit starts an address in most
      // rows). With longer terms beside it, their matches are the candidates, and the matcher's
      // token rule judges their columns in SQL (see message_quick_tokens.h) when they are not
      // too many: judging costs about 1.3 us a candidate.
      bool done = false;
      if (!longTerms.isEmpty() && shortTerm) {
        const QList<qint64> candidates =
            detail::groupMatches(c, detail::ftsTerms(longTerms), groupId);
        if (candidates.size() <= judgedAtMost) {
          c.selectEach(
              QStringLiteral("SELECT m.id FROM messages m WHERE m.id IN (SELECT value FROM "
                             "json_each(?)) AND ") +
                  messageQuickTokensSql(u"m"),
              {sqlList(candidates), matcher->query()},
              [&ids](const SqlRowView& r) { ids.insert(r.integer(0)); });
          done = true;
        }
      }
      if (!done) {
        const QList<qint64> matches =
            detail::groupMatches(c, detail::ftsTerms(terms), groupId, &entries);
        ids.reserve(matches.size());
        for (qint64 id : matches) ids.insert(id);
      }
    }
    if (matcher->legacy()) {
      const QString needle = lowerCase(matcher->query());
      SqlParams params{groupId};
      QString sql = QStringLiteral("SELECT m.id FROM messages m WHERE m.group_id = ?");
      // Where the index names the few rows that can hold the needle, only they are judged; when
      // they are many, one scan of the group is cheaper than looking each up.
      if (const QList<QStringList> indexed = detail::legacyIndexTerms(needle); !indexed.isEmpty()) {
        QList<qint64> candidates = detail::groupMatches(c, detail::ftsTerms(indexed), groupId);
        c.selectEach(detail::oddRowsSql(), {groupId},
                     [&candidates](const SqlRowView& r) { candidates << r.integer(0); });
        if (candidates.size() * 4 < detail::groupTotal(c, groupId)) {
          sql = QStringLiteral(
              "SELECT m.id FROM messages m WHERE m.id IN (SELECT value FROM json_each(?))");
          params = SqlParams{sqlList(candidates)};
        }
      }
      sql += detail::legacyPrecheckSql(needle, params);
      sql += detail::legacyMatchSql();
      params << needle;
      c.selectEach(sql, params, [&ids](const SqlRowView& r) { ids.insert(r.integer(0)); });
    }
    return remember(ids, entries);
  });
  QSet<qint64> ids = co_await task;
  co_return ids;
}

QCoro::Task<QList<qint64>> DriftMessageRepository::withArticleNumbers(QList<qint64> ids) {
  // A job per markBatch ids, so that what the reader asks meanwhile is not held up by all.
  QSet<qint64> numbered;
  for (qsizetype start = 0; start < ids.size(); start += markBatch) {
    auto task =
        _database.worker().run([part = sqlList(ids.mid(start, markBatch))](SqlConnection& c) {
          QList<qint64> found;
          c.selectEach(QStringLiteral("SELECT id FROM messages WHERE id IN (SELECT value FROM "
                                      "json_each(?)) AND article_number IS NOT NULL"),
                       {part}, [&found](const SqlRowView& r) { found.append(r.integer(0)); });
          return found;
        });
    const QList<qint64> found = co_await task;
    for (qint64 id : found) numbered.insert(id);
  }
  QList<qint64> out;
  if (numbered.isEmpty()) co_return out;
  for (qint64 id : std::as_const(ids))
    if (numbered.contains(id)) out.append(id);
  co_return out;
}

QCoro::Task<> DriftMessageRepository::markRead(QList<qint64> ids, bool read) {
  const QList<qint64> copy = ids;
  for (qsizetype start = 0; start < copy.size(); start += markBatch) {
    const QList<qint64> part = copy.mid(start, markBatch);
    MessagesCompanion marked;
    marked.isRead = read;
    auto task = drift_message_repository_detail::updateMessagesByIds(
        _database.worker(), part, marked,
        std::pair(QStringLiteral("is_read <> ?"), SqlValue(qint64(read))));
    co_await task;
  }
}

QCoro::Task<> DriftMessageRepository::setStarred(qint64 id, bool starred) {
  MessagesCompanion changes;
  changes.isStarred = starred;
  auto task =
      drift_message_repository_detail::updateMessagesByIds(_database.worker(), {id}, changes);
  co_await task;
}

QCoro::Task<> DriftMessageRepository::setFlags(QList<std::pair<qint64, bool>> starred,
                                               QList<qint64> read, QList<qint64> unread) {
  QList<qint64> stars, unstars;
  for (const auto& [id, mark] : std::as_const(starred)) (mark ? stars : unstars).append(id);
  // The changes by column and value, each written 500 ids a statement.
  struct Change {
    QList<qint64> ids;
    MessagesCompanion set;
  };
  QList<Change> changes;
  const auto add = [&changes](QList<qint64> ids, auto field, bool value) {
    if (ids.isEmpty()) return;
    Change c{std::move(ids), {}};
    c.set.*field = value;
    changes.append(std::move(c));
  };
  add(std::move(stars), &MessagesCompanion::isStarred, true);
  add(std::move(unstars), &MessagesCompanion::isStarred, false);
  add(std::move(read), &MessagesCompanion::isRead, true);
  add(std::move(unread), &MessagesCompanion::isRead, false);
  if (changes.isEmpty()) co_return;
  QList<qint64> all;
  for (const Change& c : std::as_const(changes)) all += c.ids;
  QList<TableUpdate> tables = drift_message_repository_detail::messagesOnly();
  for (TableUpdate& table : tables) table.flagRows = all;
  auto task = drift_message_repository_detail::writeMessagesByIds(
      _database.worker(), std::move(tables), all,
      [changes = std::move(changes)](SqlConnection& c, const SqlValue&) {
        for (const Change& change : changes) {
          const ChangeSet set = change.set.toChangeSet();
          for (qsizetype start = 0; start < change.ids.size(); start += batchSize)
            messagesTable().update(c, set, QStringLiteral("id IN (SELECT value FROM json_each(?))"),
                                   {sqlList(change.ids.mid(start, batchSize))});
        }
      });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::setScore(qint64 id, qint64 score) {
  MessagesCompanion changes;
  changes.score = score;
  auto task =
      drift_message_repository_detail::updateMessagesByIds(_database.worker(), {id}, changes);
  co_await task;
}

QCoro::Task<PurgeStats> DriftMessageRepository::purgeGroup(qint64 groupId, QSet<qint64> exemptIds,
                                                           std::optional<qint64> keepCount,
                                                           std::optional<QDateTime> olderThan,
                                                           bool purgeRead) {
  const QList<qint64> exempt(exemptIds.begin(), exemptIds.end());
  PurgeStats total(0, 0);
  auto& worker = _database.worker();

  // The condition every candidate meets, with its parameters.
  QString exemptFree = QStringLiteral("group_id = ? AND is_starred = 0");
  SqlParams exemptParams{groupId};
  if (!exempt.isEmpty()) {
    exemptFree += QStringLiteral(" AND id NOT IN (SELECT value FROM json_each(?))");
    exemptParams << sqlList(exempt);
  }

  auto nextBatch = [&worker, exemptFree, exemptParams](QString condition, SqlParams params,
                                                       qint64 limit) {
    QString sql = QStringLiteral("SELECT id FROM messages WHERE ") + exemptFree;
    SqlParams all = exemptParams;
    if (!condition.isEmpty()) {
      sql += QStringLiteral(" AND ") + condition;
      all += params;
    }
    sql += QStringLiteral(" ORDER BY arrived_at ASC LIMIT ?");
    all << limit;
    return worker.run([sql, all](SqlConnection& c) {
      QList<qint64> ids;
      for (const SqlRow& r : c.select(sql, all)) ids.append(r.at(0).toInteger());
      return ids;
    });
  };

  // The notice names the group alone: every row deleted is one of its messages (exemptFree).
  auto deleteBatch = [&worker, groupId, exemptFree, exemptParams](QList<qint64> ids) {
    return worker.transaction([ids, groupId, exemptFree, exemptParams](Transaction& tx) {
      return tx.write(
          drift_message_repository_detail::messageTablesOf({groupId}),
          [ids, exemptFree, exemptParams](SqlConnection& c) {
            SqlParams params(ids.begin(), ids.end());
            params += exemptParams;
            const auto rows = c.select(
                QStringLiteral("SELECT id, is_read FROM messages WHERE id IN "
                               "(%1) AND %2")
                    .arg(drift_message_repository_detail::placeholders(ids.size()), exemptFree),
                params);
            if (rows.isEmpty()) return PurgeStats(0, 0);
            QList<qint64> doomed;
            qint64 unread = 0;
            for (const SqlRow& r : rows) {
              doomed.append(r.at(0).toInteger());
              if (r.at(1).toInteger() == 0) ++unread;
            }
            drift_message_repository_detail::deleteIds(c, doomed);
            return PurgeStats(doomed.size(), unread);
          });
    });
  };

  auto runPass = [&](QString condition, SqlParams params) -> QCoro::Task<> {
    for (;;) {
      auto batchTask = nextBatch(condition, params, batchSize);
      const QList<qint64> batch = co_await batchTask;
      if (batch.isEmpty()) break;
      auto deleteTask = deleteBatch(batch);
      const PurgeStats stats = co_await deleteTask;
      total = total + stats;
    }
  };

  if (purgeRead) {
    auto pass = runPass(QStringLiteral("is_read = 1"), {});
    co_await pass;
  }
  if (olderThan) {
    auto pass = runPass(QStringLiteral("arrived_at < ?"), {olderThan->toMSecsSinceEpoch()});
    co_await pass;
  }
  if (keepCount) {
    for (;;) {
      auto countTask = worker.run([groupId](SqlConnection& c) {
        return c
            .selectOne(QStringLiteral("SELECT COUNT(*) FROM messages WHERE group_id = ?"),
                       {groupId})
            ->at(0)
            .toInteger();
      });
      const qint64 count = co_await countTask;
      const qint64 excess = count - *keepCount;
      if (excess < 1) break;
      auto batchTask = nextBatch(QString(), {}, std::min<qint64>(excess, batchSize));
      const QList<qint64> batch = co_await batchTask;
      if (batch.isEmpty()) break;
      auto deleteTask = deleteBatch(batch);
      const PurgeStats stats = co_await deleteTask;
      total = total + stats;
      if (stats.purged() < 1 && batch.size() < batchSize) break;
    }
  }
  co_return PurgeStats(total);
}

}  // namespace lw
