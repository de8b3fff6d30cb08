/*
 * Moves bytes between a connected TCP socket and a listener. Socket signals lead to readAvailable,
 * which hands over chunks, and finishInput, which reports the end or an error at most once; both
 * obey the shared pause and closed flags, so buffered bytes come before the end. Sending writes
 * into the socket's own buffer. A half-close, or a close without one before it, first waits in
 * flush for that buffer to empty, for about five seconds at most.
 */
#include "ftn/binkp/tcp_connection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorosignal.h>

#include "core/model/ftn_address.h"

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace lw {

TcpBinkpConnection::TcpBinkpConnection(std::unique_ptr<QTcpSocket> socket, bool quickAck)
    : _socket(std::move(socket)), _quickAck(quickAck) {
  _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  _socket->setReadBufferSize(kReadBufferBytes);  // 2
  // The socket is also the context object, so the connections end with it. The lambdas capture
  // this, so the destructor and close() cut them before they abort the socket.
  QObject::connect(_socket.get(), &QTcpSocket::readyRead, _socket.get(),
                   [this] { readAvailable(); });
  QObject::connect(_socket.get(), &QTcpSocket::disconnected, _socket.get(), [this] {
    // The peer's last bytes may still sit in the read buffer when it hangs up; they must go out
    // before the end is reported.
    readAvailable();
    finishInput(std::nullopt);
  });
  QObject::connect(_socket.get(), &QTcpSocket::errorOccurred, _socket.get(),
                   [this](QAbstractSocket::SocketError e) {
                     if (e == QAbstractSocket::RemoteHostClosedError)
                       return;  // disconnected follows
                     readAvailable();
                     finishInput(_socket->errorString());
                   });
  QObject::connect(_socket.get(), &QTcpSocket::bytesWritten, _socket.get(), [this](qint64) {
    // Runs on every progress of the write buffer, not only when it is empty; bytesToWrite() tells
    // how much is left.
    if (!_closed && _listener.onDrained) _listener.onDrained();
  });
}

TcpBinkpConnection::~TcpBinkpConnection() {
  if (_socket) {
    // Cut the signals first: abort() can emit disconnected, and its lambda would call the listener
    // from a half-destroyed object.
    QObject::disconnect(_socket.get(), nullptr, nullptr, nullptr);
    _socket->abort();
  }
}

void TcpBinkpConnection::setListener(Listener listener) {
  _listener = std::move(listener);
  // Bytes that came before there was a listener stayed in the socket, and readyRead is not emitted
  // again for them. They are delivered here, inside this call.
  if (_socket->bytesAvailable() > 0) readAvailable();
}

void TcpBinkpConnection::setInputPaused(bool paused) {
  _paused = paused;
  if (!paused && _socket->bytesAvailable() > 0) readAvailable();
  // Tests the member, not the argument: a chunk callback run by readAvailable may have paused the
  // input again, and then the held end has to wait on.
  if (!_paused && _endPending && _socket->bytesAvailable() == 0) {
    std::optional<QString> error = *std::exchange(_endPending, std::nullopt);
    finishInput(std::move(error));
  }
}

void TcpBinkpConnection::readAvailable() {
  if (_closed || _paused || !_listener.onChunk) return;
  // Both flags are tested on each round because onChunk may pause or close the connection. The
  // remaining bytes then stay in the socket.
  while (!_closed && !_paused && _socket->bytesAvailable() > 0) {
    QByteArray chunk = _socket->read(kReadBufferBytes);
    if (chunk.isEmpty()) break;
    // Before the callback, so that an answer sent from onChunk sets the sent flag after it is
    // cleared here and the next read re-arms again.
    rearmQuickAck();
    _listener.onChunk(std::move(chunk));
  }
}

void TcpBinkpConnection::rearmQuickAck() {
#ifdef Q_OS_LINUX
  if (!_quickAck) return;
  // After a frame of ours (which turns the kernel's delayed acknowledgements on), and now and
  // then in a long stream. A re-arm per read in a steady stream (a large file) keeps the kernel
  // acknowledging every frame: about as much CPU again as the transfer itself.
  const auto now = std::chrono::steady_clock::now();
  // With no sends, reads at 0, 5, 12 and 25 ms re-arm at 0 and 25 only; a send at 6 ms makes the
  // read at 12 re-arm as well.
  if (!_sentSinceQuickAck && now - _quickAckArmed < std::chrono::milliseconds(20)) return;
  _sentSinceQuickAck = false;
  _quickAckArmed = now;
  const int fd = int(_socket->socketDescriptor());
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

void TcpBinkpConnection::finishInput(std::optional<QString> error) {
  if (_inputDone || _closed) return;
  // Bytes still held back by a pause are delivered before the end.
  if (_paused && _socket->bytesAvailable() > 0) {
    // The outer optional says that an end is waiting, the inner one whether it is an error, so a
    // clean end is stored as a set value holding nullopt.
    _endPending = std::move(error);
    return;
  }
  _inputDone = true;
  if (error) {
    if (_listener.onError) _listener.onError(*error);
  } else if (_listener.onEnd) {
    _listener.onEnd();
  }
}

void TcpBinkpConnection::send(const QByteArray& bytes) {
  if (_closed) return;
  _sentSinceQuickAck = true;
  // Sampled before write(), which itself adds to the count.
  const bool nothingQueued = _socket->bytesToWrite() == 0;
  _socket->write(bytes);
  // A frame with nothing queued before it (an answer the uplink waits for: M_GET, M_GOT) goes to
  // the kernel now, not on the event loop's next turn. Behind queued bytes it waits its turn.
  if (nothingQueued) _socket->flush();
}

qint64 TcpBinkpConnection::bytesToWrite() const {
  return _closed ? 0 : _socket->bytesToWrite();
}

QCoro::Task<void> TcpBinkpConnection::flush() {
  // The connection may be destroyed while this coroutine is suspended, so the loop watches the
  // socket through a QPointer that turns null with it.
  QPointer<QTcpSocket> socket = _socket.get();
  QElapsedTimer clock;
  clock.start();
  constexpr qint64 limit = 5000;
  while (socket && socket->state() == QAbstractSocket::ConnectedState &&
         socket->bytesToWrite() > 0 && clock.elapsed() < limit) {
    // Each wait gets only what is left of the limit: after 1200 ms, at most 3800 ms more.
    co_await qCoro(socket.data(), &QTcpSocket::bytesWritten,
                   std::chrono::milliseconds(limit - clock.elapsed()));
  }
}

QCoro::Task<void> TcpBinkpConnection::shutdownSend() {
  if (_halfClosed || _closed) co_return;
  co_await flush();
  _halfClosed = true;
#ifdef Q_OS_UNIX
  const int fd = int(_socket->socketDescriptor());
  if (fd >= 0) ::shutdown(fd, SHUT_WR);
#endif
  // The socket's end of input still reaches the listener after the half-close.
  if (_socket->state() != QAbstractSocket::ConnectedState) {
    // The disconnected signal may have reported the end already; finishInput then does nothing,
    // because _inputDone is set.
    readAvailable();
    finishInput(std::nullopt);
  }
}

QCoro::Task<void> TcpBinkpConnection::close() {
  if (_closed) co_return;
  if (!_halfClosed) co_await flush();
  // Another close() may have finished while this one waited in flush.
  if (_closed) co_return;
  _closed = true;  // 1
  QObject::disconnect(_socket.get(), nullptr, nullptr, nullptr);
  _socket->abort();
}

QString TcpBinkpConnection::remote() const {
  const QHostAddress address = _socket->peerAddress();
  const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
  return hostPort(address.toString(), _socket->peerPort()) +
         (v4 ? QStringLiteral(" (IPv4)") : QStringLiteral(" (IPv6)"));
}

QCoro::Task<std::unique_ptr<TcpBinkpConnection>> connectBinkpTcp(QString host, int port,
                                                                 std::chrono::milliseconds timeout,
                                                                 bool quickAck) {
  auto socket = std::make_unique<QTcpSocket>();
  auto socketAwaiter = qCoro(socket.get());
  auto connecting = socketAwaiter.connectToHost(host, quint16(port), QIODevice::ReadWrite,
                                                QAbstractSocket::AnyIPProtocol, timeout);
  // The result is false for a refused connection as well as for a timeout, and the throw below
  // then destroys the socket.
  const bool ok = co_await connecting;
  if (!ok)
    throw BinkpSocketError(QStringLiteral("connect to ") + hostPort(host, port) +
                           QStringLiteral(" failed: ") + socket->errorString());
  co_return std::make_unique<TcpBinkpConnection>(std::move(socket), quickAck);
}

}  // namespace lw
