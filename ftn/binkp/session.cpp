// The session's frame reader, sending, handshake, result and shutdown. The batches are in
// session_transfer.cpp, the reception of the uplink's files in session_frames.cpp.
#include "ftn/binkp/session.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include "core/model/ftn_address.h"
#include "ftn/inbound_sink.h"

namespace lw {

namespace {
namespace session_detail {

// Two limits keep the input from toggling with each frame: reading pauses above 1,048,576 queued
// bytes and resumes only once fewer than 262,144 remain.
constexpr qint64 kPauseInputBytes = 1024 * 1024;
constexpr qint64 kResumeInputBytes = 256 * 1024;

// An approximate queue cost: a data frame with 4096 bytes counts as 4098, a command as its
// argument's length plus 3. onChunk() adds it and next() subtracts it, so both must use this
// function or _incomingBytes drifts.
qint64 frameBytes(const BinkpFrame& frame) {
  if (const auto* d = std::get_if<DataFrame>(&frame)) return d->data().size() + 2;
  return std::get<CommandFrame>(frame).argument().size() + 3;
}

// Truncates, does not round: 1500 ms gives "1" and 999 ms gives "0".
QString wholeSeconds(std::chrono::milliseconds d) {
  return QString::number(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace session_detail
}  // namespace

using namespace session_detail;

// _text is built from the member, since the parameter has been moved from by then. This relies on
// _waitingFor being declared before _text in the class.
BinkpTimeoutError::BinkpTimeoutError(std::chrono::milliseconds waited, QString waitingFor)
    : TimeoutError(waited),
      _waitingFor(std::move(waitingFor)),
      _text(QStringLiteral("no binkp frame within ") + wholeSeconds(waited) +
            QStringLiteral("s while waiting for ") + _waitingFor) {}

// The connection and the sink are kept by reference and must outlive the session, as must a clock
// or timer service passed in. _ownTimers has to be declared before _timers, which is bound to it
// when no service is given. Nothing is sent before run().
BinkpSession::BinkpSession(BinkpSessionConfig config, BinkpConnection& connection,
                           FileSpoolSink& sink, QList<BinkpOutboundFile> files,
                           AckedCallback onAcked, ProgressCallback onProgress, LogCallback onLog,
                           const Clock* clock, TimerService* timers)
    : _config(std::move(config)),
      _connection(connection),
      _sink(sink),
      _files(std::move(files)),
      _onAcked(std::move(onAcked)),
      _onProgress(std::move(onProgress)),
      _onLog(std::move(onLog)),
      _clock(clock ? *clock : SystemClock::instance()),
      _ownTimers(timers ? nullptr : std::make_unique<QtTimerService>()),
      _timers(timers ? *timers : *_ownTimers),
      _context(std::make_unique<QObject>()),
      _sender(connection) {
  _sender.beforeFrame = [this] {
    if (_onProgress) _onProgress(phase());
  };
  // next() checks the sender's failure only when it runs, so a reader already waiting has to be
  // woken; otherwise it would learn of a failed send only at its time-out.
  _sender.onFailure = [this] { wake(); };
}

// The listener's callbacks capture this session, so they are detached before its members go away.
BinkpSession::~BinkpSession() {
  cancelGetTimer();
  _connection.setListener({});
}

BinkpPhase BinkpSession::phase() const {
  // Both conditions are needed: the flag alone gives no batch to derive a phase from.
  if (_transferStarted && _batch) return transferPhaseOf(*_batch);
  return _remoteAddresses.isEmpty() ? BinkpPhase::handshake : BinkpPhase::auth;
}

// ---- Input -------------------------------------------------------------------------------------

void BinkpSession::onChunk(QByteArray chunk) {
  // After a decoding error the frame boundaries are lost, so later bytes cannot be interpreted and
  // are dropped.
  if (_decodeError) return;
  try {
    for (BinkpFrame& frame : _decoder.add(chunk)) {
      _incomingBytes += frameBytes(frame);
      _incoming.push_back(std::move(frame));
    }
  } catch (...) {
    // Kept rather than thrown, because this runs inside the connection's callback. next() rethrows
    // it after handing out the frames queued before it.
    _decodeError = std::current_exception();
    _connection.setInputPaused(true);
  }
  if (_incomingBytes > kPauseInputBytes) _connection.setInputPaused(true);
  wake();
}

// Without a waiter there is nothing to do, since next() examines the state before it waits.
// Several wake-ups may be posted for one waiter; a surplus one finds none, or makes a newer waiter
// look at the state once more, which is harmless.
void BinkpSession::wake() {
  if (!_waiter) return;
  // Resumed from the event loop, never from inside a socket callback.
  QMetaObject::invokeMethod(
      _context.get(),
      [this] {
        if (_waiter) {
          // The waiter is taken out before it is completed: if next() resumes at once and installs
          // a new one, a reset afterwards would discard that and leave the reader asleep.
          Completer<> w = *_waiter;
          _waiter.reset();
          w.complete();
        }
      },
      Qt::QueuedConnection);
}

QCoro::Task<std::optional<BinkpFrame>> BinkpSession::next(
    QString waitingFor, std::optional<std::chrono::milliseconds> within) {
  // A pushed-back frame goes ahead of the queue and of any error. Its bytes were subtracted when
  // it was first read, so the count is not touched here.
  if (_pushedBack) {
    BinkpFrame frame = std::move(*_pushedBack);
    _pushedBack.reset();
    co_return frame;
  }
  const std::chrono::milliseconds wait = within.value_or(_config.frameTimeout);
  // Shared with the timer's callback, which sets it; the loop below reads it after each wake-up.
  auto expired = std::make_shared<bool>(false);
  // The time limit runs from this call; its timer starts only once there is something to wait
  // for (nothing suspends before that), so a frame already read costs no timer.
  std::optional<TimerGuard> cancelTimer;
  // The order of the checks is the rule here. A commit failure comes first, then queued frames, so
  // what arrived before a close or an error is still processed. Expiry comes last, so a frame that
  // arrives together with the time-out wins.
  for (;;) {
    // Raised once only, so that the cleanup and the shutdown drain, which may read again, are not
    // stopped by the same failure.
    if (_commitError && !_commitErrorRaised) {
      // A group of received files could not be made durable: the session ends as failed.
      _commitErrorRaised = true;
      std::rethrow_exception(_commitError);
    }
    if (!_incoming.empty()) {
      BinkpFrame frame = std::move(_incoming.front());
      _incoming.pop_front();
      _incomingBytes -= frameBytes(frame);
      // After a decoding error the input stays paused for good, even when the queue runs empty.
      if (_incomingBytes < kResumeInputBytes && !_decodeError) _connection.setInputPaused(false);
      if (_onProgress) _onProgress(phase());
      co_return frame;
    }
    if (_decodeError) std::rethrow_exception(_decodeError);
    if (_sender.failure()) std::rethrow_exception(_sender.failure());
    if (_inputError) throw BinkpSocketError(*_inputError);
    // An orderly end of input is not an exception: the caller gets no frame and decides what that
    // means in its state.
    if (_inputEnded) co_return std::nullopt;
    if (*expired) {
      // A caller that set its own limit gets BoundExpired and can go on; only the general frame
      // time-out becomes an error that names what was awaited.
      if (within) throw BoundExpired{};
      throw BinkpTimeoutError(wait, waitingFor);
    }
    // Every frame read so far is handled (an offer that came with a file's last data is answered):
    // the files completed meanwhile go to the committer.
    startCommitter();
    // Started once per call, not once per round: with a limit of 5 s, a wake-up after 3 s that
    // brings nothing leaves 2 s, not another 5.
    if (!cancelTimer)
      cancelTimer.emplace(_timers, _timers.startSingleShot(wait, [this, expired] {
        *expired = true;
        wake();
      }));
    // 1: one waiter; a frame that arrives after a time-out stays queued for the next call.
    Completer<> waiter;
    // Nothing suspends between the checks above and this assignment, so no event can slip in
    // between and go unnoticed.
    _waiter = waiter;
    co_await waiter.task();
  }
}

// ---- Sending and results -----------------------------------------------------------------------

void BinkpSession::log(BinkpLogLevel level, const QString& text) {
  if (_onLog) _onLog(level, text);
}

void BinkpSession::send(const CommandFrame& frame) {
  if (_transferStarted) ++_batchCommands;
  // "-" stands for no password and holds no secret, so it may be logged as it is.
  if (frame.is(BinkpCommand::pwd)) {  // 3
    log(BinkpLogLevel::debug, frame.argument() == u"-"
                                  ? QStringLiteral("send M_PWD - (no session password configured)")
                                  : QStringLiteral("send M_PWD ***"));
  } else {
    log(BinkpLogLevel::debug, QStringLiteral("send ") + frame.toString());
  }
  // M_FILE and M_EOB must keep their place relative to file data: an M_EOB that overtook the data
  // would announce the end too early. Other commands, such as M_GOT, need not wait behind a file.
  if (frame.is(BinkpCommand::file) || frame.is(BinkpCommand::eob))
    _sender.sendOrdered(frame);
  else
    _sender.sendNow(frame);
}

// The offer goes to the sender together with its file instead of through send(), so the counting
// and logging are repeated here. Resuming at 1200 in a file of 5000 bytes gives "a.zip 5000
// 1000000 1200", with the file's time as third field.
void BinkpSession::streamFrom(const BinkpOutboundFile& file, qint64 offset) {
  const QString offer =
      fileArgument(file.name, file.size(), file.time) + u' ' + QString::number(offset);
  if (_transferStarted) ++_batchCommands;
  log(BinkpLogLevel::debug, QStringLiteral("send M_FILE ") + offer);
  _streamed.insert(file.name);
  _sender.stream(file, offset, offer);  // 5
}

// The fields are separated by single blanks, so the name must already be in a form without blanks.
QString BinkpSession::fileArgument(const QString& name, qint64 size, qint64 time) {
  return name + u' ' + QString::number(size) + u' ' + QString::number(time);
}

// Identifies an offer by all three values, for example "a.zip/5000/1000000": the same name with
// another size or time is a different file.
QString BinkpSession::offerKey(const QString& wireName, qint64 size, qint64 time) {
  return wireName + u'/' + QString::number(size) + u'/' + QString::number(time);
}

// Needs a version above 1.0: binkp/1.1 gives 101 and passes, 1.0 gives 100 and does not. An uplink
// that sent no readable version counts as 1.0.
bool BinkpSession::ndSend() const {
  return _remoteNd && _major * 100 + _minor > 100;
}

// Takes a snapshot of the session's state and logs the error, so it should be called once, when
// the session's end is decided. Without an error text, kind and waitingFor are ignored.
BinkpSessionResult BinkpSession::result(BinkpOutcome outcome, std::optional<QString> error,
                                        BinkpFailureKind kind, std::optional<QString> waitingFor) {
  BinkpSessionResult r;
  r.outcome = outcome;
  if (error) {
    log(outcome == BinkpOutcome::busy ? BinkpLogLevel::info : BinkpLogLevel::error, *error);
    r.error = error;
    // _failurePhase overrides the current phase for the refused address: the uplink's addresses
    // are known by then, so phase() would already say auth.
    r.failure = BinkpFailure{kind, _failurePhase.value_or(phase()), std::move(waitingFor)};
  }
  r.auth = _auth;
  r.passwordExposed = _passwordExposed;
  r.unprovenFile = _unprovenFile;
  r.ndStatusSkipped = _ndStatusSkipped;
  r.ndSend = ndSend();
  r.transferStarted = _transferStarted;
  r.completed = _completed;
  return r;
}

BinkpSessionResult BinkpSession::resultFromError(std::exception_ptr error) {
  try {
    // Rethrown to sort it by type. BinkpTimeoutError derives from TimeoutError and must be caught
    // first, or its waitingFor would be lost.
    std::rethrow_exception(error);
  } catch (const BinkpTimeoutError& e) {
    return result(BinkpOutcome::failed, e.text(), BinkpFailureKind::protocolTimeout,
                  e.waitingFor());
  } catch (const TimeoutError& e) {
    return result(BinkpOutcome::failed, e.message(), BinkpFailureKind::protocolTimeout);
  } catch (const BinkpSocketError& e) {
    return result(BinkpOutcome::failed, e.message(), BinkpFailureKind::connectionClosed);
  } catch (const BoundExpired&) {
    return result(BinkpOutcome::failed, QStringLiteral("bounded wait expired"),
                  BinkpFailureKind::protocolTimeout);
  } catch (...) {
    return result(BinkpOutcome::failed, exceptionText(std::current_exception()),
                  BinkpFailureKind::other);
  }
}

// ---- run ---------------------------------------------------------------------------------------

QCoro::Task<BinkpSessionResult> BinkpSession::run() {
  BinkpConnection::Listener listener;
  listener.onChunk = [this](QByteArray chunk) { onChunk(std::move(chunk)); };
  // Only noted here; frames that are still queued are handed out before next() reports the end.
  listener.onEnd = [this] {
    _inputEnded = true;
    wake();
  };
  listener.onError = [this](QString error) {
    _inputError = std::move(error);
    wake();
  };
  listener.onDrained = [this] { _sender.pump(); };
  _connection.setListener(std::move(listener));

  std::optional<BinkpSessionResult> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await handshake();
    // An empty result from the handshake means authenticated; only then does the transfer start.
    if (!outcome) outcome = co_await transferLoop();
  } catch (...) {
    // A catch block cannot co_await, so the exception is kept and the cleanup runs after it.
    failure = std::current_exception();
  }
  if (failure) {
    // The transfer's own cleanup for errors that left the loop (partial kept, held file held).
    try {
      if (_batch) co_await endEarly(*_batch);
    } catch (...) {}
    outcome = resultFromError(failure);
  }
  cancelGetTimer();  // 6
  try {
    co_await gracefulShutdown();
  } catch (...) {}
  // Detached only now, because the drain in gracefulShutdown() still reads through these
  // callbacks.
  _connection.setListener({});
  try {
    co_await _connection.close();
  } catch (...) {}
  // Set on each path: by the handshake, by the transfer loop or from the caught failure.
  co_return *outcome;
}

QCoro::Task<void> BinkpSession::gracefulShutdown() {
  // A frame put back earlier is of no use any more; the drain discards whatever it reads.
  _pushedBack.reset();
  try {
    co_await _connection.shutdownSend();
  } catch (...) {
    log(BinkpLogLevel::debug,
        QStringLiteral("half-close failed: ") + exceptionText(std::current_exception()));
    // Without a half-close the drain is skipped; run() closes the connection anyway.
    co_return;
  }
  const qint64 started = _clock.nowMillis();
  const qint64 limit = _config.drainTimeout.count();
  // The limit covers the whole drain, not each frame: with 5000 ms, a frame read after 1200 ms
  // leaves 3800 ms for the next wait. An uplink that keeps sending cannot prolong it.
  while (_clock.nowMillis() - started < limit) {
    const auto remaining = std::chrono::milliseconds(limit - (_clock.nowMillis() - started));
    try {
      const QString awaited = QStringLiteral("the remote to close");
      auto reading = next(awaited, remaining);
      auto frame = co_await reading;
      if (!frame) co_return;
    } catch (const BoundExpired&) {
      // Back to the loop's condition, which decides by the clock; a timer that fired slightly
      // early just leads to another short wait.
      continue;
    } catch (...) {
      log(BinkpLogLevel::debug,
          QStringLiteral("shutdown drain ended: ") + exceptionText(std::current_exception()));
      co_return;
    }
  }
  log(BinkpLogLevel::debug,
      QStringLiteral("remote did not close within ") + wholeSeconds(_config.drainTimeout) + u's');
}

// ---- Handshake ---------------------------------------------------------------------------------

QCoro::Task<std::optional<BinkpSessionResult>> BinkpSession::handshake() {
  QStringList lines{QStringLiteral("SYS ") + _config.systemName,
                    QStringLiteral("ZYZ ") + _config.sysopName};
  if (!_config.location.isEmpty()) lines.append(QStringLiteral("LOC ") + _config.location);
  lines.append(QStringLiteral("TIME ") + binkpTimeArg(_clock.nowUtc()));
  lines.append(QStringLiteral("VER ") + _config.versionText);
  // NR is requested only when we have nothing to send: without files and with ND enabled the line
  // is "OPT NR ND", with files it is "OPT ND".
  lines.append(QStringLiteral("OPT ") + (_files.isEmpty() ? QStringLiteral("NR ") : QString()) +
               (_config.ndMode ? QStringLiteral("ND") : QString()));
  for (const QString& line : lines) send(CommandFrame(BinkpCommand::nul, line));
  send(CommandFrame(BinkpCommand::adr, _config.addresses.join(u' ')));

  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  while (_remoteAddresses.isEmpty()) {
    const QString awaited = QStringLiteral("M_ADR");
    auto reading = next(awaited);
    std::optional<BinkpFrame> frame = co_await reading;
    if (!frame)
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("connection closed while waiting for M_ADR (handshake)"),
                       BinkpFailureKind::connectionClosed, QStringLiteral("M_ADR"));
    if (std::holds_alternative<DataFrame>(*frame))
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("data frame before authentication (waiting for M_ADR)"),
                       BinkpFailureKind::protocolViolation, QStringLiteral("M_ADR"));
    const CommandFrame& c = std::get<CommandFrame>(*frame);
    if (c.is(BinkpCommand::adr)) {
      const QString trimmed = c.argument().trimmed();
      // An M_ADR without addresses is stored as one empty string, since a list left empty would
      // keep this loop waiting and phase() in the handshake.
      _remoteAddresses.append(trimmed.isEmpty() ? QStringList{QString()}
                                                : trimmed.split(blanks, Qt::SkipEmptyParts));
      QStringList known;
      if (_remoteSystem) known.append(QStringLiteral("SYS ") + *_remoteSystem);
      if (_remoteVersion) known.append(*_remoteVersion);
      log(BinkpLogLevel::info,
          QStringLiteral("remote is ") + _remoteAddresses.join(u' ') +
              (known.isEmpty() ? QString()
                               : QStringLiteral(" (") + known.join(QStringLiteral(", ")) + u')'));
    } else if (c.is(BinkpCommand::nul)) {
      handleNul(c.argument());
    } else if (c.is(BinkpCommand::err)) {
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("remote M_ERR during handshake: ") + c.argument(),
                       BinkpFailureKind::remoteError);
    } else if (c.is(BinkpCommand::bsy)) {
      co_return result(BinkpOutcome::busy,
                       QStringLiteral("remote busy during handshake: ") + c.argument(),
                       BinkpFailureKind::remoteBusy);
    } else {
      log(BinkpLogLevel::debug, QStringLiteral("ignoring ") + binkpCommandName(c.command()) +
                                    QStringLiteral(" before auth"));
    }
  }

  // A host that answers at the uplink's address must present that address before it gets the
  // password (or a response to its challenge).
  if (!_config.uplinkAddress.isEmpty()) {
    // A configured address that does not parse matches nothing, so the session is refused rather
    // than continued unchecked. Otherwise one match among the presented addresses is enough.
    const std::optional<FtnAddress> expected = FtnAddress::tryParse(_config.uplinkAddress);
    bool presented = false;
    for (const QString& a : _remoteAddresses) {
      const std::optional<FtnAddress> got = FtnAddress::tryParse(a);
      if (expected && got && expected->matches(*got)) presented = true;
    }
    if (!presented) {
      // Refused before any authentication: the failure belongs to the handshake.
      _failurePhase = BinkpPhase::handshake;
      send(CommandFrame(BinkpCommand::err, QStringLiteral("unexpected remote address")));
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("remote presented ") + _remoteAddresses.join(u' ') +
                           QStringLiteral(", not the uplink ") + _config.uplinkAddress +
                           QStringLiteral(" — no password sent"),
                       BinkpFailureKind::authRejected);
    }
  }

  // The response is computed only now because the challenge comes in an M_NUL OPT line, handled
  // while waiting for M_ADR. A challenge that arrives later is stored but no longer used.
  send(CommandFrame(BinkpCommand::pwd, passwordResponse()));

  for (;;) {
    const QString awaited = QStringLiteral("M_OK");
    auto reading = next(awaited);
    std::optional<BinkpFrame> frame = co_await reading;
    if (!frame)
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("connection closed while waiting for M_OK (authentication)"),
                       BinkpFailureKind::connectionClosed, QStringLiteral("M_OK"));
    if (std::holds_alternative<DataFrame>(*frame))
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("data frame before M_OK (authentication)"),
                       BinkpFailureKind::protocolViolation, QStringLiteral("M_OK"));
    const CommandFrame& c = std::get<CommandFrame>(*frame);
    if (c.is(BinkpCommand::ok)) {
      log(BinkpLogLevel::info, QStringLiteral("authenticated (") + enumName(_auth) +
                                   QStringLiteral(") as ") + _config.addresses.join(u' '));
      if (_remoteNd || _remoteNda) {
        log(BinkpLogLevel::info,
            QStringLiteral("binkd ND: send ") +
                (ndSend() ? QStringLiteral("on") : QStringLiteral("off")) +
                QStringLiteral(", receive ") +
                (_remoteNd ? QStringLiteral("on (hold until proof)") : QStringLiteral("off")) +
                QStringLiteral(" (remote: ") + (_remoteNd ? QStringLiteral("ND") : QString()) +
                (_remoteNda ? QStringLiteral(" NDA") : QString()) + QStringLiteral(", binkp/") +
                QString::number(_major) + u'.' + QString::number(_minor) + u')');
      }
      co_return std::nullopt;
    }
    if (c.is(BinkpCommand::nul)) {
      // Still evaluated while waiting for M_OK: a version or option sent this late affects the ND
      // and NR modes of the transfer.
      handleNul(c.argument());
    } else if (c.is(BinkpCommand::err)) {
      co_return result(BinkpOutcome::failed,
                       QStringLiteral("authentication rejected: ") + c.argument(),
                       BinkpFailureKind::authRejected);
    } else if (c.is(BinkpCommand::bsy)) {
      co_return result(BinkpOutcome::busy,
                       QStringLiteral("remote busy while waiting for M_OK: ") + c.argument(),
                       BinkpFailureKind::remoteBusy);
    } else {
      log(BinkpLogLevel::debug, QStringLiteral("ignoring ") + binkpCommandName(c.command()) +
                                    QStringLiteral(" awaiting M_OK"));
    }
  }
}

// Chooses among "-", the plain password and a CRAM response. _auth records the method tried, not
// its success, so a rejected session reports it too; with "-" it stays none.
QString BinkpSession::passwordResponse() {
  if (_config.password.isEmpty()) {
    log(BinkpLogLevel::warning,
        QStringLiteral("no session password configured for this server — the session will be "
                       "unauthenticated unless the remote allows that"));
    return QStringLiteral("-");
  }
  if (!_cram) {
    _auth = BinkpAuth::plain;
    // Set before the password goes out, so the result reports it even when the uplink then rejects
    // us.
    _passwordExposed = true;
    log(BinkpLogLevel::warning,
        QStringLiteral("sending plaintext password — remote offered no CRAM"));
    return _config.password;
  }
  _auth = _cram->algorithm == CramAlgorithm::sha1 ? BinkpAuth::cramSha1 : BinkpAuth::cramMd5;
  return cramResponse(_config.password, *_cram);
}

void BinkpSession::handleNul(const QString& argument) {
  log(BinkpLogLevel::debug, QStringLiteral("M_NUL ") + argument);
  // Keywords are compared in upper case, while the values are cut from the original text and keep
  // their case.
  const QString upper = argument.toUpper();
  if (upper.startsWith(QStringLiteral("SYS "))) {
    _remoteSystem = argument.mid(4).trimmed();
    return;
  }
  if (upper.startsWith(QStringLiteral("VER "))) {
    _remoteVersion = argument.mid(4).trimmed();
    // Finds the protocol version anywhere in the line: "mailer/2.3 binkp/1.1" gives 1 and 1,
    // ignoring the program's own 2.3. Without a match the defaults 1 and 0 remain.
    static const QRegularExpression version(QStringLiteral("binkp/(\\d+)\\.(\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = version.match(argument);
    if (m.hasMatch()) {
      _major = m.captured(1).toInt();
      _minor = m.captured(2).toInt();
    }
    return;
  }
  if (upper.startsWith(QStringLiteral("OPT "))) {
    const QString rest = argument.mid(4);
    // An OPT line without a challenge leaves an earlier one in place; a new challenge replaces it.
    if (auto challenge = extractCramChallenge(rest)) _cram = challenge;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& token : rest.trimmed().split(blanks, Qt::SkipEmptyParts)) {
      const QString t = token.toUpper();
      if (t == u"NR") {
        _nrMode = true;
        log(BinkpLogLevel::debug, QStringLiteral("remote requested NR mode"));
      } else if (t == u"ND") {
        _remoteNd = true;
        // ND implies NR, so an uplink that sends only ND switches on both.
        _nrMode = true;
        log(BinkpLogLevel::debug, QStringLiteral("remote requested ND mode"));
      } else if (t == u"NDA") {
        _remoteNda = true;
        log(BinkpLogLevel::debug, QStringLiteral("remote supports asymmetric ND"));
      } else if (!t.startsWith(QStringLiteral("CRAM-"))) {
        // CRAM tokens are left out of this message because the challenge was already extracted
        // from the whole line above.
        log(BinkpLogLevel::debug, QStringLiteral("ignoring unsupported OPT ") + token);
      }
    }
  }
}

}  // namespace lw
