// Refreshing networks from the local HTTPS server: what counts as unchanged, as a failure with or
// without a check, the failure count of manual refreshes, manifests against the installed issue,
// shared refreshes; the due-check's table and what it skips.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "nodelist/crc16.h"
#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"
#include "testing/https_test_server.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using namespace lw;
using namespace std::chrono_literals;
using lw::testing::FakeNodelistNetworks;
using lw::testing::HttpsTestServer;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace {
namespace refresh_test_detail {

// A nodelist of day `day` of 2024 with 30 nodes, its header CRC right unless `badCrc`.
QByteArray listText(int day, bool badCrc = false, const QByteArray& salt = {}) {
  // The zone and host lines plus the 30 nodes below make 32 entries, the entryCount that
  // installedUrlNetwork() records. The salt changes the host's name and so the digest, while the
  // issue day stays the same.
  QByteArray body =
      "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
      "Host,5020,Net_" +
      salt + ",Moscow,Sysop,-Unpublished-,300,CM\r\n";
  for (int i = 1; i <= 30; ++i)
    body += "," + QByteArray::number(i) + ",Node_" + QByteArray::number(i) +
            ",City,Sysop,-Unpublished-,300,CM\r\n";
  const QByteArray header = ";A Nodelist issue " + QByteArray::number(day) + " of 2024";
  // The header is passed here without its " : 12345" ending, so the sum must not depend on that
  // ending, or the finished text would fail its own check.
  int crc = *nodelistCrc16(header + "\r\n" + body);
  // The remainder keeps the wrong value within 16 bits: 65535 becomes 0, not 65536, and it still
  // differs from the right one.
  if (badCrc) crc = (crc + 1) % 65536;
  return header + " : " + QByteArray::number(crc).rightJustified(5, '0') + "\r\n" + body;
}

// toHex() writes lower-case digits, so digests compared as text must be lower-case too.
QString sha(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Digest and size are taken from the bytes to be served, but the day is the caller's word and is
// not read from the file. The arg() call with several strings fills the places in one pass, so a
// percent sign inside the URL is not taken for a place.
QByteArray manifestFor(const QString& url, const QByteArray& file, int day) {
  return QStringLiteral(R"({"url":"%1","sha256":"%2","year":2024,"day":%3,"size":%4})")
      .arg(url, sha(file), QString::number(day), QString::number(file.size()))
      .toUtf8();
}

// Runs a real service against a fake table of networks, a store in a temporary directory and a
// local HTTPS server. The member order matters at the end of a test: sub is destroyed before the
// events list its listener appends to, and service before the clock it holds a pointer to.
class NodelistRefreshTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  lw::testing::VirtualTime time{1767225600000LL};  // 2026-01-01
  std::shared_ptr<FakeNodelistNetworks> rows = std::make_shared<FakeNodelistNetworks>();
  std::shared_ptr<NodelistStore> store = std::make_shared<NodelistStore>(dir.filePath("nodelists"));
  std::unique_ptr<NodelistService> service;
  HttpsTestServer server;
  QList<NodelistEvent> events;
  Subscription<NodelistEvent> sub;

  void SetUp() override {
    ASSERT_TRUE(server.start());
    QDir().mkpath(store->root());
    // The same virtual clock is passed for both time arguments, so the tests can compare recorded
    // times with time.now() exactly.
    service = std::make_unique<NodelistService>(nullptr, rows, store, &time, &time);
    // The local server's certificate comes from a test CA that no system store knows, so the
    // client has to be given that CA as a root.
    service->cdn.trustedRoots = QList<QSslCertificate>{HttpsTestServer::caCertificate()};
    // Zero takes chance out of the jitter; the tests about jitter put in their own function.
    service->random = [](qint64) { return qint64(0); };
    sub = service->events().listen([this](const NodelistEvent& e) { events.append(e); });
  }

  // A URL network with day 5 of 2024 installed (right CRC, 32 entries).
  void installedUrlNetwork(const QString& domain = "fidonet",
                           std::function<void(NodelistNetwork::Fields&)> edit = {}) {
    // The file on disk and the row must describe the same issue: name, year, day, digest and entry
    // count all follow from this text.
    const QByteArray text = listText(5);
    QDir().mkpath(store->dirFor(domain));
    QFile f(store->fileFor(domain, "2024.005.nl"));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    NodelistNetwork::Fields r;
    r.domain = domain;
    r.displayName = domain;
    r.defaultZone = 2;
    r.generation = 100;
    r.sourceKind = NodelistSourceKind::url;
    r.sourceUrl = server.url("/" + domain + "/latest");
    r.currentFile = QStringLiteral("2024.005.nl");
    r.issueYear = 2024;
    r.issueDay = 5;
    r.entryCount = 32;
    r.sha256 = sha(text);
    r.crcOk = true;
    r.installedFrom = NodelistInstalledFrom::url;
    r.zones = {2};
    // The edit runs after the defaults, so a test can override whichever field it needs. The check
    // is needed because calling an empty std::function throws.
    if (edit) edit(r);
    rows->put(NodelistNetwork(r));
  }
  // Returns a copy of the row as it is now, so a test has to call it again after a refresh to see
  // the changes.
  NodelistNetwork row(const QString& domain = "fidonet") { return rows->rows.at(domain); }
  NodelistRefreshResult refresh(bool manual = false, const QString& domain = "fidonet") {
    return runTask(service->refresh(domain, manual), 20000);
  }
  bool anyFailedEvent() const {
    return std::any_of(events.begin(), events.end(),
                       [](const NodelistEvent& e) { return e.kind == NodelistEventKind::failed; });
  }
};

// 62 hours 40 minutes before the virtual clock's start, so a check time left alone cannot be
// mistaken for a newly recorded one.
const QDateTime kEarlier = QDateTime::fromMSecsSinceEpoch(1767000000000LL, Qt::UTC);

// An older issue from the source is a good answer, not a failure: the check and the ETag are
// recorded and old errors are cleared, while the installed file stays.
TEST_F(NodelistRefreshTest, RefusedOnlyAsNotNewerIsUnchanged) {
  // The row starts with failures and an error text, so that their clearing can be seen.
  installedUrlNetwork("fidonet", [](NodelistNetwork::Fields& r) {
    r.failureCount = 3;
    r.lastError = QStringLiteral("timed out reading the body");
  });
  server.routeFile("/fidonet/latest", listText(4), "\"v4\"");  // an older issue
  EXPECT_EQ(refresh(), (NodelistRefreshResult{NodelistEventKind::unchanged, std::nullopt}));
  EXPECT_EQ(row().failureCount(), 0);
  EXPECT_FALSE(row().lastError());
  EXPECT_EQ(row().lastCheckAt(), time.now());
  // The ETag is kept although its file was not installed.
  EXPECT_EQ(row().etag(), std::optional<QString>("\"v4\""));
  EXPECT_EQ(row().currentFile(), std::optional<QString>("2024.005.nl"));
  EXPECT_FALSE(anyFailedEvent());
  EXPECT_EQ(events.first(), (NodelistEvent{"fidonet", NodelistEventKind::checking, std::nullopt}));
  EXPECT_EQ(events.last(), (NodelistEvent{"fidonet", NodelistEventKind::unchanged, std::nullopt}));
}

// Both halves end as failed and raise the count; they differ in lastCheckAt, which moves when the
// service gave an answer and stays when it could not be reached properly.
TEST_F(NodelistRefreshTest, FailuresWithAndWithoutACheck) {
  // Starting from 1 shows that the failure is added to the count: the result must be 2.
  installedUrlNetwork("fidonet", [](NodelistNetwork::Fields& r) { r.failureCount = 1; });
  // Refused as integrity: the service answered, so the check is recorded.
  server.routeFile("/fidonet/latest", listText(6, true));
  NodelistRefreshResult result = refresh();
  EXPECT_EQ(result.kind, NodelistEventKind::failed);
  EXPECT_EQ(result.message, std::optional<QString>("header CRC mismatch"));
  EXPECT_EQ(row().lastCheckAt(), time.now());
  EXPECT_EQ(row().lastAttemptAt(), time.now());
  EXPECT_EQ(row().failureCount(), 2);
  EXPECT_EQ(row().lastError(), result.message);
  EXPECT_EQ(events.last(), (NodelistEvent{"fidonet", NodelistEventKind::failed, result.message}));

  // A network failure: no check.
  installedUrlNetwork("othernet", [](NodelistNetwork::Fields& r) { r.lastCheckAt = kEarlier; });
  HttpsTestServer::Response broken;
  // A server error status stands for the network failure here; the message text is left open and
  // is only compared with what the row stores.
  broken.status = 503;
  server.route("/othernet/latest", broken);
  result = refresh(false, "othernet");
  EXPECT_EQ(result.kind, NodelistEventKind::failed);
  ASSERT_TRUE(result.message);
  // The attempt failed before there was anything to judge, so the earlier check time must survive.
  EXPECT_EQ(row("othernet").lastCheckAt(), kEarlier);
  EXPECT_EQ(row("othernet").failureCount(), 1);
  EXPECT_EQ(row("othernet").lastError(), result.message);
}

// The count goes from 5 to 0 at the start and ends at 6, so the failure is added to the count from
// before the reset. An end value of 1 would mean that the earlier failures were forgotten.
TEST_F(NodelistRefreshTest, AManualRefreshResetsTheCountAtItsStartYetEndsOneHigher) {
  installedUrlNetwork("fidonet", [](NodelistNetwork::Fields& r) { r.failureCount = 5; });
  HttpsTestServer::Response broken;
  broken.status = 500;
  server.route("/fidonet/latest", broken);
  // Left empty until the event arrives, so a checking event that never came is told apart from a
  // count of 0.
  std::optional<qint64> atChecking;
  // This second listener reads the row while the refresh is still under way, the one moment when
  // the reset can be seen.
  Subscription<NodelistEvent> probe = service->events().listen([&](const NodelistEvent& e) {
    if (e.kind == NodelistEventKind::checking) atChecking = row().failureCount();
  });
  EXPECT_EQ(refresh(true).kind, NodelistEventKind::failed);
  EXPECT_EQ(atChecking, std::optional<qint64>(0));
  EXPECT_EQ(row().failureCount(), 6);
}

TEST_F(NodelistRefreshTest, WithoutAUrlSourceNothingIsRecorded) {
  installedUrlNetwork("fidonet", [](NodelistNetwork::Fields& r) {
    r.sourceKind = NodelistSourceKind::file;
    r.failureCount = 2;
  });
  // A copy from before the refresh, to show that the attempt time is not touched.
  const NodelistNetwork before = row();
  EXPECT_EQ(refresh(true), (NodelistRefreshResult{NodelistEventKind::failed, "no URL source"}));
  // A domain without a row gets the same answer as a network whose source is a file.
  EXPECT_EQ(refresh(true, "nonet"),
            (NodelistRefreshResult{NodelistEventKind::failed, "no URL source"}));
  EXPECT_EQ(row().failureCount(), 2);
  EXPECT_EQ(row().lastAttemptAt(), before.lastAttemptAt());
  // The refusal comes before the checking event, so listeners hear nothing at all.
  EXPECT_TRUE(events.isEmpty());

  // With a URL source the attempt does count, even if the address cannot be parsed: the new row
  // starts at 0 failures and ends at 1.
  installedUrlNetwork("fidonet", [](NodelistNetwork::Fields& r) { r.sourceUrl = "::not a url"; });
  EXPECT_EQ(refresh(), (NodelistRefreshResult{NodelistEventKind::failed, "bad URL"}));
  EXPECT_EQ(row().failureCount(), 1);
}

// A stored source that parses but names no host, or not https, is refused by the client's rule
// with its address; only one that does not parse at all is a bad URL.
TEST_F(NodelistRefreshTest, ASourceWithoutAHostIsRefusedAsNotHttps) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///etc/passwd", "refusing non-https URL: file:///etc/passwd"},
      {"https:///nodelist", "refusing non-https URL: https:///nodelist"},
      {"http://example.org/nodelist", "refusing non-https URL: http://example.org/nodelist"},
      {"::not a url", "bad URL"},
  };
  for (const auto& c : cases) {
    // Named apart: clang 14 cannot capture a structured binding.
    const char* const source = c.first;
    const char* const failure = c.second;
    // The row is written afresh for each case, so no error text is left over from the case before.
    installedUrlNetwork("fidonet", [&](NodelistNetwork::Fields& r) { r.sourceUrl = source; });
    EXPECT_EQ(refresh(), (NodelistRefreshResult{NodelistEventKind::failed, failure})) << source;
    EXPECT_EQ(row().lastError(), failure) << source;
  }
}

TEST_F(NodelistRefreshTest, AManifestOfTheInstalledIssueFetchesNoFileUntilTheSourceChanges) {
  installedUrlNetwork();
  // The salt gives this file another digest than the installed one, so the day, not equal content,
  // is what makes the issue count as not newer.
  const QByteArray newer = listText(5, false, "B");  // the same day, other content
  server.routeFile("/fidonet/latest", manifestFor(server.url("/files/nodelist.005"), newer, 5));
  server.routeFile("/files/nodelist.005", newer);
  EXPECT_EQ(refresh().kind, NodelistEventKind::unchanged);
  // Day 5 is announced and day 5 is installed, so the manifest alone settles it and the file is
  // not downloaded.
  EXPECT_EQ(server.hits("/files/nodelist.005"), 0);

  // A new source: the baseline is reset and the announced issue is fetched and installed.
  NodelistNetwork changed = row().afterSourceChange();
  rows->put(changed);
  // This flag is what lets the same day through: without it, day 5 would again be no newer than
  // day 5.
  ASSERT_TRUE(row().issueBaselineReset());
  EXPECT_EQ(refresh(), (NodelistRefreshResult{NodelistEventKind::updated, std::nullopt}));
  EXPECT_EQ(server.hits("/files/nodelist.005"), 1);
  // The installed file already has the name 2024.005.nl, so the new one for the same issue gets a
  // number in its name.
  EXPECT_EQ(row().currentFile(), std::optional<QString>("2024.005.1.nl"));
  EXPECT_EQ(row().sha256(), std::optional<QString>(sha(newer)));
  // The install uses up the reset; left set, it would keep the comparison with the installed issue
  // switched off.
  EXPECT_FALSE(row().issueBaselineReset());
  EXPECT_EQ(row().failureCount(), 0);
  EXPECT_EQ(row().lastCheckAt(), time.now());
  // The updated event carries the issue's name, while the result returned to the caller has no
  // message.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const NodelistEvent& e) {
    return e == NodelistEvent{"fidonet", NodelistEventKind::updated, "2024.005"};
  }));
}

// The second call joins the refresh already running, although it is manual and the first is not:
// both get the same result from a single request.
TEST_F(NodelistRefreshTest, TwoCallersShareOneRefresh) {
  installedUrlNetwork();
  server.routeFile("/fidonet/latest", listText(6), "\"v6\"");
  auto first = service->refresh("fidonet");
  auto second = service->refresh("fidonet", true);
  // Checked before the event loop is run, so a refresh must register itself as soon as it is
  // called; otherwise the second call would start its own.
  EXPECT_TRUE(service->refreshesInFlight.contains("fidonet"));
  const NodelistRefreshResult a = runTask(std::move(first), 20000);
  const NodelistRefreshResult b = runTask(std::move(second), 20000);
  EXPECT_EQ(a, (NodelistRefreshResult{NodelistEventKind::updated, std::nullopt}));
  EXPECT_EQ(b, a);
  EXPECT_EQ(server.hits("/fidonet/latest"), 1);
  // The entry has to go when the refresh ends, or later callers would join a finished one.
  EXPECT_FALSE(service->refreshesInFlight.contains("fidonet"));
  EXPECT_EQ(row().issueDay(), std::optional<int>(6));
}

// ---- The due-check -----------------------------------------------------------------------------

TEST_F(NodelistRefreshTest, IsDueTable) {
  const QDateTime now = time.now();
  // Turns fractional hours into milliseconds, so 0.5 becomes 1800000.
  const auto h = [](double hours) { return std::chrono::milliseconds(qint64(hours * 3600000)); };
  // Without failures, a network is due once the interval plus its jitter has passed since the last
  // check. After failures the last attempt counts instead, without jitter: the wait is 30 minutes
  // for one failure and doubles with each further one, so three give 2 hours. It is held to the
  // interval, as in the 1 hour rows, and to 32 hours, where ten failures would otherwise give 256.
  const struct {
    const char* name;
    qint64 failures;
    std::optional<double> attemptHoursAgo;
    std::optional<double> checkHoursAgo;
    double intervalHours;
    bool due;
  } rowsTable[] = {
      {"6 h 10 min after the check, 12 min jitter", 0, {}, 6 + 10.0 / 60, 6, false},
      {"6 h 12 min after the check", 0, {}, 6 + 12.0 / 60, 6, true},
      {"no check yet", 0, {}, {}, 6, true},
      {"three failures, 24 h: not before 2 h", 3, 2 - 1.0 / 60, 1, 24, false},
      {"three failures, 24 h: 2 h", 3, 2, 1, 24, true},
      {"three failures, 1 h: 1 h", 3, 1, 1, 1, true},
      {"three failures, 1 h: not before", 3, 1 - 1.0 / 60, 1, 1, false},
      {"ten failures, 168 h: 32 h", 10, 32, 40, 168, true},
      {"ten failures, 168 h: not before", 10, 31.9, 40, 168, false},
      {"one failure: 30 min", 1, 0.5, {}, 24, true},
      {"failures without an attempt: as checks", 2, {}, {}, 24, true},
  };
  // The service must ask for a jitter of up to 900000 ms, which is 15 minutes; the 12 minutes
  // returned put the first two rows on either side of 6 h 12 min.
  service->random = [](qint64 max) {
    EXPECT_EQ(max, 900000);
    return qint64(12 * 60000);
  };
  for (const auto& r : rowsTable) {
    SCOPED_TRACE(r.name);
    NodelistNetwork::Fields f;
    f.domain = "fidonet";
    f.failureCount = r.failures;
    // An attempt or check the row leaves out stays unset, which is a case of its own and not the
    // same as a time long ago.
    if (r.attemptHoursAgo) f.lastAttemptAt = now.addMSecs(-h(*r.attemptHoursAgo).count());
    if (r.checkHoursAgo) f.lastCheckAt = now.addMSecs(-h(*r.checkHoursAgo).count());
    EXPECT_EQ(service->isDue(NodelistNetwork(f), now, h(r.intervalHours)), r.due);
  }
}

TEST_F(NodelistRefreshTest, JitterIsDrawnOncePerDomain) {
  qint64 next = 0;
  // Each draw gives a new value, so a second draw for fidonet would return 3000 ms instead of the
  // remembered 1000.
  service->random = [&](qint64 max) {
    EXPECT_EQ(max, 900000);
    return next += 1000;
  };
  EXPECT_EQ(service->jitterFor("fidonet"), 1000ms);
  EXPECT_EQ(service->jitterFor("fsxnet"), 2000ms);
  EXPECT_EQ(service->jitterFor("fidonet"), 1000ms);
}

TEST_F(NodelistRefreshTest, TheDueCheckWaitsForTheFirstReconcileAndSkipsWhatIsNotAutomatic) {
  // Adds a network with nothing installed and a list of day 6 ready on the server, so a network
  // that is skipped is skipped for its settings and not for want of something to fetch.
  const auto network = [&](const QString& domain, auto edit) {
    NodelistNetwork::Fields r;
    r.domain = domain;
    r.displayName = domain;
    r.defaultZone = 2;
    r.generation = 100;
    r.sourceKind = NodelistSourceKind::url;
    r.sourceUrl = server.url("/" + domain + "/latest");
    edit(r);
    rows->put(NodelistNetwork(r));
    server.routeFile(("/" + domain + "/latest").toUtf8(), listText(6));
  };
  network("fidonet", [](NodelistNetwork::Fields&) {});
  network("offnet", [](NodelistNetwork::Fields& r) { r.enabled = false; });
  network("manualnet", [](NodelistNetwork::Fields& r) { r.autoUpdate = false; });
  network("filenet", [](NodelistNetwork::Fields& r) { r.sourceKind = NodelistSourceKind::file; });
  // Checked just now, so with the 24 hour interval used below it is not due.
  network("freshnet", [&](NodelistNetwork::Fields& r) { r.lastCheckAt = time.now(); });

  runTask(service->refreshDue(std::nullopt));  // automatic checks off
  EXPECT_TRUE(events.isEmpty());

  // The start-up repair waits behind a busy lock; the due-check waits for it.
  Completer<> release;
  // The task ends when release is completed, so the lock on fidonet is held for as long as the
  // test wants.
  std::function<QCoro::Task<>()> hold = [&release] { return release.task(); };
  // The order of these three calls matters: the lock must be taken before the repair asks for it,
  // and the repair must be under way before the due-check starts.
  auto holding = service->withLock<void>("fidonet", hold);
  auto repairing = service->reconcileAll();
  auto checking = service->refreshDue(24h);
  // Lets everything run that can run; that there is still no event shows the due-check waiting
  // rather than merely not started.
  lw::testing::settleEvents();
  EXPECT_TRUE(events.isEmpty());
  release.complete();
  runTask(std::move(holding));
  runTask(std::move(repairing));
  runTask(std::move(checking));
  // The refresh can still be running when the due-check's own task has ended, so the test waits
  // for it to leave refreshesInFlight.
  ASSERT_TRUE(spinUntil([&] { return !service->refreshesInFlight.contains("fidonet"); }, 20000));
  QStringList checked;
  // A refresh announces itself with a checking event, so this list names the networks that were
  // really tried.
  for (const NodelistEvent& e : events)
    if (e.kind == NodelistEventKind::checking) checked.append(e.domain);
  EXPECT_EQ(checked, QStringList{"fidonet"});
  // The network had no issue before, so day 6 shows that the refresh went through to an install.
  EXPECT_EQ(row().issueDay(), std::optional<int>(6));
}

}  // namespace refresh_test_detail
}  // namespace
