#include "db/repositories/drift_message_repository.h"

#include <QDateTime>

#include "core/search/filters.h"
#include "core/runtime/json.h"
#include "core/search/search_text.h"
#include "core/text/text.h"
#include "db/larkwing_database.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_message_repository_detail {

const QList<TableUpdate>& messageTables() {
  static const QList<TableUpdate> tables{
      {messagesTable()}, {messageBodiesTable()}, {messageFilesTable()}};
  return tables;
}

QList<TableUpdate> messagesOnly() {
  return {{messagesTable()}};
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

// The content columns, in the order of contentParams.
const char* const contentColumns[] = {
    "from_name",    "from_ftn",     "from_raw",        "to_name",         "to_ftn",
    "to_raw",       "subject",      "written_at",      "msgid_origin",    "msgid_serial",
    "reply_origin", "reply_serial", "nntp_message_id", "nntp_references", "article_number",
    "attrs",        "security"};

SqlParams contentParams(const IncomingMessage& m) {
  const AddresseeColumns from = addresseeToColumns(m.from());
  const AddresseeColumns to = addresseeToColumns(m.to());
  SqlValue written;
  if (m.writtenAt() && m.writtenAt()->isCalendarValid()) written = naiveToText(*m.writtenAt());
  SqlParams p;
  p << from.name << SqlValue(from.ftn) << SqlValue(from.raw) << to.name << SqlValue(to.ftn)
    << SqlValue(to.raw) << m.subject() << written;
  if (m.msgId())
    p << m.msgId()->origin() << m.msgId()->serial();
  else
    p << SqlValue() << SqlValue();
  if (m.replyTo())
    p << m.replyTo()->origin() << m.replyTo()->serial();
  else
    p << SqlValue() << SqlValue();
  p << SqlValue(m.nntpMessageId()) << jsonList(m.references()) << SqlValue(m.articleNumber())
    << qint64(m.attrs()) << enumName(m.security());
  return p;
}

void insertBody(SqlConnection& c, qint64 id, const IncomingMessage& m) {
  c.execute(QStringLiteral("INSERT INTO message_bodies (message_id, body_text, body_codec, "
                           "body_raw, body_warnings, ftn_json, raw_header_lines, raw_bytes) "
                           "VALUES (?,?,?,?,?,?,?,?)"),
            {id, m.body().text(), m.body().codec(), m.body().raw(), jsonList(m.body().warnings()),
             SqlValue(ftnExtrasToJson(m.extras())), jsonList(m.rawHeaderLines()),
             SqlValue(m.rawBytes())});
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

QList<MessageSummary> summaries(const QList<SqlRow>& rows) {
  QList<MessageSummary> out;
  out.reserve(rows.size());
  for (const SqlRow& r : rows) out.append(summaryFromRow(MessageRow::fromRow(r)));
  return out;
}

// The list order of messageComparator(order, descending), each sort key computed once.
QList<MessageSummary> sortedByKey(QList<MessageSummary> rows, MessageOrder order, bool descending) {
  std::vector<std::pair<MessageSortKey, qsizetype>> keyed;
  keyed.reserve(size_t(rows.size()));
  for (qsizetype i = 0; i < rows.size(); ++i) keyed.emplace_back(messageSortKey(order, rows[i]), i);
  std::sort(keyed.begin(), keyed.end(), [&rows, descending](const auto& a, const auto& b) {
    int c = compareSortKeys(a.first, b.first);
    if (c == 0) {
      const qint64 ia = std::as_const(rows)[a.second].id(), ib = std::as_const(rows)[b.second].id();
      c = ia < ib ? -1 : (ia > ib ? 1 : 0);
    }
    return descending ? c > 0 : c < 0;
  });
  QList<MessageSummary> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keyed) sorted.append(std::move(rows[k.second]));
  return sorted;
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

// Whole seconds since 1970, rounded down, as the list's sort key counts them.
QString floorSecondsSql(const QString& millis) {
  return QStringLiteral("((%1 - (((%1 %% 1000) + 1000) %% 1000)) / 1000)")
      .arg(millis)
      .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString dateKeySql() {
  return QStringLiteral(
             "COALESCE(CASE WHEN strftime('%Y-%m-%dT%H:%M:%S', written_at) = written_at THEN "
             "CAST(strftime('%s', written_at) AS INTEGER) END, %1)")
      .arg(floorSecondsSql(QStringLiteral("arrived_at")));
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

}  // namespace drift_message_repository_detail
}  // namespace

QCoro::Task<qint64> DriftMessageRepository::insert(qint64 groupId, IncomingMessage message,
                                                   std::optional<BadMailReason> badMailReason) {
  auto& worker = _database.worker();
  auto task = worker.transaction([groupId, message, badMailReason](Transaction& tx) {
    return tx.write(
        drift_message_repository_detail::messageTables(),
        [groupId, message, badMailReason](SqlConnection& c) {
          QString columns = QStringLiteral("group_id");
          for (const char* col : drift_message_repository_detail::contentColumns)
            columns += u',' + QString::fromLatin1(col);
          columns += QStringLiteral(",arrived_at,bad_mail_reason");
          SqlParams params;
          params << groupId;
          params += drift_message_repository_detail::contentParams(message);
          params << message.arrivedAt().toMSecsSinceEpoch();
          params << (badMailReason ? SqlValue(enumName(*badMailReason)) : SqlValue());
          const qint64 id = c.insert(
              QStringLiteral("INSERT INTO messages (%1) VALUES (%2)")
                  .arg(columns, drift_message_repository_detail::placeholders(params.size())),
              params);
          drift_message_repository_detail::insertBody(c, id, message);
          return id;
        });
  });
  const qint64 id = co_await task;
  co_return id;
}

QCoro::Task<> DriftMessageRepository::replaceContent(qint64 id, IncomingMessage message) {
  auto& worker = _database.worker();
  auto task = worker.transaction([id, message](Transaction& tx) {
    return tx.write(
        drift_message_repository_detail::messageTables(), [id, message](SqlConnection& c) {
          QStringList sets;
          for (const char* col : drift_message_repository_detail::contentColumns)
            sets << QString::fromLatin1(col) + QStringLiteral("=?");
          SqlParams params = drift_message_repository_detail::contentParams(message);
          params << id;
          const qint64 changed = c.execute(
              QStringLiteral("UPDATE messages SET %1 WHERE id = ?").arg(sets.join(u',')), params);
          if (changed == 0) return;
          c.execute(QStringLiteral("DELETE FROM messages_fts WHERE rowid = ?"), {id});
          c.execute(QStringLiteral("DELETE FROM message_bodies WHERE message_id = ?"), {id});
          drift_message_repository_detail::insertBody(c, id, message);
        });
  });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::remove(QList<qint64> ids) {
  if (ids.isEmpty()) co_return;
  auto& worker = _database.worker();
  auto task = worker.transaction([ids](Transaction& tx) {
    return tx.write(drift_message_repository_detail::messageTables(), [ids](SqlConnection& c) {
      drift_message_repository_detail::deleteIds(c, ids);
    });
  });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::clearArticleNumbers(qint64 groupId) {
  auto task = _database.worker().write(
      drift_message_repository_detail::messagesOnly(), [groupId](SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE messages SET article_number = NULL "
                                 "WHERE group_id = ? AND article_number IS NOT NULL"),
                  {groupId});
      });
  co_await task;
}

QCoro::Task<std::optional<MessageSummary>> DriftMessageRepository::getSummary(qint64 id) {
  auto task = _database.worker().run([id](SqlConnection& c) -> std::optional<MessageSummary> {
    auto row = c.selectOne(QStringLiteral("SELECT * FROM messages WHERE id = ?"), {id});
    if (!row) return std::nullopt;
    return summaryFromRow(MessageRow::fromRow(*row));
  });
  auto result = co_await task;
  co_return std::optional<MessageSummary>(result);
}

QCoro::Task<std::optional<MessageBody>> DriftMessageRepository::getBody(qint64 messageId) {
  auto task = _database.worker().run([messageId](SqlConnection& c) -> std::optional<MessageBody> {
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

QCoro::Task<QList<qint64>> DriftMessageRepository::groupsWithMsgId(qint64 serverId,
                                                                   FtnMsgId msgId) {
  auto task = _database.worker().run([serverId, msgId](SqlConnection& c) {
    QList<qint64> ids;
    const auto rows = c.select(
        QStringLiteral("SELECT DISTINCT messages.group_id FROM messages INNER JOIN \"groups\" "
                       "ON \"groups\".id = messages.group_id WHERE \"groups\".server_id = ? AND "
                       "messages.msgid_origin = ? AND messages.msgid_serial = ?"),
        {serverId, msgId.origin(), msgId.serial()});
    for (const SqlRow& r : rows) ids.append(r.at(0).toInteger());
    return ids;
  });
  auto ids = co_await task;
  co_return QList<qint64>(ids);
}

QCoro::Task<Page<MessageSummary>> DriftMessageRepository::getPage(qint64 groupId, int limit,
                                                                  MessageOrder order,
                                                                  std::optional<QString> cursor,
                                                                  bool descending) {
  if (order == MessageOrder::bySubject || order == MessageOrder::byFrom) {
    auto page = textPage(groupId, limit, order, cursor, descending);
    co_return co_await page;
  }
  const QString key =
      order == MessageOrder::byDate
          ? drift_message_repository_detail::dateKeySql()
          : drift_message_repository_detail::floorSecondsSql(QStringLiteral("arrived_at"));
  const QString dir = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
  QString sql = QStringLiteral("SELECT * FROM messages WHERE group_id = ?");
  SqlParams params{groupId};
  if (cursor) {
    const auto [k, id] = drift_message_repository_detail::readIntegerCursor(*cursor);
    const QString op = descending ? QStringLiteral("<") : QStringLiteral(">");
    sql += QStringLiteral(" AND ((%1) %2 ? OR ((%1) = ? AND id %2 ?))").arg(key, op);
    params << k << k << id;
  }
  sql += QStringLiteral(" ORDER BY (%1) %2, id %2 LIMIT ?").arg(key, dir);
  params << qint64(limit) + 1;
  auto task = _database.worker().run([sql, params](SqlConnection& c) {
    return drift_message_repository_detail::summaries(c.select(sql, params));
  });
  QList<MessageSummary> rows = co_await task;
  Page<MessageSummary> page;
  const bool more = rows.size() > limit;
  page.items = rows.mid(0, std::max(limit, 0));
  if (more && !page.items.isEmpty())
    page.nextCursor = pageCursor(messageSortKey(order, page.items.last()), page.items.last().id());
  co_return page;
}

QCoro::Task<Page<MessageSummary>> DriftMessageRepository::textPage(qint64 groupId, int limit,
                                                                   MessageOrder order,
                                                                   std::optional<QString> cursor,
                                                                   bool descending) {
  // A malformed cursor fails before anything is read.
  std::optional<PageCursor> after;
  if (cursor) after = readPageCursor(*cursor, order);
  auto task = _database.worker().run([groupId, limit, order, after, descending](SqlConnection& c) {
    // The whole group is sorted by the key alone (the lower-cased subject or sender name, then
    // the id); only the rows of the page itself are read whole.
    const QString keySql =
        order == MessageOrder::bySubject
            ? QStringLiteral("SELECT id, subject FROM messages WHERE group_id = ?")
            : QStringLiteral("SELECT id, from_name FROM messages WHERE group_id = ?");
    struct Keyed {
      QString key;
      qint64 id;
    };
    // Negative when a comes first in the list's direction.
    const auto compare = [descending](const QString& ak, qint64 aid, const QString& bk,
                                      qint64 bid) {
      int r = ak.compare(bk);
      if (r == 0) r = aid < bid ? -1 : (aid > bid ? 1 : 0);
      return descending ? -r : r;
    };
    std::vector<Keyed> keys;
    {
      const QList<SqlRow> rows = c.select(keySql, {groupId});
      keys.reserve(size_t(rows.size()));
      for (const SqlRow& r : rows)
        keys.push_back({lowerCase(r.at(1).toText()), r.at(0).toInteger()});
    }
    std::sort(keys.begin(), keys.end(), [&compare](const Keyed& a, const Keyed& b) {
      return compare(a.key, a.id, b.key, b.id) < 0;
    });
    size_t start = 0;
    if (after) {
      const QString& key = std::get<QString>(after->key);
      const qint64 id = after->id;
      start = size_t(
          std::partition_point(keys.begin(), keys.end(),
                               [&](const Keyed& k) { return compare(k.key, k.id, key, id) <= 0; }) -
          keys.begin());
    }
    const size_t end = std::min(keys.size(), start + size_t(std::max(limit, 0)));

    QHash<qint64, MessageSummary> whole;
    QList<qint64> ids;
    ids.reserve(qsizetype(end - start));
    for (size_t i = start; i < end; ++i) ids << keys[i].id;
    static const QString sql =
        QStringLiteral("SELECT * FROM messages WHERE id IN (SELECT value FROM json_each(?))");
    for (const MessageSummary& m :
         drift_message_repository_detail::summaries(c.select(sql, {sqlList(ids)})))
      whole.insert(m.id(), m);
    Page<MessageSummary> page;
    for (size_t i = start; i < end; ++i)
      if (const auto it = whole.constFind(keys[i].id); it != whole.cend()) page.items.append(*it);
    if (end < keys.size() && end > start)
      page.nextCursor = pageCursor(keys[end - 1].key, keys[end - 1].id);
    return page;
  });
  Page<MessageSummary> page = co_await task;
  co_return page;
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
  if (unreadOnly) select.where += QStringLiteral(" AND is_read = 0");
  return select;
}

QList<MessageSummary> DriftMessageRepository::sortedSummaries(const QList<SqlRow>& rows,
                                                              MessageOrder order, bool descending) {
  return drift_message_repository_detail::sortedByKey(
      drift_message_repository_detail::summaries(rows), order, descending);
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::querySorted(RowSelect select) {
  const QString sql = QStringLiteral("SELECT * FROM messages WHERE ") + select.where;
  auto task = _database.worker().run([sql, params = select.params](SqlConnection& c) {
    return sortedSummaries(c.select(sql, params), MessageOrder::byDate, false);
  });
  QList<MessageSummary> sorted = co_await task;
  co_return sorted;
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchSorted(QList<TableRef> tables,
                                                                       RowSelect select,
                                                                       MessageOrder order,
                                                                       bool descending) {
  const QString sql = QStringLiteral("SELECT * FROM messages WHERE ") + select.where;
  return _database.worker().watch(
      tables, [sql, params = select.params, order, descending](SqlConnection& c) {
        return sortedSummaries(c.select(sql, params), order, descending);
      });
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::queryPersonal(qint64 serverId,
                                                                         QString userName) {
  if (userName.isEmpty()) co_return QList<MessageSummary>{};
  auto task = querySorted(personalSelect(serverId, userName, false));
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
  return watchSorted({messagesTable(), groupsTable()},
                     personalSelect(serverId, userName, unreadOnly), order, descending);
}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::queryStarred(qint64 serverId) {
  auto task = querySorted(starredSelect(serverId, false));
  co_return co_await task;
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchStarred(qint64 serverId,
                                                                        MessageOrder order,
                                                                        bool descending,
                                                                        bool unreadOnly) {
  return watchSorted({messagesTable(), groupsTable()}, starredSelect(serverId, unreadOnly), order,
                     descending);
}

EventStream<QList<MessageSummary>> DriftMessageRepository::watchGroup(qint64 groupId,
                                                                      MessageOrder order,
                                                                      bool descending,
                                                                      bool unreadOnly) {
  RowSelect select{QStringLiteral("group_id = ?"), {groupId}};
  if (unreadOnly) select.where += QStringLiteral(" AND is_read = 0");
  return watchSorted({messagesTable()}, select, order, descending);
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

  QHash<qint64, MessageSummary> found;
  auto& worker = _database.worker();
  if (const auto match = ftsMatchQuery(text)) {
    for (const auto& scope : scopes) {
      SqlParams params{*match};
      QString sql = QStringLiteral(
          "SELECT m.* FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid WHERE "
          "messages_fts MATCH ?");
      sql += scopeSql(scope, params);
      sql += QStringLiteral(" ORDER BY m.arrived_at DESC, m.id DESC LIMIT %1").arg(searchCap);
      auto task = worker.run([sql, params](SqlConnection& c) {
        return drift_message_repository_detail::summaries(c.select(sql, params));
      });
      const QList<MessageSummary> rows = co_await task;
      for (const MessageSummary& m : rows) found.insert(m.id(), m);
    }
  }
  if (matcher.legacy()) {
    for (const auto& scope : scopes) {
      SqlParams params;
      QString sql = QStringLiteral("SELECT m.* FROM messages m WHERE 1");
      sql += scopeSql(scope, params);
      auto task = worker.run([sql, params](SqlConnection& c) {
        return drift_message_repository_detail::summaries(c.select(sql, params));
      });
      const QList<MessageSummary> rows = co_await task;
      for (const MessageSummary& m : rows)
        if (matcher.matchesLegacy(m)) found.insert(m.id(), m);
    }
  }
  QList<MessageSummary> out = found.values();
  std::sort(out.begin(), out.end(), [](const MessageSummary& a, const MessageSummary& b) {
    const qint64 ta = a.arrivedAt().toMSecsSinceEpoch(), tb = b.arrivedAt().toMSecsSinceEpoch();
    if (ta != tb) return ta > tb;
    return a.id() > b.id();
  });
  if (out.size() > cap) out = out.mid(0, cap);
  co_return out;
}

QCoro::Task<> DriftMessageRepository::markRead(QList<qint64> ids, bool read) {
  const QList<qint64> copy = ids;
  for (qsizetype start = 0; start < copy.size(); start += batchSize) {
    const QList<qint64> part = copy.mid(start, batchSize);
    const SqlParams params{read, sqlList(part)};
    auto task = _database.worker().write(
        drift_message_repository_detail::messagesOnly(), [params](SqlConnection& c) {
          c.execute(QStringLiteral("UPDATE messages SET is_read = ? WHERE id IN (SELECT value FROM "
                                   "json_each(?))"),
                    params);
        });
    co_await task;
  }
}

QCoro::Task<> DriftMessageRepository::setStarred(qint64 id, bool starred) {
  auto task = _database.worker().write(
      drift_message_repository_detail::messagesOnly(), [id, starred](SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE messages SET is_starred = ? WHERE id = ?"), {starred, id});
      });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::setScore(qint64 id, qint64 score) {
  auto task = _database.worker().write(
      drift_message_repository_detail::messagesOnly(), [id, score](SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE messages SET score = ? WHERE id = ?"), {score, id});
      });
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

  auto deleteBatch = [&worker, exemptFree, exemptParams](QList<qint64> ids) {
    return worker.transaction([ids, exemptFree, exemptParams](Transaction& tx) {
      return tx.write(
          drift_message_repository_detail::messageTables(),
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
