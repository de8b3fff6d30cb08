// One FTN exchange as the sync engine sees it: the events and their order, what is recorded in
// the spool ledger, the ND status across exchanges, trust, and the failures that end early. The
// uplink is the scripted binkp peer over loopback TCP.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/runtime/atomic_file.h"
#include "ftn/ftn_transport.h"
#include "ftn/nd_status_store.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "net/tcp_connector.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/binkp/log_secrets.h"
#include "testing/binkp/scripted_binkp_peer.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/peer_process.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"
#include "testing/virtual_time.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace ftn_transport_test_detail {

QByteArray twoMessagePacket() {
  using namespace lw::pkt_test;
  return plainHeader() + packed("Point", "Sysop", "first", "one\r") +
         packed("Point", "Sysop", "second", "two\r") + terminator();
}

// An uplink on the scripted peer: greets with `options`, answers M_PWD with M_OK, asks for our
// NR offers from what it holds of them (`partials`, from 0 at first; our ND re-offers as
// `ndAnswer` says), acknowledges each of our files once its bytes are in, and after our first
// M_EOB sends its own files and its M_EOB.
struct Uplink {
  enum class NdAnswer { got, skip, getFromZero };

  ScriptedBinkpPeer peer;
  QString options;
  QList<std::pair<QString, QByteArray>> outgoing;
  QSet<QString> ndStatusNames;
  NdAnswer ndAnswer = NdAnswer::got;
  bool closeAfterFirstGot = false;
  // Answers our password with M_ERR.
  bool rejectPassword = false;
  // Closes the connection once this many bytes of the offer "<name> <size>" are in.
  QString cutOffer;
  qint64 cutAfter = 0;

  QMap<QString, QByteArray> received;  // by name: the last file of that name
  QMap<QString, QByteArray> partials;  // by "<name> <size>": what it holds of an offer
  QStringList offers;                  // the arguments of our M_FILEs
  QString current;
  QString currentKey;
  qint64 currentSize = 0;
  QString currentArg;
  bool sentOwn = false;
  bool closedByScript = false;

  Uplink() {
    peer.onConnected = [this](ScriptedBinkpPeer& p) { p.greet(options); };
    peer.onFrame = [this](ScriptedBinkpPeer& p, const BinkpFrame& f) { onFrame(p, f); };
  }

  void onFrame(ScriptedBinkpPeer& p, const BinkpFrame& f) {
    if (closedByScript) return;
    if (const auto* data = std::get_if<DataFrame>(&f)) {
      if (current.isEmpty()) return;
      QByteArray& held = partials[currentKey];
      held += data->data();
      received[current] = held;
      if (currentKey == cutOffer && held.size() >= cutAfter) {
        closedByScript = true;
        p.close();
        return;
      }
      if (held.size() >= currentSize) ack(p);
      return;
    }
    const auto& c = std::get<CommandFrame>(f);
    if (c.is(BinkpCommand::pwd) && rejectPassword) {
      p.send(BinkpCommand::err, QStringLiteral("bad password"));
      return;
    }
    if (c.is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, QStringLiteral("secure"));
    if (c.is(BinkpCommand::file)) {
      offers.append(c.argument());
      const QStringList fields = c.argument().split(' ');
      const QString head = fields.mid(0, 3).join(' ');
      const QString key = fields.mid(0, 2).join(' ');
      if (fields.value(3) == "-1") {
        if (ndStatusNames.contains(fields[0]) && ndAnswer == NdAnswer::got)
          p.send(BinkpCommand::got, head);
        else if (ndStatusNames.contains(fields[0]) && ndAnswer == NdAnswer::skip)
          p.send(BinkpCommand::skip, head);
        else
          p.send(BinkpCommand::get, head + ' ' + QString::number(partials.value(key).size()));
        return;
      }
      current = fields[0];
      currentKey = key;
      currentSize = fields[1].toLongLong();
      currentArg = head;
      partials[key] = partials.value(key).left(fields[3].toLongLong());
      received[current] = partials[key];
      if (fields[3].toLongLong() >= currentSize || partials[key].size() >= currentSize) ack(p);
    }
    if (c.is(BinkpCommand::eob)) {
      if (!sentOwn) {
        sentOwn = true;
        for (const auto& [name, bytes] : outgoing) {
          p.send(BinkpCommand::file, name + ' ' + QString::number(bytes.size()) + " 1765000000 0");
          p.sendData(bytes);
        }
      }
      p.send(BinkpCommand::eob, QString());
    }
  }

  void ack(ScriptedBinkpPeer& p) {
    p.send(BinkpCommand::got, currentArg);
    partials.remove(currentKey);
    current.clear();
    if (closeAfterFirstGot) {
      closedByScript = true;
      p.close();
    }
  }
};

// A server's spool, ledger and toss, and a transport over them; the clock stands still, so
// repeated progress of one phase is never due again.
struct Exchange {
  QTemporaryDir root;
  QString dir = root.path() + "/server_1";
  FakeSpoolRepository spool;
  FakeGroupRepository groups;
  VirtualTime clock{1767225600000LL};
  SpoolTosserPort toss{groups, spool, clock};
  FtnTransportSettings settings;
  QString password = "point-pw-41";
  QString host = "127.0.0.1";
  bool withoutPort = false;
  qint64 queuedAt = 1767225000000LL;

  Exchange() {
    QDir().mkpath(dir);
    settings.spoolRoot = root.path();
    settings.versionText = "LarkwingZireze/0.1.20+102 (Linux) binkp/1.1";
    settings.lingerTimeout = std::chrono::milliseconds(100);
    settings.connectTimeout = std::chrono::seconds(5);
  }

  qint64 queue(const QString& filename, const QByteArray& bytes,
               std::optional<SpoolFileKind> kind = SpoolFileKind::packet,
               std::optional<QString> wireName = {}, std::optional<QString> groupId = {}) {
    QFile f(dir + '/' + filename);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    SpoolEntry::Fields e;
    e.serverId = 1;
    e.direction = SpoolDirection::outbound;
    e.filename = filename;
    e.kind = kind;
    e.wireName = wireName;
    e.groupId = groupId;
    e.receivedAt = QDateTime::fromMSecsSinceEpoch(queuedAt += 1000);
    return awaitTask(spool.upsert(SpoolEntry(e)));
  }

  ServerConfig server(quint16 port) const {
    ServerConfig::Fields s;
    s.id = 1;
    s.kind = ServerKind::ftn;
    s.host = host;
    if (!withoutPort) s.port = port;
    s.password = password;
    s.userName = "Test Point";
    s.identity = NodeIdentity(*FtnAddress::tryParse("2:5020/1042.7"));
    s.uplink = FtnAddress::tryParse("2:5020/1042");
    return ServerConfig(s);
  }

  // Other ports for one test: a clock, a toss, a connector.
  const Clock* clockInstead = nullptr;
  FtnTossPort* tossInstead = nullptr;
  TcpConnector* connectorInstead = nullptr;
  std::unique_ptr<FtnTransport> transport;
  QList<SyncEvent> events;
  bool done = false;

  Subscription<SyncEvent> start(quint16 port) {
    FtnTransportPorts ports{spool, tossInstead ? *tossInstead : toss,
                            clockInstead ? *clockInstead : clock};
    ports.dialServices.connector = connectorInstead;
    transport = std::make_unique<FtnTransport>(ports, settings);
    SyncState::Fields st;
    st.transportData = Json::object({{"kept", 1}});
    events.clear();
    done = false;
    return transport->sync(server(port), SyncScope{}, SyncState(st))
        .listen([this](const SyncEvent& e) { events.append(e); },
                [this](std::exception_ptr) {
                  ADD_FAILURE() << "the stream failed";
                  done = true;
                },
                [this] { done = true; });
  }

  QList<SyncEvent> run(quint16 port) {
    auto sub = start(port);
    EXPECT_TRUE(spinUntil([&] { return done; }, 30000)) << "the exchange did not end";
    return events;
  }

  NdStatusStore ndStore() const { return NdStatusStore(dir); }
  SpoolEntry row(qint64 id) { return *awaitTask(spool.getById(id)); }
};

// One line per event: "progress handshake", "log <text>", "established <mechanism> <trusted>",
// "message <subject> <security>", "completed <ok> <received>", "error <message>", ...
QString describe(const SyncEvent& e) {
  if (const auto* p = std::get_if<SyncProgress>(&e)) return "progress " + enumName(p->phase);
  if (const auto* l = std::get_if<SyncLog>(&e)) return "log " + l->text;
  if (const auto* s = std::get_if<SyncSessionEstablished>(&e))
    return "established " + enumName(s->security.mechanism) + ' ' +
           (s->security.trustedForEcho ? "trusted" : "untrusted");
  if (const auto* m = std::get_if<SyncMessageReceived>(&e))
    return "message " + m->message.subject() + ' ' + enumName(m->message.security());
  if (const auto* c = std::get_if<SyncCompleted>(&e))
    return QString("completed ") + (c->result.ok ? "ok " : "failed ") +
           QString::number(c->result.received);
  if (const auto* r = std::get_if<SyncError>(&e)) return "error " + r->message;
  if (std::holds_alternative<SyncSpoolFileDone>(e)) return "spool file done";
  return "other";
}

QStringList describeAll(const QList<SyncEvent>& events) {
  QStringList out;
  for (const SyncEvent& e : events) out.append(describe(e));
  return out;
}

const SyncCompleted& completedOf(const QList<SyncEvent>& events) {
  static const SyncCompleted none;
  if (events.isEmpty() || !std::holds_alternative<SyncCompleted>(events.last())) {
    ADD_FAILURE() << "the last event is no SyncCompleted";
    return none;
  }
  return std::get<SyncCompleted>(events.last());
}

qsizetype indexOf(const QStringList& lines, const QString& start) {
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].startsWith(start)) return i;
  return -1;
}

// A clock that moves two seconds on at every reading.
class TickingClock : public Clock {
 public:
  qint64 nowMillis() const override { return _now += 2000; }

 private:
  mutable qint64 _now = 1767225600000LL;
};

// A toss that fails at once.
class BrokenToss : public FtnTossPort {
 public:
  EventStream<SyncEvent> tossPending(ServerConfig, QString) override {
    return EventStream<SyncEvent>([](StreamSink<SyncEvent> sink) {
      sink.addError(std::make_exception_ptr(StateError("the toss broke")));
      sink.close();
    });
  }
};

}  // namespace ftn_transport_test_detail
}  // namespace

using namespace ftn_transport_test_detail;

// Both directions in one exchange, in the order the engine relies on.
TEST(FtnTransport, TheEventsOfOneExchangeComeInTheirOrder) {
  Exchange x;
  const qint64 out = x.queue("00000001.pkt", patternBytes(3000, 1));
  x.queue("r1.req", "FILES", SpoolFileKind::req, "00050001.req");
  x.queue("r2.req", "ALLFILES", SpoolFileKind::req, "00050001.req");
  const qint64 photo =
      x.queue("att-0000beef-1-photo.jpg", "JPEG", SpoolFileKind::file, "photo.jpg", "0000beef");
  const qint64 netmail = x.queue("0000beef.pkt", "netmail", SpoolFileKind::packet, {}, "0000beef");
  Uplink up;
  up.outgoing = {{"0000feed.pkt", twoMessagePacket()}};
  ASSERT_TRUE(up.peer.listen());
  const QList<SyncEvent> events = x.run(up.peer.port());
  const QStringList lines = describeAll(events);
  const QString port = QString::number(up.peer.port());
  ASSERT_GE(lines.size(), 8) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], "progress connecting");
  EXPECT_EQ(lines[1], "log connecting to 127.0.0.1:" + port);
  EXPECT_TRUE(lines[2].startsWith("log ") && lines[2].contains("127.0.0.1"))
      << lines[2].toStdString();
  EXPECT_EQ(lines[3], "log connected to 127.0.0.1:" + port + " (IPv4)");
  EXPECT_EQ(lines[4], "log connected");
  EXPECT_EQ(lines[5], "progress handshake");
  const qsizetype requests = lines.indexOf("log delivered 00050001.req (2 messages)");
  const qsizetype packet = lines.indexOf("log delivered 00000001.pkt");
  const qsizetype established = indexOf(lines, "established");
  const qsizetype receiving = established + 1;
  EXPECT_GT(requests, 5);
  EXPECT_GT(packet, requests);
  const qsizetype groupOpen =
      lines.indexOf("log acknowledged photo.jpg — its attach group is still open");
  EXPECT_GT(groupOpen, packet);
  EXPECT_GT(established, groupOpen);
  EXPECT_EQ(lines.filter("0000beef.pkt").filter("log delivered").size(), 0);
  EXPECT_EQ(lines[established], "established plain trusted");
  EXPECT_EQ(lines.value(receiving), "progress receiving");
  EXPECT_EQ(lines.mid(receiving + 1).filter("message "),
            (QStringList{"message first secure", "message second secure"}));
  EXPECT_EQ(lines.filter("completed").size(), 1);
  EXPECT_EQ(lines.last(), "completed ok 2");
  EXPECT_EQ(completedOf(events).result.transportData, Json::object({{"kept", 1}}));

  // Session progress: a phase is reported again only when it changes (the clock stands still).
  for (qsizetype i = 6; i < established; ++i)
    if (lines[i].startsWith("progress") && lines[i - 1].startsWith("progress")) {
      EXPECT_NE(lines[i], lines[i - 1]) << i;
    }
  EXPECT_GE(lines.mid(6, established - 6).filter("progress").size(), 2);

  // What was delivered is gone from the spool; what was received is recorded with the session.
  EXPECT_EQ(x.row(out).status(), SpoolStatus::tossed);
  EXPECT_EQ(x.row(photo).status(), SpoolStatus::tossed);  // the whole group, once complete
  EXPECT_EQ(x.row(netmail).status(), SpoolStatus::tossed);
  EXPECT_FALSE(QFile::exists(x.dir + "/att-0000beef-1-photo.jpg"));
  EXPECT_FALSE(QFile::exists(x.dir + "/00000001.pkt"));
  EXPECT_EQ(up.received.value("00000001.pkt"), patternBytes(3000, 1));
  EXPECT_EQ(up.received.value("00050001.req"), "FILES\r\nALLFILES\r\n");
  const QList<SpoolEntry> inbound =
      awaitTask(x.spool.bySession(1, *x.spool.rows().last().sessionId()));
  ASSERT_EQ(inbound.size(), 1);
  EXPECT_EQ(inbound[0].filename(), "0000feed.pkt");
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(*inbound[0].sessionId()).hasMatch());
  EXPECT_TRUE(inbound[0].ackedAt());
  EXPECT_EQ(fileBytesOrMissing(x.dir + "/0000feed.pkt"), twoMessagePacket());
}

// A reception into a spool that does not exist yet makes its folders the user's alone (0700) and
// the received file too (0600), whatever the process's umask lets others have.
TEST(FtnTransport, TheSpoolFoldersAndAReceivedFileAreTheUsersAlone) {
  Exchange x;
  x.settings.spoolRoot = x.root.path() + "/spool";
  Uplink up;
  up.outgoing = {{"hello.txt", "hello, private world"}};
  ASSERT_TRUE(up.peer.listen());
  const QStringList lines = describeAll(x.run(up.peer.port()));
  EXPECT_EQ(lines.last(), "completed ok 0") << lines.join('\n').toStdString();
  const QString server = x.settings.spoolRoot + "/server_1";
  const auto mode = [](const QString& path) {
    return QFileInfo(path).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
  };
  const auto folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  for (const QString& path : {x.settings.spoolRoot, server, server + "/.partial"}) {
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(mode(path), folder);
  }
  ASSERT_TRUE(QFileInfo::exists(server + "/hello.txt"));
  EXPECT_EQ(mode(server + "/hello.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(FtnTransport, SessionIdsAreSixteenHexDigitsAndFreshEachTime) {
  QSet<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString id = FtnTransport::newSessionId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50);
}

// Failures before the session: each ends with one SyncError and one failed SyncCompleted, the
// stream never fails.
TEST(FtnTransport, FailuresBeforeTheSessionEndTheExchange) {
  {
    SCOPED_TRACE("connect refused");
    Exchange x;
    const QList<SyncEvent> events = x.run(freeLoopbackPort());
    const QStringList lines = describeAll(events);
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[2].contains("127.0.0.1"));  // the dial plan comes before the error
    EXPECT_TRUE(lines[3].startsWith("error connect to 127.0.0.1 failed: "));
    const SyncResult& r = completedOf(events).result;
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith("connect failed: "));
    EXPECT_TRUE(r.errors[0].contains("Connection refused"));
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind(), SyncFailureKind::connectionRefused);
    EXPECT_EQ(r.failure->phase(), SyncPhase::connecting);
    EXPECT_EQ(r.failure->detail(), r.errors[0]);
    EXPECT_EQ(r.transportData, Json::object({{"kept", 1}}));
  }
  {
    SCOPED_TRACE("spool directory cannot be made");
    Exchange x;
    QDir(x.dir).removeRecursively();
    QFile blocker(x.dir);  // a file where the server's directory belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QList<SyncEvent> events = x.run(freeLoopbackPort());
    const QStringList lines = describeAll(events);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[2].startsWith(
        "error loading the outbound queue failed: cannot create the spool directory"));
    const SyncResult& r = completedOf(events).result;
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind(), SyncFailureKind::storage);
    EXPECT_EQ(r.failure->phase(), SyncPhase::connecting);
    EXPECT_FALSE(r.ok);
  }
}

// A rejected password brings no session up: the exchange ends with the rejection and never says
// "session up" after it.
TEST(FtnTransport, ARejectedPasswordBringsNoSessionUp) {
  Exchange x;
  x.password = "point-pw-41";
  Uplink up;
  up.rejectPassword = true;
  ASSERT_TRUE(up.peer.listen());
  const QList<SyncEvent> events = x.run(up.peer.port());
  const QStringList lines = describeAll(events);
  EXPECT_TRUE(lines.filter("established").isEmpty()) << lines.join('\n').toStdString();
  const SyncResult& r = completedOf(events).result;
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind(), SyncFailureKind::authRejected) << lines.join('\n').toStdString();
}

// A session counts as secure only when it ended ok with authentication; the messages it brings
// are marked by that.
TEST(FtnTransport, TrustFollowsAuthenticationAndTheSessionsEnd) {
  struct Row {
    const char* name;
    QString password;
    QString established;
    QString security;
  } rows[] = {
      {"plain password", "point-pw-41", "established plain trusted", "secure"},
      {"no password", "", "established none untrusted", "insecure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange x;
    x.password = row.password;
    Uplink up;
    up.outgoing = {{"0000feed.pkt", twoMessagePacket()}};
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    EXPECT_TRUE(lines.contains(row.established)) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("message "),
              (QStringList{"message first " + row.security, "message second " + row.security}));
  }
}

// The uplink acknowledges our file in ND mode and is gone before it proves the commit: the file
// is accounted, its status and bytes stay. Next time the uplink has lost its copy and asks from
// 0: the bytes go out again and the status is settled only then.
TEST(FtnTransport, AnUnprovenFileIsSentAgainWhenTheUplinkLostItsCopy) {
  Exchange x;
  const QByteArray bytes = patternBytes(50000, 4);
  const qint64 id = x.queue("0000abcd.pkt", bytes);
  {
    Uplink up;
    up.options = "NR ND";
    up.closeAfterFirstGot = true;
    ASSERT_TRUE(up.peer.listen());
    const QList<SyncEvent> events = x.run(up.peer.port());
    const QStringList lines = describeAll(events);
    EXPECT_TRUE(lines.contains("log delivered 0000abcd.pkt")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(
        "log 0000abcd.pkt was acknowledged but the remote has not proven it committed the file "
        "(ND) — it will be re-offered next time, without bytes"));
    EXPECT_FALSE(completedOf(events).result.ok);
    EXPECT_EQ(x.row(id).status(), SpoolStatus::tossed);
    EXPECT_FALSE(QFile::exists(x.dir + "/0000abcd.pkt"));
    const std::optional<NdStatus> status = x.ndStore().load();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->fields(), (NdStatus::Fields{"0000abcd.pkt", 50000, 0, {id}, 0}));
    EXPECT_EQ(fileBytesOrMissing(x.ndStore().copyPath()), bytes);
  }
  {
    Uplink up;
    up.options = "NR ND";
    up.ndStatusNames = {"0000abcd.pkt"};
    up.ndAnswer = Uplink::NdAnswer::getFromZero;
    ASSERT_TRUE(up.peer.listen());
    const QList<SyncEvent> events = x.run(up.peer.port());
    const QStringList lines = describeAll(events);
    EXPECT_TRUE(lines.contains(
        "log re-offering ND status 0000abcd.pkt (50000 bytes) so the remote can commit its held "
        "copy"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(
        "log remote M_GET ND status 0000abcd.pkt at 0 — it no longer holds the copy; sending it "
        "again from there"));
    for (const QString& line : lines) EXPECT_FALSE(line.endsWith("resolved")) << line.toStdString();
    EXPECT_EQ(up.received.value("0000abcd.pkt"), bytes);
    EXPECT_EQ(lines.last(), "completed ok 0");
    EXPECT_FALSE(QFile::exists(x.ndStore().path()));
    EXPECT_FALSE(QFile::exists(x.ndStore().copyPath()));
  }
}

// The other ways an ND status from the last session goes: settled, refused, or dropped because a
// queued file has its name.
TEST(FtnTransport, NdStatusSettlementRefusalAndCollision) {
  {
    SCOPED_TRACE("settled and resolved");
    Exchange x;
    const qint64 a = x.queue("a.pkt", "aaa");
    const qint64 b = x.queue("b.pkt", "bbb");
    ASSERT_TRUE(x.ndStore().save(NdStatus(NdStatus::Fields{"s.zip", 6, 1765000000, {a, b}, 0})));
    Uplink up;
    up.options = "NR ND";
    up.ndStatusNames = {"s.zip"};
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    EXPECT_EQ(lines[2],
              "log ND status s.zip: 2 queued message(s) were already acknowledged last session "
              "— marked delivered")
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines[3],
              "log re-offering ND status s.zip (6 bytes) so the remote can commit its "
              "held copy");
    EXPECT_TRUE(lines.contains("log remote M_GOT ND status s.zip — resolved"));
    EXPECT_EQ(x.row(a).status(), SpoolStatus::tossed);
    EXPECT_FALSE(QFile::exists(x.dir + "/b.pkt"));
    EXPECT_EQ(up.offers, (QStringList{"s.zip 6 1765000000 -1"}));
    EXPECT_FALSE(QFile::exists(x.ndStore().path()));
  }
  {
    SCOPED_TRACE("refused with M_SKIP");
    Exchange x;
    ASSERT_TRUE(x.ndStore().save(NdStatus(NdStatus::Fields{"s.zip", 6, 1765000000, {}, 1})));
    Uplink up;
    up.options = "NR ND";
    up.ndStatusNames = {"s.zip"};
    up.ndAnswer = Uplink::NdAnswer::skip;
    ASSERT_TRUE(up.peer.listen());
    const QList<SyncEvent> events = x.run(up.peer.port());
    const SyncResult& r = completedOf(events).result;
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind(), SyncFailureKind::remoteError);
    EXPECT_EQ(x.ndStore().load()->skips(), 2);
    EXPECT_TRUE(describeAll(events).contains("established plain untrusted"));
  }
  {
    SCOPED_TRACE("collision with a queued file");
    Exchange x;
    x.queue("c.pkt", "new content");
    ASSERT_TRUE(x.ndStore().save(NdStatus(NdStatus::Fields{"c.pkt", 3, 0, {}, 0})));
    Uplink up;
    up.options = "NR ND";
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    EXPECT_EQ(lines[2], "log ND status c.pkt collides with a queued file — dropped")
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("re-offering").size(), 0);
    EXPECT_EQ(up.offers, (QStringList{"c.pkt 11 0 -1", "c.pkt 11 0 0"}));
    EXPECT_EQ(up.received.value("c.pkt"), "new content");
    EXPECT_FALSE(QFile::exists(x.ndStore().path()));
  }
}

// Progress of one phase: with the clock standing still it is never repeated, with seconds between
// the reports it is.
TEST(FtnTransport, ProgressOfOnePhaseIsRepeatedOnlyAfterASecond) {
  TickingClock ticking;
  for (const Clock* clock :
       {static_cast<const Clock*>(nullptr), static_cast<const Clock*>(&ticking)}) {
    SCOPED_TRACE(clock ? "ticking" : "standing still");
    Exchange x;
    x.clockInstead = clock;
    x.queue("00000001.pkt", patternBytes(200000, 1));
    Uplink up;
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    const qsizetype established = indexOf(lines, "established");
    int repeats = 0;
    QString last;
    for (qsizetype i = 6; i < established; ++i) {
      if (!lines[i].startsWith("progress")) continue;
      if (lines[i] == last) ++repeats;
      last = lines[i];
    }
    if (clock)
      EXPECT_GT(repeats, 0) << lines.join('\n').toStdString();
    else
      EXPECT_EQ(repeats, 0) << lines.join('\n').toStdString();
  }
}

// An error after the session (here the toss) is reported under its step and phase.
TEST(FtnTransport, AFailingTossEndsTheExchangeUnderItsStep) {
  Exchange x;
  BrokenToss broken;
  x.tossInstead = &broken;
  Uplink up;
  ASSERT_TRUE(up.peer.listen());
  const QList<SyncEvent> events = x.run(up.peer.port());
  const QStringList lines = describeAll(events);
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[lines.size() - 2], "error tossing failed: the toss broke");
  const SyncResult& r = completedOf(events).result;
  EXPECT_EQ(r.errors, QStringList{"tossing failed: the toss broke"});
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind(), SyncFailureKind::other);
  EXPECT_EQ(r.failure->phase(), SyncPhase::receiving);
}

// A listener that cancels gets nothing more: the connection is closed and no SyncCompleted comes.
TEST(FtnTransport, CancellingClosesTheConnectionWithoutACompletion) {
  Exchange x;
  Uplink up;
  bool sawPassword = false;
  up.peer.onFrame = [&](ScriptedBinkpPeer&, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (c && c->is(BinkpCommand::pwd)) sawPassword = true;  // and never answered
  };
  ASSERT_TRUE(up.peer.listen());
  auto sub = x.start(up.peer.port());
  ASSERT_TRUE(spinUntil([&] { return sawPassword; }));
  sub.cancel();
  EXPECT_TRUE(spinUntil([&] { return up.peer.closed(); }, 5000));
  settleEvents(100);
  EXPECT_FALSE(x.done);
  EXPECT_EQ(describeAll(x.events).filter("completed").size(), 0);
}

namespace {
namespace ftn_transport_test_detail {

// Refuses every attempt from the event loop, as a port without a listener does, and records
// "<address> <port>" of each: nothing is dialled, whatever listens on this machine.
class RefusingConnector final : public TcpConnector {
 public:
  QStringList attempts;

  std::unique_ptr<PendingConnect> start(const QHostAddress& address, quint16 port,
                                        Callbacks callbacks) override {
    attempts.append(address.toString() + ' ' + QString::number(port));
    auto pending = std::make_unique<Pending>();
    QTimer::singleShot(0, pending.get(), [failed = std::move(callbacks.failed)] {
      failed(std::make_exception_ptr(socketErrorFromErrno(ECONNREFUSED)));
    });
    return pending;
  }

 private:
  struct Pending final : PendingConnect, QObject {};
};

}  // namespace ftn_transport_test_detail
}  // namespace

TEST(FtnTransport, AServerWithoutAPortDialsTheBinkpPort) {
  Exchange x;
  x.host = "::1";
  x.withoutPort = true;
  RefusingConnector connector;
  x.connectorInstead = &connector;
  const QStringList lines = describeAll(x.run(1));
  EXPECT_EQ(connector.attempts, QStringList{"::1 24554"});
  ASSERT_GE(lines.size(), 4) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[1], "log connecting to [::1]:24554");
  EXPECT_TRUE(lines[3].startsWith("error connect to ::1 failed: [::1]:24554: "))
      << lines[3].toStdString();
  EXPECT_EQ(lines.last(), "completed failed 0");
}

namespace {
namespace ftn_transport_test_detail {

// Fails the move of a received file into the spool directory, as a crash at that moment would
// leave it; every other rename goes through.
bool failingMoveOfReceivedPackets(const QString& from, const QString& to, bool replaceExisting) {
  if (to.endsWith("/0000feed.pkt")) {
    errno = EIO;
    return false;
  }
  const QByteArray f = QFile::encodeName(from);
  const QByteArray t = QFile::encodeName(to);
  if (replaceExisting) return ::rename(f.constData(), t.constData()) == 0;
  if (::link(f.constData(), t.constData()) != 0) return false;
  return ::unlink(f.constData()) == 0;
}

}  // namespace ftn_transport_test_detail
}  // namespace

// A received file recorded but not yet moved into place when the exchange broke is finished by
// the next exchange before it starts (the row is not written twice), and tossed once.
TEST(FtnTransport, AReceptionCutShortIsFinishedByTheNextExchange) {
  Exchange x;
  {
    const auto real = atomic_file_testing::setRenameFunction(&failingMoveOfReceivedPackets);
    Uplink up;
    up.outgoing = {{"0000feed.pkt", twoMessagePacket()}};
    ASSERT_TRUE(up.peer.listen());
    const QList<SyncEvent> events = x.run(up.peer.port());
    atomic_file_testing::setRenameFunction(real);
    EXPECT_FALSE(completedOf(events).result.ok) << describeAll(events).join('\n').toStdString();
    EXPECT_EQ(describeAll(events).filter("message ").size(), 0);
  }
  Uplink up;
  up.outgoing = {{"0000feed.pkt", twoMessagePacket()}};  // offered again: it never saw M_GOT
  ASSERT_TRUE(up.peer.listen());
  const QStringList lines = describeAll(x.run(up.peer.port()));
  EXPECT_TRUE(lines.contains(
      "log recorded 0000feed.pkt — its reception was cut short in an earlier exchange"))
      << lines.join('\n').toStdString();
  EXPECT_EQ(lines.filter("message "),
            (QStringList{"message first secure", "message second secure"}));
  int rows = 0;
  for (const SpoolEntry& e : x.spool.rows())
    if (e.direction() == SpoolDirection::inbound && e.filename() == "0000feed.pkt") ++rows;
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(fileBytesOrMissing(x.dir + "/0000feed.pkt"), twoMessagePacket());
}

namespace {
namespace ftn_transport_test_detail {

QStringList argumentsOf(const QList<CommandFrame>& frames) {
  QStringList out;
  for (const CommandFrame& c : frames) out.append(c.argument());
  return out;
}

}  // namespace ftn_transport_test_detail
}  // namespace

// Two attach groups whose files share a wire name: the second group goes in batch 2, and the
// uplink cuts its file mid-way. The exchange fails with the cut; the first group is delivered,
// the second stays queued whole, and the next exchange resumes its file where the cut left it.
TEST(FtnTransport, ADeferredFileCutMidWayFailsTheExchangeAndIsResumedNextTime) {
  Exchange x;
  const QByteArray reportA = patternBytes(20000, 1);
  const QByteArray reportB = patternBytes(90000, 2);
  const qint64 a =
      x.queue("att-0000aaaa-1-report.txt", reportA, SpoolFileKind::file, "report.txt", "0000aaaa");
  const qint64 aPkt = x.queue("0000aaaa.pkt", "netmail a", SpoolFileKind::packet, {}, "0000aaaa");
  const qint64 b =
      x.queue("att-0000bbbb-1-report.txt", reportB, SpoolFileKind::file, "report.txt", "0000bbbb");
  const qint64 bPkt = x.queue("0000bbbb.pkt", "netmail b", SpoolFileKind::packet, {}, "0000bbbb");
  const QString options = "NR CRAM-MD5-00112233445566778899aabbccddeeff";
  QMap<QString, QByteArray> kept;
  QStringList log;
  {
    Uplink up;
    up.options = options;
    up.cutOffer = "report.txt 90000";
    up.cutAfter = 40000;
    ASSERT_TRUE(up.peer.listen());
    const QList<SyncEvent> events = x.run(up.peer.port());
    const QStringList lines = describeAll(events);
    log += lines;
    const SyncResult& r = completedOf(events).result;
    EXPECT_FALSE(r.ok) << lines.join('\n').toStdString();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind(), SyncFailureKind::connectionClosed);
    EXPECT_TRUE(r.errors.value(0).startsWith(
        "connection closed while waiting for remote M_EOB, M_GOT/M_SKIP for "))
        << r.errors.join("; ").toStdString();
    EXPECT_EQ(up.received.value("0000aaaa.pkt"), "netmail a");
    EXPECT_FALSE(up.received.contains("0000bbbb.pkt"));  // the netmail waits behind its file
    EXPECT_EQ(x.row(a).status(), SpoolStatus::tossed);
    EXPECT_EQ(x.row(aPkt).status(), SpoolStatus::tossed);
    EXPECT_EQ(x.row(b).status(), SpoolStatus::received);
    EXPECT_EQ(x.row(bPkt).status(), SpoolStatus::received);
    EXPECT_EQ(fileBytesOrMissing(x.dir + "/att-0000bbbb-1-report.txt"), reportB);
    kept = up.partials;
    ASSERT_GE(kept.value("report.txt 90000").size(), 40000);
    ASSERT_LT(kept.value("report.txt 90000").size(), 90000);
  }
  {
    Uplink up;
    up.options = options;
    up.partials = kept;
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    log += lines;
    const QString resumedAt = QString::number(kept.value("report.txt 90000").size());
    EXPECT_TRUE(
        lines.contains("log remote M_GET report.txt at " + resumedAt + " — sending from there"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), "completed ok 0");
    EXPECT_EQ(up.received.value("report.txt"), reportB);
    EXPECT_EQ(up.received.value("0000bbbb.pkt"), "netmail b");
    EXPECT_FALSE(up.received.contains("0000aaaa.pkt"));
    EXPECT_EQ(x.row(b).status(), SpoolStatus::tossed);
    EXPECT_EQ(x.row(bPkt).status(), SpoolStatus::tossed);
  }
  EXPECT_EQ(linesLeaking(log, x.password), QStringList());
}

// The uplink offers two different files under one name, size and time in one session: the first
// is received, the second refused with M_SKIP (never acknowledged unseen) and received whole in
// the next session.
TEST(FtnTransport, TwoFilesOfOneNameSizeAndTimeArriveOneNowAndOneNextTime) {
  Exchange x;
  const QByteArray one = patternBytes(5000, 7);
  const QByteArray two = patternBytes(5000, 8);
  QStringList log;
  {
    Uplink up;
    up.outgoing = {{"report.txt", one}, {"report.txt", two}};
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    log += lines;
    EXPECT_EQ(lines.last(), "completed ok 0") << lines.join('\n').toStdString();
    EXPECT_EQ(argumentsOf(up.peer.commands(BinkpCommand::got)),
              QStringList{"report.txt 5000 1765000000"});
    EXPECT_EQ(argumentsOf(up.peer.commands(BinkpCommand::skip)),
              QStringList{"report.txt 5000 1765000000 0"});
    EXPECT_TRUE(lines.contains(
        "log report.txt offered again this session — M_SKIP, the sender keeps it for the next "
        "session"));
  }
  {
    Uplink up;
    up.outgoing = {{"report.txt", two}};  // what it kept
    ASSERT_TRUE(up.peer.listen());
    const QStringList lines = describeAll(x.run(up.peer.port()));
    log += lines;
    EXPECT_EQ(lines.last(), "completed ok 0") << lines.join('\n').toStdString();
    EXPECT_EQ(argumentsOf(up.peer.commands(BinkpCommand::got)),
              QStringList{"report.txt 5000 1765000000"});
    EXPECT_TRUE(lines.filter("already received").isEmpty());
  }
  QList<QByteArray> arrived;
  for (const SpoolEntry& e : x.spool.rows())
    if (e.direction() == SpoolDirection::inbound)
      arrived.append(fileBytesOrMissing(x.dir + '/' + e.filename()));
  EXPECT_EQ(arrived, (QList<QByteArray>{one, two}));
  EXPECT_EQ(linesLeaking(log, x.password), QStringList());
}
