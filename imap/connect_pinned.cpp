/*
 * Dials a plain socket with TLS deferred, then runs the handshake with the optional certificate
 * pin on that same connection. A clock reading taken before the dial lets both stages share the
 * endpoint's timeout. Time-outs and TLS errors leave as ImapConnectError with the original
 * exception kept as cause, while other dial errors pass through untouched.
 */
#include "imap/connect_pinned.h"

#include <algorithm>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "net/tls.h"

namespace lw {

namespace {
namespace connect_pinned_detail {

TimerService& fallbackTimers() {
  // One service per thread, kept until the thread ends, so the returned reference stays good for a
  // coroutine that suspends and resumes on this thread.
  thread_local QtTimerService timers;
  return timers;
}

// Call it only inside a catch block: std::current_exception() is null elsewhere, and the error
// would lose its cause.
ImapConnectError timedOut(const ImapEndpoint& endpoint) {
  return ImapConnectError(QStringLiteral("connect to %1:%2 timed out")
                              .arg(endpoint.host, QString::number(endpoint.port)),
                          std::current_exception());
}

}  // namespace connect_pinned_detail
}  // namespace

QCoro::Task<std::unique_ptr<QSslSocket>> connectPinned(ImapEndpoint endpoint, QString prefix,
                                                       DialServices services) {
  Clock& clock = services.clock ? *services.clock : SystemClock::instance();
  TimerService& timers =
      services.timers ? *services.timers : connect_pinned_detail::fallbackTimers();
  const qint64 started = clock.nowMillis();

  DialRequest request;
  request.host = endpoint.host;
  request.port = endpoint.port;
  request.policy = endpoint.addressFamily;
  request.timeout = endpoint.timeout;
  request.tls = DialTls::deferred;
  request.onPlan = endpoint.onPlan;
  std::unique_ptr<QTcpSocket> plain;
  try {
    auto task = dial(request, services);  // named for co_await
    plain = co_await task;
  } catch (const TimeoutError&) {
    throw connect_pinned_detail::timedOut(endpoint);
  }

  // With a timeout of 30000 ms and a dial of 12000 ms the handshake gets 18000 ms. A dial that
  // overran leaves zero, never a negative duration.
  const auto left =
      std::max(std::chrono::milliseconds::zero(),
               endpoint.timeout - std::chrono::milliseconds(clock.nowMillis() - started));
  std::unique_ptr<QSslSocket> secured;
  try {
    std::unique_ptr<QSslSocket> ssl = takeSslSocket(std::move(plain));
    auto task = secureWithPin(std::move(ssl), endpoint.host, endpoint.tlsCertSha256, left,
                              timers);  // named for co_await
    secured = co_await task;
  } catch (const TlsPinError& e) {
    throw ImapConnectError(prefix + e.message(), std::current_exception());
  } catch (const TlsError& e) {
    throw ImapConnectError(prefix + QStringLiteral("TLS handshake failed: ") + e.message(),
                           std::current_exception());
  } catch (const TimeoutError&) {
    throw connect_pinned_detail::timedOut(endpoint);
  }
  co_return secured;
}

}  // namespace lw
