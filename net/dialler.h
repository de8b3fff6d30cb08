// Dialling: resolve a host, order its addresses by the server's address-family policy, race
// connection attempts a short stagger apart, and complete with the first socket that connects.
//
//   dial(DialRequest)           the entry point of every transport: a connected QTcpSocket
//                               (a QSslSocket when TLS is asked for), TCP_NODELAY on
//   dialDescriptor(...)         the race alone: a connected descriptor
//   DialError                   every attempt failed; names each address and what happened
//
// Errors of dial (classify them with classifyConnectError):
//   - SocketError "Failed host lookup: '<host>' (…)" when the host cannot be resolved;
//   - TimeoutError "host lookup of <host> timed out after <budget>";
//   - SocketError "no address for <host>" / "no IPv4 address for <host> (…)" (planCandidates);
//   - TimeoutError "connect to <target> timed out" when resolution used up the budget;
//   - DialError when every candidate failed;
//   - TimeoutError "connect to <target> timed out after <budget>[; no answer from …]
//     [; failed: …][; not tried: …]" when the budget runs out during the race;
//   - with TLS, the errors of secureWithPin (tls.h).
// Errors of cancelled attempts and sockets that connect after the race was decided never reach
// the caller; such sockets are closed at once.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/record_enums.h"
#include "core/runtime/clock.h"
#include "net/connect_errors.h"
#include "net/dial_plan.h"
#include "net/tcp_connector.h"

namespace lw {

class Resolver;

// One failed attempt of a dial.
struct DialFailure {
  QHostAddress address;
  std::exception_ptr error;

  bool noRoute() const { return isNoRouteError(error); }
  // "<address> (IPv6|IPv4): <detail>", the detail being "<OS message> (errno <code>)" for a
  // socket error with an OS error, its message for one without, the error's text otherwise.
  QString describe() const;
};

// Every candidate of a dial failed. Message: "<target>: <failure>; <failure>…" in the order the
// failures happened. The OS error is that of the telling failure: the first failure that is no
// no-route failure, or the first failure when all are.
class DialError : public SocketError {
 public:
  DialError(const QString& target, QList<DialFailure> failures);
  const QList<DialFailure>& failures() const noexcept { return _failures; }
  const DialFailure& tellingFailure() const;

 private:
  QList<DialFailure> _failures;
};

// Where a dial takes its time, timers, names and connections from. Unset members use the
// system's: the wall clock, Qt timers of the calling thread, getaddrinfo, our own sockets.
struct DialServices {
  Clock* clock = nullptr;
  TimerService* timers = nullptr;
  Resolver* resolver = nullptr;
  TcpConnector* connector = nullptr;
};

using DialPlanObserver = std::function<void(const DialPlan&)>;

// Resolves `host`, plans the candidates, hands the plan to `onPlan` (when given, synchronously,
// before any attempt) and races the attempts within `timeout`, the budget for resolution and
// connecting together. See the list of errors above.
QCoro::Task<SocketDescriptor> dialDescriptor(QString host, quint16 port, AddressFamilyPolicy policy,
                                             DialPlanObserver onPlan,
                                             std::chrono::milliseconds timeout,
                                             DialServices services = {});

// Whether and when the connection is secured.
enum class DialTls {
  none,       // plain TCP: a QTcpSocket
  immediate,  // TLS right after connecting (implicit TLS): an encrypted QSslSocket
  deferred,   // a QSslSocket still in plain mode, for STARTTLS: secure it with secureWithPin
};

struct DialRequest {
  QString host;
  quint16 port = 0;
  AddressFamilyPolicy policy = AddressFamilyPolicy::auto_;
  std::chrono::milliseconds timeout{30000};  // resolution, connecting and the TLS handshake
  DialTls tls = DialTls::none;
  std::optional<QString> pin;  // SHA-256 of the server certificate's DER, 64 hex digits
  QString serverName;          // for SNI and verification; empty: `host`
  bool noDelay = true;         // TCP_NODELAY
  DialPlanObserver onPlan;
};

// Dials, adopts the descriptor into a Qt socket (parented to nothing; the caller owns it) and,
// with DialTls::immediate, runs the TLS handshake within what is left of the timeout. Bytes the
// server sent during the TLS handshake's last turn may already be buffered: read
// bytesAvailable() before waiting for readyRead.
QCoro::Task<std::unique_ptr<QTcpSocket>> dial(DialRequest request, DialServices services = {});

// The socket of a DialTls::deferred dial as what it is.
std::unique_ptr<QSslSocket> takeSslSocket(std::unique_ptr<QTcpSocket> socket);

}  // namespace lw
