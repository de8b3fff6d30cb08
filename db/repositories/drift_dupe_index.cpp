/*
 * Remembers which message ids a server has delivered, by area, and which receipts were already
 * dealt with. Lookup and recording are separate steps: isDuplicate asks, remember adds, and the
 * static variants do the same on a connection the caller already holds. Area names are folded to
 * ASCII lower case on both sides, so they match regardless of case. Keys carried over without an
 * area match once for whichever area asks first and then belong to it. The claim methods differ in
 * that they record and report in one call, so that one caller wins.
 */
#include "db/repositories/drift_dupe_index.h"

#include <sqlite3.h>

#include "core/text/text.h"
#include "db/rows/spool_rows.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_dupe_index_detail {

// Moves a key carried over from before areas were kept (area '', legacy_wildcard) to `area`.
void rehome(SqlConnection& c, qint64 serverId, const QString& area, const QString& key) {
  // Clearing the wildcard along with setting the area is what ends the match for other areas. With
  // a carried key, asking for "Area.One" answers true and moves the row to "area.one"; asking for
  // "Area.Two" afterwards answers false.
  DupeKeysCompanion changes;
  changes.area = area;
  changes.legacyWildcard = false;
  dupeKeysTable().update(
      c, changes.toChangeSet(),
      QStringLiteral("server_id = ? AND dupe_key = ? AND area = '' AND legacy_wildcard = 1"),
      {serverId, key});
}

}  // namespace drift_dupe_index_detail
}  // namespace

qint64 DriftDupeIndex::nowMillis() const {
  // The cast gives both arms of the conditional the type const Clock, so it yields a reference to
  // whichever clock applies.
  return (_clock ? *_clock : static_cast<const Clock&>(SystemClock::instance())).nowMillis();
}

// The layout is also relied on in SQL: prune cuts the key at its first space and compares it with
// origin and serial joined by a space. Changing it here alone would break prune and orphan the
// stored keys.
QString DriftDupeIndex::dupeKey(const FtnMsgId& msgId) {
  return msgId.origin() + u' ' + msgId.serial();
}

QCoro::Task<bool> DriftDupeIndex::isDuplicate(qint64 serverId, FtnMsgId msgId, QString area) {
  const QString folded = asciiLowerCase(area);
  const QString key = dupeKey(msgId);
  auto exact = _database.worker().run([serverId, folded, key](SqlConnection& c) {
    return c
        .selectOne(QStringLiteral("SELECT 1 FROM dupe_keys WHERE server_id = ? AND "
                                  "area = ? AND dupe_key = ?"),
                   {serverId, folded, key})
        .has_value();
  });
  // The exact area is tried first, so the common repeat is answered without a write and a carried
  // key is not used up on it.
  if (co_await exact) co_return true;
  auto carried = _database.worker().run([serverId, key](SqlConnection& c) {
    return c
        .selectOne(QStringLiteral("SELECT 1 FROM dupe_keys WHERE server_id = ? AND "
                                  "dupe_key = ? AND legacy_wildcard = 1"),
                   {serverId, key})
        .has_value();
  });
  // This lookup ignores the area, since a carried key does not know its own. Only a hit here leads
  // to a write.
  if (!co_await carried) co_return false;
  auto rehome = _database.worker().write(
      {{dupeKeysTable(), UpdateKind::update}}, [serverId, folded, key](SqlConnection& c) {
        drift_dupe_index_detail::rehome(c, serverId, folded, key);
      });
  co_await rehome;
  co_return true;
}

bool DriftDupeIndex::isDuplicateIn(SqlConnection& c, qint64 serverId, const FtnMsgId& msgId,
                                   const QString& area) {
  // The same steps as isDuplicate, but on the given connection: the caller's uncommitted rows are
  // seen, and the move is undone if the caller's transaction rolls back.
  const QString folded = asciiLowerCase(area);
  const QString key = dupeKey(msgId);
  if (c.selectOne(QStringLiteral("SELECT 1 FROM dupe_keys WHERE server_id = ? AND area = ? AND "
                                 "dupe_key = ?"),
                  {serverId, folded, key}))
    return true;
  if (!c.selectOne(QStringLiteral("SELECT 1 FROM dupe_keys WHERE server_id = ? AND dupe_key = ? "
                                  "AND legacy_wildcard = 1"),
                   {serverId, key}))
    return false;
  drift_dupe_index_detail::rehome(c, serverId, folded, key);
  return true;
}

void DriftDupeIndex::rememberIn(SqlConnection& c, qint64 serverId, const FtnMsgId& msgId,
                                const QString& area, qint64 nowMillis) {
  DupeKeysCompanion row;
  row.serverId = serverId;
  row.area = asciiLowerCase(area);
  row.dupeKey = dupeKey(msgId);
  row.createdAt = std::optional(nowMillis);
  // A row that is already there stays as it is, including its created_at, so seeing a message
  // again does not extend its life in prune.
  dupeKeysTable().insertOrIgnore(c, row.toChangeSet());
}

// Folds and builds the rows as rememberIn does, with one time stamp for all. A key repeated in the
// list is ignored the second time.
void DriftDupeIndex::rememberAllIn(SqlConnection& c, const QList<Key>& keys, qint64 nowMillis) {
  QList<ChangeSet> rows;
  rows.reserve(keys.size());
  for (const Key& key : keys) {
    DupeKeysCompanion row;
    row.serverId = key.serverId;
    row.area = asciiLowerCase(key.area);
    row.dupeKey = dupeKey(key.msgId);
    row.createdAt = std::optional(nowMillis);
    rows << row.toChangeSet();
  }
  dupeKeysTable().insertAllOrIgnore(c, rows);
}

QCoro::Task<> DriftDupeIndex::remember(qint64 serverId, FtnMsgId msgId, QString area) {
  const qint64 now = nowMillis();
  auto task = _database.worker().write({{dupeKeysTable(), UpdateKind::insert}},
                                       [serverId, msgId, area, now](SqlConnection& c) {
                                         rememberIn(c, serverId, msgId, area, now);
                                       });
  co_await task;
}

// Unlike isDuplicate this disregards the area and moves nothing, so asking leaves carried keys as
// they are.
QCoro::Task<bool> DriftDupeIndex::everSeen(qint64 serverId, FtnMsgId msgId) {
  const QString key = dupeKey(msgId);
  auto task = _database.worker().run([serverId, key](SqlConnection& c) {
    return c
        .selectOne(QStringLiteral("SELECT server_id FROM dupe_keys WHERE server_id = ? AND "
                                  "dupe_key = ? LIMIT 1"),
                   {serverId, key})
        .has_value();
  });
  const bool seen = co_await task;
  co_return seen;
}

// True means the caller now owns this id on the server. A key seen in whatever area already
// refuses the claim.
QCoro::Task<bool> DriftDupeIndex::claimSerial(qint64 serverId, FtnMsgId msgId) {
  auto seenTask = everSeen(serverId, msgId);
  if (co_await seenTask) co_return false;
  const QString key = dupeKey(msgId);
  const qint64 now = nowMillis();
  auto task = _database.worker().write({{dupeKeysTable(), UpdateKind::insert}},
                                       [serverId, key, now](SqlConnection& c) {
                                         DupeKeysCompanion row;
                                         row.serverId = serverId;
                                         row.area = QString();
                                         row.dupeKey = key;
                                         row.createdAt = std::optional(now);
                                         // Not marked as carried over, so the wildcard lookup in
                                         // isDuplicate does not take this row for a delivered
                                         // message.
                                         row.legacyWildcard = false;
                                         try {
                                           // A plain insert, not insertOrIgnore: the key conflict
                                           // is the signal that another claim got in after the
                                           // everSeen check. Other database errors are passed on,
                                           // as they say nothing about who owns the key.
                                           dupeKeysTable().insert(c, row.toChangeSet());
                                           return true;
                                         } catch (const SqliteError& e) {
                                           // A concurrent claim won the key.
                                           if (e.extendedCode() == SQLITE_CONSTRAINT_PRIMARYKEY)
                                             return false;
                                           throw;
                                         }
                                       });
  const bool claimed = co_await task;
  co_return claimed;
}

// Deletes keys stamped strictly earlier than `before`. Rows without a time stamp stay, since their
// age is unknown.
QCoro::Task<qint64> DriftDupeIndex::prune(qint64 serverId, QDateTime before, QSet<QString> keep) {
  QString sql = QStringLiteral(
      "DELETE FROM dupe_keys WHERE server_id = ? AND created_at IS NOT NULL AND created_at < ? ");
  SqlParams params{serverId, before.toMSecsSinceEpoch()};
  if (!keep.isEmpty()) {
    // Spares keys whose origin is in `keep`. For "2:5020/1 1a2b3c4d" instr gives 9, so substr
    // takes 8 characters, "2:5020/1". The placeholder and its parameter are added together, so an
    // empty set adds neither.
    sql += QStringLiteral(
        "AND substr(dupe_key, 1, instr(dupe_key, ' ') - 1) NOT IN (SELECT value FROM "
        "json_each(?)) ");
    params.append(sqlList(QStringList(keep.begin(), keep.end())));
  }
  // A key also stays while a message with that id is still stored in a group of the same server,
  // however old the key is.
  sql += QStringLiteral(
      "AND NOT EXISTS (SELECT 1 FROM messages m   JOIN groups g ON g.id = m.group_id   "
      "WHERE g.server_id = dupe_keys.server_id   AND m.msgid_origin IS NOT NULL   "
      "AND m.msgid_origin || ' ' || m.msgid_serial = dupe_keys.dupe_key)");
  auto task =
      _database.worker().write({{dupeKeysTable(), UpdateKind::remove}},
                               [sql, params](SqlConnection& c) { return c.execute(sql, params); });
  const qint64 count = co_await task;
  co_return qint64(count);
}

// The insert itself decides: true when this call made the mark, false when it was there before. No
// lookup is needed first, so two callers cannot both get true.
QCoro::Task<bool> DriftReceiptMarkRepository::claim(qint64 serverId, ReceiptKind kind,
                                                    QString key) {
  const QString kindName = enumName(kind);
  auto task = _database.worker().write(
      {{receiptMarksTable(), UpdateKind::insert}}, [serverId, kindName, key](SqlConnection& c) {
        ReceiptMarksCompanion mark;
        mark.serverId = serverId;
        mark.kind = kindName;
        mark.key = key;
        return receiptMarksTable().insertOrIgnore(c, mark.toChangeSet());
      });
  const bool made = co_await task;
  co_return made;
}

// Only looks. A false answer reserves nothing, and another caller may claim the key right after
// it; claim has the final word. The kind goes through enumName as in claim, so the stored text
// matches.
QCoro::Task<bool> DriftReceiptMarkRepository::isClaimed(qint64 serverId, ReceiptKind kind,
                                                        QString key) {
  const QString kindName = enumName(kind);
  auto task = _database.worker().run([serverId, kindName, key](SqlConnection& c) {
    return c
        .selectOne(QStringLiteral("SELECT 1 FROM receipt_marks WHERE server_id = ? AND "
                                  "kind = ? AND key = ?"),
                   {serverId, kindName, key})
        .has_value();
  });
  const bool found = co_await task;
  co_return found;
}

}  // namespace lw
