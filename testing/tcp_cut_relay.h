// A TCP relay on 127.0.0.1 that forwards one connection at a time to a target and cuts it once a
// set number of bytes has passed in one direction: the sending side is aborted, the receiving side
// gets exactly those bytes and then the end of the stream (what it sends after is dropped). After its cuts are used
// up it forwards in full, so a test can resume over the same address.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace lw::testing {

class TcpCutRelay : public QObject {
 public:
  enum class Direction { toTarget, fromTarget };

  TcpCutRelay(QHostAddress target, quint16 targetPort);
  ~TcpCutRelay() override;

  // Cuts the next connection after `bytes` bytes in `direction` (one cut per call); a connection
  // that ends before its cut passes it on to the next.
  void cutAfter(Direction direction, qint64 bytes);
  bool listen();
  quint16 port() const { return _server.serverPort(); }
  int connections() const { return _connections; }
  int cuts() const { return _cutsDone; }

 private:
  struct Pair;
  void accept();

  QHostAddress _target;
  quint16 _targetPort;
  QTcpServer _server;
  std::vector<std::pair<Direction, qint64>> _cuts;
  std::vector<std::unique_ptr<Pair>> _pairs;
  int _connections = 0;
  int _cutsDone = 0;
};

}  // namespace lw::testing
