/*
 * Sends one server's queued entries over a single SMTP session and reports progress as an event
 * stream. imapSendPhase gives the spool drain a set of hooks that share one run; deliver handles
 * an entry and returns a verdict for the drain to act on. A stored in-flight mark covers the time
 * in which the server may have taken a message without our knowing, and an entry whose outcome
 * stays unknown is quarantined. However the drain ends, the session is closed before the stream.
 * The tally is borrowed from the caller and must outlive the run.
 */
#include "imap/send_phase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <exception>
#include <memory>
#include <utility>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "imap/session_guard.h"
#include "imap/smtp_outbound.h"

namespace lw {

namespace {
namespace send_phase_detail {

// One service per thread, living until the thread ends, so the returned reference stays valid for
// a phase that runs there. Used when the ports bring no timers.
TimerService& fallbackTimers() {
  thread_local QtTimerService timers;
  return timers;
}

// The state of one phase. The SMTP session is opened by the first entry that needs it.
struct SendPhaseRun {
  ImapSendPhasePorts ports;
  ServerConfig config;
  SyncSessionTally* tally;
  bool synchronet;
  QString dir;
  QString fallbackSender;
  std::unique_ptr<SmtpSession> session;
  // Set by whichever ending comes first: error, completion or cancel.
  bool ended = false;

  TimerService& timers() const { return ports.timers ? *ports.timers : fallbackTimers(); }
  QString fileOf(const SpoolEntry& entry) const { return dir + u'/' + entry.filename(); }
};

QString readUtf8(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw StateError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") +
                     file.errorString());
  const QByteArray bytes = file.readAll();
  // Stateless decoding also reports a sequence cut off at the end of the file. Throwing here keeps
  // replacement characters out of a posting.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) throw FormatError(QStringLiteral("the file is not UTF-8"));
  return text;
}

// The Synchronet sender: the user name trimmed and lower-cased, runs of white space as ".".
QString synchronetSender(const QString& username, const QString& domain) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString local = username.trimmed().toLower();
  local.replace(blanks, QStringLiteral("."));
  return local + u'@' + domain;
}

// "post <file>: no verdict from the server — quarantined as outcome-unknown, never
// auto-retried", queued in the tally, which counts the entry as one that may have been sent.
void queueOutcomeUnknown(SendPhaseRun& run, const QString& file) {
  ++run.tally->outcomeUnknown;
  run.tally->queueLog(SyncLogLevel::error,
                      QStringLiteral("post ") + file +
                          QStringLiteral(": no verdict from the server — quarantined as "
                                         "outcome-unknown, never auto-retried"));
}

// Entry and text are taken by value, since the coroutine goes on after the hook that started it
// has returned. Expected outcomes come back as a SpoolDelivery; a failed login, or a submission
// that times out or loses its answer, leaves as an exception.
QCoro::Task<SpoolDelivery> deliver(std::shared_ptr<SendPhaseRun> run, SpoolEntry entry,
                                   QString text) {
  const std::chrono::milliseconds limit = ImapSendPhasePorts::kSmtpTimeout;
  // Tested before connecting, so an entry held back here opens no session.
  if (postInFlightAs(entry)) {
    // An earlier session wrote its text and never learnt the verdict (the program ended): the
    // server may have accepted it, and there is no asking an SMTP server.
    queueOutcomeUnknown(*run, entry.filename());
    co_return SpoolDelivery::quarantined(smtpOutcomeUnknownInterrupted());
  }
  if (!run->session) {
    ImapEndpoint endpoint;
    endpoint.host = run->config.host();
    endpoint.port = run->ports.smtpPort;
    endpoint.tlsCertSha256 = run->config.tlsCertSha256();
    endpoint.addressFamily = run->config.addressFamily();
    endpoint.timeout = limit;
    endpoint.responseBound = 67108864;
    SyncSessionTally* tally = run->tally;
    // Captures the tally pointer and not the run: the run owns the session, so a session that kept
    // this callback would otherwise keep its own owner alive.
    endpoint.onPlan = [tally](const DialPlan& plan) {
      tally->queueLog(SyncLogLevel::info, QStringLiteral("SMTP ") + plan.describe());
    };
    std::exception_ptr failure;
    try {
      auto connecting = run->ports.connectSmtp ? run->ports.connectSmtp(endpoint)
                                               : connectSmtp(endpoint);  // named for co_await
      // Stored before the login, so that finish has a session to close when the login fails. A
      // failed connect leaves it null.
      run->session = co_await connecting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      co_return SpoolDelivery::stopPhase(
          SyncError{QStringLiteral("SMTP connect failed: ") + describeFailure(failure), failure});
    // A failed login ends the drain, and with it the phase.
    auto login = run->session->login(run->config.username().value_or(QString()),
                                     run->config.password().value_or(QString()));
    // Connect gets the same limit through the endpoint; login and each submission are timed
    // separately.
    auto limited = withTimeout(std::move(login), limit, run->timers());  // named for co_await
    co_await limited;
  }

  const QString& file = entry.filename();
  std::optional<QString> recipient = headerAddress(text, QStringLiteral("to"));
  QString sender = headerAddress(text, QStringLiteral("from")).value_or(run->fallbackSender);
  // An unusable From address can be replaced by the fallback. An unusable recipient has no
  // substitute and leads to quarantine below.
  if (!isWireSafeSmtpAddress(sender)) sender = run->fallbackSender;
  if (run->synchronet) {
    // The name the server gave for itself is preferred to the configured host, and serves for both
    // the sender and a sub-board recipient.
    const QString domain = run->session->serverName().value_or(run->config.host());
    const QString bbsSender = synchronetSender(run->config.username().value_or(QString()), domain);
    if (isWireSafeSmtpAddress(bbsSender)) {
      // The envelope sender and the From header are changed together so that they agree. If the
      // user name gives no usable address, both stay as they were.
      sender = bbsSender;
      text = withFromAddress(text, sender);
    }
    if (recipient && recipient->startsWith(QStringLiteral("sub:")) && recipient->contains(u'@'))
      recipient = recipient->left(recipient->lastIndexOf(u'@')) + u'@' + domain;
  }
  if (!recipient || !isWireSafeSmtpAddress(*recipient)) {
    run->tally->queueLog(
        SyncLogLevel::warning,
        QStringLiteral("outbound ") + file + QStringLiteral(" has no recipient — quarantined"));
    co_return SpoolDelivery::quarantined(QStringLiteral("no To header in ") + file);
  }

  SmtpSession* session = run->session.get();
  // Kept for later because C++ does not allow co_await inside a catch block, and storing the
  // quarantine needs one.
  std::exception_ptr lost;
  SmtpSubmitResult result;
  bool handedOver = false;
  const std::optional<QString> ownId = headerAddress(text, QStringLiteral("message-id"));
  // headerAddress strips the angle brackets, so they are put back here. A text without a
  // Message-ID is marked under its file name.
  const QString messageId = ownId ? u'<' + *ownId + u'>' : file;
  SpoolRepository* spool = &run->ports.spool;
  auto beforeText = [spool, entry, messageId, &handedOver]() -> QCoro::Task<> {
    auto marking = markPostInFlight(*spool, entry, messageId);  // named for co_await
    co_await marking;
    // Set after the mark has been stored, so true means there is a mark to take back.
    handedOver = true;
  };
  try {
    auto submit = session->submit(sender, *recipient, text, beforeText);
    auto limited = withTimeout(std::move(submit), limit, run->timers());  // named for co_await
    result = co_await limited;
  } catch (const SmtpOutcomeUnknownError&) {
    lost = std::current_exception();
  } catch (const TimeoutError&) {
    // A timeout before the verdict was due is an ordinary failure and is passed on without
    // quarantine. Once the verdict is awaited, it leaves the same doubt as a lost answer.
    if (!session->awaitingVerdict()) throw;
    lost = std::current_exception();
  }
  if (lost) {
    // The server may hold the message already: sending it again could deliver it twice.
    const QString error = describeFailure(lost);
    const QString diagnostics = QStringLiteral("SMTP outcome unknown (") + error +
                                QStringLiteral(
                                    ") — the server may have accepted this message; "
                                    "check before re-queueing");
    // The quarantine is written to the spool here because this path ends in an exception and
    // returns no SpoolDelivery to carry it.
    auto marking = run->ports.spool.markQuarantined(entry.id(), diagnostics);  // named for co_await
    co_await marking;
    queueOutcomeUnknown(*run, file);
    std::rethrow_exception(lost);
  }

  const QString reply = QString::number(result.code) + u' ' + result.text;
  // A reply of 250 is delivered, 451 is deferred for a later try and 550 is quarantined. Anything
  // outside 200 to 299 but below 500 counts as deferred.
  if (result.code >= 200 && result.code <= 299) {
    SyncSessionTally* tally = run->tally;
    const QString line = QStringLiteral("posted ") + file + QStringLiteral(" to ") + *recipient;
    // The "posted" line is queued when this callback runs, not when the verdict is made, so the
    // callback holds its own copies of the pointer and the text.
    co_return SpoolDelivery::delivered([tally, line]() -> QCoro::Task<> {
      tally->queueLog(SyncLogLevel::info, line);
      co_return;
    });
  }
  if (result.code < 500) {
    // A mark left in place would make the next attempt take the interrupted path at the top and
    // quarantine an entry the server had merely put off. A refusal before the text set no mark.
    if (handedOver) {
      // The server answered and kept nothing: the entry stays queued as before.
      auto clearing =
          markPostInFlight(run->ports.spool, entry, std::nullopt);  // named for co_await
      co_await clearing;
    }
    run->tally->queueLog(
        SyncLogLevel::warning,
        QStringLiteral("post ") + file + QStringLiteral(" deferred (SMTP ") + reply + u')');
    co_return SpoolDelivery::deferred();
  }
  // The server has given its answer, so no exception goes with the error, just the reply.
  co_return SpoolDelivery::quarantined(
      QStringLiteral("SMTP ") + QString::number(result.code) + QStringLiteral(": ") + result.text,
      SyncError{QStringLiteral("post ") + file + QStringLiteral(" to ") + *recipient +
                    QStringLiteral(" rejected (SMTP ") + reply + u')',
                nullptr});
}

// Holding the run by shared pointer keeps the session alive while its close is awaited. The stream
// is closed last, so its end tells the listener that the session is done.
QCoro::Task<> finish(std::shared_ptr<SendPhaseRun> run, StreamSink<SyncEvent> sink) {
  if (run->session) {
    auto closing = run->session->close();  // named for co_await
    co_await closing;
  }
  sink.close();
}

}  // namespace send_phase_detail
}  // namespace

QString smtpOutcomeUnknownInterrupted() {
  return QStringLiteral(
      "SMTP outcome unknown (the program ended while waiting for the server's verdict) — the "
      "server may have accepted this message; check before re-queueing");
}

std::optional<QString> headerAddress(const QString& text, const QString& name) {
  // When a value has several bracketed parts the last one wins: "<x> <a@b>" gives a@b. Without
  // brackets the whole trimmed value is returned.
  static const QRegularExpression bracketed(QStringLiteral("<([^>]+)>"));
  const QStringList lines = text.split(u'\n');
  for (const QString& raw : lines) {
    // Trimming the end also removes the carriage return, so CRLF and bare line feeds both work and
    // a line of blanks ends the headers.
    qsizetype end = raw.size();
    while (end > 0 && raw.at(end - 1).isSpace()) --end;
    const QString line = raw.left(end);
    if (line.isEmpty()) return std::nullopt;
    const qsizetype colon = line.indexOf(u':');
    // The header's name is lower-cased but the argument is not, so callers must pass it in lower
    // case.
    if (colon < 0 || line.left(colon).trimmed().toLower() != name) continue;
    QString value = line.mid(colon + 1).trimmed();
    QRegularExpressionMatchIterator matches = bracketed.globalMatch(value);
    while (matches.hasNext()) value = matches.next().captured(1);
    value = value.trimmed();
    // The first header of that name decides; an empty one does not lead on to a later one.
    if (value.isEmpty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

QString withFromAddress(const QString& text, const QString& address) {
  QStringList lines = text.split(QStringLiteral("\r\n"));
  for (QString& line : lines) {
    // The blank line ends the headers, so a body line that starts with "From:" is left alone.
    if (line.isEmpty()) break;
    if (!line.left(5).toLower().startsWith(QStringLiteral("from:"))) continue;
    // Text before the last "<" is kept: "From: Al <a@b>" becomes "From: Al <c@d>" for the address
    // c@d. Without a bracket the whole value is replaced.
    const qsizetype open = line.lastIndexOf(u'<');
    line = open >= 0 ? line.left(open) + u'<' + address + u'>'
                     : QStringLiteral("From: <") + address + u'>';
    return lines.join(QStringLiteral("\r\n"));
  }
  return text;
}

EventStream<SyncEvent> imapSendPhase(ImapSendPhasePorts ports, ServerConfig config,
                                     SyncSessionTally& tally, bool synchronet) {
  // The hooks, the ending and finish share this run, so it lasts until the last of them lets go.
  // Server id 7 reads its files from server_7 under the spool root.
  auto run = std::make_shared<send_phase_detail::SendPhaseRun>(send_phase_detail::SendPhaseRun{
      ports, config, &tally, synchronet,
      QDir(ports.spoolRoot).filePath(QStringLiteral("server_") + QString::number(config.id())),
      QStringLiteral("larkwing@") + config.host(), nullptr, false});
  return EventStream<SyncEvent>([run](StreamSink<SyncEvent> sink) {
    OutboundDrainHooks hooks;
    hooks.exists = [run](const SpoolEntry& e) { return QFile::exists(run->fileOf(e)); };
    hooks.read = [run](const SpoolEntry& e) { return send_phase_detail::readUtf8(run->fileOf(e)); };
    hooks.deliver = [run](SpoolEntry e, QString payload, int) {
      return send_phase_detail::deliver(run, std::move(e), std::move(payload));
    };
    hooks.afterDelivered = [run](const SpoolEntry& e) {
      const QString path = run->fileOf(e);
      if (QFile::exists(path)) QFile::remove(path);
    };
    // Error, completion and cancel can all lead here, and the flag lets the first one through so
    // that session and sink are closed once. The callbacks cannot await, hence the detached close.
    auto end = [run, sink]() {
      if (run->ended) return;
      run->ended = true;
      detach(send_phase_detail::finish(run, sink), QStringLiteral("SMTP send phase"));
    };
    EventStream<SyncEvent> drain = drainOutboundSpool(
        std::move(hooks), run->config.id(), run->ports.spool, *run->tally, run->ports.clock);
    auto inner = std::make_shared<Subscription<SyncEvent>>();
    *inner = drain.listen(
        [sink](const SyncEvent& e) { sink.add(e); },
        [sink, end](std::exception_ptr error) {
          // The failure reaches the listener as an ordinary event, and it has to be added before
          // end() starts closing the sink.
          sink.add(
              SyncError{QStringLiteral("SMTP session failed: ") + describeFailure(error), error});
          end();
        },
        end);
    sink.onPause([inner] { inner->pause(); });
    sink.onResume([inner] { inner->resume(); });
    // The drain is cancelled first, so that closing the session does not race with a new delivery.
    // After an earlier ending, end() does nothing.
    sink.onCancel([inner, end] {
      inner->cancel();
      end();
    });
  });
}

}  // namespace lw
