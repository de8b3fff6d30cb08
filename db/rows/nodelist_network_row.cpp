/*
 * Generates the row and change-set code for nodelistNetworksTable and turns a read row into a
 * NodelistNetwork. fromRow first reads the columns by SQL name into typed fields;
 * nodelistNetworkFromRow then decodes JSON text and millisecond times into a Fields value and
 * moves that into the model object. Only the reading direction is converted here: a change set
 * holds raw column values, so lists and times must already be in stored form when they are put
 * into it.
 */
#include "db/rows/nodelist_network_row.h"

#include "db/converters.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(NodelistNetworkRow, LW_NODELIST_NETWORK_FIELDS, nodelistNetworksTable)
LW_DEFINE_ROWID_COMPANION(NodelistNetworksCompanion, LW_NODELIST_NETWORK_FIELDS,
                          nodelistNetworksTable)

namespace {
namespace nodelist_network_row_detail {
// Keeps none as none, so an unknown issue year or day does not turn into 0. The cast has no range
// check and relies on the stored number fitting an int.
std::optional<int> asInt(const std::optional<qint64>& v) {
  if (!v) return std::nullopt;
  return int(*v);
}
}  // namespace nodelist_network_row_detail
}  // namespace

NodelistNetwork nodelistNetworkFromRow(const NodelistNetworkRow& row) {
  NodelistNetwork::Fields f;
  f.domain = row.domain;
  f.displayName = row.displayName;
  f.defaultZone = row.defaultZone;
  f.defaultZoneExplicit = row.defaultZoneExplicit;
  f.charset = row.charset;
  f.aliases = stringListFromJson(row.aliases);
  f.acceptCrcMismatch = row.acceptCrcMismatch;
  f.enabled = row.enabled;
  f.sourceKind = row.sourceKind;
  f.sourceUrl = row.sourceUrl;
  f.autoUpdate = row.autoUpdate;
  f.currentFile = row.currentFile;
  f.displayFilename = row.displayFilename;
  f.issueYear = nodelist_network_row_detail::asInt(row.issueYear);
  f.issueDay = nodelist_network_row_detail::asInt(row.issueDay);
  f.issueDate = row.issueDate;
  f.issueUnverified = row.issueUnverified;
  f.issueBaselineReset = row.issueBaselineReset;
  f.declaredCrc = row.declaredCrc;
  f.crcOk = row.crcOk;
  f.entryCount = row.entryCount;
  f.problemCount = row.problemCount;
  f.zones = intListFromJson(row.zones);
  f.etag = row.etag;
  f.sha256 = row.sha256;
  f.size = row.size;
  f.installedFrom = row.installedFrom;
  f.lastAttemptAt = dateTimeFromMillisOrNull(row.lastAttemptAt);
  f.lastCheckAt = dateTimeFromMillisOrNull(row.lastCheckAt);
  f.lastSuccessAt = dateTimeFromMillisOrNull(row.lastSuccessAt);
  f.failureCount = row.failureCount;
  f.lastError = row.lastError;
  f.generation = row.generation;
  return NodelistNetwork(std::move(f));
}

}  // namespace lw
