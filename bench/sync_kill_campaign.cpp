// Kill campaign of the sync: the program's side of an IMAP sync against dovecot and of an NNTP
// sync against INN runs in a child process (the sync engine, the real transport, the tosser with
// its batch writer, a database file that outlives the child) and is killed with SIGKILL at a
// random moment, in its first sync of a folder or group and in a later one (after new messages
// arrived on the server). After every kill a new child syncs until nothing is left to fetch and
// checks the database: every message of the server stored exactly once in its group, nothing in
// any other group (Dupes, BadMail), the read marks as the server has them (IMAP: a seventh of the
// messages are \Seen on the server; NNTP: none read), and how many messages it fetched again that
// were held already (the re-fetch a kill cost), which must stay within one checkpoint interval:
// a batch of the tosser (1,000, IMAP only) and the engine's save interval (1 s) of messages.
//
// The leg "imapflags" keeps one database over all its rounds and, before every sync, marks a
// random set of the held messages read or unread and starred or unstarred as the reader does
// (through the reader's message repository, which queues each change for the server). Some
// rounds put new messages on the server first, some rebuild the folder (dovecot gives it a new
// UIDVALIDITY and the messages other UIDs, their flags kept). After each kill a child syncs
// until nothing is left, and the campaign checks, besides the checks above: every message shows
// the user's last marks here and on the server (\Seen and \Flagged, read from dovecot's
// maildir file names), and the flag queue is empty.
//
//   bench_sync_kill_campaign [--kills N] [--messages M] [--later P]
//                            [--only imap|nntp|imapflags]
//
// N kills per protocol (default 50, half in a first sync, half in a later one), M messages on
// the server at the start (default 1,000), P new messages before each later sync (default 100).
// Prints one line per kill and a summary per protocol; exits 1 when any check failed.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>

#include "backend/reader/mojibake_repairing_message_repository.h"
#include "backend/reader/reader_message_repository.h"
#include "bench/sync_bench_support.h"
#include "core/runtime/clock.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/sql_connection.h"
#include "imap/folder_marks.h"
#include "imap/imap_transport.h"
#include "nntp/nntp_transport.h"
#include "testing/dovecot_fixture.h"
#include "testing/inn_fixture.h"
#include "testing/test_support.h"

namespace {
namespace sync_kill_campaign_detail {

using namespace lw;

const char* const kChildRoot = "LW_SYNC_KILL_ROOT";
const char* const kChildPeer = "LW_SYNC_KILL_PEER";
const char* const kChildPort = "LW_SYNC_KILL_PORT";
// The file of the marks every message must show (expectedMarksText); absent: the server's.
const char* const kChildExpected = "LW_SYNC_KILL_EXPECTED";
const QString kFolder = QStringLiteral("Echoes/bench/KILL");
const QString kNewsgroup = QStringLiteral("local.test");
constexpr int kSeenEvery = 7;          // IMAP: message n is \Seen on the server when n % 7 == 0
constexpr qint64 kBatch = 1000;        // the tosser's batch
constexpr double kSaveInterval = 1.0;  // the engine's checkpoint save interval, seconds

ServerConfig::Fields serverFields(bool imap, quint16 port) {
  ServerConfig::Fields f;
  f.name = QStringLiteral("Kill");
  f.host = QStringLiteral("127.0.0.1");
  f.port = port;
  f.defaultCharset = QStringLiteral("UTF-8");
  if (imap) {
    f.kind = ServerKind::imap;
    f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    f.username = QString::fromLatin1(testing::DovecotFixture::kUser);
    f.password = QString::fromLatin1(testing::DovecotFixture::kPassword);
  } else {
    f.kind = ServerKind::nntp;
    f.tlsMode = TlsMode::plain;
    f.username = QString::fromLatin1(testing::InnFixture::kUser);
    f.password = QString::fromLatin1(testing::InnFixture::kPassword);
  }
  return f;
}

qint64 scalar(DriftMailStore& store, const QString& sql, const SqlParams& params) {
  return testing::awaitTask(store.database().worker().run(
      [sql, params](SqlConnection& c) { return c.selectOne(sql, params)->at(0).toInteger(); }));
}

// Puts messages first to last on the server; gives how many it put.
using MessageAdder = std::function<int(int, int)>;

// The read and starred marks of one message.
struct Marks {
  bool read = false;
  bool starred = false;
  bool operator==(const Marks&) const = default;
};
// By message number.
using MarkTable = QMap<int, Marks>;

// The marks message n has on the server as delivered: IMAP \Seen for every seventh, no star.
Marks deliveredMarks(bool imap, int n) {
  return Marks{imap && n % kSeenEvery == 0, false};
}

// One line "n read starred" per message.
QByteArray expectedMarksText(const MarkTable& marks) {
  QByteArray text;
  for (auto it = marks.cbegin(); it != marks.cend(); ++it)
    text += QByteArray::number(it.key()) + ' ' + (it->read ? '1' : '0') + ' ' +
            (it->starred ? '1' : '0') + '\n';
  return text;
}

MarkTable parseExpectedMarks(const QByteArray& text) {
  MarkTable marks;
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() == 3) marks.insert(f[0].toInt(), Marks{f[1] == "1", f[2] == "1"});
  }
  return marks;
}

// The number of message n from its Message-ID, <n.bench@larkwing.test>; 0 when it has none.
int messageNumber(const QString& messageId) {
  static const QRegularExpression re(QStringLiteral("<(\\d+)\\.bench@larkwing\\.test>"));
  const QRegularExpressionMatch m = re.match(messageId);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The messages of the group whose read or starred state differs from `expected` (the marks as
// delivered where it names nothing).
qint64 wrongMarksIn(DriftMailStore& store, qint64 groupId, bool imap, const MarkTable& expected) {
  return testing::awaitTask(
      store.database().worker().run([groupId, imap, expected](SqlConnection& c) {
        qint64 wrong = 0;
        c.selectEach(QStringLiteral("SELECT nntp_message_id, is_read, is_starred FROM messages "
                                    "WHERE group_id = ?"),
                     {groupId}, [&](const SqlRowView& r) {
                       const int n = messageNumber(QString::fromUtf8(r.utf8(0)));
                       const Marks want = expected.value(n, deliveredMarks(imap, n));
                       if (Marks{r.integer(1) != 0, r.integer(2) != 0} != want) ++wrong;
                     });
        return wrong;
      }));
}

// Whether the folder's mark says that a re-match of its held messages goes on.
bool rematching(DriftMailStore& store, qint64 serverId) {
  const SyncState state = testing::awaitTask(store.syncStates().load(serverId));
  const std::optional<FolderMarks::Mark> mark = FolderMarks::parse(state.transportData())[kFolder];
  return mark && mark->reconcileTo;
}

// The child: syncs the server until a session fetches nothing (and, on IMAP, re-matches nothing
// more), then prints
// "result <held before> <held after> <distinct> <elsewhere> <wrong read marks> <received>
// <milliseconds the sessions took> <flag changes still queued>".
int child() {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString root = env.value(QString::fromLatin1(kChildRoot));
  const bool imap = env.value(QString::fromLatin1(kChildPeer)) == QStringLiteral("imap");
  const quint16 port = quint16(env.value(QString::fromLatin1(kChildPort)).toUInt());
  DriftMailStore store(std::make_unique<LarkwingDatabase>(root + QStringLiteral("/larkwing.db")));
  const QList<ServerConfig> servers = testing::awaitTask(store.servers().getAll());
  qint64 serverId = 0, groupId = 0;
  if (servers.isEmpty()) {
    serverId = testing::awaitTask(store.servers().upsert(ServerConfig(serverFields(imap, port))));
    Group::Fields g;
    g.serverId = serverId;
    g.name = imap ? kFolder : kNewsgroup;
    g.kind = GroupKind::echo;
    g.subscribed = g.visible = true;
    groupId = testing::awaitTask(store.groups().upsert(Group(g)));
  } else {
    serverId = servers.first().id();
    groupId =
        testing::awaitTask(store.groups().getByName(serverId, imap ? kFolder : kNewsgroup))->id();
  }
  const QString inGroup = QStringLiteral("SELECT count(*) FROM messages WHERE group_id = ?");
  const qint64 before = scalar(store, inGroup, {groupId});

  DatabaseTossBatchWriter writer(store.database());
  Tosser tosser(TosserPorts{store.servers(), store.groups(), store.messages(), store.savedFilters(),
                            store.dupeIndex(), store.spool()},
                {}, SystemClock::instance(), TosserOptions{&writer});
  QtTimerService timers;
  const QString spool = root + QStringLiteral("/spool");
  const auto everything = [](const ServerConfig&, const std::optional<Group>&) {
    return qint64(1000000);
  };
  std::optional<SyncResult> last;
  DefaultSyncEngine engine(
      [&](qint64 id, SyncEvent event, SyncEmit emitEvent) {
        if (const auto* c = std::get_if<SyncCompleted>(&event)) last = c->result;
        return tosser.handle(id, std::move(event), std::move(emitEvent));
      },
      store.servers(), store.syncStates(),
      [&](const ServerConfig&) -> std::shared_ptr<MailTransport> {
        if (imap) {
          ImapTransportPorts ports{store.groups(),  store.spool(),           spool,
                                   store.flagOps(), SystemClock::instance(), timers};
          ports.firstSyncWindow = everything;
          return std::make_shared<ImapTransport>(ports);
        }
        NntpTransportPorts ports{store.groups(), store.spool(), spool, SystemClock::instance(),
                                 timers};
        ports.firstSyncWindow = everything;
        return std::make_shared<NntpTransport>(ports);
      },
      SystemClock::instance(), timers);

  qint64 received = 0;
  std::printf("syncing\n");  // the parent's kills are timed from here
  std::fflush(stdout);
  QElapsedTimer syncing;
  syncing.start();
  for (int session = 0; session < 100; ++session) {
    last.reset();
    bool started = false, idle = false;
    auto busy = engine.busyServers().listen([&](const BusyServers& b) {
      if (b.contains(serverId)) started = true;
      if (started && !b.contains(serverId)) idle = true;
    });
    testing::awaitTask(engine.enqueue(serverId));
    testing::spinUntil([&] { return idle; }, 600000);
    busy.cancel();
    if (!last || !last->ok) {
      std::printf("error %s\n",
                  last ? qPrintable(last->errors.join(QStringLiteral("; "))) : "no completion");
      return 2;
    }
    received += last->received;
    // Done when a session fetched nothing new and no re-match of the folder goes on in the next
    // (one session re-matches at most a fetch limit of held messages).
    if (last->received == 0 && !(imap && rematching(store, serverId))) break;
  }
  const qint64 syncMs = syncing.elapsed();
  testing::awaitTask(engine.dispose());

  const qint64 after = scalar(store, inGroup, {groupId});
  const qint64 distinct = scalar(
      store,
      QStringLiteral("SELECT count(DISTINCT nntp_message_id) FROM messages WHERE group_id = ?"),
      {groupId});
  const qint64 elsewhere =
      scalar(store, QStringLiteral("SELECT count(*) FROM messages WHERE group_id != ?"), {groupId});
  MarkTable expected;
  if (const QString path = env.value(QString::fromLatin1(kChildExpected)); !path.isEmpty()) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) expected = parseExpectedMarks(file.readAll());
  }
  const qint64 wrongMarks = wrongMarksIn(store, groupId, imap, expected);
  const qint64 queued = scalar(store, QStringLiteral("SELECT count(*) FROM flag_ops"), {});
  std::printf("result %lld %lld %lld %lld %lld %lld %lld %lld\n", qlonglong(before),
              qlonglong(after), qlonglong(distinct), qlonglong(elsewhere), qlonglong(wrongMarks),
              qlonglong(received), qlonglong(syncMs), qlonglong(queued));
  std::fflush(stdout);
  testing::awaitTask(store.close());
  return 0;
}

struct Outcome {
  bool killed = false;  // false: the child ended before its kill
  bool ok = false;      // a child run to its end printed a result
  qint64 before = 0, after = 0, distinct = 0, elsewhere = 0, wrongMarks = 0, received = 0;
  qint64 queued = 0;       // flag changes left in the queue
  double seconds = 0;      // the child's life
  double syncSeconds = 0;  // its sessions
  QString error;
};

// Runs a child over `root`; with `killAfterMs`, kills it with SIGKILL that long after it began
// to sync. `expected`: the file of the marks the messages must show.
Outcome runChild(const QString& program, const QString& root, bool imap, quint16 port,
                 std::optional<int> killAfterMs, const QString& expected = {}) {
  Outcome out;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildRoot), root);
  env.insert(QString::fromLatin1(kChildPeer),
             imap ? QStringLiteral("imap") : QStringLiteral("nntp"));
  env.insert(QString::fromLatin1(kChildPort), QString::number(port));
  if (!expected.isEmpty()) env.insert(QString::fromLatin1(kChildExpected), expected);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer t;
  t.start();
  p.start(program, {});
  if (!p.waitForStarted(10000)) {
    out.error = QStringLiteral("cannot start the child");
    return out;
  }
  QByteArray text;
  if (killAfterMs) {
    while (!text.contains("syncing\n") && p.state() == QProcess::Running) {
      p.waitForReadyRead(100);
      text += p.readAllStandardOutput();
    }
    if (!p.waitForFinished(*killAfterMs)) {
      ::kill(pid_t(p.processId()), SIGKILL);
      p.waitForFinished(30000);
      out.killed = true;
      out.seconds = double(t.elapsed()) / 1000.0;
      return out;
    }
  } else if (!p.waitForFinished(1800000)) {
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(30000);
    out.error = QStringLiteral("the child did not end");
    return out;
  }
  out.seconds = double(t.elapsed()) / 1000.0;
  text += p.readAllStandardOutput();
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.value(0) == "result" && f.size() == 9) {
      out.ok = true;
      out.before = f[1].toLongLong();
      out.after = f[2].toLongLong();
      out.distinct = f[3].toLongLong();
      out.elsewhere = f[4].toLongLong();
      out.wrongMarks = f[5].toLongLong();
      out.received = f[6].toLongLong();
      out.syncSeconds = double(f[7].toLongLong()) / 1000.0;
      out.queued = f[8].toLongLong();
    }
  }
  if (!out.ok) out.error = QString::fromLocal8Bit(text).trimmed();
  if (out.error.isEmpty() && p.exitCode() != 0)
    out.error = QStringLiteral("exit %1").arg(p.exitCode());
  return out;
}

struct Tally {
  int kills = 0, firstKills = 0, laterKills = 0, endedBeforeKill = 0, failedChecks = 0;
  qint64 refetched = 0, maxRefetch = 0;
  QList<qint64> refetches;
};

// The campaign against one peer; `add(first, last)` puts new messages on the server.
bool campaign(const char* name, const QString& program, bool imap, quint16 port,
              const MessageAdder& add, int kills, int messages, int later) {
  QTemporaryDir roots;
  int total = messages;
  // Calibration: a first sync run to its end gives the span the kills are drawn from and the
  // rate that sizes the save interval in messages.
  const Outcome calibration =
      runChild(program, roots.filePath(QStringLiteral("calibration")), imap, port, std::nullopt);
  if (!calibration.ok || calibration.after != total) {
    std::printf("%s: calibration failed: %s (stored %lld of %d)\n", name,
                qPrintable(calibration.error), qlonglong(calibration.after), total);
    return false;
  }
  const double rate = double(total) / std::max(0.001, calibration.syncSeconds);
  const qint64 bound = qint64(std::ceil(rate * kSaveInterval)) + (imap ? kBatch : 0);
  std::printf(
      "%s: first sync of %d messages in %.2f s (the child's life %.2f s; %.0f messages a second); "
      "bound on a re-fetch %lld\n",
      name, total, calibration.syncSeconds, calibration.seconds, rate, qlonglong(bound));
  Tally tally;
  QRandomGenerator rng(20261219u + (imap ? 1u : 2u));
  // A kill falls between the start of the child's sync and its end (a later sync's length is
  // learnt from the children that ended before their kill or fetched what it left).
  double laterSeconds = 0.15 + double(later) / rate;
  for (int round = 0; tally.kills < kills; ++round) {
    const QString root = roots.filePath(QStringLiteral("round-%1").arg(round));
    QDir().mkpath(root);
    for (const bool first : {true, false}) {
      if (tally.kills >= kills) break;
      if (!first) total += add(total + 1, total + later);
      const double span = first ? calibration.syncSeconds * double(total) / messages : laterSeconds;
      const int killAt = int(1000.0 * span * rng.generateDouble());
      const Outcome killed = runChild(program, root, imap, port, killAt);
      const Outcome done = runChild(program, root, imap, port, std::nullopt);
      if (!first && killed.ok && killed.received > 0)
        laterSeconds = std::max(laterSeconds, killed.syncSeconds);
      const qint64 refetch = done.received - (done.after - done.before);
      const bool good = done.ok && done.after == total && done.distinct == total &&
                        done.elsewhere == 0 && done.wrongMarks == 0 && done.queued == 0 &&
                        refetch <= bound;
      if (killed.killed) {
        ++tally.kills;
        ++(first ? tally.firstKills : tally.laterKills);
        tally.refetched += refetch;
        tally.maxRefetch = std::max(tally.maxRefetch, refetch);
        tally.refetches.append(refetch);
      } else {
        ++tally.endedBeforeKill;
      }
      if (!good) ++tally.failedChecks;
      std::printf(
          "  %s %-5s sync, kill at %5d ms%s: then held %lld → %lld of %d (distinct %lld), "
          "elsewhere %lld, wrong read marks %lld, fetched %lld, again %lld%s%s\n",
          name, first ? "first" : "later", killAt, killed.killed ? "" : " (ended before)",
          qlonglong(done.before), qlonglong(done.after), total, qlonglong(done.distinct),
          qlonglong(done.elsewhere), qlonglong(done.wrongMarks), qlonglong(done.received),
          qlonglong(refetch), good ? "" : "  FAILED ", qPrintable(done.error));
    }
  }
  std::sort(tally.refetches.begin(), tally.refetches.end());
  const qint64 median = tally.refetches.isEmpty() ? 0 : tally.refetches[tally.refetches.size() / 2];
  std::printf(
      "%s: %d kills (%d in a first sync, %d in a later one; %d children ended before their kill), "
      "%d failed checks; fetched again after a kill: %lld in all, median %lld, most %lld "
      "(bound %lld)\n",
      name, tally.kills, tally.firstKills, tally.laterKills, tally.endedBeforeKill,
      tally.failedChecks, qlonglong(tally.refetched), qlonglong(median),
      qlonglong(tally.maxRefetch), qlonglong(bound));
  return tally.failedChecks == 0;
}

// ---- the leg of the user's marks (imapflags)

// Marks `count` random held messages of the folder as the reader does, through the reader's
// message repository (which queues each change for the server): each chosen message is marked
// read or unread, starred or unstarred, or both. `expected` takes the user's marks.
int markAsTheReader(const QString& root, QRandomGenerator& rng, int count, MarkTable& expected) {
  DriftMailStore store(std::make_unique<LarkwingDatabase>(root + QStringLiteral("/larkwing.db")));
  const QList<ServerConfig> servers = testing::awaitTask(store.servers().getAll());
  const qint64 groupId =
      testing::awaitTask(store.groups().getByName(servers.first().id(), kFolder))->id();
  const QList<std::pair<qint64, int>> held =
      testing::awaitTask(store.database().worker().run([groupId](SqlConnection& c) {
        QList<std::pair<qint64, int>> rows;
        c.selectEach(QStringLiteral("SELECT id, nntp_message_id FROM messages WHERE group_id = ? "
                                    "ORDER BY id"),
                     {groupId}, [&rows](const SqlRowView& r) {
                       rows.append({r.integer(0), messageNumber(QString::fromUtf8(r.utf8(1)))});
                     });
        return rows;
      }));
  // The store outlives the reader's chain: its repositories are referred to, not owned.
  const std::shared_ptr<void> none;
  const std::shared_ptr<MessageRepository> reader = readerMessageRepository(ReaderRepositoryParts{
      std::shared_ptr<DriftMessageRepository>(none, &store.messages()),
      std::shared_ptr<ServerRepository>(none, &store.servers()),
      std::shared_ptr<GroupRepository>(none, &store.groups()),
      std::shared_ptr<FlagOpRepository>(none, &store.flagOps()),
      {},
  });
  QList<qint64> toRead, toUnread;
  QList<std::pair<qint64, bool>> toStar;
  QSet<qsizetype> chosen;
  while (chosen.size() < std::min<qsizetype>(count, held.size())) {
    const qsizetype at = rng.bounded(int(held.size()));
    if (chosen.contains(at)) continue;
    chosen.insert(at);
    const auto& [id, n] = held[at];
    Marks& marks = expected[n];
    const int what = rng.bounded(3);  // 0: the read mark, 1: the star, 2: both
    if (what != 1) {
      marks.read = rng.bounded(2) == 1;
      (marks.read ? toRead : toUnread).append(id);
    }
    if (what != 0) {
      marks.starred = rng.bounded(2) == 1;
      toStar.append({id, marks.starred});
    }
  }
  if (!toRead.isEmpty()) testing::awaitTask(reader->markRead(toRead, true));
  if (!toUnread.isEmpty()) testing::awaitTask(reader->markRead(toUnread, false));
  for (const auto& [id, starred] : toStar) testing::awaitTask(reader->setStarred(id, starred));
  testing::awaitTask(store.close());
  return int(chosen.size());
}

// One message file of the folder's maildir: its text and the flag letters of its name.
struct MaildirMessage {
  QByteArray text;
  QString flags;
};

// The folder's messages as dovecot holds them (its maildir's cur and new).
QList<MaildirMessage> maildirMessages(testing::DovecotFixture& dovecot) {
  QList<MaildirMessage> out;
  const QString folder = dovecot.peer().path(QStringLiteral("public/") + kFolder.mid(7));
  for (const char* sub : {"/cur", "/new"}) {
    QDirIterator it(folder + QString::fromLatin1(sub), QDir::Files);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString name = it.fileName();
      const qsizetype info = name.indexOf(QStringLiteral(":2,"));
      out.append({file.readAll(), info < 0 ? QString() : name.mid(info + 3)});
    }
  }
  return out;
}

// The marks of each message on the server; `copies` counts the folder's message files.
MarkTable serverMarks(testing::DovecotFixture& dovecot, qint64* copies) {
  static const QRegularExpression idLine(QStringLiteral("(?im)^Message-ID:\\s*(\\S+)"));
  MarkTable marks;
  const QList<MaildirMessage> messages = maildirMessages(dovecot);
  *copies = messages.size();
  for (const MaildirMessage& m : messages) {
    const QRegularExpressionMatch id = idLine.match(QString::fromUtf8(m.text.left(4096)));
    marks.insert(messageNumber(id.captured(1)),
                 Marks{m.flags.contains(u'S'), m.flags.contains(u'F')});
  }
  return marks;
}

// Deletes the folder on the server and delivers its messages again in another order with the
// flags they had: dovecot gives the folder a new UIDVALIDITY and the messages other UIDs.
bool rebuildFolder(testing::DovecotFixture& dovecot, QRandomGenerator& rng) {
  QList<MaildirMessage> messages = maildirMessages(dovecot);
  // A new UIDVALIDITY is taken from the clock: never twice in one second.
  static qint64 lastRebuild = 0;
  while (QDateTime::currentSecsSinceEpoch() <= lastRebuild) QThread::msleep(50);
  lastRebuild = QDateTime::currentSecsSinceEpoch();
  if (!QDir(dovecot.peer().path(QStringLiteral("public/") + kFolder.mid(7))).removeRecursively())
    return false;
  std::shuffle(messages.begin(), messages.end(), rng);
  for (const MaildirMessage& m : messages)
    if (!dovecot.deliver(kFolder, m.text, m.flags)) return false;
  return true;
}

// The campaign of the user's marks against dovecot: one database over every round.
bool flagCampaign(const QString& program, testing::DovecotFixture& dovecot, const MessageAdder& add,
                  int kills, int messages, int later) {
  QTemporaryDir roots;
  const QString root = roots.filePath(QStringLiteral("marks"));
  const QString expectedPath = roots.filePath(QStringLiteral("expected-marks"));
  QDir().mkpath(root);
  int total = messages;
  MarkTable expected;
  for (int n = 1; n <= total; ++n) expected.insert(n, deliveredMarks(true, n));
  const auto writeExpected = [&] {
    QFile file(expectedPath);
    return file.open(QIODevice::WriteOnly) && file.write(expectedMarksText(expected)) >= 0;
  };
  writeExpected();
  const Outcome first = runChild(program, root, true, dovecot.port(), std::nullopt, expectedPath);
  if (!first.ok || first.after != total) {
    std::printf("imapflags: first sync failed: %s (stored %lld of %d)\n", qPrintable(first.error),
                qlonglong(first.after), total);
    return false;
  }
  const double rate = double(total) / std::max(0.001, first.syncSeconds);
  const qint64 bound = qint64(std::ceil(rate * kSaveInterval)) + kBatch;
  std::printf("imapflags: first sync of %d messages in %.2f s; bound on a re-fetch %lld\n", total,
              first.syncSeconds, qlonglong(bound));
  QRandomGenerator rng(20261226u);
  int killed = 0, endedBefore = 0, failed = 0, rounds = 0, rebuilds = 0;
  qint64 marksMade = 0, marksChecked = 0, refetched = 0, maxRefetch = 0;
  // The span a kill is drawn from, by what moved on the server (nothing, new messages, a rebuilt
  // folder): learnt from the children that ended before their kill.
  double spans[3] = {0.15, 0.15 + double(later) / rate, first.syncSeconds};
  while (killed < kills) {
    ++rounds;
    // What moves on the server before the killed sync: new messages, a rebuilt folder, or
    // nothing.
    const int shape = rng.bounded(4);
    if (shape == 1) {
      const int added = add(total + 1, total + later);
      for (int n = total + 1; n <= total + added; ++n) expected.insert(n, deliveredMarks(true, n));
      total += added;
    }
    const bool rebuilt = shape == 2;
    if (rebuilt && !rebuildFolder(dovecot, rng)) {
      std::printf("imapflags: cannot rebuild the folder\n");
      return false;
    }
    rebuilds += rebuilt ? 1 : 0;
    // The user's marks before each of the two syncs: a few, or enough for several STOREs.
    const auto someMarks = [&] {
      return rng.bounded(4) == 0 ? 250 + rng.bounded(300) : 1 + rng.bounded(40);
    };
    int made = markAsTheReader(root, rng, someMarks(), expected);
    writeExpected();
    double& span = spans[rebuilt ? 2 : shape == 1 ? 1 : 0];
    const int killAt = int(1000.0 * span * rng.generateDouble());
    const Outcome cut = runChild(program, root, true, dovecot.port(), killAt, expectedPath);
    made += markAsTheReader(root, rng, someMarks(), expected);
    writeExpected();
    const Outcome done = runChild(program, root, true, dovecot.port(), std::nullopt, expectedPath);
    marksMade += made;
    if (cut.ok) span = std::max(span, cut.syncSeconds);
    qint64 copies = 0;
    const MarkTable there = serverMarks(dovecot, &copies);
    qint64 wrongThere = 0;
    QStringList wrongNamed;  // the first few: number, the user's marks, the server's
    const auto named = [](const Marks& m) {
      return QString::fromLatin1(m.read ? "read" : "unread") + u'/' +
             QString::fromLatin1(m.starred ? "starred" : "unstarred");
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
      const Marks found = there.value(it.key(), Marks{!it->read, !it->starred});
      if (found == *it) continue;
      if (++wrongThere <= 5)
        wrongNamed.append(QStringLiteral("%1 %2 there %3")
                              .arg(QString::number(it.key()), named(*it), named(found)));
    }
    marksChecked += expected.size();
    const qint64 refetch = done.received - (done.after - done.before);
    const bool good = done.ok && done.after == total && done.distinct == total &&
                      done.elsewhere == 0 && done.wrongMarks == 0 && done.queued == 0 &&
                      copies == total && wrongThere == 0 && refetch <= bound;
    if (cut.killed) {
      ++killed;
      refetched += refetch;
      maxRefetch = std::max(maxRefetch, refetch);
    } else {
      ++endedBefore;
    }
    if (!good) ++failed;
    std::printf(
        "  imapflags %-8s sync, %3d marks, kill at %5d ms%s: then held %lld → %lld of %d "
        "(distinct %lld), marks wrong here %lld, there %lld, queued %lld, fetched %lld, again "
        "%lld%s%s\n",
        rebuilt ? "rebuilt" : (shape == 1 ? "new" : "marks"), made, killAt,
        cut.killed ? "" : " (ended before)", qlonglong(done.before), qlonglong(done.after), total,
        qlonglong(done.distinct), qlonglong(done.wrongMarks), qlonglong(wrongThere),
        qlonglong(done.queued), qlonglong(done.received), qlonglong(refetch),
        good ? "" : "  FAILED ", qPrintable(done.error));
    if (!wrongNamed.isEmpty())
      std::printf("    wrong there: %s\n", qPrintable(wrongNamed.join(QStringLiteral("; "))));
    std::fflush(stdout);
  }
  std::printf(
      "imapflags: %d kills in %d rounds (%d with a rebuilt folder; %d children ended before their "
      "kill), %d failed checks; %lld marks made, %lld message marks checked here and there; "
      "fetched again after a kill: %lld in all, most %lld (bound %lld)\n",
      killed, rounds, rebuilds, endedBefore, failed, qlonglong(marksMade), qlonglong(marksChecked),
      qlonglong(refetched), qlonglong(maxRefetch), qlonglong(bound));
  return failed == 0;
}

// Starts dovecot, delivers `messages` to the folder and runs `leg` against it; `leg` is given
// the way to put new messages on the server.
bool againstDovecot(const char* name, int messages,
                    const std::function<bool(testing::DovecotFixture&, const MessageAdder&)>& leg) {
  const QString dovecotProgram = testing::findProgram(QStringLiteral("dovecot"));
  testing::DovecotFixture dovecot;
  if (dovecotProgram.isEmpty() || !dovecot.start(dovecotProgram)) {
    std::printf("%s: not run (%s)\n", name, qPrintable(dovecot.errorText()));
    return false;
  }
  const MessageAdder add = [&dovecot](int first, int last) {
    int added = 0;
    for (int n = first; n <= last; ++n)
      added += dovecot.deliver(kFolder, bench::realisticMessage(n, {}),
                               n % kSeenEvery == 0 ? QStringLiteral("S") : QString());
    return added;
  };
  if (add(1, messages) != messages) {
    std::printf("%s: cannot deliver\n", name);
    return false;
  }
  return leg(dovecot, add);
}

}  // namespace sync_kill_campaign_detail
}  // namespace

using namespace sync_kill_campaign_detail;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(kChildRoot)) {
    QCoreApplication app(argc, argv);
    return child();
  }
  QCoreApplication app(argc, argv);
  int kills = 50, messages = 1000, later = 100;
  QString only;
  for (int i = 1; i + 1 < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--kills") kills = QByteArray(argv[i + 1]).toInt();
    if (a == "--messages") messages = QByteArray(argv[i + 1]).toInt();
    if (a == "--later") later = QByteArray(argv[i + 1]).toInt();
    if (a == "--only") only = QString::fromLatin1(argv[i + 1]);
  }
  const QString self = QCoreApplication::applicationFilePath();
  bool ok = true;
  if (only.isEmpty() || only == QStringLiteral("imap"))
    ok = againstDovecot("imap", messages,
                        [&](testing::DovecotFixture& dovecot, const MessageAdder& add) {
                          return campaign("imap", self, true, dovecot.port(), add, kills, messages,
                                          later);
                        }) &&
         ok;
  if (only.isEmpty() || only == QStringLiteral("imapflags"))
    ok = againstDovecot("imapflags", messages,
                        [&](testing::DovecotFixture& dovecot, const MessageAdder& add) {
                          return flagCampaign(self, dovecot, add, kills, messages, later);
                        }) &&
         ok;
  if (only.isEmpty() || only == QStringLiteral("nntp")) {
    const QString nnrpd = testing::InnFixture::findNnrpd();
    testing::InnFixture inn;
    if (nnrpd.isEmpty() || !inn.start(nnrpd, true)) {
      std::printf("nntp: not run (%s)\n", qPrintable(inn.errorText()));
      ok = false;
    } else {
      const auto add = [&inn](int first, int last) {
        QString error;
        return bench::feedInn(inn.innPort(), first, last, &error);
      };
      if (add(1, messages) != messages) {
        std::printf("nntp: cannot feed INN\n");
        ok = false;
      } else {
        ok = campaign("nntp", self, false, inn.port(), add, kills, messages, later) && ok;
      }
    }
  }
  return ok ? 0 : 1;
}
