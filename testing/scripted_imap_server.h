// A scripted IMAP server for tests: implicit TLS on 127.0.0.1 with the test certificate of
// net/tests/data, a configurable greeting (or none), and a reply function that answers each
// command line received. For greetings, dialect quirks and faults (partial replies, endless
// replies, a connection that ends) that a real server will not show on request.
//
// Lines ending in a literal announcement "{n}" are answered with "+ go ahead" and the literal's
// bytes are taken into the same command; "{n+}" literals are taken without a continuation.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <functional>
#include <optional>

namespace lw::testing {

class ScriptedImapServer {
 public:
  // Gets one whole command (its line end removed, literals included as sent) and the tag;
  // returns the bytes to send back (may be empty).
  using Reply = std::function<QByteArray(const QByteArray& command, const QByteArray& tag)>;

  ScriptedImapServer();
  ~ScriptedImapServer();

  // The greeting line sent on connect ("* OK ready"); absent sends nothing. Set before start.
  void setGreeting(std::optional<QByteArray> greeting) { _greeting = std::move(greeting); }
  void setReply(Reply reply) { _reply = std::move(reply); }
  bool start();
  quint16 port() const { return _server.serverPort(); }

  // Every command received, in order, over all connections.
  const QList<QByteArray>& commands() const { return _commands; }
  // Everything received on the current connection.
  const QByteArray& received() const { return _received; }
  int connections() const { return _connections; }
  // Sends bytes on the current connection (unsolicited data, a late reply).
  void send(const QByteArray& bytes);
  // Ends the current connection.
  void closeConnection();
  QSslSocket* connection() const { return _socket; }

  // A reply function that answers every command with "<tag> OK done".
  static QByteArray okAll(const QByteArray& command, const QByteArray& tag);

 private:
  void onReadable();

  QSslServer _server;
  std::optional<QByteArray> _greeting = QByteArray("* OK [CAPABILITY IMAP4rev1] ready");
  Reply _reply = okAll;
  QPointer<QSslSocket> _socket;
  QByteArray _buffer;
  QByteArray _command;
  qint64 _literalLeft = 0;
  QByteArray _received;
  QList<QByteArray> _commands;
  int _connections = 0;
};

}  // namespace lw::testing
