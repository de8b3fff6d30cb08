// One NNTP session fetching 500 articles of one group from a loopback news server that answers
// every command after 1 ms, through the program's transport (connect, negotiation, LISTGROUP,
// ARTICLE and parsing, a checkpoint after each article), against Python's nntplib running the
// same loop (GROUP, then ARTICLE for each number) over the same server. Prints the wall times,
// their ratio and the peak resident memory of each side.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

#include "core/runtime/clock.h"
#include "nntp/nntp_transport.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"

namespace {

constexpr int kArticles = 500;

QByteArray article(int n) {
  QByteArray body;
  for (int i = 0; i < 30; ++i) body += "A line of the article body, long enough to be typical.\r\n";
  return "220 " + QByteArray::number(n) + " <" + QByteArray::number(n) +
         "@bench>\r\nFrom: Bench Poster <poster@example.org>\r\nNewsgroups: bench.group\r\n"
         "Subject: Article " +
         QByteArray::number(n) + "\r\nMessage-ID: <" + QByteArray::number(n) +
         "@bench>\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n" + body + ".\r\n";
}

QByteArray replyTo(const QByteArray& line) {
  if (line == "MODE READER") return "200 reader\r\n";
  if (line == "CAPABILITIES") return "101 caps\r\nVERSION 2\r\nREADER\r\n.\r\n";
  if (line.startsWith("GROUP ")) return "211 500 1 500 bench.group\r\n";
  if (line.startsWith("LISTGROUP ")) {
    QByteArray out = "211 list\r\n";
    for (int n = 1; n <= kArticles; ++n) out += QByteArray::number(n) + "\r\n";
    return out + ".\r\n";
  }
  if (line.startsWith("ARTICLE ")) return article(line.mid(8).toInt());
  if (line == "QUIT") return "205 bye\r\n";
  return "500 what?\r\n";
}

// Serves every connection: each reply is written 1 ms after its command line arrived.
void serve(QTcpServer& server) {
  QObject::connect(&server, &QTcpServer::newConnection, [&server] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      s->write("200 bench news ready\r\n");
      auto* pending = new QByteArray;
      QObject::connect(s, &QObject::destroyed, [pending] { delete pending; });
      QObject::connect(s, &QTcpSocket::readyRead, s, [s, pending] {
        *pending += s->readAll();
        qsizetype end;
        while ((end = pending->indexOf("\r\n")) >= 0) {
          const QByteArray line = pending->left(end);
          pending->remove(0, end + 2);
          const QByteArray reply = replyTo(line);
          QTimer::singleShot(1, s, [s, reply] { s->write(reply); });
        }
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

long peakKib() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTcpServer server;
  serve(server);
  if (!server.listen(QHostAddress::LocalHost)) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  const int port = server.serverPort();

  lw::QtTimerService timers;
  lw::testing::FakeGroupRepository groups;
  lw::testing::FakeSpoolRepository spool;
  lw::Group::Fields g;
  g.serverId = 1;
  g.name = "bench.group";
  groups.add(lw::Group(g));
  lw::NntpTransportPorts ports{groups, spool, "/nonexistent", lw::SystemClock::instance(), timers};
  ports.firstSyncWindow = [](const lw::ServerConfig&, const std::optional<lw::Group>&) {
    return qint64(kArticles);
  };
  lw::NntpTransport transport(ports);
  lw::ServerConfig::Fields f;
  f.id = 1;
  f.kind = lw::ServerKind::nntp;
  f.host = "127.0.0.1";
  f.port = port;
  f.tlsMode = lw::TlsMode::plain;
  f.defaultCharset = "UTF-8";

  qint64 received = 0;
  bool ok = false;
  QElapsedTimer timer;
  timer.start();
  QEventLoop loop;
  auto sub = transport.sync(lw::ServerConfig(f), {}, lw::SyncState::neverSynced())
                 .listen(
                     [&](const lw::SyncEvent& e) {
                       if (const auto* c = std::get_if<lw::SyncCompleted>(&e)) {
                         received = c->result.received;
                         ok = c->result.ok;
                       }
                     },
                     [&](std::exception_ptr) { loop.quit(); }, [&] { loop.quit(); });
  loop.exec();
  const double ours = double(timer.nsecsElapsed()) / 1e9;
  const long oursKib = peakKib();

  const QString script =
      QStringLiteral(
          "import warnings,time\n"
          "warnings.simplefilter('ignore')\n"
          "import nntplib\n"
          "t=time.perf_counter()\n"
          "s=nntplib.NNTP('127.0.0.1',%1,readermode=True)\n"
          "resp,count,first,last,name=s.group('bench.group')\n"
          "n=0\n"
          "for i in range(int(first),int(last)+1):\n"
          "  s.article(str(i)); n+=1\n"
          "s.quit()\n"
          "hwm=[l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
          "print(n, time.perf_counter()-t, hwm)\n")
          .arg(port);
  QProcess python;
  QEventLoop wait;
  QObject::connect(&python, &QProcess::finished, &wait, &QEventLoop::quit);
  QObject::connect(&python, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
  python.start("python3", {"-c", script});
  wait.exec();
  const QList<QByteArray> parts = python.readAllStandardOutput().trimmed().split(' ');

  std::printf("nntp sync, %d articles, 1 ms per reply\n", kArticles);
  std::printf("  ours:    %lld articles, ok %d, %.3f s, peak %ld KiB (whole process)\n",
              static_cast<long long>(received), ok ? 1 : 0, ours, oursKib);
  if (parts.size() == 3) {
    const double theirs = parts[1].toDouble();
    std::printf("  nntplib: %s articles, %.3f s, peak %s KiB\n", parts[0].constData(), theirs,
                parts[2].constData());
    std::printf("  ratio ours/nntplib: %.2f\n", ours / theirs);
  } else {
    std::printf("  nntplib: not run (%s)\n", python.readAllStandardError().constData());
  }
  return ok && received == kArticles ? 0 : 1;
}
