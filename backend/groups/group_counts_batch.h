// The counters of all groups of a server from one statement per change, instead of
// one statement per group. With thousands of groups watched (the all-servers sidebar) the
// per-group queries cost one statement per group after every commit; this costs one per server.
//
//   ServerGroupCountsSource          where the batched counters come from
//   DriftServerGroupCountsSource     the source over the open database
//   serverGroupCountsSourceProvider  the source in use: the open backend's; none without one (one
//                                    query per group)
//   serverGroupCountsProvider(id)    the counters of every group of the server, live
//
// The open backend builds a DriftServerGroupCountsSource over its database; groupCountsProvider
// then takes each group's counters from its server's map. The values equal those of
// GroupRepository::watchCounts, group for group.
#pragma once

#include <QHash>
#include <memory>

#include "backend/providers/async_providers.h"
#include "core/model/records.h"
#include "core/runtime/event_stream.h"

namespace lw {

class LarkwingDatabase;

// Group id to counters, for every group of one server (those without messages too).
using ServerGroupCounts = QHash<qint64, GroupCounts>;

class ServerGroupCountsSource {
 public:
  virtual ~ServerGroupCountsSource() = default;
  // The map now, and again after every change to the messages, drafts or groups; notices that
  // arrive in one event-loop turn make one re-run.
  virtual EventStream<ServerGroupCounts> watchServerCounts(qint64 serverId) = 0;
};

class DriftServerGroupCountsSource : public ServerGroupCountsSource {
 public:
  // The database must outlive the source and every stream it gave.
  explicit DriftServerGroupCountsSource(LarkwingDatabase& database) : _database(database) {}
  EventStream<ServerGroupCounts> watchServerCounts(qint64 serverId) override;

 private:
  LarkwingDatabase& _database;
};

extern const Provider<std::shared_ptr<ServerGroupCountsSource>> serverGroupCountsSourceProvider;
extern const NotifierFamily<StreamNotifier<ServerGroupCounts>, qint64> serverGroupCountsProvider;

}  // namespace lw
