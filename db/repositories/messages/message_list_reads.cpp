// The store's reads of lists: a message's summary and body, the pages, windows and whole lists
// of a group, the personal, the starred and a filter list (watched ones read again after every
// commit to the tables they read), the ids of a whole list, the summaries of the rows a view
// shows, and the SQL of a list's rows that the key rows share.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/search/filters.h"
#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/message_filter_sql.h"
#include "db/message_sort_keys.h"
#include "db/repositories/messages/message_repository_p.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace message_list_reads_detail {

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
                                .arg(message_repository_detail::placeholders(part.size())),
                            params)))
      byId.insert(m.id(), std::move(m));
  }
  return byId;
}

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
QList<MessageSummary> listRows(SqlConnection& c, const message_repository_detail::ListQuery& q,
                               const std::optional<PageCursor>& after, qint64 limit, bool sorted) {
  if (!sorted || limit < 0)
    return summaries(
        c.select(message_repository_detail::listSql(q, after.has_value(), QStringLiteral("*")),
                 message_repository_detail::listParams(q, after, limit)));
  QList<qint64> ids;
  c.selectEach(message_repository_detail::listSql(q, after.has_value(), QStringLiteral("id")),
               message_repository_detail::listParams(q, after, limit),
               [&ids](const SqlRowView& r) { ids << r.integer(0); });
  return summariesInOrder(c, ids);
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
  const auto [total, unread] = message_repository_detail::groupCounts(c, groupId);
  const message_repository_detail::ListQuery unreadRows{
      QStringLiteral("messages INDEXED BY idx_messages_group_read"),
      QStringLiteral("group_id = ? AND is_read = 0"),
      {groupId},
      spec.order,
      spec.descending};
  const message_repository_detail::ListQuery walk{
      QStringLiteral("messages INDEXED BY ") +
          QString::fromLatin1(message_repository_detail::orderIndex(spec.order)),
      QStringLiteral("group_id = ?"),
      {groupId},
      spec.order,
      spec.descending};
  if (limit < 0) {
    if (2 * unread <= total) return listRows(c, unreadRows, after, -1, true);
    message_repository_detail::ListQuery filtered = walk;
    filtered.where += QStringLiteral(" AND is_read = 0");
    return listRows(c, filtered, after, -1, false);
  }
  if (limit == 0) return {};
  if (double(limit) * double(total) > double(unread) * double(unread))
    return listRows(c, unreadRows, after, limit, true);
  QList<qint64> ids;
  qint64 walked = 0;
  c.selectWhile(
      message_repository_detail::listSql(walk, after.has_value(), QStringLiteral("id, is_read")),
      message_repository_detail::listParams(walk, after, unread), [&](const SqlRowView& r) {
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

}  // namespace message_list_reads_detail
}  // namespace

namespace message_repository_detail {

qint64 groupTotal(SqlConnection& c, qint64 groupId) {
  const auto counts = c.selectOne(
      QStringLiteral("SELECT total FROM group_message_counts WHERE group_id = ?"), {groupId});
  return counts ? counts->at(0).toInteger() : 0;
}

std::pair<qint64, qint64> groupCounts(SqlConnection& c, qint64 groupId) {
  const auto counts = c.selectOne(
      QStringLiteral("SELECT total, unread FROM group_message_counts WHERE group_id = ?"),
      {groupId});
  return counts ? std::pair(counts->at(0).toInteger(), counts->at(1).toInteger())
                : std::pair(qint64(0), qint64(0));
}

QString placeholders(qsizetype count) {
  QString out;
  out.reserve(int(count) * 2);
  for (qsizetype i = 0; i < count; ++i) out += i ? QStringLiteral(",?") : QStringLiteral("?");
  return out;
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

SqlParams listParams(const ListQuery& q, const std::optional<PageCursor>& after, qint64 limit) {
  SqlParams params = q.params;
  if (after) params << messageOrderKeyValue(q.order, after->key) << after->id;
  params << limit;
  return params;
}

}  // namespace message_repository_detail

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
      cursor ? std::optional(message_list_reads_detail::readCursor(*cursor, spec.order))
             : std::nullopt;
  const int wanted = std::max(limit, 0);
  auto task = _database.worker().run(
      [spec, after, wanted](SqlConnection& c) { return readList(c, spec, after, wanted + 1); });
  QList<MessageSummary> rows = co_await task;
  co_return message_list_reads_detail::pageOf(std::move(rows), wanted, spec.order);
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
    return message_list_reads_detail::listRows(
        c, {QStringLiteral("messages"), select.where, select.params, spec.order, spec.descending},
        after, limit, true);
  }
  if (spec.unreadOnly) return message_list_reads_detail::unreadGroupRows(c, spec, after, limit);
  return message_list_reads_detail::listRows(
      c,
      {QStringLiteral("messages INDEXED BY ") +
           QString::fromLatin1(message_repository_detail::orderIndex(spec.order)),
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
    std::tie(window.total, window.unread) = message_repository_detail::groupCounts(c, scope.id);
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
    rows = message_list_reads_detail::listRows(
        c, {QStringLiteral("messages"), where, {sqlList(ids)}, spec.order, spec.descending}, after,
        size + 1, true);
  }
  Page<MessageSummary> page = message_list_reads_detail::pageOf(std::move(rows), size, spec.order);
  window.items = std::move(page.items);
  window.nextCursor = std::move(page.nextCursor);
  if (spec.unreadOnly) window.total = window.unread;
  return window;
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::query(
    std::shared_ptr<const FilterNode> tree, std::optional<qint64> groupId) {
  const bool withBodies = treeUsesField(*tree, FilterField::body);
  QString sql = message_list_reads_detail::filterSelectSql(withBodies);
  SqlParams params;
  if (groupId) {
    sql += QStringLiteral(" WHERE messages.group_id = ?");
    params << *groupId;
  }
  auto task = _database.worker().run([sql, params, withBodies](SqlConnection& c) {
    return message_list_reads_detail::filterCandidates(c.select(sql, params), withBodies);
  });
  const message_list_reads_detail::FilterCandidates candidates = co_await task;
  co_return message_list_reads_detail::accepted(*tree, candidates);
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchQuery(
    std::shared_ptr<const FilterNode> tree) {
  const bool withBodies = treeUsesField(*tree, FilterField::body);
  QList<TableRef> tables{messagesTable()};
  if (withBodies) tables << messageBodiesTable();
  const QString sql = message_list_reads_detail::filterSelectSql(withBodies);
  // The rows are read on the worker; the filter runs here, on the thread that listens.
  return _database.worker()
      .watch(tables,
             [sql, withBodies](SqlConnection& c) {
               return message_list_reads_detail::filterCandidates(c.select(sql), withBodies);
             })
      .map([tree](const message_list_reads_detail::FilterCandidates& candidates) {
        return message_list_reads_detail::accepted(*tree, candidates);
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
          return message_list_reads_detail::withFlagsReadAgain(c, *previous, changes.flagRows);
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
      after ? std::optional(message_list_reads_detail::readCursor(*after, spec.order))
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

MessageListIds DriftMessageRepository::readListIds(SqlConnection& c, const MessageListSpec& spec,
                                                   const ListIdsOptions& options) {
  MessageListIds out;
  const MessageListScope& scope = spec.scope;
  std::optional<message_repository_detail::ListQuery> q;
  if (scope.kind == MessageListScope::Kind::group) {
    std::tie(out.total, out.unread) = message_repository_detail::groupCounts(c, scope.id);
    // Along the order's index; an unread-only list skips the read rows of the same walk.
    q = message_repository_detail::ListQuery{
        QStringLiteral("messages INDEXED BY ") +
            QString::fromLatin1(message_repository_detail::orderIndex(spec.order)),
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
    q = message_repository_detail::ListQuery{QStringLiteral("messages"), where, select.params,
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
      c.selectEach(message_repository_detail::listSql(
                       *q, false, QStringLiteral("id, is_read, score, written_at, arrived_at")),
                   message_repository_detail::listParams(*q, std::nullopt, -1),
                   [&out](const SqlRowView& r) {
                     out.ids << r.integer(0);
                     quint8 flags = 0;
                     if (r.integer(1) != 0) flags |= MessageListIds::read;
                     if (r.integer(2) < 0) flags |= MessageListIds::negativeScore;
                     out.flags << flags;
                     out.chrono << chronoMillisOfColumns(r.bytes(3), r.integer(4));
                   });
    } else {
      c.selectEach(message_repository_detail::listSql(*q, false, QStringLiteral("id")),
                   message_repository_detail::listParams(*q, std::nullopt, -1),
                   [&out](const SqlRowView& r) { out.ids << r.integer(0); });
    }
  }
  if (spec.unreadOnly) out.total = out.unread;
  return out;
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchSummariesOf(
    std::shared_ptr<const WatchedIds> ids, MessageListScope scope) {
  return _database.worker().watch(listTables(scope), listKeys(scope), [ids](SqlConnection& c) {
    return message_list_reads_detail::summariesInOrder(c, ids->get());
  });
}

EventStream<MessageListIds> DriftMessageRepository::watchListIds(MessageListSpec spec,
                                                                 ListIdsOptions options) {
  return _database.worker().watch(
      listTables(spec.scope), listKeys(spec.scope),
      [spec, options](SqlConnection& c) { return readListIds(c, spec, options); });
}

qint64 DriftMessageRepository::summariesRead() {
  return message_list_reads_detail::rowsMadeSummaries.load();
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::getSummaries(QList<qint64> ids) {
  auto task = _database.worker().read([ids](SqlConnection& c) {
    return message_list_reads_detail::inOrderOf(ids,
                                                message_list_reads_detail::summariesById(c, ids));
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
    return message_list_reads_detail::inOrderOf(ids, byId);
  });
  QList<MessageSummary> out = co_await task;
  co_return out;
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

}  // namespace lw
