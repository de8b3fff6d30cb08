/*
 * Turns sync states, failures and results into localized text. describeFailure() is the common
 * base: the status line and the outcome notice both take their reason from it, and it closes most
 * texts with the phase from syncPhaseName(). The server kind picks between node and server wording
 * along the way. The functions keep no state; what they need comes in as arguments.
 */
#include "backend/sync/sync_status_texts.h"

#include "backend/l10n/app_localizations.h"
#include "core/ports/sync_session.h"
#include "net/tls.h"

namespace lw {

namespace {
namespace sync_status_texts_detail {

bool nodeWording(std::optional<ServerKind> kind) {
  return !kind || *kind == ServerKind::ftn;
}

// The detail of a storage failure without its own leading "mail storage failed:".
QString storageDetail(const QString& detail) {
  // Compared without regard to case, and the spaces after it go too: "Mail storage failed:  disk
  // full" becomes "disk full". A detail that starts otherwise is returned whole.
  static const QString prefix = QStringLiteral("mail storage failed:");
  if (!detail.startsWith(prefix, Qt::CaseInsensitive)) return detail;
  qsizetype i = prefix.size();
  while (i < detail.size() && detail.at(i).isSpace()) ++i;
  return detail.mid(i);
}

QString connectionClosedPlain(const AppLocalizations& l10n, std::optional<ServerKind> kind) {
  return nodeWording(kind) ? l10n.syncFailureConnectionClosedPlain()
                           : l10n.syncFailureConnectionClosedPlainServer();
}

}  // namespace sync_status_texts_detail
}  // namespace

using namespace sync_status_texts_detail;

// The switch has no default, so a compiler that checks enum switches can point out a phase added
// later. The return after it is reached only by a value outside the listed ones.
QString syncPhaseName(const AppLocalizations& l10n, SyncPhase phase) {
  switch (phase) {
    case SyncPhase::connecting:
      return l10n.syncPhaseConnecting();
    case SyncPhase::handshake:
      return l10n.syncPhaseHandshake();
    case SyncPhase::authenticating:
      return l10n.syncPhaseAuthenticating();
    case SyncPhase::receiving:
      return l10n.syncPhaseReceiving();
    case SyncPhase::sending:
      return l10n.syncPhaseSending();
    case SyncPhase::finishing:
      return l10n.syncPhaseFinishing();
  }
  return l10n.syncPhaseConnecting();
}

QString syncRunningText(const AppLocalizations& l10n, const SyncRunning& running) {
  QString text;
  switch (running.phase) {
    case SyncPhase::connecting:
      text = l10n.syncStatusRunningConnecting();
      break;
    case SyncPhase::handshake:
      text = l10n.syncStatusRunningHandshake();
      break;
    case SyncPhase::authenticating:
      text = l10n.syncStatusRunningAuthenticating();
      break;
    case SyncPhase::receiving:
      text = l10n.syncStatusRunningReceiving();
      break;
    case SyncPhase::sending:
      text = l10n.syncStatusRunningSending();
      break;
    case SyncPhase::finishing:
      text = l10n.syncStatusRunningFinishing();
      break;
  }
  // Nothing is added while the count is 0. The space is put in here, so the localized suffix need
  // not start with one.
  if (running.received >= 1) text += u' ' + l10n.syncStatusReceivedSuffix(running.received);
  return text;
}

// Cases that break out of the switch get the phase added at the end; a case that returns directly
// goes without it. A new kind has to choose between the two.
QString describeFailure(const AppLocalizations& l10n, const SyncFailure& failure,
                        std::optional<ServerKind> kind) {
  const bool node = nodeWording(kind);
  const std::optional<QString>& waiting = failure.waitingFor();
  QString text;
  switch (failure.kind()) {
    case SyncFailureKind::hostLookup:
      text = l10n.syncFailureHostLookup();
      break;
    case SyncFailureKind::connectionRefused:
      text = l10n.syncFailureConnectionRefused();
      break;
    case SyncFailureKind::networkUnreachable:
      text = l10n.syncFailureNetworkUnreachable();
      break;
    case SyncFailureKind::connectTimeout:
      text = l10n.syncFailureConnectTimeout();
      break;
    // The kind alone does not tell these failures apart, so the detail is searched for the fixed
    // words from net/tls.h. Changing those words there changes which text is chosen here. If both
    // were present, the first test would win.
    case SyncFailureKind::tlsFailure:
      // The two failures with a fix of their own say it; the rest are the platform's words.
      if (failure.detail().contains(QLatin1String(kTlsNotSpokenWords)))
        text = l10n.syncFailureTlsNotSpoken();
      else if (failure.detail().contains(QLatin1String(kTlsSelfSignedWords)))
        text = l10n.syncFailureTlsSelfSigned();
      else
        text = l10n.syncFailureTls();
      break;
    case SyncFailureKind::remoteBusy:
      text = l10n.syncFailureRemoteBusy();
      break;
    case SyncFailureKind::authRejected:
      // Refused before authenticating (a host that is not the configured uplink got no
      // password): its own reason, which names what it presented.
      if (failure.phase() != SyncPhase::authenticating)
        text = failure.detail();
      else
        text = node ? l10n.syncFailureAuthRejected() : l10n.syncFailureAuthRejectedServer();
      break;
    case SyncFailureKind::protocolTimeout: {
      // What the session was waiting for, or the failure's detail when that is not known.
      const QString what = waiting.value_or(failure.detail());
      text = node ? l10n.syncFailureProtocolTimeout(what)
                  : l10n.syncFailureProtocolTimeoutServer(what);
      break;
    }
    case SyncFailureKind::connectionClosed:
      if (!waiting)
        text = connectionClosedPlain(l10n, kind);
      else
        text = node ? l10n.syncFailureConnectionClosed(*waiting)
                    : l10n.syncFailureConnectionClosedServer(*waiting);
      break;
    case SyncFailureKind::storage:
      return l10n.syncFailureStorage(storageDetail(failure.detail()));
    case SyncFailureKind::cancelled:
      return l10n.syncFailureCancelled();
    // The localized sentence needs both the server wording and the awaited step. An FTN server, an
    // unknown kind or a failure without that step shows the bare detail.
    case SyncFailureKind::protocolViolation:
      // A reply that could not be read, with the reader's words on what was wrong in it.
      text = waiting && !node ? l10n.syncFailureProtocolViolationServer(*waiting, failure.detail())
                              : failure.detail();
      break;
    case SyncFailureKind::remoteError:
    case SyncFailureKind::other:
      text = failure.detail();
      break;
  }
  // Both the reason and the phase name are handed to the localized pattern, so a translation
  // decides how they are joined.
  return l10n.syncFailureWithPhase(text, syncPhaseName(l10n, failure.phase()));
}

// The order of the checks decides the line: a running exchange hides the last result, a failure
// comes before warnings, and warnings come before the quiet case.
std::optional<QString> syncStatusLine(const AppLocalizations& l10n, const ServerSyncStatus& status,
                                      std::optional<ServerKind> kind, const DateStamps& stamps,
                                      bool quietWhenOk) {
  if (const auto* running = std::get_if<SyncRunning>(&status))
    return syncRunningText(l10n, *running);
  const SyncIdle& idle = std::get<SyncIdle>(status);
  // Both are optionals, and this tests whether they are set, not whether the exchange went well.
  // Without a time there is nothing to put in the line.
  if (!idle.ok || !idle.at) return std::nullopt;
  const QString when = stamps.row(*idle.at);
  // Here the stored verdict itself is read; the check above made sure there is one.
  if (!*idle.ok) {
    // A failed exchange whose failure was not kept is described as a plainly closed connection.
    const QString reason = idle.failure ? describeFailure(l10n, *idle.failure, kind)
                                        : connectionClosedPlain(l10n, kind);
    return l10n.syncStatusLastFailed(when, reason);
  }
  // Tested before quietWhenOk, so warnings are shown even where a clean exchange stays silent.
  if (idle.warnings >= 1) return l10n.syncStatusLastOkWarnings(when, idle.warnings);
  if (quietWhenOk) return std::nullopt;
  return l10n.syncStatusLastOk(when);
}

QueuedPosts queuedPostsOf(const QList<SpoolEntry>& pending) {
  QueuedPosts out;
  for (const SpoolEntry& entry : pending) {
    // An entry counts once, on one side or the other: three entries with one in flight give
    // waiting 2 and inFlight 1.
    if (postInFlightAs(entry))
      ++out.inFlight;
    else
      ++out.waiting;
  }
  return out;
}

bool syncOutcomeHasDetails(const SyncCompleted& completed) {
  return !completed.result.ok || completed.warningCount >= 1;
}

// Traced example: a failed exchange with sent 2 and outcomeUnknown 1, and a queue of waiting 3 and
// inFlight 1, gives the failure text followed by the suffixes for 2 sent, 1 + 1 = 2 maybe sent and
// 3 waiting.
SyncOutcomeNotice syncOutcomeNotice(const AppLocalizations& l10n, const SyncCompleted& completed,
                                    std::optional<ServerKind> kind, QueuedPosts queued) {
  const SyncResult& r = completed.result;
  SyncOutcomeNotice notice;
  notice.hasDetails = syncOutcomeHasDetails(completed);
  if (!r.ok) {
    // Without a structured failure the plain error strings are joined, so "a" and "b" read "a; b".
    const QString reason =
        r.failure ? describeFailure(l10n, *r.failure, kind) : r.errors.join(QStringLiteral("; "));
    notice.message = l10n.syncFailed(reason);
  } else {
    notice.message = l10n.syncCompleteReceived(r.received);
    if (r.refreshed >= 1) notice.message += l10n.syncCompleteRefreshedSuffix(r.refreshed);
    if (completed.warningCount >= 1)
      notice.message += l10n.syncCompleteWarningsSuffix(completed.warningCount);
  }
  // A clean exchange stops here, so its notice leaves out the counts of posts even when some are
  // still queued.
  if (!notice.hasDetails) return notice;
  // Two sources of the same doubt: posts this result could not settle and posts the queue still
  // marks as handed over.
  const qint64 maybeSent = r.outcomeUnknown + queued.inFlight;
  if (r.sent >= 1) notice.message += l10n.syncPostsSentSuffix(r.sent);
  if (maybeSent >= 1) notice.message += l10n.syncPostsMaybeSentSuffix(maybeSent);
  if (queued.waiting >= 1) notice.message += l10n.syncPostsWaitingSuffix(queued.waiting);
  return notice;
}

}  // namespace lw
