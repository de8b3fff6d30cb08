/*
 * Opens a TCP connection, secures it at once when asked, and wraps the socket in an object that
 * passes incoming bytes, errors and the end of the stream to one subscriber. listen starts that
 * flow through bind, which ties the socket's signals to a throwaway receiver object; unbind cuts
 * the ties and advances _generation, so a queued call from an earlier binding does nothing.
 * startTls unbinds, hands the socket to the handshake and binds the secured one, so the subscriber
 * given to listen stays the same. _ended marks the end of the stream for listen, readAvailable and
 * startTls.
 */
#include "nntp/tcp_connection.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "core/runtime/async.h"
#include "net/connect_errors.h"
#include "net/tls.h"
#include "nntp/response.h"

namespace lw {

namespace {
namespace tcp_connection_detail {

constexpr std::chrono::milliseconds kConnectBudget{30000};

// Destroys a socket outside its own signals.
void discardSocket(std::unique_ptr<QSslSocket> socket) {
  if (!socket) return;
  // abort can emit signals at once, so the links are cut first and no handler runs for a socket
  // being thrown away.
  socket->disconnect();
  socket->abort();
  // The caller may be running inside a slot of this socket, so the delete waits for the event
  // loop.
  socket.release()->deleteLater();
}

// The error of a failed TLS step as the NNTP side reports it; nullptr passes the error through.
std::exception_ptr tlsStepError(std::exception_ptr error, const QString& timeoutText,
                                std::optional<SyncFailureKind> kind) {
  // Rethrowing is the way to branch on the type held in an exception_ptr. The pin clause stands
  // first, so a pin error keeps its bare message and does not get the handshake prefix.
  try {
    std::rethrow_exception(error);
  } catch (const TlsPinError& e) {
    return std::make_exception_ptr(NntpError(e.message(), std::nullopt, kind, error));
  } catch (const TlsError& e) {
    return std::make_exception_ptr(NntpError(QStringLiteral("TLS handshake failed: ") + e.message(),
                                             std::nullopt, kind, error));
  } catch (const TimeoutError&) {
    return std::make_exception_ptr(NntpError(timeoutText, std::nullopt, kind, error));
  } catch (...) {
    return error;
  }
}

}  // namespace tcp_connection_detail
}  // namespace

QCoro::Task<std::unique_ptr<NntpConnection>> connectNntp(QString host, int port,
                                                         NntpConnectOptions options) {
  Clock& clock = options.services.clock ? *options.services.clock : SystemClock::instance();
  const qint64 started = clock.nowMillis();
  // The connection keeps this pointer for a later startTls, so the fallback must outlive the call;
  // it lives as long as the thread.
  thread_local QtTimerService threadTimers;
  TimerService* timers = options.services.timers ? options.services.timers : &threadTimers;

  DialRequest request;
  request.host = host;
  request.port = quint16(port);
  request.policy = options.addressFamily;
  request.timeout = tcp_connection_detail::kConnectBudget;
  request.tls = DialTls::deferred;
  request.noDelay = true;
  request.onPlan = options.onPlan;
  std::unique_ptr<QTcpSocket> dialled = co_await dial(request, options.services);
  std::unique_ptr<QSslSocket> socket = takeSslSocket(std::move(dialled));

  if (options.secure) {
    // The dial has already used part of the budget: after 12000 ms of dialling, 18000 ms remain.
    // If the clock shows 30050 ms, the result is -50, which the max below turns into zero.
    const auto remaining = tcp_connection_detail::kConnectBudget -
                           std::chrono::milliseconds(clock.nowMillis() - started);
    std::exception_ptr failure;
    try {
      auto handshake =
          secureWithPin(std::move(socket), host, options.tlsCertSha256,
                        std::max(remaining, std::chrono::milliseconds::zero()), *timers);
      socket = co_await handshake;
    } catch (...) {
      failure = tcp_connection_detail::tlsStepError(
          std::current_exception(),
          QStringLiteral("TLS handshake to %1:%2 timed out").arg(host, QString::number(port)),
          std::nullopt);
    }
    if (failure) std::rethrow_exception(failure);
  }
  co_return std::unique_ptr<NntpConnection>(new TcpNntpConnection(std::move(socket), timers));
}

// Connects no signal: until listen calls bind, arriving bytes wait in the socket's buffer.
TcpNntpConnection::TcpNntpConnection(std::unique_ptr<QSslSocket> socket, TimerService* timers)
    : _socket(std::move(socket)), _timers(timers) {}

// _alive is cleared first because a suspended startTls holds its own copy of that flag and reads
// it before touching any member.
TcpNntpConnection::~TcpNntpConnection() {
  *_alive = false;
  unbind();
  tcp_connection_detail::discardSocket(std::move(_socket));
}

void TcpNntpConnection::listen(NntpIncoming incoming) {
  _incoming = std::move(incoming);
  _listening = true;
  // A stream that ended before anyone listened is reported at once, from inside this call.
  if (_ended) {
    if (_incoming.onDone) _incoming.onDone();
    return;
  }
  bind();
}

void TcpNntpConnection::cancelListen() {
  _listening = false;
  _incoming = {};
  unbind();
}

void TcpNntpConnection::bind() {
  unbind();
  if (!_socket || !_listening) return;
  _context = std::make_unique<QObject>();
  QSslSocket* s = _socket.get();
  _bound = s;
  QObject::connect(s, &QIODevice::readyRead, _context.get(), [this] { readAvailable(); });
  QObject::connect(s, &QAbstractSocket::errorOccurred, _context.get(),
                   [this, s](QAbstractSocket::SocketError error) {
                     // A peer that closes is the end of the stream, reported by disconnected.
                     if (error == QAbstractSocket::RemoteHostClosedError) return;
                     if (_incoming.onError) _incoming.onError(s->errorString());
                   });
  QObject::connect(s, &QAbstractSocket::disconnected, _context.get(), [this, s] {
    if (_upgrading || s != _socket.get()) return;  // I1
    endStream();
  });
  // Bytes that arrived before the binding (the TLS handshake's last turn) are read first.
  if (s->bytesAvailable() > 0 || s->state() != QAbstractSocket::ConnectedState) {
    std::weak_ptr<bool> alive = _alive;
    const quint64 generation = _generation;
    // readyRead is not repeated for bytes already buffered, so a first read is queued here.
    // Queuing also keeps the subscriber from being called from inside listen.
    QMetaObject::invokeMethod(
        s,
        [this, s, alive, generation] {
          if (alive.expired() || generation != _generation || s != _socket.get()) return;
          if (s->bytesAvailable() > 0) {
            readAvailable();
            return;  // the subscriber may have closed this connection
          }
          if (s->state() != QAbstractSocket::ConnectedState && !_upgrading) endStream();
        },
        Qt::QueuedConnection);
  }
}

void TcpNntpConnection::unbind() {
  ++_generation;
  if (!_context) return;
  // Possibly inside one of the socket's signals: the context goes later, its links now.
  QObject* context = _context.release();
  if (_bound) QObject::disconnect(_bound, nullptr, context, nullptr);
  _bound = nullptr;
  context->deleteLater();
}

void TcpNntpConnection::readAvailable() {
  if (!_socket || _ended || !_listening) return;
  const QByteArray bytes = _socket->readAll();
  if (bytes.isEmpty()) return;
  // The subscriber may close and destroy this connection: nothing follows the call.
  if (_incoming.onData) _incoming.onData(bytes);
}

void TcpNntpConnection::endStream() {
  if (_ended) return;  // I2
  _ended = true;
  unbind();
  // The handlers move to a local before the call, so onDone stays intact even if the subscriber
  // destroys this connection while it runs.
  NntpIncoming incoming = std::move(_incoming);
  _incoming = {};
  if (_listening && incoming.onDone) incoming.onDone();
}

void TcpNntpConnection::send(const QByteArray& bytes) {
  if (_socket) _socket->write(bytes);
}

void TcpNntpConnection::dropSocket() {
  unbind();
  tcp_connection_detail::discardSocket(std::move(_socket));
}

QCoro::Task<> TcpNntpConnection::startTls(QString host, std::optional<QString> pin) {
  if (!_socket || _ended)
    throw NntpError(QStringLiteral("connection closed by server"), std::nullopt,
                    SyncFailureKind::connectionClosed);
  _upgrading = true;
  _socket->flush();
  unbind();  // I1: the old subscription is paused and forgotten
  if (pin) *pin = pin->toLower();
  std::shared_ptr<bool> alive = _alive;
  std::unique_ptr<QSslSocket> secured;
  std::exception_ptr failure;
  try {
    auto handshake = secureWithPin(std::move(_socket), host, pin, kHandshakeTimeout, *_timers);
    secured = co_await handshake;
  } catch (...) {
    failure = tcp_connection_detail::tlsStepError(std::current_exception(),
                                                  QStringLiteral("TLS handshake timed out"),
                                                  SyncFailureKind::tlsFailure);
  }
  // The connection may have been destroyed during the wait, so the code from here to the throw
  // uses locals alone.
  if (!*alive) {
    tcp_connection_detail::discardSocket(std::move(secured));
    if (failure) std::rethrow_exception(failure);
    throw NntpError(QStringLiteral("connection closed during the TLS handshake"), std::nullopt,
                    SyncFailureKind::connectionClosed);
  }
  _upgrading = false;
  if (failure) {
    // secureWithPin destroyed the socket: nothing more can arrive.
    endStream();
    std::rethrow_exception(failure);
  }
  _socket = std::move(secured);
  bind();
}

// cancelListen runs before the disconnect, so the signals of this shutdown reach no subscriber and
// onDone is not called. Setting _ended makes a later startTls throw and a later listen call onDone
// straight away.
QCoro::Task<> TcpNntpConnection::close() {
  if (_socket) _socket->flush();
  cancelListen();
  if (_socket) {
    _socket->disconnectFromHost();
  }
  dropSocket();
  _ended = true;
  co_return;
}

}  // namespace lw
