// The IMAP transport against dovecot, in two parts.
//
// The pairs (the default): mbsync and the program on the same dovecot folder, run one after the
// other (the order alternating between rounds) so that both meet the same machine load:
//   - the first sync of a folder of N realistic messages (default 10,000: 2 to 50 KiB, MIME
//     parts, 8-bit text), ours as the program runs it (the sync engine, the IMAP transport in
//     sessions of at most 500 messages, the tosser storing into a database with its full-text
//     index) until every message is stored, mbsync into a maildir of its own in one run;
//   - then 100 new messages, fetched by both from where their first sync left them.
// Prints wall and CPU time per side (ours: the whole process, every thread; mbsync: its
// process), our session-by-session times, the peak resident size of ours, the machine's load
// around each run, and the checks that every message is stored exactly once and found by a
// full-text search.
// With --delay-ms D both sides reach dovecot through a relay that adds D ms each way (a server
// farther away than loopback); the messages are delivered to dovecot directly.
//   bench_imap_sync_bench [--messages N] [--rounds R] [--delay-ms D]
//
// With --flag-pull, a folder of 100,000 messages instead: the flag pull of the whole folder (one
// UID FETCH FLAGS) and its tossing by the program's tosser into a database holding a held copy
// of every message; a first sync of 500 messages through ImapTransport (sizes, runs of 50,
// parsing, a checkpoint after each) against Python's imaplib sending the same UID FETCH runs;
// and 500 checkpoints of marks holding 50 folders of window 2,000, written alone and within that
// first sync. Prints wall times (and the main thread's CPU time where the machine is shared) and
// the ratio.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/delay_relay.h"
#include "bench/sync_bench_support.h"
#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "imap/client_session.h"
#include "imap/folder_marks.h"
#include "imap/imap_transport.h"
#include "imap/message_parser.h"
#include "sync/toss_batch.h"
#include "sync/tosser.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/dovecot_fixture.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/peer_process.h"

namespace {

using namespace lw;

constexpr int kMessages = 100000;
const QString kFolder = QStringLiteral("Echoes/bench/BIG");

QByteArray message(int n) {
  QByteArray body;
  for (int i = 0; i < 20; ++i) body += "A line of the message body, long enough to be typical.\r\n";
  return "Message-ID: <MSGID_2=3A5020=2F1_" + QByteArray::number(n, 16) +
         "@fidonet.org>\r\nFrom: \"Bench Poster\" <gate@fidonet.org>\r\nX-FTN-From: Bench Poster "
         "@ 2:5020/1\r\nSubject: Message " +
         QByteArray::number(n) +
         "\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\nContent-Type: text/plain; "
         "charset=utf-8\r\n\r\n" +
         body;
}

// The message as the session hands it over: header fields, then the body.
ImapFetchedMessage fetched(int n) {
  const QByteArray bytes = message(n);
  const qsizetype split = bytes.indexOf("\r\n\r\n");
  ImapFetchedMessage m;
  m.uid = n;
  for (const QByteArray& line : bytes.left(split).split('\n')) {
    const QByteArray field = line.trimmed();
    const qsizetype colon = field.indexOf(':');
    m.headers.append({QString::fromLatin1(field.left(colon)),
                      QString::fromLatin1(field.mid(colon + 1).trimmed())});
  }
  m.body = bytes.mid(split + 4);
  m.text = QString::fromUtf8(*m.body);
  return m;
}

// Marks of 50 folders whose window is 2,000, each holding the 4,000 identities a pass keeps.
FolderMarks bigMarks() {
  FolderMarks marks;
  for (int folder = 0; folder < 50; ++folder) {
    FolderMarks::Mark m;
    m.validity = 1;
    m.lastUid = 4000;
    for (int i = 0; i < 4000; ++i)
      m.seen.append(
          QStringLiteral("%1").arg(quint64(folder) * 100000 + i, 16, 16, QLatin1Char('0')));
    marks.setMark(QStringLiteral("Echoes/net/AREA.%1").arg(folder), m);
  }
  return marks;
}

struct NoOps final : FlagOpRepository {
  QCoro::Task<> enqueue(FlagOp) override { co_return; }
  QCoro::Task<QList<FlagOp>> pending(qint64) override { co_return QList<FlagOp>{}; }
  QCoro::Task<> remove(FlagOp) override { co_return; }
};

ImapEndpoint endpoint(quint16 port) {
  ImapEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = port;
  e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
  e.timeout = std::chrono::seconds(120);
  return e;
}

}  // namespace

int flagPullBench() {
  const QString program = testing::findProgram(QStringLiteral("dovecot"));
  if (program.isEmpty()) {
    std::fprintf(stderr, "dovecot is missing\n");
    return 1;
  }
  testing::DovecotFixture dovecot;
  if (!dovecot.start(program)) {
    std::fprintf(stderr, "dovecot: %s\n", qPrintable(dovecot.errorText()));
    return 1;
  }
  for (int n = 1; n <= kMessages; ++n) {
    // Every third message read, every tenth starred.
    QString flags;
    if (n % 10 == 0) flags += u'F';
    if (n % 3 == 0) flags += u'S';
    if (!dovecot.deliver(kFolder, message(n), flags)) {
      std::fprintf(stderr, "cannot deliver\n");
      return 1;
    }
  }
  QtTimerService timers;
  DialServices services;
  services.timers = &timers;

  // Warm dovecot's index of the folder first, so that no side pays for it.
  auto warm = [&]() -> QCoro::Task<> {
    auto connecting = connectImap(endpoint(dovecot.port()), services);
    auto s = co_await connecting;
    auto loggingIn = s->login(testing::DovecotFixture::kUser, testing::DovecotFixture::kPassword);
    co_await loggingIn;
    auto selecting = s->select(kFolder);
    co_await selecting;
    auto closing = s->close();
    co_await closing;
  };
  testing::runTask(warm(), 600000);

  // The flag pull, then its tossing into a database that holds every message of the folder.
  double pullSeconds = 0, tossSeconds = 0, tossCpu = 0, fillSeconds = 0;
  qsizetype pulled = 0, readAfter = 0, starredAfter = 0;
  {
    auto pull = [&]() -> QCoro::Task<std::optional<SyncFlagsReceived>> {
      auto connecting = connectImap(endpoint(dovecot.port()), services);
      auto s = co_await connecting;
      auto loggingIn = s->login(testing::DovecotFixture::kUser, testing::DovecotFixture::kPassword);
      co_await loggingIn;
      auto selecting = s->select(kFolder);
      const ImapFolderState st = co_await selecting;
      QElapsedTimer t;
      t.start();
      NoOps ops;
      ImapTransport::FlagContext c{*s, ops, timers, std::chrono::seconds(300)};
      auto pulling = ImapTransport::pullFlags(c, ImapSyncFolder{kFolder, kFolder, false}, st, true);
      auto flags = co_await pulling;
      pullSeconds = t.elapsed() / 1000.0;
      auto closing = s->close();
      co_await closing;
      co_return flags;
    };
    std::optional<SyncFlagsReceived> flags = testing::runTask(pull(), 600000);
    if (flags) pulled = flags->flags.size();

    QTemporaryDir dir;
    DriftMailStore store(std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db")));
    ServerConfig::Fields sf;
    sf.name = QStringLiteral("Gate");
    sf.kind = ServerKind::imap;
    sf.host = QStringLiteral("127.0.0.1");
    const qint64 serverId = testing::awaitTask(store.servers().upsert(ServerConfig(sf)));
    Group::Fields g;
    g.serverId = serverId;
    g.name = kFolder;
    g.kind = GroupKind::echo;
    g.subscribed = g.visible = true;
    const qint64 groupId = testing::awaitTask(store.groups().upsert(Group(g)));
    SpoolEntry::Fields e;
    e.serverId = serverId;
    e.filename = QStringLiteral("held.pkt");
    e.receivedAt = QDateTime::currentDateTime();
    const qint64 entry = testing::awaitTask(store.spool().upsert(SpoolEntry(e)));

    TosserPorts ports{store.servers(),      store.groups(),    store.messages(),
                      store.savedFilters(), store.dupeIndex(), store.spool()};
    DatabaseTossBatchWriter writer(store.database());
    Tosser tosser(ports, {}, SystemClock::instance(), TosserOptions{&writer});
    const SyncEmit drop = [](const SyncEvent&) {};
    // The held copies, filed in batches (as one spool file's messages, which the tosser batches):
    // every message of the folder, unread and unstarred, its UID as its article number.
    QElapsedTimer fill;
    fill.start();
    testing::awaitTask(tosser.handle(
        serverId, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::plain, false, true}},
        drop));
    const CharsetCodecRegistry charsets = CharsetCodecRegistry::standard();
    QMap<QString, QString> memoryMap;
    ArticleCharsetMemory memory(memoryMap);
    const QDateTime now = QDateTime::currentDateTime();
    for (int n = 1; n <= kMessages; ++n) {
      std::optional<IncomingMessage> m = parseImapMessage(
          fetched(n), kFolder, now, memory, charsets, ImapDialect::larkwing, serverId);
      testing::awaitTask(tosser.handle(
          serverId, SyncMessageReceived{std::move(*m), HeldCopy::ignore, entry, n - 1}, drop));
    }
    testing::awaitTask(tosser.handle(serverId, SyncFlagsReceived{kFolder, {}, true}, drop));
    fillSeconds = fill.elapsed() / 1000.0;

    if (flags) {
      const double cpuBefore = bench::mainThreadCpuSeconds();
      QElapsedTimer t;
      t.start();
      testing::awaitTask(tosser.handle(serverId, std::move(*flags), drop));
      tossSeconds = t.elapsed() / 1000.0;
      tossCpu = bench::mainThreadCpuSeconds() - cpuBefore;
    }
    const GroupCounts counts = testing::awaitTask(firstValue(store.groups().watchCounts(groupId)));
    readAfter = counts.total() - counts.unread();
    const auto page = testing::awaitTask(
        store.messages().getPage(groupId, kMessages, MessageOrder::byArrival, std::nullopt, true));
    for (const MessageSummary& m : page.items)
      if (m.state().isStarred()) ++starredAfter;
  }

  // A first sync of 500 through the transport: with no stored marks, then with the marks of 50
  // other folders of window 2,000, which every checkpoint carries.
  struct FirstSync {
    double seconds = 0;
    double cpu = 0;
    qint64 received = 0;
    qint64 checkpoints = 0;
    qsizetype lastCheckpointBytes = 0;
  };
  const auto firstSync = [&](const Json& transportData, qint64 window) {
    FirstSync out;
    testing::FakeGroupRepository groups;
    testing::FakeSpoolRepository spool;
    NoOps ops;
    QTemporaryDir root;
    ImapTransportPorts ports{groups, spool, root.path(), ops, SystemClock::instance(), timers};
    ports.firstSyncWindow = [window](const ServerConfig&, const std::optional<Group>&) {
      return window;
    };
    ImapTransport transport(ports);
    ServerConfig::Fields f;
    f.id = 1;
    f.kind = ServerKind::imap;
    f.host = QStringLiteral("127.0.0.1");
    f.port = dovecot.port();
    f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    f.username = QString::fromLatin1(testing::DovecotFixture::kUser);
    f.password = QString::fromLatin1(testing::DovecotFixture::kPassword);
    SyncState::Fields state;
    state.transportData = transportData;
    bool done = false;
    const double cpuBefore = bench::mainThreadCpuSeconds();
    QElapsedTimer t;
    t.start();
    auto sub =
        transport
            .sync(ServerConfig(f), SyncScope{QList<SyncTarget>{{1, kFolder, GroupKind::echo}}, {}},
                  SyncState(state))
            .listen(
                [&](const SyncEvent& e) {
                  if (const auto* c = std::get_if<SyncCompleted>(&e)) {
                    out.received = c->result.received;
                    out.lastCheckpointBytes = writeJsonUtf8(c->result.transportData).size();
                  }
                  if (std::holds_alternative<SyncCheckpoint>(e)) ++out.checkpoints;
                },
                [&](std::exception_ptr) { done = true; }, [&] { done = true; });
    testing::spinUntil([&] { return done; }, 600000);
    out.seconds = t.elapsed() / 1000.0;
    out.cpu = bench::mainThreadCpuSeconds() - cpuBefore;
    return out;
  };
  const FirstSync plain = firstSync(Json::object(), 500);
  const double oursSeconds = plain.seconds;
  const qint64 received = plain.received;
  const FirstSync loaded = firstSync(bigMarks().toJson(), 2000);

  // imaplib: the same UID FETCH runs of the newest 500.
  const QString script = QStringLiteral(R"(
import imaplib, ssl, sys, time
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
t = time.monotonic()
m = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[1]), ssl_context=ctx)
m.login(sys.argv[2], sys.argv[3])
typ, data = m.select('"%1"')
n = int(data[0])
typ, data = m.fetch('%d:%d' % (n - 499, n), '(UID)')
uids = sorted(int(x.split(b'UID ')[1].split(b')')[0]) for x in data)
got = 0
m.uid('FETCH', '1:*', '(UID FLAGS)')
for i in range(0, len(uids), 50):
    run = ','.join(str(u) for u in uids[i:i + 50])
    m.uid('FETCH', run, '(UID RFC822.SIZE)')
    typ, data = m.uid('FETCH', run, '(UID BODY.PEEK[HEADER] BODY.PEEK[TEXT])')
    got += sum(1 for x in data if isinstance(x, tuple)) // 2
m.logout()
print(got, time.monotonic() - t)
)")
                             .arg(kFolder);
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), script, QString::number(dovecot.port()),
                QString::fromLatin1(testing::DovecotFixture::kUser),
                QString::fromLatin1(testing::DovecotFixture::kPassword)});
  python.waitForFinished(600000);
  const QList<QByteArray> parts = python.readAllStandardOutput().trimmed().split(' ');

  // 500 checkpoints of 50 folders, each with the seen list of a window of 2,000 (4,000 kept),
  // written as the folder pass writes them: the live marks with one folder's mark moved.
  const FolderMarks marks = bigMarks();
  const QString moving = QStringLiteral("Echoes/net/AREA.7");
  Json written;
  const double checkpointCpuBefore = bench::mainThreadCpuSeconds();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 500; ++i) {
    FolderMarks copy = marks;
    FolderMarks::Mark m = *copy[moving];
    m.lastUid += i;
    m.seen.append(QStringLiteral("%1").arg(quint64(i), 16, 16, QLatin1Char('0')));
    copy.setMark(moving, m);
    written = copy.toJson();
  }
  const double checkpointSeconds = t.elapsed() / 1000.0;
  const double checkpointCpu = bench::mainThreadCpuSeconds() - checkpointCpuBefore;
  const qsizetype bytes = writeJsonUtf8(written).size();
  // What each copy of such a checkpoint costs (the engine copies the event it forwards).
  const double copySeconds = bench::bestSeconds(5, [&] {
    for (int i = 0; i < 20; ++i) {
      Json copy = written;
      (void)copy;
    }
  });

  std::printf("imap sync against dovecot, folder of %d messages\n", kMessages);
  std::printf("  flag pull: %lld flags in %.3f s\n", qlonglong(pulled), pullSeconds);
  std::printf(
      "  its tossing into %d held copies (filled in %.1f s): %.3f s (main thread CPU %.3f s); "
      "read %lld, starred %lld after\n",
      kMessages, fillSeconds, tossSeconds, tossCpu, qlonglong(readAfter), qlonglong(starredAfter));
  std::printf(
      "  first sync of 500, ours: %lld received, %.3f s, main thread CPU %.3f s (connect, login, "
      "discovery, select, sizes, fetch, parse, %lld checkpoints, flag pull of the folder)\n",
      qlonglong(received), oursSeconds, plain.cpu, qlonglong(plain.checkpoints));
  if (parts.size() == 2) {
    const double theirs = parts[1].toDouble();
    std::printf("  imaplib, same UID FETCH runs: %s messages, %.3f s\n", parts[0].constData(),
                theirs);
    std::printf("  ratio ours/imaplib: %.2f\n", oursSeconds / theirs);
  } else {
    std::printf("  imaplib: not run (%s)\n", python.readAllStandardError().constData());
  }
  std::printf(
      "  the same first sync (window 2,000) beside 50 stored folders of window 2,000: %lld "
      "received, %.3f s, main thread CPU %.3f s, %lld checkpoints (the last %lld bytes); %.2f ms CPU more "
      "per checkpoint\n",
      qlonglong(loaded.received), loaded.seconds, loaded.cpu, qlonglong(loaded.checkpoints),
      qlonglong(loaded.lastCheckpointBytes),
      (loaded.cpu - plain.cpu) * 1000 / double(std::max<qint64>(1, loaded.checkpoints)));
  std::printf(
      "  500 checkpoints, 50 folders of window 2,000, written alone: %.3f s, CPU %.3f s "
      "(%.2f ms each, %lld bytes); one copy of it %.2f ms\n",
      checkpointSeconds, checkpointCpu, checkpointCpu * 1000 / 500, qlonglong(bytes),
      copySeconds * 1000 / 20);
  return 0;
}

// ---- the pairs against mbsync

namespace {
namespace imap_pair_detail {

using lw::bench::SyncRig;

const QString kPairFolder = QStringLiteral("Echoes/bench/PAIRS");

std::unique_ptr<SyncRig> ourRig(quint16 port) {
  ServerConfig::Fields f;
  f.kind = ServerKind::imap;
  f.host = QStringLiteral("127.0.0.1");
  f.port = port;
  f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
  f.username = QString::fromLatin1(testing::DovecotFixture::kUser);
  f.password = QString::fromLatin1(testing::DovecotFixture::kPassword);
  f.defaultCharset = QStringLiteral("UTF-8");
  return std::make_unique<SyncRig>(f, kPairFolder, [](SyncRig& rig) {
    ImapTransportPorts ports{
        rig.store().groups(),  rig.store().spool(),     rig.directory() + QStringLiteral("/spool"),
        rig.store().flagOps(), SystemClock::instance(), rig.timers};
    ports.firstSyncWindow = [](const ServerConfig&, const std::optional<Group>&) {
      return qint64(1000000);
    };
    return std::make_shared<ImapTransport>(ports);
  });
}

// mbsync pulling the folder into a maildir under `root` (made on the first call): every message
// it does not hold yet.
lw::bench::PairRun runMbsync(const QString& root, testing::DovecotFixture& dovecot, quint16 port) {
  QDir().mkpath(root + QStringLiteral("/mail"));
  const QString config = root + QStringLiteral("/mbsyncrc");
  if (!QFile::exists(config)) {
    QFile f(config);
    if (f.open(QIODevice::WriteOnly))
      // The test certificate names larkwing.test, which mbsync cannot be told to accept for
      // 127.0.0.1: openssl carries its TLS (its CPU counts as mbsync's, a child of it).
      f.write(QStringLiteral("IMAPAccount bench\nTunnel \"openssl s_client -quiet -verify_quiet "
                             "-connect 127.0.0.1:%1 -CAfile %4 2>/dev/null\"\nUser %2\n"
                             "Pass \"%3\"\n\n"
                             "IMAPStore remote\nAccount bench\n\n"
                             "MaildirStore local\nPath %5/mail/\nInbox %5/mail/INBOX\n\n"
                             "Channel bench\nFar :remote:\"%6\"\nNear :local:pairs\n"
                             "Sync Pull\nCreate Near\nSyncState *\n")
                  .arg(QString::number(port), QString::fromLatin1(testing::DovecotFixture::kUser),
                       QString::fromLatin1(testing::DovecotFixture::kPassword),
                       dovecot.peer().path(QStringLiteral("server_cert.pem")), root, kPairFolder)
                  .toUtf8());
  }
  return lw::bench::runPeer(
      QStringLiteral("mbsync"),
      {QStringLiteral("-q"), QStringLiteral("-c"), config, QStringLiteral("bench")}, [&root] {
        qint64 n = 0;
        for (const char* sub : {"/mail/pairs/cur", "/mail/pairs/new"})
          n += QDir(root + QString::fromLatin1(sub)).entryList(QDir::Files).size();
        return n;
      });
}

int pairs(int messages, int rounds, int delayMs) {
  const QString program = testing::findProgram(QStringLiteral("dovecot"));
  if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mbsync")).isEmpty()) {
    std::printf(
        "imap sync bench: skipped (dovecot or mbsync is missing: scripts/bootstrap --test)\n");
    return 0;
  }
  testing::DovecotFixture dovecot;
  if (!dovecot.start(program)) {
    std::printf("imap sync bench: not run (%s)\n", qPrintable(dovecot.errorText()));
    return 1;
  }
  for (int n = 1; n <= messages; ++n) {
    if (!dovecot.deliver(kPairFolder, lw::bench::realisticMessage(n, {}))) {
      std::fprintf(stderr, "cannot deliver\n");
      return 1;
    }
  }
  std::unique_ptr<lw::bench::DelayRelay> relay;
  const quint16 port = lw::bench::portThroughRelay(dovecot.port(), delayMs, relay);
  if (port == 0) {
    std::printf("imap sync bench: not run (the relay could not listen)\n");
    return 1;
  }
  lw::bench::PairSides sides;
  sides.peer = "mbsync";
  sides.makeRig = [port] { return ourRig(port); };
  sides.runPeer = [&dovecot, port](const QString& root) { return runMbsync(root, dovecot, port); };
  sides.add = [&dovecot](int first, int last) {
    int added = 0;
    for (int n = first; n <= last; ++n)
      if (dovecot.deliver(kPairFolder, lw::bench::realisticMessage(n, {}))) ++added;
    return added;
  };
  sides.turns = lw::bench::relayTurns(relay);
  return lw::bench::runPairs(sides, messages, rounds) ? 0 : 1;
}

}  // namespace imap_pair_detail
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int messages = 10000;
  int rounds = 2;
  bool flagPull = false;
  int delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--flag-pull") flagPull = true;
    if (i + 1 < argc && a == "--messages") messages = QByteArray(argv[i + 1]).toInt();
    if (i + 1 < argc && a == "--rounds") rounds = QByteArray(argv[i + 1]).toInt();
    if (i + 1 < argc && a == "--delay-ms") delayMs = QByteArray(argv[i + 1]).toInt();
  }
  if (flagPull) return flagPullBench();
  return imap_pair_detail::pairs(messages, rounds, delayMs);
}
