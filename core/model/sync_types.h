// Spool entries, the persisted sync state of a server and why a session failed, with their
// enumerations, and the command dialect of the uplink's tosser.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/model/record_enums.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/json.h"
#include "core/runtime/shared_json.h"

namespace lw {

enum class SpoolDirection { inbound, outbound };
// received: waiting to be tossed or sent; tossed: tossed or delivered; quarantined: set aside
// with a diagnostic.
enum class SpoolStatus { received, tossed, quarantined };
enum class SpoolFileKind { packet, bundle, file, tic, req };
enum class SyncFailureKind {
  hostLookup,
  connectionRefused,
  networkUnreachable,
  connectTimeout,
  tlsFailure,
  remoteBusy,
  authRejected,
  remoteError,
  protocolTimeout,
  connectionClosed,
  protocolViolation,
  storage,
  cancelled,
  other
};
enum class SyncPhase { connecting, handshake, authenticating, receiving, sending, finishing };
// The command dialect of the uplink's tosser; `auto_` (named "auto") takes it from the uplink's
// product code when needed.
enum class TosserDialect { auto_, hpt, fsc0057, fmail, dbridge, fastecho, confmgr, sbbsecho };

template <>
struct EnumInfo<SpoolDirection> {
  static constexpr const char* typeName = "SpoolDirection";
  static constexpr std::array names{"inbound", "outbound"};
};
template <>
struct EnumInfo<SpoolStatus> {
  static constexpr const char* typeName = "SpoolStatus";
  static constexpr std::array names{"received", "tossed", "quarantined"};
};
template <>
struct EnumInfo<SpoolFileKind> {
  static constexpr const char* typeName = "SpoolFileKind";
  static constexpr std::array names{"packet", "bundle", "file", "tic", "req"};
};
template <>
struct EnumInfo<SyncFailureKind> {
  static constexpr const char* typeName = "SyncFailureKind";
  static constexpr std::array names{"hostLookup",         "connectionRefused",
                                    "networkUnreachable", "connectTimeout",
                                    "tlsFailure",         "remoteBusy",
                                    "authRejected",       "remoteError",
                                    "protocolTimeout",    "connectionClosed",
                                    "protocolViolation",  "storage",
                                    "cancelled",          "other"};
};
template <>
struct EnumInfo<SyncPhase> {
  static constexpr const char* typeName = "SyncPhase";
  static constexpr std::array names{"connecting", "handshake", "authenticating",
                                    "receiving",  "sending",   "finishing"};
};
template <>
struct EnumInfo<TosserDialect> {
  static constexpr const char* typeName = "TosserDialect";
  static constexpr std::array names{"auto",    "hpt",      "fsc0057", "fmail",
                                    "dbridge", "fastecho", "confmgr", "sbbsecho"};
};

// The kind of that name; nothing (rather than a failure) for any other text.
inline std::optional<SpoolFileKind> spoolFileKindFromName(QStringView name) {
  return tryEnumFromName<SpoolFileKind>(name);
}

// One file in a server's inbound or outbound spool. Compared by identity.
class SpoolEntry {
 public:
  struct Fields {
    // 0 for an entry not yet stored.
    qint64 id = 0;
    qint64 serverId = 0;
    SpoolDirection direction = SpoolDirection::inbound;
    // The receiving transport session's identifier.
    std::optional<QString> sessionId;
    // The name on the wire where it differs from `filename`.
    std::optional<QString> wireName;
    // The attach group whose entries are sent together.
    std::optional<QString> groupId;
    std::optional<SpoolFileKind> kind;
    // Name in the server's spool directory.
    QString filename;
    qint64 sizeBytes = 0;
    QDateTime receivedAt;
    std::optional<QDateTime> ackedAt;
    std::optional<QDateTime> tossedAt;
    SpoolStatus status = SpoolStatus::received;
    // Reason of a quarantine.
    std::optional<QString> diagnostics;
    // Messages of the file already stored.
    qint64 tossProgress = 0;
  };

  explicit SpoolEntry(Fields f) : _f(std::move(f)) {}

  qint64 id() const { return _f.id; }
  qint64 serverId() const { return _f.serverId; }
  SpoolDirection direction() const { return _f.direction; }
  const std::optional<QString>& sessionId() const { return _f.sessionId; }
  const std::optional<QString>& wireName() const { return _f.wireName; }
  const std::optional<QString>& groupId() const { return _f.groupId; }
  const std::optional<SpoolFileKind>& kind() const { return _f.kind; }
  const QString& filename() const { return _f.filename; }
  qint64 sizeBytes() const { return _f.sizeBytes; }
  const QDateTime& receivedAt() const { return _f.receivedAt; }
  const std::optional<QDateTime>& ackedAt() const { return _f.ackedAt; }
  const std::optional<QDateTime>& tossedAt() const { return _f.tossedAt; }
  SpoolStatus status() const { return _f.status; }
  const std::optional<QString>& diagnostics() const { return _f.diagnostics; }
  qint64 tossProgress() const { return _f.tossProgress; }
  const Fields& fields() const { return _f; }

 private:
  Fields _f;
};

// Why a session failed. Compared field by field.
class SyncFailure {
 public:
  SyncFailure(SyncFailureKind kind, SyncPhase phase, QString detail,
              std::optional<QString> waitingFor = std::nullopt)
      : _kind(kind),
        _phase(phase),
        _detail(std::move(detail)),
        _waitingFor(std::move(waitingFor)) {}

  SyncFailureKind kind() const { return _kind; }
  SyncPhase phase() const { return _phase; }
  const QString& detail() const { return _detail; }
  // What the session was waiting for.
  const std::optional<QString>& waitingFor() const { return _waitingFor; }

  // "SyncFailure(authRejected, authenticating, waiting for M_OK: bad password)".
  QString toString() const;

  bool operator==(const SyncFailure& other) const {
    return _kind == other._kind && _phase == other._phase && _detail == other._detail &&
           _waitingFor == other._waitingFor;
  }

 private:
  SyncFailureKind _kind;
  SyncPhase _phase;
  QString _detail;
  std::optional<QString> _waitingFor;
};

size_t qHash(const SyncFailure& value, size_t seed = 0);

// One server's persisted sync state. Compared by identity.
class SyncState {
 public:
  struct Fields {
    std::optional<QDateTime> lastSyncAt;
    std::optional<bool> lastSyncOk;
    std::optional<QDateTime> lastAttemptAt;
    std::optional<QDateTime> lastSuccessAt;
    std::optional<AuthMechanism> lastAuth;
    std::optional<SyncFailure> lastFailure;
    std::optional<qint64> lastWarningCount;
    std::optional<QString> lastWarning;
    // The transport's own saved state: a JSON object, shared by the copies of the state.
    SharedJson transportData;
  };

  // A non-object transportData fails with an ArgumentError.
  explicit SyncState(Fields f);
  // Out of line: every source that handles a record holding a sync state would otherwise build
  // these members itself.
  SyncState(const SyncState& other);
  SyncState(SyncState&& other) noexcept;
  SyncState& operator=(const SyncState& other);
  SyncState& operator=(SyncState&& other) noexcept;
  ~SyncState();

  // The state of a server that never synced: nothing set, no transport data.
  static const SyncState& neverSynced();

  const std::optional<QDateTime>& lastSyncAt() const { return _f.lastSyncAt; }
  const std::optional<bool>& lastSyncOk() const { return _f.lastSyncOk; }
  const std::optional<QDateTime>& lastAttemptAt() const { return _f.lastAttemptAt; }
  const std::optional<QDateTime>& lastSuccessAt() const { return _f.lastSuccessAt; }
  const std::optional<AuthMechanism>& lastAuth() const { return _f.lastAuth; }
  const std::optional<SyncFailure>& lastFailure() const { return _f.lastFailure; }
  const std::optional<qint64>& lastWarningCount() const { return _f.lastWarningCount; }
  const std::optional<QString>& lastWarning() const { return _f.lastWarning; }
  const Json& transportData() const { return _f.transportData.get(); }
  const Fields& fields() const { return _f; }

  // A copy with other transport data; every other field kept.
  SyncState copyWith(std::optional<SharedJson> transportData) const;

 private:
  Fields _f;
};

}  // namespace lw
