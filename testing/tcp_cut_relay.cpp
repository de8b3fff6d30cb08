#include "testing/tcp_cut_relay.h"

#include <sys/socket.h>

namespace lw::testing {

struct TcpCutRelay::Pair {
  std::unique_ptr<QTcpSocket> client;
  std::unique_ptr<QTcpSocket> target;
  QByteArray pendingToTarget;  // client bytes before the target connected
  std::optional<std::pair<Direction, qint64>> cut;
  qint64 passed = 0;
  bool done = false;
};

TcpCutRelay::TcpCutRelay(QHostAddress target, quint16 targetPort)
    : _target(std::move(target)), _targetPort(targetPort) {
  QObject::connect(&_server, &QTcpServer::newConnection, this, [this] { accept(); });
}

TcpCutRelay::~TcpCutRelay() {
  for (auto& p : _pairs) {
    if (p->client) QObject::disconnect(p->client.get(), nullptr, nullptr, nullptr);
    if (p->target) QObject::disconnect(p->target.get(), nullptr, nullptr, nullptr);
  }
}

void TcpCutRelay::cutAfter(Direction direction, qint64 bytes) {
  _cuts.emplace_back(direction, bytes);
}

bool TcpCutRelay::listen() {
  return _server.listen(QHostAddress::LocalHost, 0);
}

void TcpCutRelay::accept() {
  while (QTcpSocket* raw = _server.nextPendingConnection()) {
    ++_connections;
    auto pair = std::make_unique<Pair>();
    Pair* p = pair.get();
    raw->setParent(nullptr);
    p->client.reset(raw);
    p->target = std::make_unique<QTcpSocket>();
    if (!_cuts.empty()) {
      p->cut = _cuts.front();
      _cuts.erase(_cuts.begin());
    }
    auto finish = [this, p] {
      if (p->done) return;
      p->done = true;
      // A connection that ended before its cut (a peer that answered busy and hung up) hands the
      // cut on to the next one, so a retry is cut as the test asked.
      if (p->cut) _cuts.insert(_cuts.begin(), *p->cut);
      p->client->disconnectFromHost();
      p->target->disconnectFromHost();
    };
    auto forward = [this, p](QTcpSocket* from, QTcpSocket* to, Direction dir) {
      QByteArray bytes = from->readAll();
      if (p->done || bytes.isEmpty()) return;
      if (p->cut && p->cut->first == dir) {
        const qint64 room = p->cut->second - p->passed;
        if (bytes.size() >= room) {
          // The sender is reset at once. The receiver gets every byte that passed and then the
          // end of the stream, while what it still sends is read and dropped: a reset (or a
          // closed socket answering its writes with one) could otherwise reach a busy peer
          // before it has read those bytes, and it would see less than `bytes`.
          to->write(bytes.left(room));
          p->done = true;
          ++_cutsDone;
          from->abort();
          const auto endStream = [to] {
            if (to->bytesToWrite() == 0 && to->state() == QAbstractSocket::ConnectedState)
              ::shutdown(int(to->socketDescriptor()), SHUT_WR);
          };
          QObject::connect(to, &QTcpSocket::bytesWritten, to, endStream);
          endStream();
          return;
        }
        p->passed += bytes.size();
      }
      if (to->state() == QAbstractSocket::ConnectedState)
        to->write(bytes);
      else
        p->pendingToTarget += bytes;
    };
    QObject::connect(p->client.get(), &QTcpSocket::readyRead, this, [p, forward] {
      forward(p->client.get(), p->target.get(), Direction::toTarget);
    });
    QObject::connect(p->target.get(), &QTcpSocket::readyRead, this, [p, forward] {
      forward(p->target.get(), p->client.get(), Direction::fromTarget);
    });
    QObject::connect(p->target.get(), &QTcpSocket::connected, this, [p] {
      if (!p->pendingToTarget.isEmpty()) p->target->write(std::exchange(p->pendingToTarget, {}));
    });
    QObject::connect(p->client.get(), &QTcpSocket::disconnected, this, finish);
    QObject::connect(p->target.get(), &QTcpSocket::disconnected, this, finish);
    p->target->connectToHost(_target, _targetPort);
    _pairs.push_back(std::move(pair));
  }
}

}  // namespace lw::testing
