#include "net/tls.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslError>
#include <algorithm>
#include <iterator>

#include "core/runtime/async.h"
#include "net/dial_plan.h"

namespace lw {

QString certSha256Hex(const QByteArray& der) {
  return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

TlsSelfSignedError::TlsSelfSignedError(const QString& digest, QString handshakeMessage)
    : TlsError(QStringLiteral("the server's certificate is self-signed (SHA-256 %1); pinning that "
                              "fingerprint in the server's settings lets it in (%2)")
                   .arg(digest, handshakeMessage)),
      _handshakeMessage(std::move(handshakeMessage)) {}

namespace tls_detail {

const QString kPinMismatch =
    QStringLiteral("server certificate does not match the pinned fingerprint");

bool isTlsSocketError(QAbstractSocket::SocketError error) {
  return error == QAbstractSocket::SslHandshakeFailedError ||
         error == QAbstractSocket::SslInternalError ||
         error == QAbstractSocket::SslInvalidUserDataError;
}

// Whether a failed handshake met a server that does not speak TLS there: what came back was
// no TLS record (OpenSSL's words for a plain-text or HTTP answer).
bool answeredInPlainText(const QString& handshakeError) {
  static const char* const words[] = {"wrong version number", "packet length too long",
                                      "unknown protocol", "http request"};
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) {
    return handshakeError.contains(QLatin1String(w), Qt::CaseInsensitive);
  });
}

bool selfSigned(const QList<QSslError>& errors) {
  return std::any_of(errors.begin(), errors.end(), [](const QSslError& e) {
    return e.error() == QSslError::SelfSignedCertificate ||
           e.error() == QSslError::SelfSignedCertificateInChain;
  });
}

// The failure of a handshake that failed as TLS: see secureWithPin in the header.
std::exception_ptr handshakeFailure(QSslSocket* s, const std::optional<QString>& pin) {
  const QString message = s->errorString();
  if (answeredInPlainText(message))
    return std::make_exception_ptr(
        TlsError(QStringLiteral("the server did not answer in TLS on port %1 (%2)")
                     .arg(QString::number(s->peerPort()), message)));
  if (pin)
    return std::make_exception_ptr(
        TlsPinError(kPinMismatch + QStringLiteral(" (") + message + u')'));
  if (selfSigned(s->sslHandshakeErrors()))
    return std::make_exception_ptr(
        TlsSelfSignedError(certSha256Hex(s->peerCertificate().toDer()), message));
  return std::make_exception_ptr(TlsError(message));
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
  QObject::connect(s, &QAbstractSocket::errorOccurred, context.get(),
                   [s, ctx = context.get(), handshake, pin](QAbstractSocket::SocketError error) {
                     std::exception_ptr failure;
                     if (!isTlsSocketError(error))
                       failure = std::make_exception_ptr(SocketError(s->errorString()));
                     else
                       failure = handshakeFailure(s, pin);
                     QMetaObject::invokeMethod(
                         ctx, [handshake, failure]() mutable { handshake.fail(failure); },
                         Qt::QueuedConnection);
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
