/*
 * Keeps nodelist networks as table rows and guards later changes to them with a generation number.
 * Reads turn rows into NodelistNetwork values through readNetwork and readAll; writes go the other
 * way through nodelistNetworkToCompanion. upsert reads the stored row, merges the caller's network
 * into it and writes the result, in one transaction. commitInstall and recordCheck share
 * updateAtGeneration, which writes nothing unless the row still has the generation the caller
 * started from. Writes name the table they touch, which is what watchAll listens to.
 */
#include "db/repositories/drift_nodelist_network_repository.h"

#include "core/runtime/errors.h"
#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_nodelist_network_repository_detail {

QList<TableUpdate> networkUpdate(UpdateKind kind) {
  return {TableUpdate{nodelistNetworksTable(), kind}};
}

// The companion takes 64-bit integers while the model holds an int. A missing value stays missing
// and does not turn into 0.
std::optional<qint64> widened(const std::optional<int>& v) {
  if (!v) return std::nullopt;
  return qint64(*v);
}

// Works on whatever connection it is handed, so the same query serves get and the read step inside
// a transaction. A domain without a row gives nullopt, not an error.
std::optional<NodelistNetwork> readNetwork(SqlConnection& c, const QString& domain) {
  const auto row =
      c.selectOne(QStringLiteral("SELECT * FROM nodelist_networks WHERE domain = ?"), {domain});
  if (!row) return std::nullopt;
  return nodelistNetworkFromRow(NodelistNetworkRow::fromRow(*row));
}

// Sorting by domain gives getAll and watchAll the same order, whatever order the rows were added
// in. An empty table gives an empty list.
QList<NodelistNetwork> readAll(SqlConnection& c) {
  QList<NodelistNetwork> out;
  for (const SqlRow& row :
       c.select(QStringLiteral("SELECT * FROM nodelist_networks ORDER BY domain ASC")))
    out.append(nodelistNetworkFromRow(NodelistNetworkRow::fromRow(row)));
  return out;
}

// Reads the network of `domain` and, when it is stored at `generation`, writes `change` of it
// with every column; false when the network is gone or has moved on.
template <typename Change>
QCoro::Task<bool> updateAtGeneration(Transaction& t, QString domain, qint64 generation,
                                     Change change) {
  auto read = t.run([domain](SqlConnection& c) { return readNetwork(c, domain); });
  const std::optional<NodelistNetwork> stored = co_await read;
  // With the row at generation 7 and a caller that started from 6, this returns false before
  // anything is written.
  if (!stored || stored->generation() != generation) co_return false;
  // The change is applied to the network just read in this transaction, not to a copy the caller
  // has held for a while. Since the whole row is written, columns the change leaves alone get back
  // the values they already had.
  const ChangeSet changes = nodelistNetworkToCompanion(change(*stored)).toChangeSet();
  auto write =
      t.write(networkUpdate(UpdateKind::update), [changes, domain, generation](SqlConnection& c) {
        // The WHERE clause compares with the generation the caller expected, not with the one
        // inside changes, so it still matches if the change itself sets another generation.
        return nodelistNetworksTable().update(
            c, changes, QStringLiteral("domain = ? AND generation = ?"), {domain, generation});
      });
  const qint64 changed = co_await write;
  // One changed row means the write took place; zero means no row matched both domain and
  // generation.
  co_return bool(changed == 1);
}

}  // namespace drift_nodelist_network_repository_detail
}  // namespace

// upsert and updateAtGeneration both write through this mapping, so a new field of the network has
// to be added here or it is not saved.
NodelistNetworksCompanion nodelistNetworkToCompanion(const NodelistNetwork& n) {
  NodelistNetworksCompanion c;
  c.domain = n.domain();
  c.displayName = n.displayName();
  c.defaultZone = n.defaultZone();
  c.defaultZoneExplicit = n.defaultZoneExplicit();
  c.charset = n.charset();
  c.aliases = stringListToJson(n.aliases());
  c.acceptCrcMismatch = n.acceptCrcMismatch();
  c.enabled = n.enabled();
  c.sourceKind = n.sourceKind();
  c.sourceUrl = n.sourceUrl();
  c.autoUpdate = n.autoUpdate();
  c.currentFile = n.currentFile();
  c.displayFilename = n.displayFilename();
  c.issueYear = drift_nodelist_network_repository_detail::widened(n.issueYear());
  c.issueDay = drift_nodelist_network_repository_detail::widened(n.issueDay());
  c.issueDate = n.issueDate();
  c.issueUnverified = n.issueUnverified();
  c.issueBaselineReset = n.issueBaselineReset();
  c.declaredCrc = n.declaredCrc();
  c.crcOk = n.crcOk();
  c.entryCount = n.entryCount();
  c.problemCount = n.problemCount();
  c.zones = intListToJson(n.zones());
  c.etag = n.etag();
  c.sha256 = n.sha256();
  c.size = n.size();
  c.installedFrom = n.installedFrom();
  c.lastAttemptAt = dateTimeToMillisOrNull(n.lastAttemptAt());
  c.lastCheckAt = dateTimeToMillisOrNull(n.lastCheckAt());
  c.lastSuccessAt = dateTimeToMillisOrNull(n.lastSuccessAt());
  c.failureCount = n.failureCount();
  c.lastError = n.lastError();
  c.generation = n.generation();
  return c;
}

QCoro::Task<std::optional<NodelistNetwork>> DriftNodelistNetworkRepository::get(QString domain) {
  auto read = _db.worker().run([domain](SqlConnection& c) {
    return drift_nodelist_network_repository_detail::readNetwork(c, domain);
  });
  auto network = co_await read;
  co_return std::optional<NodelistNetwork>(network);
}

QCoro::Task<QList<NodelistNetwork>> DriftNodelistNetworkRepository::getAll() {
  auto read = _db.worker().run(
      [](SqlConnection& c) { return drift_nodelist_network_repository_detail::readAll(c); });
  auto networks = co_await read;
  co_return QList<NodelistNetwork>(networks);
}

// The query runs again when a write reports nodelist_networks as changed. A write that bypasses
// networkUpdate must name the table itself, or listeners keep the old list.
EventStream<QList<NodelistNetwork>> DriftNodelistNetworkRepository::watchAll() {
  return _db.worker().watch({nodelistNetworksTable()}, [](SqlConnection& c) {
    return drift_nodelist_network_repository_detail::readAll(c);
  });
}

QCoro::Task<NodelistNetwork> DriftNodelistNetworkRepository::upsert(NodelistNetwork network,
                                                                    bool mustBeNew) {
  // The read, the merge and the write share one transaction, so the choice between insert and
  // update rests on the row as it is when written.
  auto tx = _db.worker().transaction([network,
                                      mustBeNew](Transaction& t) -> QCoro::Task<NodelistNetwork> {
    const QString domain = network.domain();
    auto read = t.run([domain](SqlConnection& c) {
      return drift_nodelist_network_repository_detail::readNetwork(c, domain);
    });
    const std::optional<NodelistNetwork> stored = co_await read;
    if (stored && mustBeNew)
      throw StateError(QStringLiteral("nodelist network %1 exists").arg(domain));
    // For a stored network the result starts from the row and takes from the caller only what
    // withConfigFrom copies. Other values in the caller's possibly outdated copy are not written.
    const NodelistNetwork merged = stored ? stored->withConfigFrom(network) : network;
    // A new domain starts with a fresh generation; a stored one continues from merged, by way of
    // afterSourceChange or bumped. The source comparison has to use stored, because merged already
    // contains the caller's settings.
    const NodelistNetwork next = !stored ? network.withGeneration(NodelistNetwork::newGeneration())
                                 : stored->sourceDiffers(network) ? merged.afterSourceChange()
                                                                  : merged.bumped();
    const ChangeSet changes = nodelistNetworkToCompanion(next).toChangeSet();
    const bool exists = stored.has_value();
    auto write = t.write(
        drift_nodelist_network_repository_detail::networkUpdate(exists ? UpdateKind::update
                                                                       : UpdateKind::insert),
        [changes, exists, domain](SqlConnection& c) {
          if (exists)
            nodelistNetworksTable().update(c, changes, QStringLiteral("domain = ?"), {domain});
          else
            nodelistNetworksTable().insert(c, changes);
        });
    co_await write;
    // Returns the network as written, including its generation, which a later commitInstall or
    // recordCheck has to pass.
    co_return NodelistNetwork(next);
  });
  auto stored = co_await tx;
  co_return NodelistNetwork(stored);
}

// A domain without a row matches nothing, and that is not reported as an error. A commitInstall
// that arrives after the removal finds no row and returns false.
QCoro::Task<> DriftNodelistNetworkRepository::remove(QString domain) {
  auto write = _db.worker().write(
      drift_nodelist_network_repository_detail::networkUpdate(UpdateKind::remove),
      [domain](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM nodelist_networks WHERE domain = ?"), {domain});
      });
  co_await write;
}

QCoro::Task<bool> DriftNodelistNetworkRepository::commitInstall(QString domain,
                                                                qint64 expectedGeneration,
                                                                NodelistInstallState state) {
  // The result tells the caller whether the install was recorded. False means that the network was
  // removed or its generation changed since the install began, and the row is left as it was.
  auto tx = _db.worker().transaction(
      [domain, expectedGeneration, state](Transaction& t) -> QCoro::Task<bool> {
        auto update = drift_nodelist_network_repository_detail::updateAtGeneration(
            t, domain, expectedGeneration,
            [&state](const NodelistNetwork& n) { return n.withInstallState(state); });
        const bool written = co_await update;
        co_return bool(written);
      });
  const bool written = co_await tx;
  co_return bool(written);
}

QCoro::Task<> DriftNodelistNetworkRepository::recordCheck(QString domain,
                                                          NodelistCheckRecord record,
                                                          qint64 generation) {
  auto tx = _db.worker().transaction([domain, record, generation](Transaction& t) -> QCoro::Task<> {
    auto update = drift_nodelist_network_repository_detail::updateAtGeneration(
        t, domain, generation, [&record](const NodelistNetwork& n) { return n.withCheck(record); });
    // The result is dropped on purpose of the interface: a check made for an older generation or a
    // removed network leaves no trace, and the caller is not told.
    co_await update;
  });
  co_await tx;
}

}  // namespace lw
