#include "net/dialler.h"

#include "core/model/ftn_address.h"
#include "core/runtime/async.h"
#include "net/resolver.h"
#include "net/tls.h"

namespace lw {

QString DialFailure::describe() const {
  QString detail;
  try {
    std::rethrow_exception(error);
  } catch (const SocketError& e) {
    if (e.osError())
      detail = e.osError()->message + QStringLiteral(" (errno ") +
               QString::number(e.osError()->code) + u')';
    else
      detail = e.message();
  } catch (...) {
    detail = exceptionText(std::current_exception());
  }
  return describeAddress(address) + QStringLiteral(": ") + detail;
}

namespace dialler_detail {

QString joinFailures(const QList<DialFailure>& failures) {
  QStringList parts;
  for (const DialFailure& failure : failures) parts.append(failure.describe());
  return parts.join(QStringLiteral("; "));
}

qsizetype tellingIndex(const QList<DialFailure>& failures) {
  for (qsizetype i = 0; i < failures.size(); ++i)
    if (!failures[i].noRoute()) return i;
  return 0;
}

std::optional<OsError> tellingOsError(const QList<DialFailure>& failures) {
  if (failures.isEmpty()) return std::nullopt;
  try {
    std::rethrow_exception(failures[tellingIndex(failures)].error);
  } catch (const SocketError& e) {
    return e.osError();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace dialler_detail
using namespace dialler_detail;

DialError::DialError(const QString& target, QList<DialFailure> failures)
    : SocketError(target + QStringLiteral(": ") + joinFailures(failures), tellingOsError(failures)),
      _failures(std::move(failures)) {}

const DialFailure& DialError::tellingFailure() const {
  if (_failures.isEmpty()) throw StateError(QStringLiteral("DialError without failures"));
  return _failures[tellingIndex(_failures)];
}

namespace dialler_detail {

TimerService& threadTimers() {
  thread_local QtTimerService timers;
  return timers;
}

struct ResolvedServices {
  Clock& clock;
  TimerService& timers;
  Resolver& resolver;
  TcpConnector& connector;
};

ResolvedServices resolveServices(const DialServices& s) {
  return {s.clock ? *s.clock : SystemClock::instance(), s.timers ? *s.timers : threadTimers(),
          s.resolver ? *s.resolver : SystemResolver::instance(),
          s.connector ? *s.connector : SystemTcpConnector::instance()};
}

// The race of one dial.
//
// States: racing (the result is open) and settled (the result is completed). Events: start(),
// the stagger timer, an attempt's success or failure, the deadline timer. The first success,
// the deadline, or the failure of the last attempt settles the race; settling cancels both
// timers and every attempt still in flight, and every later event changes nothing (a socket
// that still arrives is closed).
//
// Invariants:
//   1. `_next` only grows; candidates before it were started, those from it on were not.
//   2. `_inFlight` holds the started attempts that have neither succeeded nor failed, in start
//      order; it is empty once settled.
//   3. `_ipv6InFlight` is the number of IPv6 addresses among `_inFlight`, counting one that is
//      being started.
//   4. The result is completed exactly once, by settle(), as its last step: the waiting
//      coroutine resumes inside that call and may free the services, so nothing of the race is
//      touched after it.
class DialRace : public std::enable_shared_from_this<DialRace> {
 public:
  DialRace(QList<QHostAddress> candidates, quint16 port, std::chrono::milliseconds budget,
           QString target, AddressFamilyPolicy policy, std::chrono::milliseconds remaining,
           TimerService& timers, TcpConnector& connector)
      : _candidates(std::move(candidates)),
        _port(port),
        _budget(budget),
        _target(std::move(target)),
        _policy(policy),
        _remaining(remaining),
        _timers(timers),
        _connector(connector) {}

  // Only an abandoned race still has timers: a settled one cancelled them (invariant 4).
  ~DialRace() {
    if (_staggerTimer) _timers.cancel(_staggerTimer);
    if (_deadlineTimer) _timers.cancel(_deadlineTimer);
  }

  QCoro::Task<SocketDescriptor> run() {
    QCoro::Task<SocketDescriptor> outcome = _result.task();
    std::weak_ptr<DialRace> weak = weak_from_this();
    _deadlineTimer = _timers.startSingleShot(_remaining, [weak] {
      if (auto self = weak.lock()) self->onDeadline();
    });
    startNext();
    return outcome;
  }

 private:
  struct Attempt {
    QHostAddress address;
    std::unique_ptr<PendingConnect> task;
  };

  bool settled() const { return _result.isCompleted(); }

  void startNext() {
    _timers.cancel(std::exchange(_staggerTimer, 0));
    if (settled() || _next >= _candidates.size()) return;
    const QHostAddress address = _candidates[_next++];
    if (isIpv6(address)) ++_ipv6InFlight;
    if (_next < _candidates.size()) schedule(delayBefore(_next));
    attempt(address);
  }

  std::chrono::milliseconds delayBefore(qsizetype i) const {
    if (_policy == AddressFamilyPolicy::preferIpv6 && i > 0 && !isIpv6(_candidates[i]) &&
        isIpv6(_candidates[i - 1]))
      return kDialIpv6Lead;
    return kDialStagger;
  }

  void schedule(std::chrono::milliseconds delay) {
    _timers.cancel(_staggerTimer);
    std::weak_ptr<DialRace> weak = weak_from_this();
    _staggerTimer = _timers.startSingleShot(delay, [weak] {
      if (auto self = weak.lock()) self->startNext();
    });
  }

  void attempt(const QHostAddress& address) {
    auto owned = std::make_unique<Attempt>();
    Attempt* attempt = owned.get();
    attempt->address = address;
    std::weak_ptr<DialRace> weak = weak_from_this();
    TcpConnector::Callbacks callbacks;
    callbacks.connected = [weak, attempt](SocketDescriptor fd) {
      if (auto self = weak.lock()) self->onConnected(attempt, std::move(fd));
      // otherwise fd goes out of scope here and the late socket is closed
    };
    callbacks.failed = [weak, attempt](std::exception_ptr error) {
      if (auto self = weak.lock()) self->onFailed(attempt, std::move(error));
    };
    try {
      attempt->task = _connector.start(address, _port, std::move(callbacks));
    } catch (...) {
      recordFailure(address, std::current_exception());
      return;
    }
    _inFlight.push_back(std::move(owned));
  }

  // Takes the attempt out of the in-flight list; null when it is no longer there.
  std::unique_ptr<Attempt> take(Attempt* attempt) {
    for (auto it = _inFlight.begin(); it != _inFlight.end(); ++it) {
      if (it->get() != attempt) continue;
      std::unique_ptr<Attempt> out = std::move(*it);
      _inFlight.erase(it);
      return out;
    }
    return nullptr;
  }

  void onConnected(Attempt* attempt, SocketDescriptor fd) {
    auto self = shared_from_this();
    std::unique_ptr<Attempt> taken = take(attempt);
    if (!taken) return;  // settled meanwhile: fd is closed on return
    settle(std::move(fd), nullptr);
  }

  void onFailed(Attempt* attempt, std::exception_ptr error) {
    auto self = shared_from_this();
    std::unique_ptr<Attempt> taken = take(attempt);
    if (!taken) return;
    recordFailure(taken->address, std::move(error));
  }

  void recordFailure(const QHostAddress& address, std::exception_ptr error) {
    auto self = shared_from_this();
    _failures.append(DialFailure{address, std::move(error)});
    if (isIpv6(address)) --_ipv6InFlight;
    if (_next < _candidates.size()) {
      // Under preferIpv6 an IPv4 address waits out the IPv6 lead while IPv6 attempts still run.
      const bool waitForLead = _policy == AddressFamilyPolicy::preferIpv6 &&
                               !isIpv6(_candidates[_next]) && _ipv6InFlight > 0;
      if (!waitForLead) startNext();
      return;
    }
    if (_inFlight.empty())
      settle(SocketDescriptor(), std::make_exception_ptr(DialError(_target, _failures)));
  }

  void onDeadline() {
    auto self = shared_from_this();
    _deadlineTimer = 0;
    if (settled()) return;
    QString text = QStringLiteral("connect to ") + _target + QStringLiteral(" timed out after ") +
                   describeDuration(_budget);
    if (!_inFlight.empty()) {
      QList<QHostAddress> waiting;
      for (const auto& a : _inFlight) waiting.append(a->address);
      text += QStringLiteral("; no answer from ") + describeAddresses(waiting);
    }
    if (!_failures.isEmpty()) {
      QStringList parts;
      for (const DialFailure& f : _failures) parts.append(f.describe());
      text += QStringLiteral("; failed: ") + parts.join(QStringLiteral("; "));
    }
    if (_next < _candidates.size())
      text += QStringLiteral("; not tried: ") + describeAddresses(_candidates.mid(_next));
    settle(SocketDescriptor(), std::make_exception_ptr(TimeoutError(text, _remaining)));
  }

  // Invariant 4: the result is completed last.
  void settle(SocketDescriptor fd, std::exception_ptr error) {
    if (settled()) return;  // a socket given here is closed on return
    _timers.cancel(std::exchange(_staggerTimer, 0));
    _timers.cancel(std::exchange(_deadlineTimer, 0));
    _inFlight.clear();  // cancels every attempt still running and closes its socket
    if (error)
      _result.fail(std::move(error));
    else
      _result.complete(std::move(fd));
  }

  const QList<QHostAddress> _candidates;
  const quint16 _port;
  const std::chrono::milliseconds _budget;
  const QString _target;
  const AddressFamilyPolicy _policy;
  const std::chrono::milliseconds _remaining;
  TimerService& _timers;
  TcpConnector& _connector;

  Completer<SocketDescriptor> _result;
  std::vector<std::unique_ptr<Attempt>> _inFlight;
  QList<DialFailure> _failures;
  qsizetype _next = 0;
  int _ipv6InFlight = 0;
  TimerId _staggerTimer = 0;
  TimerId _deadlineTimer = 0;
};

QCoro::Task<QList<QHostAddress>> lookupWithin(Resolver& resolver, TimerService& timers,
                                              QString host, std::chrono::milliseconds budget) {
  try {
    auto lookup = resolver.lookup(host);
    auto waiting = withTimeout(std::move(lookup), budget, timers);
    co_return co_await waiting;
  } catch (const TimeoutError&) {
    throw TimeoutError(QStringLiteral("host lookup of ") + host +
                           QStringLiteral(" timed out after ") + describeDuration(budget),
                       budget);
  } catch (const SocketError&) {
    // A literal address needs no resolver.
    QHostAddress literal;
    if (!literal.setAddress(host)) throw;
    co_return QList<QHostAddress>{literal};
  }
}

}  // namespace dialler_detail

QCoro::Task<SocketDescriptor> dialDescriptor(QString host, quint16 port, AddressFamilyPolicy policy,
                                             DialPlanObserver onPlan,
                                             std::chrono::milliseconds timeout,
                                             DialServices services) {
  const ResolvedServices s = resolveServices(services);
  const qint64 started = s.clock.nowMillis();
  const QString target = hostPort(host, port);

  const QList<QHostAddress> resolved =
      normalizeResolved(co_await lookupWithin(s.resolver, s.timers, host, timeout));
  QList<QHostAddress> candidates = planCandidates(resolved, policy, host);
  if (onPlan) onPlan(DialPlan{host, policy, resolved, candidates, kDialStagger, kDialIpv6Lead});

  const std::chrono::milliseconds remaining =
      timeout - std::chrono::milliseconds(s.clock.nowMillis() - started);
  if (remaining <= std::chrono::milliseconds::zero())
    throw TimeoutError(QStringLiteral("connect to ") + target + QStringLiteral(" timed out"),
                       timeout);

  auto race = std::make_shared<DialRace>(std::move(candidates), port, timeout, target, policy,
                                         remaining, s.timers, s.connector);
  co_return co_await race->run();
}

namespace dialler_detail {

std::unique_ptr<QTcpSocket> adopt(SocketDescriptor fd, bool ssl) {
  std::unique_ptr<QTcpSocket> socket;
  if (ssl)
    socket = std::make_unique<QSslSocket>();
  else
    socket = std::make_unique<QTcpSocket>();
  if (!socket->setSocketDescriptor(qintptr(fd.get()), QAbstractSocket::ConnectedState))
    throw SocketError(QStringLiteral("cannot adopt the connected socket: ") +
                      socket->errorString());
  fd.release();
  return socket;
}

}  // namespace dialler_detail

QCoro::Task<std::unique_ptr<QTcpSocket>> dial(DialRequest request, DialServices services) {
  const ResolvedServices s = resolveServices(services);
  const qint64 started = s.clock.nowMillis();
  SocketDescriptor fd = co_await dialDescriptor(request.host, request.port, request.policy,
                                                request.onPlan, request.timeout, services);
  if (request.noDelay) setNoDelay(fd.get());
  std::unique_ptr<QTcpSocket> socket = adopt(std::move(fd), request.tls != DialTls::none);
  if (request.tls != DialTls::immediate) co_return socket;

  const auto left =
      std::max(std::chrono::milliseconds::zero(),
               request.timeout - std::chrono::milliseconds(s.clock.nowMillis() - started));
  const QString name = request.serverName.isEmpty() ? request.host : request.serverName;
  std::unique_ptr<QSslSocket> plain = takeSslSocket(std::move(socket));
  auto securing = secureWithPin(std::move(plain), name, request.pin, left, s.timers);
  std::unique_ptr<QTcpSocket> secured = co_await securing;
  co_return secured;
}

std::unique_ptr<QSslSocket> takeSslSocket(std::unique_ptr<QTcpSocket> socket) {
  auto* ssl = qobject_cast<QSslSocket*>(socket.get());
  if (!ssl) throw ArgumentError(QStringLiteral("not a TLS-capable socket"));
  socket.release();
  return std::unique_ptr<QSslSocket>(ssl);
}

}  // namespace lw
