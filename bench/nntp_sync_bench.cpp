// One NNTP session fetching 500 articles of one group through the program's transport (connect,
// negotiation, LISTGROUP, ARTICLE and parsing, a checkpoint after each article), against Python's
// nntplib running the same loop (GROUP, then ARTICLE for each of the 500 newest numbers) over the
// same server. Two servers:
//   - a loopback news server of this program that answers every command after 1 ms and holds
//     500 articles;
//   - INN (innd behind nnrpd, the tests' fixture) holding 20,000 articles, fed over innd's
//     streaming port first; the session logs in with AUTHINFO.
// Prints for each the best wall time of three runs per side, their ratio, the CPU time per run and
// the peak resident memory of each side during its runs (ours: this process, its peak reset
// before the runs; with the scripted server, whose work is in this process too).
//   bench_nntp_sync_bench [--inn-articles N]
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/resource.h>

#include <cstdio>
#include <optional>

#include "bench/bench_support.h"
#include "core/runtime/clock.h"
#include "nntp/nntp_transport.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/inn_fixture.h"

namespace {
namespace nntp_sync_bench_detail {

constexpr int kArticles = 500;
constexpr int kRuns = 3;

QByteArray articleBody() {
  QByteArray body;
  for (int i = 0; i < 30; ++i) body += "A line of the article body, long enough to be typical.\r\n";
  return body;
}

QByteArray article(int n) {
  return "220 " + QByteArray::number(n) + " <" + QByteArray::number(n) +
         "@bench>\r\nFrom: Bench Poster <poster@example.org>\r\nNewsgroups: bench.group\r\n"
         "Subject: Article " +
         QByteArray::number(n) + "\r\nMessage-ID: <" + QByteArray::number(n) +
         "@bench>\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n" + articleBody() + ".\r\n";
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

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakKib() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// Resets this process's peak resident size to its current size (Linux 4.0 and later).
void resetPeak() {
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

struct Server {
  QString group;
  quint16 port = 0;
  std::optional<QString> user;
  std::optional<QString> password;
};

struct Measured {
  qint64 articles = 0;
  bool ok = false;
  double seconds = 0;
  double cpuPerRun = 0;  // user and system CPU seconds of the side's process, per run
  long peakKib = 0;
  QString error;
};

// One first sync of the group with a window of 500: the 500 newest articles.
Measured runOurs(const Server& server) {
  lw::QtTimerService timers;
  lw::testing::FakeGroupRepository groups;
  lw::testing::FakeSpoolRepository spool;
  lw::Group::Fields g;
  g.serverId = 1;
  g.name = server.group;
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
  f.port = server.port;
  f.tlsMode = lw::TlsMode::plain;
  f.username = server.user;
  f.password = server.password;
  f.defaultCharset = "UTF-8";
  const lw::ServerConfig config(f);

  Measured m;
  resetPeak();
  const double cpuBefore = cpuSeconds();
  m.seconds = lw::bench::bestSeconds(kRuns, [&] {
    QEventLoop loop;
    auto sub = transport.sync(config, {}, lw::SyncState::neverSynced())
                   .listen(
                       [&](const lw::SyncEvent& e) {
                         if (const auto* c = std::get_if<lw::SyncCompleted>(&e)) {
                           m.articles = c->result.received;
                           m.ok = c->result.ok;
                           m.error = c->result.errors.join(QStringLiteral("; "));
                         }
                       },
                       [&](std::exception_ptr) { loop.quit(); }, [&] { loop.quit(); });
    loop.exec();
  });
  m.cpuPerRun = (cpuSeconds() - cpuBefore) / kRuns;
  m.peakKib = peakKib();
  return m;
}

// The same loop in nntplib: best of three runs, its own peak memory.
Measured runNntplib(const Server& server) {
  const QString script =
      QStringLiteral(
          "import sys,warnings,time\n"
          "warnings.simplefilter('ignore')\n"
          "import nntplib,resource\n"
          "port,group,count=int(sys.argv[1]),sys.argv[2],int(sys.argv[3])\n"
          "user=sys.argv[4] if len(sys.argv)>4 else None\n"
          "pw=sys.argv[5] if len(sys.argv)>5 else None\n"
          "best=1e300;n=0\n"
          "for run in range(%1):\n"
          "  t=time.perf_counter()\n"
          "  s=nntplib.NNTP('127.0.0.1',port,user=user,password=pw,readermode=True,usenetrc=False)\n"
          "  resp,c,first,last,name=s.group(group)\n"
          "  n=0\n"
          "  for i in range(max(int(first),int(last)-count+1),int(last)+1):\n"
          "    s.article(str(i)); n+=1\n"
          "  s.quit()\n"
          "  best=min(best,time.perf_counter()-t)\n"
          "hwm=[l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
          "u=resource.getrusage(resource.RUSAGE_SELF)\n"
          "print(n, best, hwm, (u.ru_utime+u.ru_stime)/%1)\n")
          .arg(kRuns);
  QStringList args{"-c", script, QString::number(server.port), server.group,
                   QString::number(kArticles)};
  if (server.user) args << *server.user << server.password.value_or(QString());
  QProcess python;
  QEventLoop wait;
  QObject::connect(&python, &QProcess::finished, &wait, &QEventLoop::quit);
  QObject::connect(&python, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
  python.start("python3", args);
  wait.exec();
  Measured m;
  const QByteArray out = python.readAllStandardOutput().trimmed();
  const QList<QByteArray> parts = out.split(' ');
  if (parts.size() != 4) {
    m.error = QString::fromLocal8Bit(python.readAllStandardError()).trimmed();
    if (m.error.isEmpty()) m.error = QStringLiteral("it printed: ") + QString::fromLocal8Bit(out);
    return m;
  }
  m.articles = parts[0].toLongLong();
  m.seconds = parts[1].toDouble();
  m.peakKib = parts[2].toLong();
  m.cpuPerRun = parts[3].toDouble();
  m.ok = m.articles == kArticles;
  return m;
}

void report(const char* title, const Measured& ours, const Measured& theirs) {
  std::printf("%s\n", title);
  std::printf(
      "  ours:    %lld articles, ok %d, best %.3f s of %d, CPU %.3f s per run, peak %ld KiB "
      "(whole process)\n",
      static_cast<long long>(ours.articles), ours.ok ? 1 : 0, ours.seconds, kRuns, ours.cpuPerRun,
      ours.peakKib);
  if (!ours.ok) std::printf("           errors: %s\n", ours.error.toLocal8Bit().constData());
  if (theirs.articles > 0) {
    std::printf("  nntplib: %lld articles, best %.3f s of %d, CPU %.3f s per run, peak %ld KiB\n",
                static_cast<long long>(theirs.articles), theirs.seconds, kRuns, theirs.cpuPerRun,
                theirs.peakKib);
    std::printf("  ratio ours/nntplib: %.2f\n", ours.seconds / theirs.seconds);
  } else {
    std::printf("  nntplib: not run (%s)\n", theirs.error.toLocal8Bit().constData());
  }
}

// Feeds `count` articles to local.test over innd's streaming port (MODE STREAM, TAKETHIS in
// batches of 500); returns how many innd accepted.
int feedInn(quint16 innPort, int count, QString* error) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, innPort);
  if (!s.waitForConnected(10000)) {
    *error = QStringLiteral("connect to innd: ") + s.errorString();
    return 0;
  }
  auto line = [&s]() -> QByteArray {
    while (!s.canReadLine())
      if (!s.waitForReadyRead(30000)) return {};
    return s.readLine().trimmed();
  };
  const QByteArray greeting = line();
  s.write("MODE STREAM\r\n");
  const QByteArray mode = line();
  if (!mode.startsWith("203")) {
    *error = QStringLiteral("innd: %1 / %2")
                 .arg(QString::fromLatin1(greeting), QString::fromLatin1(mode));
    return 0;
  }
  const QByteArray body = articleBody();
  const QByteArray date = QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1();
  int accepted = 0;
  for (int first = 1; first <= count; first += 500) {
    const int last = std::min(count, first + 499);
    QByteArray batch;
    for (int n = first; n <= last; ++n) {
      const QByteArray id = "<" + QByteArray::number(n) + ".bench@larkwing.test>";
      batch += "TAKETHIS " + id +
               "\r\nPath: bench!not-for-mail\r\n"
               "From: Bench Poster <poster@example.org>\r\nNewsgroups: local.test\r\n"
               "Subject: Article " +
               QByteArray::number(n) + "\r\nMessage-ID: " + id + "\r\nDate: " + date + "\r\n\r\n" +
               body + ".\r\n";
    }
    s.write(batch);
    for (int n = first; n <= last; ++n) {
      const QByteArray reply = line();
      if (reply.startsWith("239"))
        ++accepted;
      else if (reply.isEmpty()) {
        *error = QStringLiteral("innd stopped answering");
        return accepted;
      } else if (error->isEmpty()) {
        *error = QString::fromLatin1(reply);
      }
    }
  }
  s.write("QUIT\r\n");
  s.waitForBytesWritten(1000);
  return accepted;
}

}  // namespace nntp_sync_bench_detail
}  // namespace

using namespace nntp_sync_bench_detail;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int innArticles = 20000;
  for (int i = 1; i + 1 < argc; ++i)
    if (QByteArray(argv[i]) == "--inn-articles") innArticles = QByteArray(argv[i + 1]).toInt();

  bool allOk = true;
  {
    QTcpServer scripted;
    serve(scripted);
    if (!scripted.listen(QHostAddress::LocalHost)) {
      std::fprintf(stderr, "cannot listen\n");
      return 1;
    }
    const Server server{"bench.group", scripted.serverPort(), std::nullopt, std::nullopt};
    const Measured ours = runOurs(server);
    const Measured theirs = runNntplib(server);
    report("nntp sync, 500 articles, scripted server with 1 ms per reply", ours, theirs);
    allOk = allOk && ours.ok && ours.articles == kArticles;
  }

  const QString nnrpd = lw::testing::InnFixture::findNnrpd();
  if (nnrpd.isEmpty()) {
    std::printf("nntp sync from INN: skipped (nnrpd is missing)\n");
    return allOk ? 0 : 1;
  }
  lw::testing::InnFixture inn;
  if (!inn.start(nnrpd, true)) {
    std::printf("nntp sync from INN: not run (%s)\n", inn.errorText().toLocal8Bit().constData());
    return 1;
  }
  QElapsedTimer feeding;
  feeding.start();
  QString feedError;
  const int fed = feedInn(inn.innPort(), innArticles, &feedError);
  std::printf("INN: %d of %d articles fed over innd's streaming port in %.1f s%s%s\n", fed,
              innArticles, double(feeding.elapsed()) / 1000.0, feedError.isEmpty() ? "" : ": ",
              feedError.toLocal8Bit().constData());
  const Server server{"local.test", inn.port(), QString::fromLatin1(lw::testing::InnFixture::kUser),
                      QString::fromLatin1(lw::testing::InnFixture::kPassword)};
  const Measured ours = runOurs(server);
  const Measured theirs = runNntplib(server);
  const QByteArray title =
      QStringLiteral("nntp sync, the newest 500 of %1 articles, INN (nnrpd, AUTHINFO)")
          .arg(fed)
          .toLatin1();
  report(title.constData(), ours, theirs);
  allOk = allOk && ours.ok && ours.articles == kArticles;
  return allOk ? 0 : 1;
}
