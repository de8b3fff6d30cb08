// The nodelist networks over the nodelist_networks table, one row per domain. Every write stores
// all columns of the network; installs and checks are guarded by the row's generation.
#pragma once

#include "core/ports/repositories.h"
#include "db/rows/nodelist_network_row.h"

namespace lw {

class LarkwingDatabase;

// Every column of the network's row: the lists as compact JSON, the enums by name, the times as
// milliseconds since the epoch.
NodelistNetworksCompanion nodelistNetworkToCompanion(const NodelistNetwork& network);

class DriftNodelistNetworkRepository final : public NodelistNetworkRepository {
 public:
  explicit DriftNodelistNetworkRepository(LarkwingDatabase& database) : _db(database) {}

  QCoro::Task<std::optional<NodelistNetwork>> get(QString domain) override;
  QCoro::Task<QList<NodelistNetwork>> getAll() override;
  EventStream<QList<NodelistNetwork>> watchAll() override;
  QCoro::Task<NodelistNetwork> upsert(NodelistNetwork network, bool mustBeNew) override;
  QCoro::Task<> remove(QString domain) override;
  QCoro::Task<bool> commitInstall(QString domain, qint64 expectedGeneration,
                                  NodelistInstallState state) override;
  QCoro::Task<> recordCheck(QString domain, NodelistCheckRecord record, qint64 generation) override;

 private:
  LarkwingDatabase& _db;
};

}  // namespace lw
