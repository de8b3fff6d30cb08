// A scripted IMAP server stream through our client session over a loopback connection in
// process: the greeting, then LOGIN, SELECT, the capability and namespace exchanges, LIST, FETCH
// of whole messages, of flags and of sizes, and LOGOUT. Whatever the server says, every call ends
// in its result or a typed failure of ours (an Error), the session ends once the server has said
// all and hung up, and nothing it sends is held past the response bound (a server response
// beyond it tears the session down).
//
// The input: turns, each a little-endian 16-bit length and that many bytes sent as they stand.
// Turn 0 is the greeting; turn k goes out when the k-th command line has arrived. After its last
// turn, or once both sides have been quiet for 20 ms, the server closes the connection.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "fuzz/fuzz_input.h"
#include "imap/bounded_socket.h"
#include "imap/client_session.h"
#include "imap/session.h"

namespace {

constexpr qint64 kBound = 262144;

// Runs one call; a failure must be one of ours.
template <typename F>
QCoro::Task<bool> attempt(F call) {
  try {
    auto running = call();
    co_await running;
    co_return true;
  } catch (const lw::Error&) {
    co_return false;
  }
}

QCoro::Task<> converse(lw::ClientImapSession& session) {
  co_await attempt(
      [&] { return session.login(QStringLiteral("point"), QStringLiteral("Fuzz-7x")); });
  co_await attempt([&] { return session.select(QStringLiteral("Echoes/FIDO.TEST")); });
  co_await attempt([&] { return session.hierarchyDelimiter(); });
  if (session.supportsNamespace()) co_await attempt([&] { return session.namespaces(); });
  co_await attempt([&] { return session.listFolders(); });
  co_await attempt([&] { return session.fetchSizes({1, 2, 3}); });
  co_await attempt([&] { return session.fetchUids({1, 2, 3}); });
  co_await attempt([&] { return session.fetchFlags(1, 10); });
  co_await attempt([&] { return session.uidsInRange(1, 100); });
  co_await attempt([&] { return session.newestUids(5); });
  co_await attempt([&] { return session.close(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTcpServer server;
  if (!server.isListening() && !server.listen(QHostAddress::LocalHost)) std::abort();
  static lw::QtTimerService timers;
  const lw::fuzz::FuzzInput input(data, size);
  const QList<QByteArray> turns = input.turns(0, 64);

  auto inner = std::make_unique<QTcpSocket>();
  inner->connectToHost(QHostAddress::LocalHost, server.serverPort());
  QElapsedTimer waited;
  waited.start();
  while ((!server.hasPendingConnections() || inner->state() != QAbstractSocket::ConnectedState) &&
         waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QPointer<QTcpSocket> peer = server.nextPendingConnection();
  if (!peer || inner->state() != QAbstractSocket::ConnectedState) std::abort();

  int turn = 0;
  QByteArray heard;
  QElapsedTimer quiet;  // since the server last heard or said anything
  quiet.start();
  const auto next = [&] {
    if (!peer) return;
    if (turn < turns.size()) peer->write(turns[turn]);
    ++turn;
    if (turn >= turns.size()) peer->disconnectFromHost();
  };
  QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
    heard += peer->readAll();
    quiet.restart();
    qsizetype end;
    while ((end = heard.indexOf("\r\n")) >= 0) {
      heard.remove(0, end + 2);
      next();
    }
  });
  next();

  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    auto client = std::make_unique<lw::GreetingImapClient>();
    client->attach(std::make_unique<lw::BoundedSocket>(std::move(inner), kBound));
    lw::GreetingImapClient* c = client.get();
    bool greeted = false;
    try {
      std::function<QCoro::Task<QString>()> call = [c] { return c->greeting(); };
      auto guarded = c->guard().run<QString>(call);
      co_await guarded;
      greeted = true;
    } catch (const lw::Error&) {
      client->disconnect();
    }
    if (greeted) {
      lw::ClientImapSession session(std::move(client), timers);
      co_await converse(session);
      if (!session.closed()) std::abort();
    }
    done = true;
  };
  auto task = run();
  waited.restart();
  while (!done && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // A server that waits for a command while our client waits for its reply hangs up, as a
    // caller's time-out would end the call.
    if (peer && peer->state() == QAbstractSocket::ConnectedState && quiet.elapsed() > 20)
      peer->disconnectFromHost();
  }
  if (!done) std::abort();  // the session did not end
  if (peer) {
    peer->abort();
    delete peer;
  }
  QCoreApplication::processEvents();
  return 0;
}
