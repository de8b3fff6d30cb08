// The transport of IMAP servers: one sync() is one session. It submits the server's queued mail
// over SMTP, connects and logs in, learns the server's folder layout, then passes over INBOX
// (netmail) and one folder per echo group: select, notice a new UIDVALIDITY or (Synchronet) a
// renumbered base, push the queued flag changes, fetch and deliver new messages with a checkpoint
// after each, record the folder's mark, re-fetch on request and pull the server's flags.
//
// Events, in order: SyncProgress(connecting); the send phase's events and its log lines;
// SyncProgress(authenticating); SyncSessionEstablished; a checkpoint; per folder
// SyncProgress(receiving), its messages each followed by a checkpoint, the folder's checkpoint,
// refreshed messages, the flags, then the log lines queued so far; then one SyncCompleted.
// Failures are events: the stream fails only for stored transport data holding a malformed number.
//
// Wiring (start-up registers it for ServerKind::imap, backend/startup/backend_joins.cpp):
//   auto imap = std::make_shared<ImapTransport>(ImapTransportPorts{groups, spool, spoolRoot,
//       flagOps, clock, timers, {}, {}, &RetentionPolicy::firstSyncWindow});
//   registry.registerKind(ServerKind::imap, [imap](const ServerConfig&) { return imap; });
// One transport serves every IMAP server; the ports must outlive the sessions it runs.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/mail_transport.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_session.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "imap/folder_marks.h"
#include "imap/session.h"
#include "imap/smtp_session.h"

namespace lw {

// How a session is opened: connectImap over the ports' timers in the program, a fake in tests.
using ImapConnector = std::function<QCoro::Task<std::unique_ptr<ImapSession>>(ImapEndpoint)>;

struct ImapTransportPorts {
  GroupRepository& groups;
  SpoolRepository& spool;
  QString spoolDir;  // the parent of every "server_<id>" directory
  FlagOpRepository& flagOps;
  const Clock& clock;              // stamps spool rows
  TimerService& timers;            // every time limit of the session
  ImapConnector connectImap = {};  // unset: connectImap
  SmtpConnector connectSmtp = {};  // unset: connectSmtp
  // A folder's first-sync window (the retention's); unset: 100.
  std::function<qint64(const ServerConfig&, const std::optional<Group>&)> firstSyncWindow = {};
  // The arrival time of fetched messages; unset: the local time now.
  std::function<QDateTime()> now = {};
};

struct ImapTransportSettings {
  quint16 smtpPort = 465;
  int seenWindowFloor = 100;
  int maxFetchPerFolder = 500;
  std::chrono::milliseconds stepTimeout = std::chrono::seconds(300);
  // The most bytes one run of full messages may carry (their RFC822.SIZE together); a message
  // larger than this alone is skipped. Below the 64 MiB response bound.
  qint64 maxRunBytes = 48LL * 1024 * 1024;
  // The most bytes the fetch runs sent and not yet taken may carry together (a run alone always
  // goes): the response bound.
  qint64 maxInFlightBytes = 64LL * 1024 * 1024;
};

// One folder a session passes over: INBOX (netmail, no area) or an echo group's folder, whose
// path is the group's name.
struct ImapSyncFolder {
  QString path;
  std::optional<QString> area;
  bool refresh = false;
  bool operator==(const ImapSyncFolder&) const = default;
};

class ImapTransport : public GroupStateForgetter {
 public:
  explicit ImapTransport(ImapTransportPorts ports, ImapTransportSettings settings = {});
  ~ImapTransport() override;

  EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) override;
  // The transport data without the group's folder mark and sub-board code (forgetImapGroup).
  Json forgetGroup(const Json& transportData, const QString& groupName) const override;

  // The folders of a session: without targets INBOX, then the server's echo groups in storage
  // order; with targets one folder per target, then refresh targets not listed yet.
  static QList<ImapSyncFolder> folders(const QList<Group>& serverGroups, const SyncScope& scope);

  // The failure of a session that failed after the connection was made.
  static SyncFailure imapSessionFailure(std::exception_ptr error,
                                        const std::optional<QString>& waitingFor, QString detail,
                                        bool loginRejected, SyncPhase phase);

  // A message's identity in the folder marks: 16 hexadecimal digits of the SHA-256 of its trimmed
  // Message-ID, else of "ftn:" and its X-FTN-MSGID; none without either.
  static std::optional<QString> identityHash(const ImapHeaderFields& headers);
  // The wire identity of identity headers, as the queued flag changes carry it.
  static std::optional<QString> wireIdentity(const std::optional<ImapHeaderFields>& headers);

  // What the flag push and pull need of a session.
  struct FlagContext {
    ImapSession& session;
    FlagOpRepository& flagOps;
    TimerService& timers;
    std::chrono::milliseconds stepTimeout;
  };
  // Writes the folder's queued flag changes with UID STORE and removes each once stored; log
  // lines go to `tally`. Fails only when the queue fails.
  static QCoro::Task<> pushFlags(FlagContext context, ServerConfig config, QString folder,
                                 SyncSessionTally& tally, bool validityMoved, bool pushStarred,
                                 bool verify);
  // pushFlags over the folder's changes as the queue gave them (`ops`, oldest first), without
  // reading the queue. Changes at a UID below 1 wait for their message (followFlags) and are
  // neither sent nor removed. Gives the ops it left queued.
  static QCoro::Task<QList<FlagOp>> pushFolderFlags(FlagContext context, QList<FlagOp> ops,
                                                    QString folder, SyncSessionTally& tally,
                                                    bool validityMoved, bool pushStarred,
                                                    bool verify);
  // The ops whose UID still names the message they were queued for; the others are removed.
  static QCoro::Task<QList<FlagOp>> verifiedOps(FlagContext context, QList<FlagOp> ops,
                                                SyncSessionTally& tally, QString folder);
  // Moves the folder's queued changes to the UIDs their messages have now, found by identity:
  // with `uidsMoved` (a new UIDVALIDITY or a renumbering) every change, looked up among the
  // messages fetched again (`uidByIdentity`: wire identity to UID) and then in the whole folder up
  // to `top`; otherwise only the changes still waiting, among the messages fetched. A change whose
  // message is not found stays queued at a UID below 1, which no push sends and a later fetch of
  // its message resolves; one without an identity, which nothing can find again, is removed with
  // a warning. `known`: the folder's changes as the pass read them after its push; without
  // `uidsMoved` the queue is read again only when one of them has something to do. Gives the
  // UIDs that changes moved to. Fails when the queue fails, or when the connection is lost during
  // the search.
  static QCoro::Task<QList<qint64>> followFlags(FlagContext context, ServerConfig config,
                                                QString folder, SyncSessionTally& tally,
                                                std::optional<QList<FlagOp>> known,
                                                QHash<QString, qint64> uidByIdentity,
                                                bool uidsMoved, std::optional<qint64> top);
  // The server's flags of the whole folder, none for an empty folder or an empty answer.
  static QCoro::Task<std::optional<SyncFlagsReceived>> pullFlags(FlagContext context,
                                                                 ImapSyncFolder folder,
                                                                 ImapFolderState state,
                                                                 bool withStarred);

 private:
  struct Session;
  ImapTransportPorts _ports;
  ImapTransportSettings _settings;
  CharsetCodecRegistry _charsets;
};

}  // namespace lw
