/*
 * Files what a sync session delivers into the message store, one server's session at a time in its
 * entry of `_state`. handle() first flushes rows held back when an event cannot wait behind them,
 * then dispatches it; a received message runs through received() and toss() to netmail(),
 * deliverEcho() or quarantine(), and from there is written at once or added to the pending batch.
 * startBatch() hands the pending rows to the writer, chained behind the batch before, and settle()
 * awaits the oldest batch, releases its checkpoints, then announces its messages and runs the
 * hooks. The entry also caches groups, filters and the session's trust until SyncCompleted removes
 * it. Code that resumes after a co_await looks the entry up again instead of keeping a reference
 * across it.
 */
#include "sync/tosser.h"

#include <QDateTime>
#include <QFuture>
#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>

#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/search/filters.h"
#include "core/search/saved_filter.h"

namespace lw {

namespace {
namespace tosser_detail {

// An empty emitEvent is allowed and drops the text; messages filed in Dupes are stored with one,
// so nothing is reported for them.
void log(const SyncEmit& emitEvent, SyncLogLevel level, QString text) {
  if (emitEvent) emitEvent(SyncLog{level, std::move(text)});
}

QString quoted(const QString& text) {
  return u'"' + text + u'"';
}

QString areaOrNetmail(const std::optional<QString>& area) {
  return area ? *area : QStringLiteral("netmail");
}

// A news Message-ID made up of blanks counts as no identity, just as dedupeKey() treats it.
bool hasIdentity(const IncomingMessage& m) {
  return m.msgId() || (m.nntpMessageId() && !m.nntpMessageId()->trimmed().isEmpty());
}

// The id stays unset here; the upsert hands it back, and autoCreate() copies it into the fields
// afterwards.
Group newGroup(qint64 serverId, QString name, GroupKind kind) {
  Group::Fields f;
  f.serverId = serverId;
  f.name = std::move(name);
  f.kind = kind;
  f.subscribed = true;
  f.visible = true;
  return Group(f);
}

}  // namespace tosser_detail
}  // namespace

// The names tried first for the system groups. specialGroup() adds " (system)" to one that is
// taken, and isReservedAreaName() holds both forms in upper case, so a new name here needs its two
// entries there.
const QString Tosser::netmailName = QStringLiteral("Netmail");
const QString Tosser::dupesName = QStringLiteral("Dupes");
const QString Tosser::badMailName = QStringLiteral("BadMail");

Tosser::Tosser(TosserPorts ports, StoredMessageHooks onStored, const Clock& clock,
               TosserOptions options)
    : _ports(ports), _onStored(std::move(onStored)), _clock(clock), _options(options) {}

// A message that may have to replace a held copy is never batched: remap() looks for copies in the
// store, where rows held back do not show up yet.
bool Tosser::batchable(qint64 serverId, const SyncMessageReceived& event) const {
  if (!_options.batchWriter || _options.batchSize <= 0 || event.heldCopy != HeldCopy::ignore)
    return false;
  // Messages from a spool file are batched whatever the server's kind; fetched ones only once
  // SyncSessionEstablished has set batchesFetched.
  if (event.spoolEntryId) return true;
  const auto it = _state.constFind(serverId);
  return it != _state.constEnd() && it->batchesFetched;
}

// A batch is due when it is full, or earlier, at the idle size, when the writer has nothing left
// to do. With a batch size of 200 and an idle size of 50, 60 pending rows go out at once if no
// write is pending, but wait for more rows while one is.
bool Tosser::batchDue(const ServerState& state) const {
  if (state.pending.size() >= _options.batchSize) return true;
  // The server's own idle size, set for fetched messages, wins over the general one; when the
  // result is 0 or less, only a full batch is due.
  const qsizetype idle = state.idleBatchSize > 0 ? state.idleBatchSize : _options.idleBatchSize;
  if (idle <= 0 || state.pending.size() < idle) return false;
  // The writer records each outcome on its own thread when the write ends; none pending means it
  // has nothing of this server's left to write.
  for (const std::shared_ptr<InFlightBatch>& b : state.inFlight)
    if (b->batch.outcome->state() == TossBatchOutcome::State::pending) return false;
  return true;
}

// Tells whether an event can be handled while rows are still held back. A false answer makes
// handle() flush first, so the event finds everything before it stored. Checkpoints and finished
// spool files may wait because they join the batch themselves, a product code touches only the
// server's configuration, and logs and progress have no branch in handle().
bool Tosser::deferrable(qint64 serverId, const SyncEvent& event) const {
  if (const auto* r = std::get_if<SyncMessageReceived>(&event)) return batchable(serverId, *r);
  if (std::holds_alternative<SyncCheckpoint>(event)) {
    const auto it = _state.constFind(serverId);
    return it != _state.constEnd() && it->batchesFetched;
  }
  if (std::holds_alternative<SyncSpoolFileDone>(event))
    return _options.batchWriter && _options.batchSize > 0;
  return std::holds_alternative<SyncLog>(event) || std::holds_alternative<SyncProgress>(event) ||
         std::holds_alternative<SyncUplinkProductSeen>(event);
}

// Hands in what is pending and returns once the server's batches have been settled, so that
// afterwards the store holds every row tossed so far, or the failure is thrown.
QCoro::Task<> Tosser::flush(qint64 serverId) {
  std::exception_ptr failure;
  try {
    QCoro::Task<> started = startBatch(serverId);
    co_await started;
  } catch (...) {
    // Kept instead of handled here, because C++ allows no co_await inside a catch block and the
    // batches in flight still have to be awaited.
    failure = std::current_exception();
  }
  // What could not be handed in is dropped with its progress; the batches already being written
  // are settled all the same, so that none outlives the session's state unawaited.
  QCoro::Task<> written = settle(serverId);
  if (!failure) {
    co_await written;
    co_return;
  }
  try {
    co_await written;
  } catch (...) {
    // The failure to hand in is the one to report.
  }
  std::rethrow_exception(failure);
}

// Turns everything pending for the server into one batch and hands it in without waiting for its
// write; settle() does the waiting.
QCoro::Task<> Tosser::startBatch(qint64 serverId) {
  const auto it = _state.find(serverId);
  // Progress or tossed marks without rows still make a batch: a spool file can end after its last
  // rows were handed in, and its mark must be written all the same.
  if (it == _state.end() ||
      (it->pending.isEmpty() && it->pendingProgress.isEmpty() && it->pendingTossed.isEmpty()))
    co_return;
  auto inFlight = std::make_shared<InFlightBatch>();
  inFlight->rows = std::move(it->pending);
  // The checkpoints travel with the rows that came before them, so they are released by the
  // settling of this very batch.
  inFlight->checkpoints = std::exchange(it->pendingCheckpoints, {});
  TossBatch& batch = inFlight->batch;
  // Only a row with a dedupe key can turn out to be a duplicate on the worker, so a batch without
  // one skips the look-up of the Dupes group.
  bool candidates = false;
  for (const PendingRow& r : std::as_const(inFlight->rows)) candidates |= r.row.dedupe.has_value();
  for (auto p = it->pendingProgress.cbegin(); p != it->pendingProgress.cend(); ++p)
    batch.progress.append({p.key(), p.value()});
  batch.tossed = std::move(it->pendingTossed);
  batch.tossedAt = _clock.now();
  // A moved-from list has no specified content, hence the explicit clearing. It happens before the
  // co_await below, after which `it` is no longer used.
  it->pending.clear();
  // A key repeated in a later batch need not be known here: batches are written in order, so the
  // dupe check on the worker finds the key this batch has remembered.
  it->pendingKeys.clear();
  it->pendingProgress.clear();
  it->pendingTossed.clear();
  if (candidates) {
    QCoro::Task<std::optional<qint64>> found = knownDupesGroup(serverId);
    batch.dupesGroupId = co_await found;
  }
  ServerState& state = _state[serverId];
  // The newest batch in flight is the one to follow. If A is still in flight, B gets A's outcome
  // and is written only when A was stored; with nothing in flight the batch stands alone.
  handIn(*inFlight, state.inFlight.isEmpty() ? nullptr : state.inFlight.last()->batch.outcome);
  state.inFlight.append(std::move(inFlight));
  assert(state.inFlight.size() <= 2);  // invariant 5: a batch is settled before the next is full
}

// Gives the writer a copy of the batch and keeps the rows in `inFlight`, because settle() needs
// them for the announcements and hooks, and for handing the batch in again when the Dupes group
// was missing.
void Tosser::handIn(InFlightBatch& inFlight, std::shared_ptr<const TossBatchOutcome> follows) {
  TossBatch batch = inFlight.batch;
  batch.rows.reserve(inFlight.rows.size());
  for (PendingRow& r : inFlight.rows) {
    // The change sets built ahead move into the write (a second hand-in builds them again).
    std::shared_ptr<DriftMessageRepository::PreparedRow> prepared =
        std::exchange(r.row.prepared, nullptr);
    QFuture<void> preparing = std::exchange(r.row.preparing, QFuture<void>());
    batch.rows.append(r.row);
    batch.rows.back().prepared = std::move(prepared);
    batch.rows.back().preparing = std::move(preparing);
  }
  batch.follows = std::move(follows);
  // A fresh outcome for each hand-in: the one of an earlier try already says notStored and would
  // make the next batch of the chain withdraw.
  batch.outcome = std::make_shared<TossBatchOutcome>();
  inFlight.batch.outcome = batch.outcome;
  // A QCoro task starts running when it is called, so the write is under way from here on,
  // although it is awaited only in settle().
  inFlight.write.emplace(_options.batchWriter->write(std::move(batch)));
}

// Settles the oldest batch again and again until at most `keep` are in flight. With two in flight
// and a `keep` of 1, the first is awaited and its messages announced while the second is still
// being written. A failure drops the whole chain along with everything held back after it, and is
// thrown.
QCoro::Task<> Tosser::settle(qint64 serverId, qsizetype keep) {
  for (;;) {
    // Asked anew each round, since the server's state can have changed at any co_await of the
    // round before.
    if (!_state.contains(serverId) || _state[serverId].inFlight.size() <= keep) co_return;
    // Later batches stay where they are (invariant 5): the oldest is first in, first out.
    const QList<std::shared_ptr<InFlightBatch>> batches = _state[serverId].inFlight;
    // This refers into the local copy of the list, whose shared pointers keep the batches alive
    // over the awaits below even when the state's own list is changed.
    const std::shared_ptr<InFlightBatch>& oldest = batches.first();
    std::optional<TossBatchResult> result;
    std::exception_ptr failure;
    bool needDupes = false;
    try {
      // The task is moved out and the optional emptied, so a write is awaited once and handIn()
      // can put a new one in its place.
      QCoro::Task<TossBatchResult> task = std::move(*oldest->write);
      oldest->write.reset();
      result = co_await task;
    } catch (const DupesGroupNeededError&) {
      // Only a batch handed in without a Dupes group is worth a second try. One that named the
      // group and still fails this way is a failure, which limits the retry to one.
      if (oldest->batch.dupesGroupId)
        failure = std::current_exception();
      else
        needDupes = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!result) {
      // The writer withdraws every batch after one not stored (invariant 6); their writes end
      // before anything is handed in again or dropped.
      for (qsizetype i = 1; i < batches.size(); ++i) {
        // These results are looked at only to learn whether a batch was stored against the rule;
        // that must end in a failure, because the retry below hands in the entire chain and would
        // write that batch twice.
        bool stored = false;
        try {
          QCoro::Task<TossBatchResult> task = std::move(*batches[i]->write);
          batches[i]->write.reset();
          co_await task;
          stored = true;
        } catch (...) {}
        if (stored && !failure)
          failure = std::make_exception_ptr(
              StateError(QStringLiteral("A batch was stored after an earlier one failed")));
      }
    }
    // The duplicate was the first for a server without a Dupes group: the group is created, and
    // the whole chain is handed in again, as the later batches withdrew together with the oldest.
    if (needDupes && !failure) {
      try {
        QCoro::Task<qint64> dupesTask = specialGroup(serverId, GroupKind::dupes, dupesName);
        const qint64 dupes = co_await dupesTask;
        // Rebuilds the chain from its start: the first batch follows nothing, the second follows
        // the first one's new outcome, and so on.
        std::shared_ptr<const TossBatchOutcome> follows;
        for (const std::shared_ptr<InFlightBatch>& b : batches) {
          b->batch.dupesGroupId = dupes;
          handIn(*b, std::move(follows));
          follows = b->batch.outcome;
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // The next round awaits the new write of the same oldest batch, which has not left the list.
      if (!failure) continue;
    }
    if (failure) {
      // Nothing of these batches is stored and no progress is recorded; what was held back after
      // them is dropped as well, so all of it is tossed again later.
      if (_state.contains(serverId)) {
        ServerState& state = _state[serverId];
        state.inFlight.clear();
        state.pending.clear();
        state.pendingKeys.clear();
        state.pendingProgress.clear();
        state.pendingTossed.clear();
        state.pendingCheckpoints.clear();  // held for good: the engine keeps none of them
      }
      std::rethrow_exception(failure);
    }
    // Leaves the list before any hook is awaited; `batches` still owns it, so its rows stay valid
    // for the loop below.
    _state[serverId].inFlight.removeFirst();
    // The rows these checkpoints cover are stored from here on. Releasing them any earlier could
    // let a session resume behind messages that were never written.
    for (const CheckpointData& c : std::as_const(oldest->checkpoints)) c.release();
    const QList<PendingRow>& rows = oldest->rows;
    // The ids run parallel to the rows: row 3 has ids[3], and a row left out as held has an id of
    // 0 in its place, so the indexes do not shift.
    for (qsizetype i = 0; i < rows.size() && i < result->ids.size(); ++i) {
      const PendingRow& r = rows[i];
      if (result->held.contains(i)) continue;  // fetched again: stored by an earlier session
      const bool duplicate = result->duplicates.contains(i);
      // `announceTo` is empty for own posts, for quarantined rows and for repeats sent to Dupes
      // while the batch filled; duplicates found at the write are sorted out here.
      if (r.announceTo && r.emitEvent && !duplicate)
        r.emitEvent(SyncMessageStored{r.row.groupId, *r.announceTo});
      // Quarantined messages get no hooks, the same as when quarantine() writes them outside a
      // batch.
      if (_onStored.isEmpty() || r.row.badMailReason) continue;
      // Hooks do run for a duplicate, but with an empty emitter, so neither their events nor their
      // failures reach the session.
      QCoro::Task<> hooks = runHooks(serverId, result->ids[i], r.row.message, r.spoolEntry,
                                     duplicate ? SyncEmit{} : r.emitEvent);
      co_await hooks;
    }
  }
}

// Runs the hooks one after another for a message that is already stored. A hook that throws costs
// a warning; the next ones still run and the toss goes on.
QCoro::Task<> Tosser::runHooks(qint64 serverId, qint64 id, const IncomingMessage& message,
                               std::optional<qint64> spoolEntry, SyncEmit emitEvent) {
  const StoredMessage stored{serverId, id, message, spoolEntry};
  // Hooks are handed an emitter they can call without checking, even where the caller has none.
  const SyncEmit hookLog = emitEvent ? emitEvent : SyncEmit([](const SyncEvent&) {});
  for (const auto& [name, hook] : std::as_const(_onStored)) {
    // Stays null unless the hook threw, and so tells success from failure after the catch block.
    QString failure;
    try {
      QCoro::Task<> hookTask = hook(stored, hookLog);
      co_await hookTask;
    } catch (...) {
      failure = exceptionText(std::current_exception());
    }
    if (!failure.isNull())
      tosser_detail::log(
          emitEvent, SyncLogLevel::warning,
          QStringLiteral("stored-message hook ") + name + QStringLiteral(" failed: ") + failure);
  }
}

// The key the dupe checks work with: the MSGID when there is one, else the trimmed news Message-ID
// under the fixed origin "NNTP", so " abc " becomes origin "NNTP" and serial "abc". Without either
// the result is empty, and deliverEcho() files the message with no dupe check.
std::optional<FtnMsgId> Tosser::dedupeKey(const IncomingMessage& message) {
  if (message.msgId()) return message.msgId();
  if (message.nntpMessageId()) {
    const QString trimmed = message.nntpMessageId()->trimmed();
    if (!trimmed.isEmpty()) return FtnMsgId(QStringLiteral("NNTP"), trimmed);
  }
  return std::nullopt;
}

// Keeps a message from creating an echo group under a name the system groups use. The area is
// compared in upper case, so "Dupes" and "dupes" are both reserved, and a blank name counts as
// reserved too. The "(SYSTEM)" entries are the names specialGroup() falls back to.
bool Tosser::isReservedAreaName(const QString& area) {
  static const QSet<QString> reserved{QStringLiteral("NETMAIL"),
                                      QStringLiteral("BADMAIL"),
                                      QStringLiteral("DUPES"),
                                      QStringLiteral("SENT"),
                                      QStringLiteral("STARRED"),
                                      QStringLiteral("NETMAIL (SYSTEM)"),
                                      QStringLiteral("BADMAIL (SYSTEM)"),
                                      QStringLiteral("DUPES (SYSTEM)"),
                                      QStringLiteral("SENT (SYSTEM)"),
                                      QStringLiteral("STARRED (SYSTEM)")};
  return area.trimmed().isEmpty() || reserved.contains(area.toUpper());
}

// Applies the rules filter by filter in list order, so the order matters: an absolute rule
// replaces the total reached so far, and later rules add to it again. Rules of +10, absolute 50
// and +5 that all match give 55, while the absolute one at the end would give 50.
qint64 Tosser::scoreFor(const QList<SavedFilter>& filters, const IncomingMessage& message,
                        qint64 groupId, qint64 serverId) {
  if (filters.isEmpty()) return 0;
  const MessageSummary summary = MessageSummary::fromIncoming(message, groupId);
  const FilterContext context(summary, message.body().text());
  qint64 total = 0;
  for (const SavedFilter& filter : filters) {
    const ScoreScope& scope = filter.scope();
    // A scope that names neither groups nor a server covers every message.
    bool covers = true;
    if (const auto* groups = std::get_if<GroupScoreScope>(&scope))
      covers = groups->groupIds.contains(groupId);
    else if (const auto* server = std::get_if<ServerScoreScope>(&scope))
      covers = server->serverId == serverId;
    if (!covers) continue;
    for (const ScoreRule& rule : filter.scoreRules()) {
      // A rule without a condition never matches; it does not count as matching everything.
      if (!rule.condition() || !rule.condition()->evaluate(context)) continue;
      total = rule.absolute() ? rule.delta() : total + rule.delta();
    }
  }
  return total;
}

// False as long as no established session has reported its security, so echomail arriving before
// that is quarantined, not filed.
bool Tosser::trusted(qint64 serverId) const {
  const auto it = _state.constFind(serverId);
  return it != _state.constEnd() && it->security && it->security->trustedForEcho;
}

// Ties a checkpoint to the rows received before it: to the pending ones if there are any,
// otherwise to the newest batch in flight, which is stored last. When neither exists everything
// before it has been stored already, and the checkpoint is left unheld.
void Tosser::holdCheckpoint(qint64 serverId, const CheckpointData& checkpoint) {
  const auto it = _state.find(serverId);
  if (it == _state.end() || !it->batchesFetched) return;
  if (!it->pending.isEmpty()) {
    checkpoint.hold();
    it->pendingCheckpoints.append(checkpoint);
  } else if (!it->inFlight.isEmpty()) {
    checkpoint.hold();
    it->inFlight.last()->checkpoints.append(checkpoint);
  }
}

// The entry point for a session's events. The event is taken by value because a coroutine's frame
// keeps its own copy, from which the branches below can move the message.
QCoro::Task<> Tosser::handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
  if (!deferrable(serverId, event)) {
    QCoro::Task<> flushed = flush(serverId);
    std::exception_ptr failure;
    try {
      co_await flushed;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // The session ends all the same: the next one must not inherit its trust or look-ups.
      if (std::holds_alternative<SyncCompleted>(event)) _state.remove(serverId);
      std::rethrow_exception(failure);
    }
  }
  // Not deferrable, so what an earlier session left pending has been settled before the new
  // security and batching settings take effect.
  if (const auto* e = std::get_if<SyncSessionEstablished>(&event)) {
    _state[serverId].security = e->security;
    if (_options.batchWriter && _options.batchSize > 0) {
      // An IMAP or news server's messages are batched like a spool file's; the writer tells a
      // cross-posted article from a duplicate.
      QCoro::Task<std::optional<ServerConfig>> serverTask = _ports.servers.getById(serverId);
      const std::optional<ServerConfig> server = co_await serverTask;
      const bool news = server && server->kind() == ServerKind::nntp;
      // Taken only after the await above: a reference from before it might no longer point at the
      // server's entry.
      ServerState& state = _state[serverId];
      state.batchesFetched = news || (server && server->kind() == ServerKind::imap);
      state.newsServer = news;
      // The size for fetched messages can lower the general idle size but not raise it: 25 against
      // 100 gives 25, 200 against 100 gives 100. With the general size at 0, early hand-ins stay
      // off for fetched messages as well.
      if (state.batchesFetched && _options.idleBatchSize > 0 && _options.fetchedIdleBatchSize > 0)
        state.idleBatchSize = std::min(_options.fetchedIdleBatchSize, _options.idleBatchSize);
    }
  } else if (auto* e = std::get_if<SyncMessageReceived>(&event)) {
    QCoro::Task<> task = received(serverId, std::move(*e), emitEvent);
    co_await task;
  } else if (auto* e = std::get_if<SyncMessageRefreshed>(&event)) {
    QCoro::Task<> task = refresh(serverId, std::move(e->message), emitEvent);
    co_await task;
  } else if (auto* e = std::get_if<SyncFlagsReceived>(&event)) {
    QCoro::Task<> task = applyFlags(serverId, std::move(*e));
    co_await task;
  } else if (auto* e = std::get_if<SyncFolderRenumbered>(&event)) {
    QCoro::Task<> task = renumbered(serverId, std::move(*e), emitEvent);
    co_await task;
  } else if (const auto* e = std::get_if<SyncUplinkProductSeen>(&event)) {
    QCoro::Task<> task = productSeen(serverId, e->productCode);
    co_await task;
  } else if (const auto* e = std::get_if<SyncSpoolFileQuarantined>(&event)) {
    QCoro::Task<> task = _ports.spool.markQuarantined(e->spoolEntryId, e->reason);
    co_await task;
  } else if (const auto* e = std::get_if<SyncCheckpoint>(&event)) {
    // For a server whose fetched messages are not batched, the flush above has stored everything
    // already, and holdCheckpoint() leaves the checkpoint as it is.
    holdCheckpoint(serverId, e->transportData);
  } else if (const auto* e = std::get_if<SyncSpoolFileDone>(&event);
             e && deferrable(serverId, event)) {
    // The mark waits for the next batch or flush, so it is written with or after the file's last
    // rows, never ahead of them.
    _state[serverId].pendingTossed.append(e->spoolEntryId);
  } else if (const auto* e = std::get_if<SyncSpoolFileDone>(&event)) {
    // Reached when batching is off; the file's messages were then stored one by one before this
    // event.
    QCoro::Task<> task = _ports.spool.markTossed(e->spoolEntryId, _clock.now());
    co_await task;
  } else if (std::holds_alternative<SyncCompleted>(event)) {
    // The flush above has settled all batches. Trust, cached groups and filters go with the entry,
    // so the next session reads them afresh.
    _state.remove(serverId);
  }
}

// Files one message: an update of held copies first where the event asks for it, then toss(), then
// the progress of its spool file and, in a batch, the hand-in when it is due.
QCoro::Task<> Tosser::received(qint64 serverId, SyncMessageReceived event, SyncEmit emitEvent) {
  if (event.heldCopy != HeldCopy::ignore) {
    QCoro::Task<bool> remapTask = remap(serverId, event.message);
    // With remapOrSkip a message that is not held is dropped here; other values than `ignore` let
    // it go on and be filed as new.
    if (co_await remapTask) co_return;
    if (event.heldCopy == HeldCopy::remapOrSkip) co_return;
  }
  const bool inBatch = batchable(serverId, event);
  // store() reads these two from the state instead of from a parameter. They must be reset on
  // success and on failure, or the next message would inherit them, and two messages of one server
  // must not be tossed at the same time.
  _state[serverId].currentSpoolEntry = event.spoolEntryId;
  _state[serverId].batching = inBatch;
  try {
    QCoro::Task<> task = toss(serverId, std::move(event.message), emitEvent);
    co_await task;
  } catch (...) {
    if (_state.contains(serverId)) {
      // Batches already in flight are not touched here; the next flush or settle() deals with
      // them.
      ServerState& state = _state[serverId];
      state.currentSpoolEntry.reset();
      state.batching = false;
      // Nothing of the batch is stored and no progress is recorded: it is tossed again later.
      state.pending.clear();
      state.pendingKeys.clear();
      state.pendingProgress.clear();
      state.pendingTossed.clear();
      state.pendingCheckpoints.clear();  // held for good: the engine keeps none of them
    }
    throw;
  }
  ServerState& state = _state[serverId];
  state.currentSpoolEntry.reset();
  state.batching = false;
  if (inBatch) {
    // The index counts from 0 and the progress is a number of messages, so index 4 records 5. A
    // later message of the same entry overwrites the value, leaving the highest one when they
    // arrive in order.
    if (event.indexInEntry)
      state.pendingProgress.insert(*event.spoolEntryId, *event.indexInEntry + 1);
    if (batchDue(state)) {
      // This batch is handed in behind the one being written, then that one is settled while
      // this one is written (invariant 5).
      QCoro::Task<> started = startBatch(serverId);
      co_await started;
      QCoro::Task<> settled = settle(serverId, 1);
      co_await settled;
    } else if (state.batchesFetched && !state.inFlight.isEmpty() &&
               state.inFlight.first()->batch.outcome->state() == TossBatchOutcome::State::stored) {
      // The oldest batch is stored: settled now, its checkpoints are released (and saved by the
      // engine) without waiting for the next batch.
      QCoro::Task<> settled = settle(serverId, state.inFlight.size() - 1);
      co_await settled;
    }
    co_return;
  }
  // Recorded after the message is stored: a stop between the two makes the message be tossed
  // again, where the reverse order would lose it.
  if (event.spoolEntryId && event.indexInEntry) {
    QCoro::Task<> progress =
        _ports.spool.markTossProgress(*event.spoolEntryId, *event.indexInEntry + 1);
    co_await progress;
  }
}

// Picks the destination. A message without an area is netmail and is accepted from an untrusted
// session too; echomail needs a trusted session and an echo group, found or newly created, else it
// goes to BadMail with the reason.
QCoro::Task<> Tosser::toss(qint64 serverId, IncomingMessage message, SyncEmit emitEvent) {
  const bool isTrusted = trusted(serverId);
  // Replaces whatever security the message arrived with by that of the session.
  message = std::move(message).withSecurity(isTrusted ? SessionSecurity::secure
                                                      : SessionSecurity::insecure);
  if (!message.area()) {
    QCoro::Task<> task = netmail(serverId, std::move(message), emitEvent);
    co_await task;
    co_return;
  }
  // Checked before the area is looked up, so echomail from an untrusted session cannot create
  // groups.
  if (!isTrusted) {
    QCoro::Task<> task =
        quarantine(serverId, std::move(message), BadMailReason::insecureSession, emitEvent);
    co_await task;
    co_return;
  }
  QCoro::Task<std::optional<Group>> lookup = areaGroup(serverId, *message.area());
  std::optional<Group> group = co_await lookup;
  if (!group) {
    QCoro::Task<std::optional<Group>> create = autoCreate(serverId, *message.area(), emitEvent);
    group = co_await create;
  }
  // No group here means that the name is reserved or could not be had; a group of another kind is
  // one that happens to bear the area's name, and echomail is kept out of it.
  if (!group || group->kind() != GroupKind::echo) {
    QCoro::Task<> task =
        quarantine(serverId, std::move(message), BadMailReason::unknownArea, emitEvent);
    co_await task;
    co_return;
  }
  QCoro::Task<qint64> deliver = deliverEcho(serverId, *group, std::move(message), emitEvent);
  co_await deliver;
}

// Files echomail in its group or in Dupes and returns the group it chose. In a batch the answer is
// provisional: the check against the dupe index, made at the write, can still send the row to
// Dupes.
QCoro::Task<qint64> Tosser::deliverEcho(qint64 serverId, Group group, IncomingMessage message,
                                        SyncEmit emitEvent) {
  const std::optional<FtnMsgId> key = dedupeKey(message);
  const StoreOptions filed{.scored = true, .announce = true};
  if (!key) {
    tosser_detail::log(emitEvent, SyncLogLevel::warning,
                       QStringLiteral("no MSGID in ") + tosser_detail::quoted(message.subject()) +
                           QStringLiteral(" (") + message.area().value_or(group.name()) +
                           QStringLiteral(") — tossed without dedup"));
    QCoro::Task<qint64> task = store(serverId, group.id(), std::move(message), filed, emitEvent);
    co_await task;
    co_return group.id();
  }
  // Set by received() for this message; otherwise the dupe index is asked right away, further
  // down.
  if (_state[serverId].batching) {
    // In a batch the dupe index is asked when the batch is written; a key already held back
    // for this area is a duplicate now.
    const QString pendingKey =
        key->origin() + u' ' + key->serial() + u'\n' + group.name().toUpper();
    // The worker remembers a batch's keys only after checking all its rows, so it would not notice
    // a key that appears twice in one batch; it has to be caught here. The area is part of the
    // text, so the same message in two areas makes two entries, and upper case lets "Test" and
    // "TEST" meet.
    if (!_state[serverId].pendingKeys.contains(pendingKey)) {
      _state[serverId].pendingKeys.insert(pendingKey);
      // Read before the message is moved. Only a numbered article from a news server may be filed
      // as a cross-post when the index knows its key.
      const bool numbered = _state[serverId].newsServer && message.articleNumber();
      QCoro::Task<qint64> task = store(serverId, group.id(), std::move(message), filed, emitEvent,
                                       TossedKey{serverId, *key, group.name(), numbered});
      co_await task;
      co_return group.id();
    }
    QCoro::Task<qint64> dupesTask = specialGroup(serverId, GroupKind::dupes, dupesName);
    const qint64 dupes = co_await dupesTask;
    // The row carries no dedupe key, so the worker files it in Dupes without asking the index or
    // remembering anything.
    QCoro::Task<qint64> task = store(serverId, dupes, std::move(message), {}, {});
    co_await task;
    co_return dupes;
  }
  QCoro::Task<bool> dupeTask = _ports.dupes.isDuplicate(serverId, *key, group.name());
  if (!co_await dupeTask) {
    // The key is remembered with the message (invariant 2).
    QCoro::Task<qint64> task = store(serverId, group.id(), std::move(message), filed, emitEvent,
                                     TossedKey{serverId, *key, group.name()});
    co_await task;
    co_return group.id();
  }
  if (message.articleNumber()) {
    // The server delivers again what a session cut short had stored: the group holds it under
    // the same article number. It is the same message, not a duplicate.
    QCoro::Task<bool> heldTask = holdsArticle(group.id(), message);
    // Nothing is written; the group returned is the one that holds the message already.
    if (co_await heldTask) co_return group.id();
    QCoro::Task<std::optional<ServerConfig>> serverTask = _ports.servers.getById(serverId);
    const std::optional<ServerConfig> server = co_await serverTask;
    if (server && server->kind() == ServerKind::nntp) {
      QCoro::Task<QList<qint64>> holdersTask = _ports.messages.groupsWithMsgId(serverId, *key);
      const QList<qint64> holders = co_await holdersTask;
      // A group that holds the key under another article number got a real duplicate, which goes
      // to Dupes.
      if (!holders.contains(group.id())) {
        for (const qint64 holder : holders) {
          QCoro::Task<std::optional<Group>> holderTask = _ports.groups.getById(holder);
          const std::optional<Group> other = co_await holderTask;
          // Copies in Dupes, BadMail or other system groups prove no cross-post; only an echo
          // group does.
          if (!other || other->kind() != GroupKind::echo) continue;
          // A cross-post: the newsgroup gets its own copy, the dupe index stays as it is.
          QCoro::Task<qint64> task =
              store(serverId, group.id(), std::move(message), filed, emitEvent);
          co_await task;
          co_return group.id();
        }
      }
    }
  }
  QCoro::Task<qint64> dupesTask = specialGroup(serverId, GroupKind::dupes, dupesName);
  const qint64 dupes = co_await dupesTask;
  QCoro::Task<qint64> task = store(serverId, dupes, std::move(message), {}, {});
  co_await task;
  co_return dupes;
}

// Writes a message in one of three ways: adds it to the pending batch, stores it alone through the
// batch writer, or, without a writer, uses the repositories step by step. Returns the new id, or 0
// when the row is held back or its group has the article already.
QCoro::Task<qint64> Tosser::store(qint64 serverId, qint64 groupId, IncomingMessage message,
                                  StoreOptions options, SyncEmit emitEvent,
                                  std::optional<TossedKey> dedupe) {
  qint64 score = 0;
  if (options.scored) {
    // Read once and kept in the server's state, so a filter changed during the session does not
    // affect its scores.
    if (!_state[serverId].savedFilters) {
      QCoro::Task<QList<SavedFilter>> filtersTask = firstValue(_ports.savedFilters.watchAll());
      QList<SavedFilter> filters = co_await filtersTask;
      _state[serverId].savedFilters = std::move(filters);
    }
    score = scoreFor(*_state[serverId].savedFilters, message, groupId, serverId);
  }
  if (_state[serverId].batching) {
    ServerState& state = _state[serverId];
    // Taken from the message before it moves into the row. An own post is stored as read and is
    // not announced.
    std::optional<QString> announceTo;
    if (!message.ownPost() && options.announce) announceTo = message.to().name();
    const bool read = message.ownPost();
    // The emitter and the spool entry are kept with the row because settle() announces it and runs
    // its hooks much later, when received() has already reset the current entry.
    state.pending.append(PendingRow{
        TossRow{groupId, std::move(message), std::nullopt, score, read, std::move(dedupe), {}},
        announceTo, emitEvent, state.currentSpoolEntry});
    _options.batchWriter->prepare(state.pending.last().row);
    // There is no id before the write; the announcement and the hooks follow in settle().
    co_return 0;
  }
  qint64 id = 0;
  // The row gets copies, as the message is still needed for the announcement and the hooks below.
  if (_options.batchWriter) {
    // The message, its user state and its dupe key in one transaction.
    QCoro::Task<StoredAlone> written = storeAlone(
        serverId, TossRow{groupId, message, std::nullopt, score, message.ownPost(), dedupe, {}});
    const StoredAlone stored = co_await written;
    if (stored.id == 0) co_return 0;  // held already under its article number
    if (stored.duplicate) {
      // Its key was remembered meanwhile: it went to Dupes, unscored and unannounced.
      options = {};
      emitEvent = {};
    }
    id = stored.id;
  } else {
    // Separate writes, the message first and its key last, so a failure in between leaves no
    // remembered key without its message.
    QCoro::Task<qint64> insertTask = _ports.messages.insert(groupId, message, std::nullopt);
    id = co_await insertTask;
    if (message.ownPost()) {
      QCoro::Task<> read = _ports.messages.markRead({id}, true);
      co_await read;
    }
    if (score != 0) {
      QCoro::Task<> scoreTask = _ports.messages.setScore(id, score);
      co_await scoreTask;
    }
    if (dedupe) {
      QCoro::Task<> remember = _ports.dupes.remember(serverId, dedupe->msgId, dedupe->area);
      co_await remember;
    }
  }
  if (!message.ownPost() && options.announce && emitEvent)
    emitEvent(SyncMessageStored{groupId, message.to().name()});
  if (!_onStored.isEmpty() && id != 0) {
    const auto it = _state.constFind(serverId);
    QCoro::Task<> hooks =
        runHooks(serverId, id, message,
                 it == _state.constEnd() ? std::nullopt : it->currentSpoolEntry, emitEvent);
    co_await hooks;
  }
  co_return id;
}

// Stores one row as a batch of its own that follows no other, with the same single retry as in
// settle() when the Dupes group is missing.
QCoro::Task<Tosser::StoredAlone> Tosser::storeAlone(qint64 serverId, TossRow row) {
  TossBatch batch;
  const bool keyed = row.dedupe.has_value();
  batch.rows.append(std::move(row));
  batch.outcome = std::make_shared<TossBatchOutcome>();
  if (keyed) {
    QCoro::Task<std::optional<qint64>> found = knownDupesGroup(serverId);
    batch.dupesGroupId = co_await found;
  }
  std::optional<TossBatchResult> result;
  bool needDupes = false;
  try {
    // A copy is passed, so the row is still there for the second try.
    QCoro::Task<TossBatchResult> write = _options.batchWriter->write(batch);
    result = co_await write;
  } catch (const DupesGroupNeededError&) {
    if (batch.dupesGroupId) throw;
    // Only noted here: the group has to be created with a co_await, which a catch block does not
    // allow.
    needDupes = true;
  }
  if (needDupes) {
    QCoro::Task<qint64> dupesTask = specialGroup(serverId, GroupKind::dupes, dupesName);
    batch.dupesGroupId = co_await dupesTask;
    // The first outcome was already set by the failed write, so the second write gets its own.
    batch.outcome = std::make_shared<TossBatchOutcome>();
    QCoro::Task<TossBatchResult> write = _options.batchWriter->write(batch);
    result = co_await write;
  }
  // An id of 0 tells store() that the article was held already; value() gives 0 for an empty list
  // too.
  co_return StoredAlone{result->ids.value(0), result->duplicates.contains(0)};
}

// Looks for the Dupes group without creating it and remembers a miss, so that the server's groups
// are not read again for every batch. An outdated miss does little harm: the write then asks for
// the group, and specialGroup() searches the store once more before creating one.
QCoro::Task<std::optional<qint64>> Tosser::knownDupesGroup(qint64 serverId) {
  const ServerState& state = _state[serverId];
  // An id cached since then, by specialGroup() for instance, overrides the remembered miss.
  if (state.noDupesGroup && !state.specialGroups.contains(int(GroupKind::dupes)))
    co_return std::nullopt;
  QCoro::Task<std::optional<qint64>> found = existingSpecialGroup(serverId, GroupKind::dupes);
  const std::optional<qint64> id = co_await found;
  _state[serverId].noDupesGroup = !id;
  co_return id;
}

// Call it only for a message that has an article number: two missing numbers would compare as
// equal and pass for the same article.
QCoro::Task<bool> Tosser::holdsArticle(qint64 groupId, const IncomingMessage& message) {
  QCoro::Task<QList<qint64>> copiesTask = heldCopies(groupId, message);
  const QList<qint64> copies = co_await copiesTask;
  for (const qint64 id : copies) {
    QCoro::Task<std::optional<MessageSummary>> summaryTask = _ports.messages.getSummary(id);
    const std::optional<MessageSummary> held = co_await summaryTask;
    if (held && held->articleNumber() == message.articleNumber()) co_return true;
  }
  co_return false;
}

// Finds an area's group and caches it under the upper-case name. A miss is not cached, so a group
// created later, by autoCreate() or elsewhere, is found at the next call.
QCoro::Task<std::optional<Group>> Tosser::areaGroup(qint64 serverId, QString area) {
  const QString key = area.toUpper();
  if (const auto it = _state[serverId].areaGroups.constFind(key);
      it != _state[serverId].areaGroups.constEnd())
    co_return *it;
  QCoro::Task<std::optional<Group>> task = _ports.groups.getByName(serverId, area);
  std::optional<Group> group = co_await task;
  if (group) _state[serverId].areaGroups.insert(key, *group);
  co_return group;
}

QCoro::Task<std::optional<Group>> Tosser::autoCreate(qint64 serverId, QString area,
                                                     SyncEmit emitEvent) {
  // Applies to creation only: toss() has already looked for an existing group of that name.
  if (isReservedAreaName(area)) co_return std::nullopt;
  const Group fresh = tosser_detail::newGroup(serverId, area, GroupKind::echo);
  qint64 id = 0;
  bool taken = false;
  try {
    QCoro::Task<qint64> task = _ports.groups.upsert(fresh);
    id = co_await task;
  } catch (const StateError&) {
    // The name is taken to exist already; the second look-up below can return a group of any kind,
    // so the callers check for echo themselves.
    taken = true;
  }
  if (taken) {
    QCoro::Task<std::optional<Group>> lookup = areaGroup(serverId, area);
    co_return co_await lookup;
  }
  // The upsert returns just the id, so the complete group is put together here for the cache.
  Group::Fields f = fresh.fields();
  f.id = id;
  const Group created(f);
  _state[serverId].areaGroups.insert(area.toUpper(), created);
  tosser_detail::log(emitEvent, SyncLogLevel::info, QStringLiteral("auto-created echo ") + area);
  co_return created;
}

// Files netmail in the server's netmail group, without scoring or a dupe check. Mail to an address
// the server's identity does not own is quarantined.
QCoro::Task<> Tosser::netmail(qint64 serverId, IncomingMessage message, SyncEmit emitEvent) {
  if (!_state[serverId].identityRead) {
    QCoro::Task<std::optional<ServerConfig>> task = _ports.servers.getById(serverId);
    const std::optional<ServerConfig> server = co_await task;
    ServerState& state = _state[serverId];
    state.identity = server ? server->identity() : std::nullopt;
    // A flag apart from the identity, so that a server without one is not read again for each
    // netmail.
    state.identityRead = true;
  }
  const std::optional<NodeIdentity> identity = _state[serverId].identity;
  const std::optional<FtnAddress>& to = message.to().ftn();
  // Without an identity, or without an FTN address to compare, the message is accepted. `to`
  // refers into the message and must not be used after the move below.
  if (identity && to && !identity->owns(*to)) {
    QCoro::Task<> task =
        quarantine(serverId, std::move(message), BadMailReason::notForUs, emitEvent);
    co_await task;
    co_return;
  }
  QCoro::Task<qint64> netmailTask = specialGroup(serverId, GroupKind::netmail, netmailName);
  const qint64 gid = co_await netmailTask;
  QCoro::Task<qint64> task =
      store(serverId, gid, std::move(message), {.scored = false, .announce = true}, emitEvent);
  co_await task;
}

// Files in BadMail past store(): no score, hooks or announcement, and no remembered key, so
// retossQuarantined() can later file the message without meeting its own key as a duplicate.
QCoro::Task<> Tosser::quarantine(qint64 serverId, IncomingMessage message, BadMailReason reason,
                                 SyncEmit emitEvent) {
  QCoro::Task<qint64> badTask = specialGroup(serverId, GroupKind::badMail, badMailName);
  const qint64 gid = co_await badTask;
  if (_state[serverId].batching) {
    ServerState& state = _state[serverId];
    state.pending.append(PendingRow{
        TossRow{gid, message, reason, 0, false, std::nullopt, {}}, std::nullopt, {}, std::nullopt});
    _options.batchWriter->prepare(state.pending.last().row);
  } else {
    QCoro::Task<qint64> insert = _ports.messages.insert(gid, message, reason);
    co_await insert;
  }
  QString text = QStringLiteral("quarantined (") + enumName(reason) + QStringLiteral("): ") +
                 tosser_detail::quoted(message.subject());
  if (message.area()) text += QStringLiteral(" in ") + *message.area();
  tosser_detail::log(emitEvent, SyncLogLevel::warning, text);
}

// Goes by the group's kind, not its name, so a renamed or " (system)" group is found too. Only a
// hit is cached.
QCoro::Task<std::optional<qint64>> Tosser::existingSpecialGroup(qint64 serverId, GroupKind kind) {
  if (const auto it = _state[serverId].specialGroups.constFind(int(kind));
      it != _state[serverId].specialGroups.constEnd())
    co_return *it;
  QCoro::Task<QList<Group>> groupsTask = _ports.groups.getByServer(serverId);
  const QList<Group> groups = co_await groupsTask;
  for (const Group& g : groups) {
    if (g.kind() == kind) {
      _state[serverId].specialGroups.insert(int(kind), g.id());
      co_return g.id();
    }
  }
  co_return std::nullopt;
}

// Returns the server's group of this kind and creates it when missing. If another group has the
// name, "Dupes" becomes "Dupes (system)"; when that fails as well, the error goes to the caller.
QCoro::Task<qint64> Tosser::specialGroup(qint64 serverId, GroupKind kind, QString name) {
  QCoro::Task<std::optional<qint64>> found = existingSpecialGroup(serverId, kind);
  std::optional<qint64> id = co_await found;
  if (!id) {
    bool taken = false;
    try {
      QCoro::Task<qint64> task =
          _ports.groups.upsert(tosser_detail::newGroup(serverId, name, kind));
      id = co_await task;
    } catch (const StateError&) {
      taken = true;
    }
    if (taken) {
      QCoro::Task<qint64> task = _ports.groups.upsert(
          tosser_detail::newGroup(serverId, name + QStringLiteral(" (system)"), kind));
      id = co_await task;
    }
  }
  _state[serverId].specialGroups.insert(int(kind), *id);
  co_return *id;
}

// Finds the group that would hold the message's copies but never creates one, since an update of
// held messages has nothing to do in an empty group.
QCoro::Task<std::optional<Group>> Tosser::heldGroup(qint64 serverId, std::optional<QString> area) {
  if (!area) {
    QCoro::Task<QList<Group>> task = _ports.groups.getByServer(serverId);
    const QList<Group> groups = co_await task;
    for (const Group& g : groups)
      if (g.kind() == GroupKind::netmail) co_return g;
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<Group>> lookup = areaGroup(serverId, *area);
  const std::optional<Group> group = co_await lookup;
  if (group && group->kind() == GroupKind::echo) co_return group;
  co_return std::nullopt;
}

// Searches by the news Message-ID first and by MSGID only if that finds nothing. There can be
// several copies, and the callers deal with all of them.
QCoro::Task<QList<qint64>> Tosser::heldCopies(qint64 groupId, const IncomingMessage& message) {
  QList<qint64> ids;
  if (message.nntpMessageId() && !message.nntpMessageId()->isEmpty()) {
    QCoro::Task<QList<qint64>> task =
        _ports.messages.findByIdentity(groupId, std::nullopt, message.nntpMessageId());
    ids = co_await task;
  }
  if (ids.isEmpty() && message.msgId()) {
    QCoro::Task<QList<qint64>> task =
        _ports.messages.findByIdentity(groupId, message.msgId(), std::nullopt);
    ids = co_await task;
  }
  co_return ids;
}

// Returns true when held copies were updated, which tells received() that the message is done.
// False means no identity, no group or no copy.
QCoro::Task<bool> Tosser::remap(qint64 serverId, IncomingMessage message) {
  if (!tosser_detail::hasIdentity(message)) co_return false;
  QCoro::Task<std::optional<Group>> groupTask = heldGroup(serverId, message.area());
  const std::optional<Group> group = co_await groupTask;
  if (!group) co_return false;
  QCoro::Task<QList<qint64>> copiesTask = heldCopies(group->id(), message);
  const QList<qint64> copies = co_await copiesTask;
  if (copies.isEmpty()) co_return false;
  // Set here because the message does not pass through toss(), which does it for new ones.
  message =
      message.withSecurity(trusted(serverId) ? SessionSecurity::secure : SessionSecurity::insecure);
  for (const qint64 id : copies) {
    QCoro::Task<> task = _ports.messages.replaceContent(id, message);
    co_await task;
  }
  co_return true;
}

// Replaces the content of held copies like remap(), but reports why a message is skipped; a
// message that is not held is not filed.
QCoro::Task<> Tosser::refresh(qint64 serverId, IncomingMessage message, SyncEmit emitEvent) {
  message =
      message.withSecurity(trusted(serverId) ? SessionSecurity::secure : SessionSecurity::insecure);
  const QString subject = tosser_detail::quoted(message.subject());
  if (!tosser_detail::hasIdentity(message)) {
    tosser_detail::log(
        emitEvent, SyncLogLevel::debug,
        QStringLiteral("refresh: ") + subject + QStringLiteral(" carries no identity — skipped"));
    co_return;
  }
  QCoro::Task<std::optional<Group>> groupTask = heldGroup(serverId, message.area());
  const std::optional<Group> group = co_await groupTask;
  if (!group) co_return;
  // Remembered per group, so the notice appears once for each in a session and not for each
  // message.
  if (!_state[serverId].refreshAnnounced.contains(group->id())) {
    _state[serverId].refreshAnnounced.insert(group->id());
    tosser_detail::log(emitEvent, SyncLogLevel::info,
                       QStringLiteral("refreshing ") +
                           tosser_detail::areaOrNetmail(message.area()) +
                           QStringLiteral(" from the server: held copies are updated in place, "
                                          "nothing is added or removed"));
  }
  QCoro::Task<QList<qint64>> copiesTask = heldCopies(group->id(), message);
  const QList<qint64> copies = co_await copiesTask;
  if (copies.isEmpty()) {
    tosser_detail::log(
        emitEvent, SyncLogLevel::debug,
        QStringLiteral("refresh: ") + subject + QStringLiteral(" is not held locally — skipped"));
    co_return;
  }
  for (const qint64 id : copies) {
    QCoro::Task<> task = _ports.messages.replaceContent(id, message);
    co_await task;
  }
}

// Brings the held messages' read and starred marks in line with the server's, matched by article
// number. handle() has flushed before, so messages fetched just before the marks are already in
// the store.
QCoro::Task<> Tosser::applyFlags(qint64 serverId, SyncFlagsReceived event) {
  if (event.flags.isEmpty()) co_return;
  std::optional<qint64> gid;
  if (!event.area) {
    QCoro::Task<qint64> task = specialGroup(serverId, GroupKind::netmail, netmailName);
    gid = co_await task;
  } else {
    QCoro::Task<std::optional<Group>> task = areaGroup(serverId, *event.area);
    const std::optional<Group> group = co_await task;
    if (group && group->kind() == GroupKind::echo) gid = group->id();
  }
  if (!gid) co_return;
  // Only the numbered messages' marks: the comparison needs nothing else of the group's rows.
  QCoro::Task<QList<ArticleMarks>> listTask = _ports.messages.articleMarks(*gid);
  const QList<ArticleMarks> messages = co_await listTask;
  QList<qint64> toRead, toUnread;
  QList<std::pair<qint64, bool>> toStar;
  for (const ArticleMarks& m : messages) {
    const auto it = event.flags.constFind(m.articleNumber);
    // The server reported nothing for this article, so its marks stay as they are.
    if (it == event.flags.constEnd()) continue;
    // Only differences are collected: read on the server and unread here goes to `toRead`, the
    // opposite to `toUnread`, and equal marks cause no write.
    if (it->read != m.read) (it->read ? toRead : toUnread).append(m.id);
    if (event.applyStarred && it->starred != m.starred) toStar.append({m.id, it->starred});
  }
  if (toStar.isEmpty() && toRead.isEmpty() && toUnread.isEmpty()) co_return;
  // All of the folder's changes at once: the store writes them in one transaction.
  QCoro::Task<> task =
      _ports.messages.setFlags(std::move(toStar), std::move(toRead), std::move(toUnread));
  co_await task;
}

// Clears the group's article numbers, because under the new numbering an old one may belong to
// another message and would bring it the wrong marks. Rows that were held back with old numbers
// have been flushed by handle() and are cleared too.
QCoro::Task<> Tosser::renumbered(qint64 serverId, SyncFolderRenumbered event, SyncEmit emitEvent) {
  QCoro::Task<std::optional<Group>> groupTask = heldGroup(serverId, event.area);
  const std::optional<Group> group = co_await groupTask;
  if (!group) co_return;
  QCoro::Task<> task = _ports.messages.clearArticleNumbers(group->id());
  co_await task;
  tosser_detail::log(emitEvent, SyncLogLevel::warning,
                     tosser_detail::areaOrNetmail(event.area) +
                         QStringLiteral(": the server renumbered the folder — held messages are "
                                        "re-matched by identity; those outside the re-fetched "
                                        "window no longer sync read marks"));
}

// Records the uplink's product code when it differs from the stored one; a code of 0 is ignored.
QCoro::Task<> Tosser::productSeen(qint64 serverId, int code) {
  if (code == 0) co_return;
  if (_state[serverId].lastProductCode == code) co_return;
  QCoro::Task<std::optional<ServerConfig>> task = _ports.servers.getById(serverId);
  const std::optional<ServerConfig> server = co_await task;
  if (!server || server->uplinkProductCode() != code) {
    QCoro::Task<> write = _ports.servers.setUplinkProductCode(serverId, code);
    co_await write;
  }
  // Set only after the look-up and the write have succeeded, so a failure lets the next sighting
  // try again, while a repeated code costs no further read.
  _state[serverId].lastProductCode = code;
}

// Tosses a message from BadMail again and returns the group it went to, which is Dupes for a
// duplicate. An empty result means that it was not filed. Removing the quarantined copy is left to
// the caller.
QCoro::Task<std::optional<qint64>> Tosser::retossQuarantined(qint64 serverId,
                                                             IncomingMessage message,
                                                             SyncEmit emitEvent) {
  // Goes by the security stored in the message, not by a current session's trust. toss() marks
  // messages of an untrusted session insecure, so as they stand those are turned down here.
  if (!message.area() || message.security() != SessionSecurity::secure) co_return std::nullopt;
  QCoro::Task<std::optional<Group>> lookup = areaGroup(serverId, *message.area());
  std::optional<Group> group = co_await lookup;
  if (!group) {
    QCoro::Task<std::optional<Group>> create = autoCreate(serverId, *message.area(), emitEvent);
    group = co_await create;
  }
  if (!group || group->kind() != GroupKind::echo) co_return std::nullopt;
  QCoro::Task<qint64> deliver = deliverEcho(serverId, *group, std::move(message), emitEvent);
  const qint64 filed = co_await deliver;
  co_return filed;
}

}  // namespace lw
