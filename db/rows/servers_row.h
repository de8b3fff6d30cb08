// The servers table's row and change set, and the converters between them and ServerConfig with
// its FTN identity and push settings.
#pragma once

#include "core/model/records.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_SERVER_FIELDS(X)                                          \
  X(qint64, id, "id")                                                \
  X(QString, name, "name")                                           \
  X(ServerKind, kind, "kind")                                        \
  X(QString, description, "description")                             \
  X(bool, active, "active")                                          \
  X(QString, host, "host")                                           \
  X(std::optional<qint64>, port, "port")                             \
  X(TlsMode, tlsMode, "tls_mode")                                    \
  X(std::optional<QString>, tlsCertSha256, "tls_cert_sha256")        \
  X(AddressFamilyPolicy, addressFamily, "address_family")            \
  X(std::optional<QString>, username, "username")                    \
  X(std::optional<QString>, password, "password")                    \
  X(std::optional<QString>, pktPassword, "pkt_password")             \
  X(std::optional<QString>, areafixPassword, "areafix_password")     \
  X(std::optional<QString>, areafixRobot, "areafix_robot")           \
  X(std::optional<QString>, identityJson, "identity_json")           \
  X(std::optional<QString>, uplink, "uplink")                        \
  X(std::optional<QString>, areasUrl, "areas_url")                   \
  X(QString, defaultCharset, "default_charset")                      \
  X(QString, userName, "user_name")                                  \
  X(QString, location, "location")                                   \
  X(std::optional<qint64>, templateId, "template_id")                \
  X(std::optional<QString>, pushJson, "push_json")                   \
  X(std::optional<qint64>, keepDays, "keep_days")                    \
  X(std::optional<qint64>, keepCount, "keep_count")                  \
  X(ServerScheduleMode, scheduleMode, "schedule_mode")               \
  X(std::optional<qint64>, scheduleMinutes, "schedule_minutes")      \
  X(TosserDialect, tosserDialect, "areafix_dialect")                 \
  X(std::optional<qint64>, uplinkProductCode, "uplink_product_code") \
  X(bool, packBundles, "pack_bundles")                               \
  X(bool, answerPing, "answer_ping")                                 \
  X(bool, returnReceipts, "return_receipts")                         \
  X(QString, readConfirmations, "read_confirmations")

LW_DECLARE_ROW(ServerRow, LW_SERVER_FIELDS)
LW_DECLARE_COMPANION(ServersCompanion, LW_SERVER_FIELDS, )

// Every field of the configuration from the row: the identity and push settings from their JSON,
// the uplink parsed (none when it is no FTN address), an unknown read-confirmation text as `ask`.
// Malformed JSON fails with a FormatError, JSON of the wrong shape with a TypeError.
ServerConfig serverFromRow(const ServerRow& row);

// None for none; a primary that is no FTN address gives none, an AKA that is none is dropped.
std::optional<NodeIdentity> identityFromJson(const std::optional<QString>& json);
// {"primary":"...","akas":[...]}, each address as its source text, else its printed form.
std::optional<QString> identityToJson(const std::optional<NodeIdentity>& identity);
// Never none: no text means mode `off` with nothing set.
PushConfig pushConfigFromJson(const std::optional<QString>& json);
// None for mode `off` with nothing set; otherwise "mode" and then each text that is set.
std::optional<QString> pushConfigToJson(const PushConfig& push);

}  // namespace lw
