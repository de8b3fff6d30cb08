// The store's writes: new messages with their bodies (one or a batch in one transaction),
// replaced contents, deletions, cleared article numbers, the read, starred and score marks, the
// look-ups made before a write (by identity, by article number, the marks a server keeps) and the
// retention purge. Every write tells the watchers of the groups it wrote, and only them.
#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "core/runtime/json.h"
#include "db/larkwing_database.h"
#include "db/repositories/messages/message_repository_p.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace message_writes_and_marks_detail {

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

// On the worker: the groups that hold the messages `ids`, and `job(c, ids)` run in one
// transaction with that look-up when there are any; nothing is written when there are none.
template <typename Job>
QSet<qint64> writeRowsOfIds(SqlConnection& c, const SqlValue& ids, Job& job) {
  QSet<qint64> groups;
  c.transaction([&] {
    groups = groupsOfIds(c, ids);
    if (!groups.isEmpty()) job(c, ids);
  });
  return groups;
}

// Tells the watchers of `groups` (those writeRowsOfIds wrote), and only them; nobody when
// nothing was written.
void notifyGroups(DatabaseWorker& worker, QList<TableUpdate> tables, const QSet<qint64>& groups) {
  if (groups.isEmpty()) return;
  for (TableUpdate& table : tables) table.groups = groups;
  worker.notifyUpdates(tables);
}

// Writes rows of the messages `ids` in one transaction and then tells the watchers of the
// messages' groups, and only them. `job(c, ids)` runs only when one of the messages exists;
// when none does, nothing is written and nobody is told. The transaction is the connection's
// own inside one job, so that the write costs one turn to the worker's thread and back.
template <typename Job>
QCoro::Task<> writeMessagesByIds(DatabaseWorker& worker, QList<TableUpdate> tables,
                                 const QList<qint64>& ids, Job job) {
  auto writing = worker.run([ids = sqlList(ids), job = std::move(job)](SqlConnection& c) mutable {
    return writeRowsOfIds(c, ids, job);
  });
  const QSet<qint64> groups = co_await writing;
  notifyGroups(worker, std::move(tables), groups);
}

// The notice of a change of flags alone (read, starred, score) of the messages `ids`.
QList<TableUpdate> flagTables(const QList<qint64>& ids) {
  QList<TableUpdate> tables = messagesOnly();
  for (TableUpdate& table : tables) table.flagRows = ids;
  return tables;
}

// The job that writes the flag `changes` into the rows of the messages `ids`, one statement per
// `perStatement` of them. The ids go into the statements in ascending order, so that each
// statement writes rows that lie close together in the file (a list's order scatters them); with
// `unless`, a condition (with its parameter) that spares the rows the change would leave as they
// are.
auto flagJob(const QList<qint64>& ids, const MessagesCompanion& changes,
             std::optional<std::pair<QString, SqlValue>> unless, qsizetype perStatement) {
  QList<qint64> sorted = ids;
  if (!std::is_sorted(sorted.cbegin(), sorted.cend())) std::sort(sorted.begin(), sorted.end());
  return [changes = changes.toChangeSet(), sorted = std::move(sorted), unless = std::move(unless),
          perStatement](SqlConnection& c, const SqlValue&) {
    QString where = QStringLiteral("id IN (SELECT value FROM json_each(?))");
    if (unless) where += QStringLiteral(" AND ") + unless->first;
    for (qsizetype start = 0; start < sorted.size(); start += perStatement) {
      SqlParams params{sqlList(sorted.mid(start, perStatement))};
      if (unless) params << unless->second;
      messagesTable().update(c, changes, where, params);
    }
  };
}

// The read mark of markRead: the rows already so are spared.
auto readMarkJob(const QList<qint64>& ids, bool read) {
  MessagesCompanion marked;
  marked.isRead = read;
  return flagJob(ids, marked, std::pair(QStringLiteral("is_read <> ?"), SqlValue(qint64(read))),
                 DriftMessageRepository::batchSize);
}

// Writes the flag `changes` into the rows of the messages `ids` in one transaction (see
// flagJob), telling only their groups' watchers, and which rows changed, once at the end.
QCoro::Task<> updateMessagesByIds(DatabaseWorker& worker, const QList<qint64>& ids,
                                  const MessagesCompanion& changes,
                                  std::optional<std::pair<QString, SqlValue>> unless = std::nullopt,
                                  qsizetype perStatement = DriftMessageRepository::batchSize) {
  return writeMessagesByIds(worker, flagTables(ids), ids,
                            flagJob(ids, changes, std::move(unless), perStatement));
}

// What a capture of read marks needs to know of the messages `ids` (one parameter, as sqlList
// gives it), added to `out`: those that carry an article number, and the group of each that
// carries none but an identity (a Message-ID or an FTN MSGID).
void addCaptureCandidates(SqlConnection& c, const SqlValue& ids,
                          DriftMessageRepository::CaptureCandidates& out) {
  c.selectEach(QStringLiteral("SELECT id, group_id, article_number IS NOT NULL FROM messages "
                              "WHERE id IN (SELECT value FROM json_each(?)) AND (article_number IS "
                              "NOT NULL OR nntp_message_id <> '' OR msgid_origin IS NOT NULL)"),
               {ids}, [&out](const SqlRowView& r) {
                 if (r.integer(2)) {
                   out.numbered.append(r.integer(0));
                   out.numberedGroups.insert(r.integer(1));
                 } else
                   out.unnumbered.insert(r.integer(0), r.integer(1));
               });
}

// Whether `found` leaves nothing that a capture could queue: the groups of its messages are all
// in `silentGroups`.
bool nothingToCapture(const DriftMessageRepository::CaptureCandidates& found,
                      const QSet<qint64>& silentGroups) {
  for (const qint64 group : found.numberedGroups)
    if (!silentGroups.contains(group)) return false;
  for (const qint64 group : found.unnumbered)
    if (!silentGroups.contains(group)) return false;
  return true;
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

}  // namespace message_writes_and_marks_detail
}  // namespace

qint64 DriftMessageRepository::insertRows(SqlConnection& c, const NewMessage& m) {
  const ChangeSet header = message_writes_and_marks_detail::newMessageChanges(m).toChangeSet();
  const qint64 id = messagesTable().insert(c, header);
  GroupCountsTally counts;
  counts.add(header);
  counts.write(c);
  message_writes_and_marks_detail::insertBody(c, id, m.message);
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
  return PreparedRow{
      message_writes_and_marks_detail::newMessageChanges(message).toChangeSet(),
      message_writes_and_marks_detail::bodyChanges(0, message.message).toChangeSet()};
}

void DriftMessageRepository::PreparedRow::encodeTexts() {
  header.encodeTexts();
  body.encodeTexts();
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
  // One row per statement: a multi-row insert keeps a statement journal, into which SQLite
  // copies every page it changes that was there before, of every index of every group the rows
  // of messages touch, and every page it spills to the log while it runs (a batch of bodies
  // outgrows the page cache): a second write of most of a batch's bodies.
  messagesTable().insertEach(c, std::move(headers));
  messageBodiesTable().insertEach(c, std::move(bodies));
  counts.write(c);
  return ids;
}

QCoro::Task<qint64> DriftMessageRepository::insert(qint64 groupId, IncomingMessage message,
                                                   std::optional<BadMailReason> badMailReason) {
  auto& worker = _database.worker();
  auto task = worker.transaction([groupId, message, badMailReason](Transaction& tx) {
    return tx.write(message_writes_and_marks_detail::messageTablesOf({groupId}),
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
  QList<TableUpdate> tables = message_writes_and_marks_detail::messageTables();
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
  auto task = message_writes_and_marks_detail::writeMessagesByIds(
      _database.worker(), message_writes_and_marks_detail::messageTables(), {id},
      [id, message = std::move(message)](SqlConnection& c, const SqlValue&) {
        messagesTable().update(
            c, message_writes_and_marks_detail::contentChanges(message).toChangeSet(),
            QStringLiteral("id = ?"), {id});
        // Deleting the body queues the message for the full-text index, which indexes it again.
        c.execute(QStringLiteral("DELETE FROM message_bodies WHERE message_id = ?"), {id});
        message_writes_and_marks_detail::insertBody(c, id, message);
      });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::remove(QList<qint64> ids) {
  if (ids.isEmpty()) co_return;
  auto task = message_writes_and_marks_detail::writeMessagesByIds(
      _database.worker(), message_writes_and_marks_detail::messageTables(), ids,
      [ids](SqlConnection& c, const SqlValue&) {
        message_writes_and_marks_detail::deleteIds(c, ids);
      });
  co_await task;
}

QCoro::Task<> DriftMessageRepository::clearArticleNumbers(qint64 groupId) {
  auto task = _database.worker().write(
      message_writes_and_marks_detail::messagesOnly({groupId}), [groupId](SqlConnection& c) {
        MessagesCompanion cleared;
        cleared.articleNumber = std::optional<qint64>();
        messagesTable().update(c, cleared.toChangeSet(),
                               QStringLiteral("group_id = ? AND article_number IS NOT NULL"),
                               {groupId});
      });
  co_await task;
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

QCoro::Task<DriftMessageRepository::CaptureCandidates>
DriftMessageRepository::markReadUnlessCapturable(QList<qint64> ids, bool read,
                                                 QSet<qint64> silentGroups) {
  using message_writes_and_marks_detail::addCaptureCandidates;
  using message_writes_and_marks_detail::nothingToCapture;
  CaptureCandidates found;
  if (ids.isEmpty()) co_return found;
  auto& worker = _database.worker();
  if (ids.size() > markBatch) {
    // A job per markBatch ids, so that what the reader asks meanwhile is not held up by all; the
    // marks after the look-up, when it found nothing to capture.
    for (qsizetype start = 0; start < ids.size(); start += markBatch) {
      auto looking = worker.run([part = sqlList(ids.mid(start, markBatch))](SqlConnection& c) {
        CaptureCandidates some;
        addCaptureCandidates(c, part, some);
        return some;
      });
      const CaptureCandidates some = co_await looking;
      found.numbered += some.numbered;
      found.numberedGroups.unite(some.numberedGroups);
      found.unnumbered.insert(some.unnumbered);
    }
    if (nothingToCapture(found, silentGroups)) {
      auto marking = markRead(std::move(ids), read);
      co_await marking;
      found.written = true;
    }
  } else {
    // The look-up and, when it finds nothing to capture, the marks in one turn to the worker's
    // thread: nothing else writes between the two.
    struct Outcome {
      CaptureCandidates found;
      QSet<qint64> groups;  // those written, none when nothing was
    };
    auto marking = worker.run([list = sqlList(ids),
                               job = message_writes_and_marks_detail::readMarkJob(ids, read),
                               silent = std::move(silentGroups)](SqlConnection& c) mutable {
      Outcome out;
      addCaptureCandidates(c, list, out.found);
      if (nothingToCapture(out.found, silent)) {
        out.groups = message_writes_and_marks_detail::writeRowsOfIds(c, list, job);
        out.found.written = true;
      }
      return out;
    });
    Outcome outcome = co_await marking;
    message_writes_and_marks_detail::notifyGroups(
        worker, message_writes_and_marks_detail::flagTables(ids), outcome.groups);
    found = std::move(outcome.found);
  }
  // The numbered in the order given.
  if (found.numbered.size() > 1) {
    const QSet<qint64> numbered(found.numbered.cbegin(), found.numbered.cend());
    found.numbered.clear();
    for (const qint64 id : std::as_const(ids))
      if (numbered.contains(id)) found.numbered.append(id);
  }
  co_return found;
}

QCoro::Task<> DriftMessageRepository::markRead(QList<qint64> ids, bool read) {
  using message_writes_and_marks_detail::flagTables;
  using message_writes_and_marks_detail::readMarkJob;
  const QList<qint64> copy = ids;
  for (qsizetype start = 0; start < copy.size(); start += markBatch) {
    const QList<qint64> part = copy.mid(start, markBatch);
    auto task = message_writes_and_marks_detail::writeMessagesByIds(
        _database.worker(), flagTables(part), part, readMarkJob(part, read));
    co_await task;
  }
}

QCoro::Task<> DriftMessageRepository::setStarred(qint64 id, bool starred) {
  MessagesCompanion changes;
  changes.isStarred = starred;
  auto task =
      message_writes_and_marks_detail::updateMessagesByIds(_database.worker(), {id}, changes);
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
  QList<TableUpdate> tables = message_writes_and_marks_detail::messagesOnly();
  for (TableUpdate& table : tables) table.flagRows = all;
  auto task = message_writes_and_marks_detail::writeMessagesByIds(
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
      message_writes_and_marks_detail::updateMessagesByIds(_database.worker(), {id}, changes);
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
          message_writes_and_marks_detail::messageTablesOf({groupId}),
          [ids, exemptFree, exemptParams](SqlConnection& c) {
            SqlParams params(ids.begin(), ids.end());
            params += exemptParams;
            const auto rows =
                c.select(QStringLiteral("SELECT id, is_read FROM messages WHERE id IN "
                                        "(%1) AND %2")
                             .arg(message_repository_detail::placeholders(ids.size()), exemptFree),
                         params);
            if (rows.isEmpty()) return PurgeStats(0, 0);
            QList<qint64> doomed;
            qint64 unread = 0;
            for (const SqlRow& r : rows) {
              doomed.append(r.at(0).toInteger());
              if (r.at(1).toInteger() == 0) ++unread;
            }
            message_writes_and_marks_detail::deleteIds(c, doomed);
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
