// The IMAP transport in the program's backend against dovecot and aiosmtpd, through the real
// engine, tosser and consumer chain: a queued post is submitted over SMTP; INBOX and two echo
// folders land in their groups with their FTN fields restored; read and star marks travel both
// ways; a folder recreated on the server stores nothing twice; a 70 MiB message is skipped.
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "backend/app_backend.h"
#include "backend/groups/special_groups.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "core/ports/repositories.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "e2e/point_support.h"
#include "imap/client_session.h"
#include "imap/imap_transport.h"
#include "imap/tests/imap_fake_server.h"
#include "sync/default_sync_engine.h"
#include "sync/maintenance_steps.h"
#include "sync/transport_registry.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/peer_process.h"
#include "testing/qt_printers.h"
#include "testing/smtp_fixture.h"

using namespace lw;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace {
namespace imap_dovecot_test {

const QString kRu = QStringLiteral("Echoes/fidonet/RU.GENERAL");
const QString kFsx = QStringLiteral("Echoes/fsxnet/FSX_GEN");

QByteArray gated(const QString& from, const QString& to, const QString& msgId,
                 const QString& subject, const QString& body) {
  return (QStringLiteral("Message-ID: <MSGID_%1@fidonet.org>\r\n").arg(msgId) +
          QStringLiteral("From: \"%1\" <gate@fidonet.org>\r\n")
              .arg(from.section(u'@', 0, 0).trimmed()) +
          QStringLiteral("X-FTN-From: %1\r\n").arg(from) +
          QStringLiteral("X-FTN-To: %1\r\n").arg(to) +
          QStringLiteral("Subject: %1\r\n").arg(subject) +
          QStringLiteral("Date: Sat, 01 Mar 2025 09:15:02 +0300\r\n") +
          QStringLiteral("X-FTN-Tearline: hpt/lnx 1.9\r\n") +
          QStringLiteral("X-FTN-Origin: Somewhere (2:5020/7)\r\n") +
          QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n\r\n") + body +
          QStringLiteral("\r\n"))
      .toUtf8();
}

class ImapPoint {
 public:
  // With `connector`, sessions are opened through it in place of dialling imapPort.
  ImapPoint(quint16 imapPort, quint16 smtpPort, ImapConnector connector = {})
      : settings(std::make_shared<MemoryPrefsBackend>()),
        prefs(std::make_shared<PrefsStore>(settings)) {
    const BackendPlatform platform = lw::e2e::testPointPlatform(
        _root.filePath(QStringLiteral("support")), _root.filePath(QStringLiteral("tmp")));
    // The program's joins, with the IMAP transport submitting to the test's SMTP port.
    auto joins = programBackendJoins();
    auto inner = joins->registerTransportFactories;
    joins->registerTransportFactories = [this, inner, smtpPort, connector](
                                            TransportRegistry& registry, BackendParts& parts) {
      inner(registry, parts);
      flagOps = &parts.store.flagOps();
      ImapTransportPorts ports{parts.store.groups(),  parts.store.spool(), parts.spoolRoot,
                               parts.store.flagOps(), parts.clock,         parts.timers};
      ports.firstSyncWindow = &RetentionPolicy::firstSyncWindow;
      ports.connectImap = connector;
      ImapTransportSettings s;
      s.smtpPort = smtpPort;
      auto imap = std::make_shared<ImapTransport>(std::move(ports), s);
      parts.keep(imap);
      registry.registerKind(
          ServerKind::imap,
          [imap](const ServerConfig&) -> std::shared_ptr<MailTransport> { return imap; });
    };
    backend = runTask(openAppBackend(prefs, false, platform, joins), 30000);

    ServerConfig::Fields s;
    s.name = QStringLiteral("Gate");
    s.kind = ServerKind::imap;
    s.active = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = imapPort;
    s.tlsCertSha256 = lw::testing::DovecotFixture::certificatePin();
    s.username = QString::fromLatin1(lw::testing::DovecotFixture::kUser);
    s.password = QString::fromLatin1(lw::testing::DovecotFixture::kPassword);
    serverId = runTask(backend->storage->servers->upsert(ServerConfig(s)));
    runTask(ensureSpecialGroups(*backend->storage->groups, serverId, ServerKind::imap));
    for (const QString& name : {kRu, kFsx}) {
      Group::Fields g;
      g.serverId = serverId;
      g.name = name;
      g.kind = GroupKind::echo;
      g.subscribed = true;
      g.visible = true;
      runTask(backend->storage->groups->upsert(Group(g)));
    }
  }
  ~ImapPoint() {
    if (backend) runTask(backend->close(), 30000);
  }

  SyncResult exchange() {
    const std::optional<SyncResult> result = lw::e2e::exchangeThroughEngine(
        *backend, serverId,
        [this](const SyncEvent& e) {
          if (const auto* log = std::get_if<SyncLog>(&e)) transcript.append(log->text);
          if (const auto* err = std::get_if<SyncError>(&e)) transcript.append(err->message);
        },
        120000, 20000);
    EXPECT_TRUE(result.has_value());
    return result.value_or(SyncResult{});
  }

  QList<MessageSummary> messages(const QString& group, int limit = 100) {
    const auto g = runTask(backend->storage->groups->getByName(serverId, group));
    if (!g) return {};
    return runTask(backend->storage->messages->getPage(g->id(), limit, MessageOrder::byArrival,
                                                       std::nullopt, true))
        .items;
  }

  // The held copies of a group by their trimmed Message-ID.
  QMap<QString, MessageSummary> held(const QString& group, int limit = 100) {
    QMap<QString, MessageSummary> out;
    for (const MessageSummary& m : messages(group, limit))
      if (m.nntpMessageId()) out.insert(m.nntpMessageId()->trimmed(), m);
    return out;
  }

  // The group's own first-sync window.
  void setWindow(const QString& group, int count) {
    const auto g = runTask(backend->storage->groups->getByName(serverId, group));
    ASSERT_TRUE(g);
    Group::Fields f = g->fields();
    f.keepCountOverride = count;
    runTask(backend->storage->groups->upsert(Group(f)));
  }

  void queuePost(const QByteArray& bytes) {
    const QString dir = backend->spoolRoot + QStringLiteral("/server_%1").arg(serverId);
    QDir().mkpath(dir);
    const QString name = QStringLiteral("smtp_1_1.eml");
    QFile f(dir + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    runTask(backend->storage->spool->upsert(
        SpoolEntry(SpoolEntry::Fields{.serverId = serverId,
                                      .direction = SpoolDirection::outbound,
                                      .filename = name,
                                      .sizeBytes = bytes.size(),
                                      .receivedAt = QDateTime::currentDateTimeUtc()})));
  }

  std::shared_ptr<MemoryPrefsBackend> settings;
  std::shared_ptr<PrefsStore> prefs;
  std::shared_ptr<AppBackend> backend;
  FlagOpRepository* flagOps = nullptr;  // the queue of the transport
  qint64 serverId = 0;
  QStringList transcript;

 private:
  QTemporaryDir _root;
};

// Runs `work` on a session of another client with `folder` selected, and closes it.
template <typename T>
T onFolder(quint16 port, const QString& folder,
           std::function<QCoro::Task<T>(ClientImapSession&)> work) {
  QtTimerService timers;
  auto task = [&]() -> QCoro::Task<T> {
    ImapEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = port;
    e.tlsCertSha256 = lw::testing::DovecotFixture::certificatePin();
    e.timeout = std::chrono::seconds(20);
    DialServices services;
    services.timers = &timers;
    auto connecting = connectImap(e, services);
    std::unique_ptr<ClientImapSession> s = co_await connecting;
    auto logging = s->login(QString::fromLatin1(lw::testing::DovecotFixture::kUser),
                            QString::fromLatin1(lw::testing::DovecotFixture::kPassword));
    co_await logging;
    auto selecting = s->select(folder);
    co_await selecting;
    auto working = work(*s);
    T result = co_await working;
    auto closing = s->close();
    co_await closing;
    co_return result;
  };
  return runTask(task(), 30000);
}

// The flags of a folder as another client sees them; `star` sets \Flagged on that UID first.
QMap<qint64, ImapMessageFlags> serverFlags(quint16 port, const QString& folder,
                                           std::optional<qint64> star = std::nullopt) {
  return onFolder<QMap<qint64, ImapMessageFlags>>(
      port, folder, [star](ClientImapSession& s) -> QCoro::Task<QMap<qint64, ImapMessageFlags>> {
        if (star) {
          auto storing = s.storeFlagsMany({*star}, {QStringLiteral("\\Flagged")}, {});
          co_await storing;
        }
        auto reading = s.fetchFlags(1, 4294967295LL);
        co_return co_await reading;
      });
}

// The messages of a folder as another client sees them, by Message-ID: their flags and UIDs;
// `star` sets \Flagged on the messages with those Message-IDs first.
struct ServerView {
  QMap<QString, ImapMessageFlags> flags;
  QMap<QString, qint64> uids;
};
ServerView serverView(quint16 port, const QString& folder, QStringList star = {}) {
  return onFolder<ServerView>(
      port, folder, [star](ClientImapSession& s) -> QCoro::Task<ServerView> {
        auto reading = s.fetchFlags(1, 4294967295LL);
        QMap<qint64, ImapMessageFlags> flags = co_await reading;
        auto identifying = s.fetchIdentities(flags.keys());
        const QMap<qint64, ImapHeaderFields> ids = co_await identifying;
        ServerView view;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
          for (const auto& [name, value] : *it)
            if (name.compare(QStringLiteral("Message-ID"), Qt::CaseInsensitive) == 0)
              view.uids.insert(value.trimmed(), it.key());
        QList<qint64> starring;
        for (const QString& id : star) starring.append(view.uids.value(id));
        if (!starring.isEmpty()) {
          auto storing = s.storeFlagsMany(starring, {QStringLiteral("\\Flagged")}, {});
          co_await storing;
          auto again = s.fetchFlags(1, 4294967295LL);
          flags = co_await again;
        }
        for (auto it = view.uids.cbegin(); it != view.uids.cend(); ++it)
          view.flags.insert(it.key(), flags.value(*it));
        co_return view;
      });
}

// dovecot rebuilds a folder's UID list (a new UIDVALIDITY, the messages under other UIDs) while
// marks change on both sides; marks change again after the sync that notices it. Every mark ends
// on its own message on both sides, and nothing is stored twice.
TEST(ImapDovecot, MarksFollowTheirMessagesAcrossANewUidValidity) {
  LW_REQUIRE_PEER_PROGRAM(dovecotProgram, "dovecot");
  lw::testing::DovecotFixture dovecot;
  ASSERT_TRUE(dovecot.start(dovecotProgram)) << dovecot.errorText().toStdString();
  const auto post = [](const char* serial, const char* subject) {
    return gated("Boris Sidorov @ 2:5020/7", "All", QStringLiteral("2=3A5020=2F7_") + serial,
                 subject, QStringLiteral("Text of ") + subject);
  };
  const auto idOf = [](const char* serial) {
    return QStringLiteral("<MSGID_2=3A5020=2F7_%1@fidonet.org>").arg(serial);
  };
  const QString s1 = idOf("000000a1"), s2 = idOf("000000a2"), s3 = idOf("000000a3");
  ASSERT_TRUE(dovecot.deliver(kRu, post("000000a1", "S1")));
  ASSERT_TRUE(dovecot.deliver(kRu, post("000000a2", "S2")));
  ASSERT_TRUE(dovecot.deliver(kRu, post("000000a3", "S3")));
  ImapPoint point(dovecot.port(), 1);
  // The held copy of the message with that Message-ID.
  const auto held = [&point](const QString& id) -> std::optional<MessageSummary> {
    for (const MessageSummary& m : point.messages(kRu))
      if (m.nntpMessageId() && m.nntpMessageId()->trimmed() == id) return m;
    return std::nullopt;
  };
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  ASSERT_TRUE(held(s1) && held(s2) && held(s3));
  const QMap<QString, qint64> before = serverView(dovecot.port(), kRu).uids;

  // Before: S1 read here. There: the folder rebuilt, S3 read and S2 starred.
  runTask(point.backend->storage->messages->markRead({held(s1)->id()}, true));
  ASSERT_TRUE(
      QDir(dovecot.peer().path(QStringLiteral("public/fidonet/RU.GENERAL"))).removeRecursively());
  ASSERT_TRUE(dovecot.deliver(kRu, post("000000a3", "S3"), QStringLiteral("S")));
  ASSERT_TRUE(dovecot.deliver(kRu, post("000000a1", "S1")));
  ASSERT_TRUE(dovecot.deliver(kRu, post("000000a2", "S2"), QStringLiteral("F")));
  const QMap<QString, qint64> rebuilt = serverView(dovecot.port(), kRu).uids;
  ASSERT_NE(rebuilt, before) << "the rebuilt folder must give its messages other UIDs";
  point.transcript.clear();
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  EXPECT_TRUE(point.transcript.join(u'\n').contains(kRu + ": UIDVALIDITY "))
      << point.transcript.join(u'\n').toStdString();

  // After: S2 read here, S1 starred there.
  runTask(point.backend->storage->messages->markRead({held(s2)->id()}, true));
  serverView(dovecot.port(), kRu, {s1});
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();

  const ServerView there = serverView(dovecot.port(), kRu);
  ASSERT_EQ(point.messages(kRu).size(), 3);
  const struct {
    QString id;
    bool read;
    bool starred;
  } expected[] = {{s1, true, true}, {s2, true, true}, {s3, true, false}};
  for (const auto& e : expected) {
    const std::optional<MessageSummary> here = held(e.id);
    ASSERT_TRUE(here) << e.id.toStdString();
    EXPECT_EQ(here->state().isRead(), e.read) << e.id.toStdString() << " here";
    EXPECT_EQ(here->state().isStarred(), e.starred) << e.id.toStdString() << " here";
    EXPECT_EQ(there.flags.value(e.id).read, e.read) << e.id.toStdString() << " there";
    EXPECT_EQ(there.flags.value(e.id).starred, e.starred) << e.id.toStdString() << " there";
    // The held copy knows the message's UID of the new UIDVALIDITY.
    EXPECT_EQ(here->articleNumber(), there.uids.value(e.id)) << e.id.toStdString();
  }
}

// A folder of 3,000 messages, all held, rebuilt by dovecot (a new UIDVALIDITY, every message
// under another UID) while read and star marks wait in the queue, most of them for messages
// beyond the 500 that one session fetches again: every change reaches its own message on the
// server in the session that notices the rebuild, and none is undone here, then or later.
TEST(ImapDovecot, QueuedMarksFollowTheirMessagesAcrossANewUidValidityInALargeFolder) {
  LW_REQUIRE_PEER_PROGRAM(dovecotProgram, "dovecot");
  lw::testing::DovecotFixture dovecot;
  ASSERT_TRUE(dovecot.start(dovecotProgram)) << dovecot.errorText().toStdString();
  constexpr int kCount = 3000;
  const auto serial = [](int i) { return QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')); };
  const auto post = [&](int i) {
    return gated("Boris Sidorov @ 2:5020/7", "All", QStringLiteral("2=3A5020=2F7_") + serial(i),
                 QStringLiteral("S%1").arg(i), QStringLiteral("Text %1").arg(i));
  };
  const auto idOf = [&](int i) {
    return QStringLiteral("<MSGID_2=3A5020=2F7_%1@fidonet.org>").arg(serial(i));
  };
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(dovecot.deliver(kRu, post(i)));
  ImapPoint point(dovecot.port(), 1);
  point.setWindow(kRu, 5000);
  for (int session = 0; session < 8 && point.held(kRu, 5000).size() < kCount; ++session)
    ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  QMap<QString, MessageSummary> here = point.held(kRu, 5000);
  ASSERT_EQ(here.size(), kCount);

  // Queued here: 30 read marks spread over the folder, every third of them also a star.
  QMap<QString, std::pair<bool, bool>> expected;  // Message-ID: read, starred
  for (int i = 0; i < kCount; ++i) expected.insert(idOf(i), {false, false});
  for (int k = 0; k < 30; ++k) {
    const QString id = idOf(k * 100 + 7);
    ASSERT_TRUE(here.contains(id));
    const qint64 rowId = here.constFind(id)->id();
    runTask(point.backend->storage->messages->markRead(QList<qint64>{rowId}, true));
    expected[id].first = true;
    if (k % 3 == 0) {
      runTask(point.backend->storage->messages->setStarred(rowId, true));
      expected[id].second = true;
    }
  }
  // There: the folder rebuilt, its messages delivered again in the opposite order.
  ASSERT_TRUE(
      QDir(dovecot.peer().path(QStringLiteral("public/fidonet/RU.GENERAL"))).removeRecursively());
  for (int i = kCount - 1; i >= 0; --i) ASSERT_TRUE(dovecot.deliver(kRu, post(i)));

  const auto check = [&](const char* when) {
    const ServerView there = serverView(dovecot.port(), kRu);
    here = point.held(kRu, 5000);
    ASSERT_EQ(here.size(), kCount) << when;
    ASSERT_EQ(there.uids.size(), kCount) << when;
    int wrong = 0;
    for (auto it = expected.cbegin(); it != expected.cend() && wrong < 10; ++it) {
      const auto [read, starred] = *it;
      const auto m = here.constFind(it.key());
      const ImapMessageFlags f = there.flags.value(it.key());
      if (m != here.cend() && m->state().isRead() == read && m->state().isStarred() == starred &&
          f.read == read && f.starred == starred)
        continue;
      ++wrong;
      ADD_FAILURE() << when << ": " << it.key().toStdString() << " here "
                    << (m != here.cend() && m->state().isRead()) << "/"
                    << (m != here.cend() && m->state().isStarred()) << " there " << f.read << "/"
                    << f.starred << ", wanted " << read << "/" << starred;
    }
  };
  point.transcript.clear();
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  EXPECT_TRUE(point.transcript.join(u'\n').contains(kRu + ": UIDVALIDITY "));
  check("after the session that noticed the rebuild");
  EXPECT_TRUE(runTask(point.flagOps->pending(point.serverId)).isEmpty());

  // The sessions that give every held copy its new UID leave every mark where it is.
  for (int session = 0; session < 6; ++session)
    ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  check("once every held copy has its new UID");
  const ServerView there = serverView(dovecot.port(), kRu);
  int renumbered = 0;
  for (auto it = there.uids.cbegin(); it != there.uids.cend(); ++it)
    if (const auto m = here.constFind(it.key()); m != here.cend() && m->articleNumber() == *it)
      ++renumbered;
  EXPECT_EQ(renumbered, kCount);
}

// A Synchronet base of 600 messages packed behind the client's back (three gone, the rest
// renumbered down) while read marks of 15 held messages wait in the queue, some beyond the 500
// that one session fetches again: the 12 messages still there are marked on the server at their
// new UIDs, found by identity whether fetched again or not; the 3 gone stay read here and
// queued. Nothing is undone here.
TEST(ImapFlagsFollow, QueuedReadMarksFollowARenumberedSynchronetBase) {
  auto server = std::make_shared<lw::testing::FakeImapServer>();
  server->namespaces.reset();
  server->delimiter = QStringLiteral("|");
  server->examineOk = QStringLiteral("[READ-ONLY] Mailbox INBOX has been examined");
  server->folders.insert(QStringLiteral("INBOX"), lw::testing::FakeImapFolder{});
  server->folders.insert(kFsx, lw::testing::FakeImapFolder{});
  server->folders[kRu].fill(1, 600);
  ImapPoint point(1, 1, [server](ImapEndpoint) -> QCoro::Task<std::unique_ptr<ImapSession>> {
    co_return std::make_unique<lw::testing::FakeImapSession>(server);
  });
  point.setWindow(kRu, 1000);
  for (int session = 0; session < 3 && point.held(kRu, 1000).size() < 600; ++session)
    ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  EXPECT_TRUE(point.transcript.join(u'\n').contains("Synchronet detected"))
      << point.transcript.join(u'\n').toStdString();
  QMap<QString, MessageSummary> here = point.held(kRu, 1000);
  ASSERT_EQ(here.size(), 600);
  QList<qint64> ids;
  for (int k = 0; k < 15; ++k) {
    const QString id = QStringLiteral("<m%1@x>").arg(40 * k + 5);
    ASSERT_TRUE(here.contains(id));
    ids.append(here.constFind(id)->id());
  }
  runTask(point.backend->storage->messages->markRead(ids, true));

  // Packed: m45, m205 and m565 deleted, the others renumbered from 1 in their order.
  lw::testing::FakeImapFolder packed;
  packed.uidValidity = server->folders[kRu].uidValidity;
  qint64 uid = 0;
  for (auto it = server->folders[kRu].messages.cbegin(); it != server->folders[kRu].messages.cend();
       ++it)
    if (it.key() != 45 && it.key() != 205 && it.key() != 565) packed.messages.insert(++uid, *it);
  server->folders[kRu] = packed;
  point.transcript.clear();
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  EXPECT_TRUE(point.transcript.join(u'\n').contains("the base was renumbered"))
      << point.transcript.join(u'\n').toStdString();

  const auto check = [&](const char* when) {
    QSet<QString> readThere;
    for (const auto& m : server->folders[kRu].messages)
      if (m.flags.read) readThere.insert(m.headers[0].second);
    QSet<QString> readHere;
    for (const MessageSummary& m : point.held(kRu, 1000))
      if (m.state().isRead()) readHere.insert(*m.nntpMessageId());
    QSet<QString> wanted;
    for (int k = 0; k < 15; ++k) wanted.insert(QStringLiteral("<m%1@x>").arg(40 * k + 5));
    EXPECT_EQ(readHere, wanted) << when;
    wanted.remove(QStringLiteral("<m45@x>"));
    wanted.remove(QStringLiteral("<m205@x>"));
    wanted.remove(QStringLiteral("<m565@x>"));
    EXPECT_EQ(readThere, wanted) << when;
    const QList<FlagOp> waiting = runTask(point.flagOps->pending(point.serverId));
    QStringList waitingFor;
    for (const FlagOp& op : waiting) {
      EXPECT_LT(op.uid(), 1) << when;
      waitingFor.append(op.identity().value_or(QString()));
    }
    waitingFor.sort();
    EXPECT_EQ(waitingFor, (QStringList{"rfc:<m205@x>", "rfc:<m45@x>", "rfc:<m565@x>"})) << when;
  };
  check("after the session that noticed the renumbering");
  // The sessions that reconcile the rest leave every mark so.
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  check("once reconciled");
}

TEST(ImapDovecot, AWholeSyncThroughTheEngine) {
  LW_REQUIRE_PEER_PROGRAM(dovecotProgram, "dovecot");
  LW_REQUIRE_AIOSMTPD(python);
  lw::testing::DovecotFixture dovecot;
  ASSERT_TRUE(dovecot.start(dovecotProgram)) << dovecot.errorText().toStdString();
  lw::testing::SmtpFixture smtp;
  ASSERT_TRUE(smtp.start(python, lw::testing::DovecotFixture::kUser,
                         lw::testing::DovecotFixture::kPassword))
      << smtp.errorText().toStdString();

  ASSERT_TRUE(
      dovecot.deliver("INBOX", gated("Boris Sidorov @ 2:5020/7", "Alice @ 2:5020/1.5",
                                     "2=3A5020=2F7_0000aaaa", "Netmail hello", "Hi Alice")));
  ASSERT_TRUE(dovecot.deliver(kRu, gated("Boris Sidorov @ 2:5020/7", "All", "2=3A5020=2F7_0000bbbb",
                                         "Echo one", "First echo")));
  ASSERT_TRUE(dovecot.deliver(
      kRu, gated("Anna @ 2:5020/8", "All", "2=3A5020=2F8_0000cccc", "Echo two", "Second echo")));
  ASSERT_TRUE(dovecot.deliver(
      kFsx, gated("Vlad @ 21:1/100", "All", "21=3A1=2F100_0000dddd", "FSX", "fsx text")));
  // A message above the fetch limit: skipped, and the mark moves past it.
  QByteArray huge = gated("Big @ 2:5020/9", "All", "2=3A5020=2F9_0000eeee", "Huge", "x");
  huge += QByteArray(70 * 1024 * 1024, 'x');
  ASSERT_TRUE(dovecot.deliver(kFsx, huge));

  ImapPoint point(dovecot.port(), smtp.port());
  point.queuePost(
      QByteArrayLiteral("From: \"Alice\" <larkwing@127.0.0.1>\r\n"
                        "To: \"All\" <fidonet.RU.GENERAL@echo.ftn>\r\n"
                        "Subject: From the point\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                        "Hello echo\r\n"));

  const SyncResult first = point.exchange();
  ASSERT_TRUE(first.ok) << point.transcript.join(u'\n').toStdString();
  const QString transcript = point.transcript.join(u'\n');
  // The post went out over SMTP with the IMAP login.
  ASSERT_EQ(smtp.envelopes().size(), 1) << transcript.toStdString();
  EXPECT_TRUE(transcript.contains("posted smtp_1_1.eml")) << transcript.toStdString();
  EXPECT_TRUE(transcript.contains(kFsx + ": message ")) << transcript.toStdString();
  EXPECT_TRUE(transcript.contains("too large to fetch, skipped"));

  const QList<MessageSummary> netmail = point.messages(QStringLiteral("Netmail"));
  ASSERT_EQ(netmail.size(), 1) << transcript.toStdString();
  EXPECT_EQ(netmail[0].from().name(), QStringLiteral("Boris Sidorov"));
  EXPECT_EQ(netmail[0].from().ftn()->format(), QStringLiteral("2:5020/7"));
  EXPECT_EQ(netmail[0].to().ftn()->format(), QStringLiteral("2:5020/1.5"));
  ASSERT_TRUE(netmail[0].msgId());
  EXPECT_EQ(netmail[0].msgId()->origin(), QStringLiteral("2:5020/7"));
  EXPECT_EQ(netmail[0].msgId()->serial(), QStringLiteral("0000aaaa"));
  const auto body = runTask(point.backend->storage->messages->getBody(netmail[0].id()));
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->body().text().contains(" * Origin: Somewhere (2:5020/7)"));
  const QList<MessageSummary> ru = point.messages(kRu);
  ASSERT_EQ(ru.size(), 2);
  const QList<MessageSummary> fsx = point.messages(kFsx);
  ASSERT_EQ(fsx.size(), 1);
  EXPECT_EQ(fsx[0].subject(), QStringLiteral("FSX"));

  // Marks both ways: read here, starred there.
  std::optional<MessageSummary> one;
  std::optional<MessageSummary> two;
  for (const MessageSummary& m : ru) (m.subject() == "Echo one" ? one : two) = m;
  ASSERT_TRUE(one && two && one->articleNumber() && two->articleNumber());
  runTask(point.backend->storage->messages->markRead({one->id()}, true));
  serverFlags(dovecot.port(), kRu, *two->articleNumber());
  const SyncResult second = point.exchange();
  ASSERT_TRUE(second.ok) << point.transcript.join(u'\n').toStdString();
  const QMap<qint64, ImapMessageFlags> flags = serverFlags(dovecot.port(), kRu);
  EXPECT_TRUE(flags.value(*one->articleNumber()).read);
  EXPECT_FALSE(flags.value(*two->articleNumber()).read);
  bool starredHere = false;
  for (const MessageSummary& m : point.messages(kRu))
    if (m.subject() == "Echo two") starredHere = m.state().isStarred();
  EXPECT_TRUE(starredHere);

  // The folder recreated on the server with the same messages: nothing is stored twice.
  ASSERT_TRUE(
      QDir(dovecot.peer().path(QStringLiteral("public/fsxnet/FSX_GEN"))).removeRecursively());
  ASSERT_TRUE(dovecot.deliver(
      kFsx, gated("Vlad @ 21:1/100", "All", "21=3A1=2F100_0000dddd", "FSX", "fsx text")));
  const SyncResult third = point.exchange();
  ASSERT_TRUE(third.ok) << point.transcript.join(u'\n').toStdString();
  EXPECT_EQ(point.messages(kFsx).size(), 1);
  EXPECT_EQ(point.messages(kRu).size(), 2);
  EXPECT_EQ(point.messages(QStringLiteral("Netmail")).size(), 1);
  for (const QString& line : point.transcript)
    EXPECT_FALSE(line.contains(QString::fromLatin1(lw::testing::DovecotFixture::kPassword)));
}

}  // namespace imap_dovecot_test
}  // namespace
