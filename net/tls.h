// TLS over a dialled socket, with an optional certificate pin: the SHA-256 digest of the server
// certificate's DER encoding as 64 hexadecimal digits. With a pin exactly that certificate is
// accepted, whether or not the system trusts its chain; without one the system's verification
// alone decides.
#pragma once

#include <QByteArray>
#include <QSslSocket>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/clock.h"
#include "net/connect_errors.h"

namespace lw {

// The server's certificate is not the pinned one (or it sent none). Messages: "server
// certificate does not match the pinned fingerprint", with " (<handshake error>)" when the
// handshake itself failed.
class TlsPinError : public TlsError {
 public:
  using TlsError::TlsError;
};

// A handshake that failed because the server's certificate is self-signed, without a pin.
// Message: "the server's certificate is self-signed (SHA-256 <digest>); pinning that fingerprint
// in the server's settings lets it in (<handshake error>)".
class TlsSelfSignedError : public TlsError {
 public:
  TlsSelfSignedError(const QString& digest, QString handshakeMessage);
  // The platform's words for the failed handshake.
  const QString& handshakeMessage() const noexcept { return _handshakeMessage; }

 private:
  QString _handshakeMessage;
};

// Words that the two handshake failures with a fix of their own carry in their message, so that
// the texts for the user can tell them apart: a port that answered in plain text, with a pin or
// without ("the server did not answer in TLS on port <port> (<handshake error>)"), and
// TlsSelfSignedError.
inline constexpr char kTlsNotSpokenWords[] = "did not answer in TLS";
inline constexpr char kTlsSelfSignedWords[] = "certificate is self-signed";

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString certSha256Hex(const QByteArray& der);

// Runs the client handshake over a connected, not yet encrypted socket and returns it encrypted.
// `host` is sent as the server name (SNI, when it is no address) and verified against the
// certificate; `pin` is lower-cased and otherwise used as given (colons or blanks never match).
// Fails with:
//   - TlsError (the handshake error's text) without a pin; TlsSelfSignedError for a
//     self-signed certificate;
//   - TlsPinError with a pin, for a rejected certificate whose digest differs, a trusted
//     certificate whose digest differs, or no certificate;
//   - TlsError for a server that answered in plain text, pin or not (above);
//   - TimeoutError "TLS handshake with <host> timed out after <budget>" when `budget` runs out
//     (a budget of zero or less times out at once);
//   - SocketError for any other socket failure (the server closed the connection, …).
// On failure the socket is aborted and destroyed.
QCoro::Task<std::unique_ptr<QSslSocket>> secureWithPin(std::unique_ptr<QSslSocket> socket,
                                                       QString host, std::optional<QString> pin,
                                                       std::chrono::milliseconds budget,
                                                       TimerService& timers);

}  // namespace lw
