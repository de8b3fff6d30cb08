#include "imap/imap_transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <deque>
#include <memory>
#include <tuple>
#include <utility>

#include "core/ports/checkpoint_data.h"
#include "core/ports/transport_session.h"
#include "core/render/gateway_headers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/shared_json.h"
#include "core/runtime/stream_helpers.h"
#include "imap/bounded_socket.h"
#include "imap/client_session.h"
#include "imap/layout_discovery.h"
#include "imap/message_parser.h"
#include "imap/observed_session.h"
#include "imap/recipient_codec.h"
#include "imap/send_phase.h"
#include "imap/session_guard.h"
#include "net/connect_errors.h"

namespace lw {

namespace imap_transport_detail {

constexpr qint64 kHighestUid = 4294967295LL;
constexpr int kStoreRun = 200;
constexpr int kFetchRun = 50;

// The queued changes that want the same flags.
struct FlagGroup {
  std::optional<bool> read;
  std::optional<bool> star;
  QList<FlagOp> ops;
};

bool isSessionLost(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ImapSessionLostError&) {
    return true;
  } catch (...) {
    return false;
  }
}

template <typename T>
QCoro::Task<T> limited(QCoro::Task<T> work, const ImapTransport::FlagContext& context) {
  return withTimeout(std::move(work), context.stepTimeout, context.timers);
}

QString sha16(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The note on a message that one fetch run cannot carry.
QString tooLargeLine(const QString& path, qint64 uid, qint64 size) {
  return QStringLiteral("%1: message %2 is %3 bytes — too large to fetch, skipped")
      .arg(path, QString::number(uid), QString::number(size));
}

// The note on UIDs that a fetch asked for and the server's answer left out.
QString missingLine(const QString& path, const QList<qint64>& uids) {
  constexpr qsizetype kNamed = 20;
  QStringList named;
  for (const qint64 uid : uids.mid(0, kNamed)) named.append(QString::number(uid));
  QString list = named.join(QStringLiteral(", "));
  if (uids.size() > kNamed)
    list += QStringLiteral(" and %1 more").arg(QString::number(uids.size() - kNamed));
  return QStringLiteral(
             "%1: the server's answer left out %2 message(s) asked for (UID %3) — "
             "the folder's mark stays below them and they are asked for again next "
             "sync")
      .arg(path, QString::number(uids.size()), list);
}

// The last UID a flag pull asks for.
qint64 flagsTop(const ImapFolderState& state) {
  return state.uidNext ? *state.uidNext - 1 : kHighestUid;
}

// The event of a flag pull's answer; none for an empty answer.
std::optional<SyncFlagsReceived> flagsReceived(const ImapSyncFolder& folder,
                                               const QMap<qint64, ImapMessageFlags>& flags,
                                               bool withStarred) {
  if (flags.isEmpty()) return std::nullopt;
  SyncFlagsReceived out;
  out.area = folder.area;
  out.applyStarred = withStarred;
  for (auto it = flags.cbegin(); it != flags.cend(); ++it)
    out.flags.insert(it.key(), ServerFlags{it->read, it->starred});
  return out;
}

// A folder's flag pull sent ahead of its fetch, or none.
using EarlyFlags = std::optional<QCoro::Task<QMap<qint64, ImapMessageFlags>>>;

std::optional<bool> starOf(const FlagOp& op, bool pushStarred) {
  return pushStarred ? op.isStarred() : std::nullopt;
}

// The queued changes of one folder, in queue order.
QList<FlagOp> folderOps(const QList<FlagOp>& queued, const QString& folder) {
  QList<FlagOp> out;
  for (const FlagOp& op : queued)
    if (op.folder() == folder) out.append(op);
  return out;
}

// The warning on queued changes removed because nothing shows that their UID names their message.
QString uncheckableLine(const QString& folder, qsizetype count) {
  return QStringLiteral(
             "%1: %2 queued flag change(s) dropped — their UID now names another message, or the "
             "message has no identity to check it by")
      .arg(folder, QString::number(count));
}

}  // namespace imap_transport_detail

using namespace imap_transport_detail;

// ---- pure helpers

std::optional<QString> ImapTransport::identityHash(const ImapHeaderFields& headers) {
  std::optional<QString> ftn;
  for (const auto& [name, value] : headers) {
    const QString lower = name.toLower();
    const QString trimmed = value.trimmed();
    if (lower == QLatin1String("message-id") && !trimmed.isEmpty()) return sha16(trimmed);
    if (lower == QLatin1String("x-ftn-msgid") && !ftn && !trimmed.isEmpty()) ftn = trimmed;
  }
  if (ftn) return sha16(QStringLiteral("ftn:") + *ftn);
  return std::nullopt;
}

std::optional<QString> ImapTransport::wireIdentity(const std::optional<ImapHeaderFields>& headers) {
  if (!headers) return std::nullopt;
  std::optional<QString> messageId;
  bool haveMessageId = false;
  std::optional<FtnMsgId> msgId;
  for (const auto& [name, value] : *headers) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("message-id") && !haveMessageId) {
      haveMessageId = true;
      messageId = value.trimmed();
    } else if (lower == QLatin1String("x-ftn-msgid") && !msgId) {
      msgId = FtnMsgId::tryParse(value);
    }
  }
  return messageWireIdentity(msgId, messageId);
}

QList<ImapSyncFolder> ImapTransport::folders(const QList<Group>& serverGroups,
                                             const SyncScope& scope) {
  QList<ImapSyncFolder> out;
  const auto refreshesEcho = [&scope](const QString& name) {
    return std::any_of(scope.refresh.begin(), scope.refresh.end(), [&name](const SyncTarget& t) {
      return t.kind != GroupKind::netmail && t.name.compare(name, Qt::CaseInsensitive) == 0;
    });
  };
  const auto folderOf = [&](const SyncTarget& t) {
    if (t.kind == GroupKind::netmail)
      return ImapSyncFolder{QStringLiteral("INBOX"), std::nullopt,
                            scope.refreshesArea(std::nullopt)};
    return ImapSyncFolder{t.name, t.name, refreshesEcho(t.name)};
  };
  if (!scope.targets) {
    out.append({QStringLiteral("INBOX"), std::nullopt, scope.refreshesArea(std::nullopt)});
    for (const Group& g : serverGroups)
      if (g.kind() == GroupKind::echo) out.append({g.name(), g.name(), refreshesEcho(g.name())});
    return out;
  }
  for (const SyncTarget& t : *scope.targets) out.append(folderOf(t));
  for (const SyncTarget& t : scope.refresh) {
    const ImapSyncFolder f = folderOf(t);
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&f](const ImapSyncFolder& o) { return o.path == f.path; });
    if (!listed) out.append(f);
  }
  return out;
}

SyncFailure ImapTransport::imapSessionFailure(std::exception_ptr error,
                                              const std::optional<QString>& waitingFor,
                                              QString detail, bool loginRejected, SyncPhase phase) {
  SyncFailureKind kind = loginRejected ? SyncFailureKind::authRejected : SyncFailureKind::other;
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    kind = SyncFailureKind::protocolTimeout;
  } catch (const ImapSessionLostError& e) {
    kind = SyncFailureKind::connectionClosed;
    if (e.cause()) {
      try {
        std::rethrow_exception(e.cause());
      } catch (const ImapResponseBoundError&) {
        kind = SyncFailureKind::protocolViolation;
      } catch (const ImapKeepBoundError&) {
        kind = SyncFailureKind::protocolViolation;
      } catch (const FormatError&) {
        // A reply the client cannot read: the server's fault, not a closed connection.
        kind = SyncFailureKind::protocolViolation;
      } catch (...) {}
    }
  } catch (const SocketError&) {
    kind = SyncFailureKind::connectionClosed;
  } catch (...) {}
  return SyncFailure(kind, phase, std::move(detail), waitingFor);
}

Json ImapTransport::forgetGroup(const Json& transportData, const QString& groupName) const {
  return forgetImapGroup(transportData, groupName);
}

// ---- flag synchronisation

QCoro::Task<> ImapTransport::pushFlags(FlagContext context, ServerConfig config, QString folder,
                                       SyncSessionTally& tally, bool validityMoved,
                                       bool pushStarred, bool verify) {
  auto reading = context.flagOps.pending(config.id());
  const QList<FlagOp> queued = co_await reading;
  auto pushing = pushFolderFlags(context, folderOps(queued, folder), folder, tally, validityMoved,
                                 pushStarred, verify);
  co_await pushing;
}

QCoro::Task<QList<FlagOp>> ImapTransport::pushFolderFlags(FlagContext context, QList<FlagOp> ops,
                                                          QString folder, SyncSessionTally& tally,
                                                          bool validityMoved, bool pushStarred,
                                                          bool verify) {
  QList<FlagOp> left;  // the waiting changes (followFlags), then those of a failed run and later
  QList<FlagOp> sendable;
  for (const FlagOp& op : ops) (op.uid() >= 1 ? sendable : left).append(op);
  if (sendable.isEmpty()) co_return left;
  if (validityMoved) {
    auto removing = context.flagOps.replace(sendable, {});
    co_await removing;
    tally.queueLog(SyncLogLevel::warning,
                   QStringLiteral("%1: dropped %2 queued flag change(s) — UIDVALIDITY moved, their "
                                  "UIDs are no longer trustworthy")
                       .arg(folder, QString::number(sendable.size())));
    co_return left;
  }
  QList<FlagGroup> groups;
  QList<FlagOp> nothingToSend;  // neither a read mark nor, where it is pushed, a star
  for (const FlagOp& op : sendable) {
    const std::optional<bool> star = starOf(op, pushStarred);
    if (!op.isRead() && !star) {
      nothingToSend.append(op);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const FlagGroup& g) {
      return g.read == op.isRead() && g.star == star;
    });
    if (it == groups.end())
      groups.append({op.isRead(), star, {op}});
    else
      it->ops.append(op);
  }
  if (!nothingToSend.isEmpty()) {
    auto removing = context.flagOps.replace(std::move(nothingToSend), {});
    co_await removing;
  }
  for (qsizetype at = 0; at < groups.size(); ++at) {
    const FlagGroup& g = groups[at];
    QStringList add;
    QStringList remove;
    if (g.read) (*g.read ? add : remove).append(QStringLiteral("\\Seen"));
    if (pushStarred && g.star) (*g.star ? add : remove).append(QStringLiteral("\\Flagged"));
    for (qsizetype start = 0; start < g.ops.size(); start += kStoreRun) {
      QList<FlagOp> run = g.ops.mid(start, kStoreRun);
      std::exception_ptr failed;
      try {
        if (verify) {
          auto verifying = verifiedOps(context, run, tally, folder);
          run = co_await verifying;
          if (run.isEmpty()) continue;
        }
        QList<qint64> uids;
        for (const FlagOp& op : run) uids.append(op.uid());
        auto storing = limited(context.session.storeFlagsMany(uids, add, remove), context);
        co_await storing;
      } catch (...) {
        failed = std::current_exception();
      }
      if (failed) {
        tally.queueLog(SyncLogLevel::warning,
                       QStringLiteral("flag push for %1 (%2 messages) failed (%3) — kept queued")
                           .arg(folder, QString::number(run.size()), describeFailure(failed)));
        // The failed run as it stood (verification may have removed some of it already), and
        // everything after it.
        left.append(run);
        left.append(g.ops.mid(start + kStoreRun));
        for (const FlagGroup& later : groups.mid(at + 1)) left.append(later.ops);
        co_return left;
      }
      // The run's rows go in one write: one turn of the database for up to a run's changes.
      auto removing = context.flagOps.replace(std::move(run), {});
      co_await removing;
    }
  }
  co_return left;
}

QCoro::Task<QList<FlagOp>> ImapTransport::verifiedOps(FlagContext context, QList<FlagOp> ops,
                                                      SyncSessionTally& tally, QString folder) {
  QList<qint64> uids;
  for (const FlagOp& op : ops)
    if (op.identity()) uids.append(op.uid());
  QMap<qint64, ImapHeaderFields> fetched;
  if (!uids.isEmpty()) {
    auto fetching = limited(context.session.fetchIdentities(uids), context);
    fetched = co_await fetching;
  }
  QList<FlagOp> kept;
  QList<FlagOp> dropped;
  for (const FlagOp& op : ops) {
    std::optional<ImapHeaderFields> headers;
    if (const auto it = fetched.constFind(op.uid()); it != fetched.constEnd()) headers = *it;
    (!op.identity() || op.identity() != wireIdentity(headers) ? dropped : kept).append(op);
  }
  if (!dropped.isEmpty()) {
    const qsizetype count = dropped.size();
    auto removing = context.flagOps.replace(std::move(dropped), {});
    co_await removing;
    tally.queueLog(SyncLogLevel::warning, uncheckableLine(folder, count));
  }
  co_return kept;
}

QCoro::Task<QList<qint64>> ImapTransport::followFlags(FlagContext context, ServerConfig config,
                                                      QString folder, SyncSessionTally& tally,
                                                      std::optional<QList<FlagOp>> known,
                                                      QHash<QString, qint64> uidByIdentity,
                                                      bool uidsMoved, std::optional<qint64> top) {
  // Without a new numbering only a waiting change can move: one whose message was fetched, or one
  // without an identity, which is removed. The queue is read again only for them, so that a
  // change queued since at the same message's new UID is seen.
  if (known && !uidsMoved) {
    const bool toFollow = std::any_of(known->cbegin(), known->cend(), [&](const FlagOp& op) {
      return op.uid() < 1 && (!op.identity() || uidByIdentity.contains(*op.identity()));
    });
    if (!toFollow) co_return {};
  }
  auto reading = context.flagOps.pending(config.id());
  const QList<FlagOp> all = co_await reading;
  QList<FlagOp> moving;            // changes whose UID is to be found again
  QHash<qint64, FlagOp> standing;  // changes queued at a UID of the present numbering
  QSet<qint64> taken;              // the folder's queued UIDs
  for (const FlagOp& op : all) {
    if (op.folder() != folder) continue;
    taken.insert(op.uid());
    if (op.uid() < 1 || uidsMoved)
      moving.append(op);
    else
      standing.insert(op.uid(), op);
  }
  if (moving.isEmpty()) co_return {};

  // After a new numbering the whole folder is searched for the messages not fetched again, newest
  // first, until each is found.
  QSet<QString> wanted;
  for (const FlagOp& op : moving)
    if (op.identity() && !uidByIdentity.contains(*op.identity())) wanted.insert(*op.identity());
  if (uidsMoved && !wanted.isEmpty()) {
    std::exception_ptr failed;
    try {
      auto listing = limited(context.session.uidsInRange(1, top.value_or(kHighestUid)), context);
      const QList<qint64> uids = co_await listing;
      for (qsizetype end = uids.size(); end > 0 && !wanted.isEmpty(); end -= kStoreRun) {
        const qsizetype start = std::max<qsizetype>(0, end - kStoreRun);
        auto fetching =
            limited(context.session.fetchIdentities(uids.mid(start, end - start)), context);
        const QMap<qint64, ImapHeaderFields> found = co_await fetching;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
          const std::optional<QString> wire = wireIdentity(*it);
          if (!wire || !wanted.remove(*wire)) continue;
          uidByIdentity.insert(*wire, it.key());
        }
      }
    } catch (...) {
      failed = std::current_exception();
    }
    // A lost connection ends the session; any other failure leaves the rest waiting.
    if (failed && isSessionLost(failed)) std::rethrow_exception(failed);
    if (failed)
      tally.queueLog(SyncLogLevel::warning,
                     QStringLiteral("flag search for %1 failed (%2) — kept queued")
                         .arg(folder, describeFailure(failed)));
  }

  QList<FlagOp> stale;  // the rows that go
  QList<FlagOp> requeued;
  QList<qint64> movedTo;
  qsizetype waiting = 0;
  qsizetype uncheckable = 0;
  qint64 freeSlot = 0;
  for (const FlagOp& op : moving) {
    if (!op.identity()) {
      // Nothing finds its message again: it could never be sent.
      stale.append(op);
      ++uncheckable;
      continue;
    }
    const auto found = uidByIdentity.constFind(*op.identity());
    if (found == uidByIdentity.constEnd() && op.uid() < 1) continue;  // still waiting, as it was
    stale.append(op);
    FlagOp::Fields f = op.fields();
    f.id = 0;
    if (found != uidByIdentity.constEnd()) {
      f.uid = *found;
      movedTo.append(*found);
      // A change queued since at the new UID is the newer wish.
      if (const auto newer = standing.constFind(*found);
          newer != standing.cend() && newer->identity() == op.identity()) {
        if (newer->isRead()) f.isRead = newer->isRead();
        if (newer->isStarred()) f.isStarred = newer->isStarred();
      }
    } else {
      // Not found: kept at a UID no message has, until its message turns up in a fetch.
      while (taken.contains(--freeSlot)) {}
      taken.insert(freeSlot);
      f.uid = freeSlot;
      ++waiting;
    }
    requeued.append(FlagOp(std::move(f)));
  }
  // Every stale row is gone before the moved ones are queued (a new UID may be another message's
  // old one), in one write: a change is never left out between its old slot and its new one.
  if (!stale.isEmpty()) {
    auto replacing = context.flagOps.replace(std::move(stale), std::move(requeued));
    co_await replacing;
  }
  if (uncheckable > 0) tally.queueLog(SyncLogLevel::warning, uncheckableLine(folder, uncheckable));
  if (waiting > 0)
    tally.queueLog(SyncLogLevel::warning,
                   QStringLiteral("%1: %2 queued flag change(s) wait for their message — the "
                                  "folder was renumbered and no message on the server matches "
                                  "them by identity; kept queued and applied here")
                       .arg(folder, QString::number(waiting)));
  co_return movedTo;
}

QCoro::Task<std::optional<SyncFlagsReceived>> ImapTransport::pullFlags(FlagContext context,
                                                                       ImapSyncFolder folder,
                                                                       ImapFolderState state,
                                                                       bool withStarred) {
  if (state.exists == 0) co_return std::nullopt;
  auto fetching = limited(context.session.fetchFlags(1, flagsTop(state)), context);
  co_return flagsReceived(folder, co_await fetching, withStarred);
}

// ---- one session

struct ImapTransport::Session : TransportSession<ImapTransportPorts, ImapTransportSettings>,
                                std::enable_shared_from_this<Session> {
  FolderMarks marks;
  // The JSON text of each folder's seen list in `marks` (FolderMarks::appendSeenText): the marks'
  // text is written from it, and a pass appends to its folder's.
  QHash<QString, QByteArray> seenTexts;
  QList<Group> groupsInOrder;
  QMap<QString, Group> groupsByName;
  std::unique_ptr<ObservedImapSession> session;
  bool loginRejected = false;

  using TransportSession::TransportSession;

  bool synchronet() const { return marks.layout.dialect() == ImapDialect::synchronet; }
  // Stars go both ways in the gateway's own layout, in a folder that keeps \Flagged for this
  // user; elsewhere they stay local, as on Synchronet, and a queued star has nothing to push.
  bool starsTravel(const ImapFolderState& st) const {
    return !synchronet() && imapKeepsFlag(st, QStringLiteral("\\Flagged"));
  }
  FlagContext flagContext() {
    return FlagContext{*session, ports.flagOps, ports.timers, settings.stepTimeout};
  }

  template <typename T>
  QCoro::Task<T> step(QCoro::Task<T> work) {
    auto waiting = withTimeout(std::move(work), settings.stepTimeout, ports.timers);
    if constexpr (std::is_void_v<T>) {
      co_await waiting;
      checkCancelled();
    } else {
      T value = co_await waiting;
      checkCancelled();
      co_return value;
    }
  }

  qint64 windowFor(const ImapSyncFolder& folder) const {
    if (!folder.area) return 100;
    std::optional<Group> group;
    if (const auto it = groupsByName.constFind(folder.path); it != groupsByName.cend()) group = *it;
    return ports.firstSyncWindow ? ports.firstSyncWindow(config, group) : 100;
  }

  QCoro::Task<> run() {
    push(SyncProgress{SyncPhase::connecting, std::nullopt, std::nullopt});
    try {
      marks = FolderMarks::parse(state.transportData());
      for (const auto& [path, mark] : marks.folders)
        seenTexts.insert(path, FolderMarks::seenText(mark.seen));
    } catch (...) {
      sink.addError(std::current_exception());
      sink.close();
      co_return;
    }
    try {
      auto sending = sendPhase();
      co_await sending;
      drainQueued();
    } catch (const SyncSessionCancelled&) {
      co_return;
    }

    ImapEndpoint endpoint;
    endpoint.host = config.host();
    endpoint.port = config.port() ? quint16(*config.port()) : quint16(993);
    endpoint.tlsCertSha256 = config.tlsCertSha256();
    endpoint.addressFamily = config.addressFamily();
    endpoint.timeout = settings.stepTimeout;
    endpoint.responseBound = 67108864;
    endpoint.onPlan = [this](const DialPlan& plan) {
      tally.queueLog(SyncLogLevel::info, plan.describe());
    };
    std::unique_ptr<ImapSession> opened;
    std::exception_ptr connectError;
    try {
      if (ports.connectImap) {
        auto connecting = ports.connectImap(endpoint);
        opened = co_await connecting;
      } else {
        DialServices services;
        services.timers = &ports.timers;
        auto connecting = connectImap(endpoint, services);
        opened = co_await connecting;
      }
    } catch (...) {
      connectError = std::current_exception();
    }
    if (cancelled) {
      if (opened) {
        auto closing = opened->close();
        co_await closing;
      }
      co_return;
    }
    if (connectError) {
      std::exception_ptr cause = connectError;
      try {
        std::rethrow_exception(connectError);
      } catch (const ImapConnectError& e) {
        if (e.cause()) cause = e.cause();
      } catch (...) {}
      const QString text = describeFailure(connectError);
      drainQueued();  // the dial plan's line, before the failure of the dial it describes
      sink.add(SyncError{QStringLiteral("connect to %1 failed: %2").arg(config.host(), text),
                         connectError});
      tally.errors.append(QStringLiteral("connect failed: ") + text);
      tally.recordFailure(SyncFailure(classifyConnectError(cause), SyncPhase::connecting,
                                      QStringLiteral("connect failed: ") + text));
      auto finishing = finishSession(tally, marksText(), sink);
      co_await finishing;
      co_return;
    }
    session = std::make_unique<ObservedImapSession>(std::move(opened));

    auto guarding = guarded(sessionBody(), [this](std::exception_ptr failure) {
      const std::optional<QString> waiting = session->inFlight();
      recordSessionFailure(tally, sink, QStringLiteral("IMAP"), failure,
                           [&](const QString& detail, bool timedOut) {
                             return ImapTransport::imapSessionFailure(
                                 failure, waiting, detail, !timedOut && loginRejected, phase);
                           });
    });
    const bool toFinish = co_await guarding;
    // The LOGOUT goes out now and its answer is awaited after the session's result has gone: the
    // engine may start the next session meanwhile, instead of waiting a round trip for a reply
    // that changes nothing.
    auto closing = session->close();
    if (toFinish) {
      auto finishing = finishSession(tally, marksText(), sink);
      co_await finishing;
    }
    co_await closing;
  }

  QCoro::Task<> sendPhase() {
    ImapSendPhasePorts sendPorts{ports.spool,   ports.spoolDir,    ports.clock,
                                 &ports.timers, ports.connectSmtp, settings.smtpPort};
    BufferedSubscription<SyncEvent> sending(
        imapSendPhase(std::move(sendPorts), config, tally, synchronet()));
    while (true) {
      auto taking = sending.take();
      std::optional<SyncEvent> e = co_await taking;
      if (!e) break;
      push(std::move(*e));
    }
  }

  QCoro::Task<> sessionBody() {
    phase = SyncPhase::authenticating;
    push(SyncProgress{SyncPhase::authenticating, std::nullopt, std::nullopt});
    {
      std::exception_ptr loginError;
      try {
        auto logging = step(session->login(config.username().value_or(QString()),
                                           config.password().value_or(QString())));
        co_await logging;
      } catch (const SyncSessionCancelled&) {
        throw;
      } catch (...) {
        loginError = std::current_exception();
      }
      if (loginError) {
        if (!isTimeoutFailure(loginError) && !isSessionLost(loginError)) loginRejected = true;
        std::rethrow_exception(loginError);
      }
    }
    SessionSecurityInfo security;
    security.mechanism = AuthMechanism::plain;
    security.plainPasswordSent = false;
    security.trustedForEcho = true;
    push(SyncSessionEstablished{security});

    const ImapFolderLayout stored = marks.layout;
    auto discovering = step(discoverImapLayout(*session, stored));
    const ImapLayoutDiscovery discovery = co_await discovering;
    queue(discovery.warn ? SyncLogLevel::warning : SyncLogLevel::info, discovery.message);

    auto reading = ports.groups.getByServer(config.id());
    groupsInOrder = co_await reading;
    checkCancelled();
    for (const Group& g : groupsInOrder) groupsByName.insert(g.name(), g);

    if (discovery.layout) {
      checkLayout(stored, *discovery.layout);
      marks.layout = *discovery.layout;
    }
    checkpointMarks();

    const QList<ImapSyncFolder> walk = ImapTransport::folders(groupsInOrder, scope);
    for (const ImapSyncFolder& f : walk) {
      phase = SyncPhase::receiving;
      push(SyncProgress{SyncPhase::receiving, std::nullopt, std::nullopt});
      auto pass = folderPass(f);
      co_await pass;
    }
  }

  void checkLayout(const ImapFolderLayout& stored, const ImapFolderLayout& found) {
    if (found == stored) return;
    if (found.dialect() != stored.dialect()) {
      QStringList unfit;
      for (const Group& g : groupsInOrder)
        if (g.kind() == GroupKind::echo && !isEchoFolder(g.name(), found)) unfit.append(g.name());
      if (unfit.isEmpty()) return;
      queue(SyncLogLevel::warning,
            QStringLiteral("folder layout moved from %1 to %2 — %3 echo group(s) do not fit it "
                           "(%4): they sync as \"unavailable\"; re-add them from Subscriptions")
                .arg(stored.toText(), found.toText(), QString::number(unfit.size()),
                     unfit.mid(0, 3).join(QStringLiteral(", "))));
      return;
    }
    queue(SyncLogLevel::warning,
          QStringLiteral("shared namespace moved from %1 to %2 — existing echo groups keep their "
                         "old paths: they sync as \"unavailable\" and the composer refuses to "
                         "post to them; re-add them from Subscriptions")
              .arg(stored.toText(), found.toText()));
  }

  // ---- the folder pass

  QCoro::Task<> folderPass(ImapSyncFolder folder) {
    const QString& path = folder.path;
    const bool sbbs = synchronet();
    ImapFolderState st;
    {
      std::exception_ptr selectError;
      try {
        auto selecting = step(session->select(path));
        st = co_await selecting;
      } catch (const SyncSessionCancelled&) {
        throw;
      } catch (...) {
        selectError = std::current_exception();
      }
      if (selectError) {
        if (isSessionLost(selectError)) std::rethrow_exception(selectError);
        queue(SyncLogLevel::warning,
              QStringLiteral("folder %1 unavailable (%2)").arg(path, describeFailure(selectError)));
        co_return;
      }
    }

    // Sub-board code.
    if (sbbs && folder.area) {
      const QRegularExpressionMatch m =
          ImapFolderLayout::synchronetSelectText().match(st.okText.value_or(QString()));
      if (m.hasMatch()) {
        const QString code = m.captured(1);
        const auto old = marks.subCodes.constFind(path);
        if (old == marks.subCodes.cend() || *old != code) {
          if (old != marks.subCodes.cend())
            queue(SyncLogLevel::warning,
                  QStringLiteral("%1: sub-board code %2 → %3").arg(path, *old, code));
          marks.subCodes.insert(path, code);
        }
      }
    }

    // UIDVALIDITY.
    const std::optional<FolderMarks::Mark> mark = marks[path];
    std::optional<qint64> lastUid;
    if (mark) lastUid = mark->lastUid;
    bool validityMoved = false;
    if (mark && st.uidValidity && mark->validity != st.uidValidity) {
      validityMoved = true;
      queue(
          SyncLogLevel::info,
          QStringLiteral("%1: UIDVALIDITY %2 → %3; discarding cached UIDs and resyncing")
              .arg(path, mark->validity ? QString::number(*mark->validity) : QStringLiteral("null"),
                   QString::number(*st.uidValidity)));
      lastUid.reset();
    }

    // Renumbering (Synchronet).
    bool renumbered = false;
    const std::optional<qint64> top =
        st.uidNext ? std::optional<qint64>(*st.uidNext - 1) : std::nullopt;
    if (sbbs && mark && !validityMoved && lastUid && *lastUid >= 1) {
      std::optional<ImapHeaderFields> atLast;
      if (mark->anchor) {
        auto fetching = step(session->fetchIdentity(*lastUid));
        atLast = co_await fetching;
      }
      if (atLast) {
        const std::optional<QString> id = ImapTransport::identityHash(*atLast);
        if (id && id != mark->anchor) {
          renumbered = true;
          queue(SyncLogLevel::warning,
                QStringLiteral("%1: UID %2 now names another message — the base was renumbered")
                    .arg(path, QString::number(*lastUid)));
        }
      } else if (top && *top < *lastUid) {
        bool intact = false;
        const auto known = mark->recent.constFind(*top);
        if (*top >= 1 && known != mark->recent.cend()) {
          auto fetching = step(session->fetchIdentity(*top));
          const std::optional<ImapHeaderFields> atTop = co_await fetching;
          if (atTop && ImapTransport::identityHash(*atTop) == *known) intact = true;
        }
        if (!intact) {
          renumbered = true;
          queue(SyncLogLevel::warning,
                QStringLiteral("%1: UIDs went backwards (last seen %2, UIDNEXT %3) — the base was "
                               "renumbered or restored")
                    .arg(path, QString::number(*lastUid), QString::number(*st.uidNext)));
        }
      }
    }

    // Reconcile bound. A new UIDVALIDITY makes every held UID of the folder stale, as a
    // renumbering does: the held copies lose their UIDs and are matched again by identity, so
    // that no flag moves to or from a message by a UID of the old validity.
    const bool rematch = renumbered || validityMoved;
    std::optional<qint64> bound;
    if (rematch)
      bound = top.value_or(kHighestUid);
    else if (mark)
      bound = mark->reconcileTo;
    if (rematch) {
      push(SyncFolderRenumbered{folder.area});
      lastUid.reset();
    }

    // Flag push, over the folder's queue as read here once; what the push leaves serves the
    // early pull and the following of waiting changes below. After a new UIDVALIDITY or a
    // renumbering the queued changes wait until their messages' new UIDs are found: the queue is
    // read after the fetch then (followFlags).
    std::optional<QList<FlagOp>> queued;
    if (!rematch) {
      auto reading = ports.flagOps.pending(config.id());
      const QList<FlagOp> all = co_await reading;
      checkCancelled();
      auto pushing = ImapTransport::pushFolderFlags(flagContext(), folderOps(all, path), path,
                                                    tally, false, starsTravel(st), sbbs);
      queued = co_await pushing;
      checkCancelled();
    }

    // The flag pull goes out now, ahead of the fetch, when no change can be pushed after it; its
    // answer is taken at the end of the pass.
    EarlyFlags earlyFlags;
    if (queued && st.exists > 0) {
      const bool waiting = std::any_of(queued->cbegin(), queued->cend(),
                                       [](const FlagOp& op) { return op.uid() < 1; });
      if (!waiting) earlyFlags = session->fetchFlags(1, flagsTop(st));
    }

    // The UIDs to fetch.
    const qint64 window = windowFor(folder);
    const qint64 limit = settings.maxFetchPerFolder;
    QList<qint64> chosen;
    std::optional<QMap<qint64, qint64>> sizes;  // their sizes, when the choice carried them
    bool windowCut = false;
    if (!lastUid) {
      auto asking = step(chooseNewest(window));
      std::tie(chosen, sizes) = co_await asking;
      if (chosen.size() > limit) {
        queue(SyncLogLevel::info,
              QStringLiteral("%1: %2 messages in the first-sync window; fetching %3, the rest next "
                             "sync")
                  .arg(path, QString::number(chosen.size()), QString::number(limit)));
        chosen = chosen.mid(0, limit);
        windowCut = true;
      }
    } else if (st.uidNext && *lastUid >= *st.uidNext - 1) {
      FolderMarks::Mark caughtUp = *mark;
      caughtUp.validity = st.uidValidity;
      caughtUp.reconcileTo.reset();
      marks.setMark(path, caughtUp);
      // Nothing was fetched for a waiting change to find: only one that nothing can find goes.
      auto following =
          ImapTransport::followFlags(flagContext(), config, path, tally, queued, {}, false, top);
      co_await following;
      checkCancelled();
      auto ending = endOfPass(folder, st, true, std::move(earlyFlags));
      co_await ending;
      co_return;
    } else {
      auto asking = step(chooseInRange(*lastUid + 1, top.value_or(kHighestUid)));
      std::tie(chosen, sizes) = co_await asking;
      if (chosen.size() > limit) {
        queue(SyncLogLevel::info,
              QStringLiteral("%1: %2 messages pending; fetching %3, the rest next sync")
                  .arg(path, QString::number(chosen.size()), QString::number(limit)));
        chosen = chosen.mid(0, limit);
      }
    }
    std::sort(chosen.begin(), chosen.end());

    // Fetch and deliver.
    Delivery d;
    d.path = path;
    d.folder = folder;
    // After a new UIDVALIDITY the checkpoints keep the old one until the queued changes have
    // followed their messages (below): a session that ends before then re-matches the folder
    // again, and no change is ever sent by a UID of the old validity.
    d.validity = validityMoved ? mark->validity : st.uidValidity;
    if (mark) *d.seen = mark->seen;
    *d.seenText = seenTexts.value(path);
    d.seenSet = QSet<QString>(d.seen->cbegin(), d.seen->cend());
    d.highest = lastUid.value_or(0);
    d.bound = bound;
    d.oldRecent =
        (mark && !rematch) ? std::optional<QMap<qint64, QString>>(mark->recent) : std::nullopt;
    FetchRuns runs(*this, chosen, sizes);
    while (true) {
      auto taking = runs.next();
      std::optional<FetchItem> item = co_await taking;
      if (!item) break;
      if (item->tooLarge) {
        queue(SyncLogLevel::warning, tooLargeLine(path, item->tooLarge, item->bytes));
        d.highest = std::max(d.highest, item->tooLarge);
        checkpointAt(d, d.markAt(item->tooLarge), std::nullopt);
        continue;
      }
      deliver(d, item->uids, std::move(item->fetched));
    }

    // Queued changes follow their messages to the new UIDs (after a new numbering, or once a
    // message they waited for arrives), then go: only they, a change whose STORE failed above
    // waits for the next sync.
    {
      auto moving = ImapTransport::followFlags(flagContext(), config, path, tally, queued,
                                               d.uidByIdentity, rematch, top);
      const QList<qint64> movedTo = co_await moving;
      checkCancelled();
      if (!movedTo.isEmpty()) {
        earlyFlags.reset();  // read before this push: the pull goes again after it
        // Read again for the rows the moved changes have now.
        auto reading = ports.flagOps.pending(config.id());
        const QList<FlagOp> all = co_await reading;
        checkCancelled();
        const QSet<qint64> targets(movedTo.cbegin(), movedTo.cend());
        QList<FlagOp> moved;
        for (const FlagOp& op : folderOps(all, path))
          if (targets.contains(op.uid())) moved.append(op);
        auto pushing = ImapTransport::pushFolderFlags(flagContext(), std::move(moved), path, tally,
                                                      false, starsTravel(st), sbbs);
        co_await pushing;
        checkCancelled();
      }
    }

    // The folder's mark.
    const qint64 floor = std::max<qint64>(window, settings.seenWindowFloor);
    QStringList seen = *d.seen;
    if (seen.size() > 2 * floor) seen = seen.mid(seen.size() - 2 * floor);
    if (!lastUid && !windowCut && st.uidNext) d.highest = std::max(d.highest, *st.uidNext - 1);
    if (!d.missing.isEmpty()) {
      // Everything asked for below the first UID the server left out was delivered; the mark
      // stops there, so that the next session asks for that UID again.
      d.highest = d.missing.first() - 1;
      queue(SyncLogLevel::warning, missingLine(path, d.missing));
    }
    FolderMarks::Mark next;
    next.validity = st.uidValidity;
    next.lastUid = d.highest;
    next.seen = std::move(seen);
    if (sbbs) {
      if (const auto it = d.newRecent.constFind(d.highest); it != d.newRecent.cend())
        next.anchor = *it;
      else if (mark && d.highest == lastUid.value_or(-1))
        next.anchor = mark->anchor;
      next.recent = FolderMarks::recentWith(d.oldRecent, d.newRecent);
    }
    if (bound && d.highest < *bound) next.reconcileTo = bound;
    seenTexts.insert(
        path, next.seen.size() == d.seen->size() ? *d.seenText : FolderMarks::seenText(next.seen));
    marks.setMark(path, next);
    checkpointMarks();

    auto ending = endOfPass(folder, st, mark.has_value(), std::move(earlyFlags));
    co_await ending;
  }

  // What a pass delivers so far. `seen` and its text are only appended to while the pass
  // delivers (the checkpoints read their prefix of the text); `seenSet` holds the same identities
  // for lookups.
  struct Delivery {
    QString path;
    ImapSyncFolder folder;
    std::optional<qint64> validity;
    std::shared_ptr<QStringList> seen = std::make_shared<QStringList>();
    std::shared_ptr<QByteArray> seenText = std::make_shared<QByteArray>();
    QSet<QString> seenSet;
    qint64 highest = 0;
    std::optional<qint64> bound;
    std::optional<QMap<qint64, QString>> oldRecent;
    QMap<qint64, QString> newRecent;
    QHash<QString, qint64> uidByIdentity;  // wire identity of each fetched message to its UID
    // UIDs asked for that the server's answer did not carry: the mark stays below the first.
    QList<qint64> missing;

    // The highest UID a mark may name after delivering up to `uid`.
    qint64 markAt(qint64 uid) const {
      return missing.isEmpty() ? uid : std::min(uid, missing.first() - 1);
    }
  };

  static FolderMarks::SeenTextOf textsOf(const QHash<QString, QByteArray>& texts) {
    return [&texts](const QString& path) -> std::optional<QByteArrayView> {
      const auto it = texts.constFind(path);
      if (it == texts.cend()) return std::nullopt;
      return QByteArrayView(*it);
    };
  }

  // The live marks' text, for the session's result.
  SharedJson marksText() const {
    return SharedJson::fromText(marks.toJsonText(textsOf(seenTexts)));
  }

  // A checkpoint of the live marks as they are now, written only when the engine keeps it (the
  // marks and the texts are shared copies).
  void checkpointMarks() {
    push(SyncCheckpoint{CheckpointData::deferredText(
        [marks = marks, texts = seenTexts] { return marks.toJsonText(textsOf(texts)); })});
  }

  // A checkpoint of the marks with the delivery's mark at `uid` in place for its folder; the live
  // marks stay. Its text is written only when the engine keeps this checkpoint: the marks are
  // shared copies, and the seen list's text is read up to its present length (it only grows
  // during the pass, all on this event loop).
  void checkpointAt(const Delivery& d, qint64 uid, std::optional<QString> anchor) {
    push(SyncCheckpoint{CheckpointData::deferredText(
        [marks = marks, texts = seenTexts, path = d.path, validity = d.validity,
         seenText = d.seenText, seenTextSize = d.seenText->size(), oldRecent = d.oldRecent,
         newRecent = d.newRecent, bound = d.bound, uid, anchor = std::move(anchor)]() mutable {
          FolderMarks::Mark m;
          m.validity = validity;
          m.lastUid = uid;
          m.anchor = std::move(anchor);
          m.recent = FolderMarks::recentWith(oldRecent, newRecent);
          if (bound && uid < *bound) m.reconcileTo = bound;
          marks.setMark(path, std::move(m));
          const QByteArrayView prefix(seenText->constData(), seenTextSize);
          return marks.toJsonText([&](const QString& p) -> std::optional<QByteArrayView> {
            if (p == path) return prefix;
            return textsOf(texts)(p);
          });
        })});
  }

  // UIDs to fetch with their sizes when the session can tell them in the same exchange.
  using Choice = std::pair<QList<qint64>, std::optional<QMap<qint64, qint64>>>;

  // The newest `count` UIDs ("FETCH").
  QCoro::Task<Choice> chooseNewest(qint64 count) {
    auto sizing = session->newestSizes(count);
    std::optional<QMap<qint64, qint64>> sized = co_await sizing;
    if (sized) co_return Choice{sized->keys(), std::move(sized)};
    auto asking = session->newestUids(count);
    co_return Choice{co_await asking, std::nullopt};
  }

  // The UIDs from `from` to `to` ("UID FETCH").
  QCoro::Task<Choice> chooseInRange(qint64 from, qint64 to) {
    auto sizing = session->sizesInRange(from, to);
    std::optional<QMap<qint64, qint64>> sized = co_await sizing;
    if (sized) co_return Choice{sized->keys(), std::move(sized)};
    auto asking = session->uidsInRange(from, to);
    co_return Choice{co_await asking, std::nullopt};
  }

  // One step of a pass's fetching, in UID order: a run of full messages, or a message too large
  // for any run.
  struct FetchItem {
    QList<qint64> uids;   // the run's UIDs, ascending; empty for a message too large
    qint64 bytes = 0;     // the run's sizes together, or the size of the message too large
    qint64 tooLarge = 0;  // the UID of the message too large; 0 for a run
    std::optional<QCoro::Task<QList<ImapFetchedMessage>>> answer;  // the run's UID FETCH once sent
    QList<ImapFetchedMessage> fetched;  // the run's messages, once answered
  };

  // The fetch runs of a pass, several in flight. The sizes of every run of 50 are asked for at
  // once; each run goes out as soon as its sizes are known and the bytes of the runs in flight
  // allow it (a run alone always goes); the answers are taken in the order the runs went out.
  // Each run's answer is its own command's (the client matches completions by tag and keeps of a
  // FETCH only the UIDs the run asked for). A run never spans two runs of 50.
  // Leaving early (a failure, a cancel) drops the calls still in flight: the client keeps them
  // until the server answers or the session closes.
  class FetchRuns {
   public:
    // `known`: the sizes that came with the choice of `uids`; without them each run of 50 asks.
    FetchRuns(Session& s, const QList<qint64>& uids,
              const std::optional<QMap<qint64, qint64>>& known)
        : _s(s) {
      for (qsizetype start = 0; start < uids.size(); start += kFetchRun) {
        const QList<qint64> chunk = uids.mid(start, kFetchRun);
        if (known) {
          plan(chunk, *known);
          continue;
        }
        _chunks.push_back(chunk);
        _sizes.push_back(s.session->fetchSizes(chunk));
      }
    }

    // The next item with its messages; none after the last.
    QCoro::Task<std::optional<FetchItem>> next() {
      auto filling = fill();
      co_await filling;
      if (_items.empty()) co_return std::nullopt;
      FetchItem item = std::move(_items.front());
      _items.pop_front();
      if (item.answer) {
        auto answering = _s.step(std::move(*item.answer));
        item.fetched = co_await answering;
        item.answer.reset();
        _inFlight -= item.bytes;
      }
      co_return std::move(item);
    }

   private:
    // Sends the planned runs that the bound allows, in order, planning the next run of 50 from
    // its sizes whenever every planned run is out.
    QCoro::Task<> fill() {
      while (true) {
        for (FetchItem& item : _items) {
          if (item.tooLarge || item.answer) continue;
          if (_inFlight > 0 && _inFlight + item.bytes > _s.settings.maxInFlightBytes) co_return;
          item.answer = _s.session->fetchUids(item.uids);
          _inFlight += item.bytes;
        }
        if (_sizes.empty()) co_return;
        QCoro::Task<QMap<qint64, qint64>> asked = std::move(_sizes.front());
        _sizes.pop_front();
        const QList<qint64> chunk = std::move(_chunks.front());
        _chunks.pop_front();
        auto sizing = _s.step(std::move(asked));
        plan(chunk, co_await sizing);
      }
    }

    void plan(const QList<qint64>& chunk, const QMap<qint64, qint64>& sizes) {
      const qint64 most = _s.settings.maxRunBytes;
      FetchItem run;
      const auto flush = [this, &run] {
        if (!run.uids.isEmpty()) _items.push_back(std::move(run));
        run = FetchItem{};
      };
      for (const qint64 uid : chunk) {
        const qint64 size = sizes.value(uid, 0);
        if (size > most) {
          flush();
          FetchItem alone;
          alone.tooLarge = uid;
          alone.bytes = size;
          _items.push_back(std::move(alone));
          continue;
        }
        if (!run.uids.isEmpty() && run.bytes + size > most) flush();
        run.uids.append(uid);
        run.bytes += size;
      }
      flush();
    }

    Session& _s;
    std::deque<QList<qint64>> _chunks;  // the runs of 50 whose sizes are still asked for
    std::deque<QCoro::Task<QMap<qint64, qint64>>> _sizes;  // their sizes' UID FETCH, in order
    std::deque<FetchItem> _items;  // planned, in UID order; those in flight come first
    qint64 _inFlight = 0;          // the bytes of the runs sent and not yet taken
  };

  // Delivers the messages of one run (`uids` asked for, `fetched` answered).
  void deliver(Delivery& d, const QList<qint64>& uids, QList<ImapFetchedMessage> fetched) {
    if (uids.isEmpty()) return;
    const bool sbbs = synchronet();
    std::sort(
        fetched.begin(), fetched.end(),
        [](const ImapFetchedMessage& a, const ImapFetchedMessage& b) { return a.uid < b.uid; });
    QSet<qint64> returned;
    for (const ImapFetchedMessage& m : fetched) returned.insert(m.uid);
    for (const qint64 uid : uids)
      if (!returned.contains(uid)) d.missing.append(uid);
    std::sort(d.missing.begin(), d.missing.end());
    for (const ImapFetchedMessage& m : fetched) {
      const std::optional<QString> id = ImapTransport::identityHash(m.headers);
      if (sbbs && id) d.newRecent.insert(m.uid, *id);
      if (const std::optional<QString> wire = ImapTransport::wireIdentity(m.headers))
        d.uidByIdentity.insert(*wire, m.uid);
      const bool seenBefore = id && d.seenSet.contains(*id);
      const bool inRange = d.bound && m.uid <= *d.bound;
      d.highest = std::max(d.highest, m.uid);
      if (seenBefore && !inRange) continue;
      ArticleCharsetMemory memory(marks.charsetMemory);
      std::optional<IncomingMessage> message = parseImapMessage(
          m, d.folder.area, now(), memory, charsets, marks.layout.dialect(), config.id());
      if (!message) continue;
      if (id && !seenBefore) {
        d.seen->append(*id);
        FolderMarks::appendSeenText(*d.seenText, *id);
        d.seenSet.insert(*id);
      }
      HeldCopy held = HeldCopy::ignore;
      if (inRange) held = seenBefore ? HeldCopy::remapOrSkip : HeldCopy::remapOrToss;
      if (!inRange || !seenBefore) ++tally.received;
      push(SyncMessageReceived{std::move(*message), held, std::nullopt, std::nullopt});
      std::optional<QString> anchor;
      if (const auto it = d.newRecent.constFind(m.uid); it != d.newRecent.cend()) anchor = *it;
      if (d.markAt(m.uid) != m.uid) anchor.reset();
      checkpointAt(d, d.markAt(m.uid), std::move(anchor));
    }
  }

  // Steps 10 to 12: the refresh when asked for (and the folder had a mark), the flag pull and the
  // drain.
  QCoro::Task<> endOfPass(ImapSyncFolder folder, ImapFolderState st, bool hadMark,
                          EarlyFlags earlyFlags) {
    if (folder.refresh && hadMark) {
      auto refreshing = refreshFolder(folder);
      co_await refreshing;
    }
    std::optional<SyncFlagsReceived> flags;
    if (earlyFlags) {
      auto pulling = step(session->flagsStarted(std::move(*earlyFlags)));
      flags = flagsReceived(folder, co_await pulling, starsTravel(st));
    } else {
      auto pulling = step(ImapTransport::pullFlags(flagContext(), folder, st, starsTravel(st)));
      flags = co_await pulling;
    }
    if (flags) {
      // A change still queued here (its push failed, or it was made meanwhile) is newer than
      // what the server shows: its message keeps the local marks.
      auto reading = ports.flagOps.pending(config.id());
      const QList<FlagOp> queued = co_await reading;
      checkCancelled();
      for (const FlagOp& op : queued)
        if (op.folder() == folder.path) flags->flags.remove(op.uid());
      if (!flags->flags.isEmpty()) push(*flags);
    }
    drainQueued();
  }

  QCoro::Task<> refreshFolder(ImapSyncFolder folder) {
    const qint64 window = windowFor(folder);
    auto asking = step(chooseNewest(window));
    auto [uids, sizes] = co_await asking;
    if (uids.size() > settings.maxFetchPerFolder)
      uids = uids.mid(uids.size() - settings.maxFetchPerFolder);
    QMap<QString, QString> copied = marks.charsetMemory;
    ArticleCharsetMemory separate(copied);
    qint64 count = 0;
    FetchRuns runs(*this, uids, sizes);
    while (true) {
      auto taking = runs.next();
      std::optional<FetchItem> item = co_await taking;
      if (!item) break;
      if (item->tooLarge) {
        queue(SyncLogLevel::warning, tooLargeLine(folder.path, item->tooLarge, item->bytes));
        continue;
      }
      QList<ImapFetchedMessage>& fetched = item->fetched;
      std::sort(
          fetched.begin(), fetched.end(),
          [](const ImapFetchedMessage& a, const ImapFetchedMessage& b) { return a.uid < b.uid; });
      for (const ImapFetchedMessage& m : fetched) {
        std::optional<IncomingMessage> message = parseImapMessage(
            m, folder.area, now(), separate, charsets, marks.layout.dialect(), config.id());
        if (!message) continue;
        push(SyncMessageRefreshed{std::move(*message)});
        ++tally.refreshed;
        ++count;
      }
    }
    queue(SyncLogLevel::info,
          QStringLiteral("%1: refresh — %2 of %3 re-fetched from the server")
              .arg(folder.path, QString::number(count), QString::number(uids.size())));
  }
};

ImapTransport::ImapTransport(ImapTransportPorts ports, ImapTransportSettings settings)
    : _ports(std::move(ports)), _settings(settings), _charsets(CharsetCodecRegistry::standard()) {}

ImapTransport::~ImapTransport() = default;

EventStream<SyncEvent> ImapTransport::sync(ServerConfig config, SyncScope scope, SyncState state) {
  return transportSessionStream<Session>(_ports, _settings, _charsets, std::move(config),
                                         std::move(scope), std::move(state),
                                         QStringLiteral("IMAP session"));
}

}  // namespace lw
