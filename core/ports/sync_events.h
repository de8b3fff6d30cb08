// The events of one sync session: what the transports, the spool tosser and the consumers
// report, and the outcome that ends every session (`SyncCompleted` with its `SyncResult`).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <exception>
#include <optional>
#include <variant>

#include "core/model/message_types.h"
#include "core/model/record_enums.h"
#include "core/model/sync_types.h"
#include "core/ports/checkpoint_data.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/json.h"
#include "core/runtime/shared_json.h"

namespace lw {

// What the tosser does when a message of the same identity is already held: `ignore` tosses
// normally (the FTN side always), `remapOrSkip` re-matches the held copy or drops the message,
// `remapOrToss` re-matches the held copy or tosses the message.
enum class HeldCopy { ignore, remapOrSkip, remapOrToss };

template <>
struct EnumInfo<HeldCopy> {
  static constexpr const char* typeName = "HeldCopy";
  static constexpr std::array<const char*, 3> names = {"ignore", "remapOrSkip", "remapOrToss"};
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

// A message arrived. `spoolEntryId` and `indexInEntry` are set only for messages read from an
// inbound spool file: the entry and the message's running number in it, from 0. After storing the
// message the tosser sets the entry's toss progress to index + 1.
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

// A step failed and the session goes on. `error` is the caught error, when there was one.
struct SyncError {
  QString message;
  std::exception_ptr error;
};

// The transport's whole state at this moment (a JSON object), kept even when the session fails
// later. The IMAP and NNTP transports send one after each folder or group. Its copies share one
// immutable payload.
struct SyncCheckpoint {
  CheckpointData transportData;
};

// A held message fetched again (IMAP and NNTP refresh): the tosser updates the held copy.
struct SyncMessageRefreshed {
  IncomingMessage message;
};

// The server's read and starred flags of one message.
struct ServerFlags {
  bool read = false;
  bool starred = false;
  bool operator==(const ServerFlags&) const = default;
};

// The server's flags of one IMAP folder, by article number. `starred` is applied only when
// `applyStarred` is set.
struct SyncFlagsReceived {
  // Absent for netmail.
  std::optional<QString> area;
  QMap<qint64, ServerFlags> flags;
  bool applyStarred = false;
};

// The server renumbered a folder (a new UIDVALIDITY): the group's stored article numbers are void.
struct SyncFolderRenumbered {
  // Absent for netmail.
  std::optional<QString> area;
};

// Sent by the tosser (never by a transport) after it stored a new message that is not an own post.
struct SyncMessageStored {
  qint64 groupId = 0;
  QString toName;
};

// Sent by the retention purger after it purged messages of one group.
struct SyncPurged {
  QString group;
  qint64 purged = 0;
  qint64 unreadPurged = 0;
};

// The outcome of a session. `transportData` is the transport's state after it (a JSON object),
// shared by the copies of the result.
struct SyncResult {
  bool ok = false;
  qint64 received = 0;
  qint64 refreshed = 0;
  QStringList errors;
  std::optional<SyncFailure> failure;
  SharedJson transportData;
  // Posts of the mail and news transports: marked sent in this session, and quarantined in it
  // because the server's verdict never came (the server may have taken them). After the
  // transport data so that results written field by field keep their meaning.
  qint64 sent = 0;
  qint64 outcomeUnknown = 0;
};

// The last event of every session. Transports leave the warning fields empty; the engine fills
// them for the screens and the consumers.
struct SyncCompleted {
  SyncResult result;
  qint64 warningCount = 0;
  std::optional<QString> firstWarning;
};

using SyncEvent =
    std::variant<SyncLog, SyncProgress, SyncMessageReceived, SyncFileReceived, SyncSpoolFileDone,
                 SyncSpoolFileQuarantined, SyncUplinkProductSeen, SyncSessionEstablished, SyncError,
                 SyncCheckpoint, SyncMessageRefreshed, SyncFlagsReceived, SyncFolderRenumbered,
                 SyncMessageStored, SyncPurged, SyncCompleted>;

}  // namespace lw
