// The nodelist service: the install gates over crafted files, the generation guard, the locks and
// the parse queue, the repairs, carried nodelists and network changes.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

#include "nodelist/crc16.h"
#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"
#include "testing/virtual_time.h"

using namespace lw;
using lw::testing::FakeNodelistNetworks;
using lw::testing::runTask;
using G = lw::NodelistGateFailure;

namespace {
namespace service_test_detail {

// A nodelist text: a header ("issue <day> of <year>", or a day number without a year), a Zone
// line (unless left out), a Host line and `nodes` node lines, with its right CRC unless told.
struct ListSpec {
  // The defaults give the list most tests install: issue 2024.005 with 32 entries, which are the
  // Zone line, the Host line and 30 nodes. Expectations such as an entry count of 32 rest on these
  // numbers.
  std::optional<int> day = 5;
  std::optional<int> year = 2024;
  int nodes = 30;
  bool crc = true;
  bool badCrc = false;
  bool zoneLine = true;
  // Adds lines "A1", "A2" and so on ahead of the Zone line. The gate table shows the limit: two
  // such lines still pass, three make the text count as a nodediff.
  int diffLines = 0;
  // Goes into the Host line's name, so two lists of the same issue can differ in bytes, CRC and
  // SHA-256 while keeping the same number of entries.
  QByteArray salt;
};

QByteArray listText(const ListSpec& s) {
  QByteArray body;
  for (int i = 0; i < s.diffLines; ++i) body += "A" + QByteArray::number(i + 1) + "\r\n";
  if (s.zoneLine) body += "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n";
  body += "Host,5020,Net_" + s.salt + ",Moscow,Sysop,-Unpublished-,300,CM\r\n";
  for (int i = 1; i <= s.nodes; ++i)
    body += "," + QByteArray::number(i) + ",Node_" + QByteArray::number(i) +
            ",City,Sysop,-Unpublished-,300,CM\r\n";
  QByteArray header;
  // A year counts only together with a day. Without a year the day is written with three digits,
  // so day 5 reads "Day number 005"; without a day the header names no issue at all.
  if (s.day && s.year)
    header =
        ";A Nodelist issue " + QByteArray::number(*s.day) + " of " + QByteArray::number(*s.year);
  else if (s.day)
    header =
        ";A Nodelist for Friday -- Day number " + QByteArray::number(*s.day).rightJustified(3, '0');
  else
    header = ";A Nodelist for Friday";
  QByteArray text = header + "\r\n" + body;
  if (s.crc) {
    // The checksum is taken before the header carries it, and the number is added to the first
    // line afterwards. That works only because the checksum does not depend on the first line.
    int crc = *nodelistCrc16(text);
    // Adding one guarantees a mismatch, and the modulo keeps it a 16-bit number: 65535 becomes 0,
    // which is still written as five digits.
    if (s.badCrc) crc = (crc + 1) % 65536;
    text = header + " : " + QByteArray::number(crc).rightJustified(5, '0') + "\r\n" + body;
  }
  return text;
}

// Gives lower-case hex, the form the tests compare with the row's digest. The manifest test turns
// it into upper case on purpose.
QString sha(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Makes a row with nothing installed. The generation starts at 100, so a later 101 or 103 tells
// how many times it was advanced. The edit runs last and can therefore override any of these
// defaults.
NodelistNetwork network(const QString& domain,
                        std::function<void(NodelistNetwork::Fields&)> edit = {}) {
  NodelistNetwork::Fields f;
  f.domain = domain;
  f.displayName = domain;
  f.defaultZone = 2;
  f.generation = 100;
  if (edit) edit(f);
  return NodelistNetwork(f);
}

// Runs the real service over a real store in a temporary directory, while the rows, the assets and
// the clock are under the test's control. Tests seed rows and files first, drive the service's
// tasks with runTask, then look at the row, the directory and the collected events.
class NodelistServiceTest : public ::testing::Test {
 public:
  // Member order matters: the store's initializer reads this directory, so it must be built first.
  // In reverse, the subscription ends before the event list and the service go, and the directory
  // is removed last.
  QTemporaryDir dir;
  lw::testing::VirtualTime time{1767225600000LL};  // 2026-01-01
  std::shared_ptr<FakeNodelistNetworks> rows = std::make_shared<FakeNodelistNetworks>();
  std::shared_ptr<NodelistStore> store = std::make_shared<NodelistStore>(dir.filePath("nodelists"));
  // The service's asset loader looks here at call time, so a test may add or change assets after
  // SetUp. A path without an entry is reported as no asset, which differs from an empty one.
  QHash<QString, QByteArray> assets;
  std::unique_ptr<NodelistService> service;
  QList<NodelistEvent> events;
  Subscription<NodelistEvent> sub;

  void SetUp() override {
    QDir().mkpath(store->root());
    service = std::make_unique<NodelistService>(
        [this](const QString& path) -> std::optional<QByteArray> {
          if (!assets.contains(path)) return std::nullopt;
          return assets.value(path);
        },
        rows, store, &time, &time);
    sub = service->events().listen([this](const NodelistEvent& e) { events.append(e); });
  }

  // Returns the row as it stands at the moment of the call. Call it again after an install or a
  // repair to see the change.
  NodelistNetwork row(const QString& domain = "fidonet") { return rows->rows.at(domain); }
  // Puts a file into the store as the network's installed file.
  void installed(const QString& name, const QByteArray& text,
                 std::function<void(NodelistNetwork::Fields&)> edit = {}) {
    QDir().mkpath(store->dirFor("fidonet"));
    QFile f(store->fileFor("fidonet", name));
    // A failed assertion leaves only this helper, not the calling test. The row is then not
    // written either, so file and row do not disagree.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // The recorded issue comes from the file name, not from the text's header: "2024.010.nl" gives
    // year 2024 and day 10. The name must have that form, since the result is used unchecked.
    const NodelistIssue issue = *NodelistStore::issueOf(name);
    rows->put(network("fidonet", [&](NodelistNetwork::Fields& r) {
      r.currentFile = name;
      r.issueYear = issue.year;
      r.issueDay = issue.day;
      // A fixed count that is not derived from the text. It fits the default list, and the shape
      // cases override it with 100 or 19 without having to write a file of that size.
      r.entryCount = 32;
      r.sha256 = sha(text);
      r.crcOk = true;
      r.installedFrom = NodelistInstalledFrom::url;
      if (edit) edit(r);
    }));
  }
  NodelistInstallResult install(const QByteArray& bytes, std::optional<QString> name,
                                NodelistInstalledFrom from, NodelistInstallOptions o = {}) {
    return runTask(service->install("fidonet", bytes, name, from, o));
  }
  // Sorted by name, so tests can compare the whole directory exactly. Leftover ".part" and ".bad"
  // files show up too, and a missing directory gives an empty list.
  QStringList files(const QString& domain = "fidonet") {
    QStringList names = QDir(store->root() + "/" + domain).entryList(QDir::Files, QDir::Name);
    return names;
  }
};

// ---- The gates ---------------------------------------------------------------------------------

TEST_F(NodelistServiceTest, GateTable) {
  using From = NodelistInstalledFrom;
  const QByteArray base = listText({});
  // One install with its starting state and its expected outcome. Name and header may disagree on
  // the day: with day 123 in the header and ".124" in the name, download and bundled installs take
  // 124, while a file import takes 123.
  struct Case {
    const char* what;
    std::function<void(NodelistServiceTest&)> seed;  // empty: a network with nothing installed
    QByteArray bytes;
    std::optional<QString> name;
    From from;
    NodelistInstallOptions options;
    QList<G> refusals;
    bool installed;
    QString currentFile;  // afterwards; "" for none
    QStringList files;    // in the directory afterwards (empty: not checked)
  };
  // Builds a seed that installs day 10, so the day 5 list under test is older. Both values are
  // captured by copy because the seed runs long after this call returns; an empty edit is passed
  // on and skipped by installed().
  const auto olderInstalled = [base](std::function<void(NodelistNetwork::Fields&)> edit) {
    return [base, edit](NodelistServiceTest& t) {
      t.installed("2024.010.nl", listText({.day = 10, .salt = "old"}), edit);
    };
  };
  NodelistInstallOptions manifest;
  // Only the presence of a digest counts here. The loop below overwrites it with the SHA-256 of
  // the case's own bytes, so the manifest check succeeds and takes the place of a missing header
  // CRC.
  manifest.sha256Hex = QStringLiteral("ab");
  NodelistInstallOptions forced;
  forced.userImport = true;
  // Force lifts the age and integrity gates, as the older list without a CRC shows. It does not
  // lift the need for entries: the forced list with no Zone line and its Host line commented out
  // is still refused.
  forced.force = true;
  NodelistInstallOptions imported;
  imported.userImport = true;
  // A header without a year takes it from this date when a file is imported, so day 5 becomes
  // 2025.005. Downloads and bundled lists have no such source and are refused with noIssue.
  imported.fileModified = QDateTime(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC);
  const Case cases[] = {
      {"equal issue, other content, installed CRC right",
       [](NodelistServiceTest& t) { t.installed("2024.005.nl", listText({.salt = "x"})); },
       base,
       "nodelist.005",
       From::url,
       {},
       {G::notNewer},
       false,
       "2024.005.nl",
       {}},
      {"equal issue, installed SHA-256 equal, its file gone",
       [base](NodelistServiceTest& t) {
         t.installed("2024.005.nl", listText({.salt = "x"}), [base](NodelistNetwork::Fields& r) {
           // A wrong CRC on the installed list would normally let the same issue in again, as the
           // next case shows. Here the recorded digest equals that of the new bytes, and this
           // alone makes it notNewer.
           r.crcOk = false;
           r.sha256 = sha(base);
         });
         // With the file gone the result is a refusal and not "unchanged", although the row still
         // describes exactly these bytes.
         QFile::remove(t.store->fileFor("fidonet", "2024.005.nl"));
       },
       base,
       "nodelist.005",
       From::url,
       {},
       {G::notNewer},
       false,
       "2024.005.nl",
       {}},
      {"equal issue, other content, installed CRC wrong",
       [](NodelistServiceTest& t) {
         t.installed("2024.005.nl", listText({.salt = "x"}),
                     [](NodelistNetwork::Fields& r) { r.crcOk = false; });
       },
       base,
       "nodelist.005",
       From::url,
       {},
       {},
       true,
       "2024.005.1.nl",
       {"2024.005.1.nl"}},
      {"older issue",
       olderInstalled({}),
       base,
       "nodelist.005",
       From::url,
       {},
       {G::notNewer},
       false,
       "2024.010.nl",
       {}},
      {"older issue after a source change",
       olderInstalled([](NodelistNetwork::Fields& r) { r.issueBaselineReset = true; }),
       base,
       "nodelist.005",
       From::url,
       {},
       {},
       true,
       "2024.005.nl",
       {"2024.005.nl"}},
      {"older issue over an assumed year",
       olderInstalled([](NodelistNetwork::Fields& r) { r.issueUnverified = true; }),
       base,
       "nodelist.005",
       From::url,
       {},
       {},
       true,
       "2024.005.nl",
       {}},
      {"no CRC, import",
       {},
       listText({.crc = false}),
       "nodelist.005",
       From::file,
       imported,
       {G::integrity},
       false,
       "",
       {}},
      {"no CRC, download without manifest",
       {},
       listText({.crc = false}),
       "nodelist.005",
       From::url,
       {},
       {G::integrity},
       false,
       "",
       {}},
      {"no CRC, verified by a manifest",
       {},
       listText({.crc = false}),
       "nodelist.005",
       From::url,
       manifest,
       {},
       true,
       "2024.005.nl",
       {}},
      {"wrong CRC, download",
       {},
       listText({.badCrc = true}),
       "nodelist.005",
       From::url,
       {},
       {G::integrity},
       false,
       "",
       {}},
      {"100 installed, 49 new",
       [](NodelistServiceTest& t) {
         t.installed("2024.001.nl", listText({.day = 1}),
                     [](NodelistNetwork::Fields& r) { r.entryCount = 100; });
       },
       listText({.nodes = 47}),
       "nodelist.005",
       From::url,
       {},
       {G::shape},
       false,
       "2024.001.nl",
       {}},
      {"100 installed, 50 new",
       [](NodelistServiceTest& t) {
         t.installed("2024.001.nl", listText({.day = 1}),
                     [](NodelistNetwork::Fields& r) { r.entryCount = 100; });
       },
       listText({.nodes = 48}),
       "nodelist.005",
       From::url,
       {},
       {},
       true,
       "2024.005.nl",
       {}},
      {"19 installed, 2 new",
       [](NodelistServiceTest& t) {
         t.installed("2024.001.nl", listText({.day = 1}),
                     [](NodelistNetwork::Fields& r) { r.entryCount = 19; });
       },
       listText({.nodes = 0}),
       "nodelist.005",
       From::url,
       {},
       {},
       true,
       "2024.005.nl",
       {}},
      {"no year, import",
       {},
       listText({.year = std::nullopt}),
       "nodelist.005",
       From::file,
       imported,
       {},
       true,
       "2025.005.nl",
       {}},
      {"no year, download",
       {},
       listText({.year = std::nullopt}),
       "nodelist.005",
       From::url,
       {},
       {G::noIssue},
       false,
       "",
       {}},
      {"no year, bundled",
       {},
       listText({.year = std::nullopt}),
       "nodelist.005",
       From::bundled,
       {},
       {G::noIssue},
       false,
       "",
       {}},
      {"day 123 in .124, download",
       {},
       listText({.day = 123}),
       "nodelist.124",
       From::url,
       {},
       {},
       true,
       "2024.124.nl",
       {}},
      {"day 123 in .124, bundled",
       {},
       listText({.day = 123}),
       "nodelist.124",
       From::bundled,
       {},
       {},
       true,
       "2024.124.nl",
       {}},
      {"day 123 in .124, import",
       {},
       listText({.day = 123}),
       "nodelist.124",
       From::file,
       imported,
       {},
       true,
       "2024.123.nl",
       {}},
      {"forced import, older and without CRC",
       olderInstalled({}),
       listText({.crc = false}),
       "nodelist.005",
       From::file,
       forced,
       {},
       true,
       "2024.005.nl",
       {}},
      {"forced import without entries",
       {},
       listText({.nodes = 0, .zoneLine = false}).replace("Host,5020", ";Host,5020"),
       "nodelist.005",
       From::file,
       forced,
       {G::noEntries},
       false,
       "",
       {}},
      {"three difference commands",
       {},
       listText({.diffLines = 3}),
       "nodelist.005",
       From::url,
       {},
       {G::nodediff},
       false,
       "",
       {}},
      {"two difference commands",
       {},
       listText({.diffLines = 2}),
       "nodelist.005",
       From::url,
       {},
       {},
       true,
       "2024.005.nl",
       {}},
      {"no Zone line",
       {},
       listText({.zoneLine = false}),
       "nodelist.005",
       From::url,
       {},
       {G::noZoneLine},
       false,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one service and one store, so the row and the domain's directory are emptied
    // first. Otherwise the file of one case would be the installed issue of the next.
    rows->rows.clear();
    store->deleteDomain("fidonet");
    if (c.seed)
      c.seed(*this);
    else
      rows->put(network("fidonet"));
    // Read after the seed has put its row, so the comparison below covers the install alone.
    const qint64 generation = row().generation();
    NodelistInstallOptions o = c.options;
    if (o.sha256Hex) o.sha256Hex = sha(c.bytes);
    const NodelistInstallResult r = install(c.bytes, c.name, c.from, o);
    EXPECT_EQ(r.refusals, c.refusals);
    EXPECT_EQ(r.installed, c.installed);
    // No case expects "unchanged", which is kept for installing the current list again. A refusal
    // has to be told by its reasons.
    EXPECT_FALSE(r.unchanged);
    EXPECT_EQ(row().currentFile().value_or(""), c.currentFile);
    EXPECT_EQ(row().generation(), generation);  // installs never advance it
    if (!c.files.isEmpty()) {
      EXPECT_EQ(files(), c.files);
    }
  }
}

// The header gives day 5 and no year, so 2025 comes from the file's date and the row is marked
// unverified. That mark matters later: the gate table lets an older issue replace a list whose
// year was assumed.
TEST_F(NodelistServiceTest, SameBytesTwiceIsUnchangedAndTheAssumedYearIsRecorded) {
  rows->put(network("fidonet"));
  const QByteArray bytes = listText({.year = std::nullopt});
  const QDateTime modified(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC);
  const NodelistInstallResult first =
      runTask(service->importBytes("fidonet", bytes, QString("nodelist.005"), modified));
  ASSERT_TRUE(first.installed);
  EXPECT_TRUE(row().issueUnverified());
  EXPECT_EQ(row().issueDate(), "2025-01-05");
  EXPECT_EQ(row().displayFilename(), "nodelist.005");
  EXPECT_EQ(row().sha256(), sha(bytes));
  EXPECT_EQ(row().size(), bytes.size());
  ASSERT_EQ(rows->commits, 1);
  const NodelistInstallResult again =
      runTask(service->importBytes("fidonet", bytes, QString("nodelist.005"), modified));
  // The second import of the same bytes ends as unchanged with no refusal, and the commit count
  // stays at one, so the row is not written again.
  EXPECT_TRUE(again.unchanged);
  EXPECT_FALSE(again.installed);
  EXPECT_TRUE(again.refusals.isEmpty());
  EXPECT_EQ(rows->commits, 1);
}

// These inputs fail before age or size matter. A domain without a row gives noIssue and no network
// in the result; a broken archive and an unknown charset both give unreadable.
TEST_F(NodelistServiceTest, MissingRowAndUnreadableBytes) {
  const NodelistInstallResult none =
      install(listText({}), std::nullopt, NodelistInstalledFrom::url);
  EXPECT_EQ(none.refusals, QList<G>{G::noIssue});
  EXPECT_FALSE(none.network);
  rows->put(network("fidonet"));
  const NodelistInstallResult zip =
      install(QByteArray("PK\x03\x04garbage", 11), std::nullopt, NodelistInstalledFrom::url);
  EXPECT_EQ(zip.refusals, QList<G>{G::unreadable});
  // The text is the default list that installs without trouble elsewhere, so only the row's
  // charset can cause this refusal.
  rows->put(network("fidonet", [](NodelistNetwork::Fields& f) { f.charset = "NO-SUCH"; }));
  EXPECT_EQ(install(listText({}), std::nullopt, NodelistInstalledFrom::url).refusals,
            QList<G>{G::unreadable});
  // Reasons are joined with a semicolon in the order of the list.
  EXPECT_EQ(NodelistService::describeRefusals({G::notNewer, G::integrity}),
            "not newer than the installed issue; header CRC mismatch");
  EXPECT_EQ((NodelistEvent{"fidonet", NodelistEventKind::updated, QString("2024.123")}).toString(),
            "fidonet updated: 2024.123");
}

TEST_F(NodelistServiceTest, GenerationMovedOnCommitsNothing) {
  // Between phase 1 and phase 2: nothing written at all.
  rows->put(network("fidonet"));
  // The hook runs before each read of the row and gets its number. Advancing the generation before
  // the second read makes the value noted at the first read stale, so the install stops before it
  // writes a file.
  rows->beforeGet = [this](int n) {
    if (n == 2) rows->bump("fidonet");
  };
  const NodelistInstallResult r = install(listText({}), std::nullopt, NodelistInstalledFrom::url);
  // An install overtaken by a change is neither installed, unchanged nor refused. Callers see all
  // three empty and must not take the lack of refusals for success.
  EXPECT_FALSE(r.installed);
  EXPECT_FALSE(r.unchanged);
  EXPECT_TRUE(r.refusals.isEmpty());
  EXPECT_EQ(rows->commits, 0);
  EXPECT_TRUE(files().isEmpty());
  // Removed so that in the second half only the commit hook moves the generation.
  rows->beforeGet = {};

  // Between the write and the commit: the newly written file goes again.
  installed("2024.001.nl", listText({.day = 1}));
  // By now the new file is on disk, so the stale generation is found at the commit. The install
  // must take its own file away again and leave the old file and the row as they were.
  rows->beforeCommit = [this] { rows->bump("fidonet"); };
  const NodelistInstallResult late =
      install(listText({}), std::nullopt, NodelistInstalledFrom::url);
  EXPECT_FALSE(late.installed);
  EXPECT_FALSE(late.unchanged);
  EXPECT_TRUE(late.refusals.isEmpty());
  EXPECT_EQ(files(), QStringList{"2024.001.nl"});
  EXPECT_EQ(row().currentFile(), "2024.001.nl");
}

// ---- Locks and the parse queue -----------------------------------------------------------------

TEST_F(NodelistServiceTest, LockWaitersAreServedInRequestOrder) {
  QStringList order;
  Completer<> gate;
  auto holding = gate.task();
  // Keeps the lock until the gate is completed, so the three later requests have to queue behind
  // it.
  std::function<QCoro::Task<>()> hold = [&]() -> QCoro::Task<> {
    order << "first";
    co_await holding;
  };
  auto first = service->withLock<void>("fidonet", hold);
  std::vector<QCoro::Task<>> waiting;
  for (QString name : {"a", "b", "c"}) {
    // The name is captured by value because the step runs after its pass through the loop has
    // ended.
    std::function<QCoro::Task<>()> step = [&order, name]() -> QCoro::Task<> {
      order << name;
      co_return;
    };
    waiting.push_back(service->withLock<void>("fidonet", step));
  }
  // The first task has already run up to its await without being driven, since these coroutines
  // start at once. None of the waiters has got in.
  EXPECT_EQ(order, QStringList{"first"});
  gate.complete();
  runTask(std::move(first));
  // The steps record themselves when they get the lock, so the order in which the tasks are
  // awaited here does not produce the result.
  for (auto& w : waiting) runTask(std::move(w));
  EXPECT_EQ(order, (QStringList{"first", "a", "b", "c"}));
}

// The wait for a busy lock is limited to ten seconds of virtual time. After that the domain is
// skipped, and the action runs with the other locks and is told which domains it lacks.
TEST_F(NodelistServiceTest, AllLocksSkipABusyDomainAndReleaseInReverse) {
  for (QString d : {"alpha", "busy", "gamma"}) rows->put(network(d));
  Completer<> gate;
  auto holding = gate.task();
  std::function<QCoro::Task<>()> hold = [&]() -> QCoro::Task<> { co_await holding; };
  auto busy = service->withLock<void>("busy", hold);

  QSet<QString> seen;
  QStringList order;
  std::function<QCoro::Task<int>(QSet<QString>)> action =
      [&](QSet<QString> skipped) -> QCoro::Task<int> {
    seen = skipped;
    // Waiters that queue while the action holds the locks show the order of release.
    for (QString d : {"alpha", "gamma"}) {
      std::function<QCoro::Task<>()> note = [&order, d]() -> QCoro::Task<> {
        order << d;
        co_return;
      };
      // Detached because these waiters cannot finish inside the action: alpha and gamma are still
      // locked. Each one runs when its lock is released, so gamma before alpha means release in
      // the reverse of the order of acquisition.
      detach(service->withLock<void>(d, note), "waiter");
    }
    // Leaving by an exception shows that the locks are released on failure too, and that the error
    // reaches the caller of withAllLocks.
    throw StateError("backup failed");
  };
  auto all = service->withAllLocks<int>(action);
  // At 9999 ms the action has not yet run with a skipped domain; the next millisecond completes
  // the 10000 ms and lets it go on without "busy".
  time.advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(seen.isEmpty());
  time.advance(std::chrono::milliseconds(1));
  EXPECT_THROW(runTask(std::move(all)), StateError);
  EXPECT_EQ(seen, QSet<QString>{"busy"});
  EXPECT_EQ(order, (QStringList{"gamma", "alpha"}));
  // The timed-out acquirer kept nothing: the busy lock is free once its holder ends.
  gate.complete();
  runTask(std::move(busy));
  bool ran = false;
  std::function<QCoro::Task<>()> after = [&]() -> QCoro::Task<> {
    ran = true;
    co_return;
  };
  // If the request that timed out were still in the queue, it would be granted the lock next and
  // this task would not get its turn.
  runTask(service->withLock<void>("busy", after));
  EXPECT_TRUE(ran);
}

TEST_F(NodelistServiceTest, ParsesNeverOverlapAndRunInRequestOrder) {
  // The number of parses running now and the highest number seen at once. They are atomic because
  // the worker may run outside the test's thread.
  std::atomic<int> active{0}, most{0};
  QMutex mutex;
  QStringList order;
  service->parseWorker = [&](const NodelistBytes& bytes, const QString& domain,
                             const QString& charset, int zone) {
    const int now = ++active;
    int seenMost = most.load();
    // Raises the maximum without losing a higher value stored by another thread. A failed exchange
    // reloads seenMost, so the loop ends once the stored value is at least now.
    while (now > seenMost && !most.compare_exchange_weak(seenMost, now)) {}
    // Keeps the parse busy for a while, so that a second one started too early would overlap and
    // be counted.
    QThread::msleep(15);
    {
      QMutexLocker lock(&mutex);
      order << domain;
    }
    --active;
    // The real parse still runs, so reconcile gets a proper result for each file.
    return parseNodelistInWorker(bytes, domain, charset, zone);
  };
  const QStringList domains{"d1", "d2", "d3", "d4", "d5"};
  for (const QString& d : domains) {
    QDir().mkpath(store->dirFor(d));
    QFile f(store->fileFor(d, "2024.005.nl"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(listText({}));
    f.close();
    rows->put(network(d, [](NodelistNetwork::Fields& r) { r.currentFile = "2024.005.nl"; }));
  }
  std::vector<QCoro::Task<>> runs;
  // All five are started before the first is awaited, so they compete for the parse queue. The
  // domains have separate locks, which leaves the queue as the thing that keeps the parses apart.
  for (const QString& d : domains) runs.push_back(service->reconcile(d));
  for (auto& r : runs) runTask(std::move(r));
  EXPECT_EQ(order, domains);
  EXPECT_EQ(most.load(), 1);
}

// ---- Repairs -----------------------------------------------------------------------------------

class NodelistRepairTest : public NodelistServiceTest {
 protected:
  // Writes only the file and leaves the rows alone, so a test can create files no row mentions,
  // even for a domain without a row.
  void file(const QString& name, const QByteArray& text, const QString& domain = "fidonet") {
    QDir().mkpath(store->root() + "/" + domain);
    QFile f(store->root() + "/" + domain + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // The row names issue 2024.020, which is not on disk. The failure count, the last error and the
  // etag are filled to show what a repair keeps: the failure fields stay, while the etag is
  // cleared when no file is left.
  void missingCurrent() {
    rows->put(network("fidonet", [](NodelistNetwork::Fields& r) {
      r.currentFile = "2024.020.nl";
      r.issueYear = 2024;
      r.issueDay = 20;
      r.failureCount = 2;
      r.lastError = "connection refused";
      r.etag = "\"e\"";
    }));
  }
  // Looks like a list by its file name, but its text has three difference commands, enough for the
  // nodediff gate.
  QByteArray diff(int day) {
    return ";A FidoNet NodeDiff for Friday -- Day number " +
           QByteArray::number(day).rightJustified(3, '0') + " : 00001\r\nA3\r\nD2\r\nC1\r\n";
  }
};

TEST_F(NodelistRepairTest, MissingFileAdoptsTheNewestValidOne) {
  missingCurrent();
  // Day 9 is the newest name, but its content is a diff, so it is set aside as ".bad" and the
  // valid day 5 becomes current. The unfinished ".part" file is deleted.
  file("2024.009.nl", diff(9));
  file("2024.005.nl", listText({}));
  file("2024.004.nl.part", "half");
  const qint64 epoch = service->epochOf("fidonet");
  runTask(service->reconcile("fidonet"));
  EXPECT_EQ(row().currentFile(), "2024.005.nl");
  EXPECT_EQ(row().issueDay(), 5);
  EXPECT_EQ(row().entryCount(), 32);
  // A repair advances the generation, from 100 to 101, where an install does not. An install that
  // began before the repair will therefore fail its generation check.
  EXPECT_EQ(row().generation(), 101);
  EXPECT_EQ(row().failureCount(), 2);
  EXPECT_EQ(row().lastError(), "connection refused");
  EXPECT_GT(service->epochOf("fidonet"), epoch);
  EXPECT_EQ(files(), (QStringList{"2024.005.nl", "2024.009.nl.bad"}));
}

TEST_F(NodelistRepairTest, ValidFileNewerBecomesCurrentAndTheDiffGoes) {
  missingCurrent();
  file("2024.009.nl", listText({.day = 9}));
  // The diff is older than the valid list here, so it is removed like any other old file and not
  // kept as ".bad".
  file("2024.005.nl", diff(5));
  runTask(service->reconcile("fidonet"));
  EXPECT_EQ(row().currentFile(), "2024.009.nl");
  EXPECT_EQ(files(), QStringList{"2024.009.nl"});
}

TEST_F(NodelistRepairTest, EmptyDirectoryClearsTheInstallColumns) {
  missingCurrent();
  QDir().mkpath(store->dirFor("fidonet"));
  runTask(service->reconcile("fidonet"));
  EXPECT_FALSE(row().currentFile());
  EXPECT_FALSE(row().issueYear());
  EXPECT_FALSE(row().etag());
  EXPECT_EQ(row().generation(), 101);
  // Only the install columns are emptied; the record of failed refreshes outlives the loss of the
  // file.
  EXPECT_EQ(row().failureCount(), 2);
}

TEST_F(NodelistRepairTest, ReconcileAllDropsUnknownDomainsAndParts) {
  rows->put(network("fidonet", [](NodelistNetwork::Fields& r) { r.currentFile = "2024.005.nl"; }));
  file("2024.005.nl", listText({}));
  // A valid list, but older than the current one, so the clean-up removes it together with the
  // ".part" file.
  file("2024.001.nl", listText({.day = 1}));
  file("2024.006.nl.part", "half");
  file("2024.001.nl", listText({}), "gone");
  runTask(service->reconcileAll());
  // Tests the second entry point as well: waiting for the reconciliation must also finish when it
  // has already been run.
  runTask(service->waitReconciled());
  EXPECT_EQ(files(), QStringList{"2024.005.nl"});
  EXPECT_FALSE(QDir(store->root() + "/gone").exists());
  EXPECT_EQ(row().generation(), 100);  // nothing to repair
}

// ---- Carried nodelists -------------------------------------------------------------------------

TEST_F(NodelistServiceTest, CarriedNodelists) {
  EXPECT_FALSE(runTask(service->reinstallBundled("fidonet")));  // no manifest
  // The list has no CRC of its own, so the manifest's digest is what gets it through the integrity
  // gate.
  const QByteArray asset = listText({.day = 40, .crc = false});
  assets["assets/nodelist/fidonet.040"] = asset;
  // The digest is in upper case, so the comparison must ignore case. The "bad" entry has day 400,
  // which no year has, and must not keep the fidonet entry from being read.
  assets["assets/nodelist/manifest.json"] =
      "{\"fidonet\": {\"year\": 2024, \"day\": 40, \"asset\": \"assets/nodelist/fidonet.040\","
      " \"sha256\": \"" +
      sha(asset).toUpper().toLatin1() +
      "\", \"filename\": \"NODELIST.040\"},"
      " \"bad\": {\"year\": 2024, \"day\": 400, \"asset\": \"x\"}}";
  // A user's own file is never replaced by an asset, even a newer one.
  installed("2024.010.nl", listText({.day = 10}),
            [](NodelistNetwork::Fields& r) { r.installedFrom = NodelistInstalledFrom::file; });
  runTask(service->installBundledIfNewer());
  EXPECT_EQ(row().currentFile(), "2024.010.nl");
  // On request it is installed.
  const auto again = runTask(service->reinstallBundled("fidonet"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->installed);
  EXPECT_EQ(row().currentFile(), "2024.040.nl");
  EXPECT_EQ(row().displayFilename(), "NODELIST.040");
  EXPECT_EQ(row().installedFrom(), NodelistInstalledFrom::bundled);
  // A tampered asset fails its digest.
  assets["assets/nodelist/fidonet.040"] = asset + "x";
  EXPECT_EQ(runTask(service->reinstallBundled("fidonet"))->refusals, QList<G>{G::integrity});
  // A domain the manifest does not list gives no result at all, which callers must tell apart from
  // a result with refusals.
  EXPECT_FALSE(runTask(service->reinstallBundled("other")));
}

TEST_F(NodelistServiceTest, AssetNotAfterTheRecordedIssueIsNotNewerEvenWithTheFileGone) {
  // The row records day 50 with no file behind it. The age gate compares with the recorded issue,
  // so the asset of day 40 is refused despite the empty directory.
  rows->put(network("fidonet", [](NodelistNetwork::Fields& r) {
    r.currentFile = "2024.050.nl";
    r.issueYear = 2024;
    r.issueDay = 50;
    r.installedFrom = NodelistInstalledFrom::bundled;
  }));
  const QByteArray asset = listText({.day = 40});
  assets["a.040"] = asset;
  assets["assets/nodelist/manifest.json"] =
      "{\"fidonet\": {\"year\": 2024, \"day\": 40, \"asset\": \"a.040\"}}";
  const auto r = runTask(service->reinstallBundled("fidonet"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->refusals, QList<G>{G::notNewer});
}

// ---- Network changes ---------------------------------------------------------------------------

TEST_F(NodelistServiceTest, SaveNetwork) {
  // The count of 1 is wrong for this text on purpose. It stays 1 as long as the file is not parsed
  // and turns into 32 as soon as it is.
  installed("2024.005.nl", listText({}), [](NodelistNetwork::Fields& r) { r.entryCount = 1; });
  qint64 epoch = service->epochOf("fidonet");

  NodelistNetwork::Fields renamed = row().fields();
  renamed.displayName = "FidoNet";
  NodelistNetwork saved = runTask(service->saveNetwork(NodelistNetwork(renamed), false));
  EXPECT_EQ(saved.displayName(), "FidoNet");
  EXPECT_EQ(saved.generation(), 101);
  EXPECT_EQ(saved.entryCount(), 1);  // not parsed again
  // The epoch stands still for a new display name, while the generation advances with each save.
  EXPECT_EQ(service->epochOf("fidonet"), epoch);

  // These fields still carry generation 100 from the first read. The saves end at 103, so the
  // number is advanced from the stored row and not from what the caller passes in.
  renamed.enabled = false;
  runTask(service->saveNetwork(NodelistNetwork(renamed), false));
  EXPECT_EQ(service->epochOf("fidonet"), epoch + 1);
  epoch = service->epochOf("fidonet");

  renamed.enabled = true;
  // Another charset changes how the same bytes are read, so the current file is parsed again, but
  // it stays the installed file. Enabling and the new charset together move the epoch by one.
  renamed.charset = "CP866";
  saved = runTask(service->saveNetwork(NodelistNetwork(renamed), false));
  EXPECT_EQ(saved.entryCount(), 32);  // parsed again
  EXPECT_EQ(saved.generation(), 103);
  EXPECT_EQ(saved.currentFile(), "2024.005.nl");
  EXPECT_EQ(service->epochOf("fidonet"), epoch + 1);

  try {
    // The flag asks for a new network, so an existing domain is an error and not an overwrite.
    runTask(service->saveNetwork(network("fidonet"), true));
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "nodelist network fidonet exists");
  }
}

TEST_F(NodelistServiceTest, DeleteNetwork) {
  installed("2024.005.nl", listText({}));
  // Registers a refresh that has not ended, to show that deleting the network also drops its entry
  // from this table.
  service->refreshesInFlight.insert("fidonet",
                                    std::make_shared<SharedOutcome<NodelistRefreshResult>>());
  ASSERT_TRUE(service->fileOf(row()));
  const qint64 epoch = service->epochOf("fidonet");
  runTask(service->deleteNetwork("fidonet"));
  EXPECT_FALSE(rows->rows.contains("fidonet"));
  EXPECT_FALSE(QDir(store->dirFor("fidonet")).exists());
  EXPECT_FALSE(service->refreshesInFlight.contains("fidonet"));
  EXPECT_EQ(service->epochOf("fidonet"), epoch + 1);
  // The row's file name climbs out of the domain's directory, and fileOf gives no file for it.
  EXPECT_FALSE(service->fileOf(
      network("fidonet", [](NodelistNetwork::Fields& r) { r.currentFile = "../../etc/passwd"; })));
}

// ---- The generated list ------------------------------------------------------------------------

TEST_F(NodelistServiceTest, GeneratedListInstallsOnceThenUnchanged) {
  // The fixed seed makes the generated list repeatable. The output goes beside the store's
  // "nodelists" directory, not into it, so it is not taken for an installed file.
  QProcess p;
  p.start("python3", {lw::testing::sourceDir() + "/tools/gen_nodelist.py", "--out", dir.path(),
                      "--seed", "95"});
  ASSERT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0);
  QFile f(dir.filePath("nodelist.z05"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray zip = f.readAll();
  rows->put(network("fidonet", [](NodelistNetwork::Fields& r) { r.charset = "CP866"; }));
  // The archive's bytes are passed in as they are; unpacking is part of the install.
  const auto first = install(zip, QString("nodelist.z05"), NodelistInstalledFrom::url);
  ASSERT_TRUE(first.installed) << NodelistService::describeRefusals(first.refusals).toStdString();
  EXPECT_GT(row().entryCount(), 14000);
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].toString(), "fidonet updated: 2024.005");
  const auto again = install(zip, QString("nodelist.z05"), NodelistInstalledFrom::url);
  EXPECT_TRUE(again.unchanged);
  // An unchanged install sends no event, so listeners do not reload a list they already have.
  EXPECT_EQ(events.size(), 1);
}

}  // namespace service_test_detail
}  // namespace

namespace lw {
namespace service_test_shared_outcome {

// Every caller of a settled outcome reads the whole value, not only the first.
TEST(SharedOutcome, EveryWaiterAfterTheOutcomeReadsTheValue) {
  auto shared = std::make_shared<SharedOutcome<QString>>();
  // The outcome is settled before anyone waits, so each wait must return the stored value at once.
  // If the first wait moved the value out, the second pass would read an empty string.
  shared->complete(QStringLiteral("fidonet updated"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runTask(SharedOutcome<QString>::wait(shared)), QStringLiteral("fidonet updated"))
        << i;
  }
}

}  // namespace service_test_shared_outcome
}  // namespace lw
