// The IMAP transport over an in-memory server: the flag push and pull, the folder pass (windows,
// UIDVALIDITY, Synchronet renumbering, the reconcile bound, oversized messages) and the driver
// (event order, failures and their kinds, cancellation, layout warnings); the pure helpers by
// table.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

#include "core/runtime/enum_names.h"
#include "core/runtime/uncaught.h"
#include "imap/bounded_socket.h"
#include "imap/client_session.h"
#include "imap/imap_client.h"
#include "imap/imap_transport.h"
#include "imap/response.h"
#include "imap/session_guard.h"
#include "imap/tests/imap_fake_server.h"
#include "net/connect_errors.h"
#include "net/dial_plan.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/qt_printers.h"
#include "testing/scripted_imap_server.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {
namespace imap_transport_test {

using testing::FakeImapFolder;
using testing::FakeImapServer;

const QString kEcho = QStringLiteral("Echoes/fidonet/RU.GENERAL");

QString describe(const SyncEvent& e) {
  if (const auto* log = std::get_if<SyncLog>(&e))
    return enumName(log->level) + QStringLiteral(": ") + log->text;
  if (const auto* err = std::get_if<SyncError>(&e)) return QStringLiteral("error ") + err->message;
  if (const auto* p = std::get_if<SyncProgress>(&e))
    return QStringLiteral("progress ") + enumName(p->phase);
  if (std::holds_alternative<SyncSessionEstablished>(e)) return QStringLiteral("established");
  if (std::holds_alternative<SyncCheckpoint>(e)) return QStringLiteral("checkpoint");
  if (const auto* m = std::get_if<SyncMessageReceived>(&e))
    return QStringLiteral("message %1 %2")
        .arg(m->message.articleNumber().value_or(-1))
        .arg(enumName(m->heldCopy));
  if (const auto* m = std::get_if<SyncMessageRefreshed>(&e))
    return QStringLiteral("refreshed %1").arg(m->message.articleNumber().value_or(-1));
  if (const auto* f = std::get_if<SyncFlagsReceived>(&e))
    return QStringLiteral("flags %1 %2").arg(f->area.value_or("-")).arg(f->flags.size());
  if (const auto* r = std::get_if<SyncFolderRenumbered>(&e))
    return QStringLiteral("renumbered ") + r->area.value_or("-");
  if (const auto* c = std::get_if<SyncCompleted>(&e))
    return QStringLiteral("completed ") + (c->result.ok ? "ok" : "failed");
  return QStringLiteral("other");
}

FlagOp op(qint64 uid, std::optional<bool> read, std::optional<bool> star,
          const QString& folder = kEcho, std::optional<QString> identity = std::nullopt) {
  return FlagOp(FlagOp::Fields{.identity = identity,
                               .serverId = 5,
                               .folder = folder,
                               .uid = uid,
                               .isRead = read,
                               .isStarred = star});
}

struct Rig {
  std::shared_ptr<FakeImapServer> server = std::make_shared<FakeImapServer>();
  testing::VirtualTime time;
  testing::FakeGroupRepository groups;
  testing::FakeSpoolRepository spool;
  testing::FakeFlagOpRepository flagOps;
  QTemporaryDir root;
  qint64 window = 100;
  int connects = 0;
  bool autoAdvance = false;
  std::function<void()> onConnect;
  QList<SyncEvent> events;
  QStringList lines;
  std::optional<std::exception_ptr> streamError;
  Json transportData = Json::object();
  ImapTransportSettings settings;
  // Opens the session in place of the fake server (a real one on loopback).
  std::function<QCoro::Task<std::unique_ptr<ImapSession>>(ImapEndpoint)> connect;

  Rig() {
    server->folders.insert(QStringLiteral("INBOX"), FakeImapFolder{});
    server->folders.insert(kEcho, FakeImapFolder{});
  }

  void addEcho(const QString& name) {
    Group::Fields f;
    f.serverId = 5;
    f.name = name;
    f.kind = GroupKind::echo;
    groups.add(Group(f));
  }

  ServerConfig config() const {
    ServerConfig::Fields f;
    f.id = 5;
    f.kind = ServerKind::imap;
    f.host = QStringLiteral("imap.example.org");
    f.username = QStringLiteral("user");
    f.password = QStringLiteral("s3cret-pass");
    return ServerConfig(f);
  }

  std::shared_ptr<ImapTransport> transport() {
    ImapTransportPorts ports{groups, spool, root.path(), flagOps, time, time};
    ports.connectImap = [this](ImapEndpoint e) -> QCoro::Task<std::unique_ptr<ImapSession>> {
      if (connect) co_return co_await connect(std::move(e));
      ++connects;
      if (onConnect) onConnect();
      co_return std::make_unique<testing::FakeImapSession>(server);
    };
    ports.firstSyncWindow = [this](const ServerConfig&, const std::optional<Group>&) {
      return window;
    };
    ports.now = [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0)); };
    return std::make_shared<ImapTransport>(ports, settings);
  }

  // One session; its events, described, in `lines`; the transport data of its end kept for the
  // next one.
  void sync(SyncScope scope = {}, std::function<bool(const SyncEvent&)> cancelAt = {}) {
    events.clear();
    lines.clear();
    streamError.reset();
    auto t = transport();
    SyncState::Fields sf;
    sf.transportData = transportData;
    auto done = std::make_shared<bool>(false);
    auto sub = std::make_shared<std::optional<Subscription<SyncEvent>>>();
    EventStream<SyncEvent> stream = t->sync(config(), scope, SyncState(sf));
    *sub = stream.listen(
        [this, cancelAt, sub, done](const SyncEvent& e) {
          events.append(e);
          lines.append(describe(e));
          if (const auto* c = std::get_if<SyncCompleted>(&e))
            transportData = c->result.transportData;
          if (cancelAt && *sub && cancelAt(e)) {
            (*sub)->cancel();
            *done = true;
          }
        },
        [this](std::exception_ptr e) { streamError = e; }, [done] { *done = true; });
    ASSERT_TRUE(testing::spinUntil(
        [&] {
          if (autoAdvance)
            time.advance(std::chrono::seconds(10));
          else
            time.flush();
          return *done;
        },
        30000));
    time.flush();
    for (const QString& line : lines) EXPECT_FALSE(line.contains("s3cret-pass"));
  }

  const SyncCompleted& completed() const {
    for (const SyncEvent& e : events)
      if (const auto* c = std::get_if<SyncCompleted>(&e)) return *c;
    throw std::logic_error("no SyncCompleted");
  }
  std::optional<FolderMarks::Mark> mark(const QString& path) const {
    return FolderMarks::parse(transportData)[path];
  }
  QStringList with(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines)
      if (l.startsWith(prefix)) out.append(l);
    return out;
  }
  QStringList sentWith(const QString& prefix) const {
    QStringList out;
    for (const QString& l : server->sent)
      if (l.startsWith(prefix)) out.append(l);
    return out;
  }
  // Sessions go to the scripted server on loopback, each adjusted by `adjust` first.
  void connectTo(testing::ScriptedImapServer& imap,
                 std::function<void(ClientImapSession&)> adjust = {}) {
    connect = [&imap, adjust](ImapEndpoint) -> QCoro::Task<std::unique_ptr<ImapSession>> {
      ImapEndpoint e;
      e.host = QStringLiteral("127.0.0.1");
      e.port = imap.port();
      e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
      e.timeout = std::chrono::seconds(5);
      auto connecting = connectImap(e);
      std::unique_ptr<ClientImapSession> session = co_await connecting;
      if (adjust) adjust(*session);
      co_return session;
    };
  }

  // The server rebuilds the echo folder under a new UIDVALIDITY: UIDs from..to, each holding
  // the message <m<was(uid)>@x>.
  void rebuildEcho(qint64 validity, qint64 from, qint64 to,
                   const std::function<qint64(qint64)>& was) {
    FakeImapFolder rebuilt;
    rebuilt.uidValidity = validity;
    rebuilt.fill(from, to);
    for (qint64 uid = from; uid <= to; ++uid)
      rebuilt.messages[uid].headers[0].second = QStringLiteral("<m%1@x>").arg(was(uid));
    server->folders[kEcho] = rebuilt;
  }

  // A folder pass only: the scope names the echo folder.
  static SyncScope echoOnly() {
    return SyncScope{QList<SyncTarget>{{1, kEcho, GroupKind::echo}}, {}};
  }
  // Synchronet: the stored layout, so that no discovery changes it.
  void storeSynchronet() {
    FolderMarks marks;
    marks.layout = ImapFolderLayout::detectedSynchronet();
    transportData = marks.toJson();
    server->namespaces.reset();
  }
};

// ---- pure helpers

TEST(ImapTransportHelpers, IdentityHash) {
  const auto sha = [](const QString& s) {
    return QString::fromLatin1(
        QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
  };
  EXPECT_EQ(ImapTransport::identityHash({{"X-FTN-MSGID", "2:5020/1 1"}, {"message-ID", " <a@b> "}}),
            sha("<a@b>"));
  EXPECT_EQ(ImapTransport::identityHash({{"Message-ID", "  "}, {"X-FTN-MSGID", " 2:5020/1 1 "}}),
            sha("ftn:2:5020/1 1"));
  EXPECT_EQ(ImapTransport::identityHash({{"Subject", "x"}}), std::nullopt);
  EXPECT_EQ(ImapTransport::identityHash({{"Message-ID", "<a@b>"}})->size(), 16);
}

TEST(ImapTransportHelpers, WireIdentity) {
  EXPECT_EQ(ImapTransport::wireIdentity(std::nullopt), std::nullopt);
  EXPECT_EQ(ImapTransport::wireIdentity(ImapHeaderFields{{"Message-ID", " <a@b> "}}),
            QStringLiteral("rfc:<a@b>"));
  // A blank first Message-ID: the X-FTN-MSGID identifies; a later Message-ID is ignored.
  EXPECT_EQ(ImapTransport::wireIdentity(ImapHeaderFields{{"Message-ID", " "},
                                                         {"X-FTN-MSGID", "nospace"},
                                                         {"X-FTN-MSGID", "2:5020/1 abc"},
                                                         {"Message-ID", "<late@b>"}}),
            QStringLiteral("ftn:2:5020/1 abc"));
}

TEST(ImapTransportHelpers, Folders) {
  QList<Group> groups;
  for (const auto& [name, kind] :
       QList<QPair<QString, GroupKind>>{{"Echoes/a/ONE", GroupKind::echo},
                                        {"Netmail", GroupKind::netmail},
                                        {"Echoes/a/TWO", GroupKind::echo}}) {
    Group::Fields f;
    f.name = name;
    f.kind = kind;
    groups.append(Group(f));
  }
  const auto text = [](const QList<ImapSyncFolder>& fs) {
    QStringList out;
    for (const auto& f : fs)
      out.append(f.path + u'|' + f.area.value_or("-") + u'|' + (f.refresh ? "r" : ""));
    return out;
  };
  EXPECT_EQ(text(ImapTransport::folders(groups, SyncScope{})),
            (QStringList{"INBOX|-|", "Echoes/a/ONE|Echoes/a/ONE|", "Echoes/a/TWO|Echoes/a/TWO|"}));
  SyncScope refreshCase;
  refreshCase.refresh = {{2, "echoes/A/two", GroupKind::echo}};
  EXPECT_EQ(text(ImapTransport::folders(groups, refreshCase)),
            (QStringList{"INBOX|-|", "Echoes/a/ONE|Echoes/a/ONE|", "Echoes/a/TWO|Echoes/a/TWO|r"}));
  SyncScope named{
      QList<SyncTarget>{{9, "Netmail", GroupKind::netmail}, {1, "X/Y", GroupKind::echo}},
      {{3, "Z/W", GroupKind::echo}}};
  EXPECT_EQ(text(ImapTransport::folders(groups, named)),
            (QStringList{"INBOX|-|", "X/Y|X/Y|", "Z/W|Z/W|r"}));
  EXPECT_TRUE(ImapTransport::folders(groups, SyncScope{QList<SyncTarget>{}, {}}).isEmpty());
}

TEST(ImapTransportHelpers, SessionFailureKinds) {
  const auto kind = [](std::exception_ptr e, bool rejected) {
    return ImapTransport::imapSessionFailure(e, QStringLiteral("X"), "d", rejected,
                                             SyncPhase::receiving)
        .kind();
  };
  const auto lost = [](std::exception_ptr cause) {
    return std::make_exception_ptr(ImapSessionLostError(cause));
  };
  EXPECT_EQ(kind(std::make_exception_ptr(TimeoutError(std::chrono::seconds(300))), true),
            SyncFailureKind::protocolTimeout);
  EXPECT_EQ(kind(lost(std::make_exception_ptr(ImapResponseBoundError(67108864, 67108865))), true),
            SyncFailureKind::protocolViolation);
  EXPECT_EQ(
      kind(lost(std::make_exception_ptr(ImapKeepBoundError("UID FETCH", 500000, false))), false),
      SyncFailureKind::protocolViolation);
  // The client's own reading of a reply failed: a fault of the reply, not a closed connection.
  EXPECT_EQ(kind(lost(std::make_exception_ptr(
                     ImapProtocolError("malformed IMAP response: expected a blank at offset 27"))),
                 false),
            SyncFailureKind::protocolViolation);
  EXPECT_EQ(kind(lost(std::make_exception_ptr(Error("reset"))), true),
            SyncFailureKind::connectionClosed);
  EXPECT_EQ(kind(std::make_exception_ptr(ImapCommandError("LOGIN", "NO", "bad")), true),
            SyncFailureKind::authRejected);
  EXPECT_EQ(kind(std::make_exception_ptr(ImapCommandError("SELECT", "NO", "bad")), false),
            SyncFailureKind::other);
}

// ---- flag push and pull

struct FlagRig : Rig {
  testing::FakeImapSession s{server};
  SyncSessionTally tally;

  void select() { testing::runTask(s.select(kEcho)); }
  void push(bool validityMoved = false, bool pushStarred = true, bool verify = false) {
    ImapTransport::FlagContext c{s, flagOps, time, std::chrono::seconds(300)};
    testing::runTask(
        ImapTransport::pushFlags(c, config(), kEcho, tally, validityMoved, pushStarred, verify));
  }
  QStringList logs() {
    QStringList out;
    for (const SyncEvent& e : tally.takeQueued()) out.append(describe(e));
    return out;
  }
  QStringList stores() const { return sentWith("UID STORE"); }
};

TEST(ImapFlagPush, StoresRunsOf200AndRemovesEachRunAfterItsStore) {
  FlagRig r;
  r.server->folders[kEcho].fill(1, 450);
  for (qint64 uid = 1; uid <= 450; ++uid) testing::runTask(r.flagOps.enqueue(op(uid, true, {})));
  testing::runTask(r.flagOps.enqueue(op(3, true, {}, QStringLiteral("INBOX"))));
  QList<qsizetype> leftAtEachStore;
  r.server->before = [&](const QString& line) {
    if (line.startsWith("UID STORE")) leftAtEachStore.append(r.flagOps.rows.size());
  };
  r.select();
  r.push();
  EXPECT_EQ(r.stores(), (QStringList{"UID STORE 200 +(\\Seen) -()", "UID STORE 200 +(\\Seen) -()",
                                     "UID STORE 50 +(\\Seen) -()"}));
  EXPECT_EQ(leftAtEachStore, (QList<qsizetype>{451, 251, 51}));
  // Only the other folder's change stays.
  ASSERT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_EQ(r.flagOps.rows[0].folder(), QStringLiteral("INBOX"));
  EXPECT_TRUE(r.logs().isEmpty());
}

TEST(ImapFlagPush, ReadAndUnstarShareOneCallSynchronetDropsStarOnlyChanges) {
  FlagRig r;
  r.server->folders[kEcho].fill(1, 5);
  r.server->folders[kEcho].messages[1].flags.starred = true;
  r.select();
  testing::runTask(r.flagOps.enqueue(op(1, true, false)));
  r.push();
  EXPECT_EQ(r.stores(), (QStringList{"UID STORE 1 +(\\Seen) -(\\Flagged)"}));
  EXPECT_EQ(r.server->folders[kEcho].messages[1].flags, (ImapMessageFlags{true, false}));

  r.server->sent.clear();
  testing::runTask(r.flagOps.enqueue(op(2, {}, true)));
  testing::runTask(r.flagOps.enqueue(op(3, false, true, kEcho, "rfc:<m3@x>")));
  r.push(false, false, true);
  // The star-only change went without a command; stars are never sent.
  EXPECT_EQ(r.stores(), (QStringList{"UID STORE 1 +() -(\\Seen)"}));
  EXPECT_EQ(r.sentWith("UID FETCH IDS"), (QStringList{"UID FETCH IDS 3"}));
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
}

TEST(ImapFlagPush, AMovedUidValidityDropsTheFolderQueue) {
  FlagRig r;
  for (qint64 uid = 1; uid <= 3; ++uid) testing::runTask(r.flagOps.enqueue(op(uid, true, {})));
  r.select();
  r.push(true);
  EXPECT_TRUE(r.stores().isEmpty());
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
  EXPECT_EQ(r.logs(), (QStringList{"warning: " + kEcho +
                                   ": dropped 3 queued flag change(s) — UIDVALIDITY moved, their "
                                   "UIDs are no longer trustworthy"}));
}

TEST(ImapFlagPush, AFailedStoreKeepsItsGroupAndEveryLaterOne) {
  FlagRig r;
  r.server->folders[kEcho].fill(1, 5);
  r.select();
  testing::runTask(r.flagOps.enqueue(op(1, true, {})));
  testing::runTask(r.flagOps.enqueue(op(2, {}, true)));
  testing::runTask(r.flagOps.enqueue(op(3, true, {})));
  testing::runTask(r.flagOps.enqueue(op(4, false, {})));
  r.server->before = [](const QString& line) {
    if (line.contains("+(\\Flagged)"))
      throw ImapCommandError("UID STORE", "NO", "read-only folder");
  };
  r.push();
  EXPECT_EQ(r.stores().size(), 2);
  QList<qint64> left;
  for (const FlagOp& o : r.flagOps.rows) left.append(o.uid());
  EXPECT_EQ(left, (QList<qint64>{2, 4}));
  EXPECT_EQ(r.logs(), (QStringList{"warning: flag push for " + kEcho +
                                   " (1 messages) failed (IMAP UID STORE failed: NO read-only "
                                   "folder) — kept queued"}));
}

TEST(ImapFlagPush, AChangeQueuedDuringTheStoreSurvivesAndIdentitiesAreVerified) {
  FlagRig r;
  r.server->folders[kEcho].fill(1, 5);
  r.select();
  testing::runTask(r.flagOps.enqueue(op(1, true, {})));
  r.server->before = [&](const QString& line) {
    if (line.startsWith("UID STORE")) testing::runTask(r.flagOps.enqueue(op(1, false, {})));
  };
  r.push();
  ASSERT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_EQ(r.flagOps.rows[0].isRead(), false);

  // Synchronet: a UID that now names another message, one without identity, and one whose
  // message is known by its X-FTN-MSGID only.
  r.server->before = {};
  r.flagOps.rows.clear();
  r.server->folders[kEcho].messages[4].headers = {{"Message-ID", " "},
                                                  {"X-FTN-MSGID", "2:5020/1 0000abcd"}};
  testing::runTask(r.flagOps.enqueue(op(2, true, {}, kEcho, "rfc:<other@x>")));
  testing::runTask(r.flagOps.enqueue(op(3, true, {}, kEcho, std::nullopt)));
  testing::runTask(r.flagOps.enqueue(op(4, true, {}, kEcho, "ftn:2:5020/1 0000abcd")));
  r.logs();
  r.server->sent.clear();
  r.push(false, false, true);
  EXPECT_EQ(r.stores(), (QStringList{"UID STORE 1 +(\\Seen) -()"}));
  EXPECT_TRUE(r.server->folders[kEcho].messages[4].flags.read);
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
  EXPECT_EQ(r.logs(),
            (QStringList{"warning: " + kEcho +
                         ": 2 queued flag change(s) dropped — their UID now names another "
                         "message, or the message has no identity to check it by"}));
}

TEST(ImapFlagPull, OneEventForTheWholeFolderNoneWhenEmpty) {
  FlagRig r;
  ImapTransport::FlagContext c{r.s, r.flagOps, r.time, std::chrono::seconds(300)};
  const ImapSyncFolder folder{kEcho, kEcho, false};
  r.select();
  EXPECT_FALSE(
      testing::runTask(ImapTransport::pullFlags(c, folder, ImapFolderState{1, 9, 0}, true)));
  EXPECT_TRUE(r.server->sent.size() == 1);  // the SELECT only
  r.server->folders[kEcho].fill(1, 3);
  r.server->folders[kEcho].messages[2].flags = {true, true};
  const auto flags = testing::runTask(
      ImapTransport::pullFlags(c, folder, ImapFolderState{1, std::nullopt, 3}, true));
  ASSERT_TRUE(flags);
  EXPECT_EQ(r.server->sent.last(), QStringLiteral("UID FETCH FLAGS 1:4294967295"));
  EXPECT_EQ(flags->area, kEcho);
  EXPECT_TRUE(flags->applyStarred);
  EXPECT_EQ(flags->flags.value(2), (ServerFlags{true, true}));
  EXPECT_EQ(flags->flags.size(), 3);
}

// ---- the folder pass

TEST(ImapFolderPass, AFirstSyncDeliversTheWindowAndJumpsToUidNext) {
  Rig r;
  r.server->folders[kEcho].fill(1, 30);
  r.server->folders[kEcho].uidNext = 40;
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.with("message").size(), 30);
  EXPECT_EQ(r.with("message").first(), QStringLiteral("message 1 ignore"));
  EXPECT_EQ(r.mark(kEcho)->lastUid, 39);
  EXPECT_EQ(r.mark(kEcho)->seen.size(), 30);
  EXPECT_EQ(r.completed().result.received, 30);
  EXPECT_TRUE(r.completed().result.ok);
  // Runs of full messages of at most 50, each after its sizes.
  EXPECT_EQ(r.sentWith("UID FETCH SIZE"), (QStringList{"UID FETCH SIZE 1..30 (30)"}));
  EXPECT_EQ(r.sentWith("UID FETCH BODY"), (QStringList{"UID FETCH BODY 1..30 (30)"}));
}

TEST(ImapFolderPass, EachMessagesCheckpointHoldsTheMarkAtThatMessage) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  const QStringList before = r.mark(kEcho)->seen;
  ASSERT_EQ(before.size(), 3);
  r.server->folders[kEcho].fill(4, 6);
  r.sync(Rig::echoOnly());
  // Read after the session: each still shows the folder as it stood after its own message.
  QList<FolderMarks::Mark> steps;
  for (const SyncEvent& e : r.events)
    if (const auto* c = std::get_if<SyncCheckpoint>(&e))
      if (const auto m = FolderMarks::parse(c->transportData)[kEcho]) steps.append(*m);
  ASSERT_GE(steps.size(), 4);
  for (qsizetype i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const FolderMarks::Mark& m = steps[steps.size() - 4 + i];
    EXPECT_EQ(m.lastUid, 4 + i);
    EXPECT_EQ(m.seen.size(), 4 + i);
    EXPECT_EQ(m.seen.mid(0, 3), before);
  }
  EXPECT_EQ(steps.last(), *r.mark(kEcho));
}

TEST(ImapFolderPass, AWindowAboveTheLimitIsFetchedOldestFirstOverSessions) {
  Rig r;
  r.window = 2000;
  r.server->folders[kEcho].fill(1, 1200);
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.with("info: " + kEcho),
            (QStringList{"info: " + kEcho +
                         ": 1200 messages in the first-sync window; fetching 500, the rest next "
                         "sync"}));
  EXPECT_EQ(r.with("message").size(), 500);
  EXPECT_EQ(r.with("message").last(), QStringLiteral("message 500 ignore"));
  EXPECT_EQ(r.mark(kEcho)->lastUid, 500);
  EXPECT_EQ(r.sentWith("UID FETCH BODY").size(), 10);
  // One checkpoint per message, one after discovery, one for the folder.
  EXPECT_EQ(r.with("checkpoint").size(), 502);

  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID FETCH UID"), (QStringList{"UID FETCH UID 501:1200"}));
  EXPECT_EQ(
      r.with("info: " + kEcho),
      (QStringList{"info: " + kEcho + ": 700 messages pending; fetching 500, the rest next sync"}));
  EXPECT_EQ(r.with("message").first(), QStringLiteral("message 501 ignore"));
  EXPECT_EQ(r.mark(kEcho)->lastUid, 1000);
  // The seen list keeps twice the window.
  EXPECT_EQ(r.mark(kEcho)->seen.size(), 1000);
}

// A server that answers a fetch for other UIDs than asked: the mark never passes an asked UID
// that did not come, on a first sync (no jump to UIDNEXT) and on a later one, in its checkpoints
// too; the sync names them, and the next sync fetches them.
TEST(ImapFolderPass, UidsLeftOutOfAFetchAnswerAreNeverMarkedDone) {
  Rig r;
  r.server->folders[kEcho].fill(1, 10);
  r.server->folders[kEcho].uidNext = 20;
  r.server->unanswered = {4, 5};
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.with("message").size(), 8);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 3);
  for (const SyncEvent& e : r.events)
    if (const auto* c = std::get_if<SyncCheckpoint>(&e))
      if (const auto m = FolderMarks::parse(c->transportData)[kEcho]) {
        EXPECT_LE(m->lastUid, 3);
      }
  EXPECT_EQ(r.with("warning: " + kEcho),
            (QStringList{"warning: " + kEcho +
                         ": the server's answer left out 2 message(s) asked for (UID 4, 5) — the "
                         "folder's mark stays below them and they are asked for again next sync"}));

  // Later: 11 and 12 arrive, 12 is left out; 4 and 5 come now.
  r.server->folders[kEcho].fill(11, 12);
  r.server->unanswered = {12};
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID FETCH UID").last(), QStringLiteral("UID FETCH UID 4:19"));
  EXPECT_EQ(r.with("message"),
            (QStringList{"message 4 ignore", "message 5 ignore", "message 11 ignore"}));
  EXPECT_EQ(r.mark(kEcho)->lastUid, 11);
  EXPECT_EQ(r.with("warning: " + kEcho).size(), 1);

  r.server->unanswered.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.with("message"), (QStringList{"message 12 ignore"}));
  EXPECT_EQ(r.mark(kEcho)->lastUid, 12);
  EXPECT_TRUE(r.with("warning").isEmpty());
  EXPECT_EQ(r.completed().result.received, 1);
}

// A change that stays queued (its STORE failed) is newer than the server's flags: the pull
// leaves its message alone.
TEST(ImapFolderPass, ThePullLeavesMessagesWithAChangeStillQueued) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  testing::runTask(r.flagOps.enqueue(op(2, true, {})));
  r.server->before = [](const QString& line) {
    if (line.startsWith("UID STORE"))
      throw ImapCommandError("UID STORE", "NO", "[CANNOT] read-only");
  };
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.flagOps.rows.size(), 1);
  const SyncFlagsReceived* pulled = nullptr;
  for (const SyncEvent& e : r.events)
    if (const auto* f = std::get_if<SyncFlagsReceived>(&e)) pulled = f;
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->flags.keys(), (QList<qint64>{1, 3}));
}

// The pass reads the folder's queue once for its push and its early pull, and once more for the
// pull's answer: a change made while the pass runs is neither undone by the pull nor removed, and
// goes at the next sync.
TEST(ImapFolderPass, APassReadsItsQueueOnceAndKeepsAChangeMadeMeanwhile) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  for (qint64 uid = 1; uid <= 3; ++uid) testing::runTask(r.flagOps.enqueue(op(uid, true, {})));
  r.server->folders[kEcho].fill(4, 5);
  r.server->before = [&r](const QString& line) {
    if (line.startsWith("UID FETCH BODY")) testing::runTask(r.flagOps.enqueue(op(2, false, {})));
  };
  r.flagOps.pendingReads = 0;
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.flagOps.pendingReads, 2);
  EXPECT_EQ(r.sentWith("UID STORE"), (QStringList{"UID STORE 3 +(\\Seen) -()"}));
  EXPECT_EQ(r.with("message"), (QStringList{"message 4 ignore", "message 5 ignore"}));
  const SyncFlagsReceived* pulled = nullptr;
  for (const SyncEvent& e : r.events)
    if (const auto* f = std::get_if<SyncFlagsReceived>(&e)) pulled = f;
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->flags.keys(), (QList<qint64>{1, 3, 4, 5}));
  ASSERT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_EQ(r.flagOps.rows[0].uid(), 2);
  EXPECT_EQ(r.flagOps.rows[0].isRead(), false);

  r.server->before = {};
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID STORE"), (QStringList{"UID STORE 1 +() -(\\Seen)"}));
  EXPECT_FALSE(r.server->folders[kEcho].messages[2].flags.read);
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
}

// A change queued without a UID of the present numbering waits for its message only while it can
// be found by identity: without an identity it is dropped with a warning, with one it goes once
// its message arrives, and it waits while no message of the server has it.
TEST(ImapFolderPass, AChangeWithoutAUidWaitsOnlyWhileItsMessageCanBeFound) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  struct Case {
    const char* name;
    qint64 uid;
    std::optional<QString> identity;
    bool staysQueued;
  };
  const QList<Case> cases = {
      {"no UID, no identity", 0, std::nullopt, false},
      {"a waiting slot, no identity", -1, std::nullopt, false},
      {"its message arrives", -2, QStringLiteral("rfc:<m5@x>"), false},
      {"its message is not on the server", -3, QStringLiteral("rfc:<gone@x>"), true},
  };
  for (const Case& c : cases)
    testing::runTask(r.flagOps.enqueue(op(c.uid, true, {}, kEcho, c.identity)));
  r.server->folders[kEcho].fill(4, 5);
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool queued = std::any_of(r.flagOps.rows.cbegin(), r.flagOps.rows.cend(),
                                    [&c](const FlagOp& row) { return row.uid() == c.uid; });
    EXPECT_EQ(queued, c.staysQueued);
  }
  EXPECT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_EQ(r.sentWith("UID STORE"), (QStringList{"UID STORE 1 +(\\Seen) -()"}));
  EXPECT_TRUE(r.server->folders[kEcho].messages[5].flags.read);
  EXPECT_EQ(r.with("warning"),
            (QStringList{"warning: " + kEcho +
                         ": 2 queued flag change(s) dropped — their UID now names another "
                         "message, or the message has no identity to check it by"}));

  // A folder with nothing new: the change that nothing can find goes all the same.
  testing::runTask(r.flagOps.enqueue(op(0, true, {})));
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_TRUE(r.with("message").isEmpty());
  ASSERT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_EQ(r.flagOps.rows[0].identity(), QStringLiteral("rfc:<gone@x>"));
  EXPECT_EQ(r.with("warning"),
            (QStringList{"warning: " + kEcho +
                         ": 1 queued flag change(s) dropped — their UID now names another "
                         "message, or the message has no identity to check it by"}));
}

// A change that finds its message at a new UID goes on its own: a change whose STORE failed
// earlier in the pass stays queued for the next sync, with one warning.
TEST(ImapFolderPass, AChangeThatFindsItsMessageGoesWithoutRetryingAFailedStore) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  testing::runTask(r.flagOps.enqueue(op(2, {}, true)));
  testing::runTask(r.flagOps.enqueue(op(-1, true, {}, kEcho, QStringLiteral("rfc:<m4@x>"))));
  r.server->folders[kEcho].fill(4, 4);
  r.server->before = [](const QString& line) {
    if (line.contains("+(\\Flagged)"))
      throw ImapCommandError("UID STORE", "NO", "read-only folder");
  };
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID STORE"),
            (QStringList{"UID STORE 1 +(\\Flagged) -()", "UID STORE 1 +(\\Seen) -()"}));
  EXPECT_TRUE(r.server->folders[kEcho].messages[4].flags.read);
  EXPECT_EQ(r.with("warning"), (QStringList{"warning: flag push for " + kEcho +
                                            " (1 messages) failed (IMAP UID STORE failed: NO "
                                            "read-only folder) — kept queued"}));
  ASSERT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_EQ(r.flagOps.rows[0].uid(), 2);
}

// Cyrus gives a user with the rights "lrs" on a shared folder (its default for "anyone") read
// marks but no stars: SELECT answers "* OK [PERMANENTFLAGS (\Seen)] Ok", and "UID STORE 2 +FLAGS
// (\Flagged)" is refused with "NO Permission denied". Stars stay local there, as on Synchronet:
// a queued star goes without a command instead of holding up the read marks queued after it in
// every session, and the pull leaves the local stars alone.
TEST(ImapFolderPass, StarsStayLocalInAFolderThatKeepsNoFlagged) {
  Rig r;
  r.server->folders[kEcho].fill(1, 5);
  r.server->folders[kEcho].permanentFlags = QStringList{QStringLiteral("\\Seen")};
  r.server->folders[kEcho].messages[4].flags.starred = true;  // set by someone who may
  r.sync(Rig::echoOnly());
  testing::runTask(r.flagOps.enqueue(op(2, {}, true)));
  testing::runTask(r.flagOps.enqueue(op(3, true, {})));
  testing::runTask(r.flagOps.enqueue(op(1, true, false)));
  for (int session = 0; session < 2; ++session) {
    r.server->sent.clear();
    r.sync(Rig::echoOnly());
    EXPECT_EQ(r.completed().result.ok, true);
    EXPECT_TRUE(r.with("warning").isEmpty()) << r.with("warning").join(u'\n').toStdString();
    EXPECT_TRUE(r.flagOps.rows.isEmpty());
    const SyncFlagsReceived* pulled = nullptr;
    for (const SyncEvent& e : r.events)
      if (const auto* f = std::get_if<SyncFlagsReceived>(&e)) pulled = f;
    ASSERT_TRUE(pulled);
    EXPECT_FALSE(pulled->applyStarred);
  }
  EXPECT_TRUE(r.sentWith("UID STORE").isEmpty());  // the second session had nothing to push
  const QMap<qint64, testing::FakeImapMessage>& there = r.server->folders[kEcho].messages;
  EXPECT_EQ(there[1].flags, (ImapMessageFlags{true, false}));
  EXPECT_EQ(there[2].flags, (ImapMessageFlags{false, false}));
  EXPECT_EQ(there[3].flags, (ImapMessageFlags{true, false}));

  // With \Flagged kept, as for the rights "lrsw" (PERMANENTFLAGS (\Answered \Flagged \Draft
  // \Seen \*)), stars travel both ways again.
  r.server->folders[kEcho].permanentFlags =
      QStringList{QStringLiteral("\\Answered"), QStringLiteral("\\Flagged"),
                  QStringLiteral("\\Draft"), QStringLiteral("\\Seen"), QStringLiteral("\\*")};
  testing::runTask(r.flagOps.enqueue(op(2, {}, true)));
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID STORE"), (QStringList{"UID STORE 1 +(\\Flagged) -()"}));
  EXPECT_TRUE(there[2].flags.starred);
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
}

TEST(ImapFolderPass, CaughtUpFetchesNothingAndClearsTheReconcileBound) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  FolderMarks marks = FolderMarks::parse(r.transportData);
  FolderMarks::Mark m = *marks[kEcho];
  m.reconcileTo = 50;
  marks.setMark(kEcho, m);
  r.transportData = marks.toJson();
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  const qsizetype receiving = r.lines.indexOf("progress receiving");
  ASSERT_GE(receiving, 0);
  EXPECT_FALSE(r.lines.mid(receiving).contains("checkpoint"));
  EXPECT_TRUE(r.with("message").isEmpty());
  EXPECT_TRUE(r.sentWith("UID FETCH BODY").isEmpty());
  EXPECT_EQ(r.mark(kEcho)->reconcileTo, std::nullopt);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 3);
  EXPECT_EQ(r.with("flags"), (QStringList{"flags " + kEcho + " 3"}));
}

TEST(ImapFolderPass, ANewUidValidityReMatchesHeldCopiesAndMovesQueuedFlagsByIdentity) {
  Rig r;
  r.server->folders[kEcho].fill(1, 5);
  r.sync(Rig::echoOnly());
  // The server rebuilds its UID list: m1..m5 now sit at 11..15 (m2 at 12), a new one at 16.
  r.rebuildEcho(2, 11, 16, [](qint64 uid) { return uid <= 15 ? uid - 10 : uid; });
  // Queued meanwhile under the old UIDs: m2 read, m3 starred without an identity, and a change
  // for a message the server no longer has.
  testing::runTask(r.flagOps.enqueue(op(2, true, {}, kEcho, QStringLiteral("rfc:<m2@x>"))));
  testing::runTask(r.flagOps.enqueue(op(3, {}, true)));
  testing::runTask(r.flagOps.enqueue(op(4, true, {}, kEcho, QStringLiteral("rfc:<gone@x>"))));
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.with("info: " + kEcho),
            (QStringList{"info: " + kEcho +
                         ": UIDVALIDITY 1 → 2; discarding cached UIDs and resyncing"}));
  // The held copies lose their old UIDs before anything arrives, and the messages seen before
  // come again to give them their new ones; nothing is stored twice.
  EXPECT_EQ(r.with("renumbered"), (QStringList{"renumbered " + kEcho}));
  EXPECT_LT(r.lines.indexOf("renumbered " + kEcho), r.lines.indexOf("message 11 remapOrSkip"));
  EXPECT_EQ(r.with("message"), (QStringList{"message 11 remapOrSkip", "message 12 remapOrSkip",
                                            "message 13 remapOrSkip", "message 14 remapOrSkip",
                                            "message 15 remapOrSkip", "message 16 remapOrToss"}));
  EXPECT_EQ(r.completed().result.received, 1);
  // The queued read mark went to m2's new UID, after the fetch and before the pull; the rest
  // waits, never sent to an old UID: the folder is searched for the message still wanted.
  EXPECT_EQ(r.sentWith("UID STORE"), (QStringList{"UID STORE 1 +(\\Seen) -()"}));
  EXPECT_EQ(r.sentWith("UID FETCH IDS"), (QStringList{"UID FETCH IDS 11..16 (6)"}));
  EXPECT_TRUE(r.server->folders[kEcho].messages[12].flags.read);
  EXPECT_LT(r.server->sent.indexOf(r.sentWith("UID FETCH BODY").value(0)),
            r.server->sent.indexOf("UID STORE 1 +(\\Seen) -()"));
  EXPECT_LT(r.server->sent.indexOf("UID STORE 1 +(\\Seen) -()"),
            r.server->sent.indexOf(r.sentWith("UID FETCH FLAGS").value(0)));
  // The change without an identity cannot be found again: it goes, with a warning; the one whose
  // message the server no longer has waits.
  ASSERT_EQ(r.flagOps.rows.size(), 1);
  EXPECT_LT(r.flagOps.rows[0].uid(), 1);
  EXPECT_EQ(r.flagOps.rows[0].identity(), QStringLiteral("rfc:<gone@x>"));
  EXPECT_EQ(r.with("warning: " + kEcho),
            (QStringList{"warning: " + kEcho +
                             ": 1 queued flag change(s) dropped — their UID now names another "
                             "message, or the message has no identity to check it by",
                         "warning: " + kEcho +
                             ": 1 queued flag change(s) wait for their message — the folder was "
                             "renumbered and no message on the server matches them by identity; "
                             "kept queued and applied here"}));
  EXPECT_EQ(r.mark(kEcho)->validity, 2);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 16);
  EXPECT_EQ(r.mark(kEcho)->reconcileTo, std::nullopt);

  // The message waited for turns up in a later fetch: its change goes to it then.
  r.server->folders[kEcho].fill(17, 17);
  r.server->folders[kEcho].messages[17].headers[0].second = QStringLiteral("<gone@x>");
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID STORE"), (QStringList{"UID STORE 1 +(\\Seen) -()"}));
  EXPECT_TRUE(r.server->folders[kEcho].messages[17].flags.read);
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
  EXPECT_TRUE(r.with("warning").isEmpty());
}

// The connection is lost in the middle of the fetch that re-matches a folder with a new
// UIDVALIDITY, after the checkpoints of a first run: the next session re-matches again, so that
// a change queued under an old UID reaches its own message, never the one that holds that UID
// now, whether it was queued before the first session or between the two.
TEST(ImapFolderPass, AQueuedChangeFollowsItsMessageWhenTheReMatchingSessionEndsEarly) {
  Rig r;
  r.server->folders[kEcho].fill(1, 60);
  r.sync(Rig::echoOnly());
  // Rebuilt: the same messages under the same UIDs in the reverse order (m2 now at 59).
  r.rebuildEcho(2, 1, 60, [](qint64 uid) { return 61 - uid; });
  testing::runTask(r.flagOps.enqueue(op(2, true, {}, kEcho, QStringLiteral("rfc:<m2@x>"))));
  // The second fetch run loses the connection; the engine keeps the session's last checkpoint.
  int bodyFetches = 0;
  r.server->before = [&bodyFetches](const QString& line) {
    if (line.startsWith("UID FETCH BODY") && ++bodyFetches == 2)
      throw ImapSessionLostError(std::make_exception_ptr(SocketError(QStringLiteral("reset"))));
  };
  r.sync(Rig::echoOnly());
  ASSERT_FALSE(r.completed().result.ok);
  r.server->before = {};
  Json last;
  for (const SyncEvent& e : r.events)
    if (const auto* cp = std::get_if<SyncCheckpoint>(&e)) last = cp->transportData;
  ASSERT_EQ(FolderMarks::parse(last)[kEcho]->lastUid, 50);
  r.transportData = last;
  // Queued meanwhile under the old UID: m4 starred.
  testing::runTask(r.flagOps.enqueue(op(4, {}, true, kEcho, QStringLiteral("rfc:<m4@x>"))));
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  ASSERT_TRUE(r.completed().result.ok) << r.lines.join(u'\n').toStdString();
  EXPECT_EQ(r.with("renumbered"), (QStringList{"renumbered " + kEcho}));
  const auto& there = r.server->folders[kEcho].messages;
  for (qint64 uid = 1; uid <= 60; ++uid) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(there.value(uid).flags.read, uid == 59);     // m2
    EXPECT_EQ(there.value(uid).flags.starred, uid == 57);  // m4
  }
  EXPECT_TRUE(r.flagOps.rows.isEmpty());
  EXPECT_EQ(r.mark(kEcho)->validity, 2);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 60);
}

TEST(ImapFolderPass, ARenumberedSynchronetBaseIsReconciledUpToTheBound) {
  Rig r;
  r.storeSynchronet();
  r.settings.maxFetchPerFolder = 4;
  r.server->folders[kEcho].fill(1, 3);
  r.sync(Rig::echoOnly());
  ASSERT_EQ(r.mark(kEcho)->lastUid, 3);
  EXPECT_TRUE(r.mark(kEcho)->anchor);
  EXPECT_EQ(r.mark(kEcho)->recent.size(), 3);

  // The base was packed and renumbered: m1..m3 moved to 2..4, new messages around them.
  FakeImapFolder packed;
  packed.fill(1, 6, QStringLiteral("n"));
  for (qint64 uid = 2; uid <= 4; ++uid)
    packed.messages[uid].headers[0].second = QStringLiteral("<m%1@x>").arg(uid - 1);
  r.server->folders[kEcho] = packed;
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.with("warning: " + kEcho),
            (QStringList{"warning: " + kEcho +
                         ": UID 3 now names another message — the base was renumbered"}));
  EXPECT_EQ(r.with("renumbered"), (QStringList{"renumbered " + kEcho}));
  EXPECT_EQ(r.with("message"), (QStringList{"message 1 remapOrToss", "message 2 remapOrSkip",
                                            "message 3 remapOrSkip", "message 4 remapOrSkip"}));
  EXPECT_EQ(r.completed().result.received, 1);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 4);
  EXPECT_EQ(r.mark(kEcho)->reconcileTo, 6);

  r.sync(Rig::echoOnly());
  EXPECT_TRUE(r.with("renumbered").isEmpty());
  EXPECT_EQ(r.with("message"), (QStringList{"message 5 remapOrToss", "message 6 remapOrToss"}));
  EXPECT_EQ(r.mark(kEcho)->reconcileTo, std::nullopt);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 6);
}

TEST(ImapFolderPass, UidsGoingBackwardsAreNoRenumberingWhileTheTopStillMatches) {
  Rig r;
  r.storeSynchronet();
  r.server->folders[kEcho].fill(1, 5);
  r.sync(Rig::echoOnly());
  // Two messages deleted at the end and no anchor kept: the identity at the top still matches.
  FolderMarks marks = FolderMarks::parse(r.transportData);
  FolderMarks::Mark m = *marks[kEcho];
  m.anchor.reset();
  marks.setMark(kEcho, m);
  r.transportData = marks.toJson();
  r.server->folders[kEcho].messages.remove(5);
  r.server->folders[kEcho].messages.remove(4);
  r.server->folders[kEcho].uidNext = 4;
  r.sync(Rig::echoOnly());
  EXPECT_TRUE(r.with("renumbered").isEmpty());
  EXPECT_TRUE(r.with("warning").isEmpty()) << r.lines.join('\n').toStdString();
}

TEST(ImapFolderPass, AnUnselectableFolderIsSkippedAndTheSessionGoesOn) {
  // The abandoned exchange fails when its completer goes at the end: a late failure, expected.
  testing::UncaughtCapture uncaught;
  Rig r;
  std::vector<Completer<>> hung;
  r.server->wait = [&](const QString& line) -> std::optional<QCoro::Task<>> {
    if (line != "SELECT " + kEcho) return std::nullopt;
    hung.emplace_back();
    return hung.back().task();
  };
  r.server->folders[QStringLiteral("INBOX")].fill(1, 2);
  r.autoAdvance = true;
  r.sync(
      SyncScope{QList<SyncTarget>{{1, kEcho, GroupKind::echo}, {2, "n", GroupKind::netmail}}, {}});
  const QStringList warnings = r.with("warning: folder");
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].startsWith("warning: folder " + kEcho + " unavailable ("))
      << warnings[0].toStdString();
  EXPECT_EQ(r.with("message").size(), 2);
  EXPECT_TRUE(r.completed().result.ok);
  EXPECT_FALSE(r.mark(kEcho));
}

TEST(ImapFolderPass, RunsAreCutBySizeAndAMessageTooLargeAloneIsSkipped) {
  Rig r;
  constexpr qint64 kMiB = 1024 * 1024;
  FakeImapFolder& f = r.server->folders[kEcho];
  f.fill(1, 8);
  for (qint64 uid = 1; uid <= 5; ++uid) f.messages[uid].size = 20 * kMiB;
  f.messages[7].size = 70 * kMiB;
  r.sync(Rig::echoOnly());
  EXPECT_EQ(r.sentWith("UID FETCH BODY"), (QStringList{"UID FETCH BODY 1,2", "UID FETCH BODY 3,4",
                                                       "UID FETCH BODY 5,6", "UID FETCH BODY 8"}));
  EXPECT_EQ(r.with("warning: " + kEcho),
            (QStringList{"warning: " + kEcho +
                         ": message 7 is 73400320 bytes — too large to fetch, skipped"}));
  EXPECT_EQ(r.with("message").size(), 7);
  EXPECT_EQ(r.mark(kEcho)->lastUid, 8);

  // With new mail after it, the mark moves past a skipped message for good.
  r.server->folders[kEcho].fill(9, 9);
  r.server->folders[kEcho].messages[9].size = 49 * kMiB;
  r.server->sent.clear();
  r.sync(Rig::echoOnly());
  EXPECT_TRUE(r.sentWith("UID FETCH BODY").isEmpty());
  EXPECT_EQ(r.mark(kEcho)->lastUid, 9);

  // A refresh skips the messages too large alone, with the same note.
  r.sync(SyncScope{QList<SyncTarget>{{1, kEcho, GroupKind::echo}}, {{1, kEcho, GroupKind::echo}}});
  EXPECT_EQ(
      r.with("warning: " + kEcho),
      (QStringList{
          "warning: " + kEcho + ": message 7 is 73400320 bytes — too large to fetch, skipped",
          "warning: " + kEcho + ": message 9 is 51380224 bytes — too large to fetch, skipped"}));
  EXPECT_EQ(r.with("refreshed").size(), 7);
}

TEST(ImapFolderPass, ARefreshReFetchesTheWindowOnlyOnLaterSyncs) {
  Rig r;
  r.server->folders[kEcho].fill(1, 4);
  SyncScope refresh{QList<SyncTarget>{{1, kEcho, GroupKind::echo}}, {{1, kEcho, GroupKind::echo}}};
  r.sync(refresh);
  EXPECT_TRUE(r.with("refreshed").isEmpty());
  r.sync(refresh);
  EXPECT_EQ(r.with("refreshed").size(), 4);
  EXPECT_EQ(r.completed().result.refreshed, 4);
  EXPECT_EQ(r.with("info: " + kEcho + ": refresh"),
            (QStringList{"info: " + kEcho + ": refresh — 4 of 4 re-fetched from the server"}));
}

// ---- the driver

TEST(ImapDriver, EventOrderLogLinesFollowTheFirstFoldersEvents) {
  Rig r;
  r.addEcho(kEcho);
  r.server->folders[QStringLiteral("INBOX")].fill(1, 2);
  r.server->folders[kEcho].fill(1, 1);
  r.sync();
  ASSERT_GE(r.lines.size(), 3);
  const QStringList expected{"progress connecting",
                             "progress authenticating",
                             "established",
                             "checkpoint",
                             "progress receiving",
                             "message 1 ignore",
                             "checkpoint",
                             "message 2 ignore",
                             "checkpoint",
                             "checkpoint",
                             "flags - 2",
                             r.lines.value(11),
                             "progress receiving",
                             "message 1 ignore",
                             "checkpoint",
                             "checkpoint",
                             "flags " + kEcho + " 1",
                             "completed ok"};
  EXPECT_EQ(r.lines, expected);
  EXPECT_TRUE(r.lines.value(11).startsWith("info: namespace")) << r.lines.value(11).toStdString();
  EXPECT_EQ(r.with("completed").size(), 1);
  EXPECT_EQ(r.server->closes, 1);
  EXPECT_EQ(r.completed().result.received, 3);
  EXPECT_TRUE(r.mark("INBOX") && r.mark(kEcho));
}

TEST(ImapDriver, LoginRefused) {
  Rig r;
  r.server->before = [](const QString& line) {
    if (line == "LOGIN")
      throw ImapCommandError("LOGIN", "NO", "[AUTHENTICATIONFAILED] Authentication failed.");
  };
  r.sync();
  EXPECT_TRUE(r.with("established").isEmpty());
  const SyncCompleted& c = r.completed();
  ASSERT_TRUE(c.result.failure);
  EXPECT_EQ(c.result.failure->kind(), SyncFailureKind::authRejected);
  EXPECT_EQ(c.result.failure->phase(), SyncPhase::authenticating);
  EXPECT_EQ(c.result.failure->waitingFor(), QStringLiteral("LOGIN"));
  EXPECT_EQ(r.with("error"),
            (QStringList{"error IMAP session failed: IMAP LOGIN failed: NO [AUTHENTICATIONFAILED] "
                         "Authentication failed."}));
  EXPECT_EQ(r.server->closes, 1);
}

TEST(ImapDriver, ALoginPastTheStepTimeout) {
  // The abandoned exchange fails when its completer goes at the end: a late failure, expected.
  testing::UncaughtCapture uncaught;
  Rig r;
  std::vector<Completer<>> hung;
  r.server->wait = [&](const QString& line) -> std::optional<QCoro::Task<>> {
    if (line != "LOGIN") return std::nullopt;
    hung.emplace_back();
    return hung.back().task();
  };
  r.autoAdvance = true;
  r.sync();
  EXPECT_EQ(r.with("error"), (QStringList{"error IMAP session timed out"}));
  const SyncCompleted& c = r.completed();
  EXPECT_EQ(c.result.errors.last(), QStringLiteral("session timed out"));
  EXPECT_EQ(c.result.failure->kind(), SyncFailureKind::protocolTimeout);
  EXPECT_EQ(c.result.failure->phase(), SyncPhase::authenticating);
  EXPECT_EQ(c.result.failure->waitingFor(), QStringLiteral("LOGIN"));
}

TEST(ImapDriver, PassingTheResponseBoundIsAProtocolViolation) {
  Rig r;
  r.server->folders[kEcho].fill(1, 2);
  r.server->before = [](const QString& line) {
    if (line.startsWith("UID FETCH BODY"))
      throw ImapSessionLostError(
          std::make_exception_ptr(ImapResponseBoundError(67108864, 67108865)));
  };
  r.sync(Rig::echoOnly());
  const SyncCompleted& c = r.completed();
  EXPECT_FALSE(c.result.ok);
  EXPECT_EQ(c.result.failure->kind(), SyncFailureKind::protocolViolation);
  EXPECT_EQ(c.result.failure->phase(), SyncPhase::receiving);
  EXPECT_EQ(c.result.failure->waitingFor(), QStringLiteral("UID FETCH"));
  EXPECT_EQ(r.with("error").size(), 1);
}

// A server on loopback floods a folder's flags with more UIDs than a call keeps: the session fails
// as a protocol violation whose text names the bound (lowered here, so that the flood is small).
TEST(ImapDriver, AFloodPastWhatACallKeepsFailsTheSessionWithTheBoundsText) {
  testing::ScriptedImapServer imap;
  imap.setReply([](const QByteArray& command, const QByteArray& tag) -> QByteArray {
    const QByteArray verb = command.mid(command.indexOf(' ') + 1);
    if (verb.startsWith("LIST")) return "* LIST () \"/\" INBOX\r\n" + tag + " OK done\r\n";
    if (verb.startsWith("SELECT") || verb.startsWith("EXAMINE"))
      return "* 5 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 6000000] ok\r\n" + tag +
             " OK done\r\n";
    if (verb.startsWith("UID FETCH 1:5999999 (UID FLAGS)")) {
      QByteArray flood;
      for (int uid = 1; uid <= 3000; ++uid)
        flood += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) +
                 " FLAGS (\\Seen))\r\n";
      return flood + tag + " OK done\r\n";
    }
    return tag + " OK done\r\n";
  });
  ASSERT_TRUE(imap.start());
  Rig r;
  r.connectTo(imap, [](ClientImapSession& session) { session.setKeepBound({1000, 1 << 20}); });
  r.sync();
  const SyncCompleted& c = r.completed();
  EXPECT_FALSE(c.result.ok);
  ASSERT_TRUE(c.result.failure);
  EXPECT_EQ(c.result.failure->kind(), SyncFailureKind::protocolViolation);
  EXPECT_EQ(c.result.errors,
            QStringList{"IMAP connection lost: server answer to UID FETCH FLAGS exceeded 1000 "
                        "entries — tearing the session down"});
}

// The NAMESPACE replies of the servers a user meets, through a whole session on loopback: each
// session syncs its INBOX on the one connection; a reply that cannot be read keeps the stored
// (here the default) layout with a warning and ends nothing.
TEST(ImapDriver, NamespaceRepliesOfEveryServerKindSync) {
  const auto layout = [](QList<std::pair<const char*, const char*>> shared) {
    ImapFolderLayout::Fields f;
    f.dialect = ImapDialect::larkwing;
    for (const auto& [prefix, delim] : shared)
      f.shared.append(ImapNamespace(QString::fromLatin1(prefix), QString::fromLatin1(delim)));
    return ImapFolderLayout(f);
  };
  const ImapFolderLayout standard = ImapFolderLayout::defaultLayout();
  const QString keeping =
      QStringLiteral("warning: NAMESPACE reply unreadable; keeping ") + standard.toText();
  struct Case {
    const char* server;
    QByteArray reply;  // the NAMESPACE response
    QByteArray delim;  // of LIST
    ImapFolderLayout expected;
    QString line;  // the discovery's log line; empty: "info: namespace: " and the layout
  };
  const Case cases[] = {
      {"Courier-IMAP",
       "* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\")(\"shared.\" \".\"))",
       ".",
       layout({{"#shared.", "."}, {"shared.", "."}}),
       {}},
      {"Cyrus (altnamespace)",
       "* NAMESPACE ((\"\" \".\")) ((\"Other Users.\" \".\")) ((\"Shared Folders.\" \".\"))",
       ".",
       layout({{"Shared Folders.", "."}}),
       {}},
      {"Cyrus", "* NAMESPACE ((\"INBOX.\" \".\")) ((\"user.\" \".\")) ((\"\" \".\"))", ".",
       standard,
       "warning: NAMESPACE advertises no usable shared namespace (NAMESPACE ((\"INBOX.\" \".\")) "
       "((\"user.\" \".\")) ((\"\" \".\"))); keeping " +
           standard.toText()},
      {"dovecot, two public namespaces",
       "* NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\")(\"Othernet/\" \"/\"))",
       "/",
       layout({{"Echoes/", "/"}, {"Othernet/", "/"}}),
       {}},
      {"dovecot, two personal namespaces",
       "* NAMESPACE ((\"\" \"/\")(\"Archive/\" \"/\")) NIL ((\"Echoes/\" \"/\"))",
       "/",
       standard,
       {}},
      {"extension data",
       "* NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\" \"X-PARAM\" (\"FLAG1\" \"FLAG2\")))",
       "/",
       standard,
       {}},
      {"unreadable: cut short", "* NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\"", "/", standard,
       keeping},
      {"unreadable: groups without lists", "* NAMESPACE \"Echoes/\" \"/\"", "/", standard, keeping},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    testing::ScriptedImapServer imap;
    imap.setGreeting(QByteArray("* OK [CAPABILITY IMAP4rev1 NAMESPACE] ready"));
    imap.setReply([&c](const QByteArray& command, const QByteArray& tag) -> QByteArray {
      const QByteArray verb = command.mid(command.indexOf(' ') + 1);
      const QByteArray done = tag + " OK done\r\n";
      if (verb == "NAMESPACE") return c.reply + "\r\n" + done;
      if (verb.startsWith("LIST")) return "* LIST () \"" + c.delim + "\" INBOX\r\n" + done;
      if (verb.startsWith("SELECT"))
        return "* 1 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 8] ok\r\n" + done;
      if (verb == "FETCH 1:1 (UID RFC822.SIZE)")
        return "* 1 FETCH (UID 7 RFC822.SIZE 60)\r\n" + done;
      if (verb == "UID FETCH 7 (UID BODY.PEEK[HEADER] BODY.PEEK[TEXT])") {
        const QByteArray header = "Message-ID: <n7@x>\r\nSubject: hello\r\n\r\n";
        return "* 1 FETCH (UID 7 BODY[HEADER] {" + QByteArray::number(header.size()) + "}\r\n" +
               header + " BODY[TEXT] {4}\r\nhi\r\n)\r\n" + done;
      }
      if (verb == "UID FETCH 1:7 (UID FLAGS)") return "* 1 FETCH (UID 7 FLAGS ())\r\n" + done;
      return done;
    });
    ASSERT_TRUE(imap.start());
    Rig r;
    r.connectTo(imap);
    r.sync();
    const SyncCompleted& done = r.completed();
    EXPECT_TRUE(done.result.ok) << r.lines.join(u'\n').toStdString();
    EXPECT_EQ(done.result.received, 1);
    EXPECT_EQ(imap.connections(), 1);
    EXPECT_EQ(FolderMarks::parse(r.transportData).layout, c.expected);
    const QString line =
        c.line.isEmpty() ? QStringLiteral("info: namespace: ") + c.expected.toText() : c.line;
    EXPECT_EQ(r.with(line.left(20)), QStringList{line});
  }
}

// The session's result goes as soon as the LOGOUT is sent: the engine may start the next session
// while its answer is on the way. The session is closed once it comes.
TEST(ImapDriver, TheResultGoesBeforeTheLogoutIsAnswered) {
  Rig r;
  r.server->folders[kEcho].fill(1, 3);
  Completer<> logout;
  r.server->wait = [&](const QString& line) -> std::optional<QCoro::Task<>> {
    if (line != "LOGOUT") return std::nullopt;
    return logout.task();
  };
  r.sync(Rig::echoOnly());
  EXPECT_TRUE(r.completed().result.ok) << r.lines.join(u'\n').toStdString();
  EXPECT_EQ(r.completed().result.received, 3);
  EXPECT_EQ(r.server->closes, 1);
  EXPECT_EQ(r.server->closesAnswered, 0);
  logout.complete();
  EXPECT_TRUE(testing::spinUntil([&] { return r.server->closesAnswered == 1; }));
}

TEST(ImapDriver, ACancelledSessionIsClosedWithoutCompleting) {
  Rig r;
  r.server->folders[kEcho].fill(1, 5);
  // The login answers once the test listens, so that it can cancel.
  Completer<> login;
  r.server->wait = [&](const QString& line) -> std::optional<QCoro::Task<>> {
    if (line != "LOGIN") return std::nullopt;
    QTimer::singleShot(0, [login]() mutable { login.complete(); });
    return login.task();
  };
  r.sync(Rig::echoOnly(),
         [](const SyncEvent& e) { return std::holds_alternative<SyncMessageReceived>(e); });
  EXPECT_TRUE(testing::spinUntil([&] { return r.server->closes == 1; }));
  EXPECT_TRUE(r.with("completed").isEmpty());
  EXPECT_EQ(r.with("message").size(), 1);
}

TEST(ImapDriver, ADialectChangeWarnsOnceAboutTheGroupsThatDoNotFit) {
  Rig r;
  // Synchronet's sub-board folders, stored while the server was a BBS; it now announces the
  // gateway's shared namespace.
  for (const char* name : {"Main|ONE", "Main|TWO", "Main|THREE", "Main|FOUR"})
    r.addEcho(QString::fromLatin1(name));
  r.addEcho(QStringLiteral("Echoes/fidonet/FITS"));
  const auto announced = r.server->namespaces;
  r.storeSynchronet();
  r.server->namespaces = announced;
  r.sync(SyncScope{QList<SyncTarget>{}, {}});
  EXPECT_EQ(r.with("warning"),
            (QStringList{"warning: folder layout moved from ImapFolderLayout(synchronet \"|\") to "
                         "ImapFolderLayout((\"Echoes/\" \"/\")) — 4 echo group(s) do not fit it "
                         "(Main|ONE, Main|TWO, Main|THREE): they sync as \"unavailable\"; re-add "
                         "them from Subscriptions"}));
  EXPECT_TRUE(r.completed().result.ok);
  EXPECT_EQ(FolderMarks::parse(r.transportData).layout, ImapFolderLayout::defaultLayout());

  // The same layout again: no warning.
  r.sync(SyncScope{QList<SyncTarget>{}, {}});
  EXPECT_TRUE(r.with("warning").isEmpty()) << r.lines.join(u'\n').toStdString();

  // Another shared namespace of the same dialect.
  r.server->namespaces->shared = {ImapNamespace(QStringLiteral("Fido/"), QStringLiteral("/"))};
  r.sync(SyncScope{QList<SyncTarget>{}, {}});
  EXPECT_EQ(r.with("warning"),
            (QStringList{"warning: shared namespace moved from ImapFolderLayout((\"Echoes/\" "
                         "\"/\")) to ImapFolderLayout((\"Fido/\" \"/\")) — existing echo groups "
                         "keep their old paths: they sync as \"unavailable\" and the composer "
                         "refuses to post to them; re-add them from Subscriptions"}));
}

TEST(ImapDriver, AConnectFailureCompletesInTheConnectingPhase) {
  Rig r;
  r.connect = [](ImapEndpoint e) -> QCoro::Task<std::unique_ptr<ImapSession>> {
    DialPlan plan;
    plan.host = e.host;
    plan.resolved = plan.candidates = {QHostAddress(QStringLiteral("127.0.0.1"))};
    e.onPlan(plan);
    throw ImapConnectError("connect to imap.example.org:993 timed out",
                           std::make_exception_ptr(SocketError("connection refused")));
    co_return std::unique_ptr<ImapSession>();
  };
  r.sync();
  EXPECT_EQ(r.lines.first(), QStringLiteral("progress connecting"));
  // The attempt's lines in the order it happened: the plan, then its failure.
  ASSERT_GE(r.lines.size(), 3);
  EXPECT_TRUE(r.lines[1].startsWith("info: resolved imap.example.org: "))
      << r.lines.join(u'\n').toStdString();
  EXPECT_TRUE(r.lines[2].startsWith("error connect to imap.example.org failed: "))
      << r.lines.join(u'\n').toStdString();
  EXPECT_EQ(r.with("error").size(), 1);
  EXPECT_TRUE(r.with("error").value(0).startsWith("error connect to imap.example.org failed: "));
  const SyncCompleted& c = r.completed();
  EXPECT_FALSE(c.result.ok);
  EXPECT_EQ(c.result.errors.size(), 1);
  EXPECT_TRUE(c.result.errors[0].startsWith("connect failed: "));
  EXPECT_EQ(c.result.failure->phase(), SyncPhase::connecting);
  EXPECT_EQ(c.result.failure->waitingFor(), std::nullopt);
  EXPECT_EQ(r.server->closes, 0);
}

// What the user reads of a failure (the error event, the errors list, the failure's detail) is
// the error's text form: its type and the server's reply.
TEST(ImapDriver, FailureTextsCarryTheTypeAndTheServersReply) {
  const std::exception_ptr refused = std::make_exception_ptr(SocketError("connection refused"));
  struct Row {
    const char* what;
    std::exception_ptr connect;  // thrown by the connect; none: LOGIN is refused
    QString error;
    QString detail;
  };
  const QString host = "connect to imap.example.org failed: ";
  const Row rows[] = {
      {"auth refused", nullptr,
       "IMAP session failed: IMAP LOGIN failed: NO [AUTHENTICATIONFAILED] Authentication failed.",
       "IMAP LOGIN failed: NO [AUTHENTICATIONFAILED] Authentication failed."},
      {"greeting refused",
       std::make_exception_ptr(ImapConnectError("server refused the session: BYE too busy")),
       host + "ImapConnectException: server refused the session: BYE too busy",
       "connect failed: ImapConnectException: server refused the session: BYE too busy"},
      {"connect failure", refused, host + "connection refused",
       "connect failed: connection refused"},
      {"connect time-out",
       std::make_exception_ptr(
           ImapConnectError("connect to imap.example.org:993 timed out", refused)),
       host + "ImapConnectException: connect to imap.example.org:993 timed out",
       "connect failed: ImapConnectException: connect to imap.example.org:993 timed out"},
      {"TLS failure",
       std::make_exception_ptr(ImapConnectError("TLS handshake failed: handshake alert")),
       host + "ImapConnectException: TLS handshake failed: handshake alert",
       "connect failed: ImapConnectException: TLS handshake failed: handshake alert"},
  };
  for (const Row& row : rows) {
    Rig r;
    const std::exception_ptr connect = row.connect;
    if (connect) r.onConnect = [connect] { std::rethrow_exception(connect); };
    r.server->before = [](const QString& line) {
      if (line == "LOGIN")
        throw ImapCommandError("LOGIN", "NO", "[AUTHENTICATIONFAILED] Authentication failed.");
    };
    r.sync();
    EXPECT_EQ(r.with("error"), QStringList{"error " + row.error}) << row.what;
    const SyncResult& result = r.completed().result;
    EXPECT_EQ(result.errors, QStringList{row.detail}) << row.what;
    ASSERT_TRUE(result.failure) << row.what;
    EXPECT_EQ(result.failure->detail(), row.detail) << row.what;
  }
}

TEST(ImapDriver, DamagedTransportDataFailsTheStreamBeforeConnecting) {
  Rig r;
  r.transportData = parseJson(u"{\"imapFolderState\":{\"INBOX\":{\"lastUid\":\"7\"}}}");
  r.sync();
  EXPECT_TRUE(r.streamError);
  EXPECT_EQ(r.connects, 0);
}

// ---- pipelined fetch runs, against a server on loopback

// A folder of `count` messages on a scripted server, whose body fetches a test may hold back,
// answer in part or refuse: the commands each answer went out with are recorded.
struct PipelinedFolder {
  int count = 120;
  // How the body fetch of the run holding `first` is answered: whole, not yet (`held`), or
  // by the test's own bytes.
  std::function<std::optional<QByteArray>(qint64 first, const QByteArray& whole,
                                          const QByteArray& tag)>
      bodies;
  QList<QByteArray> held;         // answers kept back, sent once `release` of them are asked
  int release = 0;                // bodies held until this many are in flight; 0: none held
  int bodiesInFlightAtFirst = 0;  // the body fetches received before the first was answered
  int bodiesReceived = 0;
  // The held answers go newest first, and the flag pull is answered after the choice of UIDs
  // that went out behind it: a server may answer pipelined commands out of order.
  bool reversed = false;
  QByteArray flagsHeld;

  static QList<qint64> uidsOf(const QByteArray& set) {
    QList<qint64> out;
    for (const QByteArray& part : set.split(',')) {
      const qsizetype colon = part.indexOf(':');
      if (colon < 0) {
        out.append(part.toLongLong());
        continue;
      }
      for (qint64 u = part.left(colon).toLongLong(); u <= part.mid(colon + 1).toLongLong(); ++u)
        out.append(u);
    }
    return out;
  }
  static QByteArray message(qint64 uid) {
    const QByteArray header = "Message-ID: <p" + QByteArray::number(uid) + "@x>\r\nSubject: s" +
                              QByteArray::number(uid) + "\r\n\r\n";
    return "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) +
           " BODY[HEADER] {" + QByteArray::number(header.size()) + "}\r\n" + header +
           " BODY[TEXT] {4}\r\nhi\r\n)\r\n";
  }

  QByteArray reply(const QByteArray& command, const QByteArray& tag) {
    const QByteArray verb = command.mid(command.indexOf(' ') + 1);
    const QByteArray done = tag + " OK done\r\n";
    const QByteArray n = QByteArray::number(count);
    if (verb.startsWith("LIST")) return "* LIST () \"/\" INBOX\r\n" + done;
    if (verb.startsWith("SELECT"))
      return "* " + n + " EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT " +
             QByteArray::number(count + 1) + "] ok\r\n" + done;
    const QList<QByteArray> words = verb.split(' ');
    QByteArray out;
    const bool range = words.value(words.value(0) == "FETCH" ? 1 : 2).contains(':');
    if (range && !verb.contains("FLAGS")) {
      // The UIDs of a range (by sequence number or by UID: here they are the same), with their
      // sizes when asked.
      const QByteArray size = verb.contains("RFC822.SIZE") ? " RFC822.SIZE 100" : "";
      for (const qint64 u : uidsOf(words.value(words.value(0) == "FETCH" ? 1 : 2)))
        if (u >= 1 && u <= count)
          out += "* " + QByteArray::number(u) + " FETCH (UID " + QByteArray::number(u) + size +
                 ")\r\n";
      return out + done + std::exchange(flagsHeld, {});
    }
    const QList<qint64> uids = uidsOf(words.value(2));
    if (verb.contains("RFC822.SIZE")) {
      for (const qint64 u : uids)
        out += "* " + QByteArray::number(u) + " FETCH (UID " + QByteArray::number(u) +
               " RFC822.SIZE 100)\r\n";
      return out + done;
    }
    if (verb.contains("FLAGS")) {
      for (qint64 u = 1; u <= count; ++u)
        out += "* " + QByteArray::number(u) + " FETCH (UID " + QByteArray::number(u) +
               " FLAGS ())\r\n";
      if (!reversed) return out + done;
      flagsHeld = out + done;
      return {};
    }
    if (verb.contains("BODY.PEEK")) {
      ++bodiesReceived;
      QByteArray whole;
      for (const qint64 u : uids) whole += message(u);
      whole += done;
      std::optional<QByteArray> answer = bodies ? bodies(uids.first(), whole, tag) : whole;
      if (release > 0) {
        held.append(answer.value_or(QByteArray()));
        if (held.size() < release) return {};
        bodiesInFlightAtFirst = bodiesReceived;
        release = 0;
        QByteArray all;
        for (const QByteArray& h : held) all = reversed ? h + all : all + h;
        held.clear();
        return all;
      }
      return answer.value_or(QByteArray());
    }
    return done;
  }
};

QList<qint64> receivedUids(const QList<SyncEvent>& events) {
  QList<qint64> out;
  for (const SyncEvent& e : events)
    if (const auto* m = std::get_if<SyncMessageReceived>(&e))
      out.append(m->message.articleNumber().value_or(-1));
  return out;
}

QList<qint64> upTo(qint64 from, qint64 to) {
  QList<qint64> out;
  for (qint64 u = from; u <= to; ++u) out.append(u);
  return out;
}

TEST(ImapPipelining, TheRunsOfAFolderAreInFlightTogetherAndDeliveredInOrder) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "answered out of order" : "answered in order");
    PipelinedFolder folder;
    folder.release = 3;  // no body answer until all three runs of 50 have arrived
    folder.reversed = reversed;
    testing::ScriptedImapServer imap;
    imap.setReply(
        [&folder](const QByteArray& c, const QByteArray& t) { return folder.reply(c, t); });
    ASSERT_TRUE(imap.start());
    Rig r;
    r.window = 120;
    r.connectTo(imap);
    r.sync(Rig::echoOnly());
    const SyncCompleted& c = r.completed();
    EXPECT_TRUE(c.result.ok) << r.lines.join(u'\n').toStdString();
    EXPECT_EQ(folder.bodiesInFlightAtFirst, 3);
    EXPECT_EQ(receivedUids(r.events), upTo(1, 120));
    EXPECT_EQ(r.mark(kEcho)->lastUid, 120);
    // The flag pull and the choice of UIDs with their sizes went out together, then every run;
    // each answer went to its own command.
    QList<QByteArray> verbs;
    for (const QByteArray& command : imap.commands()) {
      const QByteArray verb = command.mid(command.indexOf(' ') + 1);
      if (verb.startsWith("UID FETCH") || verb.startsWith("FETCH")) verbs.append(verb);
    }
    ASSERT_EQ(verbs.size(), 5);
    EXPECT_EQ(verbs[0], "UID FETCH 1:120 (UID FLAGS)");
    EXPECT_EQ(verbs[1], "FETCH 1:120 (UID RFC822.SIZE)");
    for (int i = 2; i < 5; ++i)
      EXPECT_TRUE(verbs[i].contains("BODY.PEEK")) << verbs[i].toStdString();
    EXPECT_EQ(r.with("flags"), QStringList{"flags " + kEcho + " 120"});
    EXPECT_TRUE(r.with("warning").isEmpty()) << r.lines.join(u'\n').toStdString();
  }
}

TEST(ImapPipelining, TheBytesInFlightStayWithinTheBound) {
  // Runs of 50, 50 and 20 messages of 100 bytes, each answered a little later: a bound of 6,000
  // bytes holds one run at a time, the default all three.
  struct Case {
    qint64 bound;
    int mostInFlight;
  };
  for (const Case& k : {Case{6000, 1}, Case{ImapTransportSettings{}.maxInFlightBytes, 3}}) {
    SCOPED_TRACE(k.bound);
    PipelinedFolder folder;
    testing::ScriptedImapServer imap;
    int outstanding = 0;
    int most = 0;
    folder.bodies = [&](qint64, const QByteArray& whole,
                        const QByteArray&) -> std::optional<QByteArray> {
      most = std::max(most, ++outstanding);
      QTimer::singleShot(30, [&imap, &outstanding, whole] {
        --outstanding;
        imap.send(whole);
      });
      return std::nullopt;
    };
    imap.setReply(
        [&folder](const QByteArray& c, const QByteArray& t) { return folder.reply(c, t); });
    ASSERT_TRUE(imap.start());
    Rig r;
    r.window = 120;
    r.settings.maxInFlightBytes = k.bound;
    r.connectTo(imap);
    r.sync(Rig::echoOnly());
    EXPECT_TRUE(r.completed().result.ok) << r.lines.join(u'\n').toStdString();
    EXPECT_EQ(receivedUids(r.events), upTo(1, 120));
    EXPECT_EQ(folder.bodiesReceived, 3);
    EXPECT_EQ(most, k.mostInFlight);
  }
}

// A session that ends in the middle of the pipeline (the connection cut inside the second run's
// answer, or that run refused) keeps what the first run delivered; the next session, from the
// last checkpoint, fetches the rest: nothing is lost and nothing comes twice.
TEST(ImapPipelining, ASessionEndedMidPipelineResumesWithNothingLostOrTwice) {
  struct Case {
    const char* name;
    bool cut;  // else refused
    SyncFailureKind kind;
  };
  const Case cases[] = {{"cut", true, SyncFailureKind::connectionClosed},
                        {"refused", false, SyncFailureKind::other}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PipelinedFolder folder;
    testing::ScriptedImapServer imap;
    bool ending = true;
    folder.bodies = [&](qint64 first, const QByteArray& whole,
                        const QByteArray& tag) -> std::optional<QByteArray> {
      if (!ending || first != 51) return whole;
      if (!k.cut) return tag + " NO [SERVERBUG] cannot read the messages\r\n";
      // Ten of its messages, then the connection ends; the third run is never answered.
      QByteArray part;
      for (qint64 u = 51; u <= 60; ++u) part += PipelinedFolder::message(u);
      QTimer::singleShot(20, [&imap] { imap.closeConnection(); });
      ending = false;  // the third run, still on this connection, waits for the cut
      return part;
    };
    imap.setReply([&](const QByteArray& c, const QByteArray& t) -> QByteArray {
      if (k.cut && !ending && c.contains("BODY.PEEK") && imap.connections() == 1) return {};
      return folder.reply(c, t);
    });
    ASSERT_TRUE(imap.start());
    Rig r;
    r.window = 120;
    r.connectTo(imap);
    r.sync(Rig::echoOnly());
    const SyncCompleted& failed = r.completed();
    EXPECT_FALSE(failed.result.ok);
    ASSERT_TRUE(failed.result.failure);
    EXPECT_EQ(failed.result.failure->kind(), k.kind);
    EXPECT_EQ(failed.result.received, 50);
    QList<qint64> delivered = receivedUids(r.events);
    EXPECT_EQ(delivered, upTo(1, 50));
    // The engine keeps the last checkpoint: the next session starts from it.
    Json last;
    for (const SyncEvent& e : r.events)
      if (const auto* cp = std::get_if<SyncCheckpoint>(&e)) last = cp->transportData;
    ASSERT_TRUE(FolderMarks::parse(last)[kEcho]);
    EXPECT_EQ(FolderMarks::parse(last)[kEcho]->lastUid, 50);
    r.transportData = last;
    ending = false;
    r.sync(Rig::echoOnly());
    EXPECT_TRUE(r.completed().result.ok) << r.lines.join(u'\n').toStdString();
    delivered += receivedUids(r.events);
    EXPECT_EQ(delivered, upTo(1, 120));
    EXPECT_EQ(r.mark(kEcho)->lastUid, 120);
  }
}

TEST(ImapPipelining, ACancelInTheMiddleOfThePipelineClosesTheSession) {
  PipelinedFolder folder;
  testing::ScriptedImapServer imap;
  imap.setReply([&folder](const QByteArray& c, const QByteArray& t) { return folder.reply(c, t); });
  ASSERT_TRUE(imap.start());
  Rig r;
  r.window = 120;
  r.connectTo(imap);
  r.sync(Rig::echoOnly(), [](const SyncEvent& e) {
    const auto* m = std::get_if<SyncMessageReceived>(&e);
    return m && m->message.articleNumber() == 60;
  });
  EXPECT_EQ(receivedUids(r.events), upTo(1, 60));
  EXPECT_TRUE(r.with("completed").isEmpty());
  // The session logs out once the runs still in flight are answered.
  EXPECT_TRUE(testing::spinUntil(
      [&] { return !imap.commands().isEmpty() && imap.commands().last().endsWith("LOGOUT"); },
      5000));
}

}  // namespace imap_transport_test
}  // namespace
}  // namespace lw
