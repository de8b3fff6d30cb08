// Whole FTN exchanges against binkd on loopback, through a relay that cuts the first connection
// mid-file: the next exchange completes both directions byte-identical, and every message of the
// uplink's packet reaches the store exactly once, however many exchanges follow. Two attach groups
// whose files share a wire name: each file reaches binkd once and is accounted by its own M_GOT.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

#include "ftn/ftn_transport.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/binkd_fixture.h"
#include "testing/binkp/log_secrets.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/qt_printers.h"
#include "testing/tcp_cut_relay.h"
#include "testing/test_support.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace ftn_transport_binkd_test_detail {

// A packet of `count` netmails of about 2 KB each, subjects "<prefix> <n>".
QByteArray bigPacket(const QByteArray& prefix, int count) {
  using namespace lw::pkt_test;
  QByteArray p = plainHeader();
  for (int i = 1; i <= count; ++i) {
    QByteArray text;
    for (int line = 0; line < 30; ++line)
      text += prefix + ' ' + QByteArray::number(i) + " line " + QByteArray::number(line) +
              " of a message long enough to span frames\r";
    p += packed("Point", "Sysop", prefix + ' ' + QByteArray::number(i), text);
  }
  return p + terminator();
}

// A spool ledger that shows each outbound row to a watcher just before the row is marked
// acknowledged or delivered.
class WatchedSpool : public FakeSpoolRepository {
 public:
  std::function<void(const SpoolEntry&)> beforeMark;

  QCoro::Task<> markAcked(qint64 id, QDateTime at) override {
    co_await watch(id);
    co_await FakeSpoolRepository::markAcked(id, at);
  }
  QCoro::Task<> markTossedAll(QList<qint64> ids, QDateTime at) override {
    for (qint64 id : ids) co_await watch(id);
    co_await FakeSpoolRepository::markTossedAll(ids, at);
  }

 private:
  QCoro::Task<> watch(qint64 id) {
    const std::optional<SpoolEntry> row = co_await getById(id);
    if (row && row->direction() == SpoolDirection::outbound && beforeMark) beforeMark(*row);
  }
};

// The spool, ledger and toss of our point, and the engine's part of storing what arrives: the
// subjects stored, each entry's toss progress and its end.
struct Point {
  QTemporaryDir root;
  QString dir = root.path() + "/server_1";
  WatchedSpool spool;
  FakeGroupRepository groups;
  SpoolTosserPort toss{groups, spool, SystemClock::instance()};
  QStringList stored;
  QStringList log;

  qint64 queue(const QString& filename, const QByteArray& bytes,
               SpoolFileKind kind = SpoolFileKind::packet, std::optional<QString> wireName = {},
               std::optional<QString> groupId = {}) {
    QDir().mkpath(dir);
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
    e.receivedAt = QDateTime::currentDateTime();
    return awaitTask(spool.upsert(SpoolEntry(e)));
  }

  SyncResult exchange(quint16 port, const QString& password) {
    FtnTransportSettings settings;
    settings.spoolRoot = root.path();
    settings.versionText = "LarkwingZireze/0.1.20+102 (Linux) binkp/1.1";
    settings.lingerTimeout = std::chrono::milliseconds(300);
    FtnTransport transport(FtnTransportPorts{spool, toss, SystemClock::instance()}, settings);
    ServerConfig::Fields s;
    s.id = 1;
    s.host = "127.0.0.1";
    s.port = port;
    s.password = password;
    s.userName = "Test Point";
    s.identity = NodeIdentity(*FtnAddress::tryParse(BinkdFixture::kPoint));
    s.uplink = FtnAddress::tryParse(BinkdFixture::kNode);
    SyncResult result;
    bool done = false;
    auto sub = transport.sync(ServerConfig(s), SyncScope{}, SyncState::neverSynced())
                   .listen([&](const SyncEvent& e) { consume(e, result); },
                           [&](std::exception_ptr) { done = true; }, [&] { done = true; });
    EXPECT_TRUE(spinUntil([&] { return done; }, 60000));
    return result;
  }

  // binkd keeps the point busy until it has noticed that a cut session is gone.
  SyncResult exchangeWhenFree(quint16 port, const QString& password) {
    for (int attempt = 0;; ++attempt) {
      SyncResult r = exchange(port, password);
      if (r.ok || !r.failure || r.failure->kind() != SyncFailureKind::remoteBusy || attempt == 40)
        return r;
      QEventLoop wait;
      QTimer::singleShot(250, &wait, &QEventLoop::quit);
      wait.exec();
    }
  }

  void consume(const SyncEvent& e, SyncResult& result) {
    if (const auto* l = std::get_if<SyncLog>(&e)) log.append(l->text);
    if (const auto* m = std::get_if<SyncMessageReceived>(&e)) {
      stored.append(m->message.subject());
      if (m->spoolEntryId && m->indexInEntry)
        awaitTask(spool.markTossProgress(*m->spoolEntryId, *m->indexInEntry + 1));
    }
    if (const auto* d = std::get_if<SyncSpoolFileDone>(&e))
      awaitTask(spool.markTossed(d->spoolEntryId, QDateTime::currentDateTime()));
    if (const auto* c = std::get_if<SyncCompleted>(&e)) result = c->result;
  }
};

// The contents of the files in a directory, sorted.
QList<QByteArray> contentsIn(const QString& dir) {
  QList<QByteArray> out;
  for (const QString& name : QDir(dir).entryList(QDir::Files))
    out.append(fileBytesOrMissing(dir + '/' + name));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ftn_transport_binkd_test_detail
}  // namespace

using namespace ftn_transport_binkd_test_detail;

TEST(FtnTransportBinkd, ACutExchangeIsCompletedByTheNextAndEveryMessageIsStoredOnce) {
  LW_REQUIRE_PEER_PROGRAM(binkdPath, "binkd");
  BinkdFixture binkd;
  const BinkdOptions options;
  ASSERT_TRUE(binkd.start(binkdPath, options)) << binkd.errorText().toStdString();
  const QByteArray down = bigPacket("down", 200);
  const QByteArray up = bigPacket("up", 150);
  ASSERT_GT(down.size(), 300000);
  ASSERT_TRUE(binkd.queueForPoint("0000feed.pkt", down));
  Point point;
  const qint64 upId = point.queue("00001234.pkt", up);
  TcpCutRelay relay(QHostAddress::LocalHost, binkd.port());
  ASSERT_TRUE(relay.listen());
  relay.cutAfter(TcpCutRelay::Direction::fromTarget, 200000);

  const SyncResult first = point.exchange(relay.port(), options.password);
  EXPECT_EQ(relay.cuts(), 1);
  EXPECT_FALSE(first.ok);
  EXPECT_TRUE(point.stored.isEmpty());  // nothing is tossed after a failed exchange

  const SyncResult second = point.exchangeWhenFree(relay.port(), options.password);
  EXPECT_TRUE(second.ok) << second.errors.join("; ").toStdString();
  EXPECT_EQ(fileBytesOrMissing(binkd.inbound() + "/00001234.pkt"), up);
  EXPECT_EQ(fileBytesOrMissing(point.dir + "/0000feed.pkt"), down);
  EXPECT_EQ(awaitTask(point.spool.getById(upId))->status(), SpoolStatus::tossed);
  EXPECT_FALSE(QFile::exists(point.dir + "/00001234.pkt"));
  EXPECT_EQ(second.received, 200);
  // The download went on from what the first exchange kept, not from 0.
  EXPECT_FALSE(point.log.filter("0000feed.pkt offered NR — requesting from ")
                   .filter(QRegularExpression("from [1-9]"))
                   .isEmpty());
  EXPECT_FALSE(QFile::exists(point.dir + "/.nd-status.json"));
  EXPECT_FALSE(QFile::exists(point.dir + "/.nd-status.data"));

  // Another exchange finds nothing new: no message is stored twice.
  const SyncResult third = point.exchangeWhenFree(binkd.port(), options.password);
  EXPECT_TRUE(third.ok) << third.errors.join("; ").toStdString();
  EXPECT_EQ(third.received, 0);
  QStringList expected;
  for (int i = 1; i <= 200; ++i) expected.append("down " + QString::number(i));
  EXPECT_EQ(point.stored, expected);
  EXPECT_EQ(linesLeaking(point.log, options.password), QStringList());
  if (HasFailure() || qEnvironmentVariableIsSet("LW_DUMP")) {
    for (const QString& line : point.log) std::cerr << line.toStdString() << "\n";
    std::cerr << binkd.log().toStdString();
  }
}

// Two netmails whose attachments have one wire name: the second group waits for the next batch
// whole. Every file reaches binkd's inbound once, every row is marked only once its own file is
// there, and the next exchange has nothing to send.
TEST(FtnTransportBinkd, TwoAttachGroupsWithOneWireNameAreEachDeliveredByTheirOwnFiles) {
  LW_REQUIRE_PEER_PROGRAM(binkdPath, "binkd");
  BinkdFixture binkd;
  const BinkdOptions options;
  ASSERT_TRUE(binkd.start(binkdPath, options)) << binkd.errorText().toStdString();
  Point point;
  const QByteArray reportA = QByteArray("report of the first netmail\n").repeated(400);
  const QByteArray reportB = QByteArray("the second one's report\n").repeated(900);
  const QByteArray netmailA = lw::pkt_test::plainHeader() +
                              lw::pkt_test::packed("Point", "Sysop", "first", "see report\r") +
                              lw::pkt_test::terminator();
  const QByteArray netmailB = lw::pkt_test::plainHeader() +
                              lw::pkt_test::packed("Point", "Sysop", "second", "see report\r") +
                              lw::pkt_test::terminator();
  const QList<qint64> rows = {
      point.queue("att-0000aaaa-1-report.txt", reportA, SpoolFileKind::file, "report.txt",
                  "0000aaaa"),
      point.queue("0000aaaa.pkt", netmailA, SpoolFileKind::packet, {}, "0000aaaa"),
      point.queue("att-0000bbbb-1-report.txt", reportB, SpoolFileKind::file, "report.txt",
                  "0000bbbb"),
      point.queue("0000bbbb.pkt", netmailB, SpoolFileKind::packet, {}, "0000bbbb"),
  };
  // binkd acknowledges in ND mode: an acknowledged file waits whole in its temporary directory
  // until our next frame proves the acknowledgement, then moves to its inbound.
  QStringList markedEarly;
  point.spool.beforeMark = [&](const SpoolEntry& row) {
    const QByteArray bytes = fileBytesOrMissing(point.dir + '/' + row.filename());
    if (!contentsIn(binkd.inbound()).contains(bytes) &&
        !contentsIn(binkd.peer().path("temp")).contains(bytes))
      markedEarly.append(row.filename());
  };

  const SyncResult first = point.exchange(binkd.port(), options.password);
  EXPECT_TRUE(first.ok) << first.errors.join("; ").toStdString();
  EXPECT_TRUE(markedEarly.isEmpty()) << markedEarly.join(", ").toStdString();
  QList<QByteArray> expected{reportA, reportB, netmailA, netmailB};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contentsIn(binkd.inbound()), expected);
  for (qint64 id : rows) {
    const SpoolEntry row = *awaitTask(point.spool.getById(id));
    EXPECT_EQ(row.status(), SpoolStatus::tossed) << row.filename().toStdString();
    EXPECT_FALSE(QFile::exists(point.dir + '/' + row.filename()));
  }
  EXPECT_FALSE(point.log.filter("restart round aborted").size());

  const qsizetype secondStart = point.log.size();
  const SyncResult second = point.exchangeWhenFree(binkd.port(), options.password);
  EXPECT_TRUE(second.ok) << second.errors.join("; ").toStdString();
  EXPECT_TRUE(point.log.mid(secondStart).filter(QRegularExpression("^offered ")).isEmpty());
  EXPECT_EQ(contentsIn(binkd.inbound()), expected);
  EXPECT_EQ(linesLeaking(point.log, options.password), QStringList());
  if (HasFailure() || qEnvironmentVariableIsSet("LW_DUMP")) {
    for (const QString& line : point.log) std::cerr << line.toStdString() << "\n";
    std::cerr << binkd.log().toStdString();
  }
}
