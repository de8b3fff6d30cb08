// The batch loop of the session: offering and streaming our files, the uplink's answers to them,
// M_EOB, M_ERR, M_BSY, and whether another batch follows.
#include <QRegularExpression>

#include "ftn/binkp/sanitize.h"
#include "ftn/binkp/session.h"
#include "ftn/inbound_sink.h"

namespace lw {

namespace {
namespace session_transfer_detail {

// Leading blanks of every kind are skipped, but the field ends at the first plain space, so "
// a.zip 10 5" gives "a.zip". An empty or all-blank argument gives an empty string. The field comes
// back as it stood on the wire, with no unescaping, which is what the comparisons with wireName
// rely on.
QString firstField(const QString& argument) {
  qsizetype start = 0;
  while (start < argument.size() && argument[start].isSpace()) ++start;
  qsizetype end = argument.indexOf(u' ', start);
  return end < 0 ? argument.mid(start) : argument.mid(start, end - start);
}

// Runs of blanks count as one separator and empty parts are dropped, so a blank argument gives an
// empty list, not a list holding one empty string. Callers must check the size before they index.
QStringList fieldsOf(const QString& argument) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return argument.trimmed().split(blanks, Qt::SkipEmptyParts);
}

// For log texts: the cast truncates, so 1500 ms reads as "1".
QString seconds(std::chrono::milliseconds d) {
  return QString::number(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace session_transfer_detail
}  // namespace

using namespace session_transfer_detail;

// The order of the tests is the priority: a file coming in hides whatever we still have to send,
// and finishing is reported once nothing of ours is queued, awaiting M_GET or unanswered.
BinkpPhase BinkpSession::transferPhaseOf(const Batch& batch) const {
  if (batch.inbound) return BinkpPhase::receiving;
  if (batch.queue.empty() && !batch.awaitingGet && _pendingAcks.isEmpty())
    return BinkpPhase::finishing;
  return BinkpPhase::sending;
}

// Ours is outstanding from its place in the queue until its M_GOT or M_SKIP. transferLoop() uses
// this to tell whether a closed connection cut a deferred file.
bool BinkpSession::oursOutstanding(const Batch& b) const {
  return !b.queue.empty() || !_pendingAcks.isEmpty() || b.awaitingGet;
}

// The queue needs no test of its own: sendEob() is reached from offerNext() with the queue empty,
// so eobSent implies it. Sealed files still on their way to disk keep the batch open, because
// their M_GOTs have yet to go out.
bool BinkpSession::batchOver(const Batch& b) const {
  return b.remoteEob && b.eobSent && !b.inbound && _pendingAcks.isEmpty() && !b.awaitingGet &&
         !commitsOutstanding();
}

// The text serves both as the label of the wait in next() and as the reason when the connection
// closes. With no M_EOB yet and two files unanswered it reads "remote M_EOB, M_GOT/M_SKIP for 2
// file(s)".
QString BinkpSession::waitingFor(const Batch& b) const {
  QStringList parts;
  if (!b.remoteEob) parts.append(QStringLiteral("remote M_EOB"));
  if (b.inbound)
    parts.append(QStringLiteral("rest of ") + b.inbound->localName + QStringLiteral(" (") +
                 QString::number(b.inbound->position) + u'/' + QString::number(b.inbound->size) +
                 QStringLiteral(" bytes)"));
  if (_heldInbound)
    parts.append(QStringLiteral("proof of commit for ") + _heldInbound->localName +
                 QStringLiteral(" (ND hold)"));
  if (!_pendingAcks.isEmpty())
    parts.append(QStringLiteral("M_GOT/M_SKIP for ") + QString::number(_pendingAcks.size()) +
                 QStringLiteral(" file(s)"));
  if (b.awaitingGet) parts.append(QStringLiteral("M_GET for ") + b.awaitingGet->name);
  return parts.isEmpty() ? QStringLiteral("the remote") : parts.join(QStringLiteral(", "));
}

// Zero stands for "no timer", so this may be called at any time and more than once.
void BinkpSession::cancelGetTimer() {
  if (_getTimer) _timers.cancel(_getTimer);
  _getTimer = 0;
}

// Checked before each pass of the batch loop, between frames, when no handler is halfway through a
// change. With QT_NO_DEBUG defined the body is empty, so nothing may depend on it for its effect.
void BinkpSession::assertInvariants() const {
#ifndef QT_NO_DEBUG
  // Every offered file awaits its M_GOT or M_SKIP, and nothing else does.
  Q_ASSERT(_offered.size() == _pendingAcks.size());
  // Together with the equal sizes above, this makes the two sets of names identical. Code that
  // adds to or removes from one must do the same to the other before the next frame is read.
  for (const QString& name : _pendingAcks) Q_ASSERT(_offered.contains(name));
  // ND for sending: one file outstanding at a time.
  Q_ASSERT(!ndSend() || _pendingAcks.size() <= 1);
  if (_batch) {
    // 4: no two files of one name in a batch's queue, nor one queued while offered.
    QSet<QString> names;
    // _offered is keyed by name: a second file of the same name would overwrite the first there,
    // and one M_GOT could not tell which of them it answers.
    for (const BinkpOutboundFile& f : _batch->queue) {
      Q_ASSERT(!names.contains(f.name) && !_offered.contains(f.name));
      names.insert(f.name);
    }
    // 2: the file being received is never the held one.
    Q_ASSERT(!_batch->inbound || !_heldInbound || _batch->inbound.get() != _heldInbound.get());
  }
#endif
}

// The common way out for endings before the session completes: it gives up the partial and the
// held file, then lets the commits settle. It sends nothing about the outcome itself, so an M_ERR
// has to be sent by the caller beforehand.
QCoro::Task<void> BinkpSession::endEarly(Batch& batch) {
  // Taken before the aborts, since transferPhaseOf() looks at b.inbound and abortCurrent() empties
  // it. A phase recorded earlier is kept.
  if (!_failurePhase) _failurePhase = phase();
  cancelGetTimer();
  // Both aborts leave data behind for a resume or re-offer. The held file goes through hold() and
  // not through a commit, because the sender has not proven that it saw our M_GOT.
  co_await abortCurrent(batch);
  co_await abortHeld();
  // The committer finishes the files already complete (their M_GOTs go out if they still can;
  // one lost on the way is answered on the re-offer, the file being committed). After a failed
  // commit, what is left stays complete in the partial folder, unacknowledged: the uplink offers
  // it again and it finishes at once from there.
  auto settling = settleCommits();
  co_await settling;
}

// Runs batches until neither side has more to say. Each batch offers our files, then handles one
// frame per pass until batchOver(). A handler that returns a result ends the session with it;
// otherwise the end of the batch decides whether another follows.
QCoro::Task<BinkpSessionResult> BinkpSession::transferLoop() {
  _transferStarted = true;
  // An ND status among our files means an earlier acknowledgement is still without proof. The
  // first one found is taken as the unproven file before anything is sent.
  for (const BinkpOutboundFile& f : _files) {
    if (f.ndStatus) {
      _unprovenFile = f.name;
      break;
    }
  }
  // A copy: batches move files out of the source, while _files keeps the full list.
  std::deque<BinkpOutboundFile> source(_files.begin(), _files.end());
  for (;;) {
    // 2. A new batch. 4: from a second file under a name already in this batch on, the files
    // wait for the next one, in their order (an attachment still goes before its netmail).
    _batch = std::make_unique<Batch>();
    // The reference holds for one round, as the next round replaces *_batch. Code that runs later,
    // such as the M_GET timer, must go through _batch instead.
    Batch& b = *_batch;
    QSet<QString> names;
    std::deque<BinkpOutboundFile> later;
    for (BinkpOutboundFile& f : source) {
      // With the names a, b, a, c, this batch takes a and b, and the next one gets a and c. The
      // file c waits although its name is free, because sending it now would put it ahead of the
      // second a.
      if (!later.empty() || names.contains(f.name)) {
        later.push_back(std::move(f));
      } else {
        names.insert(f.name);
        b.queue.push_back(std::move(f));
      }
    }
    source.clear();
    _deferred = std::move(later);
    // Files of ours count as traffic from the start; onMFile() sets the flag for the uplink's.
    b.hadTraffic = !b.queue.empty();
    b.restart = _restartRound;
    // Set for a restart batch that carries deferred files. A connection closed on those is a
    // failure even where a restart round would otherwise end clean.
    b.carriesOurs = b.restart && !b.queue.empty();
    _batchCommands = 0;
    // Without NR this offers the whole queue and our M_EOB before the first frame is read. With NR
    // it stops at the first file, and the answers to it bring the following offers.
    offerNext(b);

    // 3. Until both M_EOBs have passed and nothing is outstanding.
    while (!batchOver(b)) {
      assertInvariants();
      std::optional<BinkpFrame> frame;
      // A catch block cannot contain co_await, so the handlers only note what happened and
      // endEarly() is awaited after them.
      bool startExpired = false;
      std::optional<QString> restartError;
      try {
        std::optional<std::chrono::milliseconds> within;
        // The bound covers only the wait for the first frame of a batch that may end clean. Once a
        // frame has come, framesReceived is above zero and next() gets no such bound.
        if (endsClean(b) && b.framesReceived == 0) within = _config.batchStartTimeout;
        // This is batchOver() except for the commits. Waiting for a frame here could stall, as the
        // sender has nothing left to send. drainCommits() rethrows a failed commit, which then
        // takes the same path as a failed read.
        if (b.remoteEob && b.eobSent && !b.inbound && _pendingAcks.isEmpty() && !b.awaitingGet &&
            commitsOutstanding()) {
          // Only our acknowledgements are missing: the sender has sent all of this batch.
          auto draining = drainCommits();
          co_await draining;
          continue;
        }
        const QString awaited = waitingFor(b);
        auto reading = next(awaited, within);
        frame = co_await reading;
      } catch (const BoundExpired&) {
        startExpired = true;
      } catch (...) {
        // With a file half received, or in a batch that may not end clean, the error goes to the
        // caller. Otherwise it becomes a clean end, since the earlier batches are done.
        if (!endsClean(b) || b.inbound) throw;
        restartError = exceptionText(std::current_exception());
      }
      if (startExpired) {
        log(BinkpLogLevel::info,
            QStringLiteral("remote did not start batch ") + QString::number(_batchesDone + 1) +
                QStringLiteral(" within ") + seconds(_config.batchStartTimeout) +
                QStringLiteral("s — ending"));
        co_await endEarly(b);
        co_return result(BinkpOutcome::ok);
      }
      if (restartError) {
        log(BinkpLogLevel::warning, QStringLiteral("restart round aborted (") + *restartError +
                                        QStringLiteral(") — ending clean"));
        co_await endEarly(b);
        co_return result(BinkpOutcome::ok);
      }
      // No frame means the connection was closed. Before the uplink's M_EOB that is a failure
      // unless the batch may end clean; after it, only unanswered files in a batch with
      // carriesOurs make it one.
      if (!frame) {
        // A deferred file of ours that was cut is a failure even after the uplink's M_EOB.
        const bool failed =
            (!endsClean(b) && !b.remoteEob) || (b.carriesOurs && oursOutstanding(b));
        co_await endEarly(b);
        if (!failed) co_return result(BinkpOutcome::ok);
        const QString what = waitingFor(b);
        co_return result(BinkpOutcome::failed,
                         QStringLiteral("connection closed while waiting for ") + what,
                         BinkpFailureKind::connectionClosed, what);
      }
      ++b.framesReceived;
      HandlerResult handled;
      if (const auto* data = std::get_if<DataFrame>(&*frame)) {
        handled = co_await onData(b, *data);
      } else {
        const CommandFrame c = std::get<CommandFrame>(*frame);
        // Counts commands of every kind, M_NUL and ignored ones included. The total is weighed at
        // the end of the batch, where more than two mean traffic.
        ++_batchCommands;
        // Reset before the switch, because onMFile() may set it again for this very command. Data
        // that follows a file acked without transfer is then dropped with a debug line instead of
        // a warning.
        _ackedWithoutTransfer.reset();
        switch (BinkpCommand(c.command())) {
          case BinkpCommand::nul:
            handleNul(c.argument());
            break;
          case BinkpCommand::file:
            co_await onMFile(b, c.argument());
            break;
          case BinkpCommand::eob:
            co_await onMEob(b);
            break;
          case BinkpCommand::got:
            handled = co_await onMGot(b, c.argument());
            break;
          case BinkpCommand::err:
          case BinkpCommand::bsy:
            handled = co_await onRemoteStop(b, c);
            break;
          case BinkpCommand::get:
            onMGet(b, c.argument());
            break;
          case BinkpCommand::skip:
            handled = co_await onMSkip(b, c.argument());
            break;
          default:
            log(BinkpLogLevel::debug, QStringLiteral("ignoring ") + binkpCommandName(c.command()) +
                                          QStringLiteral(" in transfer"));
        }
      }
      // Handlers that return a result have already run endEarly(), so only the timer is left to
      // clear.
      if (handled) {
        cancelGetTimer();
        co_return *handled;
      }
    }

    // 4. The batch is over.
    cancelGetTimer();
    _restartRound = true;
    ++_batchesDone;
    // The files put off for their names become the source of the next batch, where the split by
    // name runs again. Three files of one name thus take three batches.
    source = std::move(_deferred);
    _deferred.clear();
    // Two commands or fewer, with no file on either side, count as an empty batch. Deferred files
    // force a restart even after an otherwise quiet one.
    const bool traffic = b.hadTraffic || _batchCommands > 2 || !source.empty();
    // Version 1.0 gives 100 and stops after one batch; 1.1 gives 101 and may go on.
    if (_major * 100 + _minor <= 100) break;
    if (traffic) {
      if (_batchesDone >= _config.maxBatches) {
        log(BinkpLogLevel::warning, QStringLiteral("batch cap (") +
                                        QString::number(_config.maxBatches) +
                                        QStringLiteral(") reached — ending clean"));
        break;
      }
      log(BinkpLogLevel::debug,
          QStringLiteral("batch carried ") + QString::number(_batchCommands) +
              QStringLiteral(" commands and remote is binkp/") + QString::number(_major) + u'.' +
              QString::number(_minor) +
              QStringLiteral(" — restarting for a possible same-session reply"));
      continue;
    }
    if (_batchesDone >= _config.maxBatches) break;
    // After an empty batch we do not open another ourselves, but give the uplink a chance to. If
    // it does, the new batch starts with an empty source and our M_EOB goes out at once.
    if (!co_await peerOpensRound()) break;
  }
  // The order matters: drainCommits() throws if a commit failed, so _completed is not set in that
  // case. A file still held without proof is then kept for its re-offer.
  auto draining = drainCommits();
  co_await draining;
  co_await abortHeld();
  _completed = true;
  co_return result(BinkpOutcome::ok);
}

// Returns true if the uplink starts another batch within the linger time. The session has done its
// work by now, so a timeout, a closed connection or a read error simply gives false.
QCoro::Task<bool> BinkpSession::peerOpensRound() {
  const qint64 started = _clock.nowMillis();
  const qint64 limit = _config.lingerTimeout.count();
  while (_clock.nowMillis() - started < limit) {
    // The limit covers the whole linger, not each frame: with 5000 ms allowed and 2000 gone, the
    // next read gets 3000. A stream of M_NULs therefore cannot hold the session open.
    const auto remaining = std::chrono::milliseconds(limit - (_clock.nowMillis() - started));
    std::optional<BinkpFrame> frame;
    try {
      const QString awaited = QStringLiteral("the remote to close");
      auto reading = next(awaited, remaining);
      frame = co_await reading;
    } catch (const BoundExpired&) {
      co_return false;
    } catch (...) {
      log(BinkpLogLevel::debug,
          QStringLiteral("closing linger ended: ") + exceptionText(std::current_exception()));
      co_return false;
    }
    if (!frame) co_return false;
    const auto* c = std::get_if<CommandFrame>(&*frame);
    if (!c) continue;
    if (c->is(BinkpCommand::nul)) {
      handleNul(c->argument());
    } else if (c->is(BinkpCommand::file) || c->is(BinkpCommand::eob)) {
      log(BinkpLogLevel::debug, QStringLiteral("remote opened batch ") +
                                    QString::number(_batchesDone + 1) + QStringLiteral(" with ") +
                                    binkpCommandName(c->command()) +
                                    QStringLiteral(" — answering"));
      // The frame belongs to the batch that transferLoop() has yet to create, so it is put back
      // for that batch's first read and not handled here.
      _pushedBack = *frame;
      co_return true;
    } else if (c->is(BinkpCommand::err) || c->is(BinkpCommand::bsy)) {
      log(BinkpLogLevel::warning, QStringLiteral("remote ") + binkpCommandName(c->command()) +
                                      QStringLiteral(" after the session completed: ") +
                                      c->argument());
      co_return false;
    } else {
      log(BinkpLogLevel::debug, QStringLiteral("ignoring ") + binkpCommandName(c->command()) +
                                    QStringLiteral(" while closing"));
    }
  }
  co_return false;
}

// Moves our side on: it offers what the mode allows, or sends M_EOB when the queue is empty. It
// clears awaitingGet and its timer first, so callers must be finished with the file that was
// awaited.
void BinkpSession::offerNext(Batch& b) {
  cancelGetTimer();
  b.awaitingGet.reset();
  if (ndSend() && !_pendingAcks.isEmpty()) return;  // one file at a time
  for (;;) {
    if (b.queue.empty()) {
      sendEob(b);
      return;
    }
    BinkpOutboundFile f = std::move(b.queue.front());
    b.queue.pop_front();
    // Entered in both sets before anything is sent, so that an answer finds the file and the two
    // stay equal.
    _offered.insert(f.name, f);
    _pendingAcks.insert(f.name);
    const QString size = QString::number(f.size());
    // Offered from its own end: a file of 300 bytes is offered at 300, so no data follows. An
    // uplink that lost its copy answers with an M_GET for a lower offset, which onMGet() handles.
    if (f.ndStatus && !_nrMode) {
      streamFrom(f, f.size());
      log(BinkpLogLevel::info, QStringLiteral("offered ND status ") + f.name +
                                   QStringLiteral(" (") + size + QStringLiteral(" bytes)"));
      continue;
    }
    if (_nrMode) {
      // With NR the offset is -1 and the data waits for the uplink's M_GET, so the loop stops here
      // with one file awaited. The next offer comes from onMGet(), onMGot(), onMSkip() or the
      // timer.
      b.awaitingGet = f;
      send(CommandFrame(BinkpCommand::file,
                        fileArgument(f.name, f.size(), f.time) + QStringLiteral(" -1")));
      log(BinkpLogLevel::info,
          QStringLiteral("offered ") + f.name + QStringLiteral(" (") + size +
              QStringLiteral(" bytes, ") +
              (f.ndStatus ? QStringLiteral("ND status") : QStringLiteral("NR")) +
              QStringLiteral(") — awaiting M_GET"));
      armGetTimer(b, f);
      return;
    }
    streamFrom(f, 0);
    log(BinkpLogLevel::info, QStringLiteral("offered ") + f.name + QStringLiteral(" (") + size +
                                 QStringLiteral(" bytes)"));
  }
}

// Fallback for an uplink that does not answer an NR offer: after getTimeout the file is streamed
// from 0 and the queue moves on.
void BinkpSession::armGetTimer(Batch& b, const BinkpOutboundFile& file) {
  const QString name = file.name;
  // The callback takes the name by value and looks the batch up again, since the batch or the
  // awaited file may have changed by the time it fires. A mismatch makes it do nothing.
  _getTimer = _timers.startSingleShot(_config.getTimeout, [this, name] {
    // Cleared first: the timer has fired, and offerNext() below would otherwise cancel a spent id.
    _getTimer = 0;
    if (!_batch || !_batch->awaitingGet || _batch->awaitingGet->name != name) return;
    log(BinkpLogLevel::warning, QStringLiteral("no M_GET for ") + name +
                                    QStringLiteral(" within ") + seconds(_config.getTimeout) +
                                    QStringLiteral("s — streaming from 0"));
    // No coroutine awaits this callback, so a failed send is logged here and goes no further.
    try {
      const BinkpOutboundFile f = *_batch->awaitingGet;
      streamFrom(f, 0);
      offerNext(*_batch);
    } catch (...) {
      log(BinkpLogLevel::debug,
          QStringLiteral("NR fallback send failed: ") + exceptionText(std::current_exception()));
    }
  });
}

void BinkpSession::sendEob(Batch& b) {
  // offerNext() comes here each time it finds the queue empty, which may happen after several
  // answers; the flag keeps it to one M_EOB per batch.
  if (b.eobSent) return;
  // Under ND our M_EOB waits for the answer to the last file; that answer calls offerNext(), which
  // leads back here.
  if (ndSend() && !_pendingAcks.isEmpty()) return;
  b.eobSent = true;
  send(CommandFrame(BinkpCommand::eob, QString()));
}

// Settles a name that is in use both ways at once, by size. While we receive x of 500 bytes and
// offer our own x of 300, "x 500" means the incoming file and "x 300" ours. With no readable size,
// or with equal sizes, the answer counts as one to our offer.
bool BinkpSession::withdrawsInbound(const QString& argument, const QString& name,
                                    const Batch& b) const {
  if (!b.inbound || b.inbound->wireName != name) return false;
  const QStringList fields = fieldsOf(argument);
  bool ok = false;
  const qint64 size = fields.size() > 1 ? fields[1].toLongLong(&ok) : 0;
  if (!ok || size != b.inbound->size) return false;
  const auto ours = _offered.constFind(name);
  return ours != _offered.constEnd() && ours->size() != b.inbound->size;
}

// Called once a file has its M_GOT or M_SKIP. Whoever needs _streamed for that file must read it
// before this call.
void BinkpSession::settled(const QString& name) {
  // A later batch may offer another file under this name: it starts unstreamed and uncounted.
  _streamed.remove(name);
  _getCounts.remove(name);
}

QCoro::Task<BinkpSession::HandlerResult> BinkpSession::onMGot(Batch& b, const QString& argument) {
  const QString name = firstField(argument);
  if (_pendingAcks.contains(name) && !withdrawsInbound(argument, name, b)) {
    const BinkpOutboundFile file = _offered.take(name);
    _pendingAcks.remove(name);
    _sender.cancel(name);  // the uplink has it: the rest of its data is not needed
    // Read before settled() removes the name from _streamed. Under ND a streamed file is
    // acknowledged but not yet proven, and its name is kept until a later answer or M_EOB proves
    // it.
    const bool ndUnproven = ndSend() && _streamed.contains(name);
    settled(name);
    _unprovenFile = ndUnproven ? std::optional<QString>(name) : std::nullopt;
    // The number of the batch in which the M_GOT came; onMEob() compares it with the current one.
    _unprovenBatch = _batchesDone;
    // Awaited in a statement of its own: GCC 12 destroys the temporaries of a co_await inside
    // ?: twice.
    bool recorded = true;
    if (_onAcked) {
      QCoro::Task<bool> recording = _onAcked(file, ndUnproven);
      recorded = co_await std::move(recording);
    }
    // Without a stored ND status the unproven state would not outlive the session, so the session
    // ends here as failed.
    if (!recorded) {
      if (!_failurePhase) _failurePhase = phase();
      _unprovenFile.reset();
      log(BinkpLogLevel::error, QStringLiteral("cannot persist the ND status for ") + name +
                                    QStringLiteral(" — ending the session; the file stays queued"));
      send(CommandFrame(BinkpCommand::err, QStringLiteral("cannot persist ND status")));
      co_await endEarly(b);
      co_return result(
          BinkpOutcome::failed,
          QStringLiteral("ND status for ") + name + QStringLiteral(" could not be persisted"),
          BinkpFailureKind::other);
    }
    if (file.ndStatus) {
      log(BinkpLogLevel::info,
          QStringLiteral("remote M_GOT ND status ") + name + QStringLiteral(" — ") +
              (_unprovenFile == name ? QStringLiteral("held again, awaiting proof")
                                     : QStringLiteral("resolved")));
    } else {
      log(BinkpLogLevel::info,
          QStringLiteral("remote M_GOT ") + name + QStringLiteral(" — delivered"));
    }
    const bool wasAwaited = b.awaitingGet && b.awaitingGet->name == name;
    // Under ND the next file had to wait for this answer, and with NR the M_GOT may come in place
    // of the awaited M_GET. Otherwise the whole queue has been offered already.
    if (ndSend() || wasAwaited) offerNext(b);
    co_return std::nullopt;
  }
  if (b.inbound && b.inbound->wireName == name) {
    log(BinkpLogLevel::info, QStringLiteral("remote M_GOT ") + b.inbound->localName +
                                 QStringLiteral(" mid-receive — partial kept"));
    co_await abortCurrent(b);
  }
  co_return std::nullopt;
}

QCoro::Task<BinkpSession::HandlerResult> BinkpSession::onMSkip(Batch& b, const QString& argument) {
  const QString name = firstField(argument);
  // The answer is not for a file of ours, or its size shows that it means the one coming in.
  if (!_pendingAcks.contains(name) || withdrawsInbound(argument, name, b)) {
    if (b.inbound && b.inbound->wireName == name) {
      log(BinkpLogLevel::info, QStringLiteral("remote withdrew ") + b.inbound->localName +
                                   QStringLiteral(" (M_SKIP) — partial kept"));
      co_await abortCurrent(b);
    } else {
      log(BinkpLogLevel::debug, QStringLiteral("remote M_SKIP: ") + argument);
    }
    co_return std::nullopt;
  }
  const BinkpOutboundFile file = _offered.take(name);
  _pendingAcks.remove(name);
  _sender.cancel(name);
  settled(name);
  // An ND status must be settled before anything else is sent, so a skip of it ends the session,
  // unlike a skip of an ordinary file, which just stays queued.
  if (file.ndStatus) {
    _ndStatusSkipped = true;
    if (!_failurePhase) _failurePhase = phase();
    send(CommandFrame(BinkpCommand::err, QStringLiteral("Cannot skip ND-status")));
    co_await endEarly(b);
    co_return result(
        BinkpOutcome::failed,
        QStringLiteral("remote M_SKIP on the ND status ") + name +
            QStringLiteral(" — it must accept the re-offer before anything else is sent"),
        BinkpFailureKind::remoteError);
  }
  // An answer about another file ends the wait for proof of the earlier one. With no unproven file
  // the comparison is true as well, and the reset does nothing.
  if (_unprovenFile != name) _unprovenFile.reset();
  log(BinkpLogLevel::info,
      QStringLiteral("remote M_SKIP ") + name + QStringLiteral(" — kept queued"));
  const bool wasAwaited = b.awaitingGet && b.awaitingGet->name == name;
  if (ndSend() || wasAwaited) offerNext(b);
  co_return std::nullopt;
}

// Serves both the grant of an NR offer and a resume in the middle of a stream. The argument is
// name, size, time and offset; the size and time are not compared with ours.
void BinkpSession::onMGet(Batch& b, const QString& argument) {
  const QStringList fields = fieldsOf(argument);
  const QString name = fields.isEmpty() ? QString() : unescapeBinkpName(fields[0]);
  bool ok = false;
  // With fewer than four fields ok stays false, so a missing offset is ignored and not read as 0.
  // An offset equal to the size is valid and means that no data is left to send.
  const qint64 offset = fields.size() > 3 ? fields[3].toLongLong(&ok) : 0;
  const auto ours = _offered.constFind(name);
  if (ours == _offered.constEnd() || !ok || offset < 0 || offset > ours->size()) {
    log(BinkpLogLevel::debug, QStringLiteral("ignoring M_GET: ") + argument);
    return;
  }
  int& count = _getCounts[name];
  // Eight requests per file are honoured and the ninth is ignored, so an uplink that keeps
  // repositioning cannot make us send the same data without end. settled() restarts the count.
  if (count >= 8) {
    log(BinkpLogLevel::warning,
        QStringLiteral("M_GET reposition cap reached for ") + name + QStringLiteral(" — ignoring"));
    return;
  }
  ++count;
  // A copy, because _offered may lose this entry or take in new ones below, which would leave the
  // iterator invalid.
  const BinkpOutboundFile file = *ours;
  if (_unprovenFile != name) _unprovenFile.reset();
  const bool wasAwaited = b.awaitingGet && b.awaitingGet->name == name;
  // Without a path there is no data to send. Taking the file out of both sets lets the batch
  // finish, as no M_GOT can be expected for it.
  if (file.ndStatus && offset < file.size() && !file.path) {
    // The uplink dropped its copy and ours is gone too: nothing can be sent, and the file is not
    // delivered. Say so rather than call it resolved.
    send(CommandFrame(BinkpCommand::file, fileArgument(file.name, file.size(), file.time) + u' ' +
                                              QString::number(offset)));
    _pendingAcks.remove(name);
    _offered.remove(name);
    if (_unprovenFile == name) _unprovenFile.reset();
    log(BinkpLogLevel::error, QStringLiteral("remote M_GET ND status ") + name +
                                  QStringLiteral(" at ") + QString::number(offset) +
                                  QStringLiteral(" — it no longer holds the copy, and no copy is "
                                                 "kept here — ") +
                                  name + QStringLiteral(" is lost"));
    offerNext(b);
    return;
  }
  if (file.ndStatus && offset < file.size()) {
    // The uplink no longer holds its copy: send ours again from the asked offset; it stays
    // pending until its M_GOT.
    log(BinkpLogLevel::info, QStringLiteral("remote M_GET ND status ") + name +
                                 QStringLiteral(" at ") + QString::number(offset) +
                                 QStringLiteral(" — it no longer holds the copy; sending it again "
                                                "from there"));
  } else {
    log(BinkpLogLevel::info, QStringLiteral("remote M_GET ") + name + QStringLiteral(" at ") +
                                 QString::number(offset) + QStringLiteral(" — sending from there"));
  }
  // The timer goes before the data does, or it could fire later and stream the file from 0 as
  // well.
  if (wasAwaited) {
    cancelGetTimer();
    b.awaitingGet.reset();
  }
  streamFrom(file, offset);
  // Only the grant of the awaited offer moves the queue on; a reposition of a file already
  // streaming leaves it alone.
  if (wasAwaited) offerNext(b);
}

// The M_EOB shows that the sender went on after our M_GOT, so a held file counts as proven.
// commitHeld() seals it, and batchOver() then waits until it is committed.
QCoro::Task<void> BinkpSession::onMEob(Batch& b) {
  b.remoteEob = true;
  co_await commitHeld();
  // The uplink's M_EOB of a later batch than the one of the acknowledgement: our M_EOB that
  // followed the acknowledgement reached it.
  if (_unprovenFile && _batchesDone > _unprovenBatch) {
    log(BinkpLogLevel::debug, QStringLiteral("restart-batch M_EOB proves ") + *_unprovenFile +
                                  QStringLiteral(" committed"));
    _unprovenFile.reset();
  }
  // The partial has to be let go here, as batchOver() stays false while b.inbound is set.
  if (b.inbound) {
    log(BinkpLogLevel::debug,
        b.inbound->localName + QStringLiteral(" still in flight at M_EOB — keeping partial"));
    co_await abortCurrent(b);
  }
}

// Handles M_ERR and M_BSY alike: what was received is settled first, whatever the outcome. In a
// batch that may end clean the result is ok and the uplink's text goes to the log; otherwise it
// becomes the failure.
QCoro::Task<BinkpSession::HandlerResult> BinkpSession::onRemoteStop(Batch& b,
                                                                    const CommandFrame& frame) {
  const bool busy = frame.is(BinkpCommand::bsy);
  co_await endEarly(b);
  if (!endsClean(b)) {
    if (busy)
      co_return result(BinkpOutcome::busy,
                       QStringLiteral("remote busy during transfer: ") + frame.argument(),
                       BinkpFailureKind::remoteBusy);
    co_return result(BinkpOutcome::failed,
                     QStringLiteral("remote M_ERR during transfer: ") + frame.argument(),
                     BinkpFailureKind::remoteError);
  }
  log(BinkpLogLevel::warning, (busy ? QStringLiteral("remote M_BSY during a restart round (")
                                    : QStringLiteral("remote M_ERR during a restart round (")) +
                                  frame.argument() + QStringLiteral(") — ending clean"));
  co_return result(BinkpOutcome::ok);
}

}  // namespace lw
