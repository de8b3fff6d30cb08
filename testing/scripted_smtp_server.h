// A scripted SMTP server for tests: implicit TLS on 127.0.0.1 with the test certificate of
// net/tests/data, a configurable greeting (or none), and a reply function that answers each
// command line received. After it answers DATA with a 354 reply, the lines up to the lone "."
// are collected as the message (still dot-stuffed, CR LF kept) and the reply function is asked
// about "." alone. For reply shapes and faults (continuations, junk lines, endless replies, a
// connection that ends) that a real server will not show on request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <functional>
#include <optional>

namespace lw::testing {

class ScriptedSmtpServer {
 public:
  // Gets one command line (its line end removed); returns the bytes to send back (may be empty).
  using Reply = std::function<QByteArray(const QByteArray& line)>;

  ScriptedSmtpServer();
  ~ScriptedSmtpServer();

  // The greeting sent on connect ("220 scripted ESMTP" and CR LF); absent sends nothing.
  void setGreeting(std::optional<QByteArray> greeting) { _greeting = std::move(greeting); }
  void setReply(Reply reply) { _reply = std::move(reply); }
  bool start();
  quint16 port() const { return _server.serverPort(); }

  // Every command line received, in order, over all connections (message texts left out).
  const QList<QByteArray>& commands() const { return _commands; }
  // The message texts received after DATA, as sent on the wire.
  const QList<QByteArray>& messages() const { return _messages; }
  int connections() const { return _connections; }
  void send(const QByteArray& bytes);
  void closeConnection();

  // Answers EHLO with "250-scripted" and "250 8BITMIME", AUTH with 235, DATA with 354 and every
  // other command with 250.
  static QByteArray okAll(const QByteArray& line);

 private:
  void onReadable();

  QSslServer _server;
  std::optional<QByteArray> _greeting = QByteArray("220 scripted ESMTP\r\n");
  Reply _reply = okAll;
  QPointer<QSslSocket> _socket;
  QByteArray _buffer;
  bool _inData = false;
  QByteArray _data;
  QList<QByteArray> _commands;
  QList<QByteArray> _messages;
  int _connections = 0;
};

}  // namespace lw::testing
