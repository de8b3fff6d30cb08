// The socket between the TLS connection and the IMAP client: it hands received chunks on and
// tears the connection down when one server response (everything received between two writes)
// grows past a byte bound.
//
// States: idle (not listened to) → listening → ended (the inner socket ended or failed, or the
// bound was passed). Invariants:
//   I1. _received counts the bytes received since the last write.
//   I2. Once _failure is set, no chunk is handed on, the listener saw exactly one error and then
//       the end, and the inner socket is aborted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QTcpSocket>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/errors.h"

namespace lw {

// Text form "server response exceeded <bound> bytes (<received> received) — tearing the session
// down".
class ImapResponseBoundError : public Error {
 public:
  ImapResponseBoundError(qint64 bound, qint64 received);
  qint64 bound() const noexcept { return _bound; }
  qint64 received() const noexcept { return _received; }

 private:
  qint64 _bound;
  qint64 _received;
};

class BoundedSocket {
 public:
  struct Listener {
    std::function<void(const QByteArray&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
  };

  // Bytes the inner socket may hold unread, and bytes handed on at a time.
  static constexpr qint64 kReadBuffer = 1024 * 1024;
  static constexpr qint64 kReadPiece = 64 * 1024;

  // Takes the connected socket (plain or TLS); `bound` bytes per response.
  BoundedSocket(std::unique_ptr<QTcpSocket> inner, qint64 bound);
  ~BoundedSocket();
  BoundedSocket(const BoundedSocket&) = delete;
  BoundedSocket& operator=(const BoundedSocket&) = delete;

  // Starts reading; one listener only (a second call is a StateError).
  void listen(Listener listener);
  void pause();
  void resume();
  // Stops reading for good; the listener hears nothing more.
  void cancel();

  // Every write first resets the count of received bytes.
  void write(const QByteArray& bytes);
  void flush();
  // Closes after the pending writes.
  void close();
  // Closes both directions at once.
  void destroy();

  qint64 bound() const { return _bound; }
  qint64 received() const { return _received; }
  const std::optional<ImapResponseBoundError>& failure() const { return _failure; }
  QTcpSocket* inner() const { return _inner.get(); }

 private:
  void readAvailable();
  void onData(const QByteArray& chunk);
  void end();
  void fail(std::exception_ptr error);
  void unsubscribe();
  void assertInvariants() const;

  std::unique_ptr<QTcpSocket> _inner;
  qint64 _bound;
  std::optional<Listener> _listener;
  QList<QMetaObject::Connection> _subscription;
  bool _paused = false;
  bool _ended = false;
  qint64 _received = 0;
  std::optional<ImapResponseBoundError> _failure;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
