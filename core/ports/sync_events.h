// The events of one sync session: what the transports and the spool tosser report.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <variant>

#include "core/runtime/enum_names.h"
#include "core/model/message_types.h"
#include "core/model/record_enums.h"
#include "core/model/sync_types.h"

namespace lw {

// How the engine treats a held copy of a received message; the FTN side always tosses normally.
enum class HeldCopy { ignore };

template <>
struct EnumInfo<HeldCopy> {
  static constexpr const char* typeName = "HeldCopy";
  static constexpr std::array<const char*, 1> names = {"ignore"};
};

enum class SyncLogLevel { debug, info, warning, error };

template <>
struct EnumInfo<SyncLogLevel> {
  static constexpr const char* typeName = "SyncLogLevel";
  static constexpr std::array<const char*, 4> names = {"debug", "info", "warning", "error"};
};

struct SyncLog {
  SyncLogLevel level = SyncLogLevel::info;
  QString text;
};

struct SyncProgress {
  SyncPhase phase = SyncPhase::receiving;
  std::optional<qint64> done;
  std::optional<qint64> total;
};

// After storing the message the engine sets the entry's toss progress to index + 1.
struct SyncMessageReceived {
  IncomingMessage message;
  HeldCopy heldCopy = HeldCopy::ignore;
  std::optional<qint64> spoolEntryId;
  std::optional<qint64> indexInEntry;
};

// A file received over binkp and kept as a file.
struct SyncFileReceived {
  QString name;
  qint64 size = 0;
};

struct SyncSpoolFileDone {
  qint64 spoolEntryId = 0;
};

struct SyncSpoolFileQuarantined {
  qint64 spoolEntryId = 0;
  QString reason;
};

// A product code seen in a packet header.
struct SyncUplinkProductSeen {
  int productCode = 0;
};

// How the session with the uplink was authenticated.
struct SessionSecurityInfo {
  AuthMechanism mechanism = AuthMechanism::none;
  // A plain password went over the wire.
  bool plainPasswordSent = false;
  // Echomail received in the session may be taken as securely received.
  bool trustedForEcho = false;
};

// The session with the uplink is up and authenticated.
struct SyncSessionEstablished {
  SessionSecurityInfo security;
};

using SyncEvent =
    std::variant<SyncLog, SyncProgress, SyncMessageReceived, SyncFileReceived, SyncSpoolFileDone,
                 SyncSpoolFileQuarantined, SyncUplinkProductSeen, SyncSessionEstablished>;

}  // namespace lw
