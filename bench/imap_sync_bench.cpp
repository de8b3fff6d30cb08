// The IMAP transport against dovecot on a folder of 100,000 messages: the flag pull of the whole
// folder (one UID FETCH FLAGS) and applying it to a held map as the tosser does; a first sync of
// 500 messages through ImapTransport (sizes, runs of 50, parsing, a checkpoint after each) against
// Python's imaplib sending the same UID FETCH runs; and 500 checkpoints of marks holding 50 folders
// of window 2,000. Prints wall times and the ratio.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "imap/client_session.h"
#include "imap/folder_marks.h"
#include "imap/imap_transport.h"
#include "testing/async_testing.h"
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

ImapEndpoint endpoint(quint16 port) {
  ImapEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = port;
  e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
  e.timeout = std::chrono::seconds(120);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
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
    if (!dovecot.deliver(kFolder, message(n), n % 3 == 0 ? QStringLiteral("S") : QString())) {
      std::fprintf(stderr, "cannot deliver\n");
      return 1;
    }
  }
  QtTimerService timers;
  DialServices services;
  services.timers = &timers;

  // Warm dovecot's index of the folder first, so that no side pays for it.
  auto warm = [&]() -> QCoro::Task<> {
    auto step1 = connectImap(endpoint(dovecot.port()), services);
    auto s = co_await step1;
    auto step2 = s->login(testing::DovecotFixture::kUser, testing::DovecotFixture::kPassword);
    co_await step2;
    auto step3 = s->select(kFolder);
    co_await step3;
    auto step4 = s->close();
    co_await step4;
  };
  testing::runTask(warm(), 600000);

  // The flag pull and its application.
  double pullSeconds = 0, applySeconds = 0;
  qsizetype pulled = 0, applied = 0;
  {
    testing::FakeGroupRepository groups;
    testing::FakeSpoolRepository spool;
    auto pull = [&]() -> QCoro::Task<std::optional<SyncFlagsReceived>> {
      auto step5 = connectImap(endpoint(dovecot.port()), services);
      auto s = co_await step5;
      auto step6 = s->login(testing::DovecotFixture::kUser, testing::DovecotFixture::kPassword);
      co_await step6;
      auto step7 = s->select(kFolder);
      const ImapFolderState st = co_await step7;
      QElapsedTimer t;
      t.start();
      struct NoOps final : FlagOpRepository {
        QCoro::Task<> enqueue(FlagOp) override { co_return; }
        QCoro::Task<QList<FlagOp>> pending(qint64) override { co_return QList<FlagOp>{}; }
        QCoro::Task<> remove(FlagOp) override { co_return; }
      } ops;
      ImapTransport::FlagContext c{*s, ops, timers, std::chrono::seconds(300)};
      auto step8 = ImapTransport::pullFlags(c, ImapSyncFolder{kFolder, kFolder, false}, st, true);
      auto flags = co_await step8;
      pullSeconds = t.elapsed() / 1000.0;
      auto step9 = s->close();
      co_await step9;
      co_return flags;
    };
    const std::optional<SyncFlagsReceived> flags = testing::runTask(pull(), 600000);
    if (flags) {
      pulled = flags->flags.size();
      // The held copies by article number, as the tosser's update walks them.
      QHash<qint64, ServerFlags> held;
      held.reserve(kMessages);
      for (qint64 uid = 1; uid <= kMessages; ++uid) held.insert(uid, ServerFlags{});
      QElapsedTimer t;
      t.start();
      for (auto it = flags->flags.cbegin(); it != flags->flags.cend(); ++it) {
        auto h = held.find(it.key());
        if (h == held.end()) continue;
        if (h->read != it->read || h->starred != it->starred) {
          *h = *it;
          ++applied;
        }
      }
      applySeconds = t.elapsed() / 1000.0;
    }
  }

  // A first sync of 500 through the transport.
  double oursSeconds = 0;
  qint64 received = 0;
  {
    testing::FakeGroupRepository groups;
    testing::FakeSpoolRepository spool;
    struct NoOps final : FlagOpRepository {
      QCoro::Task<> enqueue(FlagOp) override { co_return; }
      QCoro::Task<QList<FlagOp>> pending(qint64) override { co_return QList<FlagOp>{}; }
      QCoro::Task<> remove(FlagOp) override { co_return; }
    } ops;
    QTemporaryDir root;
    ImapTransportPorts ports{groups, spool, root.path(), ops, SystemClock::instance(), timers};
    ports.firstSyncWindow = [](const ServerConfig&, const std::optional<Group>&) { return 500; };
    ImapTransport transport(ports);
    ServerConfig::Fields f;
    f.id = 1;
    f.kind = ServerKind::imap;
    f.host = QStringLiteral("127.0.0.1");
    f.port = dovecot.port();
    f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    f.username = QString::fromLatin1(testing::DovecotFixture::kUser);
    f.password = QString::fromLatin1(testing::DovecotFixture::kPassword);
    bool done = false;
    QElapsedTimer t;
    t.start();
    auto sub =
        transport
            .sync(ServerConfig(f), SyncScope{QList<SyncTarget>{{1, kFolder, GroupKind::echo}}, {}},
                  SyncState(SyncState::Fields{}))
            .listen(
                [&](const SyncEvent& e) {
                  if (const auto* c = std::get_if<SyncCompleted>(&e)) received = c->result.received;
                },
                [&](std::exception_ptr) { done = true; }, [&] { done = true; });
    testing::spinUntil([&] { return done; }, 600000);
    oursSeconds = t.elapsed() / 1000.0;
  }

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

  // 500 checkpoints of 50 folders, each with the seen list of a window of 2,000 (4,000 kept).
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
  QElapsedTimer t;
  t.start();
  qsizetype bytes = 0;
  for (int i = 0; i < 500; ++i) {
    FolderMarks copy = marks;
    FolderMarks::Mark m = *copy[QStringLiteral("Echoes/net/AREA.7")];
    m.lastUid += i;
    copy.setMark(QStringLiteral("Echoes/net/AREA.7"), m);
    bytes += writeJsonUtf8(copy.toJson()).size();
  }
  const double checkpointSeconds = t.elapsed() / 1000.0;

  std::printf("imap sync against dovecot, folder of %d messages\n", kMessages);
  std::printf("  flag pull: %lld flags in %.3f s; applied %lld changes to %d held in %.3f s\n",
              qlonglong(pulled), pullSeconds, qlonglong(applied), kMessages, applySeconds);
  std::printf(
      "  first sync of 500, ours: %lld received, %.3f s (connect, login, discovery, "
      "select, sizes, fetch, parse, 500 checkpoints, flag pull of the folder)\n",
      qlonglong(received), oursSeconds);
  if (parts.size() == 2) {
    const double theirs = parts[1].toDouble();
    std::printf("  imaplib, same UID FETCH runs: %s messages, %.3f s\n", parts[0].constData(),
                theirs);
    std::printf("  ratio ours/imaplib: %.2f\n", oursSeconds / theirs);
  } else {
    std::printf("  imaplib: not run (%s)\n", python.readAllStandardError().constData());
  }
  std::printf("  500 checkpoints, 50 folders of window 2,000: %.3f s (%.2f ms each)\n",
              checkpointSeconds, checkpointSeconds * 1000 / 500);
  std::printf("  (checkpoint text: %lld bytes each)\n", qlonglong(bytes / 500));
  return 0;
}
