// The nodelist networks table's row and change set, and the converter to NodelistNetwork.
#pragma once

#include "core/model/nodelist_network.h"
#include "db/rows/row_support.h"

namespace lw {

// The third argument alone decides which column is read or written, while the field name becomes
// the label in toString and the key in toJson, so renaming a field changes those outputs too. A
// plain type makes the column required, and NULL then fails in fromRow; std::optional lets NULL
// through as none. In the change set an optional field is doubly optional: assigning std::nullopt
// to `lastError` leaves the column out, while assigning std::optional<QString>() writes NULL. A
// new entry reaches the model only once nodelistNetworkFromRow copies it as well.
#define LW_NODELIST_NETWORK_FIELDS(X)                                      \
  X(QString, domain, "domain")                                             \
  X(QString, displayName, "display_name")                                  \
  X(qint64, defaultZone, "default_zone")                                   \
  X(bool, defaultZoneExplicit, "default_zone_explicit")                    \
  X(QString, charset, "charset")                                           \
  X(QString, aliases, "aliases")                                           \
  X(bool, acceptCrcMismatch, "accept_crc_mismatch")                        \
  X(bool, enabled, "enabled")                                              \
  X(NodelistSourceKind, sourceKind, "source_kind")                         \
  X(std::optional<QString>, sourceUrl, "source_url")                       \
  X(bool, autoUpdate, "auto_update")                                       \
  X(std::optional<QString>, currentFile, "current_file")                   \
  X(std::optional<QString>, displayFilename, "display_filename")           \
  X(std::optional<qint64>, issueYear, "issue_year")                        \
  X(std::optional<qint64>, issueDay, "issue_day")                          \
  X(std::optional<QString>, issueDate, "issue_date")                       \
  X(bool, issueUnverified, "issue_unverified")                             \
  X(bool, issueBaselineReset, "issue_baseline_reset")                      \
  X(std::optional<qint64>, declaredCrc, "declared_crc")                    \
  X(std::optional<bool>, crcOk, "crc_ok")                                  \
  X(qint64, entryCount, "entry_count")                                     \
  X(qint64, problemCount, "problem_count")                                 \
  X(QString, zones, "zones")                                               \
  X(std::optional<QString>, etag, "etag")                                  \
  X(std::optional<QString>, sha256, "sha256")                              \
  X(std::optional<qint64>, size, "size")                                   \
  X(std::optional<NodelistInstalledFrom>, installedFrom, "installed_from") \
  X(std::optional<qint64>, lastAttemptAt, "last_attempt_at")               \
  X(std::optional<qint64>, lastCheckAt, "last_check_at")                   \
  X(std::optional<qint64>, lastSuccessAt, "last_success_at")               \
  X(qint64, failureCount, "failure_count")                                 \
  X(std::optional<QString>, lastError, "last_error")                       \
  X(qint64, generation, "generation")

// Must be given the same field list as LW_DEFINE_ROW in the .cpp, since the declared members and
// the generated bodies are both expanded from it. Members are value-initialized, so a default-made
// row holds zeros, false, empty texts and none. Equality compares the fields one by one and qHash
// folds in those same fields in list order, so reordering the list changes hash values but not
// which rows are equal.
LW_DECLARE_ROW(NodelistNetworkRow, LW_NODELIST_NETWORK_FIELDS)
// Also carries the table's implicit row id, which no write of the program sets.
LW_DECLARE_COMPANION(NodelistNetworksCompanion, LW_NODELIST_NETWORK_FIELDS,
                     std::optional<qint64> rowid;)

// The network of the row: `aliases` strictly as a JSON array of texts, `zones` leniently as the
// integers of a JSON array, the three times as local date-times.
NodelistNetwork nodelistNetworkFromRow(const NodelistNetworkRow& row);

}  // namespace lw
