/*
 * Accepts TLS connections, gathers the incoming bytes into whole IMAP commands and writes back
 * what the reply function returns for each. A new connection replaces the current one and resets
 * the parsing state and _received, while _commands and the connection count carry on. The work is
 * driven by Qt signals, so an event loop must run in the server's thread.
 */
#include "testing/scripted_imap_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace scripted_imap_server_detail {

QByteArray readData(const QString& name) {
  QFile file(sourceDir() + QStringLiteral("/net/tests/data/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The literal length announced at the end of a line, -1 for none; `plus` tells "{n+}".
qint64 literalAtEnd(const QByteArray& line, bool& plus) {
  // "A1 LOGIN {5+}" gives 5 with `plus` set. -1 stands for none because "{0}" is a valid, empty
  // literal.
  plus = false;
  if (!line.endsWith('}')) return -1;
  const qsizetype open = line.lastIndexOf('{');
  if (open < 0) return -1;
  QByteArray digits = line.mid(open + 1, line.size() - open - 2);
  if (digits.endsWith('+')) {
    plus = true;
    digits.chop(1);
  }
  bool ok = false;
  const qint64 n = digits.toLongLong(&ok);
  return ok ? n : -1;
}

}  // namespace scripted_imap_server_detail
}  // namespace

ScriptedImapServer::ScriptedImapServer() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(
      QSslCertificate(scripted_imap_server_detail::readData("server_cert.pem"), QSsl::Pem));
  config.setPrivateKey(
      QSslKey(scripted_imap_server_detail::readData("server_key.pem"), QSsl::Rsa, QSsl::Pem));
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  _server.setSslConfiguration(config);
  QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, &_server, [this] {
    while (QTcpSocket* s = _server.nextPendingConnection()) {
      auto* ssl = qobject_cast<QSslSocket*>(s);
      s->setParent(&_server);
      if (_socket) _socket->abort();
      _socket = ssl;
      _buffer.clear();
      _command.clear();
      _received.clear();
      _literalLeft = 0;
      ++_connections;
      QObject::connect(ssl, &QIODevice::readyRead, ssl, [this, ssl] {
        // A replaced socket may still signal; its bytes must not be taken for the new
        // connection's.
        if (ssl == _socket) onReadable();
      });
      if (_greeting) ssl->write(*_greeting + "\r\n");
    }
  });
}

ScriptedImapServer::~ScriptedImapServer() {
  if (_socket) _socket->abort();
}

bool ScriptedImapServer::start() {
  return _server.listen(QHostAddress::LocalHost, 0);
}

QByteArray ScriptedImapServer::okAll(const QByteArray&, const QByteArray& tag) {
  return tag + " OK done\r\n";
}

void ScriptedImapServer::send(const QByteArray& bytes) {
  if (_socket) _socket->write(bytes);
}

void ScriptedImapServer::closeConnection() {
  if (_socket) _socket->disconnectFromHost();
}

void ScriptedImapServer::onReadable() {
  const QByteArray chunk = _socket->readAll();
  _received += chunk;
  _buffer += chunk;
  while (true) {
    // Literal bytes are taken by count, so a line end inside them does not end the command. If the
    // chunk holds too few, the rest is awaited in the next call.
    if (_literalLeft > 0) {
      const qint64 take = std::min<qint64>(_literalLeft, _buffer.size());
      _command += _buffer.left(take);
      _buffer.remove(0, take);
      _literalLeft -= take;
      if (_literalLeft > 0) return;
    }
    const qsizetype eol = _buffer.indexOf("\r\n");
    if (eol < 0) return;
    const QByteArray line = _buffer.left(eol);
    _buffer.remove(0, eol + 2);
    // A command may span several lines. "a LOGIN {3}", then "bob pw", takes "bob" as the literal
    // and " pw" as the rest of the line, and is recorded as one command with the inner line end
    // kept.
    _command += line;
    bool plus = false;
    const qint64 literal = scripted_imap_server_detail::literalAtEnd(line, plus);
    if (literal >= 0) {
      _command += "\r\n";
      _literalLeft = literal;
      if (!plus && _socket) _socket->write("+ go ahead\r\n");
      continue;
    }
    // The command under construction is emptied before the reply function runs, so the next line
    // starts a fresh one.
    const QByteArray command = std::exchange(_command, {});
    _commands.append(command);
    const QByteArray tag = command.left(command.indexOf(' '));
    const QByteArray reply = _reply ? _reply(command, tag) : QByteArray();
    if (!reply.isEmpty() && _socket) _socket->write(reply);
    // The pointer turns null when the socket is deleted, so it is tested again after the reply
    // function has run.
    if (!_socket) return;
  }
}

}  // namespace lw::testing
