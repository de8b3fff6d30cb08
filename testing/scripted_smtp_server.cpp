/*
 * Plays the server side of SMTP over TLS: it cuts the input into lines, collects message text
 * apart from commands, and sends what the reply function returns for each command. _inData decides
 * which of the two a line is. A new connection replaces the current one and drops a half-received
 * message, while finished messages and recorded commands are kept.
 */
#include "testing/scripted_smtp_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace scripted_smtp_server_detail {

QByteArray readData(const QString& name) {
  QFile file(sourceDir() + QStringLiteral("/net/tests/data/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace scripted_smtp_server_detail
}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(
      QSslCertificate(scripted_smtp_server_detail::readData("server_cert.pem"), QSsl::Pem));
  config.setPrivateKey(
      QSslKey(scripted_smtp_server_detail::readData("server_key.pem"), QSsl::Rsa, QSsl::Pem));
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  _server.setSslConfiguration(config);
  QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, &_server, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      auto* ssl = qobject_cast<QSslSocket*>(s);
      s->setParent(&_server);
      if (_socket) _socket->abort();
      _socket = ssl;
      _buffer.clear();
      // Without this, a connection lost in the middle of a message would make the next client's
      // commands count as message text.
      _inData = false;
      _data.clear();
      ++_connections;
      QObject::connect(ssl, &QIODevice::readyRead, ssl, [this, ssl] {
        if (ssl == _socket) onReadable();
      });
      if (_greeting) ssl->write(*_greeting);
    }
  });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  if (_socket) _socket->abort();
}

bool ScriptedSmtpServer::start() {
  return _server.listen(QHostAddress::LocalHost, 0);
}

QByteArray ScriptedSmtpServer::okAll(const QByteArray& line) {
  const QByteArray verb = line.left(4).toUpper();
  // The hyphen in "250-" tells the client that another line of the same reply follows; the space
  // in "250 " marks the last.
  if (verb == "EHLO") return "250-scripted\r\n250 8BITMIME\r\n";
  if (verb == "AUTH") return "235 ok\r\n";
  if (verb == "DATA") return "354 go ahead\r\n";
  return "250 ok\r\n";
}

void ScriptedSmtpServer::send(const QByteArray& bytes) {
  if (_socket) _socket->write(bytes);
}

void ScriptedSmtpServer::closeConnection() {
  // On a later turn of the event loop: a reply function may call this while the socket is
  // inside its own read handler.
  QPointer<QSslSocket> socket = _socket;
  // The call holds the socket that is current now, so a connection accepted in the meantime is not
  // the one closed.
  QMetaObject::invokeMethod(
      &_server,
      [socket] {
        if (socket) socket->disconnectFromHost();
      },
      Qt::QueuedConnection);
}

void ScriptedSmtpServer::onReadable() {
  _buffer += _socket->readAll();
  while (_socket) {
    const qsizetype eol = _buffer.indexOf("\r\n");
    if (eol < 0) return;
    const QByteArray line = _buffer.left(eol);
    // Message lines are stored as sent, with line ends and any doubled leading dots. "Hi" followed
    // by "." gives the message "Hi\r\n".
    if (_inData && line != ".") {
      _data += _buffer.left(eol + 2);
      _buffer.remove(0, eol + 2);
      continue;
    }
    _buffer.remove(0, eol + 2);
    // The closing dot goes on to be recorded and answered like a command, so the reply function
    // can accept or refuse the message there.
    if (_inData) {
      _inData = false;
      _messages.append(std::exchange(_data, {}));
    }
    _commands.append(line);
    const QByteArray reply = _reply ? _reply(line) : QByteArray();
    // Text mode depends on the reply: if the script refuses DATA, for example with 554, the
    // following lines are still read as commands.
    if (line.toUpper() == "DATA" && reply.startsWith("354")) _inData = true;
    if (!reply.isEmpty() && _socket) _socket->write(reply);
  }
}

}  // namespace lw::testing
