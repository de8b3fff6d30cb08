/*
 * Plays the far side of a binkp session, either over a local socket or through an in-memory
 * connection that hands bytes across by direct calls. Incoming bytes meet in deliver(), which
 * decodes them, records each frame and then runs the script's onFrame; outgoing frames leave
 * through sendRaw(). Both transports share the decoder, the frame record and the closed flags, so
 * a peer object serves one session. Callbacks can re-enter this code, so state is updated before
 * they run.
 */
#include "testing/binkp/scripted_binkp_peer.h"

#include <QMetaObject>

namespace lw::testing {

// The session's end of the in-memory link. What the session sends reaches the peer at once, while
// what the peer sends waits in _held until a listener is installed and input is not paused.
class ScriptedBinkpPeer::Memory final : public BinkpConnection {
 public:
  explicit Memory(ScriptedBinkpPeer& peer) : _peer(peer) {}
  void setListener(Listener listener) override {
    // Read before the move, because onConnected must run when the first listener arrives, not when
    // one listener replaces another.
    const bool first = !_listener.onChunk && listener.onChunk;
    _listener = std::move(listener);
    if (first && _peer.onConnected) _peer.onConnected(_peer);
    flushHeld();
  }
  void setInputPaused(bool paused) override {
    _paused = paused;
    flushHeld();
  }
  void send(const QByteArray& bytes) override {
    if (_closedHere) return;
    _peer.deliver(bytes);
  }
  qint64 bytesToWrite() const override { return 0; }
  QCoro::Task<void> shutdownSend() override {
    _peer._halfClosed = true;
    if (!_peer.keepOpenOnHalfClose) _peer.close();
    co_return;
  }
  QCoro::Task<void> close() override {
    _closedHere = true;
    _listener = {};
    co_return;
  }
  void toSession(const QByteArray& bytes) {
    _held.append(bytes);
    flushHeld();
  }
  void endToSession() {
    _ended = true;
    flushHeld();
  }

 private:
  void flushHeld() {
    if (_paused || !_listener.onChunk) return;
    if (!_held.isEmpty()) {
      // Emptied before the callback: the session may answer inside onChunk, and the peer's reply
      // then re-enters this method, which must not deliver the same bytes twice.
      QByteArray chunk = std::exchange(_held, {});
      _listener.onChunk(chunk);
    }
    // The end comes after the held bytes, and _endSent keeps later flushes from reporting it
    // again.
    if (_ended && !_endSent && _listener.onEnd) {
      _endSent = true;
      _listener.onEnd();
    }
  }
  ScriptedBinkpPeer& _peer;
  Listener _listener;
  QByteArray _held;
  bool _paused = false;
  bool _ended = false;
  bool _endSent = false;
  bool _closedHere = false;
};

ScriptedBinkpPeer::ScriptedBinkpPeer() {
  QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
    QTcpSocket* raw = _server.nextPendingConnection();
    // One socket is accepted in the peer's lifetime; a further connection is aborted.
    if (!raw || _socket) {
      if (raw) raw->abort();
      return;
    }
    // Qt makes the socket a child of the server; without a parent it belongs to _socket alone.
    raw->setParent(nullptr);
    _socket.reset(raw);
    QObject::connect(_socket.get(), &QTcpSocket::readyRead, this,
                     [this] { deliver(_socket->readAll()); });
    QObject::connect(_socket.get(), &QTcpSocket::disconnected, this, [this] {
      _halfClosed = true;
      if (!keepOpenOnHalfClose) close();
    });
    if (onConnected) onConnected(*this);
  });
}

ScriptedBinkpPeer::~ScriptedBinkpPeer() {
  // Members are destroyed before the QObject base drops its connections, so a disconnected signal
  // from the dying socket could otherwise call close() on a half-destroyed peer.
  if (_socket) QObject::disconnect(_socket.get(), nullptr, nullptr, nullptr);
}

bool ScriptedBinkpPeer::listen() {
  return _server.listen(QHostAddress::LocalHost, 0);
}

BinkpConnection& ScriptedBinkpPeer::memoryConnection() {
  if (!_memory) _memory = std::make_unique<Memory>(*this);
  return *_memory;
}

void ScriptedBinkpPeer::deliver(const QByteArray& bytes) {
  QList<BinkpFrame> frames;
  try {
    frames = _decoder.add(bytes);
  } catch (...) {
    // Undecodable input closes the peer, and no frame of that chunk is recorded.
    close();
    return;
  }
  for (const BinkpFrame& f : frames) {
    _received.append(f);
    if (onFrame) onFrame(*this, f);
  }
}

void ScriptedBinkpPeer::sendRaw(const QByteArray& bytes) {
  if (_closed) return;
  if (_memory) {
    _memory->toSession(bytes);
  } else if (_socket) {
    _socket->write(bytes);
  }
}

void ScriptedBinkpPeer::send(const CommandFrame& frame) {
  sendRaw(frame.encode());
}

void ScriptedBinkpPeer::sendData(const QByteArray& data) {
  sendRaw(DataFrame::encode(data));
}

void ScriptedBinkpPeer::close() {
  if (_closed) return;
  // Set first, because both calls below can lead back into close().
  _closed = true;
  if (_memory) _memory->endToSession();
  if (_socket) _socket->disconnectFromHost();
}

void ScriptedBinkpPeer::greet(const QString& options, const QString& address,
                              const QString& version) {
  send(BinkpCommand::nul, QStringLiteral("SYS scripted uplink"));
  send(BinkpCommand::nul, QStringLiteral("VER ") + version);
  if (!options.isEmpty()) send(BinkpCommand::nul, QStringLiteral("OPT ") + options);
  send(BinkpCommand::adr, address);
}

QList<CommandFrame> ScriptedBinkpPeer::commands() const {
  QList<CommandFrame> out;
  for (const BinkpFrame& f : _received) {
    if (const auto* c = std::get_if<CommandFrame>(&f)) out.append(*c);
  }
  return out;
}

QList<CommandFrame> ScriptedBinkpPeer::commands(BinkpCommand command) const {
  QList<CommandFrame> out;
  for (const CommandFrame& c : commands()) {
    if (c.is(command)) out.append(c);
  }
  return out;
}

QByteArray ScriptedBinkpPeer::dataReceived() const {
  QByteArray out;
  for (const BinkpFrame& f : _received) {
    if (const auto* d = std::get_if<DataFrame>(&f)) out.append(d->data());
  }
  return out;
}

}  // namespace lw::testing
