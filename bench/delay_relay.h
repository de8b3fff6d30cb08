// A relay on 127.0.0.1 that stands for a server farther away: every connection it accepts is
// joined to the target port on 127.0.0.1, and the bytes of each direction are passed on a fixed
// delay after they arrived (20 ms each way makes a 40 ms round trip), in order; a side that
// closes is closed on the other side after the same delay. It runs on a thread of its own, so
// that the side under measurement does not pay for it. It counts the connections it joined and
// the client's turns: each time the client sends after the server last spoke (or first), which
// is one round trip the client waits for. Like a TCP connection's window, at most kWindow bytes of
// a direction are under way (held for their delay or not yet taken by the receiving side): the
// relay reads no more from the sender until they drop below it, so a slow reader slows the
// sender as it would over a real link, and the relay's memory stays bounded.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace lw::bench {

class DelayRelay {
 public:
  DelayRelay(quint16 target, int delayMs) : _target(target), _delayMs(delayMs) {
    std::future<quint16> port = _listening.get_future();
    _thread = std::make_unique<Thread>(this);
    _thread->start();
    _port = port.get();
  }
  ~DelayRelay() {
    _thread->quit();
    _thread->wait();
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  // The relay's port on 127.0.0.1; 0 when it could not listen.
  quint16 port() const { return _port; }
  // The connections joined and the client's turns on them so far.
  struct Counts {
    qint64 connections = 0;
    qint64 turns = 0;
  };
  Counts counts() const { return {_connections.load(), _turns.load()}; }

 private:
  class Thread : public QThread {
   public:
    explicit Thread(DelayRelay* relay) : _relay(relay) {}

   protected:
    void run() override {
      if (_relay->listen()) exec();
      _relay->_server.reset();
    }

   private:
    DelayRelay* _relay;
  };

  static constexpr qint64 kWindow = 4 << 20;

  // One direction of one connection: what arrived and when it is due on the other side.
  struct Pipe {
    QPointer<QTcpSocket> from, to;
    std::deque<std::pair<qint64, std::optional<QByteArray>>> due;  // none: close
    qint64 held = 0;                                               // the bytes in `due`
    QTimer timer;
    std::function<void()> take;  // reads what the window allows
  };

  // Listens and wires the connections; runs on the relay's thread.
  bool listen() {
    _server = std::make_unique<Server>();
    _clock.start();
    if (!_server->server.listen(QHostAddress::LocalHost, 0)) {
      _listening.set_value(0);
      return false;
    }
    const auto pass = [this](Pipe* p) {
      const qint64 now = _clock.elapsed();
      while (!p->due.empty() && p->due.front().first <= now) {
        std::optional<QByteArray> bytes = std::move(p->due.front().second);
        p->due.pop_front();
        if (bytes) p->held -= bytes->size();
        if (!p->to) continue;
        if (bytes)
          p->to->write(*bytes);
        else
          p->to->disconnectFromHost();
      }
      if (!p->due.empty()) p->timer.start(int(std::max<qint64>(0, p->due.front().first - now)));
      if (p->take) p->take();
    };
    // Which side of a connection spoke last: none yet, the client, the server.
    enum class Spoke { none, client, server };
    const auto join = [this, pass](QTcpSocket* from, QTcpSocket* to, bool fromClient,
                                   std::shared_ptr<Spoke> last) {
      auto pipe = std::make_unique<Pipe>();
      Pipe* p = pipe.get();
      p->from = from;
      p->to = to;
      p->timer.setSingleShot(true);
      p->timer.setTimerType(Qt::PreciseTimer);
      QObject::connect(&p->timer, &QTimer::timeout, [p, pass] { pass(p); });
      const auto arrive = [this, p](std::optional<QByteArray> bytes) {
        if (bytes) p->held += bytes->size();
        p->due.emplace_back(_clock.elapsed() + _delayMs, std::move(bytes));
        if (!p->timer.isActive()) p->timer.start(_delayMs);
      };
      // Qt reads from the kernel no more than the window either, so the sender's own window
      // closes while this one is full.
      from->setReadBufferSize(kWindow);
      p->take = [this, p, arrive, fromClient, last] {
        if (!p->from) return;
        const qint64 under = p->held + (p->to ? p->to->bytesToWrite() : 0);
        const qint64 room = std::min(p->from->bytesAvailable(), kWindow - under);
        if (room <= 0) return;
        if (fromClient && *last != Spoke::client) ++_turns;
        *last = fromClient ? Spoke::client : Spoke::server;
        arrive(p->from->read(room));
      };
      QObject::connect(from, &QIODevice::readyRead, [p] { p->take(); });
      QObject::connect(to, &QIODevice::bytesWritten, [p] { p->take(); });
      QObject::connect(from, &QAbstractSocket::disconnected, [p, arrive] {
        // What the window held back goes on before the close.
        if (p->from && p->from->bytesAvailable() > 0) arrive(p->from->readAll());
        arrive(std::nullopt);
      });
      _server->pipes.push_back(std::move(pipe));
    };
    QTcpServer& server = _server->server;
    QObject::connect(&server, &QTcpServer::newConnection, [this, join, &server] {
      while (QTcpSocket* client = server.nextPendingConnection()) {
        auto* upstream = new QTcpSocket(client);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(upstream, &QAbstractSocket::connected, [upstream] {
          upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        ++_connections;
        auto last = std::make_shared<Spoke>(Spoke::none);
        join(client, upstream, true, last);
        join(upstream, client, false, last);
        upstream->connectToHost(QHostAddress::LocalHost, _target);
      }
    });
    _listening.set_value(server.serverPort());
    return true;
  }

  // The listener and the pipes; the pipes go first (their sockets belong to the listener).
  struct Server {
    QTcpServer server;
    std::deque<std::unique_ptr<Pipe>> pipes;
  };

  quint16 _target;
  int _delayMs;
  quint16 _port = 0;
  std::atomic<qint64> _connections{0};
  std::atomic<qint64> _turns{0};
  std::promise<quint16> _listening;
  QElapsedTimer _clock;
  std::unique_ptr<Server> _server;  // lives on the relay's thread
  std::unique_ptr<Thread> _thread;
};

// The port the sides of a pair dial: `target` itself without a delay, else that of a relay made
// into `relay` (announced on the output); 0 when the relay could not listen.
inline quint16 portThroughRelay(quint16 target, int delayMs, std::unique_ptr<DelayRelay>& relay) {
  if (delayMs <= 0) return target;
  relay = std::make_unique<DelayRelay>(target, delayMs);
  if (relay->port() != 0)
    std::printf("both sides through a relay adding %d ms each way\n", delayMs);
  return relay->port();
}

// The connections and client turns through `relay` so far, for PairSides::turns; unset without
// a relay.
inline std::function<std::pair<qint64, qint64>()> relayTurns(
    const std::unique_ptr<DelayRelay>& relay) {
  if (!relay) return {};
  DelayRelay* r = relay.get();
  return [r] {
    const DelayRelay::Counts c = r->counts();
    return std::pair<qint64, qint64>(c.connections, c.turns);
  };
}

}  // namespace lw::bench
