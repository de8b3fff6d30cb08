/*
 * Passes chunks from the inner socket to one listener and ends the connection when a response
 * grows past its bound. The socket's signals lead to readAvailable, which reads piece by piece
 * into onData, where the bytes are counted and handed on. A disconnect leads to end, and an error
 * or a passed bound goes through fail first. Listener callbacks may destroy the object, so the
 * shared flag _alive is checked before members are touched again.
 */
#include "imap/bounded_socket.h"

#include <QObject>
#include <QSslSocket>
#include <QTimer>
#include <cassert>

#include "net/connect_errors.h"

namespace lw {

ImapResponseBoundError::ImapResponseBoundError(qint64 bound, qint64 received)
    : Error(QStringLiteral("server response exceeded %1 bytes (%2 received) — tearing the "
                           "session down")
                .arg(QString::number(bound), QString::number(received))),
      _bound(bound),
      _received(received) {}

BoundedSocket::BoundedSocket(std::unique_ptr<QTcpSocket> inner, qint64 bound)
    : _inner(std::move(inner)), _bound(bound) {
  // The socket takes no more from the network than this while its data waits to be read: a
  // server that sends faster than its responses are handled waits in the network, not in memory.
  if (_inner) _inner->setReadBufferSize(kReadBuffer);
}

// The flag falls first, so that a read loop further up the stack or a queued timer sees that the
// object is gone. The signals are cut before abort(), which would otherwise report a disconnect to
// the listener.
BoundedSocket::~BoundedSocket() {
  *_alive = false;
  unsubscribe();
  if (_inner) {
    _inner->abort();
    // Never delete a socket inside one of its own signals.
    _inner.release()->deleteLater();
  }
}

void BoundedSocket::listen(Listener listener) {
  if (_listener) throw StateError(QStringLiteral("the bounded socket is already listened to"));
  _listener = std::move(listener);
  QTcpSocket* s = _inner.get();
  _subscription.append(QObject::connect(s, &QIODevice::readyRead, s, [this] { readAvailable(); }));
  _subscription.append(QObject::connect(s, &QAbstractSocket::disconnected, s, [this] {
    readAvailable();
    end();
  }));
  _subscription.append(QObject::connect(
      s, &QAbstractSocket::errorOccurred, s, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
          readAvailable();
          end();
          return;
        }
        fail(std::make_exception_ptr(SocketError(_inner->errorString())));
      }));
  // Bytes that arrived with the TLS handshake's last turn are already buffered.
  if (s->bytesAvailable() > 0 || s->state() != QAbstractSocket::ConnectedState) {
    // The read waits for the next turn of the event loop, so the listener is not called from
    // inside listen().
    std::weak_ptr<bool> alive = _alive;
    QTimer::singleShot(0, s, [this, alive] {
      if (alive.expired() || !*alive.lock()) return;
      readAvailable();
      if (_inner && _inner->state() == QAbstractSocket::UnconnectedState) end();
    });
  }
}

void BoundedSocket::pause() {
  _paused = true;
}

void BoundedSocket::resume() {
  if (!_paused) return;
  _paused = false;
  if (_inner && _inner->bytesAvailable() > 0) {
    std::weak_ptr<bool> alive = _alive;
    QTimer::singleShot(0, _inner.get(), [this, alive] {
      if (!alive.expired() && *alive.lock()) readAvailable();
    });
  }
}

void BoundedSocket::cancel() {
  unsubscribe();
  _ended = true;
}

void BoundedSocket::unsubscribe() {
  for (const QMetaObject::Connection& c : _subscription) QObject::disconnect(c);
  _subscription.clear();
}

void BoundedSocket::readAvailable() {
  if (_paused || _ended || !_inner) return;
  // A copy of the pointer, since onData may destroy this object: the loop tests the copy before it
  // looks at a member.
  const std::shared_ptr<bool> alive = _alive;
  while (*alive && !_ended && !_paused && _inner && _inner->bytesAvailable() > 0) {
    const QByteArray chunk = _inner->read(kReadPiece);
    if (chunk.isEmpty()) break;
    onData(chunk);
  }
}

void BoundedSocket::onData(const QByteArray& chunk) {
  if (_failure) return;  // I2
  _received += chunk.size();
  if (_received <= _bound) {
    if (_listener && _listener->onData) _listener->onData(chunk);
    return;
  }
  // The failure is recorded and the signals are cut before abort(), whose disconnect would
  // otherwise reach end() before the listener saw the error. With a bound of 100, chunks of 60 and
  // 40 pass and one more byte fails.
  _failure.emplace(_bound, _received);
  unsubscribe();
  if (_inner) _inner->abort();
  fail(std::make_exception_ptr(*_failure));
}

void BoundedSocket::fail(std::exception_ptr error) {
  if (_ended) return;
  unsubscribe();
  const std::shared_ptr<bool> alive = _alive;
  if (_listener && _listener->onError) _listener->onError(error);
  if (*alive) end();
}

void BoundedSocket::assertInvariants() const {
  assert(!_failure || (_ended && _subscription.isEmpty()));  // I2
}

void BoundedSocket::end() {
  if (_ended) return;
  // Set before onDone runs, so that a nested call returns at once and the listener hears the end
  // once.
  _ended = true;
  unsubscribe();
  assertInvariants();
  if (_listener && _listener->onDone) _listener->onDone();
}

void BoundedSocket::write(const QByteArray& bytes) {
  _received = 0;  // I1
  if (_inner) _inner->write(bytes);
}

void BoundedSocket::flush() {
  if (_inner) _inner->flush();
}

void BoundedSocket::close() {
  if (_inner) _inner->disconnectFromHost();
}

void BoundedSocket::destroy() {
  if (_inner) _inner->abort();
}

}  // namespace lw
