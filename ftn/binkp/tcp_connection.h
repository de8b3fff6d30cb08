// The binkp connection over a connected TCP socket. Until the dialler hands over its sockets, a
// caller connects a QTcpSocket itself and gives it here (connectBinkpTcp does both for tests).
//
// States: open → half-closed (shutdownSend) → closed (close); open → closed.
// Invariants:
//   1. After close() no listener callback runs again.
//   2. The socket's read buffer is bounded, so paused input waits in the kernel, not in memory.
//   3. Errors of flush, half-close and the socket's completion never reach the caller.
#pragma once

#include <QPointer>
#include <QTcpSocket>
#include <chrono>
#include <memory>

#include "ftn/binkp/connection.h"

namespace lw {

class TcpBinkpConnection final : public BinkpConnection {
 public:
  // Takes a connected socket; switches off the delay of small writes. With `quickAck` (Linux)
  // TCP_QUICKACK is re-armed after every read, so one-file-per-round-trip exchanges do not wait
  // for the delayed ACK.
  explicit TcpBinkpConnection(std::unique_ptr<QTcpSocket> socket, bool quickAck = true);
  ~TcpBinkpConnection() override;

  void setListener(Listener listener) override;
  void setInputPaused(bool paused) override;
  // Written to the kernel at once when nothing waits in the socket; behind waiting bytes, on the
  // event loop as the socket drains.
  void send(const QByteArray& bytes) override;
  qint64 bytesToWrite() const override;
  QCoro::Task<void> shutdownSend() override;
  QCoro::Task<void> close() override;

  // "192.0.2.7:24554 (IPv4)", "[2001:db8::1]:24554 (IPv6)".
  QString remote() const;
  bool halfClosed() const { return _halfClosed; }

  static constexpr qint64 kReadBufferBytes = 256 * 1024;

 private:
  void readAvailable();
  void finishInput(std::optional<QString> error);
  QCoro::Task<void> flush();
  void rearmQuickAck();

  std::unique_ptr<QTcpSocket> _socket;
  Listener _listener;
  bool _quickAck;
  std::chrono::steady_clock::time_point _quickAckArmed;  // the last re-arm
  bool _sentSinceQuickAck = true;
  bool _paused = false;
  bool _halfClosed = false;
  bool _closed = false;
  bool _inputDone = false;
  std::optional<std::optional<QString>> _endPending;  // an end held back by a pause
};

// Connects to host:port (tests and the benchmark; the product dials through net/). Fails with
// BinkpSocketError "connect to <host:port> failed: <reason>".
QCoro::Task<std::unique_ptr<TcpBinkpConnection>> connectBinkpTcp(
    QString host, int port, std::chrono::milliseconds timeout = std::chrono::seconds(30),
    bool quickAck = true);

}  // namespace lw
