// Looking addresses up across networks: the network order, zones tried in turn, boss nodes for
// unlisted points, domains, suffixes and aliases; and the shared, epoch-guarded index loads.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using namespace lw;
using lw::testing::FakeNodelistNetworks;
using lw::testing::runTask;

namespace {
namespace lookup_test_detail {

// Zone 1 and zone 2 both list 5020/1; 5020/77 is only in zone 2, 5020/9999.1 is a point.
const QByteArray kFido =
    ";A FidoNet test list\r\n"
    "Zone,1,Zone_One,America,Sysop,-Unpublished-,300,CM\r\n"
    "Host,5020,Net_One,Boston,Sysop,-Unpublished-,300,CM\r\n"
    ",1,Boston_BBS,Boston,Sysop,-Unpublished-,300,CM\r\n"
    "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    ",1,Moscow_BBS,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    ",77,Only_Two,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    ",9999,Boss_Node,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    "Point,1,The_Point,Moscow,Sysop,-Unpublished-,300,CM\r\n";
// Another network that also lists 2:5020/1.
const QByteArray kAmiga =
    ";A AmigaNet test list\r\n"
    "Zone,2,Amiga_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
    "Host,5020,Amiga_Moscow,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    ",1,Amiga_BBS,Moscow,Sysop,-Unpublished-,300,CM\r\n";

// Builds a network row with no file: `domain` doubles as the display name and the first of `zones`
// becomes the default zone, so {1, 2} gives 1 and an empty list falls back to 1. `edit` runs last
// and can therefore override any of these defaults.
NodelistNetwork network(const QString& domain, QList<qint64> zones,
                        std::function<void(NodelistNetwork::Fields&)> edit = {}) {
  NodelistNetwork::Fields f;
  f.domain = domain;
  f.displayName = domain;
  f.defaultZone = zones.isEmpty() ? 1 : zones.first();
  f.zones = zones;
  f.generation = 100;
  if (edit) edit(f);
  return NodelistNetwork(f);
}

// An identity is set only when there is a primary address. Without one, `akas` is ignored, which
// is how a server known by its uplink alone is made.
ServerConfig server(std::optional<FtnAddress> primary, QList<FtnAddress> akas = {},
                    std::optional<FtnAddress> uplink = std::nullopt) {
  ServerConfig::Fields f;
  f.id = 1;
  f.kind = ServerKind::ftn;
  if (primary) f.identity = NodeIdentity(*primary, akas);
  f.uplink = uplink;
  return ServerConfig(f);
}

// Runs the real service and store over fake network rows and a virtual clock. The service holds
// raw pointers to `time`, so `time` must stay declared before `service`: members are destroyed in
// reverse order, and the clock has to outlive its user.
class NodelistLookupTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  lw::testing::VirtualTime time{1767225600000LL};
  std::shared_ptr<FakeNodelistNetworks> rows = std::make_shared<FakeNodelistNetworks>();
  std::shared_ptr<NodelistStore> store = std::make_shared<NodelistStore>(dir.filePath("nodelists"));
  std::unique_ptr<NodelistService> service;
  // Counts the parses. It is atomic because the parse hook runs off the test's thread while the
  // tests read and reset the count.
  std::atomic<int> parses{0};

  void SetUp() override {
    service = std::make_unique<NodelistService>(nullptr, rows, store, &time, &time);
    // The hook counts and then hands over to the real parser, so a test sees how often a list was
    // parsed without changing what the parse yields.
    service->parseWorker = [this](const NodelistBytes& bytes, const QString& domain,
                                  const QString& charset, int zone) {
      ++parses;
      return parseNodelistInWorker(bytes, domain, charset, zone);
    };
  }

  // The network with `text` as its installed file.
  void installed(const QString& domain, const QByteArray& text, QList<qint64> zones,
                 std::function<void(NodelistNetwork::Fields&)> edit = {}) {
    // The store's folder for this domain does not exist yet, and opening a file for writing does
    // not create its parent folders.
    QDir().mkpath(store->dirFor(domain));
    QFile f(store->fileFor(domain, "2024.005.nl"));
    // A failed assertion leaves only this helper, not the test that called it: the row is then
    // never put, and the test goes on without the network.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // The row is put after the file is written and closed, so it never names a file that is absent
    // or half written. The caller's `edit` comes after the file name and issue, and may replace
    // them too.
    rows->put(network(domain, zones, [&](NodelistNetwork::Fields& r) {
      r.currentFile = QStringLiteral("2024.005.nl");
      r.issueYear = 2024;
      r.issueDay = 5;
      if (edit) edit(r);
    }));
  }

  NodelistLookup lookup(const QString& address, std::optional<ServerConfig> on = std::nullopt) {
    return runTask(service->lookup(FtnAddress::parse(address), on));
  }
};

// Joins the address and the system name, because the address alone cannot tell which network
// answered: 2:5020/1 is Moscow_BBS in one list and Amiga_BBS in the other.
QString found(const NodelistLookup& l) {
  return l.entry ? l.entry->address().format() + u' ' + l.entry->systemName() : QStringLiteral("-");
}

// Each row is a full lookup against two installed networks that both list zone 2. For
// 2:5020/9999.5 amiganet has neither the point nor its boss, so the search moves on to fidonet,
// where node 9999 answers for the unlisted point and `viaBoss` is set.
TEST_F(NodelistLookupTest, Table) {
  installed("fidonet", kFido, {1, 2}, [](NodelistNetwork::Fields& r) { r.aliases = {"Fido"}; });
  installed("amiganet", kAmiga, {2});
  const ServerConfig moscowPoint = server(FtnAddress::parse("2:5020/9999.1"));
  const struct {
    const char* address;
    std::optional<ServerConfig> server;
    const char* entry;
    const char* network;
    QStringList alsoIn;
    bool viaBoss;
    bool zoneAssumed;
    const char* unknownDomain;
  } rows[] = {
      {"2:5020/9999.5", {}, "2:5020/9999 Boss_Node", "fidonet", {}, true, false, ""},
      {"2:5020/9999.1", {}, "2:5020/9999.1 The_Point", "fidonet", {}, false, false, ""},
      // Zone-less on a server in zone 2: zone 2 first, though the network lists zone 1 first.
      {"5020/1@fidonet", moscowPoint, "2:5020/1 Moscow_BBS", "fidonet", {}, false, false, ""},
      {"5020/1@fidonet", {}, "1:5020/1 Boston_BBS", "fidonet", {}, false, true, ""},
      // No zone, no server: every zone in its order, then the boss of an unlisted point.
      {"5020/77", {}, "2:5020/77 Only_Two", "fidonet", {}, false, true, ""},
      {"5020/9999.7@fidonet", {}, "2:5020/9999 Boss_Node", "fidonet", {}, true, true, ""},
      {"2:5020/77@fidonet.example", {}, "2:5020/77 Only_Two", "fidonet", {}, false, false, ""},
      {"2:5020/77@FIDO", {}, "2:5020/77 Only_Two", "fidonet", {}, false, false, ""},
      {"2:5020/1@unknownnet", {}, "-", "", {}, false, false, "unknownnet"},
      // Listed in two networks: the first tried finds it, the other follows.
      {"2:5020/1", {}, "2:5020/1 Amiga_BBS", "amiganet", {"fidonet"}, false, false, ""},
      {"2:5020/5", {}, "-", "amiganet", {}, false, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    const NodelistLookup l = lookup(QString::fromLatin1(row.address), row.server);
    EXPECT_EQ(found(l), QString::fromLatin1(row.entry));
    // A network can be reported without an entry: 2:5020/5 is in neither list, and the first
    // network tried, amiganet, is named. With an unknown domain there is no network at all.
    EXPECT_EQ(l.network ? l.network->domain() : QString(), QString::fromLatin1(row.network));
    QStringList also;
    for (const NodelistNetwork& n : l.alsoIn) also.append(n.domain());
    EXPECT_EQ(also, row.alsoIn);
    EXPECT_EQ(l.viaBoss(), row.viaBoss);
    EXPECT_EQ(l.zoneAssumed, row.zoneAssumed);
    EXPECT_EQ(l.unknownDomain.value_or(QString()), QString::fromLatin1(row.unknownDomain));
    // Both networks are installed with the same issue, so one expected value serves all rows that
    // name a network.
    if (l.network) {
      EXPECT_EQ(l.issue, std::optional<NodelistIssue>(NodelistIssue(2024, 5)));
    }
  }
}

// The order is computed from the rows alone, so these networks need no installed files.
TEST_F(NodelistLookupTest, TryOrders) {
  const QList<NodelistNetwork> enabled{network("amiganet", {2}), network("fidonet", {1, 2, 3, 4}),
                                       network("fsxnet", {21}), network("othernet", {2})};
  // Candidates: the AKAs' domains, the primary's, the uplink's (through its suffix).
  const ServerConfig multi =
      server(FtnAddress::parse("21:1/100@fsxnet"),
             {FtnAddress::parse("21:2/3@fsxnet"), FtnAddress::parse("2:5020/1@othernet")},
             FtnAddress::parse("2:5020/9@fidonet.example"));
  const ServerConfig uplinkOnly = server(std::nullopt, {}, FtnAddress::parse("2:5020/9@amiganet"));
  // Traced for `multi`, whose candidates are fsxnet, othernet and fidonet: for 2:5020/1, othernet
  // and fidonet list zone 2 and lead, amiganet lists it without being a candidate, and fsxnet
  // comes last. For 5020/1 the primary supplies zone 21, so fsxnet leads, the other candidates
  // follow, and amiganet is left out.
  const struct {
    const char* address;
    std::optional<ServerConfig> server;
    QStringList order;
    bool zoneAssumed;
  } rows[] = {
      // A known zone: candidates listing it, other networks listing it, other candidates, fidonet.
      {"2:5020/1", multi, {"othernet", "fidonet", "amiganet", "fsxnet"}, false},
      {"5020/1", multi, {"fsxnet", "othernet", "fidonet"}, false},  // the primary's zone 21
      {"7:1/1", {}, {"fidonet"}, false},
      // No zone: candidates, fidonet, then every other network by domain.
      {"5020/1", uplinkOnly, {"amiganet", "fidonet", "fsxnet", "othernet"}, true},
      {"5020/1", {}, {"fidonet", "amiganet", "fsxnet", "othernet"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    // Starts as the opposite of the expected value, so the check below fails if `tryOrder` leaves
    // the flag unwritten.
    bool assumed = !row.zoneAssumed;
    EXPECT_EQ(NodelistService::tryOrder(FtnAddress::parse(QString::fromLatin1(row.address)),
                                        row.server, enabled, assumed),
              row.order);
    EXPECT_EQ(assumed, row.zoneAssumed);
  }
  // The fallback to fidonet holds only while fidonet is among the enabled networks. Here nothing
  // lists zone 7 and fidonet is absent, so there is nothing to try.
  bool assumed = false;
  EXPECT_TRUE(NodelistService::tryOrder(FtnAddress::parse("7:1/1"), std::nullopt,
                                        {network("amiganet", {2})}, assumed)
                  .isEmpty());
}

TEST_F(NodelistLookupTest, ResolveDomain) {
  const QList<NodelistNetwork> enabled{network("fidonet", {2},
                                               [](NodelistNetwork::Fields& r) {
                                                 r.aliases = {"Fido", "FTN"};
                                               }),
                                       network("fsxnet", {21})};
  // Case and surrounding blanks do not matter, and an alias yields the network's own domain. A
  // suffix is accepted after a domain but not after an alias: fsxnet.nz gives fsxnet, while
  // fido.example.org gives nothing.
  const struct {
    const char* text;
    const char* domain;
  } rows[] = {{"fidonet", "fidonet"},     {" FidoNet ", "fidonet"},
              {"fidonet.org", "fidonet"}, {"fido", "fidonet"},
              {"ftn", "fidonet"},         {"fsxnet.nz", "fsxnet"},
              {".fidonet", ""},           {"", ""},
              {"unknownnet", ""},         {"fido.example.org", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(
        NodelistService::resolveDomain(QString::fromLatin1(row.text), enabled).value_or(QString()),
        QString::fromLatin1(row.domain));
  }
}

// ---- The index of a network --------------------------------------------------------------------

TEST_F(NodelistLookupTest, ConcurrentLoadsReadAndParseOnce) {
  installed("fidonet", kFido, {1, 2});
  // Both loads are requested before either result is waited for, so the second request comes
  // before any index has been handed back.
  auto first = service->index("fidonet");
  auto second = service->index("fidonet");
  const auto a = runTask(std::move(first));
  const auto b = runTask(std::move(second));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(parses.load(), 1);
  EXPECT_EQ(runTask(service->index("fidonet")), a);  // cached
  EXPECT_EQ(parses.load(), 1);
}

TEST_F(NodelistLookupTest, NothingUsableIsAbsentAndNotCached) {
  installed("fidonet", kFido, {1, 2}, [](NodelistNetwork::Fields& r) { r.enabled = false; });
  EXPECT_FALSE(runTask(service->index("fidonet")));
  EXPECT_FALSE(runTask(service->index("nonet")));
  // Only the enabled flag changes, and `invalidate` is not called: had the earlier absence been
  // cached, the next request would still give nothing.
  rows->put(rows->rows.at("fidonet").copyWith([] {
    NodelistNetwork::Changes c;
    c.enabled = true;
    return c;
  }()));
  EXPECT_TRUE(runTask(service->index("fidonet")));  // tried again, now enabled
  // The one parse belongs to the enabled network; the disabled and the unknown one were turned
  // away before parsing.
  EXPECT_EQ(parses.load(), 1);
}

// A load whose epoch moved while it parsed is thrown away and started again, up to three parses in
// all.
TEST_F(NodelistLookupTest, AnInstallDuringALoadRestartsItAndAThirdRaceGivesNothing) {
  installed("fidonet", kFido, {1, 2});
  // The races are made inside the parse: every load must parse.
  service->keepIndexFiles = false;
  for (const int races : {1, 2, 3}) {
    SCOPED_TRACE(races);
    // Drops the index that the previous round left cached; otherwise this round would be answered
    // from it without a parse.
    service->invalidate("fidonet");
    parses = 0;
    // While each of the first `races` parses runs, the network's epoch moves on, as an install
    // or a repair completing meanwhile does.
    service->parseWorker = [this, races](const NodelistBytes& bytes, const QString& domain,
                                         const QString& charset, int zone) {
      // The invalidation runs on the application's thread, and the blocking call waits for it, so
      // the epoch has surely moved before this parse returns. The same call made from the
      // application's own thread would deadlock, so the hook must stay on a worker.
      if (++parses <= races)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { service->invalidate("fidonet"); },
            Qt::BlockingQueuedConnection);
      // The raced parses succeed as well, so it is the moved epoch alone that makes the service
      // discard their results.
      return parseNodelistInWorker(bytes, domain, charset, zone);
    };
    const auto index = runTask(service->index("fidonet"));
    // With 1 race the second parse stands, with 2 the third does. With 3 all the attempts are
    // spent: the count stays at min(4, 3) = 3 and no index is returned.
    EXPECT_EQ(bool(index), races < 3);
    EXPECT_EQ(parses.load(), std::min(races + 1, 3));
  }
}

}  // namespace lookup_test_detail
}  // namespace
