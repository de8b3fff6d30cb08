#include "backend/groups/group_counts_batch.h"

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace group_counts_batch_detail {

struct Partial {
  qint64 total = 0, unread = 0, unsent = 0, fresh = 0;
  std::optional<QDateTime> last;
};

// One statement: for each group of the server, the five counts of the per-group query (the
// kept totals, look-ups in the indexes), so a change costs one statement per server instead of
// one per group, and no count walks a group's messages.
ServerGroupCounts countAll(SqlConnection& c, qint64 serverId) {
  QHash<qint64, Partial> parts;
  for (const SqlRow& row :
       c.select(QStringLiteral("SELECT g.id AS gid, %1 FROM groups g WHERE g.server_id = ?1")
                    .arg(DriftGroupRepository::countsColumnsSql(QStringLiteral("g.id"))),
                {serverId})) {
    Partial& p = parts[row.at(u"gid").toInteger()];
    p.total = row.at(u"total").toInteger();
    p.unread = row.at(u"unread").toInteger();
    p.unsent = row.at(u"unsent").toInteger();
    p.fresh = row.at(u"fresh").toInteger();
    const SqlValue& last = row.at(u"last_message");
    if (!last.isNull()) p.last = dateTimeFromMillis(last.toInteger());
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
  // The query only reads: beside the writer (see DriftGroupRepository::watchCounts).
  return _database.worker().watch(
      {messagesTable(), draftsTable(), groupsTable()}, {},
      [serverId](SqlConnection& c) { return group_counts_batch_detail::countAll(c, serverId); },
      WorkerLane::beside);
}

const Provider<std::shared_ptr<ServerGroupCountsSource>> serverGroupCountsSourceProvider{
    "serverGroupCountsSource", [](Ref& ref) {
      const std::shared_ptr<AppBackend> backend = ref.watch(appBackendProvider);
      return backend ? backend->groupCountsSource : std::shared_ptr<ServerGroupCountsSource>();
    }};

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
