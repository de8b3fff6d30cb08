/*
 * Reads and writes groups through the database worker and builds the SQL of a group's live
 * counters. Rows become Group values through GroupRow; writes go the other way through a
 * GroupsCompanion, where a field left unset leaves its column alone. The methods rely on that to
 * stay out of each other's columns: upsert skips the entered mark and, on an update, the
 * description, while setDescription and the two mark methods write one column each. remove alone
 * changes other tables, in one transaction, and its order matters: the dupe keys are settled while
 * the messages they are compared with still exist.
 */
#include "db/repositories/drift_group_repository.h"

#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "db/converters.h"
#include "db/rows/groups_row.h"
#include "db/rows/servers_row.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_group_repository_detail {

// The query sets no order, so callers of getByServer and watchByServer must not count on one.
QList<Group> groupsOfServer(SqlConnection& c, qint64 serverId) {
  QList<Group> out;
  for (const SqlRow& row :
       c.select(QStringLiteral("SELECT * FROM groups WHERE server_id = ?"), {serverId}))
    out.append(groupFromRow(GroupRow::fromRow(row)));
  return out;
}

QList<TableUpdate> groupUpdate(UpdateKind kind) {
  return {TableUpdate{groupsTable(), kind}};
}

// Every column of the group but its id and the entered mark, which only markEntered writes.
GroupsCompanion groupChanges(const Group& g) {
  GroupsCompanion c;
  c.serverId = g.serverId();
  c.name = g.name();
  c.description = g.description();
  c.kind = g.kind();
  c.subscribed = g.subscribed();
  c.visible = g.visible();
  c.filterId = g.filterId();
  c.keepDaysOverride = widenedOrNull(g.keepDaysOverride());
  c.keepCountOverride = widenedOrNull(g.keepCountOverride());
  c.purgeRead = g.purgeRead();
  c.purgedAt = dateTimeToMillisOrNull(g.purgedAt());
  c.notifyOverride = g.notifyOverride();
  c.charsetOverride = g.charsetOverride();
  c.templateIdOverride = g.templateIdOverride();
  c.descriptionOverride = g.descriptionOverride();
  return c;
}

// The dupe keys of an echo area, settled before its messages go: keys of the server's own
// origins move to the area '', the area's others go, and carried-over keys that only this
// group's messages justified go too.
void settleAreaKeys(SqlConnection& c, qint64 groupId, qint64 serverId, const QString& area) {
  // The server's addresses as text, the main one and its akas. The list stays empty when the
  // server row or its identity is missing; then no key moves to '' and the last DELETE runs
  // without its test of the origin.
  QStringList own;
  const auto server =
      c.selectOne(QStringLiteral("SELECT identity_json FROM servers WHERE id = ?"), {serverId});
  if (server) {
    const SqlValue& json = server->at(0);
    const auto identity =
        identityFromJson(json.isNull() ? std::nullopt : std::optional<QString>(json.toText()));
    if (identity) {
      own << identity->primary().format();
      for (const FtnAddress& aka : identity->akas()) own << aka.format();
    }
  }
  // The part of a dupe key before its first space: for '1:2/3 0a1b' instr gives 6, so substr takes
  // 5 characters, '1:2/3'. A key without a space gives an empty text.
  static const QString origin = QStringLiteral("substr(dupe_key, 1, instr(dupe_key, ' ') - 1)");
  if (!own.isEmpty()) {
    // Copies before the area's rows are deleted, as it reads them. A copy that would collide with
    // a stored key is skipped, and legacy_wildcard is written as 0 so that the last DELETE spares
    // the copies.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO dupe_keys (server_id, area, dupe_key, "
                             "created_at, legacy_wildcard) SELECT server_id, '', dupe_key, "
                             "created_at, 0 FROM dupe_keys WHERE server_id = ? AND area = ? AND "
                             "%1 IN (SELECT value FROM json_each(?))")
                  .arg(origin),
              {serverId, area, sqlList(own)});
  }
  c.execute(QStringLiteral("DELETE FROM dupe_keys WHERE server_id = ? AND area = ?"),
            {serverId, area});
  QString sql = QStringLiteral("DELETE FROM dupe_keys WHERE server_id = ? AND legacy_wildcard = 1");
  SqlParams params{serverId};
  if (!own.isEmpty()) {
    sql += QStringLiteral(" AND %1 NOT IN (SELECT value FROM json_each(?))").arg(origin);
    params << sqlList(own);
  }
  // A carried-over key goes only if a message of this group has its origin and serial and no other
  // group of the server holds such a message. Copies in groups of the kinds dupes and badMail do
  // not count as holding it. Both tests read messages, so this must run before the group's
  // messages are deleted.
  sql += QStringLiteral(
      " AND EXISTS (SELECT 1 FROM messages m WHERE m.group_id = ? AND m.msgid_origin IS NOT NULL "
      "AND m.msgid_origin || ' ' || m.msgid_serial = dupe_keys.dupe_key) AND NOT EXISTS (SELECT 1 "
      "FROM messages m2 JOIN groups g2 ON g2.id = m2.group_id WHERE g2.server_id = "
      "dupe_keys.server_id AND m2.group_id != ? AND g2.kind NOT IN (?, ?) AND m2.msgid_origin IS "
      "NOT NULL AND m2.msgid_origin || ' ' || m2.msgid_serial = dupe_keys.dupe_key)");
  params << groupId << groupId << QStringLiteral("dupes") << QStringLiteral("badMail");
  c.execute(sql, params);
}

}  // namespace drift_group_repository_detail
}  // namespace

QCoro::Task<std::optional<Group>> DriftGroupRepository::getById(qint64 id) {
  auto read = _db.worker().run([id](SqlConnection& c) -> std::optional<Group> {
    const auto row = c.selectOne(QStringLiteral("SELECT * FROM groups WHERE id = ?"), {id});
    if (!row) return std::nullopt;
    return groupFromRow(GroupRow::fromRow(*row));
  });
  auto group = co_await read;
  co_return group;
}

QCoro::Task<std::optional<Group>> DriftGroupRepository::getByName(qint64 serverId, QString name) {
  // A toss asks once for each area it meets: the names alone are compared, in the order of the
  // groups' ids, and only the group found is read whole.
  auto read = _db.worker().run([serverId, wanted = upperCase(name)](SqlConnection& c) {
    std::optional<qint64> id;
    c.selectWhile(QStringLiteral("SELECT id, name FROM groups WHERE server_id = ? ORDER BY id"),
                  {serverId}, [&](const SqlRowView& row) {
                    // True asks for the next row and false ends the walk, so of several names that
                    // fold alike the lowest id wins.
                    if (upperCase(row.value(1).toText()) != wanted) return true;
                    id = row.integer(0);
                    return false;
                  });
    std::optional<Group> found;
    if (!id) return found;
    for (const SqlRow& row : c.select(QStringLiteral("SELECT * FROM groups WHERE id = ?"), {*id}))
      found = groupFromRow(GroupRow::fromRow(row));
    return found;
  });
  co_return co_await read;
}

QCoro::Task<QList<Group>> DriftGroupRepository::getByServer(qint64 serverId) {
  auto read = _db.worker().run([serverId](SqlConnection& c) {
    return drift_group_repository_detail::groupsOfServer(c, serverId);
  });
  auto groups = co_await read;
  co_return groups;
}

EventStream<QList<Group>> DriftGroupRepository::watchByServer(qint64 serverId) {
  return _db.worker().watch({groupsTable()}, [serverId](SqlConnection& c) {
    return drift_group_repository_detail::groupsOfServer(c, serverId);
  });
}

// An id of 0 inserts the group and gives the new row's id; any other id updates that row and gives
// the same id back.
QCoro::Task<qint64> DriftGroupRepository::upsert(Group group) {
  const qint64 id = group.id();
  GroupsCompanion changes = drift_group_repository_detail::groupChanges(group);
  // The description a group learned from its uplink survives an edit of the group.
  if (id != 0) changes.description.reset();
  const ChangeSet row = changes.toChangeSet();
  std::optional<SqliteError> engineError;
  qint64 result = 0;
  try {
    if (id == 0) {
      auto insert =
          _db.worker().write(drift_group_repository_detail::groupUpdate(UpdateKind::insert),
                             [row](SqlConnection& c) { return groupsTable().insert(c, row); });
      result = co_await insert;
    } else {
      auto update =
          _db.worker().write(drift_group_repository_detail::groupUpdate(UpdateKind::update),
                             [row, id](SqlConnection& c) {
                               return groupsTable().update(c, row, QStringLiteral("id = ?"), {id});
                             });
      const qint64 changed = co_await update;
      // An update that meets no row is an error, not a reason to insert the group under that id.
      if (changed == 0) throw StateError(QStringLiteral("Cannot update missing group %1").arg(id));
      result = id;
    }
  } catch (const SqliteError& e) {
    engineError = e;
  }
  if (engineError)
    throw StateError(
        QStringLiteral("Group \"%1\" already exists on server %2 (%3)")
            .arg(group.name(), QString::number(group.serverId()), engineError->message()));
  co_return qint64(result);
}

QCoro::Task<> DriftGroupRepository::setDescription(qint64 id, QString description) {
  auto write = _db.worker().write(drift_group_repository_detail::groupUpdate(UpdateKind::update),
                                  [id, description](SqlConnection& c) {
                                    // The number of rows changed is not looked at, here or in
                                    // markEntered and markPurged: unlike in upsert, an id without
                                    // a group passes silently.
                                    GroupsCompanion changes;
                                    changes.description = description;
                                    groupsTable().update(c, changes.toChangeSet(),
                                                         QStringLiteral("id = ?"), {id});
                                  });
  co_await write;
}

QCoro::Task<> DriftGroupRepository::markEntered(qint64 id) {
  auto write = _db.worker().write(
      drift_group_repository_detail::groupUpdate(UpdateKind::update), [id](SqlConnection& c) {
        // The newest message and the mark in one transaction, so none arrives between them.
        c.transaction([&c, id] {
          GroupsCompanion changes;
          // The highest id of all groups, not just this one, serves as the mark. If it is 500 and
          // this group's newest message is 480, the mark is 500, and a message stored later with
          // id 501 is above it. An empty table gives 0.
          changes.lastEnteredMsgId =
              c.selectOne(QStringLiteral("SELECT IFNULL(MAX(id), 0) FROM messages"))
                  ->at(0)
                  .toInteger();
          groupsTable().update(c, changes.toChangeSet(), QStringLiteral("id = ?"), {id});
        });
      });
  co_await write;
}

QCoro::Task<> DriftGroupRepository::markPurged(qint64 id, QDateTime at) {
  const std::optional<qint64> millis = dateTimeToMillisOrNull(at);
  auto write = _db.worker().write(drift_group_repository_detail::groupUpdate(UpdateKind::update),
                                  [id, millis](SqlConnection& c) {
                                    GroupsCompanion changes;
                                    changes.purgedAt = millis;
                                    groupsTable().update(c, changes.toChangeSet(),
                                                         QStringLiteral("id = ?"), {id});
                                  });
  co_await write;
}

// The argument is pasted in at each %1, so it must mean the same thing every time: '?1' is one
// parameter however often it occurs, while a plain '?' would be a new one at each place.
QString DriftGroupRepository::countsColumnsSql(const QString& groupId) {
  // For fresh, take unread messages 120 and 130. A mark of 100 lies below the first id, so the
  // kept unread count, 2, is used; a mark of 125 has the rows above it counted, which gives 1. A
  // group never entered counts as -1. Without messages MIN is NULL, the comparison fails and the
  // ELSE branch counts 0.
  return QStringLiteral(
             "IFNULL((SELECT total FROM group_message_counts WHERE group_id = %1), 0) AS total, "
             "IFNULL((SELECT unread FROM group_message_counts WHERE group_id = %1), 0) AS unread, "
             "(SELECT COUNT(*) FROM drafts WHERE group_id = %1) AS unsent, "
             // Every unread message is new while the group was last entered before its first
             // message: the count then need not walk them all.
             "CASE WHEN IFNULL((SELECT e.last_entered_msg_id FROM groups e WHERE e.id = %1), -1) "
             "< (SELECT MIN(id) FROM messages WHERE group_id = %1) THEN IFNULL((SELECT unread "
             "FROM group_message_counts WHERE group_id = %1), 0) ELSE (SELECT COUNT(*) FROM "
             "messages WHERE group_id = %1 AND is_read = 0 AND id > IFNULL((SELECT "
             "e.last_entered_msg_id FROM groups e WHERE e.id = %1), -1)) END AS fresh, "
             "(SELECT MAX(arrived_at) FROM messages WHERE group_id = %1) AS last_message")
      .arg(groupId);
}

EventStream<GroupCounts> DriftGroupRepository::watchCounts(qint64 groupId) {
  // Only the group's own messages count: commits to other groups' messages leave it alone. The
  // query only reads: beside the writer, so that after a write it runs at once, alongside the
  // list's own watchers there.
  const QList<WatchKey> keys{{messagesTable(), groupId}};
  // Each table feeds some of the columns: messages the totals, fresh and the last arrival, drafts
  // the unsent count, groups the entered mark.
  return _db.worker().watch(
      {messagesTable(), draftsTable(), groupsTable()}, keys,
      [groupId](SqlConnection& c) {
        // A SELECT without FROM gives exactly one row, even for a group that does not exist, so
        // the row is used without a check.
        const auto row = c.selectOne(
            QStringLiteral("SELECT ") + countsColumnsSql(QStringLiteral("?1")), {groupId});
        const SqlValue& last = row->at(u"last_message");
        return GroupCounts(row->at(u"total").toInteger(), row->at(u"unread").toInteger(),
                           row->at(u"unsent").toInteger(), row->at(u"fresh").toInteger(),
                           last.isNull()
                               ? std::nullopt
                               : std::optional<QDateTime>(dateTimeFromMillis(last.toInteger())));
      },
      WorkerLane::beside);
}

QCoro::Task<> DriftGroupRepository::remove(qint64 id) {
  auto tx = _db.worker().transaction([id](Transaction& t) -> QCoro::Task<> {
    QList<TableUpdate> updates;
    for (const TableDescriptor* table :
         {&dupeKeysTable(), &messageBodiesTable(), &messageFilesTable(), &messagesTable(),
          &draftFilesTable(), &draftsTable(), &groupsTable()})
      updates << TableUpdate{*table, UpdateKind::remove};
    auto write = t.write(updates, [id](SqlConnection& c) {
      const auto row = c.selectOne(QStringLiteral("SELECT * FROM groups WHERE id = ?"), {id});
      if (row) {
        const GroupRow group = GroupRow::fromRow(*row);
        const QString area = asciiLowerCase(group.name);
        // An empty name must not get through: '' is the area that settleAreaKeys moves the
        // server's own keys to, and its DELETE by area would then wipe them.
        if (group.kind == GroupKind::echo && !area.isEmpty())
          drift_group_repository_detail::settleAreaKeys(c, id, group.serverId, area);
      }
      // Bodies and files are found through the ids in messages, so they go while those rows still
      // stand; draft files go before drafts for the same reason.
      static const QString messages = QStringLiteral("SELECT id FROM messages WHERE group_id = ?");
      c.execute(QStringLiteral("DELETE FROM message_bodies WHERE message_id IN (%1)").arg(messages),
                {id});
      c.execute(QStringLiteral("DELETE FROM message_files WHERE message_id IN (%1)").arg(messages),
                {id});
      c.execute(QStringLiteral("DELETE FROM messages WHERE group_id = ?"), {id});
      c.execute(QStringLiteral("DELETE FROM draft_files WHERE draft_id IN (SELECT id FROM drafts "
                               "WHERE group_id = ?)"),
                {id});
      c.execute(QStringLiteral("DELETE FROM drafts WHERE group_id = ?"), {id});
      c.execute(QStringLiteral("DELETE FROM groups WHERE id = ?"), {id});
    });
    co_await write;
  });
  co_await tx;
}

}  // namespace lw
