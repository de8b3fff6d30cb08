#include "backend/groups/group_counts_batch.h"

#include "backend/app_storage.h"
#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace group_counts_batch_detail {

struct Partial {
  qint64 total = 0, unread = 0, unsent = 0, fresh = 0;
  std::optional<QDateTime> last;
};

// Each statement reads one covering index of the server's messages (or its drafts), grouped by
// group; a group without rows keeps its zeros.
ServerGroupCounts countAll(SqlConnection& c, qint64 serverId) {
  QHash<qint64, Partial> parts;
  const SqlParams server{serverId};
  for (const SqlRow& row :
       c.select(QStringLiteral("SELECT id FROM groups WHERE server_id = ?1"), server)) {
    parts.insert(row.at(u"id").toInteger(), Partial{});
  }
  for (const SqlRow& row :
       c.select(QStringLiteral("SELECT g.id AS gid, COUNT(*) AS total, SUM(m.is_read = 0) AS "
                               "unread FROM groups g JOIN messages m ON m.group_id = g.id WHERE "
                               "g.server_id = ?1 GROUP BY g.id"),
                server)) {
    Partial& p = parts[row.at(u"gid").toInteger()];
    p.total = row.at(u"total").toInteger();
    p.unread = row.at(u"unread").toInteger();
  }
  for (const SqlRow& row :
       c.select(QStringLiteral(
                    "SELECT g.id AS gid, MAX(m.arrived_at) AS last FROM groups g "
                    "JOIN messages m ON m.group_id = g.id WHERE g.server_id = ?1 GROUP BY g.id"),
                server)) {
    const SqlValue& last = row.at(u"last");
    if (!last.isNull())
      parts[row.at(u"gid").toInteger()].last = dateTimeFromMillis(last.toInteger());
  }
  for (const SqlRow& row : c.select(
           QStringLiteral("SELECT g.id AS gid, COUNT(*) AS fresh FROM groups g JOIN "
                          "messages m ON m.group_id = g.id AND m.is_read = 0 WHERE g.server_id = "
                          "?1 AND m.id > IFNULL(g.last_entered_msg_id, -1) GROUP BY g.id"),
           server)) {
    parts[row.at(u"gid").toInteger()].fresh = row.at(u"fresh").toInteger();
  }
  for (const SqlRow& row : c.select(
           QStringLiteral("SELECT g.id AS gid, COUNT(*) AS unsent FROM groups g JOIN "
                          "drafts d ON d.group_id = g.id WHERE g.server_id = ?1 GROUP BY g.id"),
           server)) {
    parts[row.at(u"gid").toInteger()].unsent = row.at(u"unsent").toInteger();
  }
  ServerGroupCounts out;
  out.reserve(parts.size());
  for (auto it = parts.constBegin(); it != parts.constEnd(); ++it) {
    const Partial& p = it.value();
    out.insert(it.key(), GroupCounts(p.total, p.unread, p.unsent, p.fresh, p.last));
  }
  return out;
}

}  // namespace group_counts_batch_detail
}  // namespace

EventStream<ServerGroupCounts> DriftServerGroupCountsSource::watchServerCounts(qint64 serverId) {
  return _database.worker().watch(
      {messagesTable(), draftsTable(), groupsTable()},
      [serverId](SqlConnection& c) { return group_counts_batch_detail::countAll(c, serverId); });
}

const Provider<std::shared_ptr<ServerGroupCountsSource>> serverGroupCountsSourceProvider{
    "serverGroupCountsSource", [](Ref&) { return std::shared_ptr<ServerGroupCountsSource>(); }};

const NotifierFamily<StreamNotifier<ServerGroupCounts>, qint64> serverGroupCountsProvider =
    streamFamily<ServerGroupCounts, qint64>(
        "serverGroupCounts", [](Ref& ref, const qint64& serverId) {
          auto source = ref.watch(serverGroupCountsSourceProvider);
          if (!source) {
            throw StateError(QStringLiteral("serverGroupCountsSourceProvider is not overridden"));
          }
          return source->watchServerCounts(serverId);
        });

}  // namespace lw
