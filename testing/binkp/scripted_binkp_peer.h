// A binkp peer driven by a test's script, built on our own frame codec: it reacts to each frame
// it receives (onFrame) and sends what the script says, including faults a real mailer never
// sends. It serves one TCP connection on 127.0.0.1, or an in-memory connection for tests that
// run in virtual time.
//
// States: waiting (no connection) → connected (onConnected ran) → closed (close(), or our side
// closed). In memory, our half-close closes the peer too unless keepOpenOnHalfClose is set.
#pragma once

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>

#include "ftn/binkp/connection.h"
#include "ftn/binkp/frame.h"

namespace lw::testing {

class ScriptedBinkpPeer : public QObject {
 public:
  ScriptedBinkpPeer();
  ~ScriptedBinkpPeer() override;

  std::function<void(ScriptedBinkpPeer&)> onConnected;
  std::function<void(ScriptedBinkpPeer&, const BinkpFrame&)> onFrame;
  bool keepOpenOnHalfClose = false;

  // TCP on 127.0.0.1 (a free port).
  bool listen();
  quint16 port() const { return _server.serverPort(); }
  // A connection to this peer without a socket; the peer's onConnected runs when the session
  // installs its listener.
  BinkpConnection& memoryConnection();

  void send(const CommandFrame& frame);
  void send(BinkpCommand command, const QString& argument) {
    send(CommandFrame(command, argument));
  }
  void sendData(const QByteArray& data);
  void sendRaw(const QByteArray& bytes);
  void close();

  // SYS, VER "<version>", the OPT line when not empty, and M_ADR.
  void greet(const QString& options, const QString& address = QStringLiteral("2:5020/1042@fidonet"),
             const QString& version = QStringLiteral("scripted/1.0 binkp/1.1"));

  const QList<BinkpFrame>& received() const { return _received; }
  QList<CommandFrame> commands() const;
  QList<CommandFrame> commands(BinkpCommand command) const;
  QByteArray dataReceived() const;  // all data frames' bytes, in order
  bool closed() const { return _closed; }
  bool ourSideHalfClosed() const { return _halfClosed; }

 private:
  class Memory;
  void deliver(const QByteArray& bytes);

  QTcpServer _server;
  std::unique_ptr<QTcpSocket> _socket;
  std::unique_ptr<Memory> _memory;
  FrameDecoder _decoder;
  QList<BinkpFrame> _received;
  bool _closed = false;
  bool _halfClosed = false;
};

}  // namespace lw::testing
