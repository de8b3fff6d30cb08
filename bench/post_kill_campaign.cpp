// Kill campaign of posting: the program's send phase (NNTP to INN through the transport, SMTP to
// aiosmtpd through the IMAP send phase) runs in a child process over a database and spool that
// outlive it, and is killed with SIGKILL at a random moment while it sends a few queued posts;
// a second child then sends what is left. Every post must then be on the server exactly once and
// marked sent, or (SMTP only, where a server cannot be asked) quarantined as outcome-unknown in
// the outbox: never doubled, never lost. One more round per peer kills the child at the moment
// the server accepts a post (NNTP: a relay kills it when INN's 240 passes, before the child reads
// it; SMTP: aiosmtpd logs the message and holds back its 250, and the child dies then).
//
//   bench_post_kill_campaign [--kills N] [--posts P] [--only nntp|smtp]
//
// N random kills per peer (default 30), P posts queued per round (default 3). Prints one line per
// kill and a summary per peer; exits 1 when a post was doubled or lost.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>

#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "imap/send_phase.h"
#include "nntp/client.h"
#include "nntp/negotiation.h"
#include "nntp/nntp_outbound.h"
#include "nntp/nntp_transport.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/dovecot_fixture.h"
#include "testing/inn_fixture.h"
#include "testing/smtp_fixture.h"
#include "testing/test_support.h"

namespace {
namespace post_kill_campaign_detail {

using namespace lw;
using namespace std::chrono_literals;

// These three variables carry all of the child's input. main() takes the mere presence of
// kChildRoot as the sign to act as the child, so the parent itself must be started without it.
const char* const kChildRoot = "LW_POST_KILL_ROOT";
const char* const kChildPeer = "LW_POST_KILL_PEER";
const char* const kChildPort = "LW_POST_KILL_PORT";
const QString kNewsgroup = QStringLiteral("local.test");
// The same id goes into the config, the spool directory's name and the spool rows, and judge()
// reads the rows back by it. All four must agree, or the posts are not found.
constexpr qint64 kServerId = 1;

// Parent and child build their config here, so both describe the same server. queuePosts() passes
// port 0 because it renders the posts and opens no connection.
ServerConfig serverConfig(bool nntp, quint16 port) {
  ServerConfig::Fields f;
  f.id = kServerId;
  f.name = QStringLiteral("Kill");
  f.host = QStringLiteral("127.0.0.1");
  f.port = port;
  f.defaultCharset = QStringLiteral("UTF-8");
  f.userName = QStringLiteral("Ivan Petrov");
  if (nntp) {
    f.kind = ServerKind::nntp;
    f.tlsMode = TlsMode::plain;
    f.username = QString::fromLatin1(testing::InnFixture::kUser);
    f.password = QString::fromLatin1(testing::InnFixture::kPassword);
  } else {
    f.kind = ServerKind::imap;
    f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    f.username = QString::fromLatin1(testing::SmtpFixture::kUser);
    f.password = QString::fromLatin1(testing::SmtpFixture::kPassword);
  }
  return ServerConfig(f);
}

// The send phase is given root + "/spool", while the files lie one level deeper, in "server_1" for
// id 1.
QString spoolDir(const QString& root) {
  return root + QStringLiteral("/spool/server_%1").arg(kServerId);
}

// The child: one send phase over the root's spool, then "done".
int child() {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString root = env.value(QString::fromLatin1(kChildRoot));
  const bool nntp = env.value(QString::fromLatin1(kChildPeer)) == QStringLiteral("nntp");
  const quint16 port = quint16(env.value(QString::fromLatin1(kChildPort)).toUInt());
  DriftMailStore store(std::make_unique<LarkwingDatabase>(root + QStringLiteral("/larkwing.db")));
  QtTimerService timers;
  const ServerConfig config = serverConfig(nntp, port);
  SyncSessionTally tally;
  // Declared outside the lambda so that the transport is still there when the stream is listened
  // to. It is also declared before the stream, so it is destroyed after it.
  std::optional<NntpTransport> transport;
  EventStream<SyncEvent> stream = [&]() {
    if (!nntp) {
      ImapSendPhasePorts ports{store.spool(), root + QStringLiteral("/spool"),
                               SystemClock::instance(), &timers};
      ports.smtpPort = port;
      return imapSendPhase(ports, config, tally, false);
    }
    // No group is stored: the session posts and walks nothing.
    transport.emplace(NntpTransportPorts{store.groups(), store.spool(),
                                         root + QStringLiteral("/spool"), SystemClock::instance(),
                                         timers});
    return transport->sync(config, {}, SyncState::neverSynced());
  }();
  // runChild() starts its clock at this line, which keeps process start and the opening of the
  // database out of the measured span. Stdout is a pipe here and so block-buffered: without the
  // flush the line would reach the parent only at exit.
  std::printf("sending\n");
  std::fflush(stdout);
  bool done = false;
  // An error ends the wait just as completion does, and the child returns 0 either way. What
  // became of the posts is read later from the spool rows and the server, not from the exit code.
  auto sub = stream.listen([](const SyncEvent&) {}, [&](std::exception_ptr) { done = true; },
                           [&] { done = true; });
  testing::spinUntil([&] { return done; }, 600000);
  testing::awaitTask(store.close());
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

// ---- the parent

QString subjectOf(int round, int post) {
  // The subject is the key by which copies are counted on a server that keeps the posts of earlier
  // rounds, so it must be unique by round and post.
  return QStringLiteral("kill round %1 post %2").arg(QString::number(round), QString::number(post));
}

// Queues `posts` posts of the round in a new root, as the composer spools them.
void queuePosts(const QString& root, bool nntp, int round, int posts) {
  // This function opens the database for itself and closes it before returning, so the parent does
  // not hold it while a child works on it.
  QDir().mkpath(spoolDir(root));
  DriftMailStore store(std::make_unique<LarkwingDatabase>(root + QStringLiteral("/larkwing.db")));
  const ServerConfig config = serverConfig(nntp, 0);
  int serial = 0;
  NntpOutboundRenderer renderer(
      QStringLiteral("LarkwingZireze/0.1.20+102 (Linux)"),
      [] { return QDateTime::currentDateTime(); },
      [&] { return QStringLiteral("%1").arg(++serial + round * 1000, 8, 16, QLatin1Char('0')); });
  for (int i = 1; i <= posts; ++i) {
    QByteArray bytes;
    QString name;
    if (nntp) {
      Group::Fields g;
      g.serverId = kServerId;
      g.name = kNewsgroup;
      g.kind = GroupKind::echo;
      Draft::Fields d;
      d.serverId = kServerId;
      d.to = MessageAddressee(QStringLiteral("All"));
      d.subject = subjectOf(round, i);
      d.text = QStringLiteral("A post that must arrive once.\n").repeated(40);
      const OutboundRendering r =
          testing::awaitTask(renderer.render(config, Group(g), Draft(d), {}));
      bytes = r.artifact().bytes();
      name = r.artifact().name();
    } else {
      // The SMTP message is put together by hand, with round and post in its Message-ID. Its
      // Subject line must end in CRLF, since main() counts copies by searching for the whole line
      // including that ending.
      name = QStringLiteral("smtp_%1_%2.eml").arg(QString::number(round), QString::number(i));
      bytes = (QStringLiteral("From: \"Ivan Petrov\" <larkwing@127.0.0.1>\r\nTo: \"Anna\" "
                              "<anna@echo.ftn>\r\nSubject: ") +
               subjectOf(round, i) +
               QStringLiteral("\r\nMessage-ID: <larkwing.%1.%2@127.0.0.1>\r\nContent-Type: "
                              "text/plain; charset=utf-8\r\n\r\n")
                   .arg(QString::number(round), QString::number(i)) +
               QStringLiteral("A message that must arrive once.\r\n").repeated(40))
                  .toUtf8();
    }
    // The file is written and closed before its row is stored, so the row names a file that is
    // already complete.
    QFile file(spoolDir(root) + u'/' + name);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the spool");
    file.write(bytes);
    file.close();
    SpoolEntry::Fields e;
    e.serverId = kServerId;
    e.direction = SpoolDirection::outbound;
    e.filename = name;
    e.sizeBytes = bytes.size();
    // Adding i keeps the times rising even when two posts are queued within the same millisecond.
    // judge() has no other link from a row to its post number than this order.
    e.receivedAt = QDateTime::currentDateTime().addMSecs(i);
    testing::awaitTask(store.spool().upsert(SpoolEntry(e)));
  }
  testing::awaitTask(store.close());
}

struct ChildRun {
  // Set when SIGKILL is sent. A child seen to have ended by itself leaves it false, and campaign()
  // then does not count the round as a kill.
  bool killed = false;
  // Time from the child's "sending" line until it is gone, so it includes closing the store. It
  // stays 0 if that line was not seen.
  double seconds = 0;
};

// Runs a child; `killWhen` (checked while it runs, with the milliseconds since it began to send)
// decides the moment of SIGKILL.
ChildRun runChild(const QString& program, const QString& root, bool nntp, quint16 port,
                  const std::function<bool(qint64)>& killWhen) {
  ChildRun out;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildRoot), root);
  env.insert(QString::fromLatin1(kChildPeer),
             nntp ? QStringLiteral("nntp") : QStringLiteral("smtp"));
  env.insert(QString::fromLatin1(kChildPort), QString::number(port));
  p.setProcessEnvironment(env);
  // The child's stderr goes straight to the parent's, while its stdout stays readable here for the
  // "sending" line.
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, {});
  if (!p.waitForStarted(10000)) qFatal("cannot start the child");
  QByteArray text;
  QElapsedTimer t;
  bool sending = false;
  testing::spinUntil(
      [&] {
        // Output is gathered across calls because the line may arrive in pieces. It is read before
        // the state check so that a child that ends quickly is still seen to have begun.
        text += p.readAllStandardOutput();
        if (!sending && text.contains("sending\n")) {
          sending = true;
          t.start();
        }
        // Checked before the kill, so a child already known to have ended is reported as not
        // killed.
        if (p.state() == QProcess::NotRunning) return true;
        // An empty killWhen means that the child runs to its end, as in the calibration and in the
        // second run of a round. The clock counts only once "sending" has been seen.
        if (sending && killWhen && killWhen(t.elapsed())) {
          ::kill(pid_t(p.processId()), SIGKILL);
          out.killed = true;
          return true;
        }
        return false;
      },
      600000);
  // Waits for the killed process to be gone, so that the next child or judge() does not open the
  // database beside it.
  p.waitForFinished(30000);
  out.seconds = sending ? double(t.elapsed()) / 1000.0 : 0;
  return out;
}

// A relay to INN that kills the child when the server's "240" passes, before forwarding it.
class AcceptanceRelay : public QObject {
 public:
  AcceptanceRelay(quint16 target, std::function<void()> onAccepted)
      : _target(target), _onAccepted(std::move(onAccepted)) {
    connect(&_server, &QTcpServer::newConnection, this, [this] { accept(); });
    // Port 0 lets the system choose a free port, which port() then reports for the child to
    // connect to.
    _server.listen(QHostAddress::LocalHost, 0);
  }
  quint16 port() const { return _server.serverPort(); }
  bool fired = false;

 private:
  void accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied
    // until it yields null.
    while (QTcpSocket* client = _server.nextPendingConnection()) {
      auto* upstream = new QTcpSocket(this);
      // A socket from nextPendingConnection() belongs to the server object. Moved under the relay
      // like its upstream partner, it goes away when the relay is deleted.
      client->setParent(this);
      upstream->connectToHost(QHostAddress::LocalHost, _target);
      connect(client, &QTcpSocket::readyRead, upstream,
              [client, upstream] { upstream->write(client->readAll()); });
      connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
        const QByteArray bytes = upstream->readAll();
        // The code is looked for at the start of a chunk or just after a line break, so "240 " in
        // the middle of a line within the chunk does not match. fired limits the kill to the first
        // acceptance.
        if (!fired && (bytes.startsWith("240 ") || bytes.contains("\r\n240 "))) {
          fired = true;
          // The callback only sets a flag in campaign(), and runChild() sends the signal at its
          // next check. Returning without the write leaves the child waiting for its answer in
          // between.
          _onAccepted();
          return;
        }
        client->write(bytes);
      });
      // A close on either side is passed to the other, so the killed child's broken connection
      // also ends the session with the server.
      connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
      connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }
  }
  quint16 _target;
  std::function<void()> _onAccepted;
  QTcpServer _server;
};

// Each judged post adds one to exactly one of the five counters, so their sum is the number of
// posts judged.
struct Verdicts {
  int once = 0, doubled = 0, lost = 0, quarantinedHeld = 0, quarantinedNotHeld = 0;
  QString toString() const {
    return QStringLiteral(
               "once %1, doubled %2, lost %3, quarantined outcome-unknown %4 (server "
               "had it) + %5 (server had not)")
        .arg(QString::number(once), QString::number(doubled), QString::number(lost),
             QString::number(quarantinedHeld), QString::number(quarantinedNotHeld));
  }
  void add(const Verdicts& o) {
    once += o.once;
    doubled += o.doubled;
    lost += o.lost;
    quarantinedHeld += o.quarantinedHeld;
    quarantinedNotHeld += o.quarantinedNotHeld;
  }
};

// Judges the round's posts by what the server holds (copies by subject) and their spool rows.
Verdicts judge(const QString& root, int round, int posts,
               const std::function<int(const QString&)>& copiesOnServer) {
  Verdicts v;
  DriftMailStore store(std::make_unique<LarkwingDatabase>(root + QStringLiteral("/larkwing.db")));
  const QList<SpoolEntry> rows = testing::awaitTask(store.spool().getByServer(kServerId));
  testing::awaitTask(store.close());
  // The posts were queued one millisecond apart, in order.
  QList<SpoolEntry> ordered = rows;
  // Sorting by queue time puts the row of post i at index i - 1, which the loop below relies on.
  std::sort(ordered.begin(), ordered.end(), [](const SpoolEntry& a, const SpoolEntry& b) {
    return a.receivedAt() < b.receivedAt();
  });
  QList<SpoolStatus> statuses;
  for (const SpoolEntry& e : ordered) statuses.append(e.status());
  for (int i = 1; i <= posts; ++i) {
    const int copies = copiesOnServer(subjectOf(round, i));
    // A post without a row gets the default status received. That is neither quarantined nor
    // tossed, so the post counts as lost unless the server holds more than one copy.
    const SpoolStatus status = statuses.value(i - 1, SpoolStatus::received);
    // The order of the tests matters: two copies count as doubled even if the row is quarantined.
    // Lost takes the rest, which includes a post on the server once whose row is not tossed, and a
    // tossed row with no copy on the server.
    if (copies > 1)
      ++v.doubled;
    else if (status == SpoolStatus::quarantined)
      ++(copies == 1 ? v.quarantinedHeld : v.quarantinedNotHeld);
    else if (copies == 1 && status == SpoolStatus::tossed)
      ++v.once;
    else
      ++v.lost;
  }
  return v;
}

// The subjects of local.test's overview, one entry per article.
QStringList innSubjects(quint16 port) {
  const ServerConfig config = serverConfig(true, port);
  QtTimerService timers;
  // The coroutine reaches config, timers and port through the lambda's captures, so the lambda
  // must live until awaitTask() returns.
  auto read = [&]() -> QCoro::Task<QStringList> {
    NntpConnectOptions o;
    o.services.timers = &timers;
    auto dial = connectNntp(config.host(), port, o);
    std::unique_ptr<NntpConnection> connection = co_await dial;
    NntpClient client(std::move(connection));
    auto negotiating = negotiateNntpSession(client, config, false, 20s, timers);
    co_await negotiating;
    auto group = client.command(QStringLiteral("GROUP ") + kNewsgroup);
    const NntpResponse g = co_await group;
    QStringList out;
    const auto lh = NntpTransport::parseGroup(g.text);
    // An empty group can be reported with its last number below its first. OVER is then skipped
    // and the list stays empty, which counts as no copy of any subject.
    if (g.code == 211 && lh && lh->second >= lh->first) {
      NntpCommandOptions multi;
      multi.multiline = true;
      auto over = client.command(
          QStringLiteral("OVER %1-%2").arg(QString::number(lh->first), QString::number(lh->second)),
          multi);
      const NntpResponse o = co_await over;
      // Overview fields are separated by tabs, with the article number as field 0 and the subject
      // as field 1: "7\tkill round 1 post 2\t..." yields "kill round 1 post 2".
      for (const QString& line : o.lines.value_or(QStringList()))
        out.append(line.section(u'\t', 1, 1));
    }
    auto closing = client.close();
    co_await closing;
    co_return out;
  };
  return testing::awaitTask(read());
}

// acceptanceKill arms the kill for the last round, calls its callback once the server has accepted
// a post, and returns the port the child must use. afterAcceptance undoes that arming.
bool campaign(const char* name, const QString& program, bool nntp, quint16 port, int kills,
              int posts, const std::function<int(const QString&)>& copies,
              const std::function<quint16(std::function<void()>)>& acceptanceKill,
              const std::function<void()>& afterAcceptance) {
  QTemporaryDir roots;
  // Calibration: a round sent to its end gives the span the kills are drawn from.
  const QString calibrationRoot = roots.filePath(QStringLiteral("calibration"));
  // Each round gets its own root, so a child finds only its own round's posts in the queue, while
  // the server gathers those of all rounds.
  queuePosts(calibrationRoot, nntp, 0, posts);
  const ChildRun calibration = runChild(program, calibrationRoot, nntp, port, {});
  const Verdicts calibrated = judge(calibrationRoot, 0, posts, copies);
  std::printf("%s: a send phase of %d posts takes %.3f s; without a kill: %s\n", name, posts,
              calibration.seconds, qPrintable(calibrated.toString()));
  Verdicts all;
  // The fixed seed, different per peer, repeats the same sequence of draws in every run. The kill
  // times still vary, because they scale with the measured calibration.
  QRandomGenerator rng(20261225u + (nntp ? 1u : 2u));
  int killed = 0, rounds = 0;
  // The loop counts kills, not rounds: when a child ends before its kill, another round with a new
  // draw follows. With 30 kills wanted and 2 early endings it runs 32 rounds.
  for (int round = 1; killed < kills; ++round) {
    ++rounds;
    const QString root = roots.filePath(QStringLiteral("round-%1").arg(round));
    queuePosts(root, nntp, round, posts);
    // generateDouble() lies in [0, 1), so the kill falls inside the calibrated span: 0.200 s and a
    // draw of 0.5 give 100 ms after "sending".
    const qint64 killAt = qint64(1000.0 * calibration.seconds * rng.generateDouble());
    const ChildRun first =
        runChild(program, root, nntp, port, [killAt](qint64 ms) { return ms >= killAt; });
    // The second child gets the same root and no kill, so it takes over whatever rows and files
    // the first one left.
    runChild(program, root, nntp, port, {});
    const Verdicts v = judge(root, round, posts, copies);
    if (first.killed) ++killed;
    all.add(v);
    std::printf("  %s kill at %4lld ms%s: %s\n", name, qlonglong(killAt),
                first.killed ? "" : " (ended before)", qPrintable(v.toString()));
  }
  // The kill at the moment of acceptance.
  const int round = 9000;
  const QString root = roots.filePath(QStringLiteral("acceptance"));
  // Round number 9000 keeps these subjects apart from those of the random rounds, which count up
  // from 1.
  queuePosts(root, nntp, round, posts);
  bool accepted = false;
  // This must come before the child starts: it supplies the port, and for SMTP it also notes how
  // many messages the server already holds.
  const quint16 via = acceptanceKill([&accepted] { accepted = true; });
  const ChildRun first =
      runChild(program, root, nntp, via, [&accepted](qint64) { return accepted; });
  // Undone before the second child runs, which connects to the server's own port. Otherwise the
  // SMTP hold would still apply to the posts that are left.
  afterAcceptance();
  runChild(program, root, nntp, port, {});
  const Verdicts atAcceptance = judge(root, round, posts, copies);
  all.add(atAcceptance);
  std::printf("  %s kill at the server's acceptance%s: %s\n", name,
              first.killed ? "" : " (NOT KILLED)", qPrintable(atAcceptance.toString()));
  // The calibration posts are in neither the post count nor the totals. With 32 random rounds of 3
  // posts the count is 33 * 3 = 99.
  std::printf(
      "%s: %d random kills (%d rounds, %d ended before their kill) and 1 at the server's "
      "acceptance, %d posts: %s\n",
      name, killed, rounds, rounds - killed, (rounds + 1) * posts, qPrintable(all.toString()));
  // Success also requires that the acceptance kill really took place and that the undisturbed
  // calibration delivered every post once. Without these, clean totals would prove little.
  return all.doubled == 0 && all.lost == 0 && first.killed && calibrated.once == posts;
}

}  // namespace post_kill_campaign_detail
}  // namespace

using namespace post_kill_campaign_detail;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The child is this same executable started without arguments, so this test comes before the
  // options are read. It comes after the application object, which the child's Qt networking and
  // timers need.
  if (qEnvironmentVariableIsSet(kChildRoot)) return child();
  int kills = 30, posts = 3;
  QString only;
  // An option in last place has no value and is ignored. A value that is not a number becomes 0,
  // so "--kills x" leaves only the calibration and the acceptance round.
  for (int i = 1; i + 1 < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--kills") kills = QByteArray(argv[i + 1]).toInt();
    if (a == "--posts") posts = QByteArray(argv[i + 1]).toInt();
    if (a == "--only") only = QString::fromLatin1(argv[i + 1]);
  }
  const QString self = QCoreApplication::applicationFilePath();
  bool ok = true;
  if (only.isEmpty() || only == QStringLiteral("nntp")) {
    const QString nnrpd = testing::InnFixture::findNnrpd();
    testing::InnFixture inn;
    if (nnrpd.isEmpty() || !inn.start(nnrpd, true)) {
      // A peer whose server cannot be started makes the exit code 1, so a skipped peer does not
      // pass as a success.
      std::printf("nntp: not run (%s)\n", qPrintable(inn.errorText()));
      ok = false;
    } else {
      // Every call opens a new session and reads the overview again. Subjects are compared whole,
      // so "post 1" does not count "post 10".
      const auto copies = [&inn](const QString& subject) {
        return int(innSubjects(inn.port()).count(subject));
      };
      // Held outside the lambda because the relay must keep running after its port has been
      // returned, until the reset that campaign() triggers once the first child is gone.
      std::unique_ptr<AcceptanceRelay> relay;
      const auto acceptance = [&](std::function<void()> onAccepted) {
        relay = std::make_unique<AcceptanceRelay>(inn.port(), std::move(onAccepted));
        return relay->port();
      };
      ok = campaign("nntp", self, true, inn.port(), kills, posts, copies, acceptance,
                    [&relay] { relay.reset(); }) &&
           ok;
    }
  }
  if (only.isEmpty() || only == QStringLiteral("smtp")) {
    const QString python = testing::SmtpFixture::python();
    testing::SmtpFixture smtp;
    if (python.isEmpty() || !smtp.start(python)) {
      std::printf("smtp: not run (%s)\n", qPrintable(smtp.errorText()));
      ok = false;
    } else {
      const auto copies = [&smtp](const QString& subject) {
        // The CRLF in the search string ends the subject, so a search for "post 1" does not match
        // "post 10".
        int n = 0;
        for (const QJsonObject& e : smtp.envelopes())
          n += e.value(QStringLiteral("data"))
                       .toString()
                       .contains(QStringLiteral("Subject: ") + subject + QStringLiteral("\r\n"))
                   ? 1
                   : 0;
        return n;
      };
      const auto acceptance = [&smtp](std::function<void()> onAccepted) {
        smtp.setScript({{QStringLiteral("anna@echo.ftn"), QStringLiteral("hold-after-data")}});
        // The log still holds the messages of earlier rounds, so acceptance is recognised by its
        // growing beyond this count.
        const qsizetype before = smtp.envelopes().size();
        // Checks the log every millisecond and removes itself after the first new message.
        // onAccepted writes to a local of campaign(), so the timer must not call it after
        // campaign() has returned.
        auto* watch = new QTimer(QCoreApplication::instance());
        QObject::connect(watch, &QTimer::timeout, watch, [&smtp, before, onAccepted, watch] {
          if (smtp.envelopes().size() <= before) return;
          onAccepted();
          watch->deleteLater();
        });
        watch->start(1);
        return smtp.port();
      };
      // campaign() stands left of the &&, so SMTP runs even when NNTP has already set ok to false.
      ok = campaign("smtp", self, false, smtp.port(), kills, posts, copies, acceptance,
                    [&smtp] { smtp.setScript({}); }) &&
           ok;
    }
  }
  return ok ? 0 : 1;
}
