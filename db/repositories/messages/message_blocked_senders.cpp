// The rows a list leaves out by their sender (SenderFilter): found along the from order's index
// by the folded names and prefixes the filter names, and, with everyStoredName, by each distinct
// stored name the filter blocks alone.
#include <QByteArray>
#include <QSet>
#include <algorithm>
#include <initializer_list>
#include <optional>

#include "db/message_sort_keys.h"
#include "db/repositories/messages/message_repository_p.h"
#include "db/rows/messages_row.h"

namespace lw {

namespace {
namespace message_blocked_senders_detail {

// The distinct sender names stored in the group, in binary order: one seek along
// idx_messages_group_from_name each, however many rows share a name.
QStringList storedSenderNamesOf(SqlConnection& c, qint64 groupId) {
  // Naming the index makes SQLite fail the query if that index is missing, rather than fall back
  // to a scan.
  static const QString first = QStringLiteral(
      "SELECT from_name FROM messages INDEXED BY idx_messages_group_from_name WHERE group_id = ? "
      "ORDER BY from_name LIMIT 1");
  static const QString next = QStringLiteral(
      "SELECT from_name FROM messages INDEXED BY idx_messages_group_from_name WHERE group_id = ? "
      "AND from_name > ? ORDER BY from_name LIMIT 1");
  QStringList out;
  // Asking for a name greater than the last one skips all its duplicates. With Ann, Ann and Bob
  // stored, the first query gives Ann, the next Bob, and a third finds nothing and ends the loop.
  for (auto row = c.selectOne(first, {groupId}); row;
       row = c.selectOne(next, {groupId, out.last()}))
    out << row->at(0).toText();
  return out;
}

}  // namespace message_blocked_senders_detail
}  // namespace

namespace message_repository_detail {

// The version for any condition: it lets SQLite find the distinct names among the matching rows,
// in no defined order.
QStringList storedSenderNamesWhere(SqlConnection& c, const QString& where,
                                   const SqlParams& params) {
  QStringList out;
  c.selectEach(QStringLiteral("SELECT DISTINCT from_name FROM messages WHERE %1").arg(where),
               params, [&out](const SqlRowView& r) { out << r.value(0).toText(); });
  return out;
}

// Gathers candidates by folded name and prefix, then lets the filter decide on each row. The ids
// come back ascending and without duplicates. `storedNames` is called just when the filter asks
// for every stored name, and `everyRow` is used just for an empty prefix.
QList<qint64> blockedIdsWhere(SqlConnection& c, const QString& where, const SqlParams& params,
                              const QString& everyRow, const SenderFilter& filter,
                              const std::function<QStringList()>& storedNames) {
  // Holds every id already looked at, blocked or not. A row reached by both a name and a prefix is
  // thus decided once and listed at most once.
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
      // A matching key only makes the row a candidate. The filter sees the name along with both
      // address columns and may still let the row through.
      if (filter.blocks(
              addresseeFromColumns(r.value(1).toText(), optionalText(2), optionalText(3))))
        out << id;
    });
  };
  // The brackets around the condition keep an OR inside it from escaping the key test that
  // follows.
  const QString select = QStringLiteral(
                             "SELECT id, from_name, from_ftn, from_raw FROM messages INDEXED BY "
                             "idx_messages_group_from_key WHERE (%1) AND fido_fold_key(from_name) ")
                             .arg(where);
  // The extra values go last because their placeholders come after those of the condition.
  const auto with = [&params](std::initializer_list<SqlValue> more) {
    SqlParams all = params;
    for (const SqlValue& v : more) all << v;
    return all;
  };
  QStringList names = filter.names;
  // Stored names are tested without any address, so this adds the names blocked on their own. Rows
  // blocked through their address are not found by this step.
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
  // A prefix becomes a range of keys, so the index can be used for it as well.
  for (const QString& prefix : filter.namePrefixes) {
    if (prefix.isEmpty()) {
      // Every row, in the order `everyRow` holds them.
      judge(QStringLiteral("SELECT id, from_name, from_ftn, from_raw FROM %1 WHERE %2")
                .arg(everyRow, where),
            params);
      continue;
    }
    // The range includes the low key and stops before the high one. If the bounds were the bytes
    // 61 6E and 61 6F, a key 61 6E 7A would fall inside and 61 6F outside.
    const QByteArray low = foldedKeyBytes(prefix);
    const std::optional<QByteArray> high = foldedKeyPastPrefix(low);
    // Without a key past the prefix the range has no upper end, so everything from the low key on
    // is read.
    if (!high) {
      judge(select + QStringLiteral(">= ?"), with({SqlValue(low)}));
      continue;
    }
    judge(select + QStringLiteral(">= ? AND fido_fold_key(from_name) < ?"),
          with({SqlValue(low), SqlValue(*high)}));
  }
  // The queries deliver rows by key, not by id, and several results are joined, so the order has
  // to be made here.
  std::sort(out.begin(), out.end());
  return out;
}

// The callback holds the connection by reference, so it must not be kept beyond this call.
QList<qint64> blockedIdsOf(SqlConnection& c, qint64 groupId, const SenderFilter& filter) {
  return blockedIdsWhere(
      c, QStringLiteral("group_id = ?"), {groupId},
      QStringLiteral("messages INDEXED BY idx_messages_group_thread_hashes"), filter,
      [&c, groupId] { return message_blocked_senders_detail::storedSenderNamesOf(c, groupId); });
}

}  // namespace message_repository_detail

}  // namespace lw
