// The NNTP connection over TCP: connectNntp dials (plain or implicit TLS, one 30 s budget for
// both, TCP_NODELAY on) and returns a TcpNntpConnection, whose STARTTLS upgrade secures the same
// QSslSocket in place while the incoming stream goes on.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/record_enums.h"
#include "core/runtime/clock.h"
#include "net/dialler.h"
#include "nntp/connection.h"

namespace lw {

struct NntpConnectOptions {
  bool secure = false;                   // implicit TLS from the first byte
  std::optional<QString> tlsCertSha256;  // the certificate pin
  AddressFamilyPolicy addressFamily = AddressFamilyPolicy::auto_;
  DialPlanObserver onPlan;
  DialServices services;  // clock, timers (they must outlive the connection), resolver,
                          // connector; unset: the system's
};

// The signature of connectNntp, replaceable in tests.
using NntpConnect = std::function<QCoro::Task<std::unique_ptr<NntpConnection>>(
    QString host, int port, NntpConnectOptions options)>;

// Dials within 30 s and, with `secure`, runs the TLS handshake in what is left of them. Dial
// errors pass through unchanged; the TLS step fails with an NntpError without kind, the
// underlying error as cause: the pin error's own message, "TLS handshake failed: <message>", or
// "TLS handshake to <host>:<port> timed out".
QCoro::Task<std::unique_ptr<NntpConnection>> connectNntp(QString host, int port,
                                                         NntpConnectOptions options = {});

// States: plain → (startTls) upgrading → tls; plain or tls → (close, or the socket ends outside
// an upgrade) closed.
// Invariants:
//   I1. While _upgrading, no handler of the old socket reaches the subscriber, and the end of
//       the replaced socket does not end the stream.
//   I2. The stream ends once (_ended), and no handler is called after it.
class TcpNntpConnection final : public NntpConnection {
 public:
  static constexpr std::chrono::milliseconds kHandshakeTimeout{30000};

  ~TcpNntpConnection() override;

  void listen(NntpIncoming incoming) override;
  void cancelListen() override;
  void send(const QByteArray& bytes) override;
  // Fails with an NntpError of kind tlsFailure, the underlying error as cause: the pin error's
  // message, "TLS handshake failed: <message>" or "TLS handshake timed out". A failed upgrade
  // leaves no socket: the incoming stream ends.
  QCoro::Task<> startTls(QString host, std::optional<QString> pin) override;
  QCoro::Task<> close() override;

  bool isEncrypted() const { return _socket && _socket->isEncrypted(); }

 private:
  friend QCoro::Task<std::unique_ptr<NntpConnection>> connectNntp(QString, int, NntpConnectOptions);
  TcpNntpConnection(std::unique_ptr<QSslSocket> socket, TimerService* timers);
  void bind();
  void unbind();
  void readAvailable();
  void endStream();
  void dropSocket();

  std::unique_ptr<QSslSocket> _socket;
  TimerService* _timers;
  std::unique_ptr<QObject> _context;  // the receiver of the current socket's signals
  QPointer<QSslSocket> _bound;        // the socket _context listens to
  quint64 _generation = 0;            // advanced by every unbind
  NntpIncoming _incoming;
  bool _listening = false;
  bool _ended = false;
  bool _upgrading = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
