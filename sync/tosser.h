// The first step of the consumer chain: files every received message of every session into its
// group (the echo area it names, the server's Netmail, Dupes or BadMail group), creates areas and
// special groups on demand, drops duplicates into Dupes, scores, runs the stored-message hooks
// and announces what it stored. It also updates held copies in place (refresh, renumbered
// folders), applies server flags, records spool progress and the uplink's product code.
//
// Per-server state (keyed by server id, so sessions of different servers never mix):
//   absent    no event of the server since its last SyncCompleted.
//   active    filled lazily as events need it: the session security (SyncSessionEstablished),
//             the identity (first netmail), area and special groups (first look-up), the saved
//             filters (first scored message), the last product code, the refresh notices given.
// Events: SyncSessionEstablished fills the security; SyncCompleted -> absent (everything is read
// again in the next session, so changes the user makes meanwhile count from then on).
// Invariants:
//   1. Echomail is stored in its area only when the server's session is trusted for echo.
//   2. A dupe key is remembered only with its message: in the transaction that stores it (with
//      a batch writer), else right after the store. A message that the dupe index knows and its
//      group holds under the same article number is one a session cut short had stored: it is
//      not stored again, neither in its group nor in Dupes.
//   3. The current spool entry is set only while one message is tossed, and cleared also when
//      the toss fails.
//   4. Toss progress is written only after the message's store succeeded.
//   5. With a batch writer, the messages of spool files are held back and stored together (with
//      their dupe checks and keys, the files' toss progress and tossed marks, in one
//      transaction) when the batch is full and before any event that could depend on them (all
//      but log lines, progress, product codes and further spool messages and file ends); what
//      they announce and their hooks follow the commit. A held-back message counts for the dupe
//      checks of the messages after it. At most two batches are being written: a full batch is
//      handed to the writer behind the one still being written, and only then is the earlier
//      one awaited and settled (its announcements and hooks), so the writer is kept busy while
//      the next messages are read and held back (the hooks of a batch run while the next one
//      is being written, so what they write lands after its rows). Every batch is settled, in
//      the order handed in, before any other event is handled. While the writer has written
//      every batch handed in, a batch is handed in once it holds the idle batch size:
//      idleBatchSize messages of spool files, fetchedIdleBatchSize in a fetched session. A
//      fetched message (an IMAP server's) that finds the oldest batch stored settles it at once,
//      so that its checkpoints are released as soon as their messages are stored.
//   6. A batch is written only after the one handed in before it was stored: the writer
//      withdraws a batch that follows one not stored. A failed write drops the batches after it
//      and what was held back, so all of it is tossed again and no progress mark passes a
//      message not stored. A write refused for want of the Dupes group is handed in again, with
//      every batch after it, once the group is made.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/ports/checkpoint_data.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_steps.h"
#include "core/runtime/clock.h"
#include "sync/toss_batch.h"

namespace lw {

// The stored-message hooks by name, run in this order.
using StoredMessageHooks = QList<QPair<QString, StoredMessageHook>>;

// The stores the tosser files through; they must outlive it.
struct TosserPorts {
  ServerRepository& servers;
  GroupRepository& groups;
  MessageRepository& messages;
  SavedFilterRepository& savedFilters;
  DupeIndex& dupes;
  SpoolRepository& spool;
};

struct TosserOptions {
  // Stores the messages of spool files `batchSize` at a time through this writer (which must
  // outlive the tosser); every other message goes through it alone, with its dupe key in its
  // transaction. Without one every message is stored by the repositories, its key just after. Up to three
  // batches are held in memory at once (the one being filled and two being written), some 12 KiB
  // a message with its text, raw body and packed bytes: 1,000 a batch keeps a toss of echomail
  // some 36 MiB smaller than 2,000 did, for a few more commits (each rewrites the index pages
  // of every group the batch touches).
  TossBatchWriter* batchWriter = nullptr;
  int batchSize = 1000;
  // Once the writer has written every batch handed in (at a session's start, and whenever it
  // writes faster than messages are read), the batch is handed in as soon as it holds this many
  // messages rather than `batchSize`, so that the writer (and the full-text indexer after its
  // commits) never waits for a full batch.
  int idleBatchSize = 250;
  // A fetched session's (an IMAP or news server's) messages arrive at the network's pace, and its
  // end waits for what is still held back: while the writer has written every batch handed in,
  // its batch is handed in at this many messages rather than idleBatchSize, so that its messages
  // are stored while it still fetches and little is left for its end; while a write is under
  // way they gather into larger batches.
  int fetchedIdleBatchSize = 25;
};

class Tosser {
 public:
  // The names special groups get when created (with " (system)" appended when taken).
  static const QString netmailName;
  static const QString dupesName;
  static const QString badMailName;

  explicit Tosser(TosserPorts ports, StoredMessageHooks onStored = {},
                  const Clock& clock = SystemClock::instance(), TosserOptions options = {});

  // Handles one event of a session of the server; events it does not know are ignored. What it
  // emits goes to the screens only. Failures of the stores propagate.
  QCoro::Task<> handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent);

  // Files a quarantined message again: only a message with an area and `secure` security whose
  // area is (or can be made) an echo group is delivered, answering the group it landed in (the
  // area or Dupes); anything else stores nothing and answers none.
  QCoro::Task<std::optional<qint64>> retossQuarantined(qint64 serverId, IncomingMessage message,
                                                       SyncEmit emitEvent = {});

  // The echomail dedupe key: the MSGID, else ("NNTP", trimmed Message-ID), else none.
  static std::optional<FtnMsgId> dedupeKey(const IncomingMessage& message);
  // A name no echo area is created for: blank, or a special group's name (any case).
  static bool isReservedAreaName(const QString& area);
  // The score of a message for the group: the rules of the filters whose scope covers it, in
  // order; an absolute rule sets the total, any other adds to it.
  static qint64 scoreFor(const QList<SavedFilter>& filters, const IncomingMessage& message,
                         qint64 groupId, qint64 serverId);

 private:
  // A message held back for the next batch, with what follows its store.
  struct PendingRow {
    TossRow row;
    std::optional<QString> announceTo;
    SyncEmit emitEvent;
    std::optional<qint64> spoolEntry;
  };
  // A batch handed to the writer, with what follows its commit. `rows` keep all but the change
  // sets built ahead (moved into the write), so a withdrawn or refused write can be handed in
  // again; `batch` holds the rest of the batch (no rows); `write` is the running write.
  struct InFlightBatch {
    QList<PendingRow> rows;
    // The checkpoints that came after these rows, held until the batch is stored.
    QList<CheckpointData> checkpoints;
    TossBatch batch;
    std::optional<QCoro::Task<TossBatchResult>> write;
  };
  struct ServerState {
    std::optional<SessionSecurityInfo> security;
    std::optional<qint64> currentSpoolEntry;
    bool identityRead = false;
    std::optional<NodeIdentity> identity;
    QHash<QString, Group> areaGroups;  // by upper-cased name
    QHash<int, qint64> specialGroups;  // by GroupKind
    std::optional<QList<SavedFilter>> savedFilters;
    std::optional<int> lastProductCode;
    QSet<qint64> refreshAnnounced;  // group ids
    // Set while a message of a spool file is tossed in batches.
    bool batching = false;
    // The session's fetched messages (an IMAP or news server's) are stored in batches too; each
    // checkpoint after them is held until they are stored.
    bool batchesFetched = false;
    bool newsServer = false;
    // The idle batch size of the session (invariant 5); 0 until the session is established.
    qsizetype idleBatchSize = 0;
    QList<CheckpointData> pendingCheckpoints;  // held behind `pending`
    QList<PendingRow> pending;
    QSet<QString> pendingKeys;             // "<dupe key>\n<upper-cased area>"
    QMap<qint64, qint64> pendingProgress;  // spool entry -> messages filed
    QList<qint64> pendingTossed;
    // The batches being written, oldest first (at most two, invariant 5).
    QList<std::shared_ptr<InFlightBatch>> inFlight;
    // A look-up found no Dupes group: batches are handed in without one until a write asks.
    bool noDupesGroup = false;
  };
  struct StoreOptions {
    bool scored = false;
    bool announce = false;
  };

  bool trusted(qint64 serverId) const;
  bool batchable(qint64 serverId, const SyncMessageReceived& event) const;
  // Whether the server's held-back messages are handed in now: a full batch, or the session's
  // idle batch size of them while the writer has nothing left to write.
  bool batchDue(const ServerState& state) const;
  // Whether the event may be handled while messages are held back.
  bool deferrable(qint64 serverId, const SyncEvent& event) const;
  // Holds a checkpoint behind the messages held back or being written, if any.
  void holdCheckpoint(qint64 serverId, const CheckpointData& checkpoint);
  // Stores the held-back messages of the server, then announces them and runs their hooks.
  QCoro::Task<> flush(qint64 serverId);
  // Hands the held-back messages to the writer, behind the batches being written, without
  // waiting for the write.
  QCoro::Task<> startBatch(qint64 serverId);
  // Hands `batch` to the writer, to be written after the batch whose outcome is `follows`.
  void handIn(InFlightBatch& batch, std::shared_ptr<const TossBatchOutcome> follows);
  // Settles the batches being written, oldest first, until at most `keep` are left: waits for
  // each write (creating Dupes and handing it and the later ones in again when a duplicate needs
  // it), then announces its messages and runs their hooks.
  QCoro::Task<> settle(qint64 serverId, qsizetype keep = 0);
  QCoro::Task<> runHooks(qint64 serverId, qint64 id, const IncomingMessage& message,
                         std::optional<qint64> spoolEntry, SyncEmit emitEvent);
  QCoro::Task<> received(qint64 serverId, SyncMessageReceived event, SyncEmit emitEvent);
  QCoro::Task<> toss(qint64 serverId, IncomingMessage message, SyncEmit emitEvent);
  QCoro::Task<qint64> deliverEcho(qint64 serverId, Group group, IncomingMessage message,
                                  SyncEmit emitEvent);
  // `dedupe`: the key remembered with the message. In a batch it makes the row a candidate that
  // the batch's write checks against the dupe index (and diverts to Dupes) in its transaction.
  QCoro::Task<qint64> store(qint64 serverId, qint64 groupId, IncomingMessage message,
                            StoreOptions options, SyncEmit emitEvent,
                            std::optional<TossedKey> dedupe = std::nullopt);
  // Writes one row (with its dupe key, when it has one) through the batch writer in one
  // transaction. Its id is 0 when its group held it under its article number already (nothing
  // was written); `duplicate` when the write found its key seen and filed it in Dupes (made when
  // missing).
  struct StoredAlone {
    qint64 id = 0;
    bool duplicate = false;
  };
  QCoro::Task<StoredAlone> storeAlone(qint64 serverId, TossRow row);
  // The Dupes group as far as it exists, for a write that may find a duplicate; it is created
  // only when a duplicate needs it. Once a look-up found none, none is asked for again (it would
  // wait for the batches being written): a write that finds a duplicate asks for the group.
  QCoro::Task<std::optional<qint64>> knownDupesGroup(qint64 serverId);
  // Whether the group holds the message (by identity) under its article number.
  QCoro::Task<bool> holdsArticle(qint64 groupId, const IncomingMessage& message);
  QCoro::Task<std::optional<Group>> areaGroup(qint64 serverId, QString area);
  QCoro::Task<std::optional<Group>> autoCreate(qint64 serverId, QString area, SyncEmit emitEvent);
  QCoro::Task<> netmail(qint64 serverId, IncomingMessage message, SyncEmit emitEvent);
  QCoro::Task<> quarantine(qint64 serverId, IncomingMessage message, BadMailReason reason,
                           SyncEmit emitEvent);
  QCoro::Task<qint64> specialGroup(qint64 serverId, GroupKind kind, QString name);
  // The server's group of `kind` as far as it exists (kept once found), none otherwise.
  QCoro::Task<std::optional<qint64>> existingSpecialGroup(qint64 serverId, GroupKind kind);
  QCoro::Task<std::optional<Group>> heldGroup(qint64 serverId, std::optional<QString> area);
  QCoro::Task<QList<qint64>> heldCopies(qint64 groupId, const IncomingMessage& message);
  QCoro::Task<bool> remap(qint64 serverId, IncomingMessage message);
  QCoro::Task<> refresh(qint64 serverId, IncomingMessage message, SyncEmit emitEvent);
  QCoro::Task<> applyFlags(qint64 serverId, SyncFlagsReceived flags);
  QCoro::Task<> renumbered(qint64 serverId, SyncFolderRenumbered event, SyncEmit emitEvent);
  QCoro::Task<> productSeen(qint64 serverId, int code);

  TosserPorts _ports;
  StoredMessageHooks _onStored;
  const Clock& _clock;
  TosserOptions _options;
  QHash<qint64, ServerState> _state;
};

}  // namespace lw
