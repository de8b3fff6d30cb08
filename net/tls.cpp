#include "net/tls.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QSslCertificate>

#include "core/runtime/async.h"
#include "net/dial_plan.h"

namespace lw {

QString certSha256Hex(const QByteArray& der) {
  return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

namespace tls_detail {

const QString kPinMismatch =
    QStringLiteral("server certificate does not match the pinned fingerprint");

bool isTlsSocketError(QAbstractSocket::SocketError error) {
  return error == QAbstractSocket::SslHandshakeFailedError ||
         error == QAbstractSocket::SslInternalError ||
         error == QAbstractSocket::SslInvalidUserDataError;
}

bool matchesPin(const QSslCertificate& certificate, const QString& pin) {
  return !certificate.isNull() && certSha256Hex(certificate.toDer()) == pin;
}

// Destroys a socket that failed; never from inside one of its own signals (see below).
void discard(std::unique_ptr<QSslSocket> socket) {
  if (!socket) return;
  socket->disconnect();
  socket->abort();
  socket.release()->deleteLater();
}

struct DeleteContextLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace tls_detail
using namespace tls_detail;

QCoro::Task<std::unique_ptr<QSslSocket>> secureWithPin(std::unique_ptr<QSslSocket> socket,
                                                       QString host, std::optional<QString> pin,
                                                       std::chrono::milliseconds budget,
                                                       TimerService& timers) {
  if (pin) *pin = pin->toLower();
  QSslSocket* s = socket.get();

  // The outcome of the handshake. Its signals are turned into a completion queued on the event
  // loop, so that the waiting code never runs (and never destroys the socket) inside one of
  // the socket's own signals.
  std::unique_ptr<QObject, DeleteContextLater> context(new QObject);
  Completer<> handshake;
  QCoro::Task<> waiting = handshake.task();
  QObject::connect(s, &QSslSocket::encrypted, context.get(), [ctx = context.get(), handshake] {
    QMetaObject::invokeMethod(
        ctx, [handshake]() mutable { handshake.complete(); }, Qt::QueuedConnection);
  });
  QObject::connect(
      s, &QAbstractSocket::errorOccurred, context.get(),
      [s, ctx = context.get(), handshake, pin](QAbstractSocket::SocketError error) {
        std::exception_ptr failure;
        if (!isTlsSocketError(error))
          failure = std::make_exception_ptr(SocketError(s->errorString()));
        else if (pin)
          failure = std::make_exception_ptr(
              TlsPinError(kPinMismatch + QStringLiteral(" (") + s->errorString() + u')'));
        else
          failure = std::make_exception_ptr(TlsError(s->errorString()));
        QMetaObject::invokeMethod(
            ctx, [handshake, failure]() mutable { handshake.fail(failure); }, Qt::QueuedConnection);
      });
  if (pin) {
    // The hook for a certificate the system rejects: accepted exactly when it is the pinned one.
    QObject::connect(s, &QSslSocket::sslErrors, context.get(), [s, pin](const QList<QSslError>&) {
      if (matchesPin(s->peerCertificate(), *pin)) s->ignoreSslErrors();
    });
  }
  const TimerId timer = timers.startSingleShot(
      std::max(budget, std::chrono::milliseconds::zero()), [handshake, host, budget]() mutable {
        handshake.fail(std::make_exception_ptr(
            TimeoutError(QStringLiteral("TLS handshake with ") + host +
                             QStringLiteral(" timed out after ") + describeDuration(budget),
                         budget)));
      });

  s->setPeerVerifyName(host);
  s->startClientEncryption();

  std::exception_ptr failure;
  try {
    co_await std::move(waiting);
  } catch (...) {
    failure = std::current_exception();
  }
  timers.cancel(timer);
  QObject::disconnect(s, nullptr, context.get(), nullptr);
  if (!failure && pin && !matchesPin(s->peerCertificate(), *pin))
    failure = std::make_exception_ptr(TlsPinError(kPinMismatch));
  if (failure) {
    discard(std::move(socket));
    std::rethrow_exception(failure);
  }
  co_return std::move(socket);
}

}  // namespace lw
