// NNTP synchronisation against slrnpull on the same INN group, in pairs run one after the other
// (the order alternating between rounds), so that both meet the same machine load:
//   - the first sync of a group of N realistic articles (default 10,000: 2 to 50 KiB, MIME
//     parts, 8-bit text), ours as the program runs it (the sync engine, the NNTP transport in
//     sessions of at most 500 articles, the tosser storing into a database with its full-text
//     index) until every article is stored, slrnpull into a spool of its own in one run;
//   - then 100 new articles, fetched by both from where their first sync left them.
// INN is the tests' fixture (nnrpd behind AUTHINFO, innd fed over its streaming port). Prints wall
// and CPU time per side (ours: the whole process, every thread; slrnpull: its process), our
// session-by-session times, the peak resident size of ours, the machine's load around each run,
// and the checks that every article is stored exactly once and found by a full-text search.
// nnrpd runs with TCP_NODELAY on its sockets (a preloaded module; --nagle leaves it out). With
// --delay-ms D both sides reach nnrpd through a relay that adds D ms each way (a server farther
// away than loopback); the articles are fed to innd directly.
//   bench_nntp_sync_bench [--articles N] [--rounds R] [--nagle] [--delay-ms D]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>
#include <optional>

#include "bench/delay_relay.h"
#include "bench/sync_bench_support.h"
#include "core/runtime/clock.h"
#include "nntp/nntp_transport.h"
#include "testing/inn_fixture.h"

namespace {
namespace nntp_sync_bench_detail {

using namespace lw;
using lw::bench::SyncRig;

const QString kGroup = QStringLiteral("local.test");

ServerConfig::Fields serverFields(quint16 port) {
  ServerConfig::Fields f;
  f.kind = ServerKind::nntp;
  f.host = QStringLiteral("127.0.0.1");
  f.port = port;
  f.tlsMode = TlsMode::plain;
  f.username = QString::fromLatin1(testing::InnFixture::kUser);
  f.password = QString::fromLatin1(testing::InnFixture::kPassword);
  f.defaultCharset = QStringLiteral("UTF-8");
  return f;
}

std::unique_ptr<SyncRig> ourRig(quint16 port) {
  return std::make_unique<SyncRig>(serverFields(port), kGroup, [](SyncRig& rig) {
    NntpTransportPorts ports{rig.store().groups(), rig.store().spool(),
                             rig.directory() + QStringLiteral("/spool"), SystemClock::instance(),
                             rig.timers};
    ports.firstSyncWindow = [](const ServerConfig&, const std::optional<Group>&) {
      return qint64(1000000);
    };
    return std::make_shared<NntpTransport>(ports);
  });
}

// slrnpull over its spool root (made on the first call): every article of the group it has not
// yet fetched.
lw::bench::PairRun runSlrnpull(const QString& root, quint16 port) {
  QDir().mkpath(root);
  QFile conf(root + QStringLiteral("/slrnpull.conf"));
  if (!conf.exists() && conf.open(QIODevice::WriteOnly)) conf.write("local.test 0 0 0\n");
  conf.close();
  QFile auth(root + QStringLiteral("/authinfo"));
  if (!auth.exists() && auth.open(QIODevice::WriteOnly)) {
    auth.write(QByteArray(testing::InnFixture::kUser) + "\n" + testing::InnFixture::kPassword +
               "\n");
    auth.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  auth.close();
  return lw::bench::runPeer(
      QStringLiteral("slrnpull"),
      {QStringLiteral("-d"), root, QStringLiteral("-h"), QStringLiteral("127.0.0.1:%1").arg(port),
       QStringLiteral("--no-post")},
      [&root] {
        return qint64(QDir(root + QStringLiteral("/news/local/test"))
                          .entryList(QStringList{QStringLiteral("[0-9]*")}, QDir::Files)
                          .size());
      });
}

// How many running nnrpd processes carry the TCP_NODELAY module.
int nnrpdWithModule() {
  int found = 0;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "nnrpd") continue;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("nodelay_preload")) ++found;
  }
  return found;
}

}  // namespace nntp_sync_bench_detail
}  // namespace

using namespace nntp_sync_bench_detail;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int articles = 10000;
  int rounds = 2;
  bool nagle = false;
  int delayMs = 0;
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]) == "--nagle") nagle = true;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--articles") articles = QByteArray(argv[i + 1]).toInt();
    if (QByteArray(argv[i]) == "--rounds") rounds = QByteArray(argv[i + 1]).toInt();
    if (QByteArray(argv[i]) == "--delay-ms") delayMs = QByteArray(argv[i + 1]).toInt();
  }
  const QString nnrpd = testing::InnFixture::findNnrpd();
  if (nnrpd.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("slrnpull")).isEmpty()) {
    std::printf(
        "nntp sync bench: skipped (nnrpd or slrnpull is missing: scripts/bootstrap --test)\n");
    return 0;
  }
  testing::InnFixture inn;
  // The module is preloaded only into the servers the fixture starts, not into slrnpull.
  const QByteArray preloadBefore = qgetenv("LD_PRELOAD");
  if (!nagle) qputenv("LD_PRELOAD", LARKWING_NODELAY_PRELOAD);
  const bool started = inn.start(nnrpd, true);
  if (preloadBefore.isNull())
    qunsetenv("LD_PRELOAD");
  else
    qputenv("LD_PRELOAD", preloadBefore);
  if (!started) {
    std::printf("nntp sync bench: not run (%s)\n", inn.errorText().toLocal8Bit().constData());
    return 1;
  }
  QString feedError;
  QElapsedTimer feeding;
  feeding.start();
  const int fed = lw::bench::feedInn(inn.innPort(), 1, articles, &feedError);
  std::printf("INN: %d of %d articles fed in %.1f s%s%s\n", fed, articles,
              double(feeding.elapsed()) / 1000.0, feedError.isEmpty() ? "" : ": ",
              feedError.toLocal8Bit().constData());
  if (fed != articles) return 1;
  std::printf("nnrpd: TCP_NODELAY %s (the module in %d nnrpd processes)\n",
              nagle ? "off (--nagle)" : "on", nnrpdWithModule());

  std::unique_ptr<lw::bench::DelayRelay> relay;
  const quint16 readerPort = lw::bench::portThroughRelay(inn.port(), delayMs, relay);
  if (readerPort == 0) {
    std::printf("nntp sync bench: not run (the relay could not listen)\n");
    return 1;
  }

  lw::bench::PairSides sides;
  sides.peer = "slrnpull";
  sides.makeRig = [readerPort] { return ourRig(readerPort); };
  sides.runPeer = [readerPort](const QString& root) { return runSlrnpull(root, readerPort); };
  sides.add = [&inn, &feedError](int first, int last) {
    return lw::bench::feedInn(inn.innPort(), first, last, &feedError);
  };
  sides.turns = lw::bench::relayTurns(relay);
  return lw::bench::runPairs(sides, articles, rounds) ? 0 : 1;
}
